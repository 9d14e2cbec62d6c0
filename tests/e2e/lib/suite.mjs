// What the product's end-to-end tests share: where the build is, screen
// files made in JS with known contents, intro programs laid out by hand.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { findDropouts } from "../harness/sound.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
export const ROOT = path.resolve(here, "../../..");
export const BUILD = process.env.TVR_BUILD ? path.resolve(process.env.TVR_BUILD) : path.join(ROOT, "build");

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
 * Pitch over time from the speaker's square wave: [{t (ms), hz}], one point
 * per period, from interpolated rising mid-level crossings.
 */
export function pitchTrack(samplesIn, rate) {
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
  const edges = [];
  for (let i = 1; i < samples.length; i++) {
    const a = samples[i - 1] - mid;
    const b = samples[i] - mid;
    if (a < 0 && b >= 0) edges.push(i - 1 + a / (a - b));
  }
  const out = [];
  for (let i = 1; i < edges.length; i++) {
    const period = edges[i] - edges[i - 1];
    const hz = rate / period;
    if (hz > 20 && hz < 5000) out.push({ t: (edges[i] / rate) * 1000, hz });
  }
  return out;
}

/** Runs of near-constant pitch (gaps over gapMs split them): [{startMs, endMs, hz}]. */
export function pitchRuns(track, { gapMs = 20, tolHz = 0.6 } = {}) {
  const runs = [];
  let cur = null;
  for (const p of track) {
    if (cur && p.t - cur.endMs < gapMs && Math.abs(p.hz - cur.hz) < tolHz) {
      cur.sum += p.hz;
      cur.n += 1;
      cur.hz = cur.sum / cur.n;
      cur.endMs = p.t;
    } else {
      cur = { startMs: p.t, endMs: p.t, hz: p.hz, sum: p.hz, n: 1 };
      runs.push(cur);
    }
  }
  return runs.filter((r) => r.n >= 3).map(({ startMs, endMs, hz }) => ({ startMs, endMs, hz }));
}

/**
 * The track with each pitch replaced by the densest cluster among its
 * `width` neighbours: the mean of the values that have the most others
 * within `tolHz`.  Clicks in the emulator's sound scatter; a tone does not.
 */
export function medianTrack(track, width = 15, tolHz = 0.8) {
  const h = Math.floor(width / 2);
  return track.map((p, i) => {
    const w = track.slice(Math.max(0, i - h), i + h + 1).map((q) => q.hz);
    let best = [];
    for (const v of w) {
      const near = w.filter((u) => Math.abs(u - v) <= tolHz);
      if (near.length > best.length) best = near;
    }
    return { t: p.t, hz: best.reduce((a, b) => a + b, 0) / best.length };
  });
}

/** The track's pitch every `stepMs` from its start (the nearest point), [{t, hz}]. */
export function sampleTrack(track, stepMs) {
  const out = [];
  let j = 0;
  for (let t = track[0].t; t <= track.at(-1).t; t += stepMs) {
    while (j + 1 < track.length && track[j + 1].t <= t) j++;
    out.push(track[j]);
  }
  return out;
}
