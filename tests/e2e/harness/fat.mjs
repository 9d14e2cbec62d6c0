// SPDX-License-Identifier: GPL-3.0-or-later
// FAT disk images for the QEMU test bed: made with dosfstools and mtools
// (mkfs.fat, mformat, mmd, mcopy), read back here directly, without
// changing the image, so that a running DOS can be watched without
// waiting for a tool.
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";

const SECTOR = 512;
// The hard disk's geometry, given to QEMU too, so that the partition
// table's CHS fields agree with what the BIOS reports.
export const HD_HEADS = 16;
export const HD_SECTORS = 63;
export const HD_START = 63; // first sector of the one partition

function run(cmd, args) {
  try {
    return execFileSync(cmd, args, { stdio: ["ignore", "pipe", "pipe"], env: { ...process.env, MTOOLS_SKIP_CHECK: "1" } });
  } catch (e) {
    const msg = e.stderr ? e.stderr.toString() : String(e);
    throw new Error(`${cmd} ${args.join(" ")} failed: ${msg}`);
  }
}

/** mtools' image argument for a FAT volume at a byte offset. */
const mimage = (image, offset) => (offset ? `${image}@@${offset}` : image);

/** Copies {'NAME.EXT': bytes, 'SUB/X.SCR': bytes} onto the volume, making folders as needed. */
export function copyFiles(image, offset, files, scratchDir) {
  const made = new Set();
  let n = 0;
  for (const [name, data] of Object.entries(files)) {
    const parts = name.replace(/\\/g, "/").split("/").filter(Boolean);
    for (let i = 1; i < parts.length; i++) {
      const dir = parts.slice(0, i).join("/");
      if (made.has(dir.toUpperCase())) continue;
      made.add(dir.toUpperCase());
      run("mmd", ["-i", mimage(image, offset), `::${dir}`]);
    }
    const tmp = path.join(scratchDir, `in-${n++}`);
    fs.writeFileSync(tmp, data);
    run("mcopy", ["-o", "-i", mimage(image, offset), tmp, `::${parts.join("/")}`]);
    fs.rmSync(tmp);
  }
}

function chs(lba) {
  const c = Math.floor(lba / (HD_HEADS * HD_SECTORS));
  const h = Math.floor(lba / HD_SECTORS) % HD_HEADS;
  const s = (lba % HD_SECTORS) + 1;
  return [h, (s & 63) | ((c >> 2) & 0xc0), c & 255];
}

/**
 * A hard disk image with an MBR and one FAT16 primary partition, `cylinders`
 * × 16 heads × 63 sectors (32 cylinders: 15.75 MB).  Returns the volume's byte offset.
 */
export function makeHardDisk(image, files, scratchDir, { cylinders = 32 } = {}) {
  const total = cylinders * HD_HEADS * HD_SECTORS;
  const mbr = Buffer.alloc(SECTOR);
  const e = 446;
  mbr[e] = 0x80;
  mbr.set(chs(HD_START), e + 1);
  mbr[e + 4] = 0x04; // FAT16, under 32 MB
  mbr.set(chs(total - 1), e + 5);
  mbr.writeUInt32LE(HD_START, e + 8);
  mbr.writeUInt32LE(total - HD_START, e + 12);
  mbr[510] = 0x55;
  mbr[511] = 0xaa;
  fs.writeFileSync(image, mbr);
  fs.truncateSync(image, total * SECTOR);
  run("mkfs.fat", ["-F", "16", "-g", `${HD_HEADS}/${HD_SECTORS}`, "--offset", String(HD_START), "-h", String(HD_START), "-n", "TVRDISK", image, String(Math.floor((total - HD_START) / 2))]);
  copyFiles(image, HD_START * SECTOR, files, scratchDir);
  return HD_START * SECTOR;
}

/**
 * A 1.44 MB floppy image holding `files`; with `freeKB`, clusters at the
 * end of the disk are marked bad until DOS finds about that much room left.
 */
export function makeFloppy(image, files, scratchDir, { freeKB, label = "TVRFLOPPY" } = {}) {
  fs.rmSync(image, { force: true });
  run("mformat", ["-C", "-f", "1440", "-v", label, "-i", image, "::"]);
  copyFiles(image, 0, files, scratchDir);
  if (freeKB !== undefined) limitFreeSpace(image, freeKB * 1024);
}

/** Marks free clusters bad, from the end, until `freeBytes` (rounded down to clusters) stay free. */
function limitFreeSpace(image, freeBytes) {
  const fd = fs.openSync(image, "r+");
  try {
    const v = volume(readAll(fd, 0, 0), 0);
    const keep = Math.floor(freeBytes / v.clusterBytes);
    const free = [];
    for (let c = 2; c < v.clusters + 2; c++) if (v.next(c) === 0) free.push(c);
    const fat = Buffer.from(v.fatBytes());
    for (const c of free.slice(keep)) setFat12(fat, c, 0xff7);
    for (let i = 0; i < v.fats; i++) fs.writeSync(fd, fat, 0, fat.length, v.fatOffset + i * v.fatSectors * SECTOR);
  } finally {
    fs.closeSync(fd);
  }
}

function setFat12(fat, c, value) {
  const o = c + (c >> 1);
  if (c & 1) {
    fat[o] = (fat[o] & 0x0f) | ((value << 4) & 0xf0);
    fat[o + 1] = value >> 4;
  } else {
    fat[o] = value & 0xff;
    fat[o + 1] = (fat[o + 1] & 0xf0) | ((value >> 8) & 0x0f);
  }
}

function readAll(fd) {
  const size = fs.fstatSync(fd).size;
  const buf = Buffer.alloc(size);
  fs.readSync(fd, buf, 0, size, 0);
  return buf;
}

/** The FAT12/FAT16 volume at `offset` of an image held in `buf`. */
function volume(buf, offset) {
  const bs = buf.subarray(offset, offset + SECTOR);
  const bytesPerSector = bs.readUInt16LE(11);
  const perCluster = bs[13];
  const reserved = bs.readUInt16LE(14);
  const fats = bs[16];
  const rootEntries = bs.readUInt16LE(17);
  const sectors = bs.readUInt16LE(19) || bs.readUInt32LE(32);
  const fatSectors = bs.readUInt16LE(22);
  if (bytesPerSector !== SECTOR || !perCluster || !fats || !fatSectors) throw new Error("not a FAT volume");
  const fatOffset = offset + reserved * SECTOR;
  const rootOffset = fatOffset + fats * fatSectors * SECTOR;
  const dataOffset = rootOffset + Math.ceil((rootEntries * 32) / SECTOR) * SECTOR;
  const clusters = Math.floor((sectors - (dataOffset - offset) / SECTOR) / perCluster);
  const fat12 = clusters < 4085;
  const clusterBytes = perCluster * SECTOR;
  const next = (c) => {
    if (fat12) {
      const o = fatOffset + c + (c >> 1);
      const w = buf.readUInt16LE(o);
      return c & 1 ? w >> 4 : w & 0xfff;
    }
    return buf.readUInt16LE(fatOffset + 2 * c);
  };
  const end = fat12 ? 0xff8 : 0xfff8;
  const chain = (first, limitBytes) => {
    const out = [];
    let c = first;
    let guard = clusters + 2;
    while (c >= 2 && c < end && guard-- > 0 && (limitBytes === undefined || out.length * clusterBytes < limitBytes)) {
      const at = dataOffset + (c - 2) * clusterBytes;
      if (at + clusterBytes > buf.length) break;
      out.push(buf.subarray(at, at + clusterBytes));
      c = next(c);
    }
    return Buffer.concat(out);
  };
  return {
    clusterBytes,
    clusters,
    fats,
    fatSectors,
    fatOffset,
    next,
    fatBytes: () => buf.subarray(fatOffset, fatOffset + fatSectors * SECTOR),
    root: () => buf.subarray(rootOffset, rootOffset + rootEntries * 32),
    chain,
  };
}

function entries(dirBytes) {
  const out = [];
  for (let o = 0; o + 32 <= dirBytes.length; o += 32) {
    const first = dirBytes[o];
    if (first === 0) break;
    if (first === 0xe5) continue;
    const attr = dirBytes[o + 11];
    if (attr === 0x0f || attr & 0x08) continue; // long-name piece or volume label
    const base = dirBytes.toString("latin1", o, o + 8).trimEnd();
    const ext = dirBytes.toString("latin1", o + 8, o + 11).trimEnd();
    const name = (first === 0x05 ? "\xe5" + base.slice(1) : base) + (ext ? `.${ext}` : "");
    if (name === "." || name === "..") continue;
    out.push({ name, attr, cluster: dirBytes.readUInt16LE(o + 26), size: dirBytes.readUInt32LE(o + 28) });
  }
  return out;
}

/**
 * Reads a volume of a disk image (read-only).  `find(dosPath)` gives
 * {name, size, attr, dir} or null; `read(dosPath)` the file's bytes or null;
 * `list(dosPath)` a folder's entries or null.  Names match case-insensitively.
 */
export function openVolume(image, offset = 0) {
  const fd = fs.openSync(image, "r");
  let buf;
  try {
    buf = readAll(fd);
  } finally {
    fs.closeSync(fd);
  }
  const v = volume(buf, offset);
  const dirOf = (e) => (e ? entries(v.chain(e.cluster)) : entries(v.root()));
  const walk = (dosPath) => {
    const parts = dosPath.replace(/\//g, "\\").split("\\").filter(Boolean);
    let list = entries(v.root());
    let hit = { name: "\\", dir: true, root: true };
    for (const part of parts) {
      hit = list.find((e) => e.name.toUpperCase() === part.toUpperCase());
      if (!hit) return null;
      hit = { ...hit, dir: !!(hit.attr & 0x10) };
      if (hit.dir) list = dirOf(hit);
    }
    return hit;
  };
  return {
    find: (p) => {
      const e = walk(p);
      return e && !e.root ? { name: e.name, size: e.size, attr: e.attr, dir: e.dir } : e;
    },
    read: (p) => {
      const e = walk(p);
      if (!e || e.dir) return null;
      return new Uint8Array(v.chain(e.cluster, e.size).subarray(0, e.size));
    },
    list: (p) => {
      const e = walk(p);
      if (!e || !e.dir) return null;
      return (e.root ? entries(v.root()) : dirOf(e)).map((x) => ({ name: x.name, size: x.size, dir: !!(x.attr & 0x10), attr: x.attr }));
    },
  };
}
