// SPDX-License-Identifier: GPL-3.0-or-later
// Figures of TVR_CAP, printed (no assertions): the load block that DOS gave
// it (PSP:02 - PSP, read from the resident copy), how much of the decisions'
// stack at the block's end the start-up and the decisions took (the
// installer itself runs beyond the block), and its resident cost, in
// DOSBox, DOSBox-X and on FreeDOS (the real-kernel bed, real memory control
// blocks); and how long one capture holds the interrupted program beyond
// its signals' 400 ms, measured from the speaker in DOSBox-X (emulated time),
// for a plain press and for one that has to skip 100 existing files; and how
// deep the pop-ups went into the pop-up stack, on the three backends, for a
// pop-up from the keyboard interrupt, one from the end of a disk call while
// the program works the disk, and one from DOS's idle call (CAPWAIT's D and
// W): CAPBLOCK fills the pop-up stack (to its top, not the bss above it)
// with a pattern after installation and finds the deepest byte changed after
// two captures.
//   TVR_BUILD=build node tests/e2e/capture.bench.mjs
import { execFileSync } from "node:child_process";
import path from "node:path";
import { withDos, warmUp, assembleCom } from "./harness/index.mjs";
import { dosProgram, BUILD } from "./lib/suite.mjs";

const CAP = dosProgram("TVR_CAP.EXE");
const FILES = {
  "TVR_CAP.EXE": CAP,
  "CAPWAIT.COM": assembleCom("capwait"),
  "MEMFREE.COM": assembleCom("memfree"),
  "CAPBLOCK.COM": assembleCom("capblock"),
};

// Where the linker ended the file's image and put the stacks: the pop-up
// stack from its bottom to its top, then the bss, then the decisions' stack
// from PopUpDecideStack to the block's end.
const ELF = path.join(BUILD, "dos-obj", "TVR_CAP.elf");
const symbols = Object.fromEntries(
  execFileSync("nm", [ELF], { encoding: "latin1" }).split("\n").map((l) => l.split(" ")).filter((f) => f.length === 3).map((f) => [f[2], parseInt(f[0], 16)]),
);
const imageEnd = symbols.__image_end, stackTop = symbols.__stack_top, popUpBottom = symbols.__popup_stack_bottom;
const popUpTop = symbols.__popup_stack_top, decideBottom = symbols.PopUpDecideStack;

function mzBlock(exe) {
  const w = (o) => exe[o] | (exe[o + 1] << 8);
  const imageBytes = (w(4) - 1) * 512 + (w(2) || 512) - w(8) * 16;
  return Math.ceil(imageBytes / 16) + w(10) + 16;  // image + extra + PSP, paragraphs
}

async function residentCost(backend) {
  const commands = ["MEMFREE.COM > M1.TXT", "TVR_CAP.EXE", "MEMFREE.COM > M2.TXT", `CAPBLOCK.COM ${decideBottom} > B.TXT`];
  return withDos({ backend, files: FILES, commands }, async (s) => {
    await s.exitCode();
    const text = async (name) => Buffer.from(await s.readFile(`C:\\${name}`)).toString("latin1");
    const out = (await text("M1.TXT")) + (await text("M2.TXT"));
    const free = [...out.matchAll(/FREE=(\d+)/g)].map((m) => Number(m[1]));
    if (free.length !== 2) throw new Error(`expected two FREE= lines, got ${JSON.stringify(out.slice(-300))}`);
    const b = await text("B.TXT");
    const block = /BLOCK=(\d+)/.exec(b), used = /USED=(\d+)/.exec(b);
    if (!block || !used) throw new Error(`CAPBLOCK found no resident TVR_CAP: ${JSON.stringify(b)}`);
    return { before: free[0] * 16, after: free[1] * 16, cost: (free[0] - free[1]) * 16, block: Number(block[1]) * 16, used: Number(used[1]) };
  });
}

async function holdTime(existing) {
  const files = { ...FILES };
  for (let n = 0; n < existing; n++) files[`VGA${String(n).padStart(5, "0")}.SCR`] = "x";
  return withDos({ backend: "dosboxx", files, commands: ["TVR_CAP.EXE", "CAPWAIT.COM"] }, async (s) => {
    await s.waitFor((sn) => sn.frame.width === 640 && sn.frame.height === 400, { timeout: 15000, what: "the picture" });
    await s.chord(["Alt", "S"]);
    await s.waitForSilence({ ms: 700, afterMs: 500, timeout: 30000 });
    const tones = (await s.tones()).filter((t) => t.kind === "tone");
    const first = tones[0];
    const last = tones[tones.length - 1];
    const span = last.startMs + last.ms - first.startMs;
    const list = await s.listDir("C:\\");
    const made = list.filter((f) => f.size === 64775).map((f) => f.name);
    await s.press("Esc");
    return { span, beyond: span - 400, made };
  });
}

async function popUpDepth(backend, mode) {
  const commands = ["TVR_CAP.EXE", `CAPBLOCK.COM ${popUpBottom} ${popUpTop} F`, `CAPWAIT.COM ${mode}`, `CAPBLOCK.COM ${popUpBottom} ${popUpTop} P > S.TXT`];
  return withDos({ backend, files: FILES, commands }, async (s) => {
    await s.waitFor((sn) => sn.frame.width === 320 || (sn.frame.width === 640 && sn.frame.height === 400), { timeout: 15000, what: "the picture" });
    // A press that comes while the disk work keeps DOS busy for longer
    // than the 6 ticks is dropped (as it should be): pressed again then.
    for (const name of ["VGA00000.SCR", "VGA00001.SCR"]) {
      let made = false;
      for (let press = 0; press < 10 && !made; press++) {
        await s.chord(["Alt", "S"]);
        const deadline = Date.now() + 4000;
        while (!made && Date.now() < deadline) {
          const f = ((await s.listDir("C:\\")) || []).find((x) => x.name.toUpperCase() === name);
          if (f && f.size === 64775) made = true;
          else await s.frame({ after: Infinity, timeout: 100 });
        }
      }
      if (!made) throw new Error(`${backend} ${mode}: ${name} did not appear after 10 presses`);
      await s.waitForSilence({ ms: 300, afterMs: 0, timeout: 20000 });
    }
    await s.press("Esc");
    const code = await s.exitCode();
    if (code !== 0) throw new Error(`${backend} ${mode}: CAPWAIT ended with ${code}`);
    const b = Buffer.from(await s.readFile("C:\\S.TXT")).toString("latin1");
    const used = /USED=(\d+)/.exec(b);
    if (!used) throw new Error(`${backend} ${mode}: CAPBLOCK said ${JSON.stringify(b)}`);
    return Number(used[1]);
  });
}

await warmUp(["dosboxx"]);
const exeParas = mzBlock(CAP);
console.log(`TVR_CAP.EXE: ${CAP.length} bytes on disk, image ${imageEnd - 0x100} bytes without the 32-byte header; ` +
  `the header asks for ${exeParas} paragraphs = ${exeParas * 16} bytes with the PSP; the linker's stack top ${stackTop}`);
for (const backend of ["dosbox", "dosboxx", "qemu"]) {
  const r = await residentCost(backend);
  console.log(`${backend}: load block as DOS allocated it ${r.block} bytes (PSP:02 - PSP); the start-up and the decisions reached ` +
    `${r.used} bytes below its end, of the ${stackTop - decideBottom}-byte decisions' stack (deepest byte not zero in it); ` +
    `free conventional memory ${r.before} bytes before, ` +
    `${r.after} after install: resident cost ${r.cost} bytes`);
}
for (const existing of [0, 100]) {
  const h = await holdTime(existing);
  console.log(`dosboxx: capture with ${existing} existing files: first tone to last tone ${h.span.toFixed(1)} ms, ` +
    `${h.beyond.toFixed(1)} ms beyond the signals' 400 ms; wrote ${h.made.join(", ")}`);
}
for (const backend of ["dosbox", "dosboxx", "qemu"]) {
  for (const [mode, what] of [["", "from the keyboard interrupt"], ["D", "while the program works the disk"], ["W", "from DOS's idle call"]]) {
    const used = await popUpDepth(backend, mode);
    console.log(`${backend}: two pop-ups ${what} reached ${used} bytes below the top of the ${popUpTop - popUpBottom}-byte pop-up stack ` +
      `(deepest byte changed since CAPBLOCK filled it)`);
  }
}
