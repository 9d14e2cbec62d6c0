// SPDX-License-Identifier: GPL-3.0-or-later
// The manual's Quick start, typed as it is printed: its commands and the
// keys under each, read from release/TAVROLIN.TXT, at DOSBox's prompt and on
// the real-kernel bed.  The program it calls SPACE is CAPWAIT, a program that
// shows a mode-13h picture until a key.  What comes out must be the capture
// of that picture and the intro the manual's answers describe, and the intro
// must play it.
import { test, before } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

import { withDos, warmUp, assembleCom, REAL_KERNEL } from "./harness/index.mjs";
import { ROOT, dosProgram, intro } from "./lib/suite.mjs";

const MANUAL = path.join(ROOT, "release", "TAVROLIN.TXT");
const PROGRAMS = ["TVR_CAP.EXE", "TVR_CMP.EXE", "TVR_EXE.EXE", "TVR_SND.EXE", "TVR_VIEW.EXE"];
const H = "\u2500"; // ─

/**
 * The Quick start's steps: [{prompt, command, keys}], from the lines
 * "    C:\DIR> COMMAND" and the "keys:" line under each.
 */
export function quickStart(text) {
  const lines = text.split(/\r?\n/);
  const from = lines.findIndex((l) => /^3 {2}Quick start/.test(l));
  const to = lines.findIndex((l, i) => i > from && /^4 {2}\S/.test(l));
  assert.ok(from >= 0 && to > from, "the manual has a section 3, Quick start");
  const steps = [];
  for (const line of lines.slice(from, to)) {
    const cmd = line.match(/^ {4}([A-Z]:\\[^>]*)> (\S.*?)\s*$/);
    if (cmd) steps.push({ prompt: cmd[1], command: cmd[2], keys: [] });
    const keys = line.match(/^ {8}keys: (.*\S)\s*$/);
    if (keys) {
      assert.ok(steps.length, `keys before any command: ${line}`);
      steps[steps.length - 1].keys = keys[1].split(/ +/);
    }
  }
  return steps;
}

/** Presses one key token of the manual: <Name> is one key, anything else is typed. */
async function press(s, token) {
  const named = token.match(/^<(.+)>$/);
  if (!named) return s.type(token);
  const parts = named[1].split("+");
  if (parts.length > 1) return s.chord(parts);
  return s.press(parts[0]);
}

// CAPWAIT's picture, the screen file that Alt+S over it must write.
const CAPTURED = (() => {
  const b = new Uint8Array(64775);
  for (let j = 0; j < 768; j++) b[j] = (j * 5 + 3) & 63;
  for (let k = 0; k < 64007; k++) b[768 + k] = (k + 3 * (k >> 8)) & 255;
  return b;
})();
const PALETTE = CAPTURED.subarray(0, 768);
const INDICES = CAPTURED.subarray(768, 768 + 64000);

function sameBytes(got, want, what) {
  assert.ok(got, `${what}: the file is there`);
  const a = Buffer.from(got);
  const b = Buffer.from(want);
  const first = a.findIndex((v, i) => v !== b[i]);
  assert.ok(a.length === b.length && first === -1, `${what}: ${a.length} bytes (want ${b.length}), first difference at ${first}`);
}

const textShows = (s, what) => s.waitFor((snap) => snap.isText && snap.find(what), { timeout: 20000, what: JSON.stringify(what) });
const pictureShown = (s) => s.waitForPicture(PALETTE, INDICES, { timeout: 20000 });

async function fileOfSize(s, dosPath, size) {
  const dir = dosPath.slice(0, dosPath.lastIndexOf("\\") + 1);
  const name = dosPath.slice(dir.length);
  await s.waitFor(async () => ((await s.listDir(dir)) || []).some((f) => f.name.toUpperCase() === name && f.size === size), {
    timeout: 20000,
    what: `${dosPath} of ${size} bytes`,
  });
}

// What each program shows once it has taken the key at that place of the
// manual's key line: the next thing to wait for before the next key (null:
// typed text, echoed at once).  The start is what the program shows first.
const DIALOGUES = {
  SPACE: {
    start: pictureShown,
    after: [(s) => fileOfSize(s, "C:\\GAMES\\SPACE\\VGA00000.SCR", 64775)],
    // leaving the program "as you usually do": CAPWAIT ends on a key
    leave: (s) => s.press("Esc"),
  },
  TVR_VIEW: {
    start: (s) => textShows(s, "Enter file to view"),
    after: [null, (s) => textShows(s, "Press Any Key to Continue"), pictureShown, (s) => textShows(s, "Enter file to view"), null],
  },
  TVR_CMP: {
    start: (s) => s.waitForText(4, 7, "           Captured Screen File Name", { timeout: 20000 }),
    after: [
      null,
      (s) => s.waitForText(53, 8, "[Y\u2219Yes/N\u2219No]"),
      (s) => s.waitForText(45, 8, "Yes"),
      (s) => s.waitForText(45, 9, "Yes"),
      (s) => s.waitForText(45, 10, "Yes"),
      (s) => s.waitForText(45, 11, "Yes"),
      null,
      (s) => s.waitForText(6, 18, "[ ] Compiler Options: <C> Compile"),
      (s) => s.waitForText(3, 18, "Successfully Compiled", { timeout: 30000 }),
      (s) => s.waitForText(39, 18, ` ${H} <R> Restart ${H} <ESC> Quit to System`),
      null,
    ],
  },
  VGA00000: { start: pictureShown, after: [null] },
};

const steps = quickStart(fs.readFileSync(MANUAL, "utf8"));

test("the manual's Quick start has a command and keys for every step it asks of the user", () => {
  const commands = steps.map((st) => st.command.split(" ")[0].toUpperCase());
  assert.deepEqual(commands, ["PKUNZIP", "PATH", "TVR_CAP", "CD", "SPACE", "TVR_VIEW", "TVR_CMP", "VGA00000"]);
  for (const st of steps) {
    const d = DIALOGUES[st.command.toUpperCase()];
    if (d) assert.equal(st.keys.length, d.after.length, `${st.command}: the keys ${st.keys.join(" ")} answer what it asks, in order`);
    else assert.deepEqual(st.keys, [], `${st.command} asks for no keys`);
  }
});

before(() => warmUp(["dosbox"]), { timeout: 120000 });

for (const backend of ["dosbox", REAL_KERNEL]) {
  test(`the Quick start typed as the manual prints it captures the picture and makes an intro that plays it (${backend})`, async () => {
    const files = { "GAMES/SPACE/SPACE.COM": assembleCom("capwait") };
    // PKUNZIP's work, done before DOS starts: the archive's programs in C:\TAVROLIN.
    for (const p of PROGRAMS) files[`TAVROLIN/${p}`] = dosProgram(p);
    const typed = steps.filter((st) => !/^PKUNZIP /i.test(st.command));
    await withDos({ backend, files, commands: typed.map((st) => st.command) }, async (s) => {
      for (const st of typed) {
        const d = DIALOGUES[st.command.toUpperCase()];
        if (!d) continue;
        await d.start(s);
        for (const [i, key] of st.keys.entries()) {
          await press(s, key);
          if (d.after[i]) await d.after[i](s);
        }
        if (d.leave) await d.leave(s);
      }
      assert.equal(await s.exitCode(), 0, "the intro ended with exit code 0");
      sameBytes(await s.readFile("C:\\GAMES\\SPACE\\VGA00000.SCR"), CAPTURED, "Alt+S saved the picture as VGA00000.SCR");
      sameBytes(
        await s.readFile("C:\\GAMES\\SPACE\\VGA00000.EXE"),
        intro(dosProgram("TVR_EXE.EXE"), CAPTURED, [1, 1, 1, 1, 20]),
        "TVR_CMP wrote VGA00000.EXE: the player, the screen file, four Yes and 20 ms",
      );
    });
  });
}
