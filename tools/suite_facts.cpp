// SPDX-License-Identifier: GPL-3.0-or-later
// suite_facts OUT.json: what the programs show that the end-to-end tests
// look for, from the programs' own headers (the version and its titles, the
// signals' titles, the text colours), in UTF-8 as the tests read screens.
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
    j += ",\n  \"signalTitles\": [";
    for (int i = 0; i < SignalCount; ++i) {
        j += i ? ", " : "";
        ok = ok && Json(SignalTitles[i], j);
    }
    j += "],\n  \"colours\": {";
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
