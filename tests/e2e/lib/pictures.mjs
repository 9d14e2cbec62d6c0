// SPDX-License-Identifier: GPL-3.0-or-later
// The set of pictures packed intros are measured and tested over:
// photographs dithered and not, a logo, pixel art, gradients, bars and
// mkscreen noise as the worst case, each a screen file made by the build's
// own tools (mkphoto, tvr import, mkscreen) or written here.
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";

import { BUILD } from "./suite.mjs";

const tool = (name) => path.join(BUILD, "tools", name);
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

/** The set as [{name, kind, file}], its screen files made in `work`. */
export function pictureSet(work) {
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

