// SPDX-License-Identifier: GPL-3.0-or-later
// Packed intros (tvr intro --pack, the stub TVR_PAK.EXE) against the raw
// intros of the same pictures (the set of lib/pictures.mjs), in DOSBox-X
// and on the real-kernel bed: the same picture, the same palette loads of
// the fades seen pass by pass and heard as the same tones, the same exit
// code; and damaged ones end with their messages.
// measures-sound: every test but /damaged packed intros/
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { execFileSync } from "node:child_process";

import { withDos, warmUp, dac6to8, REAL_KERNEL } from "./harness/index.mjs";
import { BUILD, pitchTrack, windowTrack } from "./lib/suite.mjs";
import { pictureSet } from "./lib/pictures.mjs";

const DAMAGED = "Packed Picture Damaged ─ File Corrupt";
const NO_PICTURE = "To be used by tvr intro --pack Only ─ No Packed Picture ─ File Corrupt";
const work = fs.mkdtempSync(path.join(os.tmpdir(), "tvr-packed-"));
const tool = (name) => path.join(BUILD, "tools", name);

before(async () => {
  await warmUp(["dosboxx", REAL_KERNEL]);
});
after(() => fs.rmSync(work, { recursive: true, force: true }));

const pictures = pictureSet(work);

// A picture of the set: its screen file's palette and indices, and both intros.
function pictureIntros(p, delay) {
  const opts = ["--fade-in", "--fade-out", "--fade-in-sound", "--fade-out-sound", "--delay", String(delay)];
  const raw = path.join(work, `R${delay}.EXE`), packed = path.join(work, `P${delay}.EXE`);
  execFileSync(tool("tvr"), ["intro", p.file, "-o", raw, ...opts]);
  execFileSync(tool("tvr"), ["intro", p.file, "-o", packed, "--pack", ...opts]);
  const bytes = new Uint8Array(fs.readFileSync(p.file));
  const palette = bytes.slice(0, 768).map((v) => Math.min(v, 63));
  const indices = bytes.slice(768, 768 + 64000);
  // The brightest value of the colours on the screen: the passes after it
  // change only colours that are not shown.
  let shownMax = 0;
  for (const i of new Set(indices)) shownMax = Math.max(shownMax, palette[i * 3], palette[i * 3 + 1], palette[i * 3 + 2]);
  return {
    raw: new Uint8Array(fs.readFileSync(raw)),
    packed: new Uint8Array(fs.readFileSync(packed)),
    palette,
    indices,
    shownMax,
  };
}

// Which fade pass a frame shows: pass k of the fade-in loads the palette
// with every value min(v, k), pass k of the fade-out max(v - k, 0); null
// for a frame that is none of them (text mode, or a load caught half-way
// down the screen).  Only passes from `from` up to the last that changes
// what is shown are tried.
function passOf(snap, pic, fadingIn, from) {
  let rgb;
  try {
    rgb = snap.pixels().rgb;
  } catch {
    return null;
  }
  const to8 = snap.frame.dac6to8 || dac6to8;
  const want = new Uint8Array(768);
  for (let k = from; k <= pic.shownMax; k++) {
    for (let i = 0; i < 768; i++) want[i] = to8(fadingIn ? Math.min(pic.palette[i], k) : Math.max(pic.palette[i] - k, 0));
    let same = true;
    for (let i = 0, o = 0; same && i < 64000; i++, o += 3) {
      const v = pic.indices[i] * 3;
      same = rgb[o] === want[v] && rgb[o + 1] === want[v + 1] && rgb[o + 2] === want[v + 2];
    }
    if (same) return k;
  }
  return null;
}

// The passes of one fade as the frames show them, in order, until the last
// that changes what is shown (the picture, or black).
async function fadePasses(s, pic, fadingIn) {
  const m = pic.shownMax;
  const seen = [];
  await s.waitFor(
    (snap) => {
      const k = passOf(snap, pic, fadingIn, seen.length ? seen.at(-1) : 0);
      if (k !== null && k !== seen.at(-1)) seen.push(k);
      return seen.at(-1) === m;
    },
    { timeout: 30000, poll: 10, what: `the last pass of the fade-${fadingIn ? "in" : "out"}` },
  );
  return seen.filter((k) => k > 0);
}

// The pitches heard one after the other (each fade pass sounds one whole-Hz
// pitch for a few periods): a pitch counts once `need` windows of `n`
// periods in a row give it.
function heardPitches({ samples, rate }, { n, need }) {
  const pitches = [];
  let run = { hz: 0, n: 0 };
  for (const p of windowTrack(pitchTrack(samples, rate), n)) {
    const hz = Math.round(p.hz);
    if (Math.abs(p.hz - hz) > 0.35) continue;
    if (hz === run.hz) run.n++;
    else run = { hz, n: 1 };
    if (run.n === need && pitches.at(-1) !== hz) pitches.push(hz);
  }
  return pitches;
}

// One run of an intro: the fade passes seen, the picture once the fade-in
// has ended, the exit code, and the pitches heard.
async function play(machine, file, pic, windows) {
  return withDos({ ...machine, files: { "I.EXE": file }, commands: ["I.EXE"] }, async (s) => {
    const fadeIn = await fadePasses(s, pic, true);
    const shown = await s.matchesPicture(pic.palette, pic.indices);
    await s.press("Enter");
    const fadeOut = await fadePasses(s, pic, false);
    const code = await s.exitCode({ timeout: 30000 });
    if (machine.backend === REAL_KERNEL) await s.finish();
    // The emulator hands its sound over in pieces, behind the program, and
    // on a busy host with gaps: wait (bounded) until the fade-out's last
    // pass, 251 Hz, has come and a silence after it.
    const deadline = Date.now() + 15000;
    let pitches = heardPitches(await s.sound(), windows);
    while (machine.backend !== REAL_KERNEL && pitches.at(-1) !== 251 && Date.now() < deadline) {
      await s.waitForSilence({ ms: 150, timeout: Math.max(1, deadline - Date.now()) }).catch(() => {});
      pitches = heardPitches(await s.sound(), windows);
      if (pitches.at(-1) !== 251) await s.frame({ after: Infinity, timeout: 100 });
    }
    return { mismatches: shown.mismatches, code, pitches, fadeIn, fadeOut };
  });
}

const increasing = (a) => a.every((k, i) => i === 0 || k > a[i - 1]);

// Each machine's step delay and pitch windows. DOSBox-X hands over its
// speaker exactly: 40 ms passes (10 periods at 250 Hz) are each heard in
// windows of 6 periods (at 30 ms windows of 8 lost passes). QEMU writes its
// recording in pieces, and a window across a seam is off: with 60 ms passes
// windows of 4 periods gave neighbouring pitches that were never played, so
// QEMU keeps 100 ms passes and windows of 8, four in a row.
for (const [machineName, machine, delay, windows] of [
  ["DOSBox-X", { backend: "dosboxx" }, 40, { n: 6, need: 2 }],
  ["qemu", { backend: REAL_KERNEL }, 100, { n: 8, need: 4 }],
]) {
  for (const p of pictures) {
    test(`the packed intro of the ${p.name} shows, fades, sounds and ends as the raw one (${machineName})`, async () => {
      const pic = pictureIntros(p, delay);
      assert.ok(pic.packed.length < pic.raw.length, `packed ${pic.packed.length} bytes, raw ${pic.raw.length}`);
      const raw = await play(machine, pic.raw, pic, windows);
      const packed = await play(machine, pic.packed, pic, windows);
      assert.equal(raw.mismatches, 0);
      assert.equal(packed.mismatches, 0, "the packed intro's picture, pixel for pixel");
      assert.equal(packed.code, raw.code);
      assert.equal(packed.code, 0);
      // The screen is read as the latest frame whenever the test looks, so a
      // pass may be missed when the host is busy (DOSBox-X missed one of 61
      // once on an idle host); whatever is seen is a whole pass, in order,
      // ending with the last. Every pass is counted by its tone below, which
      // is recorded without gaps.
      const m = pic.shownMax;
      for (const [who, r] of [["raw", raw], ["packed", packed]]) {
        assert.ok(increasing(r.fadeIn) && r.fadeIn.at(-1) === m, `the ${who} intro's fade-in: ${r.fadeIn}`);
        assert.ok(increasing(r.fadeOut) && r.fadeOut.at(-1) === m, `the ${who} intro's fade-out: ${r.fadeOut}`);
        assert.ok(r.fadeIn.length > 1 && r.fadeOut.length > 1, `the ${who} intro's fades are seen step by step: ${r.fadeIn} / ${r.fadeOut}`);
      }
      // Both fades: 250 Hz up to 250 + M, then 251 + M down to 251 Hz, M the
      // brightest value of the whole palette.
      const sweep = [];
      const brightest = Math.max(...pic.palette);
      for (let hz = 250; hz <= 250 + brightest; hz++) sweep.push(hz);
      for (let hz = 251 + brightest; hz >= 251; hz--) sweep.push(hz);
      assert.deepEqual(raw.pitches, sweep, "the raw intro's fade passes");
      assert.deepEqual(packed.pitches, raw.pitches, "the packed intro's fade passes");
    });
  }
}

test("damaged packed intros and the bare packed stub end with their messages (DOSBox-X)", async () => {
  const pic = pictureIntros(pictures.find((p) => p.kind === "logo"), 5);
  const good = pic.packed;
  const n = good.length;
  const footer = n - 17;
  const pal = good[footer + 5] | (good[footer + 6] << 8);
  const pix = good[footer + 7] | (good[footer + 8] << 8);
  const streams = footer - pal - pix;
  const changed = (edit) => {
    const f = good.slice();
    edit(f);
    return f;
  };
  const setLe16 = (f, at, v) => {
    f[footer + at] = v & 255;
    f[footer + at + 1] = v >> 8;
  };
  // Changes that keep a sum of the streams' 32-bit words and still decode:
  // to literal bytes of the pixel stream, so that only the check can tell.
  // w: a literal that differs from the literal 4 bytes on; top: a literal
  // that is the top byte of a word, with another 8 bytes on.
  const literal = new Set();
  for (let at = streams + pal, done = 0; at < footer && done < 64007; ) {
    const t = good[at++];
    let lit = t >> 4;
    if (lit === 15) for (let b = 255; b === 255; lit += b) b = good[at++];
    for (let k = 0; k < lit; k++) literal.add(at + k);
    at += lit;
    done += lit;
    if (done >= 64007) break;
    at += good[at] >= 128 ? 2 : 1;
    let len = (t & 15) + 2;
    if (len === 17) for (let b = 255; b === 255; len += b) b = good[at++];
    done += len;
  }
  const lits = [...literal];
  const w = lits.find((i) => literal.has(i + 4) && good[i] !== good[i + 4] && good[i] < 255 && good[i + 4] > 0);
  const top = lits.find((i) => (i - streams) % 4 === 3 && literal.has(i + 8));
  assert.ok(w !== undefined && top !== undefined, "literals to change");
  const cases = [
    ["cut by one byte", good.slice(0, n - 1), NO_PICTURE],
    ["cut in the pixel stream", good.slice(0, streams + pal + (pix >> 1)), NO_PICTURE],
    ["a flipped bit in the pixel stream", changed((f) => (f[footer - 400] ^= 0x10)), DAMAGED],
    ["a flipped bit in the palette stream", changed((f) => (f[streams + 1] ^= 0x01)), DAMAGED],
    ["a flipped bit in the CRC", changed((f) => (f[footer + 9] ^= 0x80)), DAMAGED],
    ["two bytes 4 apart swapped", changed((f) => ([f[w], f[w + 4]] = [f[w + 4], f[w]])), DAMAGED],
    ["a byte raised by 1, the same byte of the next word lowered by 1", changed((f) => (f[w]++, f[w + 4]--)), DAMAGED],
    ["the top bit of two words flipped", changed((f) => (f[top] ^= 0x80, f[top + 8] ^= 0x80)), DAMAGED],
    ["the fade-out option byte cleared", changed((f) => (f[footer + 1] = 0)), DAMAGED],
    ["a palette stream longer than the file", changed((f) => setLe16(f, 5, n)), NO_PICTURE],
    ["a pixel stream of no bytes", changed((f) => setLe16(f, 7, 0)), NO_PICTURE],
    ["the palette stream's length one more, the pixel stream's one less", changed((f) => (setLe16(f, 5, pal + 1), setLe16(f, 7, pix - 1))), DAMAGED],
    ["the bare stub", new Uint8Array(fs.readFileSync(path.join(BUILD, "dos", "TVR_PAK.EXE"))), NO_PICTURE],
  ];
  for (const [what, file, message] of cases) {
    await withDos({ backend: "dosboxx", files: { "I.EXE": file }, commands: ["I.EXE"] }, async (s) => {
      assert.equal(await s.exitCode(), 0, what);
      await s.waitForText(1, 2, message);
      assert.equal((await s.rowText(1)).trim(), "", what);
    });
  }
});
