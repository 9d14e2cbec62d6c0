// SPDX-License-Identifier: GPL-3.0-or-later
// TVR_CAP /U end to end, in DOSBox, DOSBox-X and on the FreeDOS bed: an
// unload gives back every byte that the install took, a second install
// captures again, and a program that hooked INT 09h after TVR_CAP makes the
// unload refuse, leaving both working, until that program is unloaded first.
import { test } from "node:test";
import assert from "node:assert/strict";
import { withDos, assembleCom, REAL_KERNEL } from "./harness/index.mjs";
import { dosProgram, centred, expectCells } from "./lib/suite.mjs";

const FILES = {
  "TVR_CAP.EXE": dosProgram("TVR_CAP.EXE"),
  "CAPWAIT.COM": assembleCom("capwait"),
  "MEMFREE.COM": assembleCom("memfree"),
  "HOOK09.COM": assembleCom("hook09"),
};
const BACKENDS = ["dosbox", "dosboxx", REAL_KERNEL];
const White = 15, Blue = 1, Yellow = 14;

// The picture CAPWAIT shows: palette byte j, video byte k.
const EXPECTED = (() => {
  const b = new Uint8Array(64775);
  for (let j = 0; j < 768; j++) b[j] = (j * 5 + 3) & 63;
  for (let k = 0; k < 64007; k++) b[768 + k] = (k + 3 * (k >> 8)) & 255;
  return b;
})();

const isGraphics = (snap, backend) =>
  snap.frame.width === 320 || (backend !== "dosbox" && snap.frame.width === 640 && snap.frame.height === 400);
const waitGraphics = (s) => s.waitFor((snap) => isGraphics(snap, s.backend), { what: "the mode-13h picture", timeout: 15000 });

/** Alt+S over CAPWAIT's picture until `name` is complete and its signal over; then the file, byte for byte. */
async function captureTo(s, name) {
  await waitGraphics(s);
  await s.chord(["Alt", "S"]);
  const deadline = Date.now() + 15000;
  for (;;) {
    const f = ((await s.listDir("C:\\")) || []).find((x) => x.name.toUpperCase() === name);
    if (f && f.size === 64775) break;
    if (Date.now() > deadline) throw new Error(`${name} did not appear`);
    await s.frame({ after: Infinity, timeout: 100 });
  }
  await s.waitForSilence({ ms: 300, afterMs: 0 });
}

async function expectCapture(s, name) {
  const got = Buffer.from((await s.readFile(`C:\\${name}`)) || []);
  assert.equal(got.length, 64775, `${name} size`);
  assert.equal(got.findIndex((v, i) => v !== EXPECTED[i]), -1, `${name} byte-exact`);
}

/** The largest free block MEMFREE wrote to each file, in bytes. */
async function freeBytes(s, names) {
  const out = [];
  for (const name of names) {
    const m = /FREE=(\d+)/.exec(Buffer.from((await s.readFile(`C:\\${name}`)) || []).toString("latin1"));
    assert.ok(m, `${name} holds a FREE= line`);
    out.push(Number(m[1]) * 16);
  }
  return out;
}

/**
 * The commands of steps [command, exit code wanted or null], and a check of
 * those exit codes once all have run: on the bed from the exit codes the
 * harness reads after each command (a command after it would see TELL.COM's
 * own), elsewhere from a directory made when one was not 0.
 */
function script(backend, steps) {
  const bed = backend === REAL_KERNEL;
  const commands = steps.flatMap(([c], i) => (bed ? [c] : [c, `if errorlevel 1 md C:\\EXIT${i}`]));
  const check = async (s) => {
    const dirs = bed ? [] : ((await s.listDir("C:\\")) || []).filter((f) => f.dir).map((f) => f.name.toUpperCase());
    const codes = bed ? await s.exitCodes() : null;
    const got = steps.map(([c, want], i) => [c, want === null ? null : bed ? codes[i] : dirs.includes(`EXIT${i}`) ? "not 0" : 0]);
    const wanted = steps.map(([c, want]) => [c, want === null ? null : bed || want === 0 ? want : "not 0"]);
    assert.deepEqual(got, wanted, "exit codes");
  };
  return { commands, check };
}

for (const backend of BACKENDS)
test(`TVR_CAP /U gives back every byte the install took, and a second install captures (${backend})`, async () => {
  const { commands, check } = script(backend, [
    ["MEMFREE.COM > M1.TXT", null],
    ["TVR_CAP.EXE", 0],
    ["MEMFREE.COM > M2.TXT", null],
    ["TVR_CAP.EXE /U", 0],
    ["MEMFREE.COM > M3.TXT", null],
    ["TVR_CAP.EXE", 0],
    ["CAPWAIT.COM", 0],  // 0: it found everything intact and read Esc
  ]);
  await withDos({ backend, files: FILES, commands }, async (s) => {
    await captureTo(s, "VGA00000.SCR");
    await s.press("Esc");
    await s.exitCode({ timeout: 30000 });
    await check(s);
    await expectCapture(s, "VGA00000.SCR");
    const [before, installed, unloaded] = await freeBytes(s, ["M1.TXT", "M2.TXT", "M3.TXT"]);
    console.log(`TVR_CAP /U (${backend}): largest free block ${before} bytes before the install, ${installed} installed, ${unloaded} after /U`);
    assert.ok(installed < before, "the install took memory");
    assert.equal(unloaded, before, "free memory after the unload, to the byte");
  });
});

for (const backend of BACKENDS)
test(`a program that hooked INT 09h after TVR_CAP makes /U refuse, naming INT 09h, and both go on working; unloaded first, it lets /U succeed (${backend})`, async () => {
  const { commands, check } = script(backend, [
    ["MEMFREE.COM > M1.TXT", null],
    ["TVR_CAP.EXE", 0],
    ["HOOK09.COM", 0],
    ["TVR_CAP.EXE /U", 1],
    ["CAPWAIT.COM T", null],  // waits in text mode, leaving the box on the screen
    ["CAPWAIT.COM", 0],
    ["HOOK09.COM U", 0],
    ["TVR_CAP.EXE /U", 0],
    ["MEMFREE.COM > M2.TXT", null],
  ]);
  await withDos({ backend, files: FILES, commands }, async (s) => {
    const title = "TVR v1.01 ─ Screen Capture Utility ─ Not Unloaded from Memory";
    const why = "INT 09h was hooked by a program started later: unload that one first";
    const expectBox = (snap) => {
      expectCells(snap, 1, 3, "╔" + "═".repeat(78) + "╗", White, Blue);
      expectCells(snap, centred(title), 4, title, Yellow, Blue);
      expectCells(snap, centred(why), 6, why, White, Blue);
      expectCells(snap, 1, 7, "╚" + "═".repeat(78) + "╝", White, Blue);
    };
    // A frame taken while the box is being drawn holds part of it: wait for
    // one with the whole box, then check that one.
    const snap = await s.waitFor((sn) => !isGraphics(sn, s.backend) && sn.find("Not Unloaded") && (expectBox(sn), sn), { what: "the whole refusal box", timeout: 15000 });
    expectBox(snap);
    await s.press("Esc");
    // The keyboard reaches CAPWAIT through both hooks, and TVR_CAP still captures.
    await captureTo(s, "VGA00000.SCR");
    await s.press("Esc");
    await s.exitCode({ timeout: 30000 });
    await check(s);
    await expectCapture(s, "VGA00000.SCR");
    const [before, after] = await freeBytes(s, ["M1.TXT", "M2.TXT"]);
    console.log(`TVR_CAP /U after HOOK09 U (${backend}): largest free block ${before} bytes before, ${after} after`);
    assert.equal(after, before, "free memory after both unloads, to the byte");
  });
});
