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

// Plays signal 1..4; any other number plays nothing.
void PlaySignal(int16_t n);
