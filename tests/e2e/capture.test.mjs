// TVR_CAP end to end: the banner and the resident-copy test, captures over a
// mode-13h program (byte-exact files, the program unharmed, the hot key never
// reaching it), the deferred path while DOS is busy, the signals as heard
// (DOSBox-X, whose speaker is exact), a failing create, and a long run.
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { withDos, warmUp, assembleCom } from "./harness/index.mjs";
import { dosProgram, centred, expectCells } from "./lib/suite.mjs";

const CAP = dosProgram("TVR_CAP.EXE");
const CAPWAIT = assembleCom("capwait");
const CAPBUSY = assembleCom("capbusy");
const FILES = { "TVR_CAP.EXE": CAP, "CAPWAIT.COM": CAPWAIT, "CAPBUSY.COM": CAPBUSY };

const White = 15, Blue = 1, Yellow = 14, LightGray = 7, Black = 0;

// The picture the fixtures show: palette byte j, video byte k.
const EXPECTED = (() => {
  const b = new Uint8Array(64775);
  for (let j = 0; j < 768; j++) b[j] = (j * 5 + 3) & 63;
  for (let k = 0; k < 64007; k++) b[768 + k] = (k + 3 * (k >> 8)) & 255;
  return b;
})();

// Tones as heard, [Hz, ms].  A capture's file work lies between BeepStart's
// 1000 Hz and BeepEnd's 1000 Hz; it can be shorter than the sound shows, so
// those two are heard as one 200 ms stretch of tone.
const SUCCESS = [[800, 100], [1000, 200], [800, 100]];
const FAILURE = [[800, 100], [1000, 100], [100, 250], [1000, 100], [800, 100]];
const INVALID_MODE = [[100, 250]];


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
  return f.width === 320 || (backend === "dosboxx" && f.width === 640 && f.height === 400);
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

/** Alt+S (left Alt down, S down, S up, Alt up). */
const hotKey = (s) => s.chord(["Alt", "S"]);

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

test("the installer shows its banner, ends with exit code 0 and leaves the cursor at (1, 11)", async () => {
  await withDos({ backend: "dosbox", files: FILES, commands: ["TVR_CAP.EXE"] }, async (s) => {
    assert.equal(await s.exitCode(), 0);
    const snap = await s.waitFor((sn) => sn.isText && sn.find("installed in memory") && sn, { what: "the banner" });
    expectCells(snap, 1, 3, "╔" + "═".repeat(78) + "╗", White, Blue);
    for (let row = 4; row <= 10; row++) {
      expectCells(snap, 1, row, "║", White, Blue);
      expectCells(snap, 80, row, "║", White, Blue);
    }
    expectCells(snap, 1, 11, "╚" + "═".repeat(78) + "╝", White, Blue);
    const lines = [
      [4, "Tavrolin v1.01 ─ Screen Capture Utility", Yellow],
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

test("a second start shows the Already Installed box with exit code 0, and the resident copy's counter goes on", async () => {
  const commands = [
    "TVR_CAP.EXE", "CAPWAIT.COM",
    "TVR_CAP.EXE", "if errorlevel 1 md C:\\BADEXIT",
    "CAPWAIT.COM T",  // waits in text mode, leaving the box on the screen
    "CAPWAIT.COM",
  ];
  await withDos({ backend: "dosbox", files: FILES, commands }, async (s) => {
    await waitGraphics(s);
    await hotKey(s);
    await waitForFile(s, "VGA00000.SCR");
    await s.press("Esc");
    const text = "TVR v1.01 ─ Screen Capture Utility ─ Already Installed in Memory";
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
    await hotKey(s);
    await waitForFile(s, "VGA00001.SCR");
    await s.press("Esc");
    assert.equal(await s.exitCode(), 0);
    assert.equal(await s.fileExists("C:\\BADEXIT"), false, "the second start ended with exit code 0");
    assert.deepEqual(await screenFiles(s), ["VGA00000.SCR", "VGA00001.SCR"]);
    await expectCapture(s, "VGA00001.SCR");
  });
});

for (const backend of ["dosbox", "dosboxx"]) {
  test(`Alt+S over a mode-13h picture writes VGA00000.SCR and VGA00001.SCR byte-exact and the program never sees the key (${backend})`, async () => {
    await withDos({ backend, files: FILES, commands: ["TVR_CAP.EXE", "CAPWAIT.COM"] }, async (s) => {
      await waitGraphics(s);
      const consumed = { tones: 0, totalMs: 0 };
      await hotKey(s);
      await waitForFile(s, "VGA00000.SCR");
      if (backend === "dosboxx") expectSignal(await nextSignal(s, consumed), SUCCESS, "first capture");
      else await s.waitForSilence({ ms: 300, afterMs: 0 });
      await hotKey(s);
      await waitForFile(s, "VGA00001.SCR");
      if (backend === "dosboxx") expectSignal(await nextSignal(s, consumed), SUCCESS, "second capture");
      else await s.waitForSilence({ ms: 300, afterMs: 0 });
      await s.press("Esc");
      // 0: the fixture read Esc as its first key and found its registers,
      // flags, PSP, DTA, break and critical-error vectors and stack intact.
      assert.equal(await s.exitCode(), 0);
      await expectCapture(s, "VGA00000.SCR");
      await expectCapture(s, "VGA00001.SCR");
      assert.deepEqual(await screenFiles(s), ["VGA00000.SCR", "VGA00001.SCR"]);
    });
  });
}

test("Ctrl+Break pressed during a capture changes nothing: the file is written and the program goes on unharmed (DOSBox-X)", async () => {
  await withDos({ backend: "dosboxx", files: FILES, commands: ["TVR_CAP.EXE", "CAPWAIT.COM"] }, async (s) => {
    await waitGraphics(s);
    await hotKey(s);
    // The capture holds the program for at least 400 ms of signals: break in.
    await s.ctrlBreak();
    await waitForFile(s, "VGA00000.SCR");
    await s.waitForSilence({ ms: 300, afterMs: 0 });
    await assert.rejects(s.exitCode({ timeout: 800 }), "the program was not ended by the break");
    await s.press("Esc");
    // 0: the fixture went on, read Esc and found everything as it was,
    // its Ctrl+Break and Ctrl+C vectors included.
    assert.equal(await s.exitCode(), 0);
    await expectCapture(s, "VGA00000.SCR");
  });
});

test("Alt+S with a key typed ahead removes the older key, and Alt+S reaches the program", async () => {
  await withDos({ backend: "dosbox", files: FILES, commands: ["TVR_CAP.EXE", "CAPWAIT.COM T"] }, async (s) => {
    await waitText(s);
    await s.waitForString("installed in memory");
    // Esc, then Alt+S while the Esc still waits in the buffer.
    await s.keyEvents([
      { code: 256, pressed: true, gapMs: 25 },
      { code: 256, pressed: false, gapMs: 25 },
      { code: 342, pressed: true, gapMs: 25 },
      { code: 83, pressed: true, gapMs: 25 },
      { code: 83, pressed: false, gapMs: 25 },
      { code: 342, pressed: false, gapMs: 25 },
    ]);
    // 2: the first key the program read was Alt+S.
    assert.equal(await s.exitCode(), 2);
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
      // 1: the keystroke was still in the buffer after INT 28h: no pop-up.
      assert.equal(await s.exitCode(), 1);
      assert.deepEqual(await screenFiles(s), ["VGA00000.SCR"]);
      if (backend === "dosboxx") {
        const after = (await s.tones()).filter((x) => x.kind === "tone" && x.startMs > before);
        assert.deepEqual(after, [], "a dropped request makes no sound");
      }
    });
  });
}

test("a capture whose create fails plays Start, Error and End, and the next one writes the next number", async () => {
  const commands = ["TVR_CAP.EXE", "D:", "C:\\CAPWAIT.COM", "C:", "CAPWAIT.COM T", "CAPWAIT.COM"];
  await withDos({ backend: "dosboxx", files: FILES, drives: { D: { readonly: true } }, commands }, async (s) => {
    await waitGraphics(s);
    const consumed = { tones: 0, totalMs: 0 };
    await hotKey(s);
    expectSignal(await nextSignal(s, consumed), FAILURE, "failed create");
    assert.deepEqual((await s.listDir("D:\\")) || [], []);
    await s.press("Esc");
    await waitText(s);
    await s.press("Esc");
    await waitGraphics(s);
    await hotKey(s);
    await waitForFile(s, "VGA00001.SCR");
    expectSignal(await nextSignal(s, consumed), SUCCESS, "capture after the failure");
    await s.press("Esc");
    assert.equal(await s.exitCode(), 0);
    assert.deepEqual(await screenFiles(s), ["VGA00001.SCR"]);
    await expectCapture(s, "VGA00001.SCR");
  });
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
