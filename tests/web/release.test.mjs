// SPDX-License-Identifier: GPL-3.0-or-later
// The page as released: tavrolin-web-1.01.zip from dist/ (scripts/release.sh;
// TVR_DIST names another folder), listed in SHA256SUMS, unpacked and served
// as it is, makes the intro native tvr makes.  Skipped when there is no
// release to check.
import { test } from "node:test";
import assert from "node:assert/strict";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";

import { ROOT, serve, browser, openPage, tvr, tool, tempDir } from "./lib.mjs";

const DIST = process.env.TVR_DIST ? path.resolve(process.env.TVR_DIST) : path.join(ROOT, "dist");
const ZIP = path.join(DIST, "tavrolin-web-1.01.zip");
const skip = fs.existsSync(ZIP) ? false : `no page archive in ${DIST}: run scripts/release.sh first`;
if (process.env.TVR_DIST && skip) throw new Error(skip);

test("the released page archive: in SHA256SUMS, static files that make native tvr's intro from a photograph", { skip }, async () => {
  const sums = fs.readFileSync(path.join(DIST, "SHA256SUMS"), "utf8");
  const digest = crypto.createHash("sha256").update(fs.readFileSync(ZIP)).digest("hex");
  assert.ok(sums.split("\n").includes(`${digest}  tavrolin-web-1.01.zip`), sums);

  const dir = tempDir();
  try {
    execFileSync("unzip", ["-q", ZIP, "-d", dir]);
    const web = path.join(dir, "tavrolin-web-1.01");
    for (const f of ["index.html", "tvr.wasm", "emulators/wdosbox.wasm", "dos/TVR_EXE.EXE", "dos/TVR_CMP.EXE", "COPYING"])
      assert.ok(fs.existsSync(path.join(web, f)), f);
    // Every third-party part it carries is named in NOTICE with its licence's text beside it.
    const notice = fs.readFileSync(path.join(web, "NOTICE"), "utf8");
    assert.match(fs.readFileSync(path.join(web, "emulators", "LICENSE"), "utf8"), /GNU GENERAL PUBLIC LICENSE\s+Version 2, June 1991/);
    assert.match(notice, /"emulators"\s+version\s+\d+\.\d+\.\d+/);
    for (const lib of ["zlib", "libpng1.6", "giflib", "libexif", "libimagequant", "libjpeg-turbo", "libwebp", "tiff", "stb", "cli11"]) {
      assert.ok(notice.includes(`licences/${lib}.txt`), `NOTICE names ${lib}`);
      assert.match(fs.readFileSync(path.join(web, "licences", `${lib}.txt`), "utf8"), /^(Format|Copyright|This package)|Copyright/m, `licences/${lib}.txt`);
    }
    execFileSync(tool("mkphoto"), [path.join(dir, "photo.jpg"), "1024", "768", "9"]);
    assert.equal(tvr(["intro", "photo.jpg", "--fade-in", "--fade-in-sound", "--pack", "-o", "native.exe"], dir).status, 0);
    const server = await serve(web);
    const b = await browser();
    try {
      const p = await openPage(b, server.url);
      const exe = await p.page.evaluate((data) => {
        const r = tavrolin.makeIntro(new Uint8Array(data), { fadeIn: true, fadeInSound: true, pack: true }, "photo.jpg");
        return r.ok ? Array.from(r.exe) : r.message;
      }, Array.from(fs.readFileSync(path.join(dir, "photo.jpg"))));
      assert.ok(Array.isArray(exe), String(exe));
      assert.ok(Buffer.from(exe).equals(fs.readFileSync(path.join(dir, "native.exe"))), "the packed intro as native tvr makes it");
      assert.deepEqual(p.seen.filter((u) => !u.startsWith(server.url)), []);
    } finally {
      await b.close();
      await server.close();
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
