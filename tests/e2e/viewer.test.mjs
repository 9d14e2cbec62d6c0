// SPDX-License-Identifier: GPL-3.0-or-later
// TVR_VIEW end to end: generated screen files through the prompt, the info
// panel and the faded display, and the File Not Found endings.
// measures-sound: every test but /a name that no file has|Ctrl\+C is an ordinary key|Ctrl\+Break at the prompt|from a read-only drive/
import { test, before } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { withDos, warmUp, REAL_KERNEL } from "./harness/index.mjs";
import { BUILD, suiteFacts, dosProgram, centred, expectCells } from "./lib/suite.mjs";

const FACTS = suiteFacts();

const VIEWER = dosProgram("TVR_VIEW.EXE");
const MKSCREEN = path.join(BUILD, "tools", "mkscreen");
const WORK = fs.mkdtempSync(path.join(os.tmpdir(), "tvr-view-"));

const { White, Blue, LightGreen, LightCyan, Yellow } = FACTS.colours;

/** A screen file from mkscreen: its bytes and the figures mkscreen reports. */
function screenFile(name, args) {
  const out = path.join(WORK, name);
  const printed = execFileSync(MKSCREEN, [out, ...args], { encoding: "latin1" }).trim().split(/\s+/).map(Number);
  const bytes = new Uint8Array(fs.readFileSync(out));
  const [colors, red, green, blue] = printed;
  return { name, bytes, figures: { colors, red, green, blue } };
}

/** The figures of what a (short) file holds: only the delivered bytes count. */
function deliveredFigures(bytes) {
  const pal = new Uint8Array(768);
  pal.set(bytes.subarray(0, 768));
  const used = new Set(bytes.subarray(768, 768 + 64007));
  let red = 0, green = 0, blue = 0;
  for (const c of used) {
    red = Math.max(red, pal[c * 3]);
    green = Math.max(green, pal[c * 3 + 1]);
    blue = Math.max(blue, pal[c * 3 + 2]);
  }
  return { colors: used.size, red: Math.min(red, 63), green: Math.min(green, 63), blue: Math.min(blue, 63) };
}

/** The picture that must stand once the fade-in has ended: 6-bit palette, 64000 indices. */
function expectedPicture(bytes) {
  const pal = new Array(768).fill(0);
  for (let i = 0; i < 768 && i < bytes.length; i++) pal[i] = Math.min(bytes[i], 63);
  const idx = new Array(64000).fill(0);  // video memory the file does not reach stays 0
  for (let i = 0; i < 64000 && 768 + i < bytes.length; i++) idx[i] = bytes[768 + i];
  return { pal, idx };
}

const two = (v) => (v < 10 ? `0${v}` : `${v}`);
const count = (n) => (n < 100 ? `0${n}` : `${n}`);



function isGraphics(frame, backend) {
  // DOSBox shows mode 13h as 320x200, DOSBox-X and QEMU doubled as 640x400 (their text is 720x400).
  return frame.width === 320 || (backend !== "dosbox" && frame.width === 640 && frame.height === 400);
}

// On the real-kernel bed the fades (no delay between passes) are over in
// about 20 ms, within a screendump or two: whether a frame catches one is
// chance.  Its VGA BIOS (SeaBIOS's) does not sound the teletype bell.
const seesFades = (s) => s.backend !== REAL_KERNEL;
const ringsBell = (s) => s.backend !== REAL_KERNEL;

function brightness(snap) {
  const { rgb } = snap.pixels();
  let sum = 0;
  for (let i = 0; i < rgb.length; i++) sum += rgb[i];
  return sum;
}

/** Waits for the prompt screen (text mode, the input row empty). */
async function waitForPrompt(s) {
  await s.waitFor(
    (snap) => !isGraphics(snap.frame, s.backend) && snap.find("Enter file to view") && snap.rowText(9, 5, 76).trim() === "",
    { what: "the prompt screen", timeout: 15000 },
  );
}

function checkPanel(snap, f, file) {
  expectCells(snap, centred("Image Information"), 17, "Image Information", LightGreen, Blue);
  expectCells(snap, 1, 18, "╟" + "─".repeat(40) + "┬" + "─".repeat(37) + "╢", White, Blue);
  expectCells(snap, 1, 22, "╟" + "─".repeat(40) + "┴" + "─".repeat(37) + "╢", White, Blue);
  for (const row of [19, 20, 21]) expectCells(snap, 42, row, "│", White, Blue);
  expectCells(snap, 5, 19, "Max Pallette Intensity   Red : ", LightCyan, Blue);
  expectCells(snap, 5, 20, " ".repeat(23) + "Green : ", LightCyan, Blue);
  expectCells(snap, 5, 21, " ".repeat(24) + "Blue : ", LightCyan, Blue);
  expectCells(snap, 46, 20, "Number of Colors in Image : ", LightCyan, Blue);
  expectCells(snap, 36, 19, two(f.red) + " ", White, Blue);
  expectCells(snap, 36, 20, two(f.green) + " ", White, Blue);
  expectCells(snap, 36, 21, two(f.blue) + " ", White, Blue);
  expectCells(snap, 74, 20, count(f.colors), White, Blue);
  expectCells(snap, centred("Press Any Key to Continue"), 23, "Press Any Key to Continue", LightGreen, Blue);
  expectCells(snap, 5, 9, file.name.toUpperCase(), LightCyan, Blue);
  assert.equal(snap.rowText(15).trim(), "", "the analysis message is erased");
}

// A frame may be drawn while the program writes, so every check is retried
// until a frame passes it (or the wait runs out and shows the last failure).
function waitForPanel(s, figures, file) {
  return s.waitFor(
    (snap) => {
      if (isGraphics(snap.frame, s.backend)) return false;
      checkPanel(snap, figures, file);
      return true;
    },
    { what: `the panel of ${file.name}` },
  );
}

/** Counts the bells heard so far (tones of the console bell). */
async function bells(s) {
  return (await s.tones()).filter((t) => t.kind === "tone").length;
}

async function waitForBells(s, n) {
  if (!ringsBell(s)) return n;
  const deadline = Date.now() + 10000;
  for (;;) {
    const got = await bells(s);
    if (got >= n) return got;
    if (Date.now() > deadline) assert.fail(`expected ${n} bells, heard ${got}`);
    await s.frame({ after: Infinity, timeout: 100 });
  }
}

/** One cycle: name, panel, fade-in to the exact picture, bell, key, fade-out, bell, prompt. */
async function viewOne(s, file, figures, bellsBefore) {
  await s.type(`${file.name.toLowerCase()}\r`);
  await waitForPanel(s, figures, file);

  const { pal, idx } = expectedPicture(file.bytes);
  await s.press("Space");
  const rising = [];
  await s.waitFor(
    (snap) => {
      if (!isGraphics(snap.frame, s.backend)) return false;
      rising.push(brightness(snap));
      return snap.matchesPicture(pal, idx).ok;
    },
    { what: `the picture of ${file.name}`, poll: 10, timeout: 15000 },
  );
  for (let i = 1; i < rising.length; i++) assert.ok(rising[i] >= rising[i - 1], `the picture of ${file.name} grows brighter: ${rising}`);
  const final = rising[rising.length - 1];
  // A fade of 40 passes or more lasts several frames at this speed.
  if (seesFades(s) && Math.max(figures.red, figures.green, figures.blue) >= 40) assert.ok(rising.some((b) => b < final), `${file.name} fades in rather than appearing at once: ${rising}`);
  await waitForBells(s, bellsBefore + 1);

  await s.press("Space");
  const falling = [];
  await s.waitFor(
    (snap) => {
      if (isGraphics(snap.frame, s.backend)) {
        // Up to black: the switch back to text mode may show one more frame
        // of the old mode under the text mode's palette.
        if (falling[falling.length - 1] !== 0) falling.push(brightness(snap));
        return false;
      }
      return (falling.length > 0 || !seesFades(s)) && snap.find("Enter file to view") && snap.rowText(9, 5, 76).trim() === "";
    },
    { what: `the prompt after ${file.name}`, poll: 10, timeout: 15000 },
  );
  for (let i = 1; i < falling.length; i++) assert.ok(falling[i] <= falling[i - 1], `the picture of ${file.name} grows darker: ${falling}`);
  if (seesFades(s)) assert.equal(falling[falling.length - 1], 0, `${file.name} fades out to black: ${falling}`);
  await waitForBells(s, bellsBefore + 2);
  return bellsBefore + 2;
}

before(async () => {
  await warmUp(["dosbox", "dosboxx", REAL_KERNEL]);
});

// DOSBox runs slowly enough for the fades to last several frames.
for (const machine of [{ backend: "dosbox", cycles: "fixed 3000" }, { backend: REAL_KERNEL }]) test(`the viewer shows the figures of each screen file, fades the picture in and out, and ends on an empty name (${machine.backend})`, async () => {
  const files = [
    screenFile("ONE.SCR", ["--colors", "1", "--max", "0"]),
    screenFile("SEVEN.SCR", ["--colors", "7", "--seed", "2"]),
    screenFile("DIM.SCR", ["--colors", "5", "--max", "5", "--bright-unused", "--seed", "4"]),
    screenFile("FORTY2.SCR", ["--colors", "42", "--pattern", "noise", "--seed", "3"]),
    screenFile("HUNDRED.SCR", ["--colors", "100", "--pattern", "noise", "--seed", "5"]),
    screenFile("ALL.SCR", ["--colors", "256", "--pattern", "noise", "--seed", "6"]),
    screenFile("OVER63.SCR", ["--colors", "12", "--above63", "9", "--seed", "7"]),
    screenFile("BARS.SCR", ["--colors", "256"]),
    // 100 pixels only: 80 colours of the bars, after a file that used all 256.
    screenFile("SHORT.SCR", ["--colors", "256", "--size", "868"]),
  ];
  const figures = files.map((f) => (f.bytes.length < 64775 ? deliveredFigures(f.bytes) : f.figures));
  assert.deepEqual(
    figures.map((f) => f.colors),
    [1, 7, 5, 42, 100, 256, 12, 256, 80],
    "the test files have the colour counts they were made for",
  );
  assert.ok(figures[2].red <= 5 && figures[2].green <= 5, "the bright unused colours do not count");
  assert.deepEqual([figures[6].red, figures[6].green, figures[6].blue].includes(63), true);
  const fileMap = Object.fromEntries(files.map((f) => [f.name, f.bytes]));

  await withDos({ ...machine, files: { "TVR_VIEW.EXE": VIEWER, ...fileMap }, commands: ["TVR_VIEW.EXE"] }, async (s) => {
    await waitForPrompt(s);
    await s.waitFor((snap) => {
      const banner = `${FACTS.title} ─ Captured Screen Viewer`;
      expectCells(snap, centred(banner), 4, banner, Yellow, Blue);
      const author = "Written by the Tavrolin developers";
      expectCells(snap, centred(author), 5, author, Yellow, Blue);
      expectCells(snap, 1, 3, "╔" + "═".repeat(78) + "╗", White, Blue);
      expectCells(snap, 1, 14, "╚" + "═".repeat(78) + "╝", White, Blue);
      expectCells(snap, 3, 8, "┌" + "─".repeat(74) + "┐", White, Blue);
      expectCells(snap, 3, 10, "└" + "─".repeat(74) + "┘", White, Blue);
      return true;
    }, { what: "the prompt screen" });
    assert.deepEqual(await s.cursor(), { col: 5, row: 9 });

    let heard = 0;
    for (let i = 0; i < files.length; i++) heard = await viewOne(s, files[i], figures[i], heard);

    await s.press("Enter");
    assert.equal(await s.exitCode(), 0);
    await s.waitFor((end) => {
      const hint = "File Name Entered can be up to 70 Characters, <Enter> Exits";
      expectCells(end, centred(hint), 13, hint, Yellow, Blue);
      expectCells(end, 5, 9, " ".repeat(72), LightCyan, Blue);
      return true;
    }, { what: "the prompt screen left on display" });
    assert.deepEqual(await s.cursor(), { col: 1, row: 14 });
  });
});

async function expectNotFound(s) {
  const msg = `${FACTS.title} ─ Captured Screen Viewer ─ File Not Found`;
  await s.waitFor(
    (snap) => {
      if (isGraphics(snap.frame, s.backend)) return false;
      expectCells(snap, centred(msg), 4, msg, Yellow, Blue);
      expectCells(snap, 1, 3, "╔" + "═".repeat(78) + "╗", White, Blue);
      expectCells(snap, 1, 5, "╚" + "═".repeat(78) + "╝", White, Blue);
      for (const row of [1, 2, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 20, 25]) assert.equal(snap.rowText(row).trim(), "", `row ${row} is cleared`);
      return true;
    },
    { what: "the File Not Found box" },
  );
  assert.equal(await s.exitCode(), 0);
  assert.deepEqual(await s.cursor(), { col: 1, row: 5 });
}

test("a name that no file has gives the File Not Found box and exit code 0", async () => {
  await withDos({ backend: "dosbox", files: { "TVR_VIEW.EXE": VIEWER }, commands: ["TVR_VIEW.EXE"] }, async (s) => {
    await waitForPrompt(s);
    await s.type("nosuch.scr\r");
    await expectNotFound(s);
  });
});

test("Ctrl+C is an ordinary key at the prompt and the waits, and a directory's name gives File Not Found (DOSBox-X)", async () => {
  const file = screenFile("SEVEN.SCR", ["--colors", "7", "--seed", "9"]);
  await withDos(
    { backend: "dosboxx", files: { "TVR_VIEW.EXE": VIEWER, "SEVEN.SCR": file.bytes, "PICS/README.TXT": "x" }, commands: ["TVR_VIEW.EXE"] },
    async (s) => {
      await waitForPrompt(s);
      await s.ctrlC();
      await s.type("seven");
      await s.ctrlC();
      await s.type(".scr");
      await s.waitForText(5, 9, "seven.scr");
      await s.press("Enter");
      await waitForPanel(s, file.figures, file);
      await s.ctrlC();  // the panel's key
      const { pal, idx } = expectedPicture(file.bytes);
      await s.waitFor((snap) => isGraphics(snap.frame, s.backend) && snap.matchesPicture(pal, idx).ok, { what: "the picture", timeout: 15000 });
      await s.ctrlC();  // the picture's key
      await waitForPrompt(s);
      await s.type("pics\r");
      await expectNotFound(s);
    },
  );
});

// Ctrl+Break at the prompt and at the picture's wait ends the viewer with
// exit code 255 on the real kernel as in DOSBox-X; FreeCOM then has nothing
// to say ("Control-Break pressed." is what it shows when DOS ended a program).
for (const backend of ["dosboxx", REAL_KERNEL]) test(`Ctrl+Break at the prompt and at the picture ends with exit code 255 (${backend})`, async () => {
  const file = screenFile("SEVEN.SCR", ["--colors", "7", "--seed", "9"]);
  for (const where of ["the prompt", "the picture"]) {
    await withDos({ backend, files: { "TVR_VIEW.EXE": VIEWER, "SEVEN.SCR": file.bytes }, commands: ["TVR_VIEW.EXE"] }, async (s) => {
      await waitForPrompt(s);
      if (where === "the picture") {
        await s.type("seven.scr\r");
        await waitForPanel(s, file.figures, file);
        await s.type(" ");
        const { pal, idx } = expectedPicture(file.bytes);
        await s.waitFor((snap) => isGraphics(snap.frame, s.backend) && snap.matchesPicture(pal, idx).ok, { what: "the picture", timeout: 15000 });
      }
      await s.ctrlBreak();
      assert.equal(await s.exitCode(), 255, where);
      if (where === "the prompt") assert.equal((await s.screen()).find("Control-Break"), null, "FreeCOM saw no break of its own");
    });
  }
});

// The viewer only reads: started from a read-only drive (DOSBox-X's D:, the
// real-kernel bed's write-protected floppy B:) it shows a picture there.
const readOnly = [
  { backend: "dosboxx", cycles: "fixed 3000", drive: "D" },
  { backend: REAL_KERNEL, drive: "B" },
];
for (const { drive, ...machine } of readOnly) test(`started from a read-only drive the viewer shows a picture on it (${machine.backend})`, async () => {
  const file = screenFile("FORTY2.SCR", ["--colors", "42", "--pattern", "noise", "--seed", "8"]);
  const onDrive = { "TVR_VIEW.EXE": VIEWER, "FORTY2.SCR": file.bytes };
  await withDos({ ...machine, files: {}, drives: { [drive]: { readonly: true, files: onDrive } }, commands: [`${drive}:`, "TVR_VIEW.EXE"] }, async (s) => {
    await waitForPrompt(s);
    await viewOne(s, file, file.figures, 0);
    await s.press("Enter");
    assert.equal(await s.exitCode(), 0);
    const listing = (await s.listDir(`${drive}:\\`)).map((e) => `${e.name}:${e.size}`).sort();
    assert.deepEqual(listing, [`FORTY2.SCR:${file.bytes.length}`, `TVR_VIEW.EXE:${VIEWER.length}`]);
  });
});
