// SPDX-License-Identifier: GPL-3.0-or-later
// The compiler's form and the viewer's prompt over random key sequences
// (names, yes/no, delay text, extended keys, Backspace, Esc), checked against
// a model of what each entry takes: the fields shown, the beeps, the message
// or the key wait the run ends in, and exit code 0.
#include <stdint.h>

#include <string>
#include <vector>

#include "common/console.h"
#include "common/version.h"
#include "compiler/form.h"
#include "tests/fuzz/fuzz_input.h"
#include "viewer/viewer.h"

namespace {

const std::string Cmp = TVR_TITLE " \xC4 Compiler \xC4 ";
const std::string NotFound = TVR_TITLE " \xC4 Captured Screen Viewer \xC4 File Not Found";

uint16_t RandomKey(fuzz::Input& in) {
    static const char Typed[] = "yYnNcCrR0123456789$+- aZ.\\:";
    static const uint16_t Special[] = {sim::key::Enter, sim::key::Backspace, sim::key::Esc, sim::key::Up,
                                       sim::key::Down,  sim::key::F1,        sim::key::Del, sim::key::Tab,
                                       sim::key::CtrlC, sim::key::Alt('S'),  0x4BE0 /* grey Left */};
    uint8_t b = in.Byte();
    if (b < 0xA0) return sim::KeyFor(Typed[b % (sizeof Typed - 1)]);
    if (b < 0xF0) return Special[b % (sizeof Special / sizeof Special[0])];
    return (uint16_t)(0x80 + (b & 0x0F) * 8);  // Alt+keypad characters above 127, no scan code
}

// What ReadLine makes of keys from position i up to and including Enter.
struct Line {
    std::string text;
    bool ended = false;
};
Line ReadLineModel(const std::vector<uint16_t>& keys, size_t& i) {
    Line l;
    while (i < keys.size()) {
        uint8_t c = (uint8_t)keys[i++];
        if (c == 0) continue;  // an extended key, both halves
        if (c == 13) {
            l.ended = true;
            return l;
        }
        if (c == 8) {
            if (!l.text.empty()) l.text.pop_back();
        } else if (c == 27) {
            l.text.clear();
        } else if (c >= 32 && l.text.size() < 126) {
            l.text += (char)c;
        }
    }
    return l;
}

// One key of the yes/no rows and the command line: a-z as capitals, 0 for an extended key.
uint8_t Plain(uint16_t key) {
    uint8_t c = (uint8_t)key;
    return c >= 'a' && c <= 'z' ? (uint8_t)(c - 32) : c;
}

// The delay as the form reads it: spaces, a sign, decimal or $hex digits.
bool Delay(const std::string& t, int32_t& v) {
    v = 0;
    size_t i = t.find_first_not_of(' ');
    if (i == std::string::npos) return false;
    bool neg = false;
    if (t[i] == '+' || t[i] == '-') neg = t[i++] == '-';
    int base = 10;
    if (i < t.size() && t[i] == '$') base = 16, ++i;
    if (i == t.size()) return false;
    for (; i < t.size(); ++i) {
        int d = std::string("0123456789ABCDEF").find((char)toupper((unsigned char)t[i]));
        if (d < 0 || d >= base || (base == 10 && !isdigit((unsigned char)t[i]))) return false;
        v = v * base + d;
    }
    if (neg) v = -v;
    return true;
}

void CompilerForm(const std::vector<uint16_t>& keys) {
    enum Stage { Name, Answers, DelayRow, Command, Done } stage = Name;
    std::string name, answers, delayShown;
    int beeps = 0;
    std::string message;  // the status message a compile gives
    bool quit = false;
    size_t i = 0;
    for (bool more = true; more && stage != Done;) {
        switch (stage) {
            case Name: {
                Line l = ReadLineModel(keys, i);
                if (!l.ended) { more = false; break; }
                name = l.text.substr(0, 30);
                answers.clear();
                delayShown.clear();
                stage = Answers;
                break;
            }
            case Answers:
                while (i < keys.size() && answers.size() < 4) {
                    uint8_t k = Plain(keys[i++]);
                    if (k == 'Y' || k == 'N') answers += (char)k;
                }
                if (answers.size() < 4) more = false;
                else stage = DelayRow;
                break;
            case DelayRow: {
                Line l = ReadLineModel(keys, i);
                if (!l.ended) { more = false; break; }
                std::string t = l.text.substr(0, 3);
                int32_t v;
                bool ok = Delay(t, v);
                if ((uint16_t)v > 255) ++beeps;
                if (!ok) ++beeps;
                if (ok && (uint16_t)v >= 1 && (uint16_t)v <= 255) {
                    delayShown = std::string(3 - t.size(), '0') + t;
                    stage = Command;
                }
                break;
            }
            case Command: {
                uint8_t k = 0;
                while (i < keys.size() && k != 'C' && k != 'R' && k != 27) k = Plain(keys[i++]);
                if (k == 'R') stage = Name;
                else if (k == 27) quit = true, stage = Done;
                else if (k == 'C') {
                    PathParts p;
                    SplitPath(name.c_str(), p);
                    message = name.empty() ? "Image File Not Found" : !p.name[0] ? "Invalid Image File Name" : "Image File Not Found";
                    stage = Done;
                } else more = false;
                break;
            }
            case Done: break;
        }
    }

    sim::Reset();
    for (uint16_t k : keys) sim::FeedKey(k);
    sim::Outcome o = sim::Run([] { RunProgram(CompilerMain); });
    std::string why = sim::Describe(o);
    if (stage == Done) fuzz::Check(o.end == sim::End::Exit && o.code == 0, "the form ends with exit code 0", why);
    else fuzz::Check(o.end == sim::End::BlockedOnKeyboard, "the form waits for the next key", why);
    fuzz::Check((int)sim::Beeps().size() == beeps, "one beep per refused delay entry (two above 255 and unreadable)",
                std::to_string(sim::Beeps().size()) + " beeps, expected " + std::to_string(beeps));
    if (!message.empty()) {
        fuzz::Check(fuzz::CentredOn(18, Cmp + message), "the compile's message", message);
        return;
    }
    if (stage == Name) return;  // the name is being typed
    std::string shown = fuzz::Upper(name);
    for (char& c : shown)
        if (c >= 'a' && c <= 'z') c = (char)(c - 32);
    fuzz::Check(fuzz::Cells(45, 7, 31) == shown + std::string(31 - shown.size(), ' '), "the name field shows the name in capitals", shown);
    for (size_t a = 0; a < answers.size(); ++a)
        fuzz::Check(fuzz::Cells(45, 8 + (int)a, 3) == (answers[a] == 'Y' ? "Yes" : "No "), "a yes/no row shows its answer");
    if (!delayShown.empty()) fuzz::Check(fuzz::Cells(45, 12, 3) == delayShown, "the delay row shows the accepted text", delayShown);
    if (quit) fuzz::Check(sim::Cursor().row == 19 && sim::Cursor().col == 1, "Esc leaves the cursor below the form");
}

void ViewerPrompt(const std::vector<uint16_t>& all) {
    std::vector<uint16_t> keys;
    for (uint16_t k : all) {
        keys.push_back(k);
        if ((uint8_t)k == 13) break;
    }
    size_t i = 0;
    Line l = ReadLineModel(keys, i);
    std::string name = l.text.substr(0, 70);

    sim::Reset();
    sim::PutFile("C:\\V.SCR", std::vector<uint8_t>(64775, 7));
    for (uint16_t k : keys) sim::FeedKey(k);
    sim::Outcome o = sim::Run([] { RunProgram(ViewerMain); });
    std::string why = sim::Describe(o);
    if (!l.ended) {
        fuzz::Check(o.end == sim::End::BlockedOnKeyboard, "the prompt waits for Enter", why);
        return;
    }
    std::string shown = fuzz::Upper(name);
    if (name.empty()) {
        fuzz::Check(o.end == sim::End::Exit && o.code == 0, "an empty name ends the viewer with exit code 0", why);
        fuzz::Check(fuzz::Cells(5, 9, 72) == std::string(72, ' '), "the name row is blank");
        return;
    }
    bool present = sim::Exists(name) && !sim::IsDir(name);
    if (present) {
        fuzz::Check(o.end == sim::End::BlockedOnKeyboard && fuzz::CentredOn(17, "Image Information"),
                    "a name of the file leads to the panel", why);
        fuzz::Check(fuzz::Cells(5, 9, 72) == shown + std::string(72 - shown.size(), ' '), "the name is shown in capitals", shown);
    } else {
        fuzz::Check(o.end == sim::End::Exit && o.code == 0 && fuzz::CentredOn(4, NotFound),
                    "any other name gives the File Not Found box and exit code 0", why + " name [" + name + "]");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    bool viewer = in.Flag();
    std::vector<uint16_t> keys;
    while (in.Left() && keys.size() < 300) keys.push_back(RandomKey(in));
    if (viewer) ViewerPrompt(keys);
    else CompilerForm(keys);
    return 0;
}
