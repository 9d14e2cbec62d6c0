// SPDX-License-Identifier: GPL-3.0-or-later
// tvr preview: an intro program played by the player's own code on the
// simulated PC, recorded as a show (one frame per DAC load) and its sound.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/tvr/images.h"

namespace tvr {

struct ToneSpan {
    uint64_t startUs, endUs;  // from the start of the show
    uint32_t hz;              // 0: silence
};

struct Recording {
    Show show;                   // frames from the first DAC load to the program's end
    std::vector<ToneSpan> tones; // the speaker over the same span
    uint64_t totalUs = 0;
    uint64_t keyAtUs = 0;        // when the key was pressed, from the start of the show
};

struct PreviewOptions {
    double holdSeconds = 1.0;  // the picture stays this long before the key
    int scale = 0;             // 0: 320 x 200 with the 5:6 pixel aspect; N: 320N x 240N square pixels
};

// Plays the intro whose bytes are given; err holds the player's own message
// (or the way the run ended) when it does not show a picture.
bool RecordIntro(const std::vector<uint8_t>& intro, const PreviewOptions& o, Recording& out, std::string& err);

// The speaker as a square wave, 8-bit mono.
bool WriteWav(const std::filesystem::path& p, const Recording& r, int sampleRate, std::string& err);
bool EncodeWav(const Recording& r, int sampleRate, std::vector<uint8_t>& out, std::string& err);
std::vector<int16_t> SquareWave(const Recording& r, int sampleRate);

}  // namespace tvr
