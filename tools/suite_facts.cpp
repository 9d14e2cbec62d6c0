// SPDX-License-Identifier: GPL-3.0-or-later
// suite_facts OUT.json: what the programs show that the end-to-end tests
// look for, from the programs' own headers (the version and its titles, the
// signals' titles and tones, the text colours), in UTF-8 as the tests read
// screens.
#include <cstdio>
#include <string>

#include "common/forms.h"
#include "common/signals.h"
#include "common/version.h"

namespace {

// Code page 437 text as a JSON string; the programs' texts use these
// characters above 127.
bool Json(const char* text, std::string& out) {
    out += '"';
    for (const char* p = text; *p; ++p) {
        unsigned char c = (unsigned char)*p;
        if (c == 0xC4) out += "\u2500";
        else if (c == '"' || c == '\\') out += std::string("\\") + (char)c;
        else if (c >= 0x20 && c < 0x7F) out += (char)c;
        else return false;
    }
    out += '"';
    return true;
}

// Tones as heard, [[Hz, ms], ...], 0 Hz a silence.
std::string TonesJson(const HeardTones& h) {
    std::string out = "[";
    for (uint8_t i = 0; i < h.count; ++i)
        out += std::string(i ? ", " : "") + "[" + std::to_string(h.tones[i].hz) + ", " + std::to_string(h.tones[i].ms) + "]";
    return out + "]";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: suite_facts OUT.json\n");
        return 2;
    }
    std::string j = "{\n  \"version\": ";
    bool ok = Json(TVR_VERSION, j);
    j += ",\n  \"title\": ";
    ok = ok && Json(TVR_TITLE, j);
    j += ",\n  \"shortTitle\": ";
    ok = ok && Json(TVR_SHORT_TITLE, j);
    // The capture's building blocks by the names its code calls them.
    const char* beepNames[BeepCount] = {"BeepError", "BeepStart", "BeepEnd", "BeepOverflow"};
    j += ",\n  \"beeps\": {";
    for (uint8_t b = 0; b < BeepCount; ++b)
        j += std::string(b ? ", " : "") + "\"" + beepNames[b] + "\": " + TonesJson(HearBeep((Beep)b));
    j += "},\n  \"signals\": [";
    for (int16_t n = 1; n <= (int16_t)SignalCount; ++n) {
        j += std::string(n > 1 ? "," : "") + "\n    {\"number\": " + std::to_string(n) + ", \"title\": ";
        ok = ok && Json(SignalRows[n - 1].title, j);
        j += ", \"tones\": " + TonesJson(HearSignal(n)) + "}";
    }
    j += "\n  ],\n  \"colours\": {";
    const struct {
        const char* name;
        Color value;
    } colours[] = {{"Black", Black},         {"Blue", Blue},           {"Red", Red},
                   {"LightGray", LightGray}, {"LightGreen", LightGreen}, {"LightCyan", LightCyan},
                   {"LightRed", LightRed},   {"Yellow", Yellow},       {"White", White}};
    for (size_t i = 0; i < sizeof colours / sizeof colours[0]; ++i)
        j += std::string(i ? ", " : "") + "\"" + colours[i].name + "\": " + std::to_string((int)colours[i].value);
    j += "}\n}\n";
    if (!ok) {
        std::fprintf(stderr, "suite_facts: a text holds a character it does not know\n");
        return 1;
    }
    FILE* f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(j.data(), 1, j.size(), f) != j.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "suite_facts: %s: cannot write\n", argv[1]);
        return 1;
    }
    return 0;
}
