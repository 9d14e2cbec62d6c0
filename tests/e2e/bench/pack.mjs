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

import { withDos, warmUp } from "../harness/index.mjs";
import { BUILD, dosProgram } from "../lib/suite.mjs";

const tool = (name) => path.join(BUILD, "tools", name);
const work = fs.mkdtempSync(path.join(os.tmpdir(), "tvr-pack-"));
const run = (cmd, args) => execFileSync(cmd, args, { stdio: ["ignore", "pipe", "pipe"] });

// A 24-bit TGA (bottom-up rows) of w x h from rgb(x, y) -> [r, g, b].
function writeTga(file, w, h, rgb) {
  const b = Buffer.alloc(18 + w * h * 3);
  b[2] = 2;
  b.writeUInt16LE(w, 12);
  b.writeUInt16LE(h, 14);
  b[16] = 24;
  let o = 18;
  for (let y = h - 1; y >= 0; y--)
    for (let x = 0; x < w; x++) {
      const [r, g, bl] = rgb(x, y);
      b[o++] = bl;
      b[o++] = g;
      b[o++] = r;
    }
  fs.writeFileSync(file, b);
}

// A screen file from a palette function and a pixel function.
function writeScreen(file, pal, pix) {
  const b = Buffer.alloc(64775);
  for (let i = 0; i < 256; i++) pal(i).forEach((v, k) => (b[i * 3 + k] = v));
  for (let i = 0; i < 64000; i++) b[768 + i] = pix(i % 320, Math.floor(i / 320));
  fs.writeFileSync(file, b);
}

function makeSet() {
  const set = [];
  const add = (name, kind, file) => set.push({ name, kind, file });
  const at = (n) => path.join(work, n);
  run(tool("mkphoto"), [at("photo.png"), "1920", "1080", "7"]);
  run(tool("tvr"), ["import", at("photo.png"), at("photo-d.scr")]);
  add("photograph, dithered", "photo", at("photo-d.scr"));
  run(tool("tvr"), ["import", at("photo.png"), at("photo-n.scr"), "--dither", "off"]);
  add("photograph, not dithered", "photo", at("photo-n.scr"));
  run(tool("mkphoto"), [at("photo2.jpg"), "800", "600", "3"]);
  run(tool("tvr"), ["import", at("photo2.jpg"), at("photo2-d.scr"), "--fit", "crop"]);
  add("photograph (JPEG, cropped), dithered", "photo", at("photo2-d.scr"));
  // A logo: two-tone letters with a soft shadow on a dark gradient, imported.
  writeTga(at("logo.tga"), 640, 400, (x, y) => {
    const inLetter = ((Math.floor(x / 40) % 2 === 0 && y > 140 && y < 260) || (y > 190 && y < 210)) && x > 80 && x < 560;
    const shadow = !inLetter && x > 88 && x < 568 && y > 148 && y < 268 && Math.floor((x - 8) / 40) % 2 === 0;
    if (inLetter) return y < 200 ? [250, 200, 40] : [230, 120, 20];
    if (shadow) return [10, 10, 30];
    return [20, 20, 60 + Math.floor(y / 5)];
  });
  run(tool("tvr"), ["import", at("logo.tga"), at("logo.scr")]);
  add("logo", "logo", at("logo.scr"));
  // Pixel art: 16 colours, 16 x 16 tiles of a few kinds, some sprites.
  writeScreen(at("pixelart.scr"), (i) => [(i * 17) % 64, (i * 29) % 64, (i * 43) % 64], (x, y) => {
    const tx = x >> 4, ty = y >> 4, px = x & 15, py = y & 15;
    const kind = (tx * 7 + ty * 13 + ((tx * ty) >> 2)) % 5;
    if (ty >= 10) return (px === 0 || py === 0) ? 8 : 6; // brick floor
    if (kind === 0) return ((px - 8) ** 2 + (py - 8) ** 2 < 30) ? 14 : 1; // a coin
    if (kind === 1 && py > 10) return 2; // grass tuft
    return py < 2 && ty === 0 ? 9 : 1; // sky
  });
  add("pixel art (16 colours)", "pixel art", at("pixelart.scr"));
  run(tool("mkscreen"), [at("sunset.scr"), "--pattern", "demo"]);
  add("gradients (mkscreen demo sunset)", "gradient", at("sunset.scr"));
  writeScreen(at("gradient.scr"), (i) => [i >> 2, (i >> 3) + 16, 63 - (i >> 2)], (x, y) => (x * 4 + y * 3) % 256 & 255);
  add("diagonal 256-colour gradient", "gradient", at("gradient.scr"));
  run(tool("mkscreen"), [at("bars.scr"), "--pattern", "bars"]);
  add("bars (mkscreen)", "logo", at("bars.scr"));
  run(tool("mkscreen"), [at("noise16.scr"), "--pattern", "noise", "--colors", "16"]);
  add("noise, 16 colours (mkscreen)", "noise", at("noise16.scr"));
  run(tool("mkscreen"), [at("noise.scr"), "--pattern", "noise", "--colors", "256"]);
  add("noise, 256 colours (mkscreen): worst case", "noise", at("noise.scr"));
  return set;
}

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

const set = makeSet();
const stubRaw = fs.statSync(path.join(BUILD, "dos", "TVR_EXE.EXE")).size;
const stubPacked = fs.statSync(path.join(BUILD, "dos", "TVR_PAK.EXE")).size;
console.log(`packed intros: TVR_EXE.EXE ${stubRaw} bytes, TVR_PAK.EXE ${stubPacked} bytes; gzip: ${run("gzip", ["--version"]).toString().split("\n")[0]}`);
const cols = ["picture", "raw intro", "packed intro", "packed / raw", "gzip -9 of .SCR", "+ TVR_PAK", "+ TVR_EXE", "PCX RLE"];
console.log(`| ${cols.join(" | ")} |\n|${cols.map(() => "---").join("|")}|`);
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
  await warmUp(["dosboxx"]);
  console.log("\nunpacking in TVR_PAK (TVR_UNPB: 20 unpackings timed by the BIOS tick), DOSBox-X cputype=386 core=normal cycles=fixed 4500:");
  for (const p of set) {
    const files = { "TVR_UNPB.EXE": dosProgram("TVR_UNPB.EXE"), "P.EXE": new Uint8Array(fs.readFileSync(p.exe)) };
    await withDos({ backend: "dosboxx", cycles: "fixed 4500", extraConf: { cpu: { cputype: "386", core: "normal" } }, files, commands: ["TVR_UNPB.EXE"] }, async (s) => {
      await s.exitCode({ timeout: 120000 });
      const m = await s.waitFor((snap) => {
        for (let row = 1; row <= 25; row++) {
          const found = /unpack (\d+) us (\w+)/.exec(snap.rowText(row));
          if (found) return found;
        }
        return null;
      }, { timeout: 5000, what: "TVR_UNPB's line" });
      console.log(`  ${p.name.padEnd(44)} ${(Number(m[1]) / 1000).toFixed(1)} ms (${m[2]})`);
    });
  }
}
fs.rmSync(work, { recursive: true, force: true });
