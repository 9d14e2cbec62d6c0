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
// The menu: one entry a signal, in rows from FirstEntryRow to the row above
// the hint inside the frame.
constexpr uint16_t EntryCount = SignalCount;
constexpr uint8_t FrameTop = 3, FrameBottom = 13, TitleRow = 4, AuthorsRow = 5, HintRow = 12;
constexpr uint16_t FirstEntryRow = 7;
constexpr uint16_t EntriesThatFit = HintRow - FirstEntryRow;
static_assert(EntryCount <= EntriesThatFit, "every signal has a row of the menu");
constexpr uint16_t LeftMarkerCol = 10;
constexpr uint16_t RightMarkerCol = 72;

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
    DrawFrame(1, FrameTop, 80, FrameBottom, DoubleFrame);
    SetColors(Yellow, Blue);
    CenterLine(TitleRow, TVR_TITLE " \xC4 Error Sounds Identification");
    CenterLine(AuthorsRow, "Written by the Tavrolin developers");
    SetColors(White, Blue);
    for (uint16_t i = 0; i < EntryCount; ++i) CenterLine((uint8_t)(FirstEntryRow + i), SignalRows[i].title);
    SetColors(Yellow, Blue);
    CenterLine(HintRow, "Select Sound Code using \x18,\x19 and <Enter> or Press <ESC> to Quit");
    SetColors(LightCyan, Blue);
    Markers('>', '<');
    MoveCursor(1, FrameTop);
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
            MoveCursor(1, FrameTop);
        }
        if (key == KeyEnter) PlaySignal((int16_t)selection);
    }
    Markers(' ', ' ');
    MoveCursor(1, FrameBottom);
    SetColors(LightGray, Black);
    ExitProgram(0);
}
