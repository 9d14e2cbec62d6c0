// Figures of TVR_CAP, printed (no assertions): the load block that DOS gave
// it (PSP:02 - PSP, read from the resident copy), how much of the top of the
// pop-up stack the installer's own frames took, and its resident cost, in
// DOSBox, DOSBox-X and on FreeDOS (the real-kernel bed, real memory control
// blocks); and how long one capture holds the interrupted program beyond
// its signals' 400 ms, measured from the speaker in DOSBox-X (emulated time),
// for a plain press and for one that has to skip 100 existing files.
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

// Where the linker ended the file's image and put the top of the pop-up stack.
const ELF = path.join(BUILD, "dos-obj", "TVR_CAP.elf");
const symbols = Object.fromEntries(
  execFileSync("nm", [ELF], { encoding: "latin1" }).split("\n").map((l) => l.split(" ")).filter((f) => f.length === 3).map((f) => [f[2], parseInt(f[0], 16)]),
);
const imageEnd = symbols.__image_end, stackTop = symbols.__stack_top;

function mzBlock(exe) {
  const w = (o) => exe[o] | (exe[o + 1] << 8);
  const imageBytes = (w(4) - 1) * 512 + (w(2) || 512) - w(8) * 16;
  return Math.ceil(imageBytes / 16) + w(10) + 16;  // image + extra + PSP, paragraphs
}

async function residentCost(backend) {
  const commands = ["MEMFREE.COM > M1.TXT", "TVR_CAP.EXE", "MEMFREE.COM > M2.TXT", `CAPBLOCK.COM ${imageEnd} > B.TXT`];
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

await warmUp(["dosboxx"]);
const exeParas = mzBlock(CAP);
console.log(`TVR_CAP.EXE: ${CAP.length} bytes on disk, image ${imageEnd - 0x100} bytes without the 32-byte header; ` +
  `the header asks for ${exeParas} paragraphs = ${exeParas * 16} bytes with the PSP; the linker's stack top ${stackTop}`);
for (const backend of ["dosbox", "dosboxx", "qemu"]) {
  const r = await residentCost(backend);
  console.log(`${backend}: load block as DOS allocated it ${r.block} bytes (PSP:02 - PSP); the installer's stack reached ` +
    `${r.used} bytes below the top (deepest byte not zero above the image); free conventional memory ${r.before} bytes before, ` +
    `${r.after} after install: resident cost ${r.cost} bytes`);
}
for (const existing of [0, 100]) {
  const h = await holdTime(existing);
  console.log(`dosboxx: capture with ${existing} existing files: first tone to last tone ${h.span.toFixed(1)} ms, ` +
    `${h.beyond.toFixed(1)} ms beyond the signals' 400 ms; wrote ${h.made.join(", ")}`);
}
