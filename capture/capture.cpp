// SPDX-License-Identifier: GPL-3.0-or-later
// The capture action: palette and video memory to VGAnnnnn.SCR, told by sound.
#include "capture/capture.h"

#include "capture/popup.h"
#include "common/signals.h"
#include "machine/pc_layout.h"  // DosErrExists

int32_t CaptureCounter;
bool CaptureOverflow;
char CaptureDigits[8];

TVR_LINKED_LAST void ResetCaptureState() {
    CaptureOverflow = false;
    CaptureCounter = 0;
    CaptureDigits[0] = 0;
}

void FormatCaptureDigits(int32_t n, char* out) {
    // Decimal, then zeros in front up to five digits.
    char digits[12];
    int len = 0;
    uint32_t u = (uint32_t)n;
    do {
        digits[len++] = (char)('0' + u % 10);
        u /= 10;
    } while (u);
    int pad = len < 5 ? 5 - len : 0;
    int i = 0;
    for (; i < pad; ++i) out[i] = '0';
    while (len > 0) out[i++] = digits[--len];
    out[i] = 0;
}

void CaptureFileName(int32_t n, char* out) {
    CopyText(out, "VGA", 12);
    FormatCaptureDigits(n, out + 3);
    AppendText(out, ".SCR", 12);
}

namespace {

// Creates the file for the current number; a name that is taken uses up its
// number and the next one is tried at once, as long as numbers are left.
// Returns the status of the last create.
uint16_t CreateNextFile() {
    for (;;) {
        char name[13];
        CaptureFileName(CaptureCounter, name);
        CopyText(CaptureDigits, name + 3, 5);
        CreateNewFile(CaptureFile, name);
        uint16_t status = IoStatus();
        if (status != DosErrExists || CaptureCounter >= LastCaptureNumber) return status;
        ++CaptureCounter;
    }
}

}  // namespace

void CaptureScreen() {
    if (GetVideoMode() != Mode13) {
        BeepError();
        return;
    }
    if (!CaptureOverflow) {
        Palette palette;  // on the pop-up stack, which has room for it
        GetDacPalette(palette);
        BeepStart();
        TakeIgnoredCriticalError();
        if (CreateNextFile() == 0) {
            WriteBlock(CaptureFile, palette.c, PaletteSize);
            WriteBlockFar(CaptureFile, VideoSegment, 0, PixelBlockSize);
        }
        CloseFile(CaptureFile);  // a failed create leaves it closed: 103
        const bool ignored = TakeIgnoredCriticalError();  // failed, though DOS said otherwise
        if (IoStatus() != 0 || ignored) BeepError();
        BeepEnd();
    }
    ++CaptureCounter;
    if (CaptureCounter > LastCaptureNumber) {
        BeepOverflow();
        CaptureCounter = ExhaustedCounter;
        CaptureOverflow = true;
    }
}
