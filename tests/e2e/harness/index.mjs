// SPDX-License-Identifier: GPL-3.0-or-later
// End-to-end harness: runs DOS programs headless in DOSBox or DOSBox-X (the
// `emulators` package) and reads back what a user would see, hear and find
// on disk.  One session at a time, each in its own worker thread.
import { Worker } from "node:worker_threads";
import fs from "node:fs";
import path from "node:path";
import crypto from "node:crypto";
import { createRequire } from "node:module";
import { assembleCom, BUILD_DIR, E2E_DIR } from "./asm.mjs";
import { keyCode, charKeys } from "./keys.mjs";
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
import { analyseTones, silentTailMs } from "./sound.mjs";
import { startQemu, qemuVersion } from "./qemu.mjs";
import { splitDosPath } from "./dospath.mjs";
export { qemuToneTolerance } from "./qemu.mjs";

export { assembleCom, BUILD_DIR, E2E_DIR } from "./asm.mjs";
export { KEY, keyCode } from "./keys.mjs";
export { EGA_RGB, COLOR_NAMES, dac6to8, cp437ToUnicode, unicodeTo437, TextScreen } from "./screen.mjs";
export { analyseTones } from "./sound.mjs";

const require = createRequire(import.meta.url);
export const EMULATORS_VERSION = require("emulators/package.json").version;
export const BACKENDS = ["dosbox", "dosboxx"];
/** FreeDOS on QEMU: a real DOS kernel on a real BIOS (harness/qemu.mjs). */
export const REAL_KERNEL = "qemu";

const WORKER_URL = new URL("./worker.mjs", import.meta.url);
const DEFAULT_BOOT_TIMEOUT = 15000;
const KEY_GAP_MS = 25;

let activeSession = null;
const glyphCache = new Map();

function toBytes(v) {
  if (v instanceof Uint8Array) return new Uint8Array(v); // own copy, never a pooled Buffer
  if (typeof v === "string") return new Uint8Array(Buffer.from(v, "latin1"));
  if (v instanceof ArrayBuffer) return new Uint8Array(v.slice(0));
  throw new TypeError("file contents must be a Uint8Array or a string");
}

function confSections(extraConf) {
  if (!extraConf) return "";
  if (typeof extraConf === "string") return extraConf.trim() + "\n";
  let s = "";
  for (const [section, kv] of Object.entries(extraConf)) {
    s += `[${section}]\n`;
    for (const [k, v] of Object.entries(kv)) s += `${k}=${v}\n`;
  }
  return s;
}

function exitCodeBatch(drive) {
  // Chained (not CALLed) from the autoexec, so ERRORLEVEL is still the last
  // program's.  IF lines carry no redirection: DOS would create the file
  // even when the condition is false.
  const lines = [];
  for (let n = 255; n >= 1; n--) lines.push(`if errorlevel ${n} goto x${n}`);
  lines.push(`echo 0 END> ${drive}:\\EXIT.TXT`, "goto park");
  for (let n = 255; n >= 1; n--) lines.push(`:x${n}`, `echo ${n} END> ${drive}:\\EXIT.TXT`, "goto park");
  lines.push(":park", `${drive}:\\HANG.COM`, "");
  return lines.join("\r\n");
}

/**
 * Lay out the emulator's file system and dosbox.conf for a session.
 * Host folders: c/ is C:, h/ is the harness drive, h/M_x the other mounts.
 */
function buildInit(opts, marker) {
  const hd = (opts.harnessDrive || "Y").toUpperCase();
  const entries = [];
  const add = (p, contents) => entries.push({ path: p, contents: toBytes(contents) });
  const files = opts.files || {};
  for (const [name, data] of Object.entries(files)) add(`c/${name.replace(/\\/g, "/")}`, data);
  add("h/HANG.COM", assembleCom("hang"));
  add("h/CLS.COM", assembleCom("cls"));
  add("h/TVRFIN.BAT", exitCodeBatch(hd));
  const drives = { ...(opts.drives || {}) };
  const mountLines = [];
  const cOpts = drives.C || {};
  delete drives.C;
  const mountOpts = (d) => {
    let s = "";
    if (d.type) s += ` -t ${d.type}`;
    if (d.freesize !== undefined) s += ` -freesize ${d.freesize}`;
    if (d.label) s += ` -label ${d.label}`;
    if (d.readonly) s += " -ro";
    return s;
  };
  if (Object.keys(files).length === 0) mountLines.push(`md ${hd}:\\M_C > nul`, `mount c h/M_C${mountOpts(cOpts)} > nul`);
  else mountLines.push(`mount c c${mountOpts(cOpts)} > nul`);
  const hostDirs = { C: Object.keys(files).length === 0 ? "h/M_C" : "c", [hd]: "h" };
  for (const [letterRaw, d] of Object.entries(drives)) {
    const letter = letterRaw.toUpperCase();
    if (letter === hd) throw new Error(`drive ${letter} is the harness drive; pick another harnessDrive`);
    const dir = `h/M_${letter}`;
    hostDirs[letter] = dir;
    for (const [name, data] of Object.entries(d.files || {})) add(`${dir}/${name.replace(/\\/g, "/")}`, data);
    if (!d.files || Object.keys(d.files).length === 0) mountLines.push(`md ${hd}:\\M_${letter} > nul`);
    mountLines.push(`mount ${letter.toLowerCase()} ${dir}${mountOpts(d)} > nul`);
  }
  const cycles = opts.cycles === undefined ? "fixed 20000" : typeof opts.cycles === "number" ? `fixed ${opts.cycles}` : opts.cycles;
  const autoexec = [
    "@echo off",
    `mount ${hd.toLowerCase()} h > nul`,
    ...mountLines,
    `echo ${marker}> nul`,
    ...(opts.cls === false ? [] : [`${hd}:\\CLS.COM`]),
    "c:",
    ...(opts.commands || []),
    `${hd}:\\TVRFIN.BAT`,
  ];
  // DOSBox-X: skip the BIOS logo pause (which also causes
  // a burst of sound dropouts just after it).  startbanner=false is not used:
  // with it the shell sometimes dies printing its first line ("unreachable").
  // Its mixer throws samples away once more than two blocks of them wait to
  // be sent, as they do after the emulator has caught up on a busy host: a
  // tone then came out short and up to 1 % sharp.  Blocks of 4096 samples
  // put that at 170 ms of lag, within its 16384-sample buffer.
  const backendConf = opts.backend === "dosboxx" ? "[dosbox]\nfastbioslogo=true\n[mixer]\nblocksize=4096\n" : "";
  const conf =
    `[sdl]\nautolock=false\n${backendConf}[cpu]\ncycles=${cycles}\n` +
    confSections(opts.extraConf) +
    `[autoexec]\n` +
    autoexec.join("\n") +
    "\n";
  add(".jsdos/dosbox.conf", conf);
  return { entries, hostDirs, harnessDrive: hd, conf };
}

class WorkerSession {
  constructor(worker) {
    this.worker = worker;
    this.nextId = 1;
    this.pending = new Map();
    this.events = [];
    this.eventWaiters = [];
    this.dead = null;
    worker.on("message", (m) => {
      if (m.id !== undefined) {
        const p = this.pending.get(m.id);
        if (!p) return;
        this.pending.delete(m.id);
        clearTimeout(p.timer);
        if (m.ok) p.resolve(m.value);
        else p.reject(new Error(m.error));
      } else if (m.event) {
        this.events.push(m);
        for (const w of this.eventWaiters.splice(0)) w();
      }
    });
    const die = (err) => {
      this.dead = err;
      for (const p of this.pending.values()) {
        clearTimeout(p.timer);
        // after a deliberate close, requests still under way (e.g. a key
        // press nobody awaited) just end
        if (this.closing) p.resolve(undefined);
        else p.reject(err);
      }
      this.pending.clear();
      for (const w of this.eventWaiters.splice(0)) w();
    };
    const crash = (msg) => Object.assign(new Error(msg), { emulatorCrash: true });
    worker.on("error", (e) => die(crash(`emulator worker failed: ${e && e.stack ? e.stack : e}`)));
    worker.on("exit", (code) => die(crash(`emulator worker exited (${code})`)));
  }
  call(op, args = {}, timeoutMs = 20000) {
    if (this.dead) return Promise.reject(this.dead);
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`emulator did not answer "${op}" within ${timeoutMs} ms`));
      }, timeoutMs);
      this.pending.set(id, { resolve, reject, timer });
      this.worker.postMessage({ id, op, ...args });
    });
  }
  async waitEvent(names, timeoutMs) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const e = this.events.find((ev) => names.includes(ev.event));
      if (e) return e;
      if (this.dead) return { event: "dead", error: String(this.dead.message) };
      const left = deadline - Date.now();
      if (left <= 0) return null;
      await new Promise((r) => {
        const t = setTimeout(r, left);
        this.eventWaiters.push(() => {
          clearTimeout(t);
          r();
        });
      });
    }
  }
}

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
  constructor({ backend, ws, layout, glyphs, bootMs, attempts }) {
    this.backend = backend;
    this.ws = ws;
    this.layout = layout;
    this.glyphs = glyphs;
    this.bootMs = bootMs;
    this.attempts = attempts;
    this.lastFrame = null;
    this.closed = false;
  }

  // ---- frames and screen -------------------------------------------------

  /** Latest frame {seq,width,height,rgb}; with `after`, waits (bounded) for a newer one. */
  async frame({ after = 0, timeout = 0 } = {}) {
    const f = await this.ws.call("frame", { after, timeout }, timeout + 10000);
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
    const stdout = await this.ws.call("stdout", {}, 5000).catch(() => "");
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
    return this.ws.call("keys", { events }, 60000);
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

  _hostPath(dosPath, tree) {
    const { drive, path: p } = splitDosPath(dosPath);
    const root = this.layout.hostDirs[drive];
    if (!root) throw new Error(`drive ${drive}: is not mounted in this session`);
    // walk the tree case-insensitively, as DOS would
    let node = tree;
    const hostParts = [];
    for (const part of root.split("/")) {
      node = node && node.nodes && node.nodes.find((n) => n.name === part);
      hostParts.push(part);
    }
    for (const part of p.split("\\").filter(Boolean)) {
      const next = node && node.nodes && node.nodes.find((n) => n.name.toUpperCase() === part.toUpperCase());
      if (!next) return null;
      node = next;
      hostParts.push(next.name);
    }
    return { host: hostParts.join("/"), node };
  }

  /** Contents of a DOS file ('C:\\OUT.TXT', 'A:\\X.SCR', 'OUT.TXT' = on C:) or null if absent. */
  async readFile(dosPath) {
    const tree = await this.ws.call("tree");
    const hp = this._hostPath(dosPath, tree);
    if (!hp || hp.node.nodes) return null;
    return this.ws.call("readFile", { path: hp.host });
  }
  async fileExists(dosPath) {
    const tree = await this.ws.call("tree");
    const hp = this._hostPath(dosPath, tree);
    return !!(hp && !hp.node.nodes);
  }
  /** Names (and sizes) in a DOS folder: [{name, size, dir}] or null if absent. */
  async listDir(dosPath) {
    const tree = await this.ws.call("tree");
    const hp = this._hostPath(dosPath, tree);
    if (!hp || !hp.node.nodes) return null;
    return hp.node.nodes.map((n) => ({ name: n.name, size: n.size, dir: !!n.nodes }));
  }

  /** Exit code of the last command, once it has finished (bounded wait). */
  async exitCode({ timeout = 20000 } = {}) {
    const hd = this.layout.harnessDrive;
    const deadline = Date.now() + timeout;
    let f = await this.frame();
    for (;;) {
      const data = await this.readFile(`${hd}:\\EXIT.TXT`);
      if (data) {
        const m = /^(\d+) END/.exec(Buffer.from(data).toString("latin1"));
        if (m) return Number(m[1]);
      }
      const left = deadline - Date.now();
      if (left <= 0) break;
      const next = await this.frame({ after: f ? f.seq : 0, timeout: Math.min(left, 100) });
      if (next) f = next;
    }
    throw new Error(`the program did not finish within ${timeout} ms (${this.backend})\n${describeFrame(this, f)}`);
  }

  /** Everything DOS wrote to its console (also redirected output), for debugging. */
  stdout() {
    return this.ws.call("stdout");
  }

  // ---- sound ---------------------------------------------------------------

  /**
   * All sound since the session started: {samples: Float32Array, rate,
   * stale: {pushes, samples, at}}.  Samples the emulator sent again because
   * it had fallen behind real time are left out (harness/worker.mjs);
   * `stale` counts them, `at` as [index in samples, count].
   */
  sound() {
    return this.ws.call("sound", { from: 0 }, 30000);
  }
  /**
   * Keeps the emulator's thread busy for `ms` of host time, `times` times
   * with `gapMs` between, as a loaded host would (for the harness's tests).
   */
  holdEmulator(ms, { times = 1, gapMs = 0 } = {}) {
    return this.ws.call("hold", { ms, times, gapMs }, times * (ms + gapMs) + 10000);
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
  async waitForSilence({ ms = 150, afterMs = 0, timeout = 15000 } = {}) {
    const deadline = Date.now() + timeout;
    let from = 0;
    for (;;) {
      const { samples, rate } = await this.sound();
      const total = (samples.length / rate) * 1000;
      if (total >= afterMs && silentTailMs(samples, rate) >= ms) return total;
      from = samples.length;
      const left = deadline - Date.now();
      if (left <= 0) throw new Error(`no ${ms} ms of silence within ${timeout} ms (${this.backend}); ${Math.round(total)} ms of sound so far`);
      await this.frame({ after: Infinity, timeout: Math.min(left, 100) });
    }
  }

  // ---- lifetime --------------------------------------------------------------

  async close() {
    if (this.closed) return;
    this.closed = true;
    this.ws.closing = true;
    try {
      await this.ws.call("exit", {}, 5000);
    } catch (e) {
      // terminate below regardless
    }
    try {
      await this.ws.worker.terminate();
    } finally {
      if (activeSession === this) activeSession = null;
    }
  }
}

const wasmModules = new Map();
/** The backend's compiled WebAssembly, shared by all sessions of this process. */
function wasmModuleFor(backend) {
  if (!wasmModules.has(backend)) {
    const dist = path.join(path.dirname(require.resolve("emulators/package.json")), "dist");
    const file = path.join(dist, backend === "dosboxx" ? "wdosbox-x.wasm" : "wdosbox.wasm");
    wasmModules.set(backend, WebAssembly.compile(fs.readFileSync(file)));
  }
  return wasmModules.get(backend);
}

async function startRaw(opts, glyphs) {
  const backend = opts.backend || "dosbox";
  if (backend === REAL_KERNEL) {
    if (activeSession) throw new Error("another emulator session is still open: close it first (sessions run one at a time)");
    const s = await startQemu(opts, { glyphs, SessionClass: DosSession, bootTimeout: opts.bootTimeout });
    activeSession = s;
    return s;
  }
  if (!BACKENDS.includes(backend)) throw new Error(`backend must be one of ${BACKENDS.join(", ")}`);
  if (activeSession) throw new Error("another emulator session is still open: close it first (sessions run one at a time)");
  const bootTimeout = opts.bootTimeout || DEFAULT_BOOT_TIMEOUT;
  const maxAttempts = opts.attempts || 3;
  const failures = [];
  for (let attempt = 1; attempt <= maxAttempts; attempt++) {
    const marker = `TVR-BOOT-${crypto.randomBytes(4).toString("hex")}`;
    const layout = buildInit(opts, marker);
    const files = layout.entries.map((e) => ({ path: e.path, contents: e.contents }));
    const t0 = Date.now();
    const worker = new Worker(WORKER_URL, { workerData: { backend, files, bootMarker: marker, wasmModule: await wasmModuleFor(backend) } });
    const ws = new WorkerSession(worker);
    const ev = await ws.waitEvent(["boot", "failed"], bootTimeout);
    if (ev && ev.event === "boot") {
      const s = new DosSession({ backend, ws, layout, glyphs, bootMs: Date.now() - t0, attempts: attempt });
      s.startFailures = failures;
      activeSession = s;
      return s;
    }
    failures.push(ev ? `${ev.event}: ${ev.error || ""}` : `no autoexec within ${bootTimeout} ms; console: ${JSON.stringify(await ws.call("stdout", {}, 2000).catch((e) => e.message))}`);
    process.stderr.write(`[e2e] ${backend} start attempt ${attempt} failed (${failures[failures.length - 1].split("\n")[0]})\n`);
    await worker.terminate().catch(() => {});
  }
  throw new Error(`${backend} did not start after ${maxAttempts} attempts:\n${failures.join("\n")}`);
}

const GLYPH_TABLE_FORMAT = "masks-v1";
function glyphCachePath(backend) {
  const src = fs.readFileSync(path.join(E2E_DIR, "fixtures", "glyphs.S"));
  const h = crypto.createHash("sha256").update(src).update(GLYPH_TABLE_FORMAT).digest("hex").slice(0, 12);
  const version = backend === REAL_KERNEL ? qemuVersion() : EMULATORS_VERSION;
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
 *   backend   'dosbox' | 'dosboxx'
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
      if (s.ws.dead && s.ws.dead.emulatorCrash && attempt < retries) {
        process.stderr.write(`[e2e] ${s.backend} died during the session (${String(s.ws.dead.message).split("\n")[0]}); running it again\n`);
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
    if (backend === REAL_KERNEL) continue; // QEMU runs outside this process: nothing to warm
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
