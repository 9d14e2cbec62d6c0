// SPDX-License-Identifier: GPL-3.0-or-later
// Benchmark of packed intros (tvr intro --pack): over a set of pictures
// (the project's own: photographs dithered and not, a logo, pixel art,
// gradients, bars and mkscreen noise as the worst case; or every screen file
// of a folder) prints the sizes of the raw intro, the packed intro, its
// palette and pixel streams, the screen file under gzip -9 and xz -9, the
// streams against gzip -9, and a PCX-style run-length coding; then the time
// TVR_PAK takes to unpack each picture, measured by TVR_UNPB in DOSBox-X as
// a 386 (cputype=386, core=normal) at fixed 4500 cycles, about a 386DX at
// 25 MHz, and once more on the same model with every video memory access
// delayed 600 ns (vmemdelay), a slow ISA VGA.
//   node tests/e2e/bench/pack.mjs [--sizes] [--pictures DIR]
//     --sizes          the table only
//     --pictures DIR   the screen files (*.scr, *.SCR) of DIR in place of the
//                      project's set (scripts/bench-pictures.sh makes some)
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { execFileSync } from "node:child_process";

import { MODEL_386, SLOW_VGA_NS, on386, tableHead, warmUp386 } from "./model386.mjs";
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

const dirAt = process.argv.indexOf("--pictures");
const set =
  dirAt < 0
    ? pictureSet(work)
    : fs
        .readdirSync(process.argv[dirAt + 1])
        .filter((n) => /\.scr$/i.test(n))
        .sort()
        .map((n) => {
          const file = path.join(work, n.replace(/\.scr$/i, ".scr"));
          fs.copyFileSync(path.join(process.argv[dirAt + 1], n), file);
          return { name: n, file };
        });
const stubRaw = fs.statSync(path.join(BUILD, "dos", "TVR_EXE.EXE")).size;
const stubPacked = fs.statSync(path.join(BUILD, "dos", "TVR_PAK.EXE")).size;
console.log(`packed intros: TVR_EXE.EXE ${stubRaw} bytes, TVR_PAK.EXE ${stubPacked} bytes; gzip: ${run("gzip", ["--version"]).toString().split("\n")[0]}`);
const cols = ["picture", "raw intro", "packed intro", "packed / raw", "streams", "gzip -9 of .SCR", "xz -9 of .SCR", "streams / gzip", "+ TVR_PAK", "+ TVR_EXE", "PCX RLE"];
console.log(tableHead(cols));
for (const p of set) {
  p.exe = p.file.replace(/\.scr$/, ".EXE");
  run(tool("tvr"), ["intro", p.file, "-o", p.exe, "--pack", "--fade-in", "--fade-out"]);
  run(tool("tvr"), ["intro", p.file, "-o", p.file.replace(/\.scr$/, "-raw.EXE")]);
  const scr = fs.readFileSync(p.file);
  const raw = fs.statSync(p.file.replace(/\.scr$/, "-raw.EXE")).size;
  const exe = fs.readFileSync(p.exe);
  const packed = exe.length;
  // the footer's two stream lengths (docs/packed.md)
  const streams = exe.readUInt16LE(packed - 12) + exe.readUInt16LE(packed - 10);
  const gz = run("gzip", ["-9", "-c", p.file]).length;
  const xz = run("xz", ["-9", "-c", p.file]).length;
  p.sizes = { raw, packed, gz };
  console.log(`| ${p.name} | ${raw} | ${packed} | ${((100 * packed) / raw).toFixed(1)} % | ${streams} | ${gz} | ${xz} | ${(streams / gz).toFixed(2)} | ${gz + stubPacked} | ${gz + stubRaw} | ${pcxSize(scr)} |`);
}

if (!process.argv.includes("--sizes")) {
  await warmUp386();
  console.log(`\nunpacking in TVR_PAK (TVR_UNPB: 20 unpackings timed by the BIOS tick), ${MODEL_386}, and with vmemdelay=${SLOW_VGA_NS}:`);
  console.log(tableHead(["picture", "unpacking", `vmemdelay=${SLOW_VGA_NS}`]));
  for (const p of set) {
    const files = { "TVR_UNPB.EXE": dosProgram("TVR_UNPB.EXE"), "P.EXE": new Uint8Array(fs.readFileSync(p.exe)) };
    const times = [];
    for (const vmemdelay of [0, SLOW_VGA_NS]) {
      const m = await on386(files, "TVR_UNPB.EXE", /unpack (\d+) us (\w+)/, "TVR_UNPB's line", { vmemdelay });
      times.push(`${(Number(m[1]) / 1000).toFixed(1)} ms${m[2] === "whole" ? "" : ` (${m[2]})`}`);
    }
    console.log(`| ${p.name} | ${times.join(" | ")} |`);
  }
}
fs.rmSync(work, { recursive: true, force: true });
