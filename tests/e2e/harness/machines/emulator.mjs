// SPDX-License-Identifier: GPL-3.0-or-later
// DOSBox and DOSBox-X, the two machines of the `emulators` package, each
// session in its own worker thread (worker.mjs) that keeps the emulator's
// frames and sound.  Drives are host folders in the emulator's file system,
// mounted by the autoexec; a batch file at the end records ERRORLEVEL on the
// harness's own drive.
import { Worker } from "node:worker_threads";
import fs from "node:fs";
import path from "node:path";
import crypto from "node:crypto";
import { createRequire } from "node:module";
import { assembleCom } from "../asm.mjs";
import { splitDosPath } from "../dospath.mjs";
import { silentTailMs } from "../sound.mjs";

const require = createRequire(import.meta.url);
const EMULATORS_VERSION = require("emulators/package.json").version;
const WORKER_URL = new URL("../worker.mjs", import.meta.url);
const DEFAULT_BOOT_TIMEOUT = 15000;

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
function buildInit(name, opts, marker) {
  const hd = (opts.harnessDrive || "Y").toUpperCase();
  const entries = [];
  const add = (p, contents) => entries.push({ path: p, contents: toBytes(contents) });
  const files = opts.files || {};
  for (const [file, data] of Object.entries(files)) add(`c/${file.replace(/\\/g, "/")}`, data);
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
    for (const [file, data] of Object.entries(d.files || {})) add(`${dir}/${file.replace(/\\/g, "/")}`, data);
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
  const machineConf = name === "dosboxx" ? "[dosbox]\nfastbioslogo=true\n[mixer]\nblocksize=4096\n" : "";
  const conf =
    `[sdl]\nautolock=false\n${machineConf}[cpu]\ncycles=${cycles}\n` +
    confSections(opts.extraConf) +
    `[autoexec]\n` +
    autoexec.join("\n") +
    "\n";
  add(".jsdos/dosbox.conf", conf);
  return { entries, hostDirs, harnessDrive: hd, conf };
}

/** Request/response messages to one worker thread, and its events. */
class WorkerLink {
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

const wasmModules = new Map();
/** The machine's compiled WebAssembly, shared by all sessions of this process. */
function wasmModuleFor(name) {
  if (!wasmModules.has(name)) {
    const dist = path.join(path.dirname(require.resolve("emulators/package.json")), "dist");
    const file = path.join(dist, name === "dosboxx" ? "wdosbox-x.wasm" : "wdosbox.wasm");
    wasmModules.set(name, WebAssembly.compile(fs.readFileSync(file)));
  }
  return wasmModules.get(name);
}

/** One running emulator (the interface of harness/machine.mjs). */
class EmulatorRun {
  constructor(name, link, layout) {
    this.name = name;
    this.link = link;
    this.layout = layout;
  }
  get dead() {
    return this.link.dead;
  }
  frame({ after = 0, timeout = 0 } = {}) {
    return this.link.call("frame", { after, timeout }, timeout + 10000);
  }
  keys(events) {
    return this.link.call("keys", { events }, 60000);
  }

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
  async readFile(dosPath) {
    const hp = this._hostPath(dosPath, await this.link.call("tree"));
    if (!hp || hp.node.nodes) return null;
    return this.link.call("readFile", { path: hp.host });
  }
  async fileExists(dosPath) {
    const hp = this._hostPath(dosPath, await this.link.call("tree"));
    return !!(hp && !hp.node.nodes);
  }
  async listDir(dosPath) {
    const hp = this._hostPath(dosPath, await this.link.call("tree"));
    if (!hp || !hp.node.nodes) return null;
    return hp.node.nodes.map((n) => ({ name: n.name, size: n.size, dir: !!n.nodes }));
  }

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
    throw Object.assign(new Error(`the program did not finish within ${timeout} ms (${this.name})`), { timedOut: true });
  }
  stdout() {
    return this.link.call("stdout");
  }

  sound() {
    return this.link.call("sound", { from: 0 }, 30000);
  }
  async waitForSilence({ ms = 150, afterMs = 0, timeout = 15000 } = {}) {
    const deadline = Date.now() + timeout;
    for (;;) {
      const { samples, rate } = await this.sound();
      const total = (samples.length / rate) * 1000;
      if (total >= afterMs && silentTailMs(samples, rate) >= ms) return total;
      const left = deadline - Date.now();
      if (left <= 0) throw new Error(`no ${ms} ms of silence within ${timeout} ms (${this.name}); ${Math.round(total)} ms of sound so far`);
      await this.frame({ after: Infinity, timeout: Math.min(left, 100) });
    }
  }
  /** The sound is on its time line as it comes: nothing to wait for. */
  async finish() {}
  hold(ms, { times = 1, gapMs = 0 } = {}) {
    return this.link.call("hold", { ms, times, gapMs }, times * (ms + gapMs) + 10000);
  }

  async close() {
    this.link.closing = true;
    try {
      await this.link.call("exit", {}, 5000);
    } catch (e) {
      // terminated below regardless
    }
    await this.link.worker.terminate();
  }
}

async function startEmulator(name, opts) {
  const bootTimeout = opts.bootTimeout || DEFAULT_BOOT_TIMEOUT;
  const maxAttempts = opts.attempts || 3;
  const failures = [];
  for (let attempt = 1; attempt <= maxAttempts; attempt++) {
    const marker = `TVR-BOOT-${crypto.randomBytes(4).toString("hex")}`;
    const layout = buildInit(name, opts, marker);
    const files = layout.entries.map((e) => ({ path: e.path, contents: e.contents }));
    const t0 = Date.now();
    const worker = new Worker(WORKER_URL, { workerData: { backend: name, files, bootMarker: marker, wasmModule: await wasmModuleFor(name) } });
    const link = new WorkerLink(worker);
    const ev = await link.waitEvent(["boot", "failed"], bootTimeout);
    if (ev && ev.event === "boot") {
      const run = new EmulatorRun(name, link, layout);
      Object.assign(run, { bootMs: Date.now() - t0, attempts: attempt, startFailures: failures });
      return run;
    }
    failures.push(ev ? `${ev.event}: ${ev.error || ""}` : `no autoexec within ${bootTimeout} ms; console: ${JSON.stringify(await link.call("stdout", {}, 2000).catch((e) => e.message))}`);
    process.stderr.write(`[e2e] ${name} start attempt ${attempt} failed (${failures[failures.length - 1].split("\n")[0]})\n`);
    await worker.terminate().catch(() => {});
  }
  throw new Error(`${name} did not start after ${maxAttempts} attempts:\n${failures.join("\n")}`);
}

const emulator = (name, title, capabilities) => ({
  name,
  title,
  version: () => EMULATORS_VERSION,
  // the first session in a process is slow while V8 optimises the emulator
  slowFirstSession: true,
  capabilities,
  start: (opts) => startEmulator(name, opts),
});

export const machines = [
  emulator("dosbox", "DOSBox", {
    "measures silences": true,
    "mounted folders": true,
    "holds the emulator": true,
    "BIOS bell": true,
    "every frame": true,
    "emulated time": true,
    tones: { pitch: 0.005, periods: 1 },
  }),
  emulator("dosboxx", "DOSBox-X", {
    "measures silences": true,
    "mounted folders": true,
    "holds the emulator": true,
    "BIOS bell": true,
    "every frame": true,
    "emulated time": true,
    "exact tones": true,
    tones: { pitch: 0.001, periods: 0.25 },
    "Ctrl+Break": true,
    "doubled mode 13h": true,
    "read-only drives": { drive: "D", options: { readonly: true } },
  }),
];
