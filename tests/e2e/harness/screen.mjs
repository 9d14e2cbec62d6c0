// SPDX-License-Identifier: GPL-3.0-or-later
// Reading what the emulator shows: text cells (matched against glyphs learnt
// from the emulator itself), colours, the cursor, and mode-13h pixels.

/** The 16 standard EGA/VGA text colours as the DAC shows them. */
export const EGA_RGB = [
  [0x00, 0x00, 0x00], [0x00, 0x00, 0xaa], [0x00, 0xaa, 0x00], [0x00, 0xaa, 0xaa],
  [0xaa, 0x00, 0x00], [0xaa, 0x00, 0xaa], [0xaa, 0x55, 0x00], [0xaa, 0xaa, 0xaa],
  [0x55, 0x55, 0x55], [0x55, 0x55, 0xff], [0x55, 0xff, 0x55], [0x55, 0xff, 0xff],
  [0xff, 0x55, 0x55], [0xff, 0x55, 0xff], [0xff, 0xff, 0x55], [0xff, 0xff, 0xff],
];
export const COLOR_NAMES = [
  "black", "blue", "green", "cyan", "red", "magenta", "brown", "lightgray",
  "darkgray", "lightblue", "lightgreen", "lightcyan", "lightred", "lightmagenta", "yellow", "white",
];

export const TEXT_COLS = 80;
export const TEXT_ROWS = 25;

const nearestCache = new Map();
/** Index 0..15 of the EGA colour nearest to an RGB value. */
export function nearestEga(r, g, b) {
  const key = (r << 16) | (g << 8) | b;
  let idx = nearestCache.get(key);
  if (idx === undefined) {
    let best = Infinity;
    for (let i = 0; i < 16; i++) {
      const [er, eg, eb] = EGA_RGB[i];
      const d = (r - er) ** 2 + (g - eg) ** 2 + (b - eb) ** 2;
      if (d < best) {
        best = d;
        idx = i;
      }
    }
    nearestCache.set(key, idx);
  }
  return idx;
}

/** 6-bit DAC value as the emulators put it on screen. */
export function dac6to8(v) {
  return ((v << 2) | (v >> 4)) & 0xff;
}

/** Geometry of one text cell for a frame, or null if the frame is not 80x25 text. */
export function textGeometry(frame) {
  if (!frame) return null;
  const cw = frame.width / TEXT_COLS;
  const chh = frame.height / TEXT_ROWS;
  if (!Number.isInteger(cw) || !Number.isInteger(chh) || (cw !== 8 && cw !== 9) || chh !== 16) return null;
  // a backend whose text cells have one known width (QEMU: 9) shows other
  // frames of that size in graphics modes (mode 13h doubled to 640x400)
  if (frame.textCellWidth && cw !== frame.textCellWidth) return null;
  return { cw, ch: chh };
}

/** Colour indices (0..15) of every pixel of one cell (0-based col,row). */
function cellColors(frame, geo, col, row) {
  const { cw, ch } = geo;
  const out = new Uint8Array(cw * ch);
  const stride = frame.width * 3;
  const rgb = frame.rgb;
  for (let y = 0; y < ch; y++) {
    let p = (row * ch + y) * stride + col * cw * 3;
    for (let x = 0; x < cw; x++, p += 3) out[y * cw + x] = nearestEga(rgb[p], rgb[p + 1], rgb[p + 2]);
  }
  return out;
}

function maskKey(colors, fg) {
  let s = "";
  for (let i = 0; i < colors.length; i++) s += colors[i] === fg ? "1" : "0";
  return s;
}

/**
 * Glyph table learnt from a frame of the GLYPHS fixture (cell n holds code
 * n mod 256 in white on blue).  Returns null while the frame is not (yet)
 * that screen, so it can be used as a wait condition.
 */
export function learnGlyphs(frame) {
  const geo = textGeometry(frame);
  if (!geo) return null;
  const masks = new Array(256).fill(null);
  for (let n = 0; n < TEXT_COLS * TEXT_ROWS; n++) {
    const colors = cellColors(frame, geo, n % TEXT_COLS, Math.floor(n / TEXT_COLS));
    for (const c of colors) if (c !== 15 && c !== 1) return null;
    const key = maskKey(colors, 15);
    const code = n & 0xff;
    if (masks[code] === null) masks[code] = key;
    else if (masks[code] !== key) return null;
  }
  if (!/^1+$/.test(masks[219]) || !/^0+$/.test(masks[32])) return null;
  return { cw: geo.cw, ch: geo.ch, masks };
}

/** Lookup structures for decoding; built once per glyph table. */
export function glyphIndex(table) {
  const byMask = new Map();
  const blank = "0".repeat(table.cw * table.ch);
  for (let code = 0; code < 256; code++) {
    const m = table.masks[code];
    if (m === blank) continue;
    if (!byMask.has(m)) byMask.set(m, code);
  }
  return { ...table, byMask, blank };
}

/** Rows (0-based) of a cell that are a single colour c across the glyph's 8 dot columns. */
function solidRows(colors, cw, ch, c) {
  const rows = [];
  for (let y = 0; y < ch; y++) {
    let solid = true;
    for (let x = 0; x < 8; x++) if (colors[y * cw + x] !== c) solid = false;
    if (solid) rows.push(y);
  }
  return rows;
}

// The glyph that matches `colors` with `fg` as foreground when the given rows
// are ignored (they are covered by the cursor), or -1.
function matchIgnoringRows(index, colors, fg, rows) {
  const { cw, masks } = index;
  const skip = new Set(rows);
  let best = -1;
  for (let code = 0; code < 256; code++) {
    if (code === 0 || code === 255) continue;
    const m = masks[code];
    let ok = true;
    for (let i = 0; i < colors.length && ok; i++) {
      if (skip.has(Math.floor(i / cw))) continue;
      if ((colors[i] === fg) !== (m[i] === "1")) ok = false;
    }
    if (ok) {
      // prefer the glyph with the least ink under the cursor (space first)
      if (best === -1 || inkInRows(m, cw, rows) < inkInRows(masks[best], cw, rows)) best = code;
    }
  }
  return best;
}

function inkInRows(mask, cw, rows) {
  let n = 0;
  for (const y of rows) for (let x = 0; x < cw; x++) if (mask[y * cw + x] === "1") n++;
  return n;
}

// Cursor rows are contiguous, 1..ch rows, solid in the cursor colour.
function cursorRowCandidates(colors, cw, ch, c) {
  const rows = solidRows(colors, cw, ch, c);
  if (rows.length === 0) return null;
  // take the last contiguous run (the cursor normally sits at the bottom)
  const run = [rows[rows.length - 1]];
  for (let i = rows.length - 2; i >= 0 && rows[i] === run[0] - 1; i--) run.unshift(rows[i]);
  return run;
}

/**
 * Decode one cell.  Returns {ch, fg, bg, cursor}.
 * A one-colour cell reads as a space in that background colour; if that
 * colour is bright (8..15, not a blink-mode background) it reads as 219.
 */
function decodeCell(index, colors) {
  const counts = new Map();
  for (const c of colors) counts.set(c, (counts.get(c) || 0) + 1);
  const present = [...counts.keys()];
  if (present.length === 1) {
    const c = present[0];
    return c >= 8 ? { ch: 219, fg: c, bg: null, cursor: false } : { ch: 32, fg: null, bg: c, cursor: false };
  }
  if (present.length === 2) {
    const found = [];
    for (const fg of present) {
      const code = index.byMask.get(maskKey(colors, fg));
      if (code !== undefined) found.push({ ch: code, fg, bg: present.find((c) => c !== fg), cursor: false });
    }
    if (found.length > 0) {
      // inverse pairs (half blocks, shades): prefer a blink-mode background
      // (0..7), then the brighter colour as foreground
      found.sort((a, b) => (a.bg >= 8) - (b.bg >= 8) || b.fg - a.fg);
      return found[0];
    }
    // the cursor drawn over a glyph: solid rows in the foreground colour
    const options = [];
    for (const fg of present) {
      const rows = cursorRowCandidates(colors, index.cw, index.ch, fg);
      if (!rows) continue;
      const code = matchIgnoringRows(index, colors, fg, rows);
      if (code >= 0) options.push({ code, fg, rows });
    }
    if (options.length > 0) {
      const o = options[0];
      const bg = present.find((c) => c !== o.fg);
      const blankGlyph = o.code === 32;
      return { ch: o.code, fg: blankGlyph ? null : o.fg, bg, cursor: true, cursorColor: o.fg };
    }
  }
  return { ch: null, fg: null, bg: null, cursor: false, unknown: true };
}

/** A decoded 80x25 text screen.  Rows and columns are 1-based. */
export class TextScreen {
  constructor(frame, index) {
    this.frame = frame;
    this.index = index;
    const geo = textGeometry(frame);
    if (!geo) throw new Error(`screen is not 80x25 text (frame ${frame ? `${frame.width}x${frame.height}` : "none"})`);
    if (geo.cw !== index.cw || geo.ch !== index.ch) {
      throw new Error(`text cells are ${geo.cw}x${geo.ch}, glyphs were learnt at ${index.cw}x${index.ch}`);
    }
    this.rows = [];
    for (let r = 0; r < TEXT_ROWS; r++) {
      const row = [];
      for (let c = 0; c < TEXT_COLS; c++) row.push(decodeCell(index, cellColors(frame, geo, c, r)));
      this.rows.push(row);
    }
  }
  /** Cell at 1-based (col, row): {ch (CP437 code), fg, bg, cursor}. */
  cell(col, row) {
    if (col < 1 || col > TEXT_COLS || row < 1 || row > TEXT_ROWS) throw new RangeError(`no cell at col ${col}, row ${row}`);
    return this.rows[row - 1][col - 1];
  }
  /** 25 rows of 80 cells (arrays are 0-based; cell(col,row) is 1-based). */
  cells() {
    return this.rows;
  }
  /** Text of a 1-based row as a JS string (CP437 mapped to Unicode). */
  rowText(row, fromCol = 1, toCol = TEXT_COLS) {
    let s = "";
    for (let c = fromCol; c <= toCol; c++) s += cp437ToUnicode(this.cell(c, row).ch);
    return s;
  }
  /** The CP437 codes of a 1-based row. */
  rowCodes(row) {
    return this.rows[row - 1].map((c) => c.ch);
  }
  /** Whole screen as 25 lines of text (trailing blanks kept). */
  toString() {
    const lines = [];
    for (let r = 1; r <= TEXT_ROWS; r++) lines.push(this.rowText(r));
    return lines.join("\n");
  }
  /** 1-based position of a cell drawn with the cursor over it, or null. */
  cursorCell() {
    const hits = [];
    for (let r = 0; r < TEXT_ROWS; r++)
      for (let c = 0; c < TEXT_COLS; c++) if (this.rows[r][c].cursor) hits.push({ col: c + 1, row: r + 1 });
    return hits.length === 1 ? hits[0] : null;
  }
  /** Find text on the screen; returns the 1-based {col,row} of its first occurrence or null. */
  find(text) {
    for (let r = 1; r <= TEXT_ROWS; r++) {
      const i = this.rowText(r).indexOf(text);
      if (i >= 0) return { col: i + 1, row: r };
    }
    return null;
  }
}

/**
 * If two frames differ only in one cell, and there only by rows that are
 * solid in one of them, that cell holds the blinking cursor: 1-based {col,row}.
 */
export function cursorFromFramePair(a, b) {
  const geo = textGeometry(a);
  if (!geo || !b || a.width !== b.width || a.height !== b.height) return null;
  const { cw, ch } = geo;
  const stride = a.width * 3;
  let hit = null;
  for (let r = 0; r < TEXT_ROWS; r++) {
    for (let c = 0; c < TEXT_COLS; c++) {
      let diffRows = [];
      for (let y = 0; y < ch; y++) {
        const p0 = (r * ch + y) * stride + c * cw * 3;
        let differs = false;
        for (let i = 0; i < cw * 3; i++) if (a.rgb[p0 + i] !== b.rgb[p0 + i]) differs = true;
        if (differs) diffRows.push(y);
      }
      if (diffRows.length === 0) continue;
      if (hit) return null; // more than one cell changed
      const ca = cellColors(a, geo, c, r);
      const cb = cellColors(b, geo, c, r);
      const solidIn = (colors) => {
        const first = colors[diffRows[0] * cw];
        return diffRows.every((y) => {
          for (let x = 0; x < 8; x++) if (colors[y * cw + x] !== first) return false;
          return true;
        });
      };
      if (!solidIn(ca) && !solidIn(cb)) return null;
      hit = { col: c + 1, row: r + 1 };
    }
  }
  return hit;
}

/** Mode-13h style picture of a frame: {width:320, height:200, rgb}, undoing pixel doubling. */
export function picture(frame) {
  if (!frame) throw new Error("no frame yet");
  let sx, sy;
  if (frame.width % 320 === 0 && frame.height % 200 === 0) {
    sx = frame.width / 320;
    sy = frame.height / 200;
  } else {
    throw new Error(`frame ${frame.width}x${frame.height} is not a 320x200 picture`);
  }
  const rgb = new Uint8Array(320 * 200 * 3);
  for (let y = 0; y < 200; y++) {
    for (let x = 0; x < 320; x++) {
      const p = ((y * sy) * frame.width + x * sx) * 3;
      const o = (y * 320 + x) * 3;
      rgb[o] = frame.rgb[p];
      rgb[o + 1] = frame.rgb[p + 1];
      rgb[o + 2] = frame.rgb[p + 2];
    }
  }
  return { width: 320, height: 200, rgb, scale: [sx, sy] };
}

/**
 * Compare a frame with a 320x200 picture given as 768 6-bit palette values
 * and 64000 palette indices.  Returns {ok, mismatches, first}.
 */
export function comparePicture(frame, palette6, indices) {
  if (palette6.length !== 768) throw new Error("palette must have 768 entries of 6 bits");
  if (indices.length !== 64000) throw new Error("picture must have 64000 indices");
  const { rgb } = picture(frame);
  const [sx, sy] = [frame.width / 320, frame.height / 200];
  const to8 = frame.dac6to8 || dac6to8; // the emulator's own DAC widening
  let mismatches = 0;
  let first = null;
  for (let i = 0; i < 64000; i++) {
    const v = indices[i] * 3;
    const exp = [to8(palette6[v]), to8(palette6[v + 1]), to8(palette6[v + 2])];
    const o = i * 3;
    if (rgb[o] !== exp[0] || rgb[o + 1] !== exp[1] || rgb[o + 2] !== exp[2]) {
      mismatches++;
      if (!first) first = { x: i % 320, y: Math.floor(i / 320), expected: exp, actual: [rgb[o], rgb[o + 1], rgb[o + 2]] };
    }
  }
  // doubled frames: every copy of a pixel must agree too
  if (sx > 1 || sy > 1) {
    for (let y = 0; y < frame.height; y++) {
      for (let x = 0; x < frame.width; x++) {
        const p = (y * frame.width + x) * 3;
        const q = (Math.floor(y / sy) * sy * frame.width + Math.floor(x / sx) * sx) * 3;
        if (frame.rgb[p] !== frame.rgb[q] || frame.rgb[p + 1] !== frame.rgb[q + 1] || frame.rgb[p + 2] !== frame.rgb[q + 2]) {
          mismatches++;
          if (!first) first = { x: Math.floor(x / sx), y: Math.floor(y / sy), note: "doubled pixel differs" };
        }
      }
    }
  }
  return { ok: mismatches === 0, mismatches, first };
}

// Code page 437 -> Unicode, for readable row text.
const CP437_HIGH =
  "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0";
const CP437_LOW = "\u0000☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼";
export function cp437ToUnicode(code) {
  if (code === null || code === undefined) return "\ufffd";
  if (code === 0) return " ";
  if (code < 32) return CP437_LOW[code];
  if (code === 127) return "⌂";
  if (code < 128) return String.fromCharCode(code);
  return CP437_HIGH[code - 128];
}
const UNICODE_TO_437 = new Map();
for (let c = 0; c < 256; c++) UNICODE_TO_437.set(cp437ToUnicode(c), c);
UNICODE_TO_437.set(" ", 32);
/** CP437 codes of a Unicode string (ASCII passes through). */
export function unicodeTo437(text) {
  return [...text].map((ch) => {
    const c = UNICODE_TO_437.get(ch);
    if (c === undefined) throw new Error(`${JSON.stringify(ch)} has no code page 437 code`);
    return c;
  });
}
