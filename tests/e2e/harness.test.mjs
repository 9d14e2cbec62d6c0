// SPDX-License-Identifier: GPL-3.0-or-later
// The harness's own tests: each ability checked against a small fixture
// program (tests/e2e/fixtures/*.S) in both emulators and on the real-kernel
// bed (FreeDOS on QEMU).
// measures-sound: every test but /text cells|mode 13h picture read back|keys and chords|exit code|extra drives|commands typed at the shell/
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { withDos, warmUp, assembleCom, BACKENDS, REAL_KERNEL, qemuToneTolerance, unicodeTo437, analyseTones } from "./harness/index.mjs";

const PIT_HZ = 1193182;

before(() => warmUp([...BACKENDS, REAL_KERNEL]), { timeout: 120000 });

// What fixtures/screen.S draws, cell by cell.
function expectedScreen() {
  const cells = new Map(); // "col,row" -> {ch, fg, bg}
  for (let fg = 0; fg < 16; fg++) {
    for (let bg = 0; bg < 8; bg++) {
      [..."Tv@ "].forEach((c, i) => {
        const code = c.charCodeAt(0);
        // a glyph drawn in its own background colour cannot be seen
        const blank = code === 32 || fg === bg;
        cells.set(`${bg * 5 + i + 1},${fg + 1}`, blank ? { ch: 32, fg: null, bg } : { ch: code, fg, bg });
      });
    }
  }
  const ascii = 'Hello from Tavrolin! 0123456789 ~!@#$%^&*()_+{}|:"<>? abc xyz';
  [...ascii].forEach((c, i) => {
    const code = c.charCodeAt(0);
    cells.set(`${i + 1},18`, code === 32 ? { ch: 32, fg: null, bg: 0 } : { ch: code, fg: 7, bg: 0 });
  });
  unicodeTo437("╔═╗║╚╝┌─┐│└┘█▄▀▌▐░▒▓ÄÖÜé☺♥♫►◄↑↓→←ß°√").forEach((code, i) => {
    cells.set(`${i + 1},19`, code === 219 ? { ch: 219, fg: 14, bg: null } : { ch: code, fg: 14, bg: 1 });
  });
  cells.set("80,25", { ch: 90, fg: 15, bg: 4 });
  return cells;
}

for (const backend of [...BACKENDS, REAL_KERNEL]) {
  test(`${backend}: text cells, colours and cursor read back`, async () => {
    await withDos({ backend, files: { "SCREEN.COM": assembleCom("screen") }, commands: ["SCREEN.COM"] }, async (s) => {
      assert.equal(await s.exitCode(), 0);
      await s.waitForText(80, 25, "Z");
      const scr = await s.screen();
      const expected = expectedScreen();
      for (let row = 1; row <= 25; row++) {
        for (let col = 1; col <= 80; col++) {
          const want = expected.get(`${col},${row}`) || { ch: 32, fg: null, bg: 0 };
          const got = scr.cell(col, row);
          assert.deepEqual({ ch: got.ch, fg: got.fg, bg: got.bg }, want, `cell col ${col}, row ${row}`);
        }
      }
      assert.equal(scr.rowText(18).trimEnd(), 'Hello from Tavrolin! 0123456789 ~!@#$%^&*()_+{}|:"<>? abc xyz');
      assert.deepEqual(await s.cursor(), { col: 42, row: 21 });
      // a wait that cannot succeed ends in a bounded time and shows the screen
      await assert.rejects(s.waitForText(1, 18, "Goodbye", { timeout: 300 }), (e) => {
        assert.match(e.message, /timed out after 300 ms/);
        assert.match(e.message, /18\|Hello from Tavrolin!/);
        return true;
      });
    });
  });

  test(`${backend}: mode 13h picture read back pixel by pixel`, async () => {
    const palette = [];
    for (let i = 0; i < 256; i++) palette.push(i >> 2, (5 * i) & 63, 63 - (i & 63));
    const indices = new Uint8Array(64000);
    for (let y = 0; y < 200; y++) for (let x = 0; x < 320; x++) indices[y * 320 + x] = (((x & 255) ^ y) + (y >> 1)) & 255;
    await withDos({ backend, files: { "PIC13.COM": assembleCom("pic13") }, commands: ["PIC13.COM"] }, async (s) => {
      assert.equal(await s.exitCode(), 0);
      const result = await s.waitForPicture(palette, indices, { timeout: 5000 });
      assert.equal(result.mismatches, 0);
      // one palette entry off by one 6-bit step is seen on every pixel using it
      const wrong = palette.slice();
      wrong[77 * 3 + 1] ^= 1;
      const users = indices.filter((v) => v === 77).length;
      assert.equal((await s.matchesPicture(wrong, indices)).mismatches, users);
      const px = await s.pixels();
      assert.equal(px.width * px.height, 64000);
    });
  });

  test(`${backend}: keys and chords reach the program, which writes them to a file`, async () => {
    await withDos({ backend, files: { "KEYS.COM": assembleCom("keys") }, commands: ["KEYS.COM"] }, async (s) => {
      await s.waitForText(1, 1, "READY");
      await s.type("aZ1!\r");
      await s.press("Up");
      await s.chord(["Alt", "S"]);
      await s.press("F1");
      await s.ctrlC();
      await s.ctrlBreak();
      await s.press("Esc");
      // INT 16h AH=00h codes (scan code << 8 | ASCII)
      const typed = [0x1e61, 0x2c5a, 0x0231, 0x0221, 0x1c0d, 0x4800, 0x1f00, 0x3b00, 0x2e03];
      // Ctrl+Break: DOSBox-X and the real BIOS call INT 1Bh and queue 0000h;
      // DOSBox ignores it
      const breaks = backend === "dosbox" ? 0 : 1;
      const codes = [...typed, ...(breaks ? [0x0000] : []), 0x011b];
      assert.equal(await s.exitCode(), codes.length);
      const data = await s.readFile("C:\\KEYS.BIN");
      assert.ok(data, "KEYS.BIN was written");
      const words = [];
      for (let i = 0; i + 1 < data.length; i += 2) words.push(data[i] | (data[i + 1] << 8));
      assert.deepEqual(words, [breaks, ...codes]);
      assert.equal(await s.fileExists("keys.bin"), true);
      assert.equal(await s.fileExists("C:\\NOKEYS.BIN"), false);
    });
  });

  for (const code of [0, 7, 255]) {
    test(`${backend}: exit code ${code}`, async () => {
      await withDos({ backend, files: { "EXITCODE.COM": assembleCom("exitcode") }, commands: [`EXITCODE.COM ${code}`] }, async (s) => {
        assert.equal(await s.exitCode(), code);
      });
    });
  }

  if (backend !== REAL_KERNEL) test(`${backend}: extra drives: a 64 KB floppy with files on it, a read-only D:`, async () => {
    const drives = {
      A: { type: "floppy", freesize: 64, files: { "README.TXT": "on the floppy\r\n" } },
      D: { readonly: true, files: { "KEEP.TXT": "kept" } },
    };
    const commands = ["dir A:\\ > C:\\DIR.TXT", "copy A:\\README.TXT C:\\COPY.TXT > nul", "copy A:\\README.TXT D:\\NEW.TXT > nul"];
    await withDos({ backend, drives, commands }, async (s) => {
      await s.exitCode();
      // only DOSBox-X honours -ro
      assert.equal(await s.fileExists("D:\\NEW.TXT"), backend === "dosbox");
      assert.equal(Buffer.from(await s.readFile("D:\\KEEP.TXT")).toString("latin1"), "kept");
      const dir = Buffer.from(await s.readFile("C:\\DIR.TXT")).toString("latin1");
      assert.match(dir, /README\s+TXT/);
      assert.match(dir, /65,536 Bytes free/i);
      assert.equal(Buffer.from(await s.readFile("C:\\COPY.TXT")).toString("latin1"), "on the floppy\r\n");
      assert.equal(Buffer.from(await s.readFile("a:\\readme.txt")).toString("latin1"), "on the floppy\r\n");
    });
  });

  if (backend !== REAL_KERNEL) test(`${backend}: a tone sequence is measured`, async () => {
    await withDos({ backend, files: { "TONES.COM": assembleCom("tones") }, commands: ["TONES.COM"] }, async (s) => {
      assert.equal(await s.exitCode(), 0);
      await s.waitForSilence({ ms: 150 });
      const segs = await s.tones();
      const tones = segs.filter((x) => x.kind === "tone");
      const plan = [
        { hz: PIT_HZ / Math.round(PIT_HZ / 440), ms: 200 },
        { hz: PIT_HZ / Math.round(PIT_HZ / 880), ms: 100 },
      ];
      assert.equal(tones.length, plan.length, JSON.stringify(segs));
      // DOSBox-X's speaker is exact; DOSBox's runs ~0.25 % sharp and its
      // tone boundaries can be off by a period
      const pitchTol = backend === "dosboxx" ? 0.001 : 0.005;
      plan.forEach((want, i) => {
        const got = tones[i];
        const msTol = 1.5 + (backend === "dosboxx" ? 0.25 : 1) * (1000 / want.hz);
        assert.ok(Math.abs(got.hz / want.hz - 1) < pitchTol, `tone ${i + 1}: ${got.hz.toFixed(2)} Hz, want ${want.hz.toFixed(2)}`);
        assert.ok(Math.abs(got.ms - want.ms) < msTol, `tone ${i + 1}: ${got.ms.toFixed(2)} ms, want ${want.ms} ±${msTol.toFixed(1)}`);
      });
      const gap = tones[1].startMs - (tones[0].startMs + tones[0].ms);
      const gapTol = 1.5 + (backend === "dosboxx" ? 0.25 : 1) * (1000 / plan[0].hz);
      assert.ok(Math.abs(gap - 100) < gapTol, `silence between the tones: ${gap.toFixed(2)} ms`);
      const between = segs[segs.indexOf(tones[0]) + 1];
      assert.equal(between.kind, "silence");
    });
  });
}

// The real-kernel bed's drives: A: is the boot floppy, B: a second floppy
// (read-only when asked, its free room limited by clusters marked bad), D: a
// second hard disk.  A write to the read-only floppy meets a real critical
// error, so only reading is tried here (DOS's own prompt would stop the batch).
test(`${REAL_KERNEL}: extra drives: a write-protected 64 KB floppy B: with files on it, a second hard disk D:`, async () => {
  const drives = {
    B: { readonly: true, freeKB: 64, files: { "README.TXT": "on the floppy\r\n" } },
    D: { files: { "SUB/KEEP.TXT": "kept" } },
  };
  const commands = ["dir B:\\ > C:\\DIR.TXT", "copy B:\\README.TXT D:\\SUB\\COPY.TXT > nul"];
  await withDos({ backend: REAL_KERNEL, drives, commands }, async (s) => {
    assert.equal(await s.exitCode(), 0);
    assert.equal(await s.exitCode(), 0);
    const dir = Buffer.from(await s.readFile("C:\\DIR.TXT")).toString("latin1");
    assert.match(dir, /README\s+TXT/);
    assert.match(dir, /65,536 bytes free/i);
    assert.equal(Buffer.from(await s.readFile("d:\\sub\\copy.txt")).toString("latin1"), "on the floppy\r\n");
    assert.equal(Buffer.from(await s.readFile("D:\\SUB\\KEEP.TXT")).toString("latin1"), "kept");
    assert.deepEqual((await s.listDir("D:\\SUB")).map((e) => e.name).sort(), ["COPY.TXT", "KEEP.TXT"]);
    assert.equal(await s.readFile("D:\\SUB\\NONE.TXT"), null);
  });
});

// One boot for a group of steps: the machine waits at the prompt and each
// typed command gives its own exit code.
test(`${REAL_KERNEL}: commands typed at the shell one after another, each with its exit code`, async () => {
  const files = { "EXITCODE.COM": assembleCom("exitcode") };
  await withDos({ backend: REAL_KERNEL, files, commands: ["EXITCODE.COM 5"], shell: true }, async (s) => {
    assert.equal(await s.exitCode(), 5);
    assert.equal(await s.run("EXITCODE.COM 7"), 7);
    assert.equal(await s.run("EXITCODE.COM 0"), 0);
    assert.equal(await s.run("EXITCODE.COM 255"), 255);
    assert.deepEqual(await s.exitCodes(), [5, 7, 0, 255]);
  });
});

// QEMU records the speaker only while it sounds: the silence between the
// tones is not in the recording, their pitches and lengths are.
test(`${REAL_KERNEL}: a tone sequence is measured`, async () => {
  await withDos({ backend: REAL_KERNEL, files: { "TONES.COM": assembleCom("tones") }, commands: ["TONES.COM"] }, async (s) => {
    assert.equal(await s.exitCode(), 0);
    await s.finish();
    const tones = (await s.tones()).filter((x) => x.kind === "tone");
    const plan = [
      { hz: PIT_HZ / Math.round(PIT_HZ / 440), ms: 200 },
      { hz: PIT_HZ / Math.round(PIT_HZ / 880), ms: 100 },
    ];
    assert.equal(tones.length, plan.length, JSON.stringify(tones));
    plan.forEach((want, i) => {
      const got = tones[i];
      assert.ok(Math.abs(got.hz / want.hz - 1) < 0.002, `tone ${i + 1}: ${got.hz.toFixed(2)} Hz, want ${want.hz.toFixed(2)}`);
      assert.ok(Math.abs(got.ms - want.ms) < qemuToneTolerance(want.ms), `tone ${i + 1}: ${got.ms.toFixed(2)} ms, want ${want.ms}`);
    });
  });
});

// DOSBox-X sends its sound by the host clock.  Once it has fallen behind, a
// push carries old samples from its output buffer again (a tone came out
// ~11 ms longer per such push, broken where the old samples join); the
// worker leaves those out.  Once it has caught up, more sound waits than
// the host has taken, and its mixer throws samples away beyond two blocks
// (a tone came out short and sharp); the harness sets blocks large enough.
// Held up three times during the first tone and once for longer after it,
// the program's tones and the silence between them keep their lengths.
test("dosboxx: tones held up by a busy host keep their lengths and pitches", async () => {
  await withDos({ backend: "dosboxx", files: { "TONES.COM": assembleCom("tones") }, commands: ["TONES.COM"] }, async (s) => {
    await s.waitFor(async () => (await s.tones()).some((x) => x.kind === "tone"), { timeout: 10000, poll: 10, what: "the first tone" });
    await s.holdEmulator(40, { times: 3, gapMs: 30 });
    await s.holdEmulator(100);
    assert.equal(await s.exitCode(), 0);
    await s.waitForSilence({ ms: 150 });
    const { samples, rate, stale } = await s.sound();
    const segs = analyseTones(samples, rate);
    const tones = segs.filter((x) => x.kind === "tone");
    const want = [PIT_HZ / Math.round(PIT_HZ / 440), PIT_HZ / Math.round(PIT_HZ / 880)];
    const show = tones.map((t) => `${t.hz.toFixed(2)} Hz x ${t.ms.toFixed(2)} ms at ${t.startMs.toFixed(1)}`).join(", ");
    assert.equal(tones.length, 2, `two tones: ${show}`);
    [200, 100].forEach((ms, i) => {
      assert.ok(Math.abs(tones[i].hz / want[i] - 1) < 0.001, `tone ${i + 1} at ${want[i].toFixed(2)} Hz: ${show}`);
      assert.ok(Math.abs(tones[i].ms - ms) < 1.5 + 0.25 * (1000 / want[i]), `tone ${i + 1} lasts ${ms} ms: ${show}`);
    });
    const gap = tones[1].startMs - (tones[0].startMs + tones[0].ms);
    assert.ok(Math.abs(gap - 100) < 1.5 + 0.25 * (1000 / want[0]), `100 ms of silence between the tones: ${gap.toFixed(2)} ms`);
    assert.ok(stale.samples > 0, "the hold-ups made the emulator send old sound again, and it was left out");
  });
});
