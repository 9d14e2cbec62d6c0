// Packed intros (tvr intro --pack, the stub TVR_PAK.EXE) against the raw
// intros of the same pictures, in DOSBox-X and on the real-kernel bed: the
// same picture, the same fade passes heard as the same tones, the same exit
// code; and a damaged one ends with its message.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { execFileSync } from "node:child_process";

import { withDos, warmUp, REAL_KERNEL } from "./harness/index.mjs";
import { BUILD, screenFile, pitchTrack, windowTrack } from "./lib/suite.mjs";

const DAMAGED = "Packed Picture Damaged ─ File Corrupt";
const NO_PICTURE = "To be used by tvr intro --pack Only ─ No Packed Picture ─ File Corrupt";
const work = fs.mkdtempSync(path.join(os.tmpdir(), "tvr-packed-"));
const tool = (name) => path.join(BUILD, "tools", name);

before(async () => {
  await warmUp(["dosboxx", REAL_KERNEL]);
});
after(() => fs.rmSync(work, { recursive: true, force: true }));

// A picture of the set: its screen file's palette and indices, and both intros.
function pictureIntros(name, scrBytes, delay) {
  const scr = path.join(work, `${name}.SCR`);
  fs.writeFileSync(scr, scrBytes);
  const opts = ["--fade-in", "--fade-out", "--fade-in-sound", "--fade-out-sound", "--delay", String(delay)];
  execFileSync(tool("tvr"), ["intro", scr, "-o", path.join(work, `${name}.EXE`), ...opts]);
  execFileSync(tool("tvr"), ["intro", scr, "-o", path.join(work, `${name}P.EXE`), "--pack", ...opts]);
  const read = (f) => new Uint8Array(fs.readFileSync(path.join(work, f)));
  const bytes = new Uint8Array(scrBytes);
  return {
    raw: read(`${name}.EXE`),
    packed: read(`${name}P.EXE`),
    palette: bytes.slice(0, 768).map((v) => Math.min(v, 63)),
    indices: bytes.slice(768, 768 + 64000),
  };
}

const PICTURES = {
  // tiles and dots of 256 colours, brightest 40 (lib/suite.mjs)
  tiles: () => screenFile({ brightest: 40, seed: 7 }).bytes,
  // a photograph, dithered, as tvr imports it
  photo: () => {
    execFileSync(tool("mkphoto"), [path.join(work, "photo.png"), "640", "480", "5"]);
    execFileSync(tool("tvr"), ["import", path.join(work, "photo.png"), path.join(work, "photo.scr")]);
    return fs.readFileSync(path.join(work, "photo.scr"));
  },
};

const isBlack = (snap) => {
  const { rgb } = snap.pixels();
  for (let i = 0; i < rgb.length; i++) if (rgb[i] !== 0) return false;
  return true;
};

// One run of an intro: the picture once the fade-in has ended, black after
// the fade-out, the exit code, and the pitches heard one after the other
// (each fade pass sounds one whole-Hz pitch for a few periods).
async function play(machine, file, pic) {
  return withDos({ ...machine, files: { "I.EXE": file }, commands: ["I.EXE"] }, async (s) => {
    const shown = await s.waitForPicture(pic.palette, pic.indices, { timeout: 30000 });
    await s.press("Enter");
    await s.waitFor(isBlack, { timeout: 30000, poll: 20, what: "a black picture" });
    const code = await s.exitCode({ timeout: 30000 });
    if (machine.backend === REAL_KERNEL) await s.finish();
    const { samples, rate } = await s.sound();
    const pitches = [];
    let run = { hz: 0, n: 0 };
    for (const p of windowTrack(pitchTrack(samples, rate))) {
      const hz = Math.round(p.hz);
      if (Math.abs(p.hz - hz) > 0.35) continue;
      if (hz === run.hz) run.n++;
      else run = { hz, n: 1 };
      if (run.n === 4 && pitches.at(-1) !== hz) pitches.push(hz);
    }
    return { mismatches: shown.mismatches, code, pitches };
  });
}

for (const [machineName, machine, delay] of [
  ["DOSBox-X", { backend: "dosboxx" }, 60],
  ["qemu", { backend: REAL_KERNEL }, 100],
]) {
  for (const [name, make] of Object.entries(PICTURES)) {
    test(`the packed intro of the ${name} picture shows, sounds and ends as the raw one (${machineName})`, async () => {
      const pic = pictureIntros(`${name}${delay}`, make(), delay);
      assert.ok(pic.packed.length < pic.raw.length, `packed ${pic.packed.length} bytes, raw ${pic.raw.length}`);
      const raw = await play(machine, pic.raw, pic);
      const packed = await play(machine, pic.packed, pic);
      assert.equal(raw.mismatches, 0);
      assert.equal(packed.mismatches, 0, "the packed intro's picture, pixel for pixel");
      assert.equal(packed.code, raw.code);
      assert.equal(packed.code, 0);
      // Both fades: 250 Hz up to 250 + M, then 251 + M down to 251 Hz.
      const m = Math.max(...pic.palette);
      const sweep = [];
      for (let hz = 250; hz <= 250 + m; hz++) sweep.push(hz);
      for (let hz = 251 + m; hz >= 251; hz--) sweep.push(hz);
      assert.deepEqual(raw.pitches, sweep, "the raw intro's fade passes");
      assert.deepEqual(packed.pitches, raw.pitches, "the packed intro's fade passes");
    });
  }
}

test("a packed intro with a damaged picture and the bare packed stub end with their messages (DOSBox-X)", async () => {
  const pic = pictureIntros("damaged", PICTURES.tiles(), 5);
  const damaged = pic.packed.slice();
  damaged[damaged.length - 400] ^= 0x10;
  const stub = new Uint8Array(fs.readFileSync(path.join(BUILD, "dos", "TVR_PAK.EXE")));
  for (const [file, message] of [[damaged, DAMAGED], [stub, NO_PICTURE]]) {
    await withDos({ backend: "dosboxx", files: { "I.EXE": file }, commands: ["I.EXE"] }, async (s) => {
      assert.equal(await s.exitCode(), 0);
      await s.waitForText(1, 2, message);
      assert.equal((await s.rowText(1)).trim(), "");
    });
  }
});
