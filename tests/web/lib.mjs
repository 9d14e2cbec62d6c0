// SPDX-License-Identifier: GPL-3.0-or-later
// The page's test bed: build/web served from 127.0.0.1 by a server the test
// starts and stops (every request recorded), and Debian's chromium driven
// by playwright-core.
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import os from "node:os";
import { execFileSync } from "node:child_process";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
export const ROOT = path.resolve(here, "../..");
export const BUILD = process.env.TVR_BUILD || path.join(ROOT, "build");
export const WEB = path.join(BUILD, "web");
export const TVR = path.join(BUILD, "tools", "tvr");
export const tool = (name) => path.join(BUILD, "tools", name);

const TYPES = {
  ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".wasm": "application/wasm",
  ".css": "text/css", ".exe": "application/octet-stream",
};

/** A static server of dir on 127.0.0.1 (a free port); requests lists every path asked for. */
export async function serve(dir = WEB) {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push(req.url);
    const p = path.normalize(decodeURIComponent(new URL(req.url, "http://x").pathname));
    let file = path.join(dir, p);
    if (!file.startsWith(dir)) { res.writeHead(403).end(); return; }
    if (fs.existsSync(file) && fs.statSync(file).isDirectory()) file = path.join(file, "index.html");
    fs.readFile(file, (err, data) => {
      if (err) { res.writeHead(404).end(); return; }
      res.writeHead(200, { "Content-Type": TYPES[path.extname(file).toLowerCase()] || "application/octet-stream" });
      res.end(data);
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const url = `http://127.0.0.1:${server.address().port}/`;
  return { url, requests, close: () => new Promise((r) => server.close(r)) };
}

/** Debian's chromium, headless; its sandbox off only where it cannot work (as root). */
export async function browser() {
  const exe = fs.existsSync("/usr/lib/chromium/chromium") ? "/usr/lib/chromium/chromium" : "/usr/bin/chromium";
  return chromium.launch({
    executablePath: exe,
    headless: true,
    chromiumSandbox: process.getuid() !== 0,
    args: ["--autoplay-policy=no-user-gesture-required"],
  });
}

/**
 * The page opened and ready (tvr loaded); every request the page makes is
 * kept in `seen` (whole URLs), every console error in `errors`.
 */
export async function openPage(b, url) {
  const context = await b.newContext({ acceptDownloads: true, viewport: { width: 1200, height: 1000 } });
  const page = await context.newPage();
  const seen = [];
  const errors = [];
  page.on("request", (r) => seen.push(r.url()));
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(url);
  await page.waitForFunction(() => document.body.dataset.ready === "yes", null, { timeout: 30000 });
  return { page, context, seen, errors };
}

/** Bytes out of the page (a Uint8Array there, handed over as an array). */
export const bytesOf = (arr) => Buffer.from(arr);

/** Runs the native tvr; {status, out, err}. */
export function tvr(args, cwd) {
  try {
    const out = execFileSync(TVR, args, { cwd, stdio: ["ignore", "pipe", "pipe"] });
    return { status: 0, out: out.toString(), err: "" };
  } catch (e) {
    return { status: e.status, out: String(e.stdout || ""), err: String(e.stderr || "") };
  }
}

export function tempDir() {
  return fs.mkdtempSync(path.join(os.tmpdir(), "tvr-web-"));
}
