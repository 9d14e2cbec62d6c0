// SPDX-License-Identifier: GPL-2.0-or-later
// The page's buttons, over window.tavrolin (tavrolin.js) and nothing else.
"use strict";

(function () {
  const T = window.tavrolin;
  const $ = (id) => document.getElementById(id);
  const form = $("options");
  const canvas = $("dos");
  const state = { picture: null, pictureName: "", screen: null, exe: null, packed: null, screens: {} };
  let audio = null;

  const say = (text) => ($("message").textContent = text || "");
  const status = (text) => ($("status").textContent = text || "");

  function options() {
    const f = form.elements;
    const o = {
      fit: f.fit.value, dither: f.dither.value, filter: f.filter.value, background: f.background.value,
      fadeIn: f.fadeIn.checked, fadeOut: f.fadeOut.checked, fadeInSound: f.fadeInSound.checked,
      fadeOutSound: f.fadeOutSound.checked, delay: f.delay.value.trim(),
    };
    const extra = f.args.value.trim();
    if (extra) o.args = extra.split(/\s+/);
    return o;
  }

  function link(a, bytes, name) {
    if (a.href && a.href.startsWith("blob:")) URL.revokeObjectURL(a.href);
    if (!bytes) { a.removeAttribute("href"); a.removeAttribute("download"); return; }
    a.href = URL.createObjectURL(new Blob([bytes], { type: "application/octet-stream" }));
    a.download = name;
    a.textContent = `${name} (${bytes.length} bytes)`;
  }

  // The screen file drawn as mode 13h shows it (6-bit DAC values widened).
  function drawScreen(screen) {
    canvas.width = 320; canvas.height = 200;
    const g = canvas.getContext("2d");
    const img = g.createImageData(320, 200);
    for (let i = 0; i < 64000; i++) {
      const c = screen[768 + i] * 3;
      for (let k = 0; k < 3; k++) { const v = screen[c + k] & 63; img.data[i * 4 + k] = (v << 2) | (v >> 4); }
      img.data[i * 4 + 3] = 255;
    }
    g.putImageData(img, 0, 0);
  }

  // Make the screen file, the intro and the packed intro from the picture
  // with the form's options; on any failure tvr's message, and what was
  // made before stays.  Each attempt is counted in the body's data-made.
  let attempts = 0;
  function make() {
    try {
      makeNow();
    } finally {
      document.body.dataset.made = String(++attempts);
    }
  }
  function makeNow() {
    if (!state.picture) return say("Drop or pick a picture first.");
    const o = options();
    const name = T.dosName(form.elements.name.value);
    if (!name.ok) return say(name.message);
    const t0 = performance.now();
    const imp = T.importPicture(state.picture, o, state.pictureName);
    if (!imp.ok) return say(imp.message);
    const intro = T.makeIntro(imp.screen, o, "screen.scr");
    if (!intro.ok) return say(intro.message);
    const packed = T.makeIntro(imp.screen, { ...o, pack: true }, "screen.scr");
    if (!packed.ok) return say(packed.message);
    const ms = performance.now() - t0;
    const scrName = name.name.replace(/\.EXE$/, ".SCR");
    Object.assign(state, { screen: imp.screen, exe: form.elements.pack.checked ? packed.exe : intro.exe, packed: packed.exe, name: name.name });
    state.screens[scrName] = imp.screen;
    drawScreen(imp.screen);
    const inf = T.info(state.exe, name.name);
    $("figures").textContent = [imp.report, inf.ok ? inf.text.trim() : inf.message, `made in ${ms.toFixed(0)} ms`].join("\n");
    link($("dlExe"), state.exe, name.name);
    link($("dlScr"), imp.screen, scrName);
    link($("dlPacked"), packed.exe, name.name.slice(0, -4).slice(0, 7) + "P.EXE");
    say(imp.message);
    $("run").disabled = false;
  }

  function take(file) {
    if (!file) return;
    file.arrayBuffer().then((b) => {
      state.picture = new Uint8Array(b);
      state.pictureName = file.name;
      make();
    }, (e) => { say(`${file.name}: cannot read: ${e.message}`); document.body.dataset.made = String(++attempts); });
  }

  function sound() {
    if (!audio) {
      const A = window.AudioContext || window.webkitAudioContext;
      if (A) audio = new A();
    }
    if (audio && audio.state === "suspended") audio.resume();
    return audio;
  }

  async function runIntro() {
    if (!state.exe) return;
    const a = sound();
    status("starting DOS ...");
    $("stop").disabled = false;
    try {
      const s = await T.start({ [state.name]: state.exe }, [state.name], { canvas, audio: a });
      canvas.focus();
      status(`${state.name} running: a key ends it`);
      const shown = await s.waitFor(() => s.width === 320, 30000);
      if (!shown) return status(`${state.name} showed no picture`);
      await s.waitFor(() => s.inTextMode(), 24 * 3600 * 1000);
      if (T.session === s) status(`${state.name} ended; DOS is at its prompt (Run it again, or Stop)`);
    } catch (e) {
      status(`DOS failed: ${e.message}`);
    }
  }

  async function dosPrompt() {
    const a = sound();
    const files = {};
    for (const p of ["TVR_CMP.EXE", "TVR_EXE.EXE", "TVR_PAK.EXE", "TVR_CAP.EXE", "TVR_VIEW.EXE", "TVR_SND.EXE"]) files[p] = T.programs[p];
    Object.assign(files, state.screens);
    if (state.exe) files[state.name] = state.exe;
    $("stop").disabled = false;
    status("DOS with the suite, your screen files and your intro on C: (type at the screen; the files DOS writes are listed)");
    const s = await T.start(files, ["dir /w"], { canvas, audio: a });
    canvas.focus();
    const list = $("written");
    let shown = "";
    const refresh = async () => {
      if (T.session !== s) return;
      const w = await s.written();
      const key = Object.entries(w).map(([n, b]) => `${n}:${b.length}:${b.reduce((h, v) => (h * 31 + v) >>> 0, 0)}`).join("|");
      if (key !== shown) {
        shown = key;
        for (const a of list.querySelectorAll("a")) URL.revokeObjectURL(a.href);
        list.replaceChildren(...Object.entries(w).map(([n, b]) => {
          const li = document.createElement("li");
          const aEl = document.createElement("a");
          link(aEl, b, n);
          li.append(aEl);
          return li;
        }));
      }
      setTimeout(refresh, 1000);
    };
    refresh();
  }

  const drop = $("drop");
  drop.addEventListener("click", (e) => { if (e.target === drop) $("pick").click(); });
  drop.addEventListener("dragover", (e) => { e.preventDefault(); drop.classList.add("over"); });
  drop.addEventListener("dragleave", () => drop.classList.remove("over"));
  drop.addEventListener("drop", (e) => {
    e.preventDefault();
    drop.classList.remove("over");
    take(e.dataTransfer.files[0]);
  });
  $("pick").addEventListener("change", (e) => take(e.target.files[0]));
  $("make").addEventListener("click", make);
  $("run").addEventListener("click", runIntro);
  $("prompt").addEventListener("click", () => dosPrompt().catch((e) => status(`DOS failed: ${e.message}`)));
  $("stop").addEventListener("click", async () => {
    if (T.session) await T.session.stop();
    $("stop").disabled = true;
    status("stopped");
  });

  T.ready.then(() => {
    $("make").disabled = false;
    $("prompt").disabled = false;
    document.body.dataset.ready = "yes";
    status(`ready: ${T.version}`);
  }, (e) => say(`The page could not load tvr: ${e.message}`));
})();
