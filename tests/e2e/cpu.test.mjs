// SPDX-License-Identifier: GPL-3.0-or-later
// The processor check every program makes before its first 386 instruction
// (machine/dos/start.S), in DOSBox-X: below a 386 the one line and exit code
// 0, no file written; on a 386 the program starts as usual.
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { withDos, warmUp } from "./harness/index.mjs";
import { suiteFacts, dosProgram } from "./lib/suite.mjs";

const FACTS = suiteFacts();

const MESSAGE = "This Program Requires an 80386 or Later Processor";
const PROGRAMS = ["TVR_EXE.EXE", "TVR_CMP.EXE", "TVR_CAP.EXE", "TVR_VIEW.EXE", "TVR_SND.EXE"];
const FILES = Object.fromEntries(PROGRAMS.map((name) => [name, dosProgram(name)]));

// DOSBox-X's processor type, on its normal core.
const cpuConf = (cputype) => ({ cpu: { cputype, core: "normal" } });

before(() => warmUp(["dosboxx"]), { timeout: 120000 });

// One session per processor runs all five programs one after another.  The
// harness keeps only the last exit code, so after each of the others a
// non-zero one shows as a line of its own on the screen, which must hold
// nothing but the five messages.
for (const cputype of ["8086", "286"]) {
  test(`cputype=${cputype}: each program writes that it needs a 386, ends with exit code 0 and writes no file`, async () => {
    const commands = PROGRAMS.flatMap((name, i) =>
      i < PROGRAMS.length - 1 ? [name, `if errorlevel 1 echo ${name} ended with a non-zero exit code`] : [name]);
    await withDos({ backend: "dosboxx", extraConf: cpuConf(cputype), files: FILES, commands }, async (s) => {
      assert.equal(await s.exitCode(), 0, `${PROGRAMS.at(-1)}'s exit code`);
      await s.waitFor((snap) => {
        PROGRAMS.forEach((name, i) => assert.equal(snap.rowText(i + 1).trimEnd(), MESSAGE, `${name}'s line (row ${i + 1})`));
        for (let row = PROGRAMS.length + 1; row <= 25; row++) assert.equal(snap.rowText(row).trim(), "", `row ${row} is blank`);
        return true;
      }, { what: `the five lines "${MESSAGE}" and nothing else` });
      // Each line ends in CR LF: the cursor stands at the start of the next row.
      assert.deepEqual(await s.cursor(), { col: 1, row: PROGRAMS.length + 1 });
      const listing = (await s.listDir("C:\\")).map(({ name, size }) => `${name} ${size}`).sort();
      assert.deepEqual(listing, PROGRAMS.map((name) => `${name} ${FILES[name].length}`).sort(), "C: holds only the programs, unchanged in size");
      for (const name of PROGRAMS) assert.deepEqual(await s.readFile(`C:\\${name}`), FILES[name], `${name} is unchanged`);
    });
  });
}

test("cputype=386: a program starts as usual, without the message", async () => {
  await withDos({ backend: "dosboxx", extraConf: cpuConf("386"), files: { "TVR_SND.EXE": FILES["TVR_SND.EXE"] }, commands: ["TVR_SND.EXE"] }, async (s) => {
    const banner = `${FACTS.title} ─ Error Sounds Identification`;
    await s.waitForString(banner);
    assert.equal((await s.screen()).find(MESSAGE), null, "no processor message");
    await s.press("Esc");
    assert.equal(await s.exitCode(), 0);
  });
});
