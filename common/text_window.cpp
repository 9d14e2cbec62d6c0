// SPDX-License-Identifier: GPL-3.0-or-later
// The text window and the keyboard: colours, cursor, window, output with
// the console's rules, line entry, keys and Ctrl+Break.
#include "common/bios_call.h"
#include "common/console.h"
#include "common/console_parts.h"
#include "machine/pc_layout.h"  // BiosDataSeg, BdaColumns

using namespace console;

namespace {

constexpr uint8_t ScreenRows = 25;

struct TextWindow {
    uint8_t left, top, right, bottom;  // window, 0-based screen cells, inclusive
    uint8_t x, y;           // the cursor while output runs
    uint8_t attr;
    uint8_t startAttr;
    uint8_t pendingScan;
};

TVR_LINKED_LAST_VAR TextWindow con;

TVR_LINKED_LAST bool KeyBufferEmpty() {
    Call(Svc(0x16, 0x0100));  // INT 16h AH=01h: is a keystroke waiting?
    return regs.flags & pc::FlagZero;
}

TVR_LINKED_LAST uint8_t Columns() {
    uint16_t c = pc::Peek16(BiosDataSeg, BdaColumns);
    return (c >= 40 && c <= 132) ? (uint8_t)c : 80;
}

TVR_LINKED_LAST void FullWindow() {
    con.left = 0;
    con.top = 0;
    con.right = (uint8_t)(Columns() - 1);
    con.bottom = ScreenRows - 1;
}

// The cursor of page 0 into con.x, con.y.
TVR_LINKED_LAST void GetCursor() {
    Call(Svc(0x10, 0x0300));  // INT 10h AH=03h: cursor position of page 0
    con.x = regs.dl;
    con.y = regs.dh;
}

TVR_LINKED_LAST void SetCursor(uint8_t x, uint8_t y) {
    CallWith(Svc(0x10, 0x0200), (uint16_t)(y << 8 | x));  // INT 10h AH=02h: set cursor position, page 0
}

TVR_LINKED_LAST void ScrollUp(uint8_t lines) {
    // INT 10h AH=06h: scroll window up (AL = 0 clears it)
    CallWith(Svc(0x10, (uint16_t)(0x0600 | lines)), (uint16_t)(con.bottom << 8 | con.right),
             (uint16_t)(con.attr << 8), (uint16_t)(con.top << 8 | con.left));
}

TVR_LINKED_LAST void Output(const char* s, uint16_t n) {
    GetCursor();
    uint16_t seg = GetVideoMode() == 7 ? 0xB000 : 0xB800;
    uint8_t cols = Columns();
    for (; n; --n) {
        // One character at the cursor with the console's rules.
        uint8_t ch = (uint8_t)*s++;
        if (ch == 7) {
            Call(Svc(0x10, 0x0E07));  // INT 10h AH=0Eh: teletype the bell
            continue;
        }
        if (ch == 8) {
            if (con.x > con.left) --con.x;
            continue;
        }
        if (ch == 13) {
            con.x = con.left;
            continue;
        }
        if (ch != 10) {
            pc::Poke16(seg, (uint16_t)((con.y * cols + con.x) * 2), (uint16_t)(ch | (con.attr << 8)));
            if (++con.x <= con.right) continue;
            con.x = con.left;
        }
        if (con.y < con.bottom) {
            ++con.y;
        } else {
            ScrollUp(1);
        }
    }
    SetCursor(con.x, con.y);
}

}  // namespace

void (*BreakEnd)(uint8_t code) = ExitProgram;

namespace {

TVR_LINKED_LAST void CheckBreak() {
    if (!pc::TakeBreak()) return;
    // Ctrl+Break: empty the keyboard buffer, say so, end with 255.
    while (!KeyBufferEmpty()) Call(Svc(0x16, 0));
    Output("^C\r\n", 4);
    BreakEnd(255);
    __builtin_unreachable();
}

}  // namespace

TVR_LINKED_LAST void console::StartTextWindow() {
    FullWindow();
    // INT 10h AH=08h: character and attribute at the cursor of page 0
    con.startAttr = (uint8_t)((Call(Svc(0x10, 0x0800)) >> 8) & 0x7F);
    con.attr = con.startAttr;
    con.pendingScan = 0;
}

TVR_LINKED_LAST void SetForeground(uint8_t c) { con.attr = (uint8_t)((con.attr & 0xF0) | (c & 0x0F)); }

TVR_LINKED_LAST void SetBackground(uint8_t c) { con.attr = (uint8_t)((con.attr & 0x0F) | ((c & 0x07) << 4)); }

uint8_t TextAttr() { return con.attr; }

TVR_LINKED_LAST void MoveCursor(uint8_t col, uint8_t row) {
    if (col < 1 || row < 1) return;
    uint16_t x = (uint16_t)(con.left + col - 1);
    uint16_t y = (uint16_t)(con.top + row - 1);
    if (x > con.right || y > con.bottom) return;
    SetCursor((uint8_t)x, (uint8_t)y);
}

uint8_t CursorCol() {
    GetCursor();
    return (uint8_t)(con.x - con.left + 1);
}

uint8_t CursorRow() {
    GetCursor();
    return (uint8_t)(con.y - con.top + 1);
}

TVR_LINKED_LAST void SetWindow(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom) {
    if (left < 1 || top < 1 || left > right || top > bottom) return;
    if (right > Columns() || bottom > ScreenRows) return;
    con.left = (uint8_t)(left - 1);
    con.top = (uint8_t)(top - 1);
    con.right = (uint8_t)(right - 1);
    con.bottom = (uint8_t)(bottom - 1);
    SetCursor(con.left, con.top);
}

TVR_LINKED_LAST void ClearWindow() {
    CheckBreak();
    ScrollUp(0);
    SetCursor(con.left, con.top);
}

TVR_LINKED_LAST void WriteText(const char* s) {
    CheckBreak();
    Output(s, (uint16_t)TextLength(s));
}

TVR_LINKED_LAST void WriteChar(char ch) {
    CheckBreak();
    Output(&ch, 1);
}

void WriteNumber(int32_t n) {
    char buf[12];
    int i = 11;
    buf[i] = 0;
    uint32_t u = n < 0 ? 0u - (uint32_t)n : (uint32_t)n;
    do {
        buf[--i] = (char)('0' + u % 10);
        u /= 10;
    } while (u);
    if (n < 0) buf[--i] = '-';
    WriteText(buf + i);
}

TVR_LINKED_LAST void NewLine() {
    CheckBreak();
    Output("\r\n", 2);
}

void ReadLine(char* out, int max) {
    constexpr uint8_t MaxLine = 126;
    char line[MaxLine + 1];
    uint8_t n = 0;
    for (;;) {
        uint8_t k = GetKey();
        if (k == 0) {
            GetKey();  // the scan code of an extended key: ignored
        } else if (k == 13) {
            break;
        } else if (k == 8 || k == 27) {
            // Backspace takes one character back, Esc the whole line.
            while (n > 0) {
                --n;
                Output("\b \b", 3);
                if (k == 8) break;
            }
        } else if (k >= 32 && n < MaxLine) {
            line[n++] = (char)k;
            Output(line + n - 1, 1);
        }
    }
    NewLine();
    line[n] = 0;
    if (max < 0) max = 0;
    if (max > MaxText) max = MaxText;
    CopyText(out, line, max);
}

uint8_t GetKey() {
    CheckBreak();
    if (con.pendingScan) {
        uint8_t s = con.pendingScan;
        con.pendingScan = 0;
        return s;
    }
    Call(Svc(0x16, 0));  // INT 16h AH=00h: wait for a keystroke
    CheckBreak();  // Ctrl+Break leaves 0000h in the buffer
    if (regs.al == 0) con.pendingScan = regs.ah;
    return regs.al;
}

bool KeyWaiting() {
    if (con.pendingScan) return true;
    return !KeyBufferEmpty();
}

TVR_LINKED_LAST void SetTextMode80() {
    SetVideoMode(3);
    FullWindow();
    con.attr = con.startAttr;
}
