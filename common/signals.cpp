// SPDX-License-Identifier: GPL-3.0-or-later
// The capture utility's status signals on the PC speaker.
#include "common/signals.h"

#include "common/console.h"

void BeepError() {
    SpeakerOn(100);
    DelayMs(250);
    SpeakerOff();
}

void BeepStart() {
    SpeakerOn(800);
    DelayMs(100);
    SpeakerOn(1000);  // glides on without a gap
    DelayMs(100);
    SpeakerOff();
}

void BeepEnd() {
    SpeakerOn(1000);
    DelayMs(100);
    SpeakerOn(800);
    DelayMs(100);
    SpeakerOff();
}

void BeepOverflow() {
    for (int i = 0; i < 3; ++i) {
        SpeakerOn(900);
        DelayMs(100);
        SpeakerOff();
    }
    SpeakerOn(1000);
    DelayMs(200);
    SpeakerOff();
}

void PlaySignal(int16_t n) {
    switch (n) {
    case SignalInvalidMode:
        BeepError();
        break;
    case SignalOverflow:
        BeepOverflow();
        break;
    case SignalFileError:
        BeepStart();
        DelayMs(50);
        BeepError();
        DelayMs(50);
        BeepEnd();
        break;
    case SignalCaptured:
        BeepStart();
        DelayMs(500);
        BeepEnd();
        break;
    default:
        break;
    }
}
