// SPDX-License-Identifier: GPL-3.0-or-later
// Builds small .COM programs from GNU assembler sources (.code16) with
// binutils: as --32, then ld --oformat binary -Ttext 0x100.
// Output goes to tests/e2e/build/ and is rebuilt when the source changes.
import fs from "node:fs";
import path from "node:path";
import crypto from "node:crypto";
import { execFileSync } from "node:child_process";
import { fileURLToPath } from "node:url";

export const E2E_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
export const BUILD_DIR = path.join(E2E_DIR, "build");
export const FIXTURES_DIR = path.join(E2E_DIR, "fixtures");

/**
 * Assemble a .S file into a .COM image; returns its bytes (Uint8Array).
 * `source` is a path, or a bare name looked up in tests/e2e/fixtures/.
 */
export function assembleCom(source) {
  const src = source.includes("/") ? path.resolve(source) : path.join(FIXTURES_DIR, source.endsWith(".S") ? source : `${source}.S`);
  const text = fs.readFileSync(src);
  const hash = crypto.createHash("sha256").update(text).digest("hex").slice(0, 16);
  const base = path.basename(src).replace(/\.[sS]$/, "");
  fs.mkdirSync(BUILD_DIR, { recursive: true });
  const out = path.join(BUILD_DIR, `${base}-${hash}.com`);
  if (!fs.existsSync(out)) {
    const tmp = `${out}.${process.pid}.tmp`;
    const obj = `${tmp}.o`;
    try {
      execFileSync("as", ["--32", "-o", obj, src], { stdio: ["ignore", "pipe", "pipe"] });
      execFileSync("ld", ["-m", "elf_i386", "--oformat", "binary", "-Ttext", "0x100", "-e", "_start", "-o", tmp, obj], {
        stdio: ["ignore", "pipe", "pipe"],
      });
      fs.renameSync(tmp, out);
    } catch (e) {
      const msg = e.stderr ? e.stderr.toString() : String(e);
      throw new Error(`assembling ${src} failed:\n${msg}`);
    } finally {
      fs.rmSync(obj, { force: true });
      fs.rmSync(tmp, { force: true });
    }
  }
  return new Uint8Array(fs.readFileSync(out));
}
