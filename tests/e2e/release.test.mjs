// SPDX-License-Identifier: GPL-3.0-or-later
// The release as users take it home (scripts/release.sh, dist/): the DOS
// archive unpacked onto a disk of the real-kernel bed and each program
// started from there; the manual, FILE_ID.DIZ and the FreeDOS package
// checked for DOS's conventions; the Debian package's contents and
// dependencies, tvr run from the unpacked package, and lintian.
//
// dist/ comes from scripts/release.sh (scripts/test.sh runs it first and
// sets TVR_DIST); without it and without TVR_DIST these tests are skipped.
import { test, before } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { execFileSync } from "node:child_process";

import { withDos, warmUp, REAL_KERNEL } from "./harness/index.mjs";
import { ROOT, BUILD, suiteFacts, screenFile, intro } from "./lib/suite.mjs";

const DIST = process.env.TVR_DIST ? path.resolve(process.env.TVR_DIST) : path.join(ROOT, "dist");
const BUILD_RELEASE = path.join(ROOT, "build-release");
// The version the release spells everywhere: the programs' (common/version.h).
const FACTS = suiteFacts();
const VERSION = FACTS.version;
const DOS_ZIP = `TVR${VERSION.replace(".", "")}.ZIP`;
const have = fs.existsSync(path.join(DIST, DOS_ZIP));
const skip = have ? false : `no release in ${DIST}: run scripts/release.sh first`;
if (process.env.TVR_DIST && !have) throw new Error(`TVR_DIST=${DIST} holds no ${DOS_ZIP}`);

const PROGRAMS = ["TVR_CAP.EXE", "TVR_CMP.EXE", "TVR_EXE.EXE", "TVR_SND.EXE", "TVR_VIEW.EXE"];
const H = "\u2500"; // ─, 196 in code page 437

const run = (cmd, args, opts = {}) => execFileSync(cmd, args, { encoding: "utf8", maxBuffer: 1 << 26, ...opts });
const tmp = (what) => fs.mkdtempSync(path.join(os.tmpdir(), `tvr-release-${what}-`));

/** The entries of a zip (names as stored, folders ending in "/"). */
const zipEntries = (zip) => run("unzip", ["-Z1", zip]).split("\n").filter(Boolean);

/** A zip unpacked into a fresh folder: {dir, file(name) -> Buffer}. */
function unpack(zip) {
  const dir = tmp("unzip");
  run("unzip", ["-q", "-X", zip, "-d", dir]);
  return { dir, file: (name) => fs.readFileSync(path.join(dir, name)) };
}

/** A DOS 8.3 name: 1-8 characters, an optional dot and 1-3 more, capitals and DOS's punctuation. */
const DOS_NAME = /^[A-Z0-9_$~!#%&'(){}@^`-]{1,8}(\.[A-Z0-9_$~!#%&'(){}@^`-]{1,3})?$/;
const isDosPath = (entry) => entry.replace(/\/$/, "").split("/").every((part) => DOS_NAME.test(part));

/**
 * The faults of a text file for DOS: lines ending in anything but CR LF,
 * lines over maxCols, tabs, control characters; ascii: bytes above 127.
 */
function textFaults(bytes, { maxCols, maxLines = Infinity, ascii = false }) {
  const faults = [];
  if (bytes.length === 0 || bytes[bytes.length - 1] !== 0x0a) faults.push("does not end with CR LF");
  const lines = [];
  let start = 0;
  for (let i = 0; i < bytes.length; i++) {
    if (bytes[i] !== 0x0a) continue;
    if (i === 0 || bytes[i - 1] !== 0x0d) faults.push(`line ${lines.length + 1} ends in LF without CR`);
    lines.push(bytes.subarray(start, i > 0 && bytes[i - 1] === 0x0d ? i - 1 : i));
    start = i + 1;
  }
  if (lines.length > maxLines) faults.push(`${lines.length} lines, more than ${maxLines}`);
  lines.forEach((line, n) => {
    if (line.length > maxCols) faults.push(`line ${n + 1} has ${line.length} columns, more than ${maxCols}`);
    for (const b of line) {
      if (b === 0x09) faults.push(`line ${n + 1} holds a tab`);
      else if (b < 0x20 || b === 0x7f) faults.push(`line ${n + 1} holds control character ${b}`);
      else if (ascii && b > 0x7f) faults.push(`line ${n + 1} holds byte ${b}, not ASCII`);
    }
  });
  return { faults, lines };
}

let archive, freedos, deb, debDir;

before(async () => {
  if (!have) return;
  archive = unpack(path.join(DIST, DOS_ZIP));
  freedos = unpack(path.join(DIST, "TAVROLIN.ZIP"));
  deb = path.join(DIST, fs.readdirSync(DIST).find((f) => f.startsWith(`tavrolin_${VERSION}_`) && f.endsWith(".deb")));
  debDir = tmp("deb");
  run("dpkg-deb", ["-x", deb, debDir]);
  await warmUp([REAL_KERNEL]);
});

test(`${DOS_ZIP} holds the five programs, TAVROLIN.TXT, FILE_ID.DIZ and COPYING, under 8.3 names, the programs as built`, { skip }, () => {
  const entries = zipEntries(path.join(DIST, DOS_ZIP));
  assert.deepEqual([...entries].sort(), ["COPYING", "FILE_ID.DIZ", "TAVROLIN.TXT", ...PROGRAMS].sort());
  for (const e of entries) assert.ok(isDosPath(e), `${e} is an 8.3 name`);
  for (const p of PROGRAMS) {
    assert.ok(archive.file(p).equals(fs.readFileSync(path.join(BUILD_RELEASE, "dos", p))), `${p} is the release build's`);
    assert.ok(archive.file(p).equals(fs.readFileSync(path.join(BUILD, "dos", p))), `${p} is the one the other tests ran (${BUILD}/dos)`);
  }
  assert.equal(archive.file("TVR_EXE.EXE").length, 5712);
});

// The texts a DOS user reads with TYPE or EDIT, and file lists show.
const TEXTS = [
  { name: "TAVROLIN.TXT (the manual)", file: () => archive.file("TAVROLIN.TXT"), maxCols: 79 },
  { name: "FILE_ID.DIZ", file: () => archive.file("FILE_ID.DIZ"), maxCols: 45, maxLines: 10, ascii: true },
  { name: "APPINFO\\TAVROLIN.LSM", file: () => freedos.file("APPINFO/TAVROLIN.LSM"), maxCols: Infinity, ascii: true },
  { name: "COPYING (the licence)", file: () => archive.file("COPYING"), maxCols: 79, ascii: true },
];

// GPL-3.0-or-later, written where each kind of user looks for it.
test("the licence: COPYING is the GNU GPL version 3 in every archive, and the manual, FILE_ID.DIZ, the LSM and the Debian copyright say GPL v3 or later", { skip }, () => {
  const gpl = fs.readFileSync(path.join(ROOT, "COPYING"), "utf8");
  assert.match(gpl, /^\s*GNU GENERAL PUBLIC LICENSE\s+Version 3, 29 June 2007/);
  const dosGpl = Buffer.from(gpl.replace(/\n/g, "\r\n"), "latin1");
  assert.ok(archive.file("COPYING").equals(dosGpl), `${DOS_ZIP}'s COPYING is the repository's, with CR LF`);
  assert.ok(freedos.file("DOC/TAVROLIN/COPYING").equals(dosGpl), "the FreeDOS package's DOC\\TAVROLIN\\COPYING too");
  const manual = run("iconv", ["-f", "CP437", "-t", "UTF-8"], { input: archive.file("TAVROLIN.TXT") });
  assert.match(manual, /GNU General Public License as published by the Free\s+Software Foundation, either version 3 of the License, or \(at your option\)\s+any later version/);
  assert.match(manual, /licence is the file COPYING/);
  assert.match(archive.file("FILE_ID.DIZ").toString("latin1"), /GNU GPL v3 or later/);
  assert.match(freedos.file("APPINFO/TAVROLIN.LSM").toString("latin1"), /^Copying-policy: +GPL v3 or later\r$/m);
  const copyright = fs.readFileSync(path.join(debDir, "usr/share/doc/tavrolin/copyright"), "utf8");
  assert.match(copyright, /^Format: https:\/\/www\.debian\.org\/doc\/packaging-manuals\/copyright-format\/1\.0\/$/m);
  assert.match(copyright, /^Files: \*\nCopyright: .*the Tavrolin developers\nLicense: GPL-3\+$/m);
  assert.doesNotMatch(copyright + run("dpkg-deb", ["-f", deb, "Maintainer"]), /example\.(org|com|net)|no-licence/);
});
for (const t of TEXTS) test(`${t.name}: CR LF line ends${t.maxCols < Infinity ? `, at most ${t.maxCols} columns` : ""}, no tabs or control characters${t.ascii ? ", ASCII" : ""}`, { skip }, () => {
  const { faults } = textFaults(t.file(), t);
  assert.deepEqual(faults, []);
});

test("the manual is the repository's text in code page 437: its box characters are single bytes, and it covers what a user needs", { skip }, () => {
  const bytes = archive.file("TAVROLIN.TXT");
  const source = fs.readFileSync(path.join(ROOT, "release", "TAVROLIN.TXT"), "utf8");
  const back = run("iconv", ["-f", "CP437", "-t", "UTF-8"], { input: bytes }).replace(/\r\n/g, "\n");
  assert.equal(back, source, "CP437 back to UTF-8 gives the repository's text");
  assert.ok(bytes.includes(Buffer.from([0x20, 0xc4, 0x20])), "─ is byte 196");
  assert.ok(!bytes.includes(Buffer.from("\u2500", "utf8")), "no UTF-8 left in it");
  const text = back;
  const musts = [
    // the four signals as the tester names them
    "Invalid Graphics Mode", "Image Number OverFlow", "Image File Creation Error or Disk Write Error", "Screen Captured Successfully",
    // each program, the hot key, the layouts, the requirements, the quick start
    "TVR_CAP", "TVR_VIEW", "TVR_CMP", "TVR_EXE", "TVR_SND", "Alt+S", "64,775", "70,492", "5,712", "386", "DOS 3.0",
    "Quick start", "a name DOS makes up", "never overwritten",
    // the messages, exactly as the programs show them
    `${FACTS.title} ${H} Compiler ${H} Not Enough Disk Space`,
    `${FACTS.shortTitle} ${H} Screen Capture Utility ${H} Already Installed in Memory`,
    `To be used by TVR_CMP Only ${H} Unacceptable File Size ${H} File Corrupt`,
  ];
  for (const m of musts) assert.ok(text.includes(m), `the manual mentions ${JSON.stringify(m)}`);
});

test("FILE_ID.DIZ names the product and its version on its first line", { skip }, () => {
  const { lines } = textFaults(archive.file("FILE_ID.DIZ"), { maxCols: 45 });
  const first = lines[0].toString("latin1");
  assert.ok(first.startsWith(`TAVROLIN v${VERSION} `), `"${first}" starts with TAVROLIN v${VERSION}`);
});

test("the FreeDOS package: APPINFO\\TAVROLIN.LSM, the programs in BIN, the manual in DOC\\TAVROLIN, the sources in SOURCE\\TAVROLIN, all 8.3", { skip }, () => {
  const entries = zipEntries(path.join(DIST, "TAVROLIN.ZIP"));
  const files = entries.filter((e) => !e.endsWith("/"));
  assert.deepEqual(files.sort(), [
    "APPINFO/TAVROLIN.LSM", ...PROGRAMS.map((p) => `BIN/${p}`),
    "DOC/TAVROLIN/COPYING", "DOC/TAVROLIN/FILE_ID.DIZ", "DOC/TAVROLIN/TAVROLIN.TXT", "SOURCE/TAVROLIN/SOURCES.ZIP",
  ].sort());
  for (const e of entries) assert.ok(isDosPath(e), `${e} is made of 8.3 names`);
  for (const p of PROGRAMS) assert.ok(freedos.file(`BIN/${p}`).equals(archive.file(p)), `BIN/${p} is the archive's`);
  assert.ok(freedos.file("DOC/TAVROLIN/TAVROLIN.TXT").equals(archive.file("TAVROLIN.TXT")));

  const lsm = freedos.file("APPINFO/TAVROLIN.LSM").toString("latin1").split("\r\n").filter(Boolean);
  assert.equal(lsm[0], "Begin3");
  assert.equal(lsm[lsm.length - 1], "End");
  const fields = Object.fromEntries(lsm.slice(1, -1).map((l) => {
    const m = /^([A-Za-z-]+):\s+(\S.*)$/.exec(l);
    assert.ok(m, `"${l}" is a field line`);
    return [m[1], m[2]];
  }));
  for (const f of ["Title", "Version", "Entered-date", "Description", "Summary", "Keywords", "Author", "Maintained-by", "Primary-site", "Platforms", "Copying-policy"])
    assert.ok(fields[f], `field ${f}`);
  assert.equal(fields.Version, VERSION);
  assert.match(fields["Entered-date"], /^\d{4}-\d{2}-\d{2}$/);

  const src = path.join(freedos.dir, "SOURCE", "TAVROLIN", "SOURCES.ZIP");
  const names = zipEntries(src);
  for (const f of ["CMakeLists.txt", "README.md", "scripts/release.sh", "release/TAVROLIN.TXT"].map((f) => `tavrolin-${VERSION}/${f}`))
    assert.ok(names.includes(f), `the sources hold ${f}`);
});

test("the Debian package: tvr in /usr/bin, the five DOS programs in /usr/share/tavrolin/dos, the manual page, bash completion, copyright and changelog", { skip }, () => {
  const field = (f) => run("dpkg-deb", ["-f", deb, f]).trim();
  assert.equal(field("Package"), "tavrolin");
  assert.equal(field("Version"), VERSION);
  assert.equal(field("Recommends"), "bash-completion", "the completion needs bash's completion");
  const list = run("dpkg-deb", ["-c", deb]).split("\n").filter(Boolean).map((l) => {
    const cols = l.split(/\s+/);
    return { mode: cols[0], owner: cols[1], path: cols.slice(5).join(" ").replace(/^\.\//, "/") };
  });
  const entry = (p) => list.find((e) => e.path === p);
  assert.equal(entry("/usr/bin/tvr")?.mode, "-rwxr-xr-x");
  for (const p of PROGRAMS) {
    assert.equal(entry(`/usr/share/tavrolin/dos/${p}`)?.mode, "-rw-r--r--", `${p} installed, not executable on Linux`);
    assert.ok(fs.readFileSync(path.join(debDir, "usr/share/tavrolin/dos", p)).equals(archive.file(p)), `${p} is the archive's`);
  }
  for (const p of ["/usr/share/doc/tavrolin/copyright", "/usr/share/doc/tavrolin/changelog.gz", "/usr/share/man/man1/tvr.1.gz", "/usr/share/bash-completion/completions/tvr"])
    assert.equal(entry(p)?.mode, "-rw-r--r--", `${p} is there`);
  for (const e of list) assert.equal(e.owner, "root/root", `${e.path} belongs to root`);
});

/** The Debian package that installed a file, by any of its names (/lib and /usr/lib are one folder on merged-/usr Debian). */
function packageOf(file) {
  const real = fs.realpathSync(file);
  const names = new Set([file, real].flatMap((f) => [f, f.replace(/^\/usr\/lib\//, "/lib/"), f.replace(/^\/lib\//, "/usr/lib/")]));
  for (const name of names) {
    try {
      return run("dpkg", ["-S", name], { stdio: ["ignore", "pipe", "ignore"] }).split(":")[0];
    } catch {
      // not under this name
    }
  }
  assert.fail(`no Debian package holds ${file}`);
}

test("the Debian package depends on the package of every library tvr links, and its copyright file names each", { skip }, () => {
  const depends = run("dpkg-deb", ["-f", deb, "Depends"]).trim().split(/,\s*/).map((d) => d.split(/[\s(]/)[0]);
  const tvr = path.join(debDir, "usr/bin/tvr");
  const needed = [...run("readelf", ["-d", tvr]).matchAll(/\(NEEDED\)\s+Shared library: \[(.+?)\]/g)].map((m) => m[1]);
  assert.ok(needed.length > 0);
  const resolved = Object.fromEntries([...run("ldd", [tvr]).matchAll(/^\s*(\S+) => (\S+)/gm)].map((m) => [m[1], m[2]]));
  for (const lib of needed) {
    assert.ok(resolved[lib], `${lib} is found on this machine`);
    const owner = packageOf(resolved[lib]);
    assert.ok(depends.includes(owner), `${lib} comes from ${owner}, which Depends names (${depends.join(", ")})`);
  }
  for (const lib of ["libpng16.so.16", "libimagequant.so.0", "libgif.so.7", "libsndfile.so.1"]) assert.ok(needed.includes(lib), `tvr links ${lib}`);
  // The package's copyright file names each of them, with its licence.
  const copyright = fs.readFileSync(path.join(debDir, "usr/share/doc/tavrolin/copyright"), "utf8");
  for (const lib of needed) {
    const owner = packageOf(resolved[lib]);
    assert.match(copyright, new RegExp(`^  (.*[ ,])?${owner.replace(/[+.]/g, "\\$&")}[ ,]`, "m"), `the copyright file names ${owner} (${lib}) and its licence`);
  }
});

test("tvr from the unpacked Debian package turns a picture into a screen file, and into a raw and a packed intro with the package's stubs without --stub", { skip }, () => {
  const tvr = path.join(debDir, "usr/bin/tvr");
  const stub = path.join(debDir, "usr/share/tavrolin/dos/TVR_EXE.EXE");
  const work = tmp("tvr");
  run(path.join(BUILD_RELEASE, "tools", "mkphoto"), [path.join(work, "photo.png"), "640", "480", "3"]);
  run(tvr, ["import", path.join(work, "photo.png"), path.join(work, "PHOTO.SCR")]);
  const scr = fs.readFileSync(path.join(work, "PHOTO.SCR"));
  assert.equal(scr.length, 64775);
  for (let i = 0; i < 768; i++) assert.ok(scr[i] <= 63, `palette byte ${i} is a DAC value`);
  run(tvr, ["intro", path.join(work, "PHOTO.SCR"), "-o", path.join(work, "PHOTO.EXE"), "--fade-in", "--fade-out", "--delay", "20"]);
  const exe = fs.readFileSync(path.join(work, "PHOTO.EXE"));
  assert.ok(exe.equals(Buffer.from(intro(fs.readFileSync(stub), scr, [1, 1, 0, 0, 20]))), "stub + screen file + options");
  assert.match(run(tvr, ["info", path.join(work, "PHOTO.SCR")]), /colou?rs/i);
  // --pack finds the package's packed stub the same way.
  const packedStub = fs.readFileSync(path.join(debDir, "usr/share/tavrolin/dos/TVR_PAK.EXE"));
  run(tvr, ["intro", path.join(work, "PHOTO.SCR"), "-o", path.join(work, "PACKED.EXE"), "--pack", "--fade-in"]);
  const packed = fs.readFileSync(path.join(work, "PACKED.EXE"));
  assert.ok(packed.length < exe.length, `the packed intro (${packed.length} bytes) is smaller than the raw one`);
  assert.ok(packed.subarray(0, packedStub.length).equals(packedStub), "the packed intro starts with the package's packed stub");
  const info = run(tvr, ["info", path.join(work, "PACKED.EXE")]);
  assert.match(info, /packed intro program/);
  assert.match(info, /^program part: the packed player stub .*TVR_PAK\.EXE, byte for byte$/m, "tvr info knows the package's packed stub");
  fs.rmSync(work, { recursive: true, force: true });
});

test("lintian finds no errors and no warnings in the Debian package (its informational and pedantic tags are printed)", { skip }, () => {
  let out;
  try {
    out = run("lintian", ["--tag-display-limit", "0", "--display-info", "--pedantic", deb], { stdio: ["ignore", "pipe", "pipe"] });
  } catch (e) {
    out = `${e.stdout}`; // lintian exits non-zero on errors
  }
  const tags = out.split("\n").filter((l) => /^[EWIP]: /.test(l));
  for (const t of tags.filter((l) => !/^[EW]: /.test(l))) console.log(`# lintian ${t}`);
  assert.deepEqual(tags.filter((l) => /^[EW]: /.test(l)), []);
});

test("packaging the same build again gives byte-identical files", { skip }, () => {
  const again = tmp("again");
  run(path.join(ROOT, "scripts", "release.sh"), ["--no-build", again], { stdio: ["ignore", "pipe", "pipe"] });
  for (const f of fs.readdirSync(DIST).sort()) {
    assert.ok(fs.readFileSync(path.join(again, f)).equals(fs.readFileSync(path.join(DIST, f))), `${f} is the same`);
  }
  fs.rmSync(again, { recursive: true, force: true });
});

/** Types TVR_CMP's form through (PIC.SCR, fade-in only, delay 1), compiles, and leaves it with Esc. */
async function compileWithTvrCmp(s) {
  await s.waitForText(4, 7, "           Captured Screen File Name", { timeout: 15000 });
  await s.type("pic.scr\r");
  await s.waitForText(53, 8, "[Y\u2219Yes/N\u2219No]");
  for (const [i, key] of [..."ynnn"].entries()) {
    await s.type(key);
    await s.waitForText(45, 8 + i, key === "y" ? "Yes" : "No ");
  }
  await s.type("1\r");
  await s.waitForText(6, 18, "[ ] Compiler Options: <C> Compile");
  await s.type("c");
  await s.waitForText(3, 18, "Successfully Compiled", { timeout: 30000 });
  await s.type(" ");
  await s.waitForText(39, 18, ` ${H} <R> Restart ${H} <ESC> Quit to System`);
  await s.press("Esc");
}

const PIC = screenFile({ brightest: 50, seed: 14 });
const picIntro = (stub) => intro(new Uint8Array(stub), PIC.bytes, [1, 0, 0, 0, 1]);

// A user unzips the DOS archive into C:\TAVROLIN and works from there.
test(`the archive unpacked on a real DOS: TVR_CMP makes an intro with the archive's player, the intro plays, TVR_VIEW and TVR_SND start and end, TVR_CAP installs (${REAL_KERNEL})`, { skip }, async () => {
  const files = {};
  for (const name of zipEntries(path.join(DIST, DOS_ZIP))) files[`TAVROLIN/${name}`] = new Uint8Array(archive.file(name));
  files["TAVROLIN/PIC.SCR"] = PIC.bytes;
  const commands = ["CD TAVROLIN", "TVR_CMP.EXE", "PIC.EXE", "TVR_VIEW.EXE", "TVR_SND.EXE", "TVR_CAP.EXE"];
  await withDos({ backend: REAL_KERNEL, files, commands }, async (s) => {
    await compileWithTvrCmp(s);
    assert.deepEqual(await s.readFile("C:\\TAVROLIN\\PIC.EXE"), picIntro(archive.file("TVR_EXE.EXE")), "the archive's player, the screen file, the options");
    // PIC.EXE: fades in, waits for a key.
    const shown = await s.waitForPicture(PIC.palette, PIC.indices, { timeout: 20000 });
    assert.equal(shown.mismatches, 0);
    await s.type("x");
    // TVR_VIEW: its prompt; an empty name ends it.
    await s.waitFor((snap) => snap.isText && snap.find("Enter file to view"), { timeout: 15000, what: "the viewer's prompt" });
    await s.type("\r");
    // TVR_SND: its menu; Esc ends it.
    await s.waitFor((snap) => snap.isText && snap.find("Error Sounds Identification") && snap.find("Screen Captured Successfully"), {
      timeout: 15000,
      what: "the tester's menu",
    });
    await s.press("Esc");
    // TVR_CAP: the banner, resident.
    await s.waitFor((snap) => snap.isText && snap.find("TVR Screen Capture Utility installed in memory"), { timeout: 15000, what: "the banner" });
    assert.equal(await s.exitCode(), 0);
    assert.deepEqual((await s.exitCodes()).slice(1), [0, 0, 0, 0, 0], "every program ended with exit code 0");
  });
});

// The FreeDOS package installed under C:\FDOS, as its package manager lays it
// out, with BIN on PATH: TVR_CMP, started in a folder of pictures, finds
// its player in BIN through PATH.
test(`the FreeDOS package under C:\\FDOS with BIN on PATH: TVR_CMP in another folder finds the package's player and the intro plays (${REAL_KERNEL})`, { skip }, async () => {
  const files = {};
  for (const name of zipEntries(path.join(DIST, "TAVROLIN.ZIP")).filter((e) => !e.endsWith("/")))
    files[`FDOS/${name}`] = new Uint8Array(freedos.file(name));
  files["PICS/PIC.SCR"] = PIC.bytes;
  const commands = ["PATH C:\\FDOS\\BIN", "CD \\PICS", "TVR_CMP.EXE", "PIC.EXE"];
  await withDos({ backend: REAL_KERNEL, files, commands }, async (s) => {
    await compileWithTvrCmp(s);
    assert.deepEqual(await s.readFile("C:\\PICS\\PIC.EXE"), picIntro(freedos.file("BIN/TVR_EXE.EXE")), "the package's player, the screen file, the options");
    const shown = await s.waitForPicture(PIC.palette, PIC.indices, { timeout: 20000 });
    assert.equal(shown.mismatches, 0);
    await s.type("x");
    assert.equal(await s.exitCode(), 0);
    assert.deepEqual((await s.exitCodes()).slice(2), [0, 0]);
  });
});
