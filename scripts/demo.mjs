// SPDX-License-Identifier: GPL-3.0-or-later
// The demo: TVR_CMP.EXE, driven by keystrokes in a headless DOSBox, compiles
// the sample picture into DEMO.EXE; TVR_VIEW.EXE shows its figures; DEMO.EXE
// is played and pictures of its fade-in, full picture and fade-out are saved.
//   node scripts/demo.mjs BUILD_DIR
import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";

import { withDos, warmUp } from "../tests/e2e/harness/index.mjs";

const build = path.resolve(process.argv[2] || "build");
const out = path.join(build, "demo");
const dos = (name) => new Uint8Array(fs.readFileSync(path.join(build, "dos", name)));
const scr = new Uint8Array(fs.readFileSync(path.join(out, "DEMO.SCR")));
const palette = scr.subarray(0, 768);
const indices = scr.subarray(768, 768 + 64000);

function crc32(buf) {
  let c = ~0;
  for (const b of buf) {
    c ^= b;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  }
  return ~c >>> 0;
}
function png(width, height, rgb) {
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    raw[y * (width * 3 + 1)] = 0;
    Buffer.from(rgb.buffer, rgb.byteOffset + y * width * 3, width * 3).copy(raw, y * (width * 3 + 1) + 1);
  }
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const td = Buffer.concat([Buffer.from(type), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(td));
    return Buffer.concat([len, td, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  return Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    chunk("IHDR", ihdr),
    chunk("IDAT", zlib.deflateSync(raw)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}
function save(name, frame) {
  const file = path.join(out, name);
  fs.writeFileSync(file, png(frame.width, frame.height, frame.rgb));
  return file;
}
const brightness = (rgb) => {
  let sum = 0;
  for (let i = 0; i < rgb.length; i += 7) sum += rgb[i];
  return sum / (rgb.length / 7);
};

const say = (s) => console.log(`demo: ${s}`);
await warmUp(["dosbox"]);

// 1. Compile with the real TVR_CMP.EXE, typed as a user would.
let intro;
await withDos(
  { files: { "TVR_CMP.EXE": dos("TVR_CMP.EXE"), "TVR_EXE.EXE": dos("TVR_EXE.EXE"), "DEMO.SCR": scr }, commands: ["TVR_CMP.EXE"] },
  async (s) => {
    await s.waitForString("Screen to EXE Compiler", { timeout: 15000 });
    await s.type("DEMO.SCR\r");
    await s.type("yyyy");
    await s.type("020\r");
    await s.waitForString("<C> Compile", { timeout: 10000 });
    await s.type("c");
    await s.waitForString("Successfully Compiled", { timeout: 30000 });
    save("compiler.png", (await s.snapshot()).frame);
    await s.press("Enter");
    await s.waitForString("<R> Restart", { timeout: 10000 });
    await s.press("Esc");
    await s.exitCode({ timeout: 15000 });
    intro = await s.readFile("C:\\DEMO.EXE");
  },
);
if (!intro || intro.length !== 70492) throw new Error(`TVR_CMP wrote ${intro ? intro.length : "no"} bytes, not 70492`);
fs.writeFileSync(path.join(out, "DEMO.EXE"), intro);
say(`TVR_CMP.EXE compiled DEMO.SCR into ${path.join(out, "DEMO.EXE")} (70492 bytes)`);

// 2. The viewer's figures of the picture.
await withDos({ files: { "TVR_VIEW.EXE": dos("TVR_VIEW.EXE"), "DEMO.SCR": scr }, commands: ["TVR_VIEW.EXE"] }, async (s) => {
  await s.waitForString("Enter file to view", { timeout: 15000 });
  await s.type("DEMO.SCR\r");
  await s.waitForString("Press Any Key to Continue", { timeout: 15000 });
  say(`viewer panel: ${save("viewer-panel.png", (await s.snapshot()).frame)}`);
});

// 3. Play the intro and keep its three moments.
await withDos({ files: { "DEMO.EXE": intro }, commands: ["DEMO.EXE"] }, async (s) => {
  // The full picture's brightness, from the screen file itself.
  const shown = new Uint8Array(64000 * 3);
  for (let i = 0; i < 64000; i++)
    for (let k = 0; k < 3; k++) {
      const v = palette[indices[i] * 3 + k] & 63;
      shown[i * 3 + k] = (v << 2) | (v >> 4);
    }
  const full = brightness(shown);
  const halfway = async (what) =>
    s.waitFor(
      (snap) => {
        if (snap.isText) return false;
        const b = brightness(snap.frame.rgb);
        if (process.env.DEMO_DEBUG) console.log(what, b.toFixed(1), full.toFixed(1));
        return b > 0.4 * full && b < 0.55 * full ? snap.frame : false;
      },
      { timeout: 20000, poll: 15, what },
    );
  say(`fade-in: ${save("fade-in.png", await halfway("the picture half faded in"))}`);
  await s.waitForPicture(palette, indices, { timeout: 20000 });
  say(`picture: ${save("picture.png", (await s.snapshot()).frame)}`);
  await s.press("Enter");
  say(`fade-out: ${save("fade-out.png", await halfway("the picture half faded out"))}`);
  const code = await s.exitCode({ timeout: 20000 });
  say(`DEMO.EXE ended with exit code ${code}`);
});
