// The intro player TVR_EXE.EXE, and intros made from it, run in DOSBox and
// DOSBox-X: what the user sees, hears and gets as exit code.
import { test, before } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { execFileSync } from "node:child_process";

import { withDos, warmUp } from "./harness/index.mjs";
import { BUILD, dosProgram, screenFile, intro, pitchTrack, medianTrack, sampleTrack } from "./lib/suite.mjs";

const stub = dosProgram("TVR_EXE.EXE");
const FIRST_MESSAGE = "To be used by TVR_CMP Only ─ Unacceptable File Size ─ File Corrupt";

before(async () => {
  await warmUp();
});

const isText = (snap) => {
  try {
    return !!snap.screen;
  } catch {
    return false;
  }
};

const isBlack = (snap) => {
  const { rgb } = snap.pixels();
  for (let i = 0; i < rgb.length; i++) if (rgb[i] !== 0) return false;
  return true;
};

test("the bare stub is 5712 bytes and says it is for the compiler only, after a line end", async () => {
  assert.equal(stub.length, 5712);
  await withDos({ files: { "TVR_EXE.EXE": stub }, commands: ["TVR_EXE.EXE"] }, async (s) => {
    assert.equal(await s.exitCode(), 0);
    await s.waitForText(1, 2, FIRST_MESSAGE);
    assert.equal((await s.rowText(1)).trim(), "");
    const c = await s.cell(1, 2);
    assert.deepEqual([c.fg, c.bg], [7, 0], "in the start-up colour");
  });
});

test("a program file of 64780 bytes is refused; one of 64781 bytes shows the picture its last 64780 bytes hold", async () => {
  // The stub padded to those sizes: the trailer then overlaps the stub itself.
  const padded = (size) => {
    const f = new Uint8Array(size);
    f.set(stub, 0);
    for (let i = stub.length; i < size - 5; i++) f[i] = (i * 7) & 0xff;
    return f;
  };
  const big = padded(64781);
  const palette = big.slice(1, 769).map((v) => v & 63); // the DAC keeps 6 bits
  const indices = big.slice(769, 769 + 64000);
  await withDos(
    { files: { "SHORT.EXE": padded(64780), "LONG.EXE": big }, commands: ["LONG.EXE", "SHORT.EXE"] },
    async (s) => {
      await s.waitForPicture(palette, indices, { timeout: 15000 });
      s.press("Enter");
      assert.equal(await s.exitCode(), 0);
      await s.waitForText(1, 2, FIRST_MESSAGE);
    },
  );
});

test("with every option off the picture appears at once in its own colours and a key returns to text mode", async () => {
  const scr = screenFile({ brightest: 63, seed: 5 });
  await withDos({ files: { "PIC.EXE": intro(stub, scr.bytes, [0, 0, 0, 0, 0]) }, commands: ["PIC.EXE"] }, async (s) => {
    const r = await s.waitForPicture(scr.palette, scr.indices, { timeout: 15000 });
    assert.equal(r.mismatches, 0);
    s.type("x");
    assert.equal(await s.exitCode(), 0);
    await s.waitFor(isText, { timeout: 5000, what: "80 x 25 text mode" });
  });
});

test("both fades with both tones: 250 Hz rising to 290 Hz, then 291 Hz falling to 251 Hz (DOSBox-X)", async () => {
  const scr = screenFile({ brightest: 40, seed: 7 });
  const delay = 40;
  await withDos(
    { backend: "dosboxx", files: { "SWEEP.EXE": intro(stub, scr.bytes, [1, 1, 1, 1, delay]) }, commands: ["SWEEP.EXE"] },
    async (s) => {
      // The fade-in ends with the picture fully shown.
      await s.waitForPicture(scr.palette, scr.indices, { timeout: 20000 });
      s.press("Enter");
      // The fade-out ends black, just before the switch to text mode.
      await s.waitFor(isBlack, { timeout: 20000, poll: 20, what: "a black picture" });
      assert.equal(await s.exitCode({ timeout: 20000 }), 0);
      const { samples, rate } = await s.sound();
      // The sweep lies within 200..400 Hz; the emulator's sound in mode 13h
      // has clicks (and doubled edges) outside it.
      const track = medianTrack(pitchTrack(samples, rate).filter((p) => p.hz > 200 && p.hz < 400));
      const peak = track.reduce((m, p, i) => (p.hz > track[m].hz ? i : m), 0);
      const near = (hz, want, what) =>
        assert.ok(Math.abs(hz - want) <= 1.2, `${what}: ${want} Hz expected, measured ${hz.toFixed(1)}`);
      near(track[0].hz, 250, "first tone");
      near(track[peak].hz, 291, "highest tone, the fade-out's first");
      near(track.at(-1).hz, 251, "last tone");
      const up = sampleTrack(track.slice(0, peak), 100);
      const down = sampleTrack(track.slice(peak), 100);
      for (let i = 1; i < up.length; i++) assert.ok(up[i].hz >= up[i - 1].hz - 0.7, `rises steadily (${up[i - 1].hz.toFixed(1)} then ${up[i].hz.toFixed(1)})`);
      for (let i = 1; i < down.length; i++) assert.ok(down[i].hz <= down[i - 1].hz + 0.7, `falls steadily (${down[i - 1].hz.toFixed(1)} then ${down[i].hz.toFixed(1)})`);
      // Each fade is 41 passes, one pitch each, a step of 1 Hz apart.
      const pitches = (part) => new Set(part.map((p) => Math.round(p.hz)));
      const rising = pitches(track.slice(0, peak));
      const falling = pitches(track.slice(peak));
      for (const [name, set, lo, hi] of [["fade-in", rising, 249, 291], ["fade-out", falling, 250, 292]]) {
        assert.ok(set.size >= 39 && set.size <= 43, `${name}: about 41 pitches, heard ${set.size}`);
        for (const hz of set) assert.ok(hz >= lo && hz <= hi, `${name}: ${hz} Hz is outside the sweep`);
      }
      const passMs = (track[peak].t - track[0].t) / 41;
      console.log(`# fade pass with StepDelay ${delay} ms in DOSBox-X at fixed 20000 cycles: ${passMs.toFixed(1)} ms`);
    },
  );
});

test("a key pressed during the fade-in ends the wait at once: the fade-out follows (DOSBox-X)", async () => {
  const scr = screenFile({ brightest: 30, seed: 9 });
  await withDos(
    { backend: "dosboxx", files: { "KEY.EXE": intro(stub, scr.bytes, [1, 1, 1, 1, 30]) }, commands: ["KEY.EXE"] },
    async (s) => {
      // A screen change means the fade-in has begun; the key comes during it.
      await s.waitFor((snap) => !isText(snap), { timeout: 15000, poll: 20, what: "mode 13h" });
      s.type("k");
      assert.equal(await s.exitCode({ timeout: 20000 }), 0);
      const { samples, rate } = await s.sound();
      const track = medianTrack(pitchTrack(samples, rate).filter((p) => p.hz > 200 && p.hz < 400));
      const peak = track.reduce((m, p, i) => (p.hz > track[m].hz ? i : m), 0);
      assert.ok(Math.abs(track[peak].hz - 281) <= 1.2, `the whole fade-in was heard, then 281 Hz (${track[peak].hz.toFixed(1)})`);
      // No silence between the rising and the falling tone: the wait was over at once.
      const gap = track[peak].t - track[peak - 1].t;
      assert.ok(gap < 15, `the fade-out tone follows the fade-in tone at once (gap ${gap.toFixed(1)} ms)`);
    },
  );
});

test("Ctrl+Break at the wait ends with exit code 255 and leaves the picture; Ctrl+C is an ordinary key (DOSBox-X)", async () => {
  const scr = screenFile({ brightest: 20, seed: 11 });
  await withDos(
    { backend: "dosboxx", files: { "BRK.EXE": intro(stub, scr.bytes, [0, 1, 0, 0, 5]) }, commands: ["BRK.EXE"] },
    async (s) => {
      await s.waitForPicture(scr.palette, scr.indices, { timeout: 15000 });
      s.ctrlBreak();
      assert.equal(await s.exitCode(), 255);
      const r = await s.matchesPicture(scr.palette, scr.indices);
      assert.equal(r.mismatches, 0, "no fade-out, no return to text mode");
    },
  );
  await withDos(
    { backend: "dosboxx", files: { "CTC.EXE": intro(stub, scr.bytes, [0, 1, 0, 0, 5]) }, commands: ["CTC.EXE"] },
    async (s) => {
      await s.waitForPicture(scr.palette, scr.indices, { timeout: 15000 });
      s.ctrlC();
      assert.equal(await s.exitCode(), 0);
    },
  );
});

test("an intro on a read-only drive plays (DOSBox-X)", async () => {
  const scr = screenFile({ brightest: 33, seed: 13 });
  await withDos(
    {
      backend: "dosboxx",
      files: {},
      drives: { D: { readonly: true, files: { "RO.EXE": intro(stub, scr.bytes, [0, 0, 0, 0, 1]) } } },
      commands: ["D:", "RO.EXE"],
    },
    async (s) => {
      await s.waitForPicture(scr.palette, scr.indices, { timeout: 15000 });
      s.press("Enter");
      assert.equal(await s.exitCode(), 0);
    },
  );
});

test("the host tool's intro equals one assembled by hand byte by byte", () => {
  const scr = screenFile({ brightest: 44, seed: 17 });
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "tvr-intro-"));
  try {
    fs.writeFileSync(path.join(dir, "S.SCR"), scr.bytes);
    execFileSync(path.join(BUILD, "tools", "mkintro"), [
      path.join(BUILD, "dos", "TVR_EXE.EXE"),
      path.join(dir, "S.SCR"),
      path.join(dir, "OUT.EXE"),
      "1", "0", "1", "0", "100",
    ]);
    const made = new Uint8Array(fs.readFileSync(path.join(dir, "OUT.EXE")));
    const byHand = new Uint8Array(70492);
    byHand.set(stub, 0);
    byHand.set(scr.bytes, 5712);
    byHand.set([0x01, 0x00, 0x01, 0x00, 0x64], 70487);
    assert.equal(made.length, 70492);
    assert.deepEqual(made, byHand);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
