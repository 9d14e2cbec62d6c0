// SPDX-License-Identifier: GPL-3.0-or-later
// The intro player TVR_EXE.EXE, and intros made from it, run in DOSBox,
// DOSBox-X and on the real-kernel bed: what the user sees, hears and gets as
// exit code.
// measures-sound: every test but /the bare stub|a program file of 64780|with every option off|Ctrl\+Break at the wait|on a read-only drive plays|the host tool's intro/
import { test, before } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { execFileSync } from "node:child_process";

import { withDos, warmUp, BACKENDS, REAL_KERNEL, qemuToneTolerance } from "./harness/index.mjs";
import { BUILD, dosProgram, screenFile, intro, pitchTrack, windowTrack } from "./lib/suite.mjs";

const stub = dosProgram("TVR_EXE.EXE");
const FIRST_MESSAGE = "To be used by TVR_CMP Only ─ Unacceptable File Size ─ File Corrupt";

before(async () => {
  await warmUp([...BACKENDS, REAL_KERNEL]);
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
      await s.press("Enter");
      assert.equal(await s.exitCode(), 0);
      await s.waitForText(1, 2, FIRST_MESSAGE);
    },
  );
});

for (const backend of ["dosbox", REAL_KERNEL]) test(`with every option off the picture appears at once in its own colours and a key returns to text mode (${backend})`, async () => {
  const scr = screenFile({ brightest: 63, seed: 5 });
  await withDos({ backend, files: { "PIC.EXE": intro(stub, scr.bytes, [0, 0, 0, 0, 0]) }, commands: ["PIC.EXE"] }, async (s) => {
    const r = await s.waitForPicture(scr.palette, scr.indices, { timeout: 15000 });
    assert.equal(r.mismatches, 0);
    await s.type("x");
    assert.equal(await s.exitCode(), 0);
    await s.waitFor(isText, { timeout: 5000, what: "80 x 25 text mode" });
  });
});

// On the real-kernel bed also on QEMU's oldest processor, a 486.
const sweepMachines = [
  { name: "DOSBox-X", backend: "dosboxx" },
  { name: "qemu", backend: REAL_KERNEL },
  { name: "qemu, -cpu 486", backend: REAL_KERNEL, cpu: "486" },
];
for (const { name, ...machine } of sweepMachines) test(`both fades with both tones: 250 Hz rising to 290 Hz, then 291 Hz falling to 251 Hz (${name})`, async () => {
  const scr = screenFile({ brightest: 40, seed: 7 });
  const realKernel = machine.backend === REAL_KERNEL;
  // QEMU's recording loses up to qemuToneTolerance() ms of the last pitch
  // before a silence: passes long enough that the rest is still heard.
  const delay = realKernel ? 100 : 60;
  await withDos(
    { ...machine, files: { "SWEEP.EXE": intro(stub, scr.bytes, [1, 1, 1, 1, delay]) }, commands: ["SWEEP.EXE"] },
    async (s) => {
      // The fade-in ends with the picture fully shown.
      await s.waitForPicture(scr.palette, scr.indices, { timeout: 20000 });
      await s.press("Enter");
      // The fade-out ends black, just before the switch to text mode.
      await s.waitFor(isBlack, { timeout: 20000, poll: 20, what: "a black picture" });
      assert.equal(await s.exitCode({ timeout: 20000 }), 0);
      if (realKernel) await s.finish(); // QEMU's recording is complete once it has ended
      // The emulator hands its sound over behind the program: the last
      // pass's tone is all there once a silence after it has come.
      else await s.waitForSilence({ ms: 150, timeout: 10000 });
      const { samples, rate } = await s.sound();
      // Each pass sounds one whole-Hz pitch for about ten periods.  Clicks in
      // the emulator's sound in mode 13h land scattered over other pitches,
      // so a pitch counts as heard when at least 4 periods had it.
      const bins = new Map();
      for (const p of windowTrack(pitchTrack(samples, rate))) {
        const hz = Math.round(p.hz);
        if (Math.abs(p.hz - hz) > 0.35) continue;
        if (!bins.has(hz)) bins.set(hz, []);
        bins.get(hz).push(p.t);
      }
      const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
      const heard = (hz, keep = () => true) => (bins.get(hz) || []).filter(keep);
      assert.ok(heard(291).length >= 4, "291 Hz, the fade-out's first tone, was heard");
      const top = median(heard(291));
      for (let hz = 292; hz < 320; hz++) assert.ok(heard(hz).length < 3, `nothing above 291 Hz (${hz} Hz heard)`);
      const before = (t) => t < top;
      const after = (t) => t > top;
      // The fade-in: 250, 251, ... 290, one after the other.
      let last = -Infinity;
      for (let hz = 250; hz <= 290; hz++) {
        const t = heard(hz, before);
        assert.ok(t.length >= 4, `fade-in: ${hz} Hz heard (${t.length} periods)`);
        assert.ok(median(t) > last, `fade-in: ${hz} Hz comes after ${hz - 1} Hz`);
        last = median(t);
      }
      assert.ok(heard(249, before).length < 3, "the fade-in starts at 250 Hz");
      // The fade-out: 291, 290, ... 251.
      last = top;
      for (let hz = 290; hz >= 251; hz--) {
        const t = heard(hz, after);
        assert.ok(t.length >= 4, `fade-out: ${hz} Hz heard (${t.length} periods)`);
        assert.ok(median(t) > last, `fade-out: ${hz} Hz comes after ${hz + 1} Hz`);
        last = median(t);
      }
      assert.ok(heard(250, after).length < 3, "the fade-out ends at 251 Hz");
      const passMs = (top - median(heard(250, before))) / 41;
      console.log(`# fade pass with StepDelay ${delay} ms in ${name}${realKernel ? "" : " at fixed 20000 cycles"}: ${passMs.toFixed(1)} ms`);
      if (realKernel) {
        // A fast processor: each pass lasts its StepDelay, each pitch sounding
        // through one pass, from the middle of one to the middle of the next.
        const mid = [...Array(41).keys()].map((i) => median(heard(250 + i, before)));
        mid.push(top, ...[...Array(40).keys()].map((i) => median(heard(290 - i, after))));
        for (let i = 1; i < mid.length; i++) {
          const ms = mid[i] - mid[i - 1];
          assert.ok(Math.abs(ms - delay) < qemuToneTolerance(), `pass ${i + 1} of ${mid.length} after ${ms.toFixed(1)} ms, not ${delay} ms`);
        }
      }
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
      await s.type("k");
      assert.equal(await s.exitCode({ timeout: 20000 }), 0);
      const { samples, rate } = await s.sound();
      // 281 Hz is the last fade-in pitch heard (the key came during the fade-in),
      // and 280 Hz, the fade-out's second, comes one pass later: no silence
      // between them, as there would be while waiting for a key.
      const at = (hz) =>
        windowTrack(pitchTrack(samples, rate))
          .filter((p) => Math.abs(p.hz - hz) < 0.35)
          .map((p) => p.t);
      const top = at(281);
      assert.ok(top.length >= 4, "the whole fade-in was heard, up to 281 Hz");
      assert.ok(at(282).length < 3, "nothing above 281 Hz");
      const next = at(280).filter((t) => t > top.at(-1));
      assert.ok(next.length >= 4, "then the fade-out");
      const gap = next[0] - top.at(-1);
      assert.ok(gap < 3 * 30, `the fade-out follows at once (${gap.toFixed(1)} ms from 281 Hz to 280 Hz)`);
    },
  );
});

// On the real kernel as in DOSBox-X: exit code 255, which FreeDOS would
// have turned into its own 3 had the program left the BIOS's break flag set.
test("Ctrl+Break at the wait ends with exit code 255 and leaves the picture, on DOSBox-X and the real kernel; Ctrl+C is an ordinary key (DOSBox-X)", async () => {
  const scr = screenFile({ brightest: 20, seed: 11 });
  for (const backend of ["dosboxx", REAL_KERNEL])
    await withDos(
      { backend, files: { "BRK.EXE": intro(stub, scr.bytes, [0, 1, 0, 0, 5]) }, commands: ["BRK.EXE"] },
      async (s) => {
        await s.waitForPicture(scr.palette, scr.indices, { timeout: 15000 });
        await s.ctrlBreak();
        assert.equal(await s.exitCode(), 255, backend);
        const r = await s.matchesPicture(scr.palette, scr.indices);
        assert.equal(r.mismatches, 0, `no fade-out, no return to text mode (${backend})`);
      },
    );
  await withDos(
    { backend: "dosboxx", files: { "CTC.EXE": intro(stub, scr.bytes, [0, 1, 0, 0, 5]) }, commands: ["CTC.EXE"] },
    async (s) => {
      await s.waitForPicture(scr.palette, scr.indices, { timeout: 15000 });
      await s.ctrlC();
      assert.equal(await s.exitCode(), 0);
    },
  );
});

// DOSBox-X mounts D: read-only; the real-kernel bed write-protects floppy B:.
for (const [backend, drive] of [["dosboxx", "D"], [REAL_KERNEL, "B"]]) test(`an intro on a read-only drive plays (${backend})`, async () => {
  const scr = screenFile({ brightest: 33, seed: 13 });
  await withDos(
    {
      backend,
      files: {},
      drives: { [drive]: { readonly: true, files: { "RO.EXE": intro(stub, scr.bytes, [0, 0, 0, 0, 1]) } } },
      commands: [`${drive}:`, "RO.EXE"],
    },
    async (s) => {
      await s.waitForPicture(scr.palette, scr.indices, { timeout: 15000 });
      await s.press("Enter");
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
