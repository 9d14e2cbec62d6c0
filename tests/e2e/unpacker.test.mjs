// SPDX-License-Identifier: GPL-3.0-or-later
// The packed player's unpacker as the DOS build has it (its quick loop in
// assembly and the C++ decoder behind it) against tvr's own decoder, in
// DOSBox-X: pixel streams written here that break one rule each, beside
// one that keeps it, and packed intros whose pixel stream has a few bytes
// changed; each footer's CRC is made to match, so that only the unpacker's
// rules decide.  Each must show exactly the picture tvr export reads from
// it (or the one written), or, where tvr refuses it, end with the damaged
// message.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { execFileSync, spawnSync } from "node:child_process";

import { withDos, warmUp } from "./harness/index.mjs";
import { BUILD } from "./lib/suite.mjs";
import { pictureSet } from "./lib/pictures.mjs";

const DAMAGED = "Packed Picture Damaged ─ File Corrupt";
const work = fs.mkdtempSync(path.join(os.tmpdir(), "tvr-unpacker-"));
const tvr = path.join(BUILD, "tools", "tvr");

before(async () => {
  await warmUp(["dosboxx"]);
});
after(() => fs.rmSync(work, { recursive: true, force: true }));

const crcTable = Array.from({ length: 256 }, (_, i) => {
  let c = i;
  for (let k = 0; k < 8; k++) c = c & 1 ? (c >>> 1) ^ 0xedb88320 : c >>> 1;
  return c >>> 0;
});

// The footer's CRC-32: over both streams, then the footer's options and lengths.
function setCrc(file) {
  const n = file.length, footer = n - 17;
  const pal = file[footer + 5] | (file[footer + 6] << 8), pix = file[footer + 7] | (file[footer + 8] << 8);
  let crc = 0xffffffff;
  for (let i = footer - pal - pix; i < footer + 9; i++) crc = (crc >>> 8) ^ crcTable[(crc ^ file[i]) & 255];
  crc = ~crc >>> 0;
  for (let k = 0; k < 4; k++) file[footer + 9 + k] = (crc >>> (8 * k)) & 255;
}

// One sequence of the stream code (docs/packed.md): literals, then a match
// of `len` bytes from `offset` back (the offset's code given as it is with
// `code`); without len, the literals end the stream.
function sequence(literals, { offset, len, code } = {}) {
  const b = [];
  const ext = (rest) => {
    for (; rest >= 255; rest -= 255) b.push(255);
    b.push(rest);
  };
  const m = len === undefined ? 0 : Math.min(len - 2, 15);
  b.push((Math.min(literals.length, 15) << 4) | m);
  if (literals.length >= 15) ext(literals.length - 15);
  b.push(...literals);
  if (len === undefined) return b;
  if (code !== undefined) b.push(...code);
  else if (offset < 128) b.push(offset);
  else b.push(128 + ((offset - 128) >> 8), (offset - 128) & 255);
  if (len >= 17) ext(len - 17);
  return b;
}

// A packed intro of `stub` with the palette stream of `palStream` and the
// pixel stream `pix`.
function intro(stub, palStream, pix) {
  const f = new Uint8Array(stub.length + palStream.length + pix.length + 17);
  f.set(stub, 0);
  f.set(palStream, stub.length);
  f.set(pix, stub.length + palStream.length);
  const footer = f.length - 17;
  f[footer + 5] = palStream.length & 255;
  f[footer + 6] = palStream.length >> 8;
  f[footer + 7] = pix.length & 255;
  f[footer + 8] = pix.length >> 8;
  f.set([..."TVP2"].map((c) => c.charCodeAt(0)), footer + 13);
  setCrc(f);
  return f;
}

test("a pixel stream that breaks one rule ends with the damaged message, its twin that keeps it shows its picture (DOSBox-X)", async () => {
  const bars = pictureSet(work).find((q) => q.name.startsWith("bars"));
  const packed = path.join(work, "BARS.EXE");
  execFileSync(tvr, ["intro", bars.file, "-o", packed, "--pack"]);
  const b = new Uint8Array(fs.readFileSync(packed));
  const footer = b.length - 17;
  const palLen = b[footer + 5] | (b[footer + 6] << 8), pixLen = b[footer + 7] | (b[footer + 8] << 8);
  const stubLen = footer - palLen - pixLen;
  const stub = b.slice(0, stubLen), palStream = b.slice(stubLen, stubLen + palLen);
  const palette = new Uint8Array(fs.readFileSync(bars.file)).slice(0, 768).map((v) => v & 63);
  const A = 3, B = 5;
  const rest = 64007 - 1;
  // [kept, broken]: pixel streams of 64007 bytes and the one that breaks the rule
  const cases = [
    ["a match from before the start", sequence([A], { offset: 1, len: rest }), sequence([A], { offset: 2, len: rest })],
    ["a far match from before the start", [...sequence([A, B, A], { offset: 3, len: 300 }), ...sequence([], { offset: 303, len: rest - 302 })],
      [...sequence([A, B, A], { offset: 3, len: 300 }), ...sequence([], { offset: 304, len: rest - 302 })]],
    ["the previous offset with none before", sequence([A], { offset: 1, len: rest }), sequence([A], { code: [0], len: rest })],
    ["literals past the end", [...sequence([A], { offset: 1, len: 64000 }), ...sequence([B, B, B, B, B, B])],
      [...sequence([A], { offset: 1, len: 64000 }), ...sequence([B, B, B, B, B, B, B])]],
    ["a match past the end", [...sequence([A], { offset: 1, len: 64000 }), ...sequence([B], { offset: 1, len: 5 })],
      [...sequence([A], { offset: 1, len: 64000 }), ...sequence([B], { offset: 1, len: 6 })]],
  ];
  // What a kept stream shows: decoded here.
  const decode = (s) => {
    const out = [];
    let at = 0, offset = 0;
    const count = (base) => {
      let v;
      do base += v = s[at++];
      while (v === 255);
      return base;
    };
    while (out.length < 64007) {
      const t = s[at++];
      let l = t >> 4;
      if (l === 15) l = count(15);
      for (let i = 0; i < l; i++) out.push(s[at++]);
      if (out.length >= 64007) break;
      const first = s[at++];
      if (first >= 128) offset = (first - 128) * 256 + s[at++] + 128;
      else if (first) offset = first;
      let m = (t & 15) + 2;
      if (m === 17) m = count(17);
      for (let i = 0; i < m; i++) out.push(out[out.length - offset]);
    }
    return new Uint8Array(out.slice(0, 64000));
  };
  for (const [rule, kept, broken] of cases) {
    for (const [how, stream] of [["kept", kept], ["broken", broken]]) {
      const file = intro(stub, palStream, new Uint8Array(stream));
      await withDos({ backend: "dosboxx", files: { "I.EXE": file }, commands: ["I.EXE"] }, async (s) => {
        if (how === "kept") {
          await s.waitForPicture(palette, decode(stream), { timeout: 20000 });
          await s.press("Enter");
        } else {
          await s.waitForText(1, 2, DAMAGED);
        }
        assert.equal(await s.exitCode(), 0, `${rule}, ${how}`);
      });
    }
  }
});

test("packed intros with changed codes show what tvr decodes of them, or end with the damaged message (DOSBox-X)", async () => {
  const set = pictureSet(work);
  let seed = 12345;
  const random = (n) => ((seed = (seed * 1103515245 + 12345) % 2 ** 31), seed % n);
  let shown = 0, refused = 0;
  for (const kind of ["logo", "gradient", "photo"]) {
    const p = set.find((q) => q.kind === kind);
    const good = path.join(work, `${kind}.EXE`);
    execFileSync(tvr, ["intro", p.file, "-o", good, "--pack"]);
    const bytes = new Uint8Array(fs.readFileSync(good));
    const footer = bytes.length - 17;
    const pix = bytes[footer + 7] | (bytes[footer + 8] << 8);
    for (let c = 0; c < 16; c++) {
      const file = bytes.slice();
      const changes = 1 + random(3);
      for (let k = 0; k < changes; k++) file[footer - 1 - random(pix)] = random(256);
      setCrc(file);
      const exe = path.join(work, "I.EXE"), png = path.join(work, "I.PNG"), scr = path.join(work, "I.SCR");
      fs.writeFileSync(exe, file);
      const exported = spawnSync(tvr, ["export", exe, png]).status === 0;
      let palette = null, indices = null;
      if (exported) {
        execFileSync(tvr, ["import", png, scr]);
        const s = new Uint8Array(fs.readFileSync(scr));
        palette = s.slice(0, 768).map((v) => v & 63);
        indices = s.slice(768, 768 + 64000);
      }
      const what = `${kind}, case ${c}: ${exported ? "tvr decodes it" : "tvr refuses it"}`;
      await withDos({ backend: "dosboxx", files: { "I.EXE": file }, commands: ["I.EXE"] }, async (s) => {
        if (exported) {
          await s.waitForPicture(palette, indices, { timeout: 20000 });
          await s.press("Enter");
          assert.equal(await s.exitCode(), 0, what);
        } else {
          assert.equal(await s.exitCode(), 0, what);
          await s.waitForText(1, 2, DAMAGED);
        }
      });
      if (exported) shown++;
      else refused++;
    }
  }
  // Both ways are taken, so both the quick loop's way through and its way
  // out to the C++ decoder's checks are held to tvr's decoder.
  assert.ok(shown > 0 && refused > 0, `${shown} shown, ${refused} refused`);
});
