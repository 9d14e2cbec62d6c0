// SPDX-License-Identifier: GPL-3.0-or-later
// Benchmark of packed intros (tvr intro --pack): over a set of pictures
// (photographs dithered and not, a logo, pixel art, gradients, bars and
// mkscreen noise as the worst case) prints the sizes of the raw intro, the
// packed intro, the screen file under gzip -9 and under a PCX-style
// run-length coding; then the time TVR_PAK takes to unpack each picture,
// measured by TVR_UNPB in DOSBox-X as a 386 (cputype=386, core=normal) at
// fixed 4500 cycles, about a 386DX at 25 MHz.
//   node tests/e2e/bench/pack.mjs [--sizes]      (--sizes: the table only)
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { execFileSync } from "node:child_process";

import { MODEL_386, on386, tableHead, warmUp386 } from "./model386.mjs";
import { BUILD, dosProgram } from "../lib/suite.mjs";
import { pictureSet } from "../lib/pictures.mjs";

const tool = (name) => path.join(BUILD, "tools", name);
const work = fs.mkdtempSync(path.join(os.tmpdir(), "tvr-pack-"));
const run = (cmd, args) => execFileSync(cmd, args, { stdio: ["ignore", "pipe", "pipe"] });

// PCX-style run-length coding of the screen file: a 128-byte header, each of
// the 200 rows coded alone (a run of 2..63 or a byte of C0h and up as two
// bytes, any other byte as itself), then 0Ch and the 768-byte palette.
function pcxSize(scr) {
  let n = 128;
  for (let y = 0; y < 200; y++) {
    const row = scr.subarray(768 + y * 320, 768 + y * 320 + 320);
    for (let x = 0; x < 320; ) {
      let r = 1;
      while (x + r < 320 && r < 63 && row[x + r] === row[x]) r++;
      n += r > 1 || row[x] >= 0xc0 ? 2 : 1;
      x += r;
    }
  }
  return n + 769;
}

const set = pictureSet(work);
const stubRaw = fs.statSync(path.join(BUILD, "dos", "TVR_EXE.EXE")).size;
const stubPacked = fs.statSync(path.join(BUILD, "dos", "TVR_PAK.EXE")).size;
console.log(`packed intros: TVR_EXE.EXE ${stubRaw} bytes, TVR_PAK.EXE ${stubPacked} bytes; gzip: ${run("gzip", ["--version"]).toString().split("\n")[0]}`);
const cols = ["picture", "raw intro", "packed intro", "packed / raw", "gzip -9 of .SCR", "+ TVR_PAK", "+ TVR_EXE", "PCX RLE"];
console.log(tableHead(cols));
for (const p of set) {
  p.exe = p.file.replace(/\.scr$/, ".EXE");
  run(tool("tvr"), ["intro", p.file, "-o", p.exe, "--pack", "--fade-in", "--fade-out"]);
  run(tool("tvr"), ["intro", p.file, "-o", p.file.replace(/\.scr$/, "-raw.EXE")]);
  const scr = fs.readFileSync(p.file);
  const raw = fs.statSync(p.file.replace(/\.scr$/, "-raw.EXE")).size;
  const packed = fs.statSync(p.exe).size;
  const gz = run("gzip", ["-9", "-c", p.file]).length;
  p.sizes = { raw, packed, gz };
  console.log(`| ${p.name} | ${raw} | ${packed} | ${((100 * packed) / raw).toFixed(1)} % | ${gz} | ${gz + stubPacked} | ${gz + stubRaw} | ${pcxSize(scr)} |`);
}

if (!process.argv.includes("--sizes")) {
  await warmUp386();
  console.log(`\nunpacking in TVR_PAK (TVR_UNPB: 20 unpackings timed by the BIOS tick), ${MODEL_386}:`);
  for (const p of set) {
    const files = { "TVR_UNPB.EXE": dosProgram("TVR_UNPB.EXE"), "P.EXE": new Uint8Array(fs.readFileSync(p.exe)) };
    const m = await on386(files, "TVR_UNPB.EXE", /unpack (\d+) us (\w+)/, "TVR_UNPB's line");
    console.log(`  ${p.name.padEnd(44)} ${(Number(m[1]) / 1000).toFixed(1)} ms (${m[2]})`);
  }
}
fs.rmSync(work, { recursive: true, force: true });
