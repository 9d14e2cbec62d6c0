// SPDX-License-Identifier: GPL-3.0-or-later
// A real DOS kernel (FreeDOS, from the vendored boot
// floppy) on an emulated PC with a real BIOS (Debian's qemu-system-i386:
// SeaBIOS, its VGA BIOS, a PIT and a PC speaker), headless, no KVM.
//
// The machine: A: the boot floppy (kernel, FreeCOM, the harness's helper
// programs), C: an IDE hard disk with the session's files, B: a second floppy
// and D: a second hard disk when asked for.  QEMU is driven through its QMP
// socket: keys as key-down and key-up events, the screen as a screendump
// (PPM), `quit`.  The helper TELL.COM writes lines to I/O port E9h, QEMU's
// debug console, which is a file here: the boot marker, and after each
// command its exit code (FreeCOM's %ERRORLEVEL%).  The speaker is recorded
// to a WAV file, which holds sound only while the speaker sounds: tone
// lengths and pitches can be measured from it, silences cannot.
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import crypto from "node:crypto";
import { spawn, execFileSync } from "node:child_process";
import { assembleCom, BUILD_DIR, E2E_DIR } from "../asm.mjs";
import { makeHardDisk, makeFloppy, openVolume, HD_HEADS, HD_SECTORS } from "../fat.mjs";
import { TextScreen } from "../screen.mjs";
import { splitDosPath } from "../dospath.mjs";

export const FREEDOS_IMAGE = path.join(E2E_DIR, "freedos", "FREEDOS.IMG");
const QEMU = "qemu-system-i386";
// QEMU writes the recording through a 4 KB stdio buffer: the newest 23 ms
// of sound reach the file only when more sound comes or QEMU ends, so
// tones are measured after `finish()`.  (Higher rates do not help: the
// speaker's voice then falls behind and tones come out short.)
const WAV_RATE = 44100;

/** Version line of the QEMU in use (for glyph caches and reports). */
export function qemuVersion() {
  try {
    return /version ([\d.]+)/.exec(execFileSync(QEMU, ["--version"]).toString())[1];
  } catch (e) {
    throw new Error(`${QEMU} is needed for the real-kernel test bed (scripts/setup.sh installs qemu-system-x86)`);
  }
}

// GLFW-style key codes (keys.mjs) -> QEMU's key names (qcodes).
const QCODE = new Map([
  [32, "spc"], [39, "apostrophe"], [44, "comma"], [45, "minus"], [46, "dot"], [47, "slash"],
  [59, "semicolon"], [61, "equal"], [91, "bracket_left"], [92, "backslash"], [93, "bracket_right"], [96, "grave_accent"],
  [256, "esc"], [257, "ret"], [258, "tab"], [259, "backspace"], [260, "insert"], [261, "delete"],
  [262, "right"], [263, "left"], [264, "down"], [265, "up"], [266, "pgup"], [267, "pgdn"], [268, "home"], [269, "end"],
  [280, "caps_lock"], [281, "scroll_lock"], [282, "num_lock"], [283, "print"], [284, "pause"],
  [330, "kp_decimal"], [331, "kp_divide"], [332, "kp_multiply"], [333, "kp_subtract"], [334, "kp_add"], [335, "kp_enter"],
  [340, "shift"], [341, "ctrl"], [342, "alt"], [344, "shift_r"], [345, "ctrl_r"], [346, "alt_r"],
]);
for (let i = 1; i <= 12; i++) QCODE.set(289 + i, `f${i}`);
for (let i = 0; i <= 9; i++) {
  QCODE.set(48 + i, String(i));
  QCODE.set(320 + i, `kp_${i}`);
}
for (let c = 65; c <= 90; c++) QCODE.set(c, String.fromCharCode(c + 32));

/**
 * How far a tone's length in QEMU's recording may be from the program's:
 * the recording lags the speaker by QEMU's audio buffer (about 25 ms), so a
 * change of pitch comes late and the end of the last sound before a
 * silence can be missing by that much.
 */
export const qemuToneTolerance = () => 30;

/** QEMU's VGA widens a 6-bit DAC value by repeating its lowest bit. */
export const qemuDac6to8 = (v) => ((v & 63) << 2) | ((v & 1) * 3);

const delay = (ms) => new Promise((r) => setTimeout(r, ms));

/** Line-delimited JSON over QEMU's QMP socket; one command at a time. */
class Qmp {
  constructor(socketPath) {
    this.socketPath = socketPath;
    this.buf = "";
    this.waiting = [];
    this.queue = Promise.resolve();
    this.closed = false;
  }
  async connect(deadline) {
    for (;;) {
      try {
        await new Promise((resolve, reject) => {
          const sock = net.createConnection(this.socketPath);
          sock.once("connect", () => {
            this.sock = sock;
            resolve();
          });
          sock.once("error", reject);
        });
        break;
      } catch (e) {
        if (Date.now() > deadline) throw new Error(`QMP socket did not open: ${e.message}`);
        await delay(20);
      }
    }
    this.sock.setEncoding("utf8");
    this.sock.on("data", (d) => {
      this.buf += d;
      let i;
      while ((i = this.buf.indexOf("\n")) >= 0) {
        const line = this.buf.slice(0, i).trim();
        this.buf = this.buf.slice(i + 1);
        if (!line) continue;
        const msg = JSON.parse(line);
        if (msg.event) continue;
        const w = this.waiting.shift();
        if (w) w(msg);
      }
    });
    this.sock.on("close", () => {
      this.closed = true;
      for (const w of this.waiting.splice(0)) w({ error: { desc: "QMP connection closed" } });
    });
    this.sock.on("error", () => {});
    await this.reply(); // greeting
    await this.execute("qmp_capabilities");
  }
  reply() {
    return new Promise((resolve) => this.waiting.push(resolve));
  }
  execute(command, args, timeoutMs = 10000) {
    const run = async () => {
      if (this.closed) throw new Error("QEMU has ended");
      const p = this.reply();
      this.sock.write(JSON.stringify(args ? { execute: command, arguments: args } : { execute: command }) + "\n");
      let timer;
      const msg = await Promise.race([p, new Promise((_, rej) => (timer = setTimeout(() => rej(new Error(`QEMU did not answer ${command} within ${timeoutMs} ms`)), timeoutMs)))]);
      clearTimeout(timer);
      if (msg.error) throw new Error(`QMP ${command}: ${msg.error.desc}`);
      return msg.return;
    };
    const p = this.queue.then(run, run);
    this.queue = p.catch(() => {});
    return p;
  }
  close() {
    if (this.sock) this.sock.destroy();
  }
}

function parsePpm(buf) {
  let pos = 0;
  const token = () => {
    while (buf[pos] === 0x20 || buf[pos] === 0x0a || buf[pos] === 0x0d || buf[pos] === 0x09) pos++;
    const start = pos;
    while (pos < buf.length && buf[pos] > 0x20) pos++;
    return buf.toString("latin1", start, pos);
  };
  if (token() !== "P6") throw new Error("screendump is not a PPM");
  const width = Number(token());
  const height = Number(token());
  token(); // maximum value, 255
  pos++;
  return { width, height, rgb: new Uint8Array(buf.subarray(pos, pos + width * height * 3)) };
}

/** Samples of the speaker recording so far (left channel, -1..1). */
function readWav(file) {
  let buf;
  try {
    buf = fs.readFileSync(file);
  } catch (e) {
    return { samples: new Float32Array(0), rate: 44100 };
  }
  if (buf.length < 44 || buf.toString("latin1", 0, 4) !== "RIFF") return { samples: new Float32Array(0), rate: 44100 };
  const channels = buf.readUInt16LE(22);
  const rate = buf.readUInt32LE(24);
  const bits = buf.readUInt16LE(34);
  let at = 12;
  let data = 44;
  while (at + 8 <= buf.length) {
    const id = buf.toString("latin1", at, at + 4);
    const size = buf.readUInt32LE(at + 4);
    if (id === "data") {
      data = at + 8;
      break;
    }
    at += 8 + size;
  }
  if (bits !== 16 && bits !== 32) throw new Error(`speaker recording has ${bits}-bit samples`);
  const frame = (bits / 8) * channels;
  const n = Math.floor((buf.length - data) / frame);
  const samples = new Float32Array(n);
  if (bits === 16) for (let i = 0; i < n; i++) samples[i] = buf.readInt16LE(data + i * frame) / 32768;
  else for (let i = 0; i < n; i++) samples[i] = buf.readInt32LE(data + i * frame) / 2147483648;
  return { samples, rate };
}

/** Everything one QEMU run needs on disk: the images and its command line. */
function prepare(opts, dir, marker) {
  const scratch = path.join(dir, "scratch");
  fs.mkdirSync(scratch, { recursive: true });
  const drives = { ...(opts.drives || {}) };
  const cOpts = drives.C || {};
  delete drives.C;
  for (const letter of Object.keys(drives))
    if (!["B", "D"].includes(letter.toUpperCase())) throw new Error(`the QEMU bed has drives A: (boot), B: (floppy), C: and D: (hard disks); not ${letter}:`);

  const boot = path.join(dir, "boot.img");
  fs.copyFileSync(FREEDOS_IMAGE, boot);
  fs.chmodSync(boot, 0o644);
  const lines = [
    "@ECHO OFF",
    ...(opts.cls === false ? [] : ["A:\\CLS.COM"]),
    "C:",
    "CD \\",
    `A:\\TELL.COM ${marker}`,
  ];
  for (const c of opts.commands || []) lines.push(c, "A:\\TELL.COM EXIT %ERRORLEVEL%");
  lines.push(opts.shell ? "A:\\TELL.COM READY" : "A:\\HANG.COM");
  const helpers = {
    "AUTOEXEC.BAT": lines.join("\r\n") + "\r\n",
    "TELL.COM": assembleCom("tell"),
    "HANG.COM": assembleCom("hang"),
    "CLS.COM": assembleCom("cls"),
    // one command typed at the shell, then its exit code
    "R.BAT": "@ECHO OFF\r\n%1 %2 %3 %4 %5 %6 %7 %8 %9\r\nA:\\TELL.COM EXIT %ERRORLEVEL%\r\n",
  };
  execFileSync("mcopy", ["-o", "-i", boot, ...Object.keys(helpers).map((n) => {
    const p = path.join(scratch, n);
    fs.writeFileSync(p, typeof helpers[n] === "string" ? Buffer.from(helpers[n], "latin1") : helpers[n]);
    return p;
  }), "::"], { stdio: ["ignore", "pipe", "pipe"] });

  const vols = { A: { image: boot, offset: 0 } };
  const args = ["-drive", `file=${boot},format=raw,if=floppy,index=0`];
  // bytesPerSecond: a slow disk, for a test that acts in the middle of a copy
  const hdDevice = (id, image, unit, bytesPerSecond) => {
    const cyl = Math.floor(fs.statSync(image).size / 512 / (HD_HEADS * HD_SECTORS));
    const throttle = bytesPerSecond ? `,throttling.bps-total=${bytesPerSecond}` : "";
    args.push("-drive", `file=${image},format=raw,if=none,id=${id}${throttle}`);
    args.push("-device", `ide-hd,drive=${id},bus=ide.0,unit=${unit},cyls=${cyl},heads=${HD_HEADS},secs=${HD_SECTORS}`);
  };
  const c = path.join(dir, "c.img");
  vols.C = { image: c, offset: makeHardDisk(c, opts.files || {}, scratch, cOpts) };
  hdDevice("hdc", c, 0);
  for (const [letterRaw, d] of Object.entries(drives)) {
    const letter = letterRaw.toUpperCase();
    const image = path.join(dir, `${letter.toLowerCase()}.img`);
    if (letter === "B") {
      makeFloppy(image, d.files || {}, scratch, { freeKB: d.freeKB, label: d.label });
      vols.B = { image, offset: 0 };
      args.push("-drive", `file=${image},format=raw,if=floppy,index=1${d.readonly ? ",readonly=on" : ""}`);
    } else {
      if (d.readonly) throw new Error("QEMU's IDE disks cannot be read-only: use a floppy (B:)");
      vols.D = { image, offset: makeHardDisk(image, d.files || {}, scratch, d) };
      hdDevice("hdd", image, 1, d.bytesPerSecond);
    }
  }
  fs.rmSync(scratch, { recursive: true, force: true });
  return { vols, driveArgs: args };
}

let runCounter = 0;

/**
 * Starts QEMU for one session; resolves once the autoexec reached the
 * session's commands.  A start that never gets there is thrown away and
 * tried again (`attempts`, 2).
 */
async function startQemu(opts, { glyphs }) {
  qemuVersion();
  const failures = [];
  const attempts = opts.attempts || 2;
  for (let attempt = 1; attempt <= attempts; attempt++) {
    try {
      const { link, marker, bootMs } = await bootQemu(opts, opts.bootTimeout || 30000);
      const run = new QemuRun(link, marker, opts.commands, glyphs);
      Object.assign(run, { bootMs, attempts: attempt, startFailures: failures });
      return run;
    } catch (e) {
      failures.push(e.message);
      process.stderr.write(`[e2e] qemu start attempt ${attempt} failed (${e.message.split("\n")[0]})\n`);
    }
  }
  throw new Error(`qemu did not start after ${attempts} attempts:\n${failures.join("\n")}`);
}

async function bootQemu(opts, bootTimeout) {
  const marker = `TVR-BOOT-${crypto.randomBytes(4).toString("hex")}`;
  const dir = path.join(BUILD_DIR, "qemu", `${process.pid}-${++runCounter}`);
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  const { vols, driveArgs } = prepare(opts, dir, marker);
  // Unix socket paths are short: keep the socket in the temporary folder.
  const sock = path.join(os.tmpdir(), `tvr-qmp-${process.pid}-${runCounter}.sock`);
  fs.rmSync(sock, { force: true });
  const debugFile = path.join(dir, "debugcon.txt");
  const wavFile = path.join(dir, "speaker.wav");
  const args = [
    "-nodefaults", "-vga", "std", "-display", "none", "-no-user-config",
    "-machine", "pc,pcspk-audiodev=snd0", "-m", String(opts.memoryMB || 16),
    ...(opts.cpu ? ["-cpu", opts.cpu] : []),
    ...driveArgs,
    "-boot", "order=a,menu=off",
    "-audiodev", `wav,id=snd0,path=${wavFile},out.frequency=${WAV_RATE},out.format=s16,out.channels=2`,
    "-chardev", `file,id=dbg,path=${debugFile}`, "-device", "isa-debugcon,chardev=dbg,iobase=0xe9",
    "-qmp", `unix:${sock},server=on,wait=off`,
    "-serial", "none", "-parallel", "none", "-net", "none",
  ];
  const t0 = Date.now();
  const proc = spawn(QEMU, args, { stdio: ["ignore", "ignore", "pipe"] });
  let stderr = "";
  proc.stderr.on("data", (d) => (stderr += d));
  const exited = new Promise((r) => proc.once("exit", (code, sig) => r({ code, sig })));
  let ended = null;
  exited.then((e) => (ended = e));
  const qmp = new Qmp(sock);
  const link = { proc, qmp, dir, sock, debugFile, wavFile, vols, exited, get ended() { return ended; }, stderr: () => stderr };
  try {
    await qmp.connect(Date.now() + 10000);
    const deadline = Date.now() + bootTimeout;
    for (;;) {
      if (debugLines(link).some((l) => l.trim() === marker)) break;
      if (ended) throw new Error(`QEMU ended during boot (${JSON.stringify(ended)}): ${stderr}`);
      if (Date.now() > deadline) throw new Error(`FreeDOS did not reach the autoexec within ${bootTimeout} ms`);
      await delay(20);
    }
  } catch (e) {
    await stopQemu(link);
    throw e;
  }
  return { link, marker, bootMs: Date.now() - t0 };
}

function debugLines(link) {
  let text = "";
  try {
    text = fs.readFileSync(link.debugFile, "latin1");
  } catch (e) {
    return [];
  }
  return text.split("\n");
}

async function stopQemu(link, { keepFiles = false } = {}) {
  if (!link.ended) {
    await link.qmp.execute("quit", undefined, 3000).catch(() => {});
    const t = setTimeout(() => link.proc.kill("SIGKILL"), 3000);
    await link.exited;
    clearTimeout(t);
  }
  link.qmp.close();
  fs.rmSync(link.sock, { force: true });
  // the images are kept for a look after a failure only when asked for
  if (!keepFiles && !process.env.TVR_KEEP_QEMU) fs.rmSync(link.dir, { recursive: true, force: true });
}

/** One running QEMU (the interface of harness/machine.mjs). */
class QemuRun {
  constructor(link, marker, commands, glyphs) {
    this.link = link;
    this.marker = marker;
    this.glyphs = glyphs;
    this.dead = null;
    this.seq = 0;
    this.last = null;
    this.expected = (commands || []).length; // EXIT lines that mark the last command's end
  }

  async _grab() {
    const file = path.join(this.link.dir, "screen.ppm");
    await this.link.qmp.execute("screendump", { filename: file });
    const f = parsePpm(fs.readFileSync(file));
    const last = this.last;
    if (!last || last.width !== f.width || last.height !== f.height || !Buffer.from(last.rgb).equals(Buffer.from(f.rgb))) {
      this.last = { seq: ++this.seq, ...f, dac6to8: qemuDac6to8, textCellWidth: 9 };
    }
    return this.last;
  }
  _describeLast() {
    try {
      return this.glyphs && this.last ? new TextScreen(this.last, this.glyphs).toString() : "";
    } catch (e) {
      return "";
    }
  }
  _exitLines() {
    const lines = debugLines(this.link);
    const at = lines.findIndex((l) => l.trim() === this.marker);
    return lines.slice(at + 1).map((l) => l.trim()).filter((l) => /^EXIT \d+$/.test(l)).map((l) => Number(l.slice(5)));
  }
  _volume(dosPath, fn) {
    const { drive, path: p } = splitDosPath(dosPath);
    const v = this.link.vols[drive];
    if (!v) throw new Error(`drive ${drive}: is not in this session`);
    // A volume read while DOS is half-way through writing it can be
    // inconsistent for a moment: that reads as "not there yet".
    try {
      return fn(openVolume(v.image, v.offset), p);
    } catch (e) {
      return null;
    }
  }

  /** Screendumps, taken on demand: a wait takes one about every 40 ms. */
  async frame({ after = 0, timeout = 0 } = {}) {
    const link = this.link;
    const deadline = Date.now() + timeout;
    for (;;) {
      if (link.ended) {
        if (this.last) return after ? null : this.last;
        throw new Error(`QEMU ended (${JSON.stringify(link.ended)}): ${link.stderr()}`);
      }
      if (after === Infinity) {
        await delay(Math.max(0, deadline - Date.now()));
        return null;
      }
      const f = await this._grab();
      if (f.seq > after || !after) return f;
      if (Date.now() >= deadline) return null;
      await delay(Math.min(40, Math.max(0, deadline - Date.now())));
    }
  }
  async keys(events) {
    for (const e of events) {
      if (e.gapMs) await delay(e.gapMs);
      const q = QCODE.get(e.code);
      if (!q) throw new Error(`no QEMU key for code ${e.code}`);
      await this.link.qmp.execute("input-send-event", { events: [{ type: "key", data: { down: !!e.pressed, key: { type: "qcode", data: q } } }] });
    }
    return null;
  }

  async readFile(dosPath) {
    return this._volume(dosPath, (vol, p) => vol.read(p));
  }
  async fileExists(dosPath) {
    return !!this._volume(dosPath, (vol, p) => {
      const e = vol.find(p);
      return e && !e.dir;
    });
  }
  async listDir(dosPath) {
    return this._volume(dosPath, (vol, p) => vol.list(p));
  }

  /**
   * The last command's exit code once every command has ended (as on the
   * other machines); after `run`, that command's.
   */
  async exitCode({ timeout = 20000 } = {}) {
    const deadline = Date.now() + timeout;
    for (;;) {
      const codes = this._exitLines();
      if (codes.length >= this.expected && codes.length > 0) return codes[codes.length - 1];
      if (this.link.ended) throw new Error(`QEMU ended before the program finished (${JSON.stringify(this.link.ended)})`);
      if (Date.now() > deadline) {
        await this._grab().catch(() => null);
        throw Object.assign(new Error(`the program did not finish within ${timeout} ms (qemu)`), { timedOut: true });
      }
      await delay(25);
    }
  }
  /** All exit codes so far, in order. */
  async exitCodes() {
    return this._exitLines();
  }
  /**
   * Types a command at the shell (a session started with `shell: true`)
   * and returns its exit code once it has ended.
   */
  async run(commandLine, { timeout = 30000, type } = {}) {
    const before = this._exitLines().length;
    const deadline = Date.now() + timeout;
    while (!debugLines(this.link).some((l) => l.trim() === "READY")) {
      if (Date.now() > deadline) throw new Error("the shell is not ready (start the session with shell: true)");
      await delay(25);
    }
    this.expected = before + 1;
    await type(`A:\\R ${commandLine}\r`);
    return this.exitCode({ timeout: Math.max(1000, deadline - Date.now()) });
  }
  /** The text screen: FreeDOS's console output is not seen on its own. */
  async stdout() {
    return this.last ? `(screen) ${this._describeLast()}` : "";
  }

  async sound() {
    return readWav(this.link.wavFile);
  }
  /**
   * Until the speaker has been silent for `ms` (the recording has not grown)
   * after at least `afterMs` of sound in all; returns the sound's length.
   */
  async waitForSilence({ ms = 150, afterMs = 0, timeout = 15000 } = {}) {
    const wavFile = this.link.wavFile;
    const deadline = Date.now() + timeout;
    let size = -1;
    let since = Date.now();
    for (;;) {
      let now = 0;
      try {
        now = fs.statSync(wavFile).size;
      } catch (e) {
        now = 0;
      }
      if (now !== size) {
        size = now;
        since = Date.now();
      }
      const { samples, rate } = readWav(wavFile);
      const total = (samples.length / rate) * 1000;
      if (total >= afterMs && Date.now() - since >= ms) return total;
      if (Date.now() > deadline) throw new Error(`no ${ms} ms of silence within ${timeout} ms (qemu); ${Math.round(total)} ms of sound so far`);
      await delay(20);
    }
  }
  /**
   * Ends the machine (QEMU writes out the rest of the speaker recording);
   * the disks and the recording can still be read until the session closes.
   */
  async finish() {
    await stopQemu(this.link, { keepFiles: true });
  }

  async close() {
    await stopQemu(this.link);
  }
}

export const machines = [
  {
    name: "qemu",
    title: "FreeDOS on QEMU",
    version: qemuVersion,
    slowFirstSession: false, // QEMU runs outside this process: nothing to warm
    capabilities: {
      "Ctrl+Break": true,
      "doubled mode 13h": true,
      "read-only drives": { drive: "B", options: { readonly: true } },
      "every exit code": true,
      shell: true,
      "real DOS kernel": true,
    },
    start: startQemu,
  },
];
