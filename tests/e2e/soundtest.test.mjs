// SPDX-License-Identifier: GPL-3.0-or-later
// TVR_SND end to end: the menu, the selection's wrap, the signals as heard
// (DOSBox-X, whose speaker is exact, and the real-kernel bed), ordinary keys
// and Ctrl+C, and Esc.
// measures-sound: every test
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { withDos, warmUp, REAL_KERNEL, qemuToneTolerance } from "./harness/index.mjs";
import { suiteFacts, dosProgram, centred, expectCells } from "./lib/suite.mjs";

const FACTS = suiteFacts();

const TESTER = dosProgram("TVR_SND.EXE");

const { White, Blue, LightCyan, Yellow } = FACTS.colours;

// The menu's entries: the signals' titles.
const ENTRIES = FACTS.signals.map((signal) => signal.title);
const HINT = "Select Sound Code using ↑,↓ and <Enter> or Press <ESC> to Quit";

// The signals as the speaker plays them, by number: [Hz, ms], 0 Hz a silence.
const SIGNALS = Object.fromEntries(FACTS.signals.map((signal) => [signal.number, signal.tones]));

function checkMenu(snap) {
  expectCells(snap, 1, 3, "╔" + "═".repeat(78) + "╗", White, Blue);
  expectCells(snap, 1, 13, "╚" + "═".repeat(78) + "╝", White, Blue);
  for (let row = 4; row <= 12; row++) {
    expectCells(snap, 1, row, "║", White, Blue);
    expectCells(snap, 80, row, "║", White, Blue);
  }
  const banner = `${FACTS.title} ─ Error Sounds Identification`;
  expectCells(snap, centred(banner), 4, banner, Yellow, Blue);
  const author = "Written by the Tavrolin developers";
  expectCells(snap, centred(author), 5, author, Yellow, Blue);
  ENTRIES.forEach((t, i) => expectCells(snap, centred(t), 7 + i, t, White, Blue));
  expectCells(snap, centred(HINT), 12, HINT, Yellow, Blue);
  for (const row of [1, 2, 14, 20, 25]) assert.equal(snap.rowText(row).trim(), "", `row ${row} is blank`);
}

/** The row (7..10) whose markers stand, checking that no other row has any. */
function markerRow(snap) {
  const rows = [];
  for (let row = 7; row <= 10; row++) {
    const l = snap.cell(10, row), r = snap.cell(72, row);
    if (l.ch === 0x3e) {
      assert.equal(r.ch, 0x3c, `"<" beside ">" on row ${row}`);
      assert.equal(l.fg, LightCyan);
      assert.equal(r.fg, LightCyan);
      rows.push(row);
    } else {
      assert.equal(l.ch, 32, `no marker at (10,${row})`);
      assert.equal(r.ch, 32, `no marker at (72,${row})`);
      assert.equal(l.bg, Blue);
    }
  }
  return rows.length === 1 ? rows[0] : rows.length === 0 ? null : NaN;
}

async function waitForMarkers(s, row) {
  await s.waitFor((snap) => markerRow(snap) === row, { what: `the markers on row ${row}` });
}

/** Tones and silences from the tone list, same-pitch pieces joined. */
function heard(segments) {
  const out = [];
  for (const seg of segments) {
    const hz = seg.kind === "tone" ? seg.hz : 0;
    const last = out[out.length - 1];
    if (last && hz > 0 && last[0] > 0 && Math.abs(last[0] - hz) / hz < 0.01) last[1] += seg.ms;
    else if (last && hz === 0 && last[0] === 0) last[1] += seg.ms;
    else if (seg.kind === "silence" && seg.ms < 1 && out.length) continue;  // a restart of the same pitch
    else out.push([hz, seg.ms]);
  }
  // join a tone restarted after a sub-millisecond gap
  for (let i = 1; i < out.length; i++) {
    if (out[i][0] > 0 && out[i - 1][0] > 0 && Math.abs(out[i][0] - out[i - 1][0]) / out[i][0] < 0.01) {
      out[i - 1][1] += out[i][1];
      out.splice(i--, 1);
    }
  }
  return out;
}

/** Presses Enter and returns what sounded until the following silence. */
async function playSelected(s, consumed) {
  await s.press("Enter");
  await s.waitForSilence({ ms: 800, afterMs: consumed.totalMs + 300, timeout: 15000 });
  const { samples, rate } = await s.sound();
  const all = await s.tones();
  const tonesSoFar = all.filter((x) => x.kind === "tone");
  const firstNew = all.indexOf(tonesSoFar[consumed.tones]);
  const lastTone = all.lastIndexOf(tonesSoFar[tonesSoFar.length - 1]);
  assert.ok(firstNew >= 0, "Enter made a sound");
  consumed.tones = tonesSoFar.length;
  consumed.totalMs = (samples.length / rate) * 1000;
  return heard(all.slice(firstNew, lastTone + 1));
}

/**
 * What QEMU's recording holds of signals played one after another: their
 * tones only (it has no silences), a pitch sounding on across a silence as
 * one tone.
 */
function soundOnly(signals) {
  const out = [];
  for (const [hz, ms] of signals.flatMap((n) => SIGNALS[n])) {
    if (hz === 0) continue;
    if (out.length && out[out.length - 1][0] === hz) out[out.length - 1][1] += ms;
    else out.push([hz, ms]);
  }
  return out;
}

function expectSignal(got, n, { want = SIGNALS[n], slack } = {}) {
  const show = (list) => list.map(([hz, ms]) => `${Math.round(hz)}x${Math.round(ms)}`).join(" ");
  assert.equal(got.length, want.length, `signal ${n}: heard ${show(got)}, expected ${show(want)}`);
  want.forEach(([hz, ms], i) => {
    const [gh, gm] = got[i];
    if (hz === 0) assert.equal(gh, 0, `signal ${n} piece ${i} is silent: ${show(got)}`);
    else assert.ok(Math.abs(gh - hz) / hz < 0.005, `signal ${n} piece ${i} at ${hz} Hz: ${show(got)}`);
    // A tone switched off while its wave is low ends only within a quarter
    // period: that blurs its end and the start of the silence after it.
    const lowest = Math.min(...[want[i - 1], want[i], want[i + 1]].filter((p) => p && p[0] > 0).map((p) => p[0]));
    const allowed = slack ?? 2 + 250 / lowest;
    assert.ok(Math.abs(gm - ms) <= allowed, `signal ${n} piece ${i} lasts ${ms} ms: ${show(got)}`);
  });
}

before(async () => {
  await warmUp(["dosboxx", REAL_KERNEL]);
});

for (const backend of ["dosboxx", REAL_KERNEL]) test(`the tester's menu wraps its selection, plays the selected signal on Enter, ignores other keys and Ctrl+C, and ends on Esc (${backend})`, async () => {
  await withDos({ backend, files: { "TVR_SND.EXE": TESTER }, commands: ["TVR_SND.EXE"] }, async (s) => {
    await waitForMarkers(s, 7);
    await s.waitFor((snap) => checkMenu(snap) || true, { what: "the whole menu" });
    assert.deepEqual(await s.cursor(), { col: 1, row: 3 });

    // QEMU records the speaker only while it sounds, and completely only
    // once the machine has ended: there Enter just plays (a key pressed
    // meanwhile waits in the BIOS buffer) and the signals are measured
    // together at the end.
    const realKernel = backend === REAL_KERNEL;
    const consumed = { tones: 0, totalMs: 0 };
    const played = [];
    const play = async (n) => {
      if (!realKernel) return expectSignal(await playSelected(s, consumed), n);
      await s.press("Enter");
      played.push(n);
    };
    // Enter on the first entry plays its signal.  (The session's first sound
    // runs through emulator code not yet optimised, which falls behind real
    // time; what it sends again then is left out by the harness.)
    await play(1);
    await s.press("Up");
    await waitForMarkers(s, 10);
    await play(4);
    await s.press("Down");
    await waitForMarkers(s, 7);
    await play(1);
    await s.press("Down");
    await waitForMarkers(s, 8);
    await play(2);
    await s.press("Down");
    await waitForMarkers(s, 9);
    await play(3);

    // Other extended keys, letters, digits and Ctrl+C leave the selection
    // alone; Up afterwards shows the program still reads keys.
    await s.press("Left");
    await s.press("F1");
    await s.type("a5 ");
    await s.ctrlC();
    await s.press("Up");
    await waitForMarkers(s, 8);
    await s.waitFor((snap) => checkMenu(snap) || true, { what: "the whole menu" });
    if (!realKernel) assert.equal((await s.tones()).filter((x) => x.kind === "tone").length, consumed.tones, "no other key made a sound");

    await s.press("Esc");
    assert.equal(await s.exitCode(), 0);
    await s.waitFor((end) => {
      checkMenu(end);
      assert.equal(markerRow(end), null, "the markers are erased");
      return true;
    }, { what: "the menu without markers" });
    assert.deepEqual(await s.cursor(), { col: 1, row: 13 });

    if (realKernel) {
      // Every signal played and nothing else; each tone within the bed's tolerance.
      await s.finish();
      const got = heard((await s.tones()).filter((x) => x.kind === "tone"));
      expectSignal(got, played.join(", "), { want: soundOnly(played), slack: qemuToneTolerance() });
    }
  });
});
