// SPDX-License-Identifier: GPL-3.0-or-later
// The page in a real browser: a dropped picture becomes the bytes native
// tvr makes with the same options, bad input gets tvr's own message and the
// page goes on working, and nothing is fetched from outside the page's
// origin.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";

import { serve, browser, openPage, tvr, tool, tempDir } from "./lib.mjs";

let server, b, p, dir;

// A 24-bit TGA, top-down rows, of w x h from rgb(x, y).
function tga(w, h, rgb, { claimW = w, claimH = h } = {}) {
  const out = Buffer.alloc(18 + w * h * 3);
  out[2] = 2;
  out.writeUInt16LE(claimW, 12);
  out.writeUInt16LE(claimH, 14);
  out[16] = 24;
  out[17] = 0x20;
  let o = 18;
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) {
      const [r, g, bl] = rgb(x, y);
      out[o++] = bl; out[o++] = g; out[o++] = r;
    }
  return out;
}

// A baseline TIFF (little-endian, uncompressed RGB, one strip) of w x h.
function tiff(w, h, rgb) {
  const tags = [[256, 4, 1, w], [257, 4, 1, h], [258, 3, 3, 0], [259, 3, 1, 1], [262, 3, 1, 2], [273, 4, 1, 0],
    [277, 3, 1, 3], [278, 4, 1, h], [279, 4, 1, w * h * 3], [284, 3, 1, 1]];
  const ifd = 8, bps = ifd + 2 + tags.length * 12 + 4, pixels = bps + 6;
  tags[2][3] = bps;
  tags[5][3] = pixels;
  const out = Buffer.alloc(pixels + w * h * 3);
  out.write("II", 0, "latin1");
  out.writeUInt16LE(42, 2);
  out.writeUInt32LE(ifd, 4);
  out.writeUInt16LE(tags.length, ifd);
  tags.forEach(([tag, type, count, value], i) => {
    const at = ifd + 2 + i * 12;
    out.writeUInt16LE(tag, at); out.writeUInt16LE(type, at + 2); out.writeUInt32LE(count, at + 4);
    if (type === 3 && count === 1) out.writeUInt16LE(value, at + 8); else out.writeUInt32LE(value, at + 8);
  });
  for (let k = 0; k < 3; k++) out.writeUInt16LE(8, bps + 2 * k);
  let o = pixels;
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) for (const v of rgb(x, y)) out[o++] = v;
  return out;
}

before(async () => {
  dir = tempDir();
  execFileSync(tool("mkphoto"), [path.join(dir, "photo.jpg"), "1920", "1080", "1"]);
  execFileSync(tool("mkphoto"), [path.join(dir, "wide.png"), "800", "300", "2"]);
  fs.writeFileSync(path.join(dir, "waves.tif"), tiff(300, 240, (x, y) => [128 + 127 * Math.sin(x / 9) | 0, (x * y) & 255, 255 - y]));
  fs.writeFileSync(path.join(dir, "bars.tga"), tga(160, 120, (x, y) => [(x >> 4) * 25, (y >> 3) * 16, x ^ y]));
  // an indexed 320 x 200 PNG of tvr's own (it keeps its colour numbers)
  assert.equal(tvr(["import", "wide.png", "-o", "wide.scr"], dir).status, 0);
  assert.equal(tvr(["export", "wide.scr", "-o", "indexed.png"], dir).status, 0);
  server = await serve();
  b = await browser();
  p = await openPage(b, server.url);
  // a lossy WebP, encoded by the browser's own canvas
  const webp = await p.page.evaluate(async () => {
    const c = document.createElement("canvas");
    c.width = 400; c.height = 300;
    const g = c.getContext("2d");
    const grad = g.createLinearGradient(0, 0, 400, 300);
    grad.addColorStop(0, "#203060"); grad.addColorStop(0.5, "#e0a040"); grad.addColorStop(1, "#40c080");
    g.fillStyle = grad; g.fillRect(0, 0, 400, 300);
    for (let i = 0; i < 60; i++) { g.fillStyle = `hsl(${i * 37 % 360},70%,${30 + i % 40}%)`; g.beginPath(); g.arc((i * 71) % 400, (i * 53) % 300, 5 + i % 25, 0, 7); g.fill(); }
    const blob = await new Promise((r) => c.toBlob(r, "image/webp", 0.85));
    return Array.from(new Uint8Array(await blob.arrayBuffer()));
  });
  fs.writeFileSync(path.join(dir, "drawn.webp"), Buffer.from(webp));
});

after(async () => {
  if (b) await b.close();
  if (server) await server.close();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

// Sets the page's form, drops the file on it and waits for that attempt
// to be made; returns the message shown.
async function dropWith(file, form = {}) {
  const bytes = fs.readFileSync(path.join(dir, file));
  return p.page.evaluate(
    async ({ name, data, form }) => {
      const f = document.getElementById("options").elements;
      const defaults = { fit: "letterbox", dither: "on", filter: "smooth", background: "black", args: "", delay: "1",
        fadeIn: true, fadeOut: true, fadeInSound: true, fadeOutSound: true, pack: false, name: "INTRO.EXE" };
      for (const [k, v] of Object.entries({ ...defaults, ...form })) {
        if (typeof v === "boolean") f[k].checked = v; else f[k].value = v;
      }
      const before = Number(document.body.dataset.made || 0);
      const dt = new DataTransfer();
      dt.items.add(new File([new Uint8Array(data)], name));
      document.getElementById("drop").dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
      const t0 = Date.now();
      while (Number(document.body.dataset.made || 0) === before) {
        if (Date.now() - t0 > 30000) throw new Error("the page never finished the picture");
        await new Promise((r) => setTimeout(r, 20));
      }
      return document.getElementById("message").textContent;
    },
    { name: file, data: Array.from(bytes), form },
  );
}

// What the page offers for download: {id: {name, bytes}} of the links.
async function downloads() {
  const got = await p.page.evaluate(async () => {
    const out = {};
    for (const id of ["dlExe", "dlScr", "dlPacked"]) {
      const a = document.getElementById(id);
      if (!a.href) continue;
      out[id] = { name: a.download, bytes: Array.from(new Uint8Array(await (await fetch(a.href)).arrayBuffer())) };
    }
    return out;
  });
  for (const v of Object.values(got)) v.bytes = Buffer.from(v.bytes);
  return got;
}

// The native tool's output file for a command line run in the fixtures' folder.
function native(args) {
  const out = path.join(dir, "native.out");
  fs.rmSync(out, { force: true });
  const r = tvr([...args, "-o", "native.out"], dir);
  assert.equal(r.status, 0, r.err);
  return fs.readFileSync(out);
}

// Each row: a picture, the page's form, and the same as tvr's words.
const ROWS = [
  { file: "photo.jpg", form: {}, imp: [], intro: ["--fade-in", "--fade-out", "--fade-in-sound", "--fade-out-sound", "--delay", "1"] },
  { file: "photo.jpg", form: { fit: "crop", dither: "off", fadeOutSound: false, delay: "7" },
    imp: ["--fit", "crop", "--dither", "off"], intro: ["--fade-in", "--fade-out", "--fade-in-sound", "--delay", "7"] },
  { file: "wide.png", form: { fit: "letterbox", background: "#204080", filter: "nearest", fadeIn: false, fadeInSound: false },
    imp: ["--background", "#204080", "--filter", "nearest"], intro: ["--fade-out", "--fade-out-sound", "--delay", "1"] },
  { file: "bars.tga", form: { fit: "stretch", background: "white", fadeIn: false, fadeOut: false, fadeInSound: false, fadeOutSound: false, delay: "255" },
    imp: ["--fit", "stretch", "--background", "white"], intro: ["--delay", "255"] },
  { file: "drawn.webp", form: { fit: "crop", fadeOut: false, fadeOutSound: false },
    imp: ["--fit", "crop"], intro: ["--fade-in", "--fade-in-sound", "--delay", "1"] },
  { file: "waves.tif", form: { dither: "off", fadeIn: false, fadeInSound: false },
    imp: ["--dither", "off"], intro: ["--fade-out", "--fade-out-sound", "--delay", "1"] },
  { file: "indexed.png", form: { name: "logo.scr" }, imp: [], intro: ["--fade-in", "--fade-out", "--fade-in-sound", "--fade-out-sound", "--delay", "1"] },
];

test("a dropped picture gives native tvr's screen file, intro and packed intro for the same options", async () => {
  for (const row of ROWS) {
    const what = `${row.file} ${JSON.stringify(row.form)}`;
    const message = await dropWith(row.file, row.form);
    assert.equal(message, "", what);
    const d = await downloads();
    const exeName = row.form.name ? row.form.name.replace(/\..*$/, "").toUpperCase() + ".EXE" : "INTRO.EXE";
    assert.equal(d.dlExe.name, exeName, what);
    assert.ok(d.dlScr.bytes.equals(native(["import", row.file, ...row.imp])), `${what}: screen file`);
    assert.ok(d.dlExe.bytes.equals(native(["intro", row.file, ...row.intro, ...row.imp])), `${what}: intro`);
    assert.ok(d.dlPacked.bytes.equals(native(["intro", row.file, ...row.intro, ...row.imp, "--pack"])), `${what}: packed intro`);
  }
  // the figures shown are tvr info's of the intro
  const figures = await p.page.textContent("#figures");
  const last = ROWS[ROWS.length - 1];
  const exe = native(["intro", last.file, ...last.intro]);
  fs.writeFileSync(path.join(dir, "LOGO.EXE"), exe);
  const info = tvr(["info", "LOGO.EXE"], dir);
  // (all but the line that names where the player stub lives)
  const wanted = info.out.trim().split("\n").filter((l) => !l.startsWith("program part:"));
  for (const line of wanted) assert.ok(figures.includes(line), `${line}\n-- not in --\n${figures}`);
  assert.ok(wanted.length >= 4, info.out);
});

test("bad input gets tvr's own message and loses nothing made before", async () => {
  const photo = fs.readFileSync(path.join(dir, "photo.jpg"));
  fs.writeFileSync(path.join(dir, "notes.txt"), "these are not pixels\n");
  fs.writeFileSync(path.join(dir, "cut.jpg"), photo.subarray(0, 2000));
  fs.writeFileSync(path.join(dir, "huge.tga"), tga(4, 4, () => [1, 2, 3], { claimW: 20000, claimH: 20000 }));
  fs.writeFileSync(path.join(dir, "empty.png"), Buffer.alloc(0));
  const cases = [
    { file: "notes.txt", native: ["import", "notes.txt"] },
    { file: "cut.jpg", native: ["import", "cut.jpg"] },
    { file: "huge.tga", native: ["import", "huge.tga"] },
    { file: "empty.png", native: ["import", "empty.png"] },
    { file: "bars.tga", form: { delay: "300" }, native: ["intro", "bars.tga", "--delay", "300"] },
    { file: "bars.tga", form: { background: "mauve" }, native: ["import", "bars.tga", "--background", "mauve"] },
    { file: "bars.tga", form: { args: "--fit squash" }, native: ["import", "bars.tga", "--fit", "squash"] },
    { file: "bars.tga", form: { name: ".EXE" }, expect: "Tavrolin v1.01 \u2500 Compiler \u2500 Invalid Image File Name" },
  ];
  assert.equal(await dropWith("wide.png"), "");
  const made = await downloads();
  for (const c of cases) {
    const shown = await dropWith(c.file, c.form);
    let expect = c.expect;
    if (!expect) {
      const r = tvr([...c.native, "-o", "x.out"], dir);
      assert.notEqual(r.status, 0, `native tvr takes ${c.file}`);
      expect = r.err.trim();
    }
    assert.equal(shown, expect, c.file);
    const now = await downloads();
    for (const id of Object.keys(made)) assert.ok(now[id].bytes.equals(made[id].bytes), `${c.file}: ${id} kept`);
  }
  // and the page goes on working
  assert.equal(await dropWith("bars.tga", { fit: "crop" }), "");
  assert.ok((await downloads()).dlScr.bytes.equals(native(["import", "bars.tga", "--fit", "crop"])));
  assert.deepEqual(p.errors, []);
});

test("no request leaves the page's origin", () => {
  assert.ok(p.seen.length > 5, "requests were recorded");
  const outside = p.seen.filter((u) => !u.startsWith(server.url) && !u.startsWith("blob:") && !u.startsWith("data:"));
  assert.deepEqual(outside, []);
  for (const f of ["tvr.wasm", "emulators/emulators.js", "dos/TVR_EXE.EXE"]) assert.ok(server.requests.includes("/" + f), f);
});
