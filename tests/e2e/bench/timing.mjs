// Benchmark: DelayMs accuracy and the time of one fade pass, measured from
// the speaker's sound of TVR_BNCH.EXE (bench/bench.cpp) in DOSBox and
// DOSBox-X at a fixed cycles setting and at cycles=max.  Prints figures.
//   node tests/e2e/bench/timing.mjs
import { withDos, warmUp } from "../harness/index.mjs";
import { dosProgram, pitchTrack } from "../lib/suite.mjs";

// Length of the longest stretch of the tone in lo..hi Hz (stray clicks of
// that pitch elsewhere are stretches of their own).
function span(track, lo, hi) {
  const pts = track.filter((p) => p.hz > lo && p.hz < hi);
  let best = null;
  let start = 0;
  for (let i = 1; i <= pts.length; i++) {
    if (i === pts.length || pts[i].t - pts[i - 1].t > 20) {
      if (i - start >= 2 && (!best || pts[i - 1].t - pts[start].t > best.ms))
        best = { ms: pts[i - 1].t - pts[start].t, hz: pts[Math.floor((start + i) / 2)].hz };
      start = i;
    }
  }
  return best ? best.ms + 1000 / best.hz : null;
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
    const long = span(track, 900, 1100);
    const short = span(track, 450, 550);
    const fade = span(track, 650, 750);
    const pct = (v, want) => (v === null ? "n/a" : `${v.toFixed(1)} ms (${(((v - want) / want) * 100).toFixed(2)} %)`);
    console.log(`${backend} cycles=${cycles}:`);
    console.log(`  DelayMs(2000):       ${pct(long, 2000)}`);
    console.log(`  100 x DelayMs(10):   ${pct(short, 1000)}`);
    console.log(`  one fade pass (768 steps + DAC load of 256 registers): ${fade === null ? "n/a" : (fade / 64).toFixed(3) + " ms"}`);
  });
}
