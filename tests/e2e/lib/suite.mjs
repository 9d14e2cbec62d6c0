// SPDX-License-Identifier: GPL-3.0-or-later
// What the product's end-to-end tests share: where the build is, screen
// files made in JS with known contents, intro programs laid out by hand.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import assert from "node:assert/strict";

import { findDropouts } from "../harness/sound.mjs";
import { unicodeTo437 } from "../harness/screen.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
export const ROOT = path.resolve(here, "../../..");
export const BUILD = process.env.TVR_BUILD ? path.resolve(process.env.TVR_BUILD) : path.join(ROOT, "build");

/**
 * What the programs show, from their own headers (tools/suite_facts.cpp,
 * written at build time): version, title ("Tavrolin v1.01"), shortTitle,
 * beeps (the capture's building blocks by name, BeepError ... BeepOverflow),
 * signals ([{number, title, tones}], signal n at n - 1) and the text colours
 * by name.  Tones are as heard: [[Hz, ms], ...], 0 Hz a silence between
 * tones, steps of one pitch with no time between joined.
 */
let facts;
export function suiteFacts() {
  facts ??= JSON.parse(fs.readFileSync(path.join(BUILD, "suite_facts.json"), "utf8"));
  return facts;
}

/** The column where a centred text starts. */
export const centred = (text) => 41 - Math.floor([...text].length / 2);

/** Every cell of text at (col,row) of a screen in fg on bg; blanks are checked by background only. */
export function expectCells(screen, col, row, text, fg, bg) {
  const codes = unicodeTo437(text);
  for (let i = 0; i < codes.length; i++) {
    const c = screen.cell(col + i, row);
    const where = `(${col + i},${row}) of ${JSON.stringify(text)}`;
    assert.equal(c.ch, codes[i], `character at ${where}\n${screen.toString()}`);
    if (codes[i] !== 32) assert.equal(c.fg, fg, `foreground at ${where}`);
    assert.equal(c.bg, bg, `background at ${where}`);
  }
}

/** A DOS program of the build, as bytes. */
export function dosProgram(name) {
  return new Uint8Array(fs.readFileSync(path.join(BUILD, "dos", name)));
}

/** A deterministic screen file: {palette (768), pixels (64007), bytes (64775)}. */
export function screenFile({ brightest = 63, colors = 256, seed = 1 } = {}) {
  const palette = new Uint8Array(768);
  let s = seed * 2654435761 >>> 0 || 1;
  const rnd = () => ((s ^= s << 13), (s ^= s >>> 17), (s ^= s << 5), (s >>>= 0));
  for (let i = 0; i < 768; i++) palette[i] = rnd() % (brightest + 1);
  palette[3 * 7 + 1] = brightest;
  const pixels = new Uint8Array(64007);
  for (let y = 0; y < 200; y++)
    for (let x = 0; x < 320; x++) pixels[y * 320 + x] = ((x >> 3) + (y >> 3) * 40 + (x ^ y)) % colors;
  pixels[7] = 7 % colors;
  const bytes = new Uint8Array(64775);
  bytes.set(palette, 0);
  bytes.set(pixels, 768);
  return { palette, pixels, indices: pixels.subarray(0, 64000), bytes };
}

/** An intro program: prefix + screen file + the five option bytes. */
export function intro(prefix, screen, options) {
  const out = new Uint8Array(prefix.length + screen.length + 5);
  out.set(prefix, 0);
  out.set(screen, prefix.length);
  out.set(options, prefix.length + screen.length);
  return out;
}

/**
 * The speaker's square wave as its interpolated mid-level crossings, in ms:
 * {rises, falls}.
 */
export function speakerEdges(samplesIn, rate) {
  // Stretches the emulator padded with zeros when it fell behind are not
  // emulated time: cut them out first.
  const drops = findDropouts(samplesIn, rate);
  let samples = samplesIn;
  if (drops.length) {
    const keep = [];
    let at = 0;
    for (const d of drops) {
      keep.push(samplesIn.subarray(at, d.start));
      at = d.end;
    }
    keep.push(samplesIn.subarray(at));
    samples = new Float32Array(keep.reduce((n, k) => n + k.length, 0));
    let o = 0;
    for (const k of keep) {
      samples.set(k, o);
      o += k.length;
    }
  }
  let lo = Infinity;
  let hi = -Infinity;
  for (const v of samples) {
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  const mid = (lo + hi) / 2;
  const rises = [];
  const falls = [];
  for (let i = 1; i < samples.length; i++) {
    const a = samples[i - 1] - mid;
    const b = samples[i] - mid;
    if (a < 0 && b >= 0) rises.push(((i - 1 + a / (a - b)) / rate) * 1000);
    else if (a >= 0 && b < 0) falls.push(((i - 1 + a / (a - b)) / rate) * 1000);
  }
  return { rises, falls };
}

/**
 * Pitch over time from the speaker's square wave: [{t (ms), hz}], one point
 * per period, at the rising edge that ends it.
 */
export function pitchTrack(samplesIn, rate) {
  const { rises } = speakerEdges(samplesIn, rate);
  const out = [];
  for (let i = 1; i < rises.length; i++) {
    const hz = 1000 / (rises[i] - rises[i - 1]);
    if (hz > 20 && hz < 5000) out.push({ t: rises[i], hz });
  }
  return out;
}

/**
 * Pitch over `n` consecutive periods (their mean length), one point per
 * window: a single period's length is only known to about a sample.  A window
 * with a period more than 1.5 % off its median is left out: a click, or the
 * shortened period where the timer took a new divisor mid-cycle.
 */
export function windowTrack(track, n = 8) {
  const out = [];
  for (let i = 0; i + n <= track.length; i++) {
    const periods = [];
    for (let j = i; j < i + n; j++) periods.push(1 / track[j].hz);
    const sorted = [...periods].sort((a, b) => a - b);
    const median = sorted[Math.floor(n / 2)];
    if (sorted[0] < median * 0.985 || sorted[n - 1] > median * 1.015) continue;
    const mean = periods.reduce((a, b) => a + b, 0) / n; // seconds
    const span = track[i + n - 1].t - track[i].t;
    if (span > (n - 1) * mean * 1000 * 1.1) continue; // a gap inside the window
    out.push({ t: track[i + Math.floor(n / 2)].t, hz: 1 / mean });
  }
  return out;
}
