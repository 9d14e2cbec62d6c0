// SPDX-License-Identifier: GPL-3.0-or-later
// DOS paths as the tests give them: 'C:\\OUT.TXT', 'a:\\x.scr', 'OUT.TXT' (on C:).

/** {drive (upper case), path (the rest, without the leading backslash)}. */
export function splitDosPath(dosPath) {
  const p = dosPath.replace(/\//g, "\\");
  const m = /^([A-Za-z]):\\?(.*)$/.exec(p);
  return m ? { drive: m[1].toUpperCase(), path: m[2] } : { drive: "C", path: p };
}
