// SPDX-License-Identifier: GPL-3.0-or-later
// One emulator session per worker thread.  The main thread talks to it with
// small request/response messages ({id, op, ...} -> {id, ok, value|error}).
// Frames and sound are kept here and handed out on request.
import { parentPort, workerData } from "node:worker_threads";
import { createRequire } from "node:module";
import path from "node:path";

const require = createRequire(import.meta.url);
const pkgDir = path.dirname(require.resolve("emulators/package.json"));
const distDir = path.join(pkgDir, "dist");

const { backend, files, bootMarker, wasmModule } = workerData;

// The main thread compiles the emulator's WebAssembly once per process and
// hands the module to every session: without this each worker compiles
// (and tiers up) ~8 MB of code again, which takes more than a second of CPU
// right when the session starts and makes the emulator fall behind on a
// small machine.  The emscripten loader is reached through Node's require
// cache, so its factory is wrapped to instantiate from it.
//
// The same wrapper marks the sound the emulator never made.  Its sound
// leaves by the host clock: each push is as many samples as real time says
// are due, copied from one buffer in the emulator's memory that the mixer
// fills from its start.  When the emulator has fallen behind real time the
// mixer has filled only part of that buffer, and the rest of the push is
// whatever the buffer held from an earlier push: old sound heard again
// (a tone stretched by whole pushes of ~11 ms, pieces of an earlier tone
// inside a silence).  So once a push is copied, the buffer is overwritten
// with NaN, which the mixer never writes; samples that come back as NaN are
// stale and are left out (see onSound).  What is kept is the mixer's own
// output, made at the sound rate per emulated second.  The whole buffer is
// marked, not only the part just pushed: a long push after a hold-up reaches
// into parts the mixer filled once but no push has carried since.  Pushes
// are at most OUT_BUFFER samples (both emulators), so that much is its size.
const OUT_BUFFER = 2048;
if (!wasmModule) throw new Error("the emulator worker needs the compiled WebAssembly module");
{
  const loader = path.join(distDir, backend === "dosboxx" ? "wdosbox-x.js" : "wdosbox.js");
  const factory = require(loader);
  const wrapped = function (moduleArg = {}) {
    moduleArg.instantiateWasm = (imports, receive) => {
      const env = imports.a;
      const key = Object.keys(env).find((k) => typeof env[k] === "function" && env[k].name === "emsc_ws_client_sound_push");
      if (!key) throw new Error("the emulator's sound push (emsc_ws_client_sound_push) was not found: stale sound could not be told from new");
      const push = env[key];
      let memory = null;
      env[key] = function (ptr, count) {
        push(ptr, count);
        if (count > 0) new Float32Array(memory.buffer, ptr, Math.max(count, OUT_BUFFER)).fill(NaN);
      };
      WebAssembly.instantiate(wasmModule, imports).then((instance) => {
        memory = Object.values(instance.exports).find((v) => v instanceof WebAssembly.Memory);
        receive(instance, wasmModule);
      });
      return {};
    };
    return factory(moduleArg);
  };
  wrapped.default = wrapped;
  require.cache[require.resolve(loader)].exports = wrapped;
}

const pkg = require("emulators");
const emulators = pkg.emulators ?? globalThis.emulators ?? pkg;
emulators.pathPrefix = distDir + "/";

let ci = null;
let frameSeq = 0;
let frame = null; // { seq, width, height, rgb, atMs }
const frameWaiters = new Set();
const soundChunks = [];
let soundSamples = 0;
const pushLog = []; // [host ms, samples kept, stale samples] per push, for diagnosing sound timing
const stale = { pushes: 0, samples: 0, at: [] }; // at: [index in the kept samples, stale samples]
let stdout = "";
let booted = false;
const t0 = Date.now();

function post(msg, transfer) {
  parentPort.postMessage(msg, transfer);
}

// Screen state, kept from the emulator's own messages (see tapServerMessages).
let screenW = 0;
let screenH = 0;
let screenRgb = null;

function onFrameSize(w, h) {
  if (w === screenW && h === screenH && screenRgb) return;
  screenW = w;
  screenH = h;
  screenRgb = new Uint8Array(w * h * 3);
}

function onFrameLines(lines) {
  if (!screenRgb || !lines) return;
  for (const line of lines) {
    const off = line.start * screenW * 3;
    const n = Math.min(line.heapu8.length, screenRgb.length - off);
    if (n > 0) screenRgb.set(line.heapu8.subarray(0, n), off);
  }
  frame = { seq: ++frameSeq, width: screenW, height: screenH, rgb: new Uint8Array(screenRgb), atMs: Date.now() - t0 };
  for (const waiter of frameWaiters) {
    if (frame.seq > waiter.after) {
      frameWaiters.delete(waiter);
      clearTimeout(waiter.timer);
      waiter.resolve(frame);
    }
  }
}

function onSound(samples) {
  let c = new Float32Array(samples);
  let old = 0;
  for (let i = 0; i < c.length; i++) if (Number.isNaN(c[i])) old++;
  if (old > 0) {
    // stale samples (see the wrapper above): the end of the push, or all of it
    c = c.filter((v) => !Number.isNaN(v));
    stale.pushes++;
    stale.samples += old;
    if (stale.at.length < 100000) stale.at.push([soundSamples + c.length, old]);
  }
  soundChunks.push(c);
  soundSamples += c.length;
  if (pushLog.length < 100000) pushLog.push([Date.now() - t0, c.length, old]);
}

function onStdout(text) {
  stdout += text;
  if (!booted && stdout.includes(bootMarker)) {
    booted = true;
    bootAtMs = Date.now() - t0;
    announceBoot();
  }
}

let bootAtMs = 0;
let bootAnnounced = false;
function announceBoot() {
  // only once the command interface exists, so requests can be served
  if (booted && ci && !bootAnnounced) {
    bootAnnounced = true;
    post({ event: "boot", atMs: bootAtMs });
  }
}

// The command interface only hands frames and sound to consumers that are
// registered, and it can only be registered once the start has resolved -
// by then a fast program may have drawn its (static) picture already.  So
// the transport's messages are read from the very first one instead.
let soundRate = 0;
function tapServerMessages(name, props) {
  switch (name) {
    case "ws-frame-set-size":
      onFrameSize(props.width, props.height);
      break;
    case "ws-update-lines":
      onFrameLines(props.lines);
      break;
    case "ws-sound-init":
      soundRate = props.freq;
      break;
    case "ws-sound-push":
      onSound(props.samples);
      break;
    case "ws-stdout":
      onStdout(props.message);
      break;
    default:
      break;
  }
}
const plainBackend = emulators.backend.bind(emulators);
emulators.backend = (init, transport, options) => {
  const initHandler = transport.initMessageHandler.bind(transport);
  transport.initMessageHandler = (handler) =>
    initHandler((name, props) => {
      try {
        tapServerMessages(name, props);
      } catch (e) {
        post({ event: "tap-error", error: String(e && e.stack ? e.stack : e) });
      }
      handler(name, props);
    });
  return plainBackend(init, transport, options);
};

function frameMessage(f) {
  if (!f) return { value: null };
  const copy = new Uint8Array(f.rgb);
  return {
    value: { seq: f.seq, width: f.width, height: f.height, rgb: copy, atMs: f.atMs },
    transfer: [copy.buffer],
  };
}

function soundConcat(fromSample) {
  const from = Math.max(0, Math.min(fromSample | 0, soundSamples));
  const out = new Float32Array(soundSamples - from);
  let pos = 0; // index of the first sample of the current chunk
  let o = 0;
  for (const c of soundChunks) {
    const end = pos + c.length;
    if (end > from) {
      const s = Math.max(0, from - pos);
      out.set(c.subarray(s), o);
      o += c.length - s;
    }
    pos = end;
  }
  return out;
}

const ops = {
  async frame({ after = 0, timeout = 0 }) {
    if (frame && frame.seq > after) return frameMessage(frame);
    if (timeout <= 0) return frameMessage(null);
    const f = await new Promise((resolve) => {
      const waiter = { after, resolve };
      waiter.timer = setTimeout(() => {
        frameWaiters.delete(waiter);
        resolve(null);
      }, timeout);
      frameWaiters.add(waiter);
    });
    return frameMessage(f);
  },
  async keys({ events }) {
    // events: [{ code, pressed, gapMs }]; the gap is host time before the
    // next event so the emulated keyboard sees separate make/break codes.
    for (const e of events) {
      ci.sendKeyEvent(e.code, e.pressed);
      if (e.gapMs > 0) await new Promise((r) => setTimeout(r, e.gapMs));
    }
    return { value: true };
  },
  async sound({ from = 0 }) {
    const s = soundConcat(from);
    const staleInfo = { pushes: stale.pushes, samples: stale.samples, at: stale.at.slice() };
    return { value: { samples: s, rate: soundRate || ci.soundFrequency(), total: soundSamples, stale: staleInfo }, transfer: [s.buffer] };
  },
  async hold({ ms, times = 1, gapMs = 0 }) {
    // keeps this thread, and so the emulator, busy `times` times for `ms`,
    // letting it run for `gapMs` in between: a host that falls behind
    for (let i = 0; i < times; i++) {
      if (i > 0) await new Promise((r) => setTimeout(r, gapMs));
      const end = Date.now() + ms;
      while (Date.now() < end);
    }
    return { value: true };
  },
  async soundLog() {
    return { value: pushLog };
  },
  async soundInfo() {
    return { value: { total: soundSamples, rate: soundRate || ci.soundFrequency() } };
  },
  async readFile({ path: p }) {
    try {
      const data = await ci.fsReadFile(p);
      const copy = new Uint8Array(data);
      return { value: copy, transfer: [copy.buffer] };
    } catch (e) {
      return { value: null };
    }
  },
  async writeFile({ path: p, contents }) {
    await ci.fsWriteFile(p, contents);
    return { value: true };
  },
  async tree() {
    return { value: await ci.fsTree() };
  },
  async stdout() {
    return { value: stdout };
  },
  async exit() {
    try {
      await Promise.race([ci.exit(), new Promise((r) => setTimeout(r, 3000))]);
    } catch (e) {
      // the session is being thrown away anyway
    }
    return { value: true };
  },
};

parentPort.on("message", async (msg) => {
  const op = ops[msg.op];
  if (!op) {
    post({ id: msg.id, ok: false, error: `unknown op ${msg.op}` });
    return;
  }
  if (!ci) {
    post({ id: msg.id, ok: false, error: "emulator not started" });
    return;
  }
  try {
    const { value, transfer } = await op(msg);
    post({ id: msg.id, ok: true, value }, transfer);
  } catch (e) {
    post({ id: msg.id, ok: false, error: String(e && e.stack ? e.stack : e) });
  }
});

const startName = backend === "dosboxx" ? "dosboxXNode" : "dosboxNode";
try {
  const init = files.map((f) => ({ path: f.path, contents: new Uint8Array(f.contents) }));
  ci = await emulators[startName](init);
  post({ event: "started", atMs: Date.now() - t0, rate: ci.soundFrequency() });
  announceBoot();
} catch (e) {
  post({ event: "failed", error: String(e && e.stack ? e.stack : e) });
}
