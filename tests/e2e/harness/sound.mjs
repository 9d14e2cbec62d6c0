// SPDX-License-Identifier: GPL-3.0-or-later
// Measuring PC-speaker sound from the emulator's sample stream.
//
// The speaker is a square wave between two levels; when it is switched off
// the output stays at (DOSBox) or decays to (DOSBox-X) a constant level.
// We find the square wave's edges (mid-level crossings, interpolated to a
// fraction of a sample), group edges whose spacing stays constant into
// tones, fit the pitch over each tone and report the gaps as silence.

/**
 * Stretches of exact zeros entered by an abrupt jump.  In DOSBox-X these
 * were old silence the emulator sent again after falling behind real time,
 * which the worker now leaves out (harness/worker.mjs); any that remain are
 * not part of the emulated time line either, so they are cut out before
 * measuring.
 */
export function findDropouts(samples, rate, { minMs = 0.5 } = {}) {
  let lo = Infinity;
  let hi = -Infinity;
  for (const v of samples) {
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  const pp = hi - lo;
  const out = [];
  if (!(pp > 0)) return out;
  const minLen = Math.max(2, Math.round((minMs * rate) / 1000));
  for (let i = 1; i < samples.length; i++) {
    if (samples[i] !== 0 || samples[i - 1] === 0) continue;
    if (Math.abs(samples[i - 1]) < 0.4 * pp) continue;
    let j = i;
    while (j < samples.length && samples[j] === 0) j++;
    if (j - i >= minLen && j < samples.length) out.push({ start: i, end: j });
    i = j;
  }
  return out;
}

function cutDropouts(samples, dropouts) {
  if (dropouts.length === 0) return samples;
  const keep = samples.length - dropouts.reduce((n, d) => n + d.end - d.start, 0);
  const out = new Float32Array(keep);
  let o = 0;
  let pos = 0;
  for (const d of dropouts) {
    out.set(samples.subarray(pos, d.start), o);
    o += d.start - pos;
    pos = d.end;
  }
  out.set(samples.subarray(pos), o);
  return out;
}

/** Edge times (in samples, fractional) of the square wave, and its levels. */
export function findEdges(samples) {
  let lo = Infinity;
  let hi = -Infinity;
  for (const v of samples) {
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  const edges = [];
  const pp = hi - lo;
  if (!(pp > 1e-4)) return { edges, lo, hi };
  const mid = (lo + hi) / 2;
  const band = pp * 0.25;
  // state: 1 high, -1 low, 0 in the middle (only before the first swing)
  const classify = (v) => (v > mid + band ? 1 : v < mid - band ? -1 : 0);
  let state = classify(samples[0]);
  let lastChangeAt = 0; // index where the signal last left the old level
  for (let i = 1; i < samples.length; i++) {
    const c = classify(samples[i]);
    if (c === 0 || c === state) continue;
    // crossing level between the old and the new state's levels
    const from = state === 0 ? mid : state > 0 ? hi : lo;
    const to = c > 0 ? hi : lo;
    const level = (from + to) / 2;
    // search back for the sample pair straddling `level`
    let k = i;
    while (k > lastChangeAt + 1 && (samples[k - 1] - level) * (to - from) > 0) k--;
    const a = samples[k - 1];
    const b = samples[k];
    const frac = b !== a ? (level - a) / (b - a) : 0;
    edges.push({ t: k - 1 + Math.min(1, Math.max(0, frac)), to: c, from: state });
    state = c;
    lastChangeAt = i;
  }
  return { edges, lo, hi };
}

// Least-squares slope of t against index: the mean half-period.
function fitHalfPeriod(ts) {
  const n = ts.length;
  let sx = 0;
  let sy = 0;
  let sxx = 0;
  let sxy = 0;
  for (let i = 0; i < n; i++) {
    sx += i;
    sy += ts[i];
    sxx += i * i;
    sxy += i * ts[i];
  }
  return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

/**
 * Split edges into runs of a steady pitch.  An interval between edges
 * belongs to a tone when it is comparable (x0.6 .. x1.6) to a neighbouring
 * interval; otherwise the signal stopped swinging there (silence).  Within
 * a run, a full period departing from the recent ones by more than
 * `tolerance` starts a new tone (a change of pitch without a pause); such a
 * tone shares its first edge with the previous one (marked `joined`).
 */
function groupEdges(edges, tolerance) {
  const n = edges.length;
  const d = [];
  for (let i = 0; i + 1 < n; i++) d.push(edges[i + 1].t - edges[i].t);
  const close = (a, b) => b !== undefined && a <= 1.6 * b && a >= 0.6 * b;
  const inTone = d.map((v, i) => close(v, d[i - 1]) || close(v, d[i + 1]));
  const groups = [];
  let cur = [edges[0]];
  for (let i = 1; i < n; i++) {
    if (!inTone[i - 1]) {
      groups.push(cur);
      cur = [edges[i]];
      continue;
    }
    const m = cur.length;
    if (m >= 4) {
      const from = Math.max(1, m - 9);
      const period = (2 * (cur[m - 1].t - cur[from].t)) / (m - 1 - from);
      const off = (k) => (edges[k].t - edges[k - 2].t - period) / period;
      // a new pitch must hold for three periods in a row; a lone odd period
      // (a glitch in the emulator's output) stays part of the tone
      const d0 = off(i);
      if (Math.abs(d0) > tolerance && i + 2 < n && inTone[i] && inTone[i + 1]) {
        const d1 = off(i + 1);
        const d2 = off(i + 2);
        if (Math.sign(d1) === Math.sign(d0) && Math.sign(d2) === Math.sign(d0) && Math.abs(d1) > tolerance && Math.abs(d2) > tolerance) {
          cur.joined = true;
          groups.push(cur);
          cur = [cur[m - 1], edges[i]];
          continue;
        }
      }
      if (Math.abs(d0) > tolerance) cur.glitches = (cur.glitches || 0) + 1;
    }
    cur.push(edges[i]);
  }
  if (n) groups.push(cur);
  return groups;
}

/**
 * Segments of the sound: [{kind: 'tone'|'silence'|'click', startMs, ms, hz}]
 * (hz only for tones).  Times are emulated time from the first sample,
 * dropouts removed.  Options: tolerance (relative period change that starts
 * a new tone, default 0.03), minEdges (edges for a tone, default 6).
 */
export function analyseTones(samplesIn, rate, { tolerance = 0.03, minEdges = 6 } = {}) {
  const dropouts = findDropouts(samplesIn, rate);
  const samples = cutDropouts(samplesIn, dropouts);
  const { edges } = findEdges(samples);
  const groups = groupEdges(edges, tolerance);
  const ms = (t) => (t / rate) * 1000;
  const segments = [];
  let cursor = 0; // end of the last tone, in samples
  const pushSilence = (to) => {
    if (to > cursor) segments.push({ kind: "silence", startMs: ms(cursor), ms: ms(to - cursor) });
  };
  for (const g of groups) {
    if (g.length < minEdges) {
      pushSilence(g[0].t);
      segments.push({ kind: "click", startMs: ms(g[0].t), ms: ms(g[g.length - 1].t - g[0].t), edges: g.length });
      cursor = g[g.length - 1].t;
      continue;
    }
    const inner = g.length >= 8 ? g.slice(1, -1) : g;
    const half = fitHalfPeriod(inner.map((e) => e.t));
    const start = g[0].t;
    const lastHalf = g[g.length - 1].t - g[g.length - 2].t;
    // A last half-cycle cut short means the speaker was switched off right
    // there; otherwise the tone ended somewhere in the following half-cycle.
    const end = g[g.length - 1].t + (g.joined || lastHalf < 0.75 * half ? 0 : half / 2);
    pushSilence(start);
    segments.push({ kind: "tone", startMs: ms(start), ms: ms(end - start), hz: rate / (2 * half), edges: g.length, glitches: g.glitches || 0 });
    cursor = end;
  }
  pushSilence(samples.length);
  // Where the emulator fell behind real time its output is patched up
  // (zero padding, cut or stretched blocks): count what we saw of that.
  segments.dropouts = dropouts.map((d) => ({ atMs: ms(d.start), ms: ms(d.end - d.start) }));
  segments.glitches = groups.reduce((n, g) => n + (g.glitches || 0), 0);
  return segments;
}

/** Length in ms of the constant (silent) stretch at the end of the samples. */
export function silentTailMs(samples, rate) {
  if (samples.length === 0) return 0;
  let lo = Infinity;
  let hi = -Infinity;
  for (const v of samples) {
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  const eps = Math.max(1e-4, (hi - lo) * 0.02);
  const last = samples[samples.length - 1];
  let i = samples.length - 1;
  while (i > 0 && Math.abs(samples[i - 1] - last) <= eps) i--;
  return ((samples.length - i) / rate) * 1000;
}
