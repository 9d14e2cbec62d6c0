// SPDX-License-Identifier: GPL-3.0-or-later
// The capture utility's status signals on the PC speaker.
#pragma once
#include <stdint.h>

void BeepError();
void BeepStart();
void BeepEnd();
void BeepOverflow();

enum Signal : int16_t {
    SignalInvalidMode = 1,
    SignalOverflow = 2,
    SignalFileError = 3,
    SignalCaptured = 4,
};

constexpr uint16_t SignalCount = 4;
// The signals' titles, signal n's at n - 1, as the sound tester lists them.
constexpr const char* SignalTitles[SignalCount] = {
    "Invalid Graphics Mode",
    "Image Number OverFlow \xC4 More then 100,000 Images Were Saved",
    "Image File Creation Error or Disk Write Error",
    "Screen Captured Successfully",
};

// Plays signal 1..SignalCount; any other number plays nothing.
void PlaySignal(int16_t n);
