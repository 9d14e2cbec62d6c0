// SPDX-License-Identifier: GPL-3.0-or-later
// Key names -> the GLFW-style codes the emulators take, and US-layout typing.

export const KEY = {
  Space: 32, Apostrophe: 39, Comma: 44, Minus: 45, Period: 46, Slash: 47,
  Semicolon: 59, Equal: 61, LeftBracket: 91, Backslash: 92, RightBracket: 93, Grave: 96,
  Esc: 256, Escape: 256, Enter: 257, Tab: 258, Backspace: 259, Insert: 260, Delete: 261,
  Right: 262, Left: 263, Down: 264, Up: 265, PageUp: 266, PageDown: 267, Home: 268, End: 269,
  CapsLock: 280, ScrollLock: 281, NumLock: 282, PrintScreen: 283, Pause: 284,
  KpDecimal: 330, KpDivide: 331, KpMultiply: 332, KpSubtract: 333, KpAdd: 334, KpEnter: 335,
  Shift: 340, LeftShift: 340, Ctrl: 341, LeftCtrl: 341, Alt: 342, LeftAlt: 342,
  RightShift: 344, RightCtrl: 345, RightAlt: 346,
};
for (let i = 1; i <= 12; i++) KEY[`F${i}`] = 289 + i;
for (let i = 0; i <= 9; i++) {
  KEY[String(i)] = 48 + i;
  KEY[`Kp${i}`] = 320 + i;
}
for (let c = 65; c <= 90; c++) KEY[String.fromCharCode(c)] = c;

/** Code for a key name ('Enter', 'F1', 'A', 'a', '5', 'Alt', ...) or a number. */
export function keyCode(name) {
  if (typeof name === "number") return name;
  if (typeof name === "string" && name.length === 1 && /[a-z]/.test(name)) return name.toUpperCase().charCodeAt(0);
  const code = KEY[name];
  if (code === undefined) throw new Error(`unknown key name ${JSON.stringify(name)}`);
  return code;
}

const UNSHIFTED = {
  " ": 32, "'": 39, ",": 44, "-": 45, ".": 46, "/": 47, ";": 59, "=": 61,
  "[": 91, "\\": 92, "]": 93, "`": 96, "\r": 257, "\n": 257, "\t": 258, "\b": 259, "\x1b": 256,
};
const SHIFTED = {
  "!": "1", "@": "2", "#": "3", "$": "4", "%": "5", "^": "6", "&": "7", "*": "8", "(": "9", ")": "0",
  "_": "-", "+": "=", "{": "[", "}": "]", "|": "\\", ":": ";", '"': "'", "<": ",", ">": ".", "?": "/", "~": "`",
};

/** [{code, shift}] for each character of a string typed on a US keyboard. */
export function charKeys(text) {
  const out = [];
  for (const ch of text) {
    if (/[a-z0-9]/.test(ch)) out.push({ code: ch.toUpperCase().charCodeAt(0), shift: false });
    else if (/[A-Z]/.test(ch)) out.push({ code: ch.charCodeAt(0), shift: true });
    else if (ch in UNSHIFTED) out.push({ code: UNSHIFTED[ch], shift: false });
    else if (ch in SHIFTED) {
      const base = SHIFTED[ch];
      out.push({ code: /[0-9]/.test(base) ? base.charCodeAt(0) : UNSHIFTED[base], shift: true });
    }
    else throw new Error(`cannot type ${JSON.stringify(ch)} on a US keyboard`);
  }
  return out;
}
