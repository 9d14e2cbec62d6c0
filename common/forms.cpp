// SPDX-License-Identifier: GPL-3.0-or-later
// Text-screen form toolkit over the console.  The frames and centred lines
// are linked last (TVR_LINKED_LAST): TVR_CAP draws them only before it goes
// resident and keeps buffers over them.
#include "common/forms.h"

#include "common/console.h"
#include "machine/pc.h"

TVR_LINKED_LAST void EnsureTextMode() {
    uint16_t m = GetVideoMode();
    if (m != 2 && m != 3) SetTextMode80();
}

TVR_LINKED_LAST void SetColors(uint16_t fg, uint16_t bg) {
    SetForeground((uint8_t)fg);
    SetBackground((uint8_t)bg);
}

uint8_t ReadUpperKey() {
    uint8_t k = GetKey();
    if (k == KeyExtended) {
        GetKey();
        return 0;
    }
    if (k >= 'a' && k <= 'z') k = (uint8_t)(k - 32);
    return k;
}

void WaitForKey() {
    GetKey();
    if (KeyWaiting()) GetKey();
}

void WriteAt(uint8_t col, uint8_t row, const char* text) {
    MoveCursor(col, row);
    WriteText(text);
}

TVR_LINKED_LAST void CenterLine(uint8_t row, const char* text) {
    char line[79];
    CopyText(line, text, 78);
    int len = TextLength(line);
    MoveCursor((uint8_t)(41 - len / 2), row);
    WriteText(line);
}

namespace {
// Horizontal, vertical, top-left, top-right, bottom-left, bottom-right.
TVR_LINKED_LAST_DATA const char FrameChars[4][6] = {
    {'\xC4', '\xB3', '\xDA', '\xBF', '\xC0', '\xD9'},
    {'\xCD', '\xBA', '\xC9', '\xBB', '\xC8', '\xBC'},
    {'\xCD', '\xB3', '\xD5', '\xB8', '\xD4', '\xBE'},
    {'\xC4', '\xBA', '\xD6', '\xB7', '\xD3', '\xBD'},
};

int16_t frameLeft, frameInner;

// One row of a frame at (frameLeft, row): first, frameInner fills, last.
TVR_LINKED_LAST void FrameRow(int16_t row, char first, char fill, char last) {
    char line[MaxText + 1];
    uint8_t n = 0;
    line[n++] = first;
    for (int16_t i = 0; i < frameInner && n < MaxText - 1; ++i) line[n++] = fill;
    line[n++] = last;
    line[n] = 0;
    MoveCursor((uint8_t)frameLeft, (uint8_t)row);
    WriteText(line);
}
}  // namespace

TVR_LINKED_LAST void DrawFrame(int16_t left, int16_t top, int16_t right, int16_t bottom, int16_t style) {
    const char* c = FrameChars[(style >= 1 && style <= 4) ? style - 1 : 0];
    frameLeft = left;
    frameInner = right - left >= 2 ? right - left - 1 : 0;
    FrameRow(top, c[2], c[0], c[3]);
    for (int16_t row = top + 1; row <= bottom - 1; ++row) FrameRow(row, c[1], ' ', c[1]);
    FrameRow(bottom, c[4], c[0], c[5]);
    MoveCursor(1, 1);
}

void DrawSeparator(uint8_t row, char join) {
    char line[81];
    line[0] = '\xC7';  // ╟
    for (int i = 1; i < 79; ++i) line[i] = BoxH;
    line[41] = join;
    line[79] = '\xB6';  // ╢
    line[80] = 0;
    MoveCursor(1, row);
    WriteText(line);
}

TVR_LINKED_LAST void EndWithMessageBox(const char* text) {
    SetColors(White, Blue);
    DrawFrame(1, 3, 80, 5, DoubleFrame);
    SetColors(Yellow, Blue);
    CenterLine(4, text);
    SetColors(LightGray, Blue);
    MoveCursor(1, 5);
    ExitProgram(0);
}

void UpperCase(const char* text, char* out) {
    int i = 0;
    for (; text[i]; ++i) out[i] = (text[i] >= 'a' && text[i] <= 'z') ? (char)(text[i] - 32) : text[i];
    out[i] = 0;
}

bool FileExists(const char* name) {
    if (!name[0]) return false;
    static FileVar probe;
    OpenFile(probe, name, OpenReadOnly);
    bool ok = IoStatus() == 0;
    CloseFile(probe);
    IoStatus();
    return ok;
}
