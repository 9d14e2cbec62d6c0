// SPDX-License-Identifier: GPL-2.0-or-later
// The page's engine, window.tavrolin: tvr's own code (tvr.wasm) for pictures,
// screen files and intros, and DOSBox (the emulators package) for running
// the DOS programs.  The page's buttons (page.js) use nothing else; the
// README lists the calls.
"use strict";

(function () {
  const here = new URL(".", document.currentScript ? document.currentScript.src : location.href);
  const SCREEN_BYTES = 64775;
  const PROGRAMS = ["TVR_CMP.EXE", "TVR_EXE.EXE", "TVR_PAK.EXE", "TVR_CAP.EXE", "TVR_VIEW.EXE", "TVR_SND.EXE"];

  // ---- tvr -------------------------------------------------------------------
  let tvrModule = null;
  const programs = {};

  async function fetchBytes(rel) {
    const r = await fetch(new URL(rel, here));
    if (!r.ok) throw new Error(`${rel}: ${r.status} ${r.statusText}`);
    return new Uint8Array(await r.arrayBuffer());
  }

  const ready = (async () => {
    const [mod] = await Promise.all([
      TvrModule({ locateFile: (f) => new URL(f, here).href, print: () => {}, printErr: () => {} }),
      ...PROGRAMS.map(async (p) => (programs[p] = await fetchBytes("dos/" + p))),
    ]);
    tvrModule = mod;
    // tvr finds its player stubs where an installation keeps them.
    mod.FS.mkdirTree("/tvr/dos");
    for (const p of ["TVR_EXE.EXE", "TVR_PAK.EXE"]) mod.FS.writeFile("/tvr/dos/" + p, programs[p]);
    mod.FS.mkdirTree("/w");
    mod.FS.chdir("/w");
    return true;
  })();

  function toBytes(x) {
    if (x instanceof Uint8Array) return x;
    if (x instanceof ArrayBuffer) return new Uint8Array(x);
    if (ArrayBuffer.isView(x)) return new Uint8Array(x.buffer, x.byteOffset, x.byteLength);
    if (typeof x === "string") return new TextEncoder().encode(x);
    throw new TypeError("bytes wanted (Uint8Array or ArrayBuffer)");
  }

  // A file name tvr's messages can name as the user knows it: the last part
  // of the name, with only characters that are safe in a path.
  function plainName(name, fallback) {
    const base = String(name || "").split(/[\\/]/).pop().replace(/[^A-Za-z0-9._+ -]/g, "_");
    return base && base !== "." && base !== ".." ? base : fallback;
  }

  /**
   * tvr(args, inputs): one tvr command line over the page's files.
   * args: the words after "tvr"; inputs: {name: bytes} put beside it.
   * Returns {status, out, err, files}: files holds every file the command
   * wrote (by name).  status is tvr's exit status (0, 1 or 2).
   */
  function tvr(args, inputs = {}) {
    if (!tvrModule) throw new Error("tavrolin: not ready yet (await tavrolin.ready)");
    const M = tvrModule;
    for (const f of M.FS.readdir("/w")) if (f !== "." && f !== "..") M.FS.unlink("/w/" + f);
    for (const [name, bytes] of Object.entries(inputs)) M.FS.writeFile("/w/" + name, toBytes(bytes));
    const argv = ["tvr", ...args.map(String)];
    const ptrs = argv.map((a) => {
      const n = M.lengthBytesUTF8(a) + 1;
      const p = M._malloc(n);
      M.stringToUTF8(a, p, n);
      return p;
    });
    const table = M._malloc(4 * ptrs.length);
    ptrs.forEach((p, i) => M.setValue(table + 4 * i, p, "i32"));
    let status;
    try {
      status = M._tvr_run(argv.length, table);
    } finally {
      ptrs.forEach((p) => M._free(p));
      M._free(table);
    }
    const files = {};
    for (const f of M.FS.readdir("/w")) {
      if (f === "." || f === ".." || f in inputs) continue;
      // (the C library here has no umask: tvr's rights for a new file come
      // out without read bits, which this file system would then enforce)
      M.FS.chmod("/w/" + f, 0o644);
      files[f] = M.FS.readFile("/w/" + f);
      M.FS.unlink("/w/" + f);
    }
    for (const f of Object.keys(inputs)) M.FS.unlink("/w/" + f);
    return { status, out: M.UTF8ToString(M._tvr_out()), err: M.UTF8ToString(M._tvr_err()), files };
  }

  // tvr import's and intro's options from an object; values are passed as
  // given, so tvr itself judges them (and says what is wrong).
  function importArgs(o) {
    const a = [];
    if (o.fit !== undefined) a.push("--fit", o.fit);
    if (o.dither !== undefined) a.push("--dither", o.dither === true ? "on" : o.dither === false ? "off" : o.dither);
    if (o.filter !== undefined) a.push("--filter", o.filter);
    if (o.background !== undefined) a.push("--background", o.background);
    return a.concat(o.args || []);
  }
  function introArgs(o) {
    const a = [];
    if (o.fadeIn) a.push("--fade-in");
    if (o.fadeOut) a.push("--fade-out");
    if (o.fadeInSound) a.push("--fade-in-sound");
    if (o.fadeOutSound) a.push("--fade-out-sound");
    if (o.delay !== undefined) a.push("--delay", o.delay);
    if (o.pack) a.push("--pack");
    return a.concat(importArgs(o));
  }
  // tvr says what it wrote on standard error too: that is the report of a
  // command that worked, the message of one that failed.
  function message(r) {
    return r.status === 0 ? "" : r.err.trim();
  }
  function report(r) {
    return (r.out + (r.status === 0 ? r.err : "")).trim();
  }

  /**
   * importPicture(bytes, options, name): tvr import.  options: fit, dither,
   * filter, background, args (more tvr options as words).  Returns
   * {ok, screen, report, message}: screen is the 64775-byte screen file.
   */
  function importPicture(bytes, options = {}, name = "picture") {
    const input = plainName(name, "picture");
    const r = tvr(["import", input, "-o", "out.scr", ...importArgs(options)], { [input]: bytes });
    const screen = r.files["out.scr"] || null;
    return { ok: r.status === 0 && !!screen, screen, report: report(r), message: message(r) };
  }

  /**
   * makeIntro(input, options, name): tvr intro, from a screen file or a
   * picture.  options: fadeIn, fadeOut, fadeInSound, fadeOutSound, delay,
   * pack, and importPicture's.  Returns {ok, exe, message}.
   */
  function makeIntro(input, options = {}, name = "screen.scr") {
    const file = plainName(name, "screen.scr");
    const r = tvr(["intro", file, "-o", "out.exe", ...introArgs(options)], { [file]: input });
    const exe = r.files["out.exe"] || null;
    return { ok: r.status === 0 && !!exe, exe, report: report(r), message: message(r) };
  }

  /**
   * info(bytes, name): tvr info of a screen file, intro or picture.
   * Returns {ok, text, message}: text is tvr info's report (colours,
   * brightest red, green and blue, how long each fade lasts).
   */
  function info(bytes, name = "file") {
    const file = plainName(name, "file");
    const r = tvr(["info", file], { [file]: bytes });
    const text = r.out;
    return { ok: r.status === 0, text, message: message(r) };
  }

  /**
   * dosName(name): the name TVR_CMP gives the intro of a screen file of
   * this name: the name without its folder and extension, cut to 8
   * characters, upper case, + ".EXE".  Returns {ok, name, message}; an
   * empty name is refused with TVR_CMP's own words, a character DOS does
   * not take in a name is refused too.
   */
  function dosName(name) {
    const base = String(name || "").split(/[\\/:]/).pop().replace(/\..*$/, "").slice(0, 8).toUpperCase();
    if (!base) return { ok: false, name: null, message: "Tavrolin v1.01 \u2500 Compiler \u2500 Invalid Image File Name" };
    if (!/^[A-Z0-9_\-!#$%&'(){}@^~`]+$/.test(base))
      return { ok: false, name: null, message: `${base}: not a DOS name (letters, digits and _-!#$%&'(){}@^~\` only)` };
    return { ok: true, name: base + ".EXE", message: "" };
  }

  // ---- DOS ----------------------------------------------------------------
  // The emulator's messages are read from the very first one (a picture an
  // intro draws at once may be there before the session is handed over).
  let tap = null;
  function hookEmulators() {
    const em = window.emulators;
    if (!em || em.__tavrolin) return;
    em.__tavrolin = true;
    em.pathPrefix = new URL("emulators/", here).href;
    const plain = em.backend.bind(em);
    em.backend = (init, transport, options) => {
      const handlerOf = transport.initMessageHandler.bind(transport);
      const t = tap;
      transport.initMessageHandler = (handler) =>
        handlerOf((name, props) => {
          if (t) t(name, props);
          handler(name, props);
        });
      return plain(init, transport, options);
    };
  }

  // GLFW key codes, which the emulator takes, from KeyboardEvent.code.
  const KEYS = {
    Space: 32, Quote: 39, Comma: 44, Minus: 45, Period: 46, Slash: 47, Semicolon: 59, Equal: 61,
    BracketLeft: 91, Backslash: 92, BracketRight: 93, Backquote: 96, Escape: 256, Enter: 257, Tab: 258,
    Backspace: 259, Insert: 260, Delete: 261, ArrowRight: 262, ArrowLeft: 263, ArrowDown: 264, ArrowUp: 265,
    PageUp: 266, PageDown: 267, Home: 268, End: 269, CapsLock: 280, ScrollLock: 281, NumLock: 282, Pause: 284,
    ShiftLeft: 340, ControlLeft: 341, AltLeft: 342, ShiftRight: 344, ControlRight: 345, AltRight: 346,
    NumpadEnter: 335,
  };
  for (let i = 0; i < 26; i++) KEYS["Key" + String.fromCharCode(65 + i)] = 65 + i;
  for (let i = 0; i <= 9; i++) KEYS["Digit" + i] = 48 + i;
  for (let i = 1; i <= 12; i++) KEYS["F" + i] = 289 + i;
  const SHIFTED = { "!": "1", "@": "2", "#": "3", "$": "4", "%": "5", "^": "6", "&": "7", "*": "8", "(": "9", ")": "0",
    _: "-", "+": "=", "{": "[", "}": "]", "|": "\\", ":": ";", '"': "'", "<": ",", ">": ".", "?": "/", "~": "`" };
  const PLAIN = { " ": 32, "'": 39, ",": 44, "-": 45, ".": 46, "/": 47, ";": 59, "=": 61, "[": 91, "\\": 92,
    "]": 93, "`": 96, "\n": 257, "\r": 257, "\t": 258, "\b": 259, "\x1b": 256 };

  let current = null;

  /**
   * start(files, commands, options): DOSBox with files ({NAME: bytes}) on C:,
   * running the DOS commands (e.g. ["NAME.EXE"]), and then at its prompt.
   * options: canvas (drawn on, takes keys while focused), audio (an
   * AudioContext the sound plays through).  Any earlier session is stopped.
   * Returns a session: frame(), frames (count), sound(), soundRate, key(),
   * chord(), type(), waitFor(), prompts(), inTextMode(), stdout, files(), written(), stop().
   */
  async function start(files = {}, commands = [], options = {}) {
    await ready;
    if (current) await current.stop();
    hookEmulators();
    const canvas = options.canvas || null;
    const audio = options.audio || null;
    const s = {
      width: 0, height: 0, rgb: null, frames: 0, soundRate: 0, chunks: [], soundSamples: 0, stdout: "",
      waiters: new Set(), ci: null, stopped: false, startedAt: performance.now(), firstGraphicsAt: 0,
    };
    let ctx2d = null, image = null, nextTime = 0;
    const wake = () => {
      for (const w of [...s.waiters]) if (w.test()) { s.waiters.delete(w); clearTimeout(w.timer); w.resolve(true); }
    };
    const onMessage = (name, props) => {
      if (s.stopped) return;
      if (name === "ws-frame-set-size") {
        if (props.width !== s.width || props.height !== s.height || !s.rgb) {
          s.width = props.width; s.height = props.height;
          s.rgb = new Uint8Array(s.width * s.height * 3);
          if (canvas) {
            canvas.width = s.width; canvas.height = s.height;
            ctx2d = canvas.getContext("2d");
            image = ctx2d.createImageData(s.width, s.height);
            image.data.fill(255);
          }
        }
        wake();
      } else if (name === "ws-update-lines" && s.rgb) {
        for (const line of props.lines || []) {
          const off = line.start * s.width * 3;
          const n = Math.min(line.heapu8.length, s.rgb.length - off);
          if (n > 0) s.rgb.set(line.heapu8.subarray(0, n), off);
        }
        s.frames++;
        if (!s.firstGraphicsAt && s.width === 320) s.firstGraphicsAt = performance.now();
        if (image) {
          const d = image.data, src = s.rgb;
          for (let i = 0, j = 0; i < src.length; i += 3, j += 4) { d[j] = src[i]; d[j + 1] = src[i + 1]; d[j + 2] = src[i + 2]; }
          ctx2d.putImageData(image, 0, 0);
        }
        wake();
      } else if (name === "ws-sound-init") {
        s.soundRate = props.freq;
      } else if (name === "ws-sound-push") {
        const c = new Float32Array(props.samples);
        s.chunks.push(c);
        s.soundSamples += c.length;
        if (audio && s.soundRate && c.length) {
          const b = audio.createBuffer(1, c.length, s.soundRate);
          b.copyToChannel(c, 0);
          const src = audio.createBufferSource();
          src.buffer = b;
          src.connect(audio.destination);
          nextTime = Math.max(nextTime, audio.currentTime + 0.05);
          src.start(nextTime);
          nextTime += c.length / s.soundRate;
        }
        wake();
      } else if (name === "ws-stdout") {
        s.stdout += props.message;
        wake();
      }
    };
    const conf = "[sdl]\nautolock=false\n[cpu]\ncycles=fixed 20000\n[autoexec]\n@echo off\nmount c . > nul\nc:\n" +
      commands.join("\n") + "\n";
    const entries = [{ path: ".jsdos/dosbox.conf", contents: new TextEncoder().encode(conf) }];
    for (const [name, bytes] of Object.entries(files)) entries.push({ path: name, contents: new Uint8Array(toBytes(bytes)) });
    s.inputs = new Map(Object.entries(files).map(([n, b]) => [n.toUpperCase(), toBytes(b)]));
    tap = onMessage;
    try {
      s.ci = await window.emulators.dosboxWorker(entries);
    } finally {
      tap = null;
    }

    const send = (code, pressed) => s.ci && !s.stopped && s.ci.sendKeyEvent(code, pressed);
    const pause = (ms) => new Promise((r) => setTimeout(r, ms));
    let keyHandler = null;
    if (canvas) {
      keyHandler = (e) => {
        const code = KEYS[e.code];
        if (code === undefined) return;
        e.preventDefault();
        send(code, e.type === "keydown");
      };
      canvas.addEventListener("keydown", keyHandler);
      canvas.addEventListener("keyup", keyHandler);
    }
    const session = {
      get ci() { return s.ci; },
      get width() { return s.width; },
      get height() { return s.height; },
      get frames() { return s.frames; },
      get soundRate() { return s.soundRate; },
      get soundSamples() { return s.soundSamples; },
      get stdout() { return s.stdout; },
      get startedAt() { return s.startedAt; },
      get firstGraphicsAt() { return s.firstGraphicsAt; },
      /** The screen as it is: {width, height, rgb} (3 bytes a pixel). */
      frame() { return s.rgb ? { width: s.width, height: s.height, rgb: new Uint8Array(s.rgb) } : null; },
      /** Every sound sample so far (mono, soundRate a second), from sample `from`. */
      sound(from = 0) {
        const out = new Float32Array(Math.max(0, s.soundSamples - from));
        let pos = 0, o = 0;
        for (const c of s.chunks) {
          const end = pos + c.length;
          if (end > from) { const a = Math.max(0, from - pos); out.set(c.subarray(a), o); o += c.length - a; }
          pos = end;
        }
        return out;
      },
      /** Resolves true once test() holds, false after timeoutMs. */
      waitFor(test, timeoutMs = 10000) {
        if (test()) return Promise.resolve(true);
        return new Promise((resolve) => {
          const w = { test, resolve };
          w.timer = setTimeout(() => { s.waiters.delete(w); resolve(false); }, timeoutMs);
          s.waiters.add(w);
        });
      },
      /**
       * How many DOS prompts (C:\>) stdout shows from character `from` on.  A
       * prompt reaches stdout once its line ends (Enter, or Esc at the prompt).
       */
      prompts(from = 0) { return (s.stdout.slice(from).match(/[A-Z]:\\[^\r\n>]*>/g) || []).length; },
      /** True while DOS shows its text screen (a program drawing in mode 13h shows 320 x 200). */
      inTextMode() { return s.width === 640 && s.height === 400; },
      /** A key by name ("Space", "Enter", "KeyA", ...) pressed and let go. */
      async key(code, holdMs = 60) {
        const k = typeof code === "number" ? code : KEYS[code];
        send(k, true); await pause(holdMs); send(k, false); await pause(holdMs);
      },
      /** Keys held together, e.g. ["AltLeft", "KeyS"]. */
      async chord(codes, holdMs = 60) {
        for (const c of codes) { send(KEYS[c], true); await pause(holdMs); }
        for (const c of [...codes].reverse()) { send(KEYS[c], false); await pause(holdMs); }
      },
      /** Text typed on a US keyboard ("\n" is Enter). */
      async type(text, holdMs = 40) {
        for (const ch of text) {
          let code, shift = false;
          if (/[a-z0-9]/.test(ch)) code = ch.toUpperCase().charCodeAt(0);
          else if (/[A-Z]/.test(ch)) { code = ch.charCodeAt(0); shift = true; }
          else if (ch in PLAIN) code = PLAIN[ch];
          else if (ch in SHIFTED) { const b = SHIFTED[ch]; code = /[0-9]/.test(b) ? b.charCodeAt(0) : PLAIN[b]; shift = true; }
          else throw new Error(`cannot type ${JSON.stringify(ch)}`);
          if (shift) send(340, true);
          send(code, true); await pause(holdMs); send(code, false);
          if (shift) send(340, false);
          await pause(holdMs);
        }
      },
      /** The files on C: now: {NAME: bytes}. */
      async files() {
        const out = {};
        const walk = async (node, prefix) => {
          for (const n of node.nodes || []) {
            const p = prefix ? prefix + "/" + n.name : n.name;
            if (n.name === ".jsdos") continue;
            if (n.nodes) await walk(n, p);
            else out[p] = await s.ci.fsReadFile(p);
          }
        };
        await walk(await s.ci.fsTree(), "");
        return out;
      },
      /** The files DOS wrote: those on C: that start() did not put there as they are now. */
      async written() {
        const all = await session.files();
        const out = {};
        const same = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);
        for (const [n, b] of Object.entries(all)) {
          const given = s.inputs.get(n.toUpperCase());
          if (!given || !same(given, b)) out[n] = b;
        }
        return out;
      },
      async stop() {
        if (s.stopped) return;
        s.stopped = true;
        if (canvas && keyHandler) { canvas.removeEventListener("keydown", keyHandler); canvas.removeEventListener("keyup", keyHandler); }
        for (const w of [...s.waiters]) { clearTimeout(w.timer); w.resolve(false); }
        s.waiters.clear();
        try { await Promise.race([s.ci.exit(), pause(3000)]); } catch (e) { /* going anyway */ }
        if (current === session) current = null;
      },
    };
    current = session;
    return session;
  }

  /**
   * run(files, commands, options): start(), then wait until the commands
   * are done and DOS is back at its prompt (timeoutMs, default 60000).
   * Resolves to {session, stdout, written}; the session is still running
   * (frames and sound readable) until stopped.
   */
  async function run(files = {}, commands = [], options = {}) {
    const mark = "TVR-DONE-" + Math.random().toString(36).slice(2, 10);
    const session = await start(files, [...commands, "echo " + mark], options);
    const done = await session.waitFor(() => session.stdout.includes(mark), options.timeoutMs || 60000);
    if (!done) throw new Error("tavrolin.run: DOS did not come back to its prompt in time");
    return { session, stdout: session.stdout.replace(mark, "").trim(), written: await session.written() };
  }

  window.tavrolin = {
    ready, version: null, SCREEN_BYTES, programs,
    tvr, importPicture, makeIntro, info, dosName, start, run,
    get session() { return current; },
  };
  ready.then(() => { window.tavrolin.version = tvr(["--version"]).out.trim(); }, () => {});
})();
