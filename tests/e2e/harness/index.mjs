// SPDX-License-Identifier: GPL-3.0-or-later
// End-to-end harness: runs DOS programs headless on one of the machines of
// machine.mjs (DOSBox and DOSBox-X of the `emulators` package, FreeDOS on
// QEMU) and reads back what a user would see, hear and find on disk.  One
// session at a time.
import fs from "node:fs";
import path from "node:path";
import crypto from "node:crypto";
import { createRequire } from "node:module";
import { assembleCom, BUILD_DIR, E2E_DIR } from "./asm.mjs";
import { keyCode, charKeys } from "./keys.mjs";
import { machineNamed, capability } from "./machine.mjs";
import {
  TextScreen,
  learnGlyphs,
  glyphIndex,
  textGeometry,
  cursorFromFramePair,
  picture,
  comparePicture,
  TEXT_ROWS,
} from "./screen.mjs";
import { analyseTones } from "./sound.mjs";
export { qemuToneTolerance } from "./machines/qemu.mjs";
export { MACHINES, CAPABILITIES, capability, machinesWith } from "./machine.mjs";

export { assembleCom, BUILD_DIR, E2E_DIR } from "./asm.mjs";
export { KEY, keyCode } from "./keys.mjs";
export { EGA_RGB, COLOR_NAMES, dac6to8, cp437ToUnicode, unicodeTo437, TextScreen } from "./screen.mjs";
export { analyseTones } from "./sound.mjs";

const require = createRequire(import.meta.url);
export const EMULATORS_VERSION = require("emulators/package.json").version;
/** The two emulators of the `emulators` package (warmUp's default). */
export const BACKENDS = ["dosbox", "dosboxx"];
/** FreeDOS on QEMU: a real DOS kernel on a real BIOS (harness/machines/qemu.mjs). */
export const REAL_KERNEL = "qemu";

const KEY_GAP_MS = 25;

let activeSession = null;
const glyphCache = new Map();

/** What a wait predicate sees: the latest frame, decoded on demand. */
export class Snapshot {
  constructor(session, frame) {
    this.session = session;
    this.frame = frame;
    this._text = undefined;
  }
  get isText() {
    return !!textGeometry(this.frame);
  }
  /** The decoded TextScreen (throws if the frame is not 80x25 text). */
  get screen() {
    if (this._text === undefined) this._text = new TextScreen(this.frame, this.session.glyphs);
    return this._text;
  }
  cell(col, row) {
    return this.screen.cell(col, row);
  }
  rowText(row, fromCol, toCol) {
    return this.screen.rowText(row, fromCol, toCol);
  }
  find(text) {
    return this.screen.find(text);
  }
  text() {
    return this.screen.cells();
  }
  toString() {
    return this.screen.toString();
  }
  pixels() {
    return picture(this.frame);
  }
  matchesPicture(palette6, indices) {
    return comparePicture(this.frame, palette6, indices);
  }
}

function describeFrame(session, frame) {
  if (!frame) return "(no frame received yet)";
  if (textGeometry(frame)) {
    try {
      const scr = new TextScreen(frame, session.glyphs);
      const lines = [];
      for (let r = 1; r <= TEXT_ROWS; r++) lines.push(`${String(r).padStart(2)}|${scr.rowText(r)}|`);
      return `screen (${frame.width}x${frame.height}):\n${lines.join("\n")}`;
    } catch (e) {
      return `frame ${frame.width}x${frame.height} (${e.message})`;
    }
  }
  return `frame ${frame.width}x${frame.height} (graphics)`;
}

export class DosSession {
  constructor({ backend, machine, glyphs }) {
    this.backend = backend;
    /** The running machine underneath (machine.mjs). */
    this.machine = machine;
    this.glyphs = glyphs;
    this.bootMs = machine.bootMs;
    this.attempts = machine.attempts;
    this.startFailures = machine.startFailures;
    this.lastFrame = null;
    this.closed = false;
  }

  /** This machine's capability `cap` (machine.mjs): its value, or undefined. */
  has(cap) {
    return capability(this.backend, cap);
  }
  _needs(cap, what) {
    if (!this.has(cap)) throw new Error(`${what} needs a machine with "${cap}"; ${this.backend} has not`);
  }

  // ---- frames and screen -------------------------------------------------

  /** Latest frame {seq,width,height,rgb}; with `after`, waits (bounded) for a newer one. */
  async frame({ after = 0, timeout = 0 } = {}) {
    const f = await this.machine.frame({ after, timeout });
    if (f) this.lastFrame = f;
    return f || (after === 0 ? this.lastFrame : null);
  }

  /** Snapshot of the latest frame (waits up to `timeout` ms for a first frame). */
  async snapshot({ timeout = 5000 } = {}) {
    let f = await this.frame();
    if (!f) f = await this.frame({ after: 0, timeout });
    if (!f) throw new Error(`no frame within ${timeout} ms`);
    return new Snapshot(this, f);
  }

  /** Decoded 80x25 text of the latest frame: TextScreen (cell(col,row), rowText(row), ...). */
  async screen(opts) {
    return (await this.snapshot(opts)).screen;
  }
  /** 25 rows x 80 cells {ch, fg, bg, cursor}. */
  async text(opts) {
    return (await this.screen(opts)).cells();
  }
  async rowText(row, opts) {
    return (await this.screen(opts)).rowText(row);
  }
  async cell(col, row, opts) {
    return (await this.screen(opts)).cell(col, row);
  }
  /** 320x200 picture of the latest frame: {width, height, rgb}. */
  async pixels(opts) {
    return (await this.snapshot(opts)).pixels();
  }
  async matchesPicture(palette6, indices, opts) {
    return (await this.snapshot(opts)).matchesPicture(palette6, indices);
  }

  /**
   * Wait until predicate(snapshot) is truthy; re-checked on every new frame
   * and at least every `poll` ms.  Returns the predicate's value.
   */
  async waitFor(predicate, { timeout = 10000, poll = 100, what = "condition" } = {}) {
    const deadline = Date.now() + timeout;
    let lastErr = null;
    let f = await this.frame();
    for (;;) {
      if (f) {
        try {
          const v = await predicate(new Snapshot(this, f));
          if (v) return v;
          lastErr = null;
        } catch (e) {
          lastErr = e;
        }
      }
      const left = deadline - Date.now();
      if (left <= 0) break;
      const next = await this.frame({ after: f ? f.seq : 0, timeout: Math.min(left, poll) });
      if (next) f = next;
    }
    const stdout = await this.stdout().catch(() => "");
    throw new Error(
      `timed out after ${timeout} ms waiting for ${what} (${this.backend})` +
        (lastErr ? `\nlast check failed: ${lastErr.message}` : "") +
        `\n${describeFrame(this, f)}` +
        `\nDOS console output (tail):\n${String(stdout).slice(-600)}`,
    );
  }

  /** Wait until `text` stands at 1-based (col,row). */
  waitForText(col, row, text, { timeout = 10000 } = {}) {
    return this.waitFor((s) => s.rowText(row, col, Math.min(80, col + [...text].length - 1)) === text, {
      timeout,
      what: `${JSON.stringify(text)} at col ${col}, row ${row}`,
    });
  }
  /** Wait until `text` appears anywhere; returns its 1-based {col,row}. */
  waitForString(text, { timeout = 10000 } = {}) {
    return this.waitFor((s) => s.find(text), { timeout, what: `${JSON.stringify(text)} on screen` });
  }
  /** Wait until the screen is the given 320x200 picture; returns the comparison. */
  waitForPicture(palette6, indices, { timeout = 10000 } = {}) {
    let last = null;
    return this.waitFor(
      (s) => {
        last = s.matchesPicture(palette6, indices);
        if (!last.ok) throw new Error(`${last.mismatches} pixels differ, first ${JSON.stringify(last.first)}`);
        return last;
      },
      { timeout, what: "the expected picture" },
    );
  }

  /**
   * The text cursor's 1-based {col,row}, found from its blinking; null when
   * no blinking cursor is seen within `timeout` ms (e.g. it is hidden).
   */
  async cursor({ timeout = 2500 } = {}) {
    const deadline = Date.now() + timeout;
    let prev = null;
    let f = await this.frame();
    for (;;) {
      if (f && textGeometry(f)) {
        const at = new TextScreen(f, this.glyphs).cursorCell();
        if (at) return at;
        const pair = prev ? cursorFromFramePair(prev, f) : null;
        if (pair) return pair;
        prev = f;
      }
      const left = deadline - Date.now();
      if (left <= 0) return null;
      const next = await this.frame({ after: f ? f.seq : 0, timeout: left });
      if (next) f = next;
    }
  }

  // ---- keyboard ----------------------------------------------------------

  /** Raw key events: [{code, pressed, gapMs}] (codes from KEY / keyCode()). */
  keyEvents(events) {
    return this.machine.keys(events);
  }
  /** Type a string on a US keyboard ('\r' or '\n' is Enter). */
  type(text, { gapMs = KEY_GAP_MS } = {}) {
    const ev = [];
    for (const { code, shift } of charKeys(text)) {
      if (shift) ev.push({ code: 340, pressed: true, gapMs });
      ev.push({ code, pressed: true, gapMs }, { code, pressed: false, gapMs });
      if (shift) ev.push({ code: 340, pressed: false, gapMs });
    }
    return this.keyEvents(ev);
  }
  /** Press and release one key by name ('Enter', 'Esc', 'Up', 'F1', 'A', ...), `times` times. */
  press(name, { times = 1, gapMs = KEY_GAP_MS } = {}) {
    const code = keyCode(name);
    const ev = [];
    for (let i = 0; i < times; i++) ev.push({ code, pressed: true, gapMs }, { code, pressed: false, gapMs });
    return this.keyEvents(ev);
  }
  /** Hold keys down in order, release in reverse: chord(['Alt','S']). */
  chord(names, { gapMs = KEY_GAP_MS } = {}) {
    const codes = names.map(keyCode);
    const ev = codes.map((code) => ({ code, pressed: true, gapMs }));
    for (const code of [...codes].reverse()) ev.push({ code, pressed: false, gapMs });
    return this.keyEvents(ev);
  }
  ctrlC() {
    return this.chord(["Ctrl", "C"]);
  }
  /** Left Ctrl + Pause (raises INT 1Bh in DOSBox-X; DOSBox ignores it). */
  ctrlBreak() {
    return this.chord(["Ctrl", "Pause"]);
  }

  // ---- files ---------------------------------------------------------------

  /** Contents of a DOS file ('C:\\OUT.TXT', 'A:\\X.SCR', 'OUT.TXT' = on C:) or null if absent. */
  readFile(dosPath) {
    return this.machine.readFile(dosPath);
  }
  fileExists(dosPath) {
    return this.machine.fileExists(dosPath);
  }
  /** Names (and sizes) in a DOS folder: [{name, size, dir}] or null if absent. */
  listDir(dosPath) {
    return this.machine.listDir(dosPath);
  }

  /** Exit code of the last command, once it has finished (bounded wait). */
  async exitCode({ timeout = 20000 } = {}) {
    try {
      return await this.machine.exitCode({ timeout });
    } catch (e) {
      if (!e.timedOut) throw e;
      e.message += `\n${describeFrame(this, await this.frame().catch(() => this.lastFrame))}`;
      throw e;
    }
  }
  /** Every command's exit code so far, in order ("every exit code"). */
  exitCodes() {
    this._needs("every exit code", "exitCodes()");
    return this.machine.exitCodes();
  }
  /**
   * Types a command at the prompt of a session started with `shell: true`
   * ("shell") and returns its exit code once it has ended.
   */
  run(commandLine, { timeout = 30000 } = {}) {
    this._needs("shell", "run()");
    return this.machine.run(commandLine, { timeout, type: (t) => this.type(t) });
  }

  /** Everything DOS wrote to its console (also redirected output), for debugging. */
  stdout() {
    return this.machine.stdout();
  }

  // ---- sound ---------------------------------------------------------------

  /**
   * All sound since the session started: {samples: Float32Array, rate,
   * stale: {pushes, samples, at}}.  Samples the emulator sent again because
   * it had fallen behind real time are left out (harness/worker.mjs);
   * `stale` counts them, `at` as [index in samples, count].
   */
  sound() {
    return this.machine.sound();
  }
  /**
   * Keeps the emulator's thread busy for `ms` of host time, `times` times
   * with `gapMs` between, as a loaded host would (for the harness's tests).
   */
  holdEmulator(ms, { times = 1, gapMs = 0 } = {}) {
    this._needs("holds the emulator", "holdEmulator()");
    return this.machine.hold(ms, { times, gapMs });
  }
  /** Segments {kind:'tone'|'silence', hz, ms, startMs} of the sound so far. */
  async tones(opts) {
    const { samples, rate } = await this.sound();
    return analyseTones(samples, rate, opts);
  }
  /**
   * Wait until the sound ends in at least `ms` of silence after at least
   * `afterMs` of sound in total (bounded by `timeout`).
   */
  waitForSilence({ ms = 150, afterMs = 0, timeout = 15000 } = {}) {
    return this.machine.waitForSilence({ ms, afterMs, timeout });
  }
  /**
   * Afterwards sound() holds everything the program played: on a machine
   * that writes its sound late (QEMU) this ends the machine; its disks and
   * sound can still be read until the session closes.
   */
  finish() {
    return this.machine.finish();
  }

  // ---- lifetime --------------------------------------------------------------

  async close() {
    if (this.closed) return;
    this.closed = true;
    try {
      await this.machine.close();
    } finally {
      if (activeSession === this) activeSession = null;
    }
  }
}

async function startRaw(opts, glyphs) {
  const backend = opts.backend || "dosbox";
  const m = machineNamed(backend);
  if (activeSession) throw new Error("another emulator session is still open: close it first (sessions run one at a time)");
  const machine = await m.start(opts, { glyphs });
  const s = new DosSession({ backend, machine, glyphs });
  activeSession = s;
  return s;
}

const GLYPH_TABLE_FORMAT = "masks-v1";
function glyphCachePath(backend) {
  const src = fs.readFileSync(path.join(E2E_DIR, "fixtures", "glyphs.S"));
  const h = crypto.createHash("sha256").update(src).update(GLYPH_TABLE_FORMAT).digest("hex").slice(0, 12);
  const version = machineNamed(backend).version();
  return path.join(BUILD_DIR, `glyphs-${backend}-${version}-${h}.json`);
}

/**
 * The glyph table of a backend: learnt once from the emulator (a session
 * running fixtures/glyphs.S) and kept in memory and under build/.
 */
export async function glyphsFor(backend) {
  if (glyphCache.has(backend)) return glyphCache.get(backend);
  const file = glyphCachePath(backend);
  let table = null;
  try {
    table = JSON.parse(fs.readFileSync(file, "utf8"));
  } catch (e) {
    table = null;
  }
  if (!table) {
    const s = await startRaw({ backend, files: { "GLYPHS.COM": assembleCom("glyphs") }, commands: ["GLYPHS.COM"] }, null);
    try {
      table = await s.waitFor((snap) => learnGlyphs(snap.frame), { timeout: 20000, what: "the font screen" });
    } finally {
      await s.close();
    }
    fs.mkdirSync(BUILD_DIR, { recursive: true });
    const tmp = `${file}.${process.pid}.tmp`;
    fs.writeFileSync(tmp, JSON.stringify(table));
    fs.renameSync(tmp, file);
  }
  const index = glyphIndex(table);
  glyphCache.set(backend, index);
  return index;
}

/**
 * Start a DOS session.  Options:
 *   backend   'dosbox' | 'dosboxx' | 'qemu' (MACHINES; the options after files
 *             are those of the emulator machines, see tests/e2e/README.md)
 *   files     {'NAME.EXE': Uint8Array|string, 'SUB/X.SCR': ...} on C: (the current drive)
 *   drives    {A: {files, type:'floppy', freesize, readonly, label}, D: {...}}; C: options too
 *   commands  lines run on C: after the mounts; the last one's exit code is kept
 *   cycles    'fixed 20000' (default) | 'max' | a number
 *   extraConf dosbox.conf text, or {section: {key: value}}
 *   cls       clear the screen before the commands (default true)
 */
export async function startDos(opts = {}) {
  const backend = opts.backend || "dosbox";
  const glyphs = await glyphsFor(backend);
  return startRaw(opts, glyphs);
}

/**
 * Run `fn(session)` with a session that is always closed afterwards.  If the
 * emulator itself dies during `fn` (DOSBox-X under js-dos occasionally
 * traps with "RuntimeError: unreachable" while writing to the console), the
 * whole of `fn` runs again on a fresh session, at most `retries` times.
 */
export async function withDos(opts, fn, { retries = 2 } = {}) {
  for (let attempt = 0; ; attempt++) {
    const s = await startDos(opts);
    try {
      return await fn(s);
    } catch (e) {
      const dead = s.machine.dead;
      if (dead && dead.emulatorCrash && attempt < retries) {
        process.stderr.write(`[e2e] ${s.backend} died during the session (${String(dead.message).split("\n")[0]}); running it again\n`);
        continue;
      }
      throw e;
    } finally {
      await s.close();
    }
  }
}

/**
 * One short session per backend so that later sessions in this process run
 * at steady speed (the first one is slow while V8 optimises the emulator).
 */
export async function warmUp(backends = BACKENDS) {
  for (const backend of backends) {
    await glyphsFor(backend);
    if (!machineNamed(backend).slowFirstSession) continue;
    await withDos({ backend, files: { "GLYPHS.COM": assembleCom("glyphs") }, commands: ["GLYPHS.COM"] }, async (s) => {
      await s.waitFor((snap) => learnGlyphs(snap.frame), { timeout: 20000, what: "the font screen" });
      // keep it running until V8 has finished optimising the emulator's code
      // in the background (the process's CPU use falls to that of one idle
      // emulator), at most a few seconds
      const deadline = Date.now() + 8000;
      while (Date.now() < deadline) {
        const u0 = process.cpuUsage();
        const t0 = Date.now();
        await s.frame({ after: Infinity, timeout: 250 });
        const u = process.cpuUsage(u0);
        if ((u.user + u.system) / 1000 / Math.max(1, Date.now() - t0) < 0.6) break;
      }
    });
  }
}
