// SPDX-License-Identifier: GPL-3.0-or-later
// Benchmark of an entropy-coded pixel block, beside the packed intros'
// LZ77 coder (pack.mjs): over the set of pictures, codes the 64007 pixel
// bytes of each screen file with one canonical order-0 Huffman code of the
// byte values, at most 12 bits a code, and prints its size beside gzip -9 of
// the screen file and the pixel stream of the packed intro (tvr info), and
// the size of that pixel stream under such a code of its own (an entropy
// stage in front of the LZ77 code); then the time TVR_HUFB takes to build
// the decoding table and to decode the pixel block into video memory, in
// DOSBox-X as a 386 (cputype=386, core=normal) at fixed 4500 cycles, the
// setting pack.mjs times TVR_UNPB at, the instructions per byte that is
// (4500 a millisecond), the part of it spent copying the decoded bytes to
// video memory, and the time to decode the coded pixel stream the same way.
// TVR_HUFB compares what it decoded with the bytes coded; the benchmark
// fails when they differ.
//   node tests/e2e/bench/huffman.mjs [--sizes]      (--sizes: no timing)
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { execFileSync } from "node:child_process";

import { INSTRUCTIONS_A_MS, MODEL_386, on386, tableHead, warmUp386 } from "./model386.mjs";
import { BUILD, dosProgram } from "../lib/suite.mjs";
import { pictureSet } from "../lib/pictures.mjs";

const MaxLength = 12;
const PixelBytes = 64007;
const tool = (name) => path.join(BUILD, "tools", name);
const work = fs.mkdtempSync(path.join(os.tmpdir(), "tvr-huff-"));
const run = (cmd, args) => execFileSync(cmd, args, { stdio: ["ignore", "pipe", "pipe"] });

// Code lengths of at most `limit` bits, the smallest coding for the counts
// (package-merge); a single value gets a 1-bit code.
function codeLengths(counts, limit) {
  const leaves = [];
  counts.forEach((c, v) => c && leaves.push({ w: c, syms: [v] }));
  leaves.sort((a, b) => a.w - b.w || a.syms[0] - b.syms[0]);
  const lengths = new Array(256).fill(0);
  if (leaves.length === 1) lengths[leaves[0].syms[0]] = 1;
  if (leaves.length < 2) return lengths;
  let list = leaves;
  for (let level = 1; level < limit; level++) {
    const packages = [];
    for (let i = 0; i + 1 < list.length; i += 2) packages.push({ w: list[i].w + list[i + 1].w, syms: list[i].syms.concat(list[i + 1].syms) });
    const merged = [];
    let a = 0, b = 0;
    while (a < leaves.length || b < packages.length)
      merged.push(b >= packages.length || (a < leaves.length && leaves[a].w <= packages[b].w) ? leaves[a++] : packages[b++]);
    list = merged;
  }
  for (const item of list.slice(0, 2 * leaves.length - 2)) for (const v of item.syms) lengths[v]++;
  return lengths;
}

// The file TVR_HUFB reads: the 256 code lengths, the number of bytes coded
// (2 bytes), the stream's length (4 bytes) and the stream, the codes one after the other from the lowest bit
// of each 16-bit little-endian word up, each code's first bit first.
// Canonical codes: shorter codes first, one length's in the order of the
// byte values.
function huffmanFile(pixels) {
  if (!pixels.length || pixels.length > 65535) throw new Error(`${pixels.length} bytes to code: 1 to 65535 fit TVR_HUFB`);
  const counts = new Array(256).fill(0);
  for (const b of pixels) counts[b]++;
  const lengths = codeLengths(counts, MaxLength);
  const codes = new Array(256).fill(0);
  let code = 0;
  for (let n = 1; n <= MaxLength; n++) {
    for (let v = 0; v < 256; v++) if (lengths[v] === n) codes[v] = code++;
    code <<= 1;
  }
  // Each code reversed, so that its first bit is the lowest.
  const reversed = codes.map((c, v) => {
    let r = 0;
    for (let i = 0; i < lengths[v]; i++) r |= ((c >> i) & 1) << (lengths[v] - 1 - i);
    return r;
  });
  let bits = 0;
  for (const b of pixels) bits += lengths[b];
  const streamBytes = Math.ceil(bits / 16) * 2;
  const file = Buffer.alloc(256 + 2 + 4 + streamBytes);
  lengths.forEach((n, v) => (file[v] = n));
  file.writeUInt16LE(pixels.length, 256);
  file.writeUInt32LE(streamBytes, 258);
  let acc = 0, have = 0, o = 262;
  for (const b of pixels) {
    acc |= reversed[b] << have;
    have += lengths[b];
    while (have >= 8) {
      file[o++] = acc & 255;
      acc >>>= 8;
      have -= 8;
    }
  }
  if (have) file[o++] = acc & 255;
  return { file, streamBytes, bits };
}

// The pixel stream of a packed intro, found from its footer.
function pixelStream(exe) {
  const footer = exe.subarray(exe.length - 17);
  const n = footer.readUInt16LE(7);
  return exe.subarray(exe.length - 17 - n, exe.length - 17);
}

const set = pictureSet(work);
console.log(`order-0 Huffman codes of at most ${MaxLength} bits; gzip: ${run("gzip", ["--version"]).toString().split("\n")[0]}`);
console.log("(Huffman: the stream, plus 128 bytes for the 256 code lengths at 4 bits each)");
console.log(tableHead(["picture", "pixels under Huffman", "bits a pixel", "gzip -9 of .SCR", "packed intro's pixel stream", "that stream under Huffman"]));
for (const p of set) {
  const scr = fs.readFileSync(p.file);
  const exe = p.file.replace(/\.scr$/, ".EXE");
  run(tool("tvr"), ["intro", p.file, "-o", exe, "--pack", "--fade-in", "--fade-out"]);
  const info = /pixels (\d+) bytes/.exec(run(tool("tvr"), ["info", exe]).toString());
  if (!info) throw new Error(`tvr info ${exe} gives no pixel stream`);
  const stream = pixelStream(fs.readFileSync(exe));
  if (stream.length !== Number(info[1])) throw new Error(`${exe}: a pixel stream of ${stream.length} bytes, tvr info says ${info[1]}`);
  p.coded = [["pixels", scr.subarray(768)], ["stream", stream]].map(([what, bytes]) => {
    const h = huffmanFile(bytes);
    const bin = p.file.replace(/\.scr$/, `-${what}.bin`), expected = p.file.replace(/\.scr$/, `-${what}.raw`);
    fs.writeFileSync(bin, h.file);
    fs.writeFileSync(expected, bytes);
    return { what, bin, expected, count: bytes.length, size: h.streamBytes + 128, bits: h.bits };
  });
  const gz = run("gzip", ["-9", "-c", p.file]).length;
  const [px, st] = p.coded;
  console.log(`| ${p.name} | ${px.size} | ${(px.bits / PixelBytes).toFixed(2)} | ${gz} | ${stream.length} | ${st.size} |`);
}

if (!process.argv.includes("--sizes")) {
  await warmUp386();
  console.log(`\nTVR_HUFB (each figure the mean of 20, timed by the BIOS tick), ${MODEL_386}:`);
  console.log(tableHead(["picture", "table", "pixels: decode", "instructions a byte", "of it the copy to video memory", "pixel stream: bytes", "decode", "instructions a byte"]));
  for (const p of set) {
    const cells = [p.name];
    for (const c of p.coded) {
      const files = { "TVR_HUFB.EXE": dosProgram("TVR_HUFB.EXE"), "H.BIN": new Uint8Array(fs.readFileSync(c.bin)), "E.BIN": new Uint8Array(fs.readFileSync(c.expected)) };
      const m = (await on386(files, "TVR_HUFB.EXE", /huffman (.*)/, "TVR_HUFB's line"))[0];
      const t = /huffman table (\d+) us decode (\d+) us copy (\d+) us (\w+)/.exec(m);
      if (!t || t[4] !== "whole") throw new Error(`TVR_HUFB on ${p.name} (${c.what}): ${m}`);
      const [table, decode, copy] = [t[1], t[2], t[3]].map((us) => Number(us) / 1000);
      // Below one tick in the 20 decodings there is no figure.
      const perByte = decode ? ((decode * INSTRUCTIONS_A_MS) / c.count).toFixed(1) : "-";
      if (c.what === "pixels") cells.push(`${table.toFixed(1)} ms`, `${decode.toFixed(1)} ms`, perByte, `${copy.toFixed(1)} ms`);
      else cells.push(c.count, decode ? `${decode.toFixed(1)} ms` : "< 2.7 ms", perByte);
    }
    console.log(`| ${cells.join(" | ")} |`);
  }
}
fs.rmSync(work, { recursive: true, force: true });
