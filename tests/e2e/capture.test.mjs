// SPDX-License-Identifier: GPL-3.0-or-later
// TVR_CAP end to end: the banner and the resident-copy test, captures over a
// mode-13h program (byte-exact files, the program unharmed, the hot key never
// reaching it, a fade it interrupts going on), the deferred path while DOS is busy, the signals as heard
// (DOSBox-X, whose speaker is exact), a failing create, and a long run.
// measures-sound: every test but /the installer shows|a second start shows|paragraphs free|Ctrl\+Break after a capture|a key typed ahead|extended error|a fade that Alt\+S interrupts|fifty captures/
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { withDos, warmUp, assembleCom, REAL_KERNEL, qemuToneTolerance, capability, machinesWith } from "./harness/index.mjs";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { suiteFacts, dosProgram, centred, expectCells, BUILD } from "./lib/suite.mjs";

const FACTS = suiteFacts();

const CAP = dosProgram("TVR_CAP.EXE");
const CAPWAIT = assembleCom("capwait");
const CAPBUSY = assembleCom("capbusy");
const CAPFADE = assembleCom("capfade");
const CAPTIME = assembleCom("captime");
const CAPTONE = assembleCom("captone");
const FILES = { "TVR_CAP.EXE": CAP, "CAPWAIT.COM": CAPWAIT, "CAPBUSY.COM": CAPBUSY, "CAPFADE.COM": CAPFADE, "CAPTIME.COM": CAPTIME, "CAPTONE.COM": CAPTONE };

const { White, Blue, Yellow, LightGray, Black } = FACTS.colours;

// The picture the fixtures show: palette byte j, video byte k.
const EXPECTED = (() => {
  const b = new Uint8Array(64775);
  for (let j = 0; j < 768; j++) b[j] = (j * 5 + 3) & 63;
  for (let k = 0; k < 64007; k++) b[768 + k] = (k + 3 * (k >> 8)) & 255;
  return b;
})();

/** Sounds played one right after the other: a pitch that ends one and starts the next is heard as one tone. */
function oneAfterTheOther(...sounds) {
  const out = [];
  for (const [hz, ms] of sounds.flat()) {
    if (out.length && out[out.length - 1][0] === hz) out[out.length - 1][1] += ms;
    else out.push([hz, ms]);
  }
  return out;
}

// Tones as heard, [Hz, ms].  A capture's file work lies between BeepStart's
// last tone and BeepEnd's first, both 1000 Hz; it can be shorter than the
// sound shows, so those two are heard as one stretch of tone.
const { BeepStart, BeepEnd, BeepError } = FACTS.beeps;
const SUCCESS = oneAfterTheOther(BeepStart, BeepEnd);
const FAILURE = oneAfterTheOther(BeepStart, BeepError, BeepEnd);
const INVALID_MODE = BeepError;


function expectBlankRows(snap, rows) {
  for (const row of rows)
    for (let col = 1; col <= 80; col++) {
      const c = snap.cell(col, row);
      assert.equal(c.ch, 32, `(${col},${row}) is blank`);
      assert.equal(c.bg, Black, `(${col},${row}) is on black`);
    }
}

function isGraphics(snap, backend) {
  const f = snap.frame;
  return f.width === 320 || (capability(backend, "doubled mode 13h") && f.width === 640 && f.height === 400);
}

const waitGraphics = (s) => s.waitFor((snap) => isGraphics(snap, s.backend), { what: "the mode-13h picture", timeout: 15000 });
const waitText = (s) => s.waitFor((snap) => !isGraphics(snap, s.backend) && snap.isText, { what: "text mode", timeout: 15000 });

/** Waits until the named file on C: has its full size. */
async function waitForFile(s, name, { timeout = 15000 } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const list = (await s.listDir("C:\\")) || [];
    const f = list.find((x) => x.name.toUpperCase() === name);
    if (f && f.size === 64775) return;
    if (Date.now() > deadline) throw new Error(`${name} did not appear within ${timeout} ms: ${JSON.stringify(list)}`);
    await s.frame({ after: Infinity, timeout: 100 });
  }
}

async function screenFiles(s) {
  const list = (await s.listDir("C:\\")) || [];
  return list.filter((x) => /^VGA\d{5}\.SCR$/i.test(x.name)).map((x) => x.name.toUpperCase()).sort();
}

async function expectCapture(s, name) {
  const data = await s.readFile(`C:\\${name}`);
  assert.ok(data, `${name} exists`);
  assert.equal(data.length, 64775, `${name} size`);
  const got = Buffer.from(data);
  const first = got.findIndex((v, i) => v !== EXPECTED[i]);
  assert.equal(first, -1, `${name} differs first at byte ${first}`);
}

/** CAPWAIT D's file, as its disk work writes it: 8 KB, byte i = (i * 7 + (i >> 8)) & 255. */
async function expectDiskData(s) {
  const disk = await s.readFile("C:\\DISK.DAT");
  assert.equal(disk.length, 8192);
  disk.forEach((v, i) => assert.equal(v, (i * 7 + (i >> 8)) & 255, `DISK.DAT byte ${i}`));
}

/** The screen files on C:, numbered from VGA00000.SCR with no gap, each byte-exact; their names. */
async function expectNumberedCaptures(s) {
  const made = await screenFiles(s);
  assert.deepEqual(made, made.map((_, n) => `VGA${String(n).padStart(5, "0")}.SCR`));
  for (const name of made) await expectCapture(s, name);
  return made;
}

/** Alt+S (left Alt down, S down, S up, Alt up). */
const hotKey = (s) => s.chord(["Alt", "S"]);

/** Alt+S, until the screen file is complete and its signal has ended. */
async function capture(s, name) {
  await hotKey(s);
  await waitForFile(s, name);
  await s.waitForSilence({ ms: 300 });
}

/** Esc to the program on the screen, then to the text-mode CAPWAIT after it, to the next picture. */
async function toNextPicture(s) {
  await s.press("Esc");
  await waitText(s);
  await s.press("Esc");
  await waitGraphics(s);
}

/** Tones and silences from the tone list, same-pitch pieces joined: [[hz, ms]]. */
function heard(segments) {
  const out = [];
  for (const seg of segments) {
    if (seg.kind === "click") continue;
    const hz = seg.kind === "tone" ? seg.hz : 0;
    const last = out[out.length - 1];
    if (last && ((hz > 0 && last[0] > 0 && Math.abs(last[0] - hz) / hz < 0.01) || (hz === 0 && last[0] === 0))) last[1] += seg.ms;
    else if (hz === 0 && seg.ms < 1) continue;
    else out.push([hz, seg.ms]);
  }
  for (let i = 1; i < out.length; i++)
    if (out[i][0] > 0 && out[i - 1][0] > 0 && Math.abs(out[i][0] - out[i - 1][0]) / out[i][0] < 0.01) {
      out[i - 1][1] += out[i][1];
      out.splice(i--, 1);
    }
  return out;
}

/** What sounded since `consumed` until the sound falls silent again. */
async function nextSignal(s, consumed) {
  await s.waitForSilence({ ms: 700, afterMs: consumed.totalMs + 300, timeout: 20000 });
  const { samples, rate } = await s.sound();
  const all = await s.tones();
  const tones = all.filter((x) => x.kind === "tone");
  const firstNew = all.indexOf(tones[consumed.tones]);
  assert.ok(firstNew >= 0, "the hot key made a sound");
  const lastTone = all.lastIndexOf(tones[tones.length - 1]);
  consumed.tones = tones.length;
  consumed.totalMs = (samples.length / rate) * 1000;
  return pitches(heard(all.slice(firstNew, lastTone + 1)));
}

/** Tones of one pitch joined across the silences between them: [[hz, tone ms]]. */
function pitches(list) {
  const out = [];
  for (const [hz, ms] of list) {
    if (hz === 0) continue;
    const last = out[out.length - 1];
    if (last && Math.abs(last[0] - hz) / hz < 0.01) last[1] += ms;
    else out.push([hz, ms]);
  }
  return out;
}

/**
 * The real-kernel bed records the speaker only while it sounds: the signals
 * of a whole session come back to back, so they are checked together, once
 * the machine has ended, as one list of pitches (same pitches joined).
 */
async function expectSignalsOnBed(s, signals, what) {
  await s.finish();
  const got = pitches(heard(await s.tones()));
  const want = pitches(signals.flat());
  const show = (list) => list.map(([hz, ms]) => `${Math.round(hz)}x${Math.round(ms)}`).join(" ");
  assert.equal(got.length, want.length, `${what}: heard ${show(got)}, expected ${show(want)}`);
  want.forEach(([hz, ms], i) => {
    assert.ok(Math.abs(got[i][0] - hz) / hz < 0.005, `${what} piece ${i} at ${hz} Hz: ${show(got)}`);
    assert.ok(Math.abs(got[i][1] - ms) <= qemuToneTolerance(), `${what} piece ${i} lasts ${ms} ms: ${show(got)}`);
  });
}

/** The picture the fixtures show, still on the screen. */
const expectPicture = (s) => s.waitForPicture(EXPECTED.subarray(0, 768), EXPECTED.subarray(768, 768 + 64000), { timeout: 5000 });

function expectSignal(got, want, what) {
  const show = (list) => list.map(([hz, ms]) => `${Math.round(hz)}x${Math.round(ms)}`).join(" ");
  assert.equal(got.length, want.length, `${what}: heard ${show(got)}, expected ${show(want)}`);
  want.forEach(([hz, ms], i) => {
    const [gh, gm] = got[i];
    assert.ok(Math.abs(gh - hz) / hz < 0.005, `${what} piece ${i} at ${hz} Hz: ${show(got)}`);
    const lowest = Math.min(...[want[i - 1], want[i], want[i + 1]].filter((p) => p && p[0] > 0).map((p) => p[0]));
    // A tone's ends are known to about one period of the speaker's square
    // wave (an edge may be missing where it was switched off while low).
    assert.ok(Math.abs(gm - ms) <= 2 + 1000 / lowest, `${what} piece ${i} lasts ${ms} ms: ${show(got)}`);
  });
}

before(async () => {
  await warmUp();
});

for (const backend of ["dosbox", REAL_KERNEL])
test(`the installer shows its banner, ends with exit code 0 and leaves the cursor at (1, 11) (${backend})`, async () => {
  await withDos({ backend, files: FILES, commands: ["TVR_CAP.EXE"] }, async (s) => {
    assert.equal(await s.exitCode(), 0);
    const snap = await s.waitFor((sn) => sn.isText && sn.find("installed in memory") && sn, { what: "the banner" });
    expectCells(snap, 1, 3, "╔" + "═".repeat(78) + "╗", White, Blue);
    for (let row = 4; row <= 10; row++) {
      expectCells(snap, 1, row, "║", White, Blue);
      expectCells(snap, 80, row, "║", White, Blue);
    }
    expectCells(snap, 1, 11, "╚" + "═".repeat(78) + "╝", White, Blue);
    const lines = [
      [4, `${FACTS.title} ─ Screen Capture Utility`, Yellow],
      [5, "Written by the Tavrolin developers", Yellow],
      [7, "Captures VGA 320x200x256 screens for use with the Tavrolin (tm)", White],
      [8, "Hot-Key Is [Alt+S], Screens are saved as [VGAxxxxx.SCR]", White],
      [10, "TVR Screen Capture Utility installed in memory", Yellow],
    ];
    for (const [row, text, fg] of lines) expectCells(snap, centred(text), row, text, fg, Blue);
    for (const row of [6, 9]) expectCells(snap, 2, row, " ".repeat(78), White, Blue);
    expectBlankRows(snap, [1, 2, 13, 20, 24]);
  });
});

// On the real kernel the resident copy is found through real memory control blocks.
for (const backend of ["dosbox", REAL_KERNEL])
test(`a second start shows the Already Installed box with exit code 0, and the resident copy's counter goes on (${backend})`, async () => {
  const commands = [
    "TVR_CAP.EXE", "CAPWAIT.COM",
    "TVR_CAP.EXE", "if errorlevel 1 md C:\\BADEXIT",
    "CAPWAIT.COM T",  // waits in text mode, leaving the box on the screen
    "CAPWAIT.COM",
  ];
  await withDos({ backend, files: FILES, commands }, async (s) => {
    await waitGraphics(s);
    await capture(s, "VGA00000.SCR");
    await s.press("Esc");
    const text = `${FACTS.shortTitle} ─ Screen Capture Utility ─ Already Installed in Memory`;
    const snap = await s.waitFor((sn) => !isGraphics(sn, s.backend) && sn.find("Already Installed") && sn, { what: "the box" });
    expectCells(snap, 1, 3, "╔" + "═".repeat(78) + "╗", White, Blue);
    expectCells(snap, 1, 4, "║", White, Blue);
    expectCells(snap, 80, 4, "║", White, Blue);
    expectCells(snap, 1, 5, "╚" + "═".repeat(78) + "╝", White, Blue);
    expectCells(snap, centred(text), 4, text, Yellow, Blue);
    expectBlankRows(snap, [1, 2, 6, 12, 24]);
    assert.deepEqual(await s.cursor(), { col: 1, row: 5 });
    await s.press("Esc");
    await waitGraphics(s);
    await capture(s, "VGA00001.SCR");
    await s.press("Esc");
    assert.equal(await s.exitCode(), 0);
    assert.equal(await s.fileExists("C:\\BADEXIT"), false, "the second start ended with exit code 0");
    assert.deepEqual(await screenFiles(s), ["VGA00000.SCR", "VGA00001.SCR"]);
    await expectCapture(s, "VGA00001.SCR");
  });
});

// The installer runs on 1 KB beyond the load block (capture/main_dos.cpp):
// CAPHOLE leaves TVR_CAP a hole with that many paragraphs after its block,
// fewer (not installed, told so) or more (installed in its block).
const loadParas = (() => {
  const w = (o) => CAP[o] | (CAP[o + 1] << 8);
  const imageBytes = (w(4) - 1) * 512 + (w(2) || 512) - w(8) * 16;
  return Math.ceil(imageBytes / 16) + w(10) + 16;  // image + extra + PSP
})();
// What stays resident of it: up to the decisions' stack (the linker's
// __resident_end), the installer's texts beyond it given back.
const residentParas = (() => {
  const nm = execFileSync("nm", [path.join(BUILD, "dos-obj", "TVR_CAP.elf")], { encoding: "latin1" });
  return parseInt(/^([0-9a-f]+) \w __resident_end$/m.exec(nm)[1], 16) / 16;
})();
for (const backend of ["dosbox", REAL_KERNEL])
for (const [after, installs] of [[32, false], [62, false], [64, true], [96, true]])
test(`with ${after} paragraphs free after its block TVR_CAP ${installs ? "installs" : "says Not Enough Memory, ends with exit code 0 and stays out of memory"} (${backend})`, async () => {
  const files = { ...FILES, "CAPHOLE.COM": assembleCom("caphole"), "CAPBLOCK.COM": assembleCom("capblock") };
  // the block, the free block's control paragraph, and what is left
  const commands = [`CAPHOLE.COM ${loadParas + 1 + after}`, "TVR_CAP.EXE > OUT.TXT", "if errorlevel 1 md C:\\BADEXIT", "CAPBLOCK.COM > B.TXT"];
  await withDos({ backend, files, commands }, async (s) => {
    await s.exitCode();
    const text = async (name) => Buffer.from((await s.readFile(`C:\\${name}`)) || []).toString("latin1");
    assert.equal(await s.fileExists("C:\\BADEXIT"), false, "TVR_CAP ended with exit code 0");
    const out = await text("OUT.TXT"), block = /BLOCK=(\d+)/.exec(await text("B.TXT"));
    if (installs) {
      assert.equal(out, "", "nothing on standard output");
      assert.ok(block, "a resident TVR_CAP");
      assert.equal(Number(block[1]), residentParas, "what it keeps of its load block");
    } else {
      assert.equal(out, "Not Enough Memory\r\n");
      assert.equal(block, null, "no resident TVR_CAP");
    }
  });
});

for (const [backend, cpu] of [["dosbox"], ["dosboxx"], [REAL_KERNEL], [REAL_KERNEL, "486"]]) {
  test(`Alt+S over a mode-13h picture writes VGA00000.SCR and VGA00001.SCR byte-exact and the program never sees the key (${backend}${cpu ? `, ${cpu}` : ""})`, async () => {
    await withDos({ backend, cpu, files: FILES, commands: ["TVR_CAP.EXE", "CAPWAIT.COM"] }, async (s) => {
      await waitGraphics(s);
      const consumed = { tones: 0, totalMs: 0 };
      await hotKey(s);
      await waitForFile(s, "VGA00000.SCR");
      if (s.has("exact tones")) expectSignal(await nextSignal(s, consumed), SUCCESS, "first capture");
      else await s.waitForSilence({ ms: 300, afterMs: 0 });
      await hotKey(s);
      await waitForFile(s, "VGA00001.SCR");
      if (s.has("exact tones")) expectSignal(await nextSignal(s, consumed), SUCCESS, "second capture");
      else await s.waitForSilence({ ms: 300, afterMs: 0 });
      await s.press("Esc");
      // 0: the fixture read Esc as its first key and found its registers,
      // flags, PSP, DTA, break and critical-error vectors and stack intact.
      assert.equal(await s.exitCode(), 0);
      await expectCapture(s, "VGA00000.SCR");
      await expectCapture(s, "VGA00001.SCR");
      assert.deepEqual(await screenFiles(s), ["VGA00000.SCR", "VGA00001.SCR"]);
      if (!s.has("measures silences")) await expectSignalsOnBed(s, [SUCCESS, SUCCESS], "two captures");
    });
  });
}

// Ctrl+Break during a capture: the BIOS stores its 0000h keystroke and sets
// its break flag, which the program must not find afterwards, whether it
// reads keys through the BIOS or waits for them through DOS (which would
// take them for a break and end it).  A break after the capture is the
// program's as ever: DOS ends the program waiting through it.
for (const [what, command] of [["reads keys through INT 16h", "CAPWAIT.COM"], ["waits for keys through DOS", "CAPWAIT.COM W"]])
test(`Ctrl+Break pressed during a capture changes nothing: the file is written and the program, which ${what}, goes on unharmed (DOSBox-X)`, async () => {
  await withDos({ backend: "dosboxx", files: FILES, commands: ["TVR_CAP.EXE", command] }, async (s) => {
    await waitGraphics(s);
    await hotKey(s);
    // The capture holds the program for at least 400 ms of signals: break in.
    await s.ctrlBreak();
    await waitForFile(s, "VGA00000.SCR");
    await s.waitForSilence({ ms: 300, afterMs: 0 });
    await assert.rejects(s.exitCode({ timeout: 800 }), "the program was not ended by the break");
    await s.press("Esc");
    // 0: the fixture went on, read Esc and found everything as it was,
    // its Ctrl+Break and Ctrl+C vectors included (4: it read Ctrl+Break's 0000h)
    assert.equal(await s.exitCode(), 0);
    await expectCapture(s, "VGA00000.SCR");
  });
});

test("Ctrl+Break after a capture still ends a program waiting for keys through DOS (DOSBox-X)", async () => {
  await withDos({ backend: "dosboxx", files: FILES, commands: ["TVR_CAP.EXE", "CAPWAIT.COM W"] }, async (s) => {
    await waitGraphics(s);
    await capture(s, "VGA00000.SCR");
    await assert.rejects(s.exitCode({ timeout: 500 }), "the program still runs after the capture");
    await s.ctrlBreak();
    await s.exitCode({ timeout: 5000 });
    await expectCapture(s, "VGA00000.SCR");
  });
});

// Esc, then Alt+S while the Esc still waits in the buffer, then Esc once more
// for the CAPWAIT after it: the pop-up takes the hot key's own keystroke and
// leaves the key typed ahead of it.
test("Alt+S with a key typed ahead takes only its own keystroke: the Esc reaches the program, Alt+S neither it nor the next one", async () => {
  const commands = ["TVR_CAP.EXE", "CAPWAIT.COM T", "if errorlevel 1 md C:\\FIRST", "CAPWAIT.COM T"];
  await withDos({ backend: "dosbox", files: FILES, commands }, async (s) => {
    await waitText(s);
    await s.waitForString("installed in memory");
    await s.keyEvents([
      { code: 256, pressed: true, gapMs: 25 },
      { code: 256, pressed: false, gapMs: 25 },
      { code: 342, pressed: true, gapMs: 25 },
      { code: 83, pressed: true, gapMs: 25 },
      { code: 83, pressed: false, gapMs: 25 },
      { code: 342, pressed: false, gapMs: 25 },
      { code: 256, pressed: true, gapMs: 25 },
      { code: 256, pressed: false, gapMs: 25 },
    ]);
    // 0: the second CAPWAIT read the second Esc (2: an Alt+S left behind)
    assert.equal(await s.exitCode(), 0);
    // the first read the typed-ahead Esc (2: Alt+S) and found everything as it was
    const names = ((await s.listDir("C:\\")) || []).map((f) => f.name.toUpperCase());
    assert.ok(!names.includes("FIRST"), `the first CAPWAIT ended with exit code 0: ${names}`);
    assert.deepEqual(await screenFiles(s), [], "text mode: nothing captured");
  });
});

test("Alt+S in text mode plays the error signal and writes nothing; the next capture still writes VGA00000.SCR", async () => {
  await withDos({ backend: "dosboxx", files: FILES, commands: ["TVR_CAP.EXE", "CAPWAIT.COM T", "CAPWAIT.COM"] }, async (s) => {
    await waitText(s);
    await s.waitForString("installed in memory");
    const consumed = { tones: 0, totalMs: 0 };
    await hotKey(s);
    expectSignal(await nextSignal(s, consumed), INVALID_MODE, "text mode");
    assert.deepEqual(await screenFiles(s), []);
    await s.press("Esc");
    await waitGraphics(s);
    await hotKey(s);
    await waitForFile(s, "VGA00000.SCR");
    expectSignal(await nextSignal(s, consumed), SUCCESS, "capture");
    await s.press("Esc");
    assert.equal(await s.exitCode(), 0);
    await expectCapture(s, "VGA00000.SCR");
  });
});

for (const backend of ["dosbox", "dosboxx"]) {
  test(`Alt+S while DOS is busy is served at the next INT 28h within 6 ticks and dropped silently when older (${backend})`, async () => {
    const commands = [
      "TVR_CAP.EXE",
      "CAPBUSY.COM 3", "if errorlevel 1 md C:\\NOTSERVED",
      "CAPWAIT.COM T",
      "CAPBUSY.COM 10",
    ];
    await withDos({ backend, files: FILES, commands }, async (s) => {
      await waitGraphics(s);
      await hotKey(s);
      await waitForFile(s, "VGA00000.SCR");
      await waitText(s);
      assert.equal(await s.fileExists("C:\\NOTSERVED"), false, "served at INT 28h, not before");
      await expectCapture(s, "VGA00000.SCR");
      const { samples, rate } = await s.sound();
      const before = (samples.length / rate) * 1000;
      await s.press("Esc");
      await waitGraphics(s);
      await hotKey(s);
      // 1: no screen file more after INT 28h: no pop-up.
      assert.equal(await s.exitCode(), 1);
      assert.deepEqual(await screenFiles(s), ["VGA00000.SCR"]);
      if (s.has("exact tones")) {
        const after = (await s.tones()).filter((x) => x.kind === "tone" && x.startMs > before);
        assert.deepEqual(after, [], "a dropped request makes no sound");
      }
    });
  });
}

// A write-protected drive: DOSBox-X's read-only mount fails the create with
// an error code; on the real kernel it is a write-protected floppy, where the
// create meets a real critical error, which the pop-up fails without DOS's
// prompt.
for (const backend of machinesWith("read-only drives")) {
  const { drive, options } = capability(backend, "read-only drives");
  test(`a capture on a write-protected drive plays Start, Error and End, leaves the screen and the program alone, and the next one writes the next number (${backend})`, async () => {
    const commands = ["TVR_CAP.EXE", `${drive}:`, "C:\\CAPWAIT.COM", "C:", "CAPWAIT.COM T", "CAPWAIT.COM"];
    await withDos({ backend, files: FILES, drives: { [drive]: options }, commands }, async (s) => {
      await waitGraphics(s);
      const consumed = { tones: 0, totalMs: 0 };
      await hotKey(s);
      if (!s.has("measures silences")) await s.waitForSilence({ ms: 400, afterMs: 600 });
      else expectSignal(await nextSignal(s, consumed), FAILURE, "failed create");
      // no "Abort, Retry, Fail?" over the picture: it is exactly as drawn
      await expectPicture(s);
      assert.deepEqual((await s.listDir(`${drive}:\\`)) || [], []);
      await toNextPicture(s);
      await hotKey(s);
      await waitForFile(s, "VGA00001.SCR");
      if (!s.has("measures silences")) await s.waitForSilence({ ms: 300 });
      else expectSignal(await nextSignal(s, consumed), SUCCESS, "capture after the failure");
      await s.press("Esc");
      assert.equal(await s.exitCode(), 0);
      // every CAPWAIT found its registers, stack, PSP, DTA and vectors intact
      if (s.has("every exit code")) assert.deepEqual(await s.exitCodes(), [0, 0, 0, 0, 0, 0]);
      assert.deepEqual(await screenFiles(s), ["VGA00001.SCR"]);
      await expectCapture(s, "VGA00001.SCR");
      if (!s.has("measures silences")) await expectSignalsOnBed(s, [FAILURE, SUCCESS], "failed create, then a capture");
    });
  });
}

// A disk with room for less than a screen file: the create works, the write
// comes out short, the partial file stays and the error signal sounds.  Only
// a real disk fills up: DOSBox reports the free room it is given
// (-freesize) but goes on writing into the host folder.
test(`a capture onto a full disk plays Start, Error and End and leaves the partial file; the next one writes the next number (${REAL_KERNEL})`, async () => {
  const commands = ["TVR_CAP.EXE", "B:", "C:\\CAPWAIT.COM", "C:", "CAPWAIT.COM T", "CAPWAIT.COM"];
  await withDos({ backend: REAL_KERNEL, files: FILES, drives: { B: { freeKB: 20 } }, commands }, async (s) => {
    await waitGraphics(s);
    await hotKey(s);
    await s.waitForSilence({ ms: 400, afterMs: 600, timeout: 20000 });
    await expectPicture(s);
    await toNextPicture(s);
    await capture(s, "VGA00001.SCR");
    await s.press("Esc");
    assert.equal(await s.exitCode(), 0);
    const left = (await s.listDir("B:\\")) || [];
    assert.deepEqual(left.map((f) => f.name), ["VGA00000.SCR"], "the partial file stays");
    assert.ok(left[0].size > 0 && left[0].size < 64775, `partial file of ${left[0].size} bytes`);
    const part = await s.readFile("B:\\VGA00000.SCR");
    assert.deepEqual(Buffer.from(part), Buffer.from(EXPECTED.subarray(0, part.length)), "what was written is the picture's start");
    await expectCapture(s, "VGA00001.SCR");
    await expectSignalsOnBed(s, [FAILURE, SUCCESS], "full disk, then a capture");
  });
});

// The foreground works the disk through DOS, so on the real kernel DOS is
// inside INT 13h again and again when Alt+S comes, and between its calls it
// holds its file open.  A request made while DOS is busy waits for a safe
// moment and is served, or is dropped silently after 6 ticks (DOS's own disk
// calls all come with InDOS set, and it never waits for the console here); a
// request between the calls is served at once.  Whatever is made is
// byte-exact, and the program's own file, registers, stack, PSP and DTA come
// out unharmed.
test(`Alt+S while the program works the disk through DOS: each request served byte-exact or dropped silently, the program's file and state unharmed (${REAL_KERNEL})`, async (t) => {
  await withDos({ backend: REAL_KERNEL, files: FILES, commands: ["TVR_CAP.EXE", "CAPWAIT.COM D"] }, async (s) => {
    await waitGraphics(s);
    const presses = 5;
    let served = 0;
    for (let i = 0; i < presses; i++) {
      await hotKey(s);
      // a request lives 6 ticks; a served one has its file closed well within
      // 2 s, and the next press waits until its signal has ended
      const name = `VGA${String(served).padStart(5, "0")}.SCR`;
      if (await waitForFile(s, name, { timeout: 2000 }).then(() => true, () => false)) served++;
      await s.waitForSilence({ ms: 700 });
    }
    t.diagnostic(`${served} of ${presses} requests served at once or at a safe moment, the rest dropped`);
    await s.press("Esc");
    // 0: the disk work never failed or read back other bytes (40), and the
    // program found everything it had set as it was
    assert.equal(await s.exitCode(), 0);
    await expectDiskData(s);
    const made = await expectNumberedCaptures(s);
    // one success signal for each file, and no sound for a dropped request
    await expectSignalsOnBed(s, Array(made.length).fill(SUCCESS), `${made.length} captures`);
  });
});

// Forty presses 1.5 s apart on the real kernel, over a program that works
// the disk through DOS with no pause between its calls (DOS is inside INT
// 21h nearly all the time, its disk calls within it, and it never waits for
// the console), one that waits for keys through DOS and one that only
// computes: the timer tick finds a safe moment for nearly every request.
// Each file byte-exact, one success signal for each and none for a request
// that expired, and the program unharmed at the end (its registers, stack,
// PSP and DTA, its own file, no Alt+S reaching it, Esc reaching it).
const SOAK = [
  ["works the disk with no pause", "CAPWAIT.COM DN"],
  ["waits for keys through DOS", "CAPWAIT.COM W"],
  ["only computes", "CAPWAIT.COM"],
];
for (const [what, command] of SOAK)
test(`40 presses of Alt+S while the program ${what}: at least 38 served, each byte-exact (${REAL_KERNEL})`, async (t) => {
  await withDos({ backend: REAL_KERNEL, files: FILES, commands: ["TVR_CAP.EXE", command] }, async (s) => {
    await waitGraphics(s);
    const presses = 40;
    let served = 0;
    for (let i = 0; i < presses; i++) {
      const started = Date.now();
      await hotKey(s);
      const name = `VGA${String(served).padStart(5, "0")}.SCR`;
      if (await waitForFile(s, name, { timeout: 1500 }).then(() => true, () => false)) served++;
      await s.waitForSilence({ ms: Math.max(200, 1500 - (Date.now() - started)) });
    }
    console.log(`TVR_CAP soak (${what}): ${served} of ${presses} served`);
    t.diagnostic(`${served} of ${presses} served`);
    await s.press("Esc");
    // 0: the program found everything as it was, its disk work never failed
    // (40) and Alt+S never reached it (2)
    assert.equal(await s.exitCode(), 0);
    if (command.includes("D")) {
      await expectDiskData(s);
    }
    const made = await expectNumberedCaptures(s);
    assert.ok(served >= 38, `${served} of ${presses} served, at least 38 wanted`);
    await expectSignalsOnBed(s, Array(made.length).fill(SUCCESS), `${made.length} captures`);
  });
});

// DOS waits for a key in its console loop (on the real kernel with its idle
// calls, InDOS set): Alt+S is served there, and DOS never hands it on.
for (const backend of ["dosbox", "dosboxx", REAL_KERNEL]) {
  test(`Alt+S while the program waits for a key through DOS writes VGA00000.SCR byte-exact and the key never reaches the program (${backend})`, async () => {
    await withDos({ backend, files: FILES, commands: ["TVR_CAP.EXE", "CAPWAIT.COM W"] }, async (s) => {
      await waitGraphics(s);
      await capture(s, "VGA00000.SCR");
      await s.press("Esc");
      // 2 would be Alt+S handed on by DOS
      assert.equal(await s.exitCode(), 0);
      await expectCapture(s, "VGA00000.SCR");
      if (!s.has("measures silences")) await expectSignalsOnBed(s, [SUCCESS], "capture");
    });
  });
}

// A program's own failed DOS call, then a capture whose calls fail too (the
// first number is taken): the program still finds its own extended error.
// (DOSBox's DOS keeps it through the capture's failed create by itself.)
test(`after a capture the interrupted program still finds the extended error of its own failed call (${REAL_KERNEL})`, async () => {
  await withDos({ backend: REAL_KERNEL, files: { ...FILES, "VGA00000.SCR": "taken" }, commands: ["TVR_CAP.EXE", "CAPWAIT.COM E"] }, async (s) => {
    await waitGraphics(s);
    await capture(s, "VGA00001.SCR");
    await s.press("Esc");
    // 35: AH=59h gave the capture's "file exists" instead of "file not found"
    assert.equal(await s.exitCode(), 0);
    await expectCapture(s, "VGA00001.SCR");
  });
});

// CAPFADE loads the DAC through its ports, pass after pass, and reads each
// pass back: a capture reads the palette through the same ports between two
// of its colours.  (DOSBox-X's DAC moves the write address on a read, as the
// VGA's one address register does; DOSBox's and QEMU's keep it apart.)
for (const backend of ["dosbox", "dosboxx", REAL_KERNEL])
test(`a fade that Alt+S interrupts goes on loading the DAC where it was, and the file holds the palette it had come to (${backend})`, async () => {
  await withDos({ backend, files: FILES, commands: ["TVR_CAP.EXE", "CAPFADE.COM"] }, async (s) => {
    await waitGraphics(s);
    await capture(s, "VGA00000.SCR");
    await s.press("Esc");
    // 1: a pass after the capture put colours into other registers than it meant
    assert.equal(await s.exitCode(), 0);
    // Pass p (p & 63 is byte 0) had written its first k colours, the rest are
    // the pass before it's: byte j is (j + p) & 63 below 3k, (j + p - 1) & 63 from there.
    const pal = (await s.readFile("C:\\VGA00000.SCR")).subarray(0, 768);
    const p = pal[0];
    let k = 0;
    while (k < 768 && pal[k] === ((k + p) & 63)) k++;
    assert.equal(k % 3, 0, `the capture came between two colours (byte ${k})`);
    for (let j = k; j < 768; j++) assert.equal(pal[j], (j + p - 1) & 63, `palette byte ${j} (pass ${p} had come to colour ${k / 3})`);
  });
});

// CAPTIME times itself by a countdown of timer 2 in mode 0, as a program may
// with the speaker's data off, and polls it: the capture's signals use the
// same channel.  Emulated time only: on QEMU the timer follows the host's
// clock, and a stall of the host would look like a capture.
for (const backend of machinesWith("emulated time"))
test(`two captures in the middle of a program's timer-2 countdown leave it counting on where it was (${backend})`, async () => {
  await withDos({ backend, files: FILES, commands: ["TVR_CAP.EXE", "CAPTIME.COM"] }, async (s) => {
    await waitGraphics(s);
    await capture(s, "VGA00000.SCR");
    await capture(s, "VGA00001.SCR");
    await s.press("Esc");
    // 1: the mode was another afterwards, 2: the count or the output was; 3: no capture seen
    assert.equal(await s.exitCode(), 0);
    assert.equal((await s.readFile("C:\\VGA00001.SCR")).length, 64775);
  });
});

// CAPTONE plays a square wave of its own on timer 2 and shows by the
// screen's colour how far it has come: blue after half a second of its
// tone, green after another half second once a capture has come.  Its tone
// before the capture and after it, as heard, at the same pitch within 1 %.
// The signals' own pitches (800 and 1000 Hz) are left out of the table, as
// the program's tone would be heard as one of them.
const TONES_HZ = [100, 440, 1500, 2500, 5000];
const screenIs = (s, rgb, what) =>
  s.waitFor(
    (snap) => {
      if (!isGraphics(snap, s.backend)) return false;
      const p = snap.pixels().rgb;
      return p[0] === rgb[0] && p[1] === rgb[1] && p[2] === rgb[2];
    },
    { what, timeout: 20000 },
  );
for (const backend of ["dosboxx", REAL_KERNEL])
test(`a program's own tone on timer 2 comes back after a capture at its own pitch, within 1 % from 100 Hz to ${backend === REAL_KERNEL ? "2.5" : "5"} kHz (${backend})`, async () => {
  const seen = [];
  // The bed's recording holds no tone at 5 kHz, only the signals (QEMU's
  // speaker gives a handful of samples a period there): it stops at 2.5 kHz.
  for (const hz of TONES_HZ.filter((x) => backend !== REAL_KERNEL || x <= 2500)) {
    const divisor = Math.round(1193182 / hz);
    await withDos({ backend, files: FILES, commands: ["TVR_CAP.EXE", `CAPTONE.COM ${divisor}`] }, async (s) => {
      await screenIs(s, [0, 0, 255], "blue: the program's tone under way");
      await hotKey(s);
      await screenIs(s, [0, 255, 0], "green: a capture came and the tone went on for half a second");
      await s.press("Esc");
      assert.equal(await s.exitCode(), 0, "CAPTONE saw a capture and not the hot key");
      if (backend === REAL_KERNEL) await s.finish();
      // A 5 kHz tone is a handful of samples a period on the bed: its edges
      // jitter by a sample (a third of a half period), and the pitch is
      // fitted over many.  The signals are at 1 kHz and below.
      const tolerance = hz >= 4000 ? 0.4 : 0.1;
      const tones = (await s.tones({ tolerance })).filter((x) => x.kind === "tone" && x.ms >= 150);
      const show = tones.map((x) => `${x.hz.toFixed(1)}x${Math.round(x.ms)}`).join(" ");
      assert.ok(tones.length >= 2, `${hz} Hz: heard ${show}`);
      const before = tones[0].hz, after = tones[tones.length - 1].hz;
      // DOSBox-X: the program's tone stops while the capture finds its
      // reload value, before the first signal sounds
      const all = (await s.tones({ tolerance })).filter((x) => x.kind === "tone");
      const gap = backend === REAL_KERNEL ? "" : `, ${(all[1].startMs - all[0].startMs - all[0].ms).toFixed(1)} ms to the first signal`;
      seen.push(`${hz} Hz (divisor ${divisor}): ${before.toFixed(1)} before, ${after.toFixed(1)} after${gap}`);
      console.log(`TVR_CAP tone (${backend}): ${seen[seen.length - 1]}`);
      assert.ok(Math.abs(after - before) / before < 0.01, `${hz} Hz: ${before.toFixed(1)} Hz before the capture, ${after.toFixed(1)} Hz after; heard ${show}`);
      assert.ok(Math.abs(before - 1193182 / divisor) / before < 0.01, `${hz} Hz: the program's tone itself heard at ${before.toFixed(1)} Hz`);
    });
  }
  console.log(`TVR_CAP, a program's tone before and after a capture (${backend}): ${seen.join("; ")}`);
});

test("fifty captures in one session skip the files that exist and are all byte-exact", async () => {
  const taken = { "VGA00000.SCR": "kept", "VGA00002.SCR": "also kept" };
  const files = { ...FILES, ...taken };
  const count = 50;
  await withDos({ backend: "dosbox", files, commands: ["TVR_CAP.EXE", "CAPWAIT.COM"] }, async (s) => {
    await waitGraphics(s);
    const written = [];
    for (let n = 0, i = 0; i < count; n++) {
      const name = `VGA${String(n).padStart(5, "0")}.SCR`;
      if (taken[name]) continue;
      await hotKey(s);
      await waitForFile(s, name);
      await s.waitForSilence({ ms: 250, afterMs: 0 });
      written.push(name);
      i++;
    }
    await s.press("Esc");
    assert.equal(await s.exitCode(), 0);
    for (const name of written) await expectCapture(s, name);
    for (const [name, text] of Object.entries(taken))
      assert.equal(Buffer.from(await s.readFile(`C:\\${name}`)).toString("latin1"), text, `${name} is left alone`);
    assert.equal((await screenFiles(s)).length, count + 2);
  });
});
