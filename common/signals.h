// SPDX-License-Identifier: GPL-3.0-or-later
// The capture utility's status signals on the PC speaker, as data: the tones
// of its four building blocks and the four numbered signals made of them.
// The programs play these tables, the sound tester lists their titles, and
// the tests (through tools/suite_facts.cpp, the end-to-end ones too) read
// the tones they expect from here.
#pragma once
#include <stdint.h>

// One step of a block: the speaker sounds hz for ms milliseconds (a speaker
// already sounding only changes its pitch); hz 0 switches it off for ms
// milliseconds, 0 ms going on to the next step at once.
struct Tone {
    uint16_t hz;
    uint16_t ms;
};

// A building block: its steps, the speaker switched off after the last.
struct ToneBlock {
    const Tone* tones;
    uint8_t count;
};

inline constexpr Tone ErrorTones[] = {{100, 250}};
inline constexpr Tone StartTones[] = {{800, 100}, {1000, 100}};
inline constexpr Tone EndTones[] = {{1000, 100}, {800, 100}};
// Three tones of 900 Hz and one of 1000 Hz with no time between them: the
// speaker is switched off after each and on again at once.
inline constexpr Tone OverflowTones[] = {{900, 100}, {0, 0}, {900, 100}, {0, 0}, {900, 100}, {0, 0}, {1000, 200}};

// Plays count steps from tones and switches the speaker off.
void PlayTones(const Tone* tones, uint8_t count);

template <uint8_t N>
inline void PlayTones(const Tone (&tones)[N]) {
    PlayTones(tones, N);
}
inline void BeepError() { PlayTones(ErrorTones); }
inline void BeepStart() { PlayTones(StartTones); }
inline void BeepEnd() { PlayTones(EndTones); }
inline void BeepOverflow() { PlayTones(OverflowTones); }

// The blocks by Beep.
enum class Beep : uint8_t { Error, Start, End, Overflow };
constexpr uint8_t BeepCount = 4;
template <uint8_t N>
constexpr ToneBlock Block(const Tone (&tones)[N]) {
    return ToneBlock{tones, N};
}
inline constexpr ToneBlock BeepBlocks[BeepCount] = {Block(ErrorTones), Block(StartTones), Block(EndTones),
                                                    Block(OverflowTones)};

enum Signal : int16_t {
    SignalInvalidMode = 1,
    SignalOverflow = 2,
    SignalFileError = 3,
    SignalCaptured = 4,
};

// A numbered signal: its blocks in order, with a silence of pauseMs between
// each and the next (in the capture the file work lies there).
struct SignalRow {
    Signal number;
    const char* title;  // as the sound tester lists it
    uint8_t blockCount;
    Beep blocks[3];
    uint16_t pauseMs;
};

constexpr uint16_t SignalCount = 4;
// Signal n at n - 1.
inline constexpr SignalRow SignalRows[SignalCount] = {
    {SignalInvalidMode, "Invalid Graphics Mode", 1, {Beep::Error}, 0},
    {SignalOverflow, "Image Number OverFlow \xC4 More then 100,000 Images Were Saved", 1, {Beep::Overflow}, 0},
    {SignalFileError, "Image File Creation Error or Disk Write Error", 3, {Beep::Start, Beep::Error, Beep::End}, 50},
    {SignalCaptured, "Screen Captured Successfully", 2, {Beep::Start, Beep::End}, 500},
};

constexpr bool SignalsInOrder() {
    for (uint16_t i = 0; i < SignalCount; ++i) {
        const SignalRow& s = SignalRows[i];
        if (s.number != i + 1 || s.blockCount < 1 || s.blockCount > sizeof s.blocks / sizeof s.blocks[0]) return false;
    }
    return true;
}
static_assert(SignalsInOrder(), "signal n is row n - 1, with 1 to 3 blocks");

// Plays signal 1..SignalCount; any other number plays nothing.
void PlaySignal(int16_t n);

// What a listener hears of a block or a signal, for the tests and
// tools/suite_facts.cpp: its tones and the silences between them, steps of
// one pitch with no time between joined into one tone.
constexpr uint8_t MaxHeardTones = 16;
struct HeardTones {
    Tone tones[MaxHeardTones] = {};
    uint8_t count = 0;

    constexpr void Add(Tone t) {
        if (t.ms == 0) return;
        Tone* last = count ? &tones[count - 1] : nullptr;
        if (last && last->hz == t.hz) last->ms = (uint16_t)(last->ms + t.ms);
        else if (t.hz || last) tones[count++] = t;  // no silence before the first tone
    }
    constexpr void Add(const ToneBlock& b) {
        for (uint8_t i = 0; i < b.count; ++i) Add(b.tones[i]);
    }
    // Ends what was heard with the speaker's last tone.
    constexpr HeardTones& Ended() {
        if (count && tones[count - 1].hz == 0) --count;
        return *this;
    }
};

constexpr HeardTones HearBeep(Beep b) {
    HeardTones h;
    h.Add(BeepBlocks[(uint8_t)b]);
    return h.Ended();
}

// Signal n as PlaySignal plays it; nothing for a number that is none.
constexpr HeardTones HearSignal(int16_t n) {
    HeardTones h;
    if (n < 1 || n > (int16_t)SignalCount) return h;
    const SignalRow& s = SignalRows[n - 1];
    for (uint8_t i = 0; i < s.blockCount; ++i) {
        if (i) h.Add(Tone{0, s.pauseMs});
        h.Add(BeepBlocks[(uint8_t)s.blocks[i]]);
    }
    return h.Ended();
}

constexpr bool EverySoundFits() {
    for (uint8_t b = 0; b < BeepCount; ++b) HearBeep((Beep)b);
    for (int16_t n = 1; n <= (int16_t)SignalCount; ++n) HearSignal(n);
    return true;  // a sound of more than MaxHeardTones does not compile
}
static_assert(EverySoundFits(), "every block and signal is heard as at most MaxHeardTones pieces");
