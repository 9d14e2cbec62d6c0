// SPDX-License-Identifier: GPL-3.0-or-later
// The page's figures, printed (not a test): what it loads before the first
// intro can run (gzip -9 sizes), the time to ready from a local server, the
// conversion of a 1920 x 1080 photograph (tvr import + intro + packed
// intro, as the page's button makes them), and from the click on "Run in
// DOS" to the intro's first mode-13h frame.
//   node page.bench.mjs [RUNS]      (tests/web/run.sh installs the driver)
import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";
import { execFileSync } from "node:child_process";

import { serve, browser, openPage, tool, tempDir, WEB } from "./lib.mjs";

const runs = Number(process.argv[2] || 5);
const median = (a) => { const s = [...a].sort((x, y) => x - y); return s[s.length >> 1]; };
const dir = tempDir();
execFileSync(tool("mkphoto"), [path.join(dir, "photo.jpg"), "1920", "1080", "1"]);
const photo = fs.readFileSync(path.join(dir, "photo.jpg"));

const server = await serve();
const b = await browser();
const ready = [], convert = [], firstFrame = [];
let loaded = null;
for (let i = 0; i < runs; i++) {
  server.requests.length = 0;
  const t0 = Date.now();
  const p = await openPage(b, server.url);
  ready.push(await p.page.evaluate(() => performance.now()));
  // the conversion, as the page's "Make the intro" does it
  convert.push(await p.page.evaluate((data) => {
    const bytes = new Uint8Array(data);
    const t = performance.now();
    const imp = tavrolin.importPicture(bytes, {}, "photo.jpg");
    const a = tavrolin.makeIntro(imp.screen, { fadeIn: true, fadeOut: true, fadeInSound: true, fadeOutSound: true });
    const c = tavrolin.makeIntro(imp.screen, { fadeIn: true, fadeOut: true, fadeInSound: true, fadeOutSound: true, pack: true });
    if (!imp.ok || !a.ok || !c.ok) throw new Error("conversion failed");
    return performance.now() - t;
  }, Array.from(photo)));
  // the intro itself, from the page's form, then the click
  await p.page.evaluate(async (data) => {
    const before = Number(document.body.dataset.made || 0);
    const dt = new DataTransfer();
    dt.items.add(new File([new Uint8Array(data)], "photo.jpg"));
    document.getElementById("drop").dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true }));
    while (Number(document.body.dataset.made || 0) === before) await new Promise((r) => setTimeout(r, 10));
  }, Array.from(photo));
  const clickAt = await p.page.evaluate(() => performance.now());
  await p.page.click("#run");
  firstFrame.push(await p.page.evaluate(async (at) => {
    while (!tavrolin.session) await new Promise((r) => setTimeout(r, 5));
    const s = tavrolin.session;
    await s.waitFor(() => s.firstGraphicsAt > 0, 30000);
    return s.firstGraphicsAt - at;
  }, clickAt));
  if (!loaded) loaded = [...new Set(server.requests)].map((u) => decodeURIComponent(u.split("?")[0]));
  await p.page.evaluate(() => tavrolin.session && tavrolin.session.stop());
  await p.context.close();
  void t0;
}
await b.close();
await server.close();
fs.rmSync(dir, { recursive: true, force: true });

let raw = 0, gz = 0;
const rows = [];
for (const u of loaded) {
  const f = path.join(WEB, u === "/" ? "index.html" : u);
  if (!fs.existsSync(f) || fs.statSync(f).isDirectory()) continue;
  const data = fs.readFileSync(f);
  const z = zlib.gzipSync(data, { level: 9 }).length;
  raw += data.length;
  gz += z;
  rows.push(`#   ${u.padEnd(28)} ${String(data.length).padStart(9)} bytes, ${String(z).padStart(9)} gzip -9`);
}
console.log(`# everything the page loaded up to the intro's first frame: ${(raw / 1e6).toFixed(2)} MB, ${(gz / 1e6).toFixed(2)} MB compressed (gzip -9)`);
for (const r of rows) console.log(r);
const fmt = (a) => `median ${median(a).toFixed(0)} ms (min ${Math.min(...a).toFixed(0)}, max ${Math.max(...a).toFixed(0)}) over ${a.length}`;
console.log(`# page ready (navigation start to tvr loaded): ${fmt(ready)}`);
console.log(`# a 1920 x 1080 JPEG photograph to screen file, intro and packed intro: ${fmt(convert)}`);
console.log(`# click on "Run in DOS" to the intro's first mode-13h frame: ${fmt(firstFrame)}`);
