// SPDX-License-Identifier: GPL-3.0-or-later
// Benchmark: DelayMs accuracy and the time of one fade pass, measured from
// the speaker's sound of TVR_BNCH.EXE (bench/bench.cpp) in DOSBox and
// DOSBox-X at a fixed cycles setting and at cycles=max.  Prints figures.
//   node tests/e2e/bench/timing.mjs
import { withDos, warmUp } from "../harness/index.mjs";
import { dosProgram, pitchTrack, speakerEdges } from "../lib/suite.mjs";

// Length of the longest stretch of the tone in lo..hi Hz (stray clicks of
// that pitch elsewhere are stretches of their own): from its first rising
// edge, where the speaker came on (the timer's output starts high), to the
// falling edge after its last, where it went off while high.  Each point of
// the track stands at the rising edge that ends a period, so a stretch's
// first point is its second rising edge, one period after the first.  A
// speaker switched off while low leaves no edge: then the end is known to
// half a period.
function span(track, falls, lo, hi) {
  const pts = track.filter((p) => p.hz > lo && p.hz < hi);
  let best = null;
  let start = 0;
  for (let i = 1; i <= pts.length; i++) {
    if (i === pts.length || pts[i].t - pts[i - 1].t > 20) {
      const first = pts[start], last = pts[i - 1];
      const fall = falls.find((t) => t > last.t);
      const end = fall !== undefined && fall - last.t < 1000 / last.hz ? fall : last.t + 1000 / last.hz;
      const ms = end - (first.t - 1000 / first.hz);
      if (i - start >= 2 && (best === null || ms > best)) best = ms;
      start = i;
    }
  }
  return best;
}

await warmUp();
const runs = [
  ["dosbox", "fixed 20000"],
  ["dosboxx", "fixed 20000"],
  ["dosboxx", "max"],
];
for (const [backend, cycles] of runs) {
  await withDos({ backend, cycles, files: { "B.EXE": dosProgram("TVR_BNCH.EXE") }, commands: ["B.EXE"] }, async (s) => {
    await s.exitCode({ timeout: 60000 });
    const { samples, rate } = await s.sound();
    const track = pitchTrack(samples, rate);
    const { falls } = speakerEdges(samples, rate);
    const long = span(track, falls, 900, 1100);
    const short = span(track, falls, 450, 550);
    const fade = span(track, falls, 650, 750);
    const pct = (v, want) => (v === null ? "n/a" : `${v.toFixed(2)} ms (${(((v - want) / want) * 100).toFixed(3)} %)`);
    console.log(`${backend} cycles=${cycles}:`);
    console.log(`  DelayMs(2000):       ${pct(long, 2000)}`);
    console.log(`  100 x DelayMs(10):   ${pct(short, 1000)}`);
    console.log(`  one fade pass (768 steps + DAC load of 256 registers): ${fade === null ? "n/a" : (fade / 64).toFixed(3) + " ms"}`);
  });
}
