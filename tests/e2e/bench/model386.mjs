// SPDX-License-Identifier: GPL-3.0-or-later
// What the packed-intro benchmarks share: the 386 model they time DOS
// programs on (DOSBox-X as a 386, cputype=386 and core=normal, at fixed
// 4500 cycles: about a 386DX at 25 MHz, docs/packed.md), and their tables.
import { withDos, warmUp } from "../harness/index.mjs";

export const MODEL_386 = "DOSBox-X cputype=386 core=normal cycles=fixed 4500";
export const INSTRUCTIONS_A_MS = 4500;

export const warmUp386 = () => warmUp(["dosboxx"]);

/** A slow ISA VGA on the model: DOSBox-X's delay of every video memory
 *  access, in nanoseconds. */
export const SLOW_VGA_NS = 600;

/** Runs `command` among `files` on the 386 model to its end and gives the
 *  match of `pattern` in the line it left on the text screen; `vmemdelay`
 *  (ns) charges each access to video memory that long. */
export async function on386(files, command, pattern, what, { vmemdelay = 0 } = {}) {
  let found = null;
  const extraConf = { cpu: { cputype: "386", core: "normal" } };
  if (vmemdelay) extraConf.dosbox = { vmemdelay };
  await withDos({ backend: "dosboxx", cycles: `fixed ${INSTRUCTIONS_A_MS}`, extraConf, files, commands: [command] }, async (s) => {
    await s.exitCode({ timeout: 120000 });
    found = await s.waitFor((snap) => {
      for (let row = 1; row <= 25; row++) {
        const m = pattern.exec(snap.rowText(row));
        if (m) return m;
      }
      return null;
    }, { timeout: 5000, what });
  });
  return found;
}

/** A markdown table's head. */
export const tableHead = (cols) => `| ${cols.join(" | ")} |\n|${cols.map(() => "---").join("|")}|`;
