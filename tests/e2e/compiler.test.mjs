// SPDX-License-Identifier: GPL-3.0-or-later
// TVR_CMP end to end: the real program in DOSBox, DOSBox-X and on the
// real-kernel bed, typed at as a user would, its screens read back cell by
// cell and its output from disk.
import { test, before } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import os from "node:os";
import { execFileSync } from "node:child_process";
import { withDos, warmUp, REAL_KERNEL, capability, machinesWith } from "./harness/index.mjs";
import { BUILD, suiteFacts, dosProgram, centred, expectCells } from "./lib/suite.mjs";

const FACTS = suiteFacts();

const MKSCREEN = path.join(BUILD, "tools", "mkscreen");

const { Yellow: YELLOW, Blue: BLUE, Red: RED, LightCyan: CYAN, White: WHITE, LightGray: GREY, Black: BLACK } = FACTS.colours;
const H = "\u2500"; // ─
const IMAGE_NOT_FOUND = `${FACTS.title} ${H} Compiler ${H} Image File Not Found`;

let cmp, stub, scr, scrShort;

function mkscreen(args) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "tvr-cmp-"));
  const file = path.join(dir, "X.SCR");
  execFileSync(MKSCREEN, [file, ...args]);
  const bytes = new Uint8Array(fs.readFileSync(file));
  fs.rmSync(dir, { recursive: true, force: true });
  return bytes;
}

before(async () => {
  cmp = dosProgram("TVR_CMP.EXE");
  stub = dosProgram("TVR_EXE.EXE");
  scr = mkscreen(["--seed", "7", "--pattern", "demo"]);
  scrShort = mkscreen(["--seed", "7", "--pattern", "demo", "--size", "64774"]);
  assert.equal(stub.length, 5712);
  assert.equal(scr.length, 64775);
  await warmUp(machinesWith());
});

const concat = (...parts) => {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
};

// A stub of the right size that differs from the real one: tells copies apart.
const otherStub = () => {
  const s = new Uint8Array(stub);
  s[5711] ^= 0x5a;
  return s;
};


/** The names in a directory, sorted, directories ending in "\\". */
async function names(s, dir) {
  return (await s.listDir(dir)).map((e) => e.name.toUpperCase() + (e.dir ? "\\" : "")).sort();
}

/** Waits (bounded) until the blinking cursor stands at (col,row). */
async function expectCursor(s, col, row, timeout = 5000) {
  const deadline = Date.now() + timeout;
  let at = null;
  while (Date.now() < deadline) {
    at = await s.cursor({ timeout: Math.max(500, deadline - Date.now()) });
    if (at && at.col === col && at.row === row) return;
  }
  assert.deepEqual(at, { col, row }, "cursor position");
}

const formShown = (s) => s.waitForText(4, 7, "           Captured Screen File Name");
const commandLine = (s) =>
  s.waitFor((snap) => snap.rowText(18, 6, 38) === "[ ] Compiler Options: <C> Compile" && snap.cell(28, 18).fg === YELLOW, {
    what: "the form's command line",
  });
// The line after a build: the same words, with "<C> Compile" dimmed.
const afterCompileLine = (s) =>
  s.waitFor((snap) => snap.rowText(18, 6, 38) === "[ ] Compiler Options: <C> Compile" && snap.cell(28, 18).fg === GREY, {
    what: "the after-compile command line",
  });
const BANNER = `${FACTS.title} ${H} Screen to EXE Compiler`;

/** Types the whole form: name, four answers, delay; leaves the program at the command line. */
async function fillForm(s, name, answers = "ynyn", delay = "100") {
  await formShown(s);
  await s.type(`${name}\r`);
  await s.waitForText(53, 8, "[Y\u2219Yes/N\u2219No]");
  for (let i = 0; i < 4; i++) {
    await s.type(answers[i]);
    await s.waitForText(45, 8 + i, answers[i].toUpperCase() === "Y" ? "Yes" : "No ");
  }
  await s.type(`${delay}\r`);
  await commandLine(s);
}

async function compileAndPause(s) {
  await s.type("c");
  return s.waitForText(3, 18, "Successfully Compiled", { timeout: 30000 });
}

for (const backend of ["dosbox", REAL_KERNEL]) test(`a whole run writes NAME.EXE as stub, screen file and option bytes, then R restarts and ESC quits (${backend})`, async () => {
  await withDos({ backend, files: { "TVR_CMP.EXE": cmp, "TVR_EXE.EXE": stub, "PIC.SCR": scr }, commands: ["TVR_CMP.EXE"] }, async (s) => {
    const before = await names(s, "C:\\");
    await fillForm(s, "pic.scr");
    let scn = await s.screen();
    expectCells(scn, 43, 7, "[", YELLOW, BLUE);
    expectCells(scn, 45, 7, "PIC.SCR", CYAN, BLUE); // shown in capitals, opened as typed
    expectCells(scn, 45, 12, "100", CYAN, BLUE);

    await compileAndPause(s);
    scn = await s.screen();
    expectCells(scn, 1, 17, "\u2554" + "\u2550".repeat(49) + "\u2564", WHITE, BLUE);
    expectCells(scn, 3, 18, "Successfully Compiled [", YELLOW, BLUE);
    expectCells(scn, 26, 18, "     PIC", CYAN, BLUE);
    expectCells(scn, 34, 18, "].[", YELLOW, BLUE);
    expectCells(scn, 37, 18, "SCR", CYAN, BLUE);
    expectCells(scn, 40, 18, `] ${H} Paused `, YELLOW, BLUE);
    expectCells(scn, 51, 18, "\u2502", WHITE, BLUE);
    expectCells(scn, 53, 18, "\u2591".repeat(19), YELLOW, RED);
    expectCells(scn, 73, 18, "\u2502", WHITE, BLUE);
    expectCells(scn, 75, 18, "100%", YELLOW, BLUE);
    expectCells(scn, 51, 19, "\u2567", WHITE, BLUE);
    await expectCursor(s, 3, 18);

    await s.type(" ");
    await afterCompileLine(s);
    scn = await s.screen();
    expectCells(scn, 1, 17, "\u2554" + "\u2550".repeat(78) + "\u2557", WHITE, BLUE);
    expectCells(scn, 2, 18, "    [ ] Compiler Options: ", YELLOW, BLUE);
    expectCells(scn, 28, 18, "<C> Compile", GREY, BLUE);
    expectCells(scn, 39, 18, ` ${H} <R> Restart ${H} <ESC> Quit to System    `, YELLOW, BLUE);
    await expectCursor(s, 7, 18);

    const out = await s.readFile("C:\\PIC.EXE");
    assert.deepEqual(out, concat(stub, scr, Uint8Array.of(1, 0, 1, 0, 0x64)));
    assert.equal(out.length, 70492);
    assert.deepEqual(await names(s, "C:\\"), [...before, "PIC.EXE"].sort(), "PIC.EXE is all the build adds");

    await s.type("c"); // only R and ESC are taken here
    await s.type("r");
    await s.waitForText(45, 7, "                               ");
    scn = await s.screen();
    for (let row = 8; row <= 12; row++) expectCells(scn, 43, row, "[     ]", YELLOW, BLUE);
    for (let row = 17; row <= 19; row++) expectCells(scn, 1, row, " ".repeat(80), null, BLACK);
    await expectCursor(s, 45, 7);

    await fillForm(s, "pic.scr", "nnnn", "5");
    expectCells(await s.screen(), 45, 12, "005", CYAN, BLUE);
    await s.press("Esc");
    assert.equal(await s.exitCode(), 0);
    scn = await s.screen();
    expectCells(scn, 7, 18, "\u2219", YELLOW, BLUE);
    expectCells(scn, centred(BANNER), 4, BANNER, YELLOW, BLUE);
    await expectCursor(s, 1, 19);
  });
});

test("the stub is found through PATH, the current directory's copy wins, and the output lands in the current directory", async () => {
  const cases = [
    // stub only on PATH; a screen file named with a directory
    { files: { "BIN/TVR_EXE.EXE": otherStub(), "PICS/VGA00003.SCR": scr }, name: "PICS\\VGA00003.SCR", out: "VGA00003.EXE", stub: otherStub(), fields: ["VGA00003", "SCR"] },
    // stub in both places; a name without extension
    { files: { "TVR_EXE.EXE": stub, "BIN/TVR_EXE.EXE": otherStub(), TITLE: scr }, name: "title", out: "TITLE.EXE", stub, fields: ["   TITLE", "   "] },
  ];
  for (const c of cases) {
    await withDos(
      { backend: "dosbox", files: { "TVR_CMP.EXE": cmp, ...c.files }, commands: ["set PATH=C:\\NOWHERE;C:\\BIN", "TVR_CMP.EXE"] },
      async (s) => {
        await fillForm(s, c.name, "nyny", "255");
        await compileAndPause(s);
        const scn = await s.screen();
        expectCells(scn, 26, 18, c.fields[0], CYAN, BLUE);
        expectCells(scn, 37, 18, c.fields[1], CYAN, BLUE);
        assert.deepEqual(await s.readFile(`C:\\${c.out}`), concat(c.stub, scr, Uint8Array.of(0, 1, 0, 1, 255)));
        assert.equal(await s.fileExists(`C:\\PICS\\${c.out}`), false);
        await s.type(" ");
        await afterCompileLine(s);
        await s.press("Esc");
        assert.equal(await s.exitCode(), 0);
      },
    );
  }
});

// Each failure: its message centred on row 18, the form still shown, cursor
// at (1,19), exit code 0, and the current directory exactly as before.
const failures = [
  { what: "a screen file that does not exist", files: {}, name: "none.scr", msg: "Image File Not Found" },
  { what: "a name with wildcards", files: { "PIC.SCR": null }, name: "*.scr", msg: "Image File Not Found" },
  { what: "a directory's name", files: { "PICS/PIC.SCR": null }, name: "pics", msg: "Image File Not Found" },
  { what: "a name longer than 30 characters", files: { "PIC.SCR": null }, name: "a-name-far-too-long-for-the-entry.scr", msg: "Image File Not Found" },
  { what: "no stub anywhere", files: { "PIC.SCR": null }, stub: false, name: "pic.scr", msg: "TVR_EXE.EXE Not Found" },
  { what: "a stub of 5711 bytes", files: { "PIC.SCR": null }, stub: stub => stub.subarray(0, 5711), name: "pic.scr", msg: "TVR_EXE.EXE Invalid Size/Corrupted" },
  { what: "a stub of 5713 bytes", files: { "PIC.SCR": null }, stub: stub => concat(stub, Uint8Array.of(0)), name: "pic.scr", msg: "TVR_EXE.EXE Invalid Size/Corrupted" },
  { what: "a screen file of 64774 bytes, an older PIC.EXE beside it", files: { "PIC.SCR": "short", "PIC.EXE": null }, name: "pic.scr", msg: "Image File Size Mismatch/Corrupted" },
  { what: "a screen file named like the stub beside it", files: { "TVR_EXE.SCR": null }, name: ".\\tvr_exe.scr", msg: "Output Would Overwrite an Input File" },
  { what: "a screen file that is itself the output", files: { "PIC.EXE": null }, name: "C:\\pic.exe", msg: "Output Would Overwrite an Input File" },
  { what: "a screen file name without a base name", files: { ".SCR": null }, name: ".scr", msg: "Invalid Image File Name" },
];

test("every failed check ends with its message on row 18 and leaves the directory as it was", async () => {
  for (const f of failures) {
    const files = { "TVR_CMP.EXE": cmp };
    for (const [n, v] of Object.entries(f.files)) files[n] = v === "short" ? scrShort : scr;
    if (f.stub !== false) files["TVR_EXE.EXE"] = f.stub ? f.stub(stub) : stub;
    await withDos({ backend: "dosbox", files, commands: ["TVR_CMP.EXE"] }, async (s) => {
      const before = await s.listDir("C:\\");
      await fillForm(s, f.name);
      await s.type("c");
      const msg = `${FACTS.title} ${H} Compiler ${H} ${f.msg}`;
      const col = centred(msg);
      await s.waitForText(col, 18, msg, { timeout: 20000 }).catch((e) => assert.fail(`${f.what}: ${e.message}`));
      assert.equal(await s.exitCode(), 0, f.what);
      const scn = await s.screen();
      expectCells(scn, col, 18, msg, YELLOW, BLUE);
      expectCells(scn, 2, 18, " ".repeat(col - 2), null, BLUE);
      expectCells(scn, col + msg.length, 18, " ".repeat(79 - col - msg.length + 1), null, BLUE);
      expectCells(scn, centred(BANNER), 4, BANNER, YELLOW, BLUE);
      await expectCursor(s, 1, 19);
      assert.deepEqual(await s.listDir("C:\\"), before, f.what);
    });
  }
});

// A floppy with 64 KB free: DOSBox's mount -freesize, on the real-kernel bed
// clusters marked bad.
const smallFloppies = [
  { backend: "dosbox", drive: "A", floppy: { type: "floppy", freesize: 64 } },
  { backend: REAL_KERNEL, drive: "B", floppy: { freeKB: 64 } },
];
for (const { backend, drive, floppy } of smallFloppies) test(`too little free space on the current drive stops the build before anything is written (${backend})`, async () => {
  await withDos(
    {
      backend,
      files: { "TVR_CMP.EXE": cmp, "TVR_EXE.EXE": stub, "PIC.SCR": scr },
      drives: { [drive]: floppy },
      commands: ["set PATH=C:\\", `${drive}:`, "C:\\TVR_CMP.EXE"],
    },
    async (s) => {
      await fillForm(s, "C:\\PIC.SCR");
      await s.type("c");
      const msg = `${FACTS.title} ${H} Compiler ${H} Not Enough Disk Space`;
      await s.waitForText(centred(msg), 18, msg);
      assert.equal(await s.exitCode(), 0);
      await expectCursor(s, 1, 19);
      assert.deepEqual(await s.listDir(`${drive}:\\`), []);
    },
  );
});

async function expectReadWriteBox(s) {
  const msg = `${FACTS.title} ${H} Compiler ${H} Read/Write Error`;
  await s.waitForText(centred(msg), 4, msg, { timeout: 20000 });
  assert.equal(await s.exitCode(), 0);
  const scn = await s.screen();
  expectCells(scn, 1, 3, "\u2554" + "\u2550".repeat(78) + "\u2557", WHITE, BLUE);
  expectCells(scn, centred(msg), 4, msg, YELLOW, BLUE);
  expectCells(scn, 1, 5, "\u255a" + "\u2550".repeat(78) + "\u255d", WHITE, BLUE);
  for (const row of [1, 2, 6, 12, 18, 24]) assert.equal(scn.rowText(row).trim(), "", `row ${row} is cleared`);
  assert.equal(scn.find("Retry"), null, "DOS's critical error prompt is not shown");
  await expectCursor(s, 1, 5);
}

// A directory named PIC.EXE: DOS refuses to delete it (error 5 on FreeDOS
// and DOSBox, 2 on DOSBox-X, which then refuses the rename); the new intro's
// build file goes with the failure on every machine.
for (const backend of machinesWith()) test(`an output that cannot be replaced ends in the Read/Write Error box and leaves only what was there (${backend})`, async () => {
  await withDos(
    { backend, files: { "TVR_CMP.EXE": cmp, "TVR_EXE.EXE": stub, "PIC.SCR": scr, "PIC.EXE/KEEP.TXT": "kept" }, commands: ["TVR_CMP.EXE"] },
    async (s) => {
      const before = await names(s, "C:\\");
      await fillForm(s, "pic.scr");
      await s.type("c");
      await expectReadWriteBox(s);
      assert.equal(Buffer.from(await s.readFile("C:\\PIC.EXE\\KEEP.TXT")).toString(), "kept");
      assert.deepEqual(await names(s, "C:\\"), before, "no build file is left");
    },
  );
});

// DOSBox-X mounts D: read-only; on the real-kernel bed floppy B: is
// write-protected and the write meets DOS's critical error.  An older intro
// on the drive is kept byte for byte.
for (const backend of machinesWith("read-only drives")) test(`a current directory on a read-only drive ends in the Read/Write Error box with the drive unchanged (${backend})`, async () => {
  const { drive, options } = capability(backend, "read-only drives");
  const older = concat(otherStub(), Uint8Array.of(0, 1, 0, 1, 9));
  await withDos(
    {
      backend,
      files: { "TVR_CMP.EXE": cmp },
      drives: { [drive]: { ...options, files: { "TVR_EXE.EXE": stub, "PIC.SCR": scr, "PIC.EXE": older } } },
      commands: [`${drive}:`, "C:\\TVR_CMP.EXE"],
    },
    async (s) => {
      await fillForm(s, "pic.scr");
      await s.type("c");
      await expectReadWriteBox(s);
      const names = (await s.listDir(`${drive}:\\`)).map((e) => `${e.name}:${e.size}`).sort();
      assert.deepEqual(names, [`PIC.EXE:${older.length}`, "PIC.SCR:64775", "TVR_EXE.EXE:5712"]);
      assert.deepEqual(await s.readFile(`${drive}:\\PIC.EXE`), older, "the older intro is kept byte for byte");
    },
  );
});

// Ctrl+Break on the real kernel: at the form, and at several points of the
// copy on a disk slow enough to act in the middle of it.  Exit code 255 (no
// "Control-Break pressed." from FreeCOM, which shows it when DOS itself ended
// the program), no build file left, the older PIC.EXE byte for byte.
test("Ctrl+Break at the form and at several points of the copy ends with exit code 255, the older PIC.EXE kept and nothing left (qemu)", async () => {
  await withDos({ backend: REAL_KERNEL, files: { "TVR_CMP.EXE": cmp }, commands: ["TVR_CMP.EXE"] }, async (s) => {
    await formShown(s);
    await s.ctrlBreak();
    assert.equal(await s.exitCode(), 255, "at the form");
    assert.equal((await s.screen()).find("Control-Break"), null, "FreeCOM saw no break of its own");
  });
  const older = concat(otherStub(), Uint8Array.of(0, 1, 0, 1, 9));
  for (const percent of [5, 40, 75]) {
    await withDos(
      {
        backend: REAL_KERNEL,
        files: { "TVR_CMP.EXE": cmp },
        drives: { D: { bytesPerSecond: 40000, files: { "TVR_EXE.EXE": stub, "PIC.SCR": scr, "PIC.EXE": older } } },
        commands: ["D:", "C:\\TVR_CMP.EXE"],
      },
      async (s) => {
        const before = await names(s, "D:\\");
        await fillForm(s, "pic.scr");
        await s.type("c");
        // The percentage, "^C" written over its blanks once the break took effect.
        const at = (snap) => Number((/(\d+)%/.exec(snap.rowText(18, 75, 78)) || [])[1]);
        await s.waitFor((snap) => at(snap) >= percent, { what: `${percent} % of the copy`, timeout: 30000 });
        await s.ctrlBreak();
        assert.equal(await s.exitCode({ timeout: 30000 }), 255, `at ${percent} %`);
        const scn = await s.screen();
        assert.ok(at(scn) < 100, `the break took effect during the copy (at ${at(scn)} %)`);
        assert.equal(scn.find("Control-Break"), null, "FreeCOM saw no break of its own");
        assert.deepEqual(await names(s, "D:\\"), before, `no build file is left (at ${at(scn)} %)`);
        assert.deepEqual(await s.readFile("D:\\PIC.EXE"), older, "the older intro is kept byte for byte");
      },
    );
  }
});

test("Ctrl+C at every entry is an ordinary key that the entry ignores", async () => {
  await withDos({ backend: "dosboxx", files: { "TVR_CMP.EXE": cmp, "TVR_EXE.EXE": stub, "PIC.SCR": scr }, commands: ["TVR_CMP.EXE"] }, async (s) => {
    await formShown(s);
    await s.type("pic");
    await s.ctrlC();
    await s.type(".scr\r");
    for (let row = 8; row <= 11; row++) {
      await s.waitForText(53, row, "[Y\u2219Yes/N\u2219No]");
      await s.ctrlC();
      await s.type("y");
      await s.waitForText(45, row, "Yes");
    }
    await s.waitForText(53, 12, "[1000=1 Sec]");
    await s.ctrlC();
    await s.type("7\r");
    await commandLine(s);
    await s.ctrlC();
    await s.type("c");
    await compileAndPause(s);
    const scn = await s.screen();
    expectCells(scn, 45, 7, "PIC.SCR ", CYAN, BLUE);
    expectCells(scn, 45, 12, "007", CYAN, BLUE);
    assert.deepEqual(await s.readFile("C:\\PIC.EXE"), concat(stub, scr, Uint8Array.of(1, 1, 1, 1, 7)));
    await s.ctrlC();
    await afterCompileLine(s);
    await s.ctrlC();
    await s.press("Esc");
    assert.equal(await s.exitCode(), 0);
  });
});

test("the intro the compiler wrote shows the picture and returns to the prompt", async () => {
  await withDos(
    { backend: "dosbox", files: { "TVR_CMP.EXE": cmp, "TVR_EXE.EXE": stub, "VGA00000.SCR": scr }, commands: ["TVR_CMP.EXE", "VGA00000.EXE"] },
    async (s) => {
      await fillForm(s, "vga00000.scr", "nnnn", "1");
      await compileAndPause(s);
      await s.type(" ");
      await afterCompileLine(s);
      await s.press("Esc");
      await s.waitForPicture(scr.subarray(0, 768), scr.subarray(768, 768 + 64000), { timeout: 20000 });
      await s.type(" ");
      assert.equal(await s.exitCode(), 0);
    },
  );
});

test("the host tool tvr intro writes the same bytes as TVR_CMP for the same screen file and answers", async () => {
  const TVR = path.join(BUILD, "tools", "tvr");
  await withDos({ backend: "dosbox", files: { "TVR_CMP.EXE": cmp, "TVR_EXE.EXE": stub, "PIC.SCR": scr }, commands: ["TVR_CMP.EXE"] }, async (s) => {
    await fillForm(s, "pic.scr", "nyyn", "37");
    await compileAndPause(s);
    const fromDos = await s.readFile("C:\\PIC.EXE");
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "tvr-intro-"));
    try {
      fs.writeFileSync(path.join(dir, "PIC.SCR"), scr);
      // No --stub: tvr takes the build's own dos/TVR_EXE.EXE beside it.
      execFileSync(TVR, ["intro", path.join(dir, "PIC.SCR"), "-o", path.join(dir, "PIC.EXE"), "--fade-out", "--fade-in-sound", "--delay", "37"]);
      const fromHost = new Uint8Array(fs.readFileSync(path.join(dir, "PIC.EXE")));
      assert.equal(fromHost.length, 70492);
      assert.deepEqual(fromHost, fromDos);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
    await s.type(" ");
    await afterCompileLine(s);
    await s.press("Esc");
    assert.equal(await s.exitCode(), 0);
  });
});
