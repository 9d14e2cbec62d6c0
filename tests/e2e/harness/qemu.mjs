// SPDX-License-Identifier: GPL-3.0-or-later
// The third backend: a real DOS kernel (FreeDOS, from the vendored boot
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
import { assembleCom, BUILD_DIR, E2E_DIR } from "./asm.mjs";
import { makeHardDisk, makeFloppy, openVolume, HD_HEADS, HD_SECTORS } from "./fat.mjs";
import { TextScreen } from "./screen.mjs";
import { splitDosPath } from "./dospath.mjs";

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
export async function startQemu(opts, { glyphs, SessionClass, bootTimeout = 30000 }) {
  qemuVersion();
  const failures = [];
  const attempts = opts.attempts || 2;
  for (let attempt = 1; attempt <= attempts; attempt++) {
    try {
      const { link, marker, bootMs } = await bootQemu(opts, bootTimeout);
      const s = new SessionClass({ backend: "qemu", ws: null, layout: { hostDirs: {}, harnessDrive: "A" }, glyphs, bootMs, attempts: attempt });
      s.startFailures = failures;
      attachQemu(s, link, marker, opts.commands);
      return s;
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

/**
 * Gives a DosSession the QEMU machine underneath: the operations that
 * DOSBox sessions hand to their worker thread are answered here.
 */
function attachQemu(s, link, marker, commands) {
  let seq = 0;
  let last = null;
  let expected = (commands || []).length; // EXIT lines that mark the last command's end
  const grab = async () => {
    const file = path.join(link.dir, "screen.ppm");
    await link.qmp.execute("screendump", { filename: file });
    const f = parsePpm(fs.readFileSync(file));
    if (!last || last.width !== f.width || last.height !== f.height || !Buffer.from(last.rgb).equals(Buffer.from(f.rgb))) {
      last = { seq: ++seq, ...f, dac6to8: qemuDac6to8, textCellWidth: 9 };
    }
    return last;
  };
  const exitLines = () => {
    const lines = debugLines(link);
    const at = lines.findIndex((l) => l.trim() === marker);
    return lines.slice(at + 1).map((l) => l.trim()).filter((l) => /^EXIT \d+$/.test(l)).map((l) => Number(l.slice(5)));
  };
  const volumeFor = (dosPath) => {
    const { drive, path: p } = splitDosPath(dosPath);
    const v = link.vols[drive];
    if (!v) throw new Error(`drive ${drive}: is not in this session`);
    return { vol: openVolume(v.image, v.offset), p };
  };
  const tryVolume = (dosPath, fn) => {
    // A volume read while DOS is half-way through writing it can be
    // inconsistent for a moment: that reads as "not there yet".
    let v;
    try {
      v = volumeFor(dosPath);
      return fn(v.vol, v.p);
    } catch (e) {
      if (/is not in this session/.test(e.message)) throw e;
      return null;
    }
  };

  s.qemu = link;
  /**
   * Ends the machine (QEMU writes out the rest of the speaker recording);
   * the disks and the recording can still be read until the session closes.
   */
  s.finish = async () => {
    await stopQemu(link, { keepFiles: true });
  };
  s.ws = {
    dead: null,
    worker: { terminate: async () => {} },
    call: async (op, args = {}) => {
      if (op === "frame") {
        const deadline = Date.now() + (args.timeout || 0);
        for (;;) {
          if (link.ended) {
            if (last) return args.after ? null : last;
            throw new Error(`QEMU ended (${JSON.stringify(link.ended)}): ${link.stderr()}`);
          }
          if (args.after === Infinity) {
            await delay(Math.max(0, deadline - Date.now()));
            return null;
          }
          const f = await grab();
          if (f.seq > (args.after || 0) || !args.after) return f;
          if (Date.now() >= deadline) return null;
          await delay(Math.min(40, Math.max(0, deadline - Date.now())));
        }
      }
      if (op === "keys") {
        for (const e of args.events) {
          if (e.gapMs) await delay(e.gapMs);
          const q = QCODE.get(e.code);
          if (!q) throw new Error(`no QEMU key for code ${e.code}`);
          await link.qmp.execute("input-send-event", { events: [{ type: "key", data: { down: !!e.pressed, key: { type: "qcode", data: q } } }] });
        }
        return null;
      }
      if (op === "sound") return readWav(link.wavFile);
      if (op === "stdout") return last ? `(screen) ${describeLast()}` : "";
      if (op === "exit") return stopQemu(link);
      throw new Error(`the QEMU backend has no operation ${op}`);
    },
  };
  const describeLast = () => {
    try {
      return s.glyphs && last ? new TextScreen(last, s.glyphs).toString() : "";
    } catch (e) {
      return "";
    }
  };

  s.readFile = async (dosPath) => tryVolume(dosPath, (vol, p) => vol.read(p));
  s.fileExists = async (dosPath) => !!tryVolume(dosPath, (vol, p) => {
    const e = vol.find(p);
    return e && !e.dir;
  });
  s.listDir = async (dosPath) => tryVolume(dosPath, (vol, p) => vol.list(p));
  /**
   * The last command's exit code once every command has ended (as on the
   * other backends); after `run`, that command's.
   */
  s.exitCode = async ({ timeout = 20000 } = {}) => {
    const deadline = Date.now() + timeout;
    for (;;) {
      const codes = exitLines();
      if (codes.length >= expected && codes.length > 0) return codes[codes.length - 1];
      if (link.ended) throw new Error(`QEMU ended before the program finished (${JSON.stringify(link.ended)})`);
      if (Date.now() > deadline) {
        const f = await grab().catch(() => null);
        throw new Error(`the program did not finish within ${timeout} ms (qemu)\n${f ? describeLast() : ""}`);
      }
      await delay(25);
    }
  };
  /**
   * Until the speaker has been silent for `ms` (the recording has not grown)
   * after at least `afterMs` of sound in all; returns the sound's length.
   */
  s.waitForSilence = async ({ ms = 150, afterMs = 0, timeout = 15000 } = {}) => {
    const deadline = Date.now() + timeout;
    let size = -1;
    let since = Date.now();
    for (;;) {
      let now = 0;
      try {
        now = fs.statSync(link.wavFile).size;
      } catch (e) {
        now = 0;
      }
      if (now !== size) {
        size = now;
        since = Date.now();
      }
      const { samples, rate } = readWav(link.wavFile);
      const total = (samples.length / rate) * 1000;
      if (total >= afterMs && Date.now() - since >= ms) return total;
      if (Date.now() > deadline) throw new Error(`no ${ms} ms of silence within ${timeout} ms (qemu); ${Math.round(total)} ms of sound so far`);
      await delay(20);
    }
  };
  /** All exit codes so far, in order. */
  s.exitCodes = async () => exitLines();
  /**
   * Types a command at the shell (a session started with `shell: true`)
   * and returns its exit code once it has ended.
   */
  s.run = async (commandLine, { timeout = 30000 } = {}) => {
    const before = exitLines().length;
    const deadline = Date.now() + timeout;
    while (!debugLines(link).some((l) => l.trim() === "READY")) {
      if (Date.now() > deadline) throw new Error("the shell is not ready (start the session with shell: true)");
      await delay(25);
    }
    expected = before + 1;
    await s.type(`A:\\R ${commandLine}\r`);
    return s.exitCode({ timeout: Math.max(1000, deadline - Date.now()) });
  };
}
