// SPDX-License-Identifier: GPL-3.0-or-later
// The intro made in the page, run in DOSBox on the page's canvas: the
// picture pixel for pixel as the screen file has it, the fade tones at
// their pitches in the sound the emulator hands the page, and a key on the
// canvas that ends the intro and brings DOS back to its prompt.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";

import { serve, browser, openPage, tvr, tool, tempDir } from "./lib.mjs";

let server, b, p, dir, screen, passes;
const DELAY = 8; // ms a fade step: long enough for a few periods of each pitch

before(async () => {
  dir = tempDir();
  execFileSync(tool("mkphoto"), [path.join(dir, "photo.png"), "640", "400", "5"]);
  assert.equal(tvr(["import", "photo.png", "-o", "photo.scr"], dir).status, 0);
  screen = fs.readFileSync(path.join(dir, "photo.scr"));
  const info = tvr(["info", "photo.scr", "--delay", String(DELAY)], dir).out;
  passes = Number(/(\d+) passes x/.exec(info)[1]);
  server = await serve();
  b = await browser();
  p = await openPage(b, server.url);
  const made = await p.page.evaluate(async ({ data, delay }) => {
    const f = document.getElementById("options").elements;
    for (const k of ["fadeIn", "fadeOut", "fadeInSound", "fadeOutSound"]) f[k].checked = true;
    f.pack.checked = false;
    f.delay.value = String(delay);
    f.name.value = "PHOTO.EXE";
    const before = Number(document.body.dataset.made || 0);
    const dt = new DataTransfer();
    dt.items.add(new File([new Uint8Array(data)], "photo.png"));
    document.getElementById("drop").dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true }));
    const t0 = Date.now();
    while (Number(document.body.dataset.made || 0) === before && Date.now() - t0 < 30000) await new Promise((r) => setTimeout(r, 20));
    return document.getElementById("message").textContent;
  }, { data: Array.from(fs.readFileSync(path.join(dir, "photo.png"))), delay: DELAY });
  assert.equal(made, "");
});

after(async () => {
  if (p) await p.page.evaluate(() => tavrolin.session && tavrolin.session.stop()).catch(() => {});
  if (b) await b.close();
  if (server) await server.close();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

// Rising mid-level crossings of the samples, as times in samples.
function crossings(s) {
  let lo = Infinity, hi = -Infinity;
  for (const v of s) { if (v < lo) lo = v; if (v > hi) hi = v; }
  const mid = (lo + hi) / 2;
  const out = [];
  for (let i = 1; i < s.length; i++)
    if (s[i - 1] < mid && s[i] >= mid) out.push(i - 1 + (mid - s[i - 1]) / (s[i] - s[i - 1]));
  return out;
}
const median = (a) => { const s = [...a].sort((x, y) => x - y); return s[s.length >> 1]; };

// The tones heard: runs of periods with no gap over 10 ms, each as its
// pitches (Hz) one period after another.
function tones(samples, rate) {
  const c = crossings(samples);
  const runs = [];
  let run = [];
  for (let i = 1; i < c.length; i++) {
    const period = c[i] - c[i - 1];
    if (period > rate / 100) { if (run.length) runs.push(run); run = []; continue; }
    run.push(rate / period);
  }
  if (run.length) runs.push(run);
  return runs.filter((r) => r.length >= 20);
}

test("the intro runs on the page's canvas: the picture exact, both tones heard, a key back to the DOS prompt", async () => {
  await p.page.click("#run");
  // Every pixel as mode 13h shows the screen file (6-bit DAC values widened).
  const shown = await p.page.evaluate(async (scr) => {
    const want = new Uint8Array(64000 * 3);
    for (let i = 0; i < 64000; i++)
      for (let k = 0; k < 3; k++) { const v = scr[scr[768 + i] * 3 + k] & 63; want[i * 3 + k] = (v << 2) | (v >> 4); }
    const t0 = Date.now();
    while (!tavrolin.session && Date.now() - t0 < 20000) await new Promise((r) => setTimeout(r, 20));
    const s = tavrolin.session;
    if (!s) return "no session";
    const same = () => {
      const f = s.frame();
      if (!f || f.width !== 320 || f.height !== 200) return false;
      for (let i = 0; i < want.length; i++) if (f.rgb[i] !== want[i]) return false;
      return true;
    };
    if (await s.waitFor(same, 30000)) return "";
    const f = s.frame();
    if (!f || f.width !== 320) return `frame ${f ? f.width + " x " + f.height : "none"}`;
    let n = 0;
    for (let i = 0; i < want.length; i++) if (f.rgb[i] !== want[i]) n++;
    return `${n} of 192000 colour bytes differ`;
  }, Array.from(screen));
  assert.equal(shown, "");
  const canvasSize = await p.page.evaluate(() => { const r = document.getElementById("dos").getBoundingClientRect(); return r.width / r.height; });
  assert.ok(Math.abs(canvasSize - 4 / 3) < 0.01, `the screen is shown at 4:3 (${canvasSize})`);

  // A key on the canvas ends the intro: the fade-out, then DOS's text screen.
  await p.page.focus("#dos");
  await p.page.keyboard.press("Space");
  const back = await p.page.evaluate(() => tavrolin.session.waitFor(() => tavrolin.session.inTextMode(), 30000));
  assert.ok(back, "DOS came back to its text screen");
  await p.page.waitForFunction(() => document.getElementById("status").textContent.includes("DOS is at its prompt"), null, { timeout: 10000 });

  // The tones: the fade-in's rising from 250 Hz one Hz a pass, the
  // fade-out's falling to 251 Hz.  DOSBox's speaker reads a little high
  // and, on a busy 2-core machine, the first samples of a session a few
  // per cent off; the ends are taken as medians of their first and last
  // eighth and allowed 6 %.
  const { samples, rate } = await p.page.evaluate(() => ({ samples: Array.from(tavrolin.session.sound()), rate: tavrolin.session.soundRate }));
  assert.ok(rate > 0, "the emulator sent sound");
  const heard = tones(Float32Array.from(samples), rate);
  assert.equal(heard.length, 2, `two tones (fade-in and fade-out), heard ${heard.map((r) => r.length).join(", ")} periods`);
  const ends = (r) => { const k = Math.max(5, r.length >> 3); return [median(r.slice(0, k)), median(r.slice(-k))]; };
  const near = (got, hz, what) => assert.ok(Math.abs(got - hz) / hz < 0.06, `${what}: ${got.toFixed(1)} Hz, not ${hz} Hz`);
  const [inFirst, inLast] = ends(heard[0]);
  const [outFirst, outLast] = ends(heard[1]);
  console.log(`# tones at ${rate} Hz: fade-in ${inFirst.toFixed(1)} -> ${inLast.toFixed(1)} Hz (${heard[0].length} periods), ` +
    `fade-out ${outFirst.toFixed(1)} -> ${outLast.toFixed(1)} Hz (${heard[1].length} periods); ${passes} passes`);
  near(inFirst, 250, "fade-in starts");
  near(inLast, 249 + passes, "fade-in ends");
  near(outFirst, 250 + passes, "fade-out starts");
  near(outLast, 251, "fade-out ends");
  assert.ok(inLast - inFirst > passes / 2 && outFirst - outLast > passes / 2, "one rises, the other falls");
});

// The share of a frame's pixels in the blue of TVR_CMP's form.
const blueShare = () => {
  const f = tavrolin.session.frame();
  if (!f) return 0;
  let n = 0;
  for (let i = 0; i < f.rgb.length; i += 3) if (f.rgb[i] === 0 && f.rgb[i + 1] === 0 && f.rgb[i + 2] === 170) n++;
  return n / (f.rgb.length / 3);
};

// Clicks a link of the page and returns the bytes the browser downloaded.
async function download(selector) {
  const [d] = await Promise.all([p.page.waitForEvent("download", { timeout: 10000 }), p.page.click(selector)]);
  return { name: d.suggestedFilename(), bytes: fs.readFileSync(await d.path()) };
}

test("DOS mode: TVR_CMP typed at writes the intro tvr makes, TVR_CAP's Alt+S captures the running intro; both listed for download", async () => {
  await p.page.evaluate(() => (window.before = tavrolin.session));
  await p.page.click("#prompt");
  await p.page.waitForFunction(() => tavrolin.session && tavrolin.session !== window.before && tavrolin.session.inTextMode(), null, { timeout: 20000 });
  const s = (f, arg) => p.page.evaluate(f, arg);
  // what tvr makes of the same screen file with every fade and tone, 7 ms a step
  const want = await s((scr) => Array.from(tavrolin.makeIntro(new Uint8Array(scr), { fadeIn: true, fadeOut: true, fadeInSound: true, fadeOutSound: true, delay: 7 }).exe), Array.from(screen));
  await p.page.focus("#dos");
  await s(() => tavrolin.session.type("TVR_CMP\n"));
  const formUp = await s((share) => tavrolin.session.waitFor(new Function(`return (${share})()`), 20000), blueShare.toString());
  assert.ok(formUp, "TVR_CMP's form came up");
  await s(() => tavrolin.session.type("photo.scr\nyyyy7\nc"));
  const built = await s(async (n) => {
    const t0 = Date.now();
    while (Date.now() - t0 < 60000) {
      const w = await tavrolin.session.written();
      if (w["PHOTO.EXE"] && w["PHOTO.EXE"].length === n) return true;
      await tavrolin.session.waitFor(() => false, 250);
    }
    return false;
  }, want.length);
  assert.ok(built, "TVR_CMP wrote PHOTO.EXE");
  // Esc goes on from "Paused" and then quits the form: until DOS prompts again
  const quit = await s(async () => {
    const from = tavrolin.session.stdout.length;
    for (let i = 0; i < 6; i++) {
      await tavrolin.session.key("Escape");
      if (await tavrolin.session.waitFor(() => tavrolin.session.prompts(from) > 0, 1500)) return true;
    }
    return false;
  });
  assert.ok(quit, "Esc left TVR_CMP");
  await p.page.waitForSelector('#written a[download="PHOTO.EXE"]', { timeout: 10000 });
  const got = await download('#written a[download="PHOTO.EXE"]');
  assert.equal(got.name, "PHOTO.EXE");
  assert.ok(got.bytes.equals(Buffer.from(want)), "PHOTO.EXE as tvr makes it");

  // TVR_CAP resident, then the intro TVR_CMP wrote: Alt+S once its picture is whole
  // TVR_CAP installs itself and DOS prompts again (Enter shows the prompt)
  const installed = await s(async () => {
    const from = tavrolin.session.stdout.length;
    await tavrolin.session.type("TVR_CAP\n");
    for (let i = 0; i < 10; i++) {
      if (await tavrolin.session.waitFor(() => tavrolin.session.prompts(from) >= 2, 1000)) return true;
      await tavrolin.session.key("Enter");
    }
    return false;
  });
  assert.ok(installed, "TVR_CAP installed and back at the prompt");
  await s(() => tavrolin.session.type("PHOTO\n"));
  const pictureUp = await s(async (scr) => {
    const wantRgb = new Uint8Array(64000 * 3);
    for (let i = 0; i < 64000; i++)
      for (let k = 0; k < 3; k++) { const v = scr[scr[768 + i] * 3 + k] & 63; wantRgb[i * 3 + k] = (v << 2) | (v >> 4); }
    return tavrolin.session.waitFor(() => {
      const f = tavrolin.session.frame();
      if (!f || f.width !== 320) return false;
      for (let i = 0; i < wantRgb.length; i++) if (f.rgb[i] !== wantRgb[i]) return false;
      return true;
    }, 30000);
  }, Array.from(screen));
  assert.ok(pictureUp, "the intro shows its picture under TVR_CAP");
  await s(() => tavrolin.session.chord(["AltLeft", "KeyS"]));
  await p.page.waitForSelector('#written a[download="VGA00000.SCR"]', { timeout: 30000 });
  const cap = await download('#written a[download="VGA00000.SCR"]');
  assert.equal(cap.bytes.length, 64775);
  for (let i = 0; i < 768; i++) assert.equal(cap.bytes[i] & 63, screen[i] & 63, `palette byte ${i}`);
  assert.ok(cap.bytes.subarray(768, 768 + 64000).equals(screen.subarray(768, 768 + 64000)), "the captured pixels");
});

test("Stop ends the session; Run starts the intro again", async () => {
  await p.page.click("#stop");
  await p.page.waitForFunction(() => !tavrolin.session && document.getElementById("status").textContent === "stopped", null, { timeout: 10000 });
  await p.page.click("#run");
  const again = await p.page.evaluate(async () => {
    const t0 = Date.now();
    while (!tavrolin.session && Date.now() - t0 < 20000) await new Promise((r) => setTimeout(r, 20));
    const s = tavrolin.session;
    return !!s && s.waitFor(() => s.width === 320 && s.height === 200, 30000);
  });
  assert.ok(again, "the intro showed its picture again");
});

test("no request leaves the page's origin while DOS runs", () => {
  const outside = p.seen.filter((u) => !u.startsWith(server.url) && !u.startsWith("blob:") && !u.startsWith("data:"));
  assert.deepEqual(outside, []);
  for (const f of ["emulators/wdosbox.js", "emulators/wdosbox.wasm"]) assert.ok(server.requests.includes("/" + f), f);
});
