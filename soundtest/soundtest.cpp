// SPDX-License-Identifier: GPL-3.0-or-later
// TVR_SND: the sound-code tester.
#include "soundtest/soundtest.h"

#include "common/console.h"
#include "common/forms.h"
#include "common/signals.h"
#include "common/version.h"

namespace {

constexpr uint8_t ScanUp = 72;
constexpr uint8_t ScanDown = 80;
constexpr uint16_t EntryCount = 4;
constexpr uint16_t FirstEntryRow = 7;
constexpr uint16_t LeftMarkerCol = 10;
constexpr uint16_t RightMarkerCol = 72;

const char* const Entries[EntryCount] = {
    "Invalid Graphics Mode",
    "Image Number OverFlow \xC4 More then 100,000 Images Were Saved",
    "Image File Creation Error or Disk Write Error",
    "Screen Captured Successfully",
};

uint16_t selection;

void Markers(char left, char right) {
    uint16_t row = (uint16_t)(selection + FirstEntryRow - 1);
    MoveCursor(LeftMarkerCol, row);
    WriteChar(left);
    MoveCursor(RightMarkerCol, row);
    WriteChar(right);
}

void DrawMenu() {
    EnsureTextMode();
    ClearWindow();
    SetColors(LightGray, Black);
    ClearWindow();
    SetColors(White, Blue);
    DrawFrame(1, 3, 80, 13, DoubleFrame);
    SetColors(Yellow, Blue);
    CenterLine(4, TVR_TITLE " \xC4 Error Sounds Identification");
    CenterLine(5, "Written by the Tavrolin developers");
    SetColors(White, Blue);
    for (uint16_t i = 0; i < EntryCount; ++i) CenterLine((uint8_t)(FirstEntryRow + i), Entries[i]);
    SetColors(Yellow, Blue);
    CenterLine(12, "Select Sound Code using \x18,\x19 and <Enter> or Press <ESC> to Quit");
    SetColors(LightCyan, Blue);
    Markers('>', '<');
    MoveCursor(1, 3);
}

}  // namespace

void SoundTestMain() {
    uint8_t key = 0;
    selection = 1;
    DrawMenu();
    while (key != KeyEsc) {
        key = GetKey();
        if (key == KeyExtended) {
            key = GetKey();
            SetColors(LightCyan, Blue);
            Markers(' ', ' ');
            if (key == ScanUp) --selection;
            if (key == ScanDown) ++selection;
            if (selection < 1) selection = EntryCount;
            if (selection > EntryCount) selection = 1;
            Markers('>', '<');
            MoveCursor(1, 3);
        }
        if (key == KeyEnter) PlaySignal((int16_t)selection);
    }
    Markers(' ', ' ');
    MoveCursor(1, 13);
    SetColors(LightGray, Black);
    ExitProgram(0);
}
