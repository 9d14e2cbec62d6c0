// SPDX-License-Identifier: GPL-3.0-or-later
// The options form of TVR_CMP: screen file name, four yes/no options, the fade
// step delay, then Compile, Restart or Quit.
#include "compiler/form.h"

#include "common/console.h"
#include "common/forms.h"
#include "common/version.h"
#include "compiler/pipeline.h"

namespace {

constexpr int LabelWidth = 36;
constexpr uint8_t FirstOptionRow = 8;

const char* const Labels[6] = {
    "Captured Screen File Name",      "Use Fade-In Routines",
    "Use Fade-Out Routines",          "Fade-In Sound Effects Use",
    "Fade-Out Sound Effects Use",     "Fade Routine Delay (1-255 MSec)",
};

const char YesNoHint[] = "[Y\xF9Yes/N\xF9No]";
const char DelayHint[] = "[1000=1 Sec]";
const char HintBlank[] = "            ";  // 12 spaces over a hint

CompilerOptions options;

void DrawForm() {
    SetColors(LightGray, Black);
    ClearWindow();
    SetColors(White, Blue);
    DrawFrame(1, 3, 80, 15, DoubleFrame);
    DrawSeparator(6, BoxH);
    DrawSeparator(13, BoxH);
    SetColors(Yellow, Blue);
    CenterLine(4, TVR_TITLE " \xC4 Screen to EXE Compiler");
    CenterLine(5, "Written by the Tavrolin developers");
    CenterLine(14, "Options will be embeded in the Executable program");
    MoveCursor(43, 7);
    WriteText("[                                ]");
    for (uint8_t row = FirstOptionRow; row <= 12; ++row) {
        MoveCursor(43, row);
        WriteText("[     ]");
    }
    SetColors(White, Blue);
    for (uint8_t i = 0; i < 6; ++i) {
        char label[LabelWidth + 1];
        int len = TextLength(Labels[i]);
        int pad = LabelWidth - len;
        for (int j = 0; j < pad; ++j) label[j] = ' ';
        CopyText(label + pad, Labels[i], len);
        MoveCursor(4, (uint8_t)(7 + i));
        WriteText(label);
    }
}

void ResetEntries() {
    options.UseFadeIn = options.UseFadeOut = false;
    options.FadeInSound = options.FadeOutSound = false;
    options.StepDelay = 0;
    options.DelayText[0] = 0;
    options.ScreenName[0] = 0;
    options.QuitRequested = false;
}

void AskScreenName() {
    SetColors(LightCyan, Blue);
    MoveCursor(45, 7);
    SetWindow(45, 7, 75, 7);
    ReadLine(options.ScreenName, 30);
    SetWindow(1, 1, 80, 25);
    MoveCursor(45, 7);
    char shown[sizeof options.ScreenName];
    UpperCase(options.ScreenName, shown);
    WriteText(shown);
}

bool AskYesNo(uint8_t row) {
    SetColors(White, Blue);
    MoveCursor(53, row);
    WriteText(YesNoHint);
    SetColors(LightCyan, Blue);
    MoveCursor(45, row);
    uint8_t k;
    do {
        k = ReadUpperKey();
    } while (k != 'Y' && k != 'N');
    MoveCursor(53, row);
    WriteText(HintBlank);
    MoveCursor(45, row);
    WriteText(k == 'Y' ? "Yes" : "No");
    return k == 'Y';
}

void AskDelay() {
    SetColors(White, Blue);
    MoveCursor(53, 12);
    WriteText(DelayHint);
    for (;;) {
        SetColors(LightCyan, Blue);
        MoveCursor(45, 12);
        WriteText("   ");
        SetWindow(45, 12, 48, 12);
        ReadLine(options.DelayText, 3);
        SetWindow(1, 1, 80, 25);
        int32_t value;
        bool ok = compiler::ConvertDelay(options.DelayText, value);
        options.StepDelay = (uint16_t)value;
        if (options.StepDelay > 255) WriteChar(7);
        if (!ok) WriteChar(7);
        if (ok && options.StepDelay >= 1 && options.StepDelay <= 255) break;
    }
    SetColors(LightCyan, Blue);
    MoveCursor(53, 12);
    WriteText(HintBlank);
    MoveCursor(45, 12);
    char shown[4] = "000";
    int len = TextLength(options.DelayText);
    CopyText(shown + 3 - len, options.DelayText, len);
    WriteText(shown);
}

// The command line under the form; returns C, R or ESC.
uint8_t AskCommand() {
    SetColors(White, Blue);
    DrawFrame(1, 17, 80, 19, DoubleFrame);
    SetColors(Yellow, Blue);
    MoveCursor(6, 18);
    WriteText("[ ] Compiler Options: <C> Compile \xC4 <R> Restart \xC4 <ESC> Quit to System");
    MoveCursor(7, 18);
    uint8_t k;
    do {
        k = ReadUpperKey();
    } while (k != 'C' && k != 'R' && k != KeyEsc);
    WriteChar(k == KeyEsc ? Dot : (char)k);
    return k;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

bool compiler::ConvertDelay(const char* text, int32_t& value) {
    value = 0;
    int i = 0;
    while (text[i] == ' ') ++i;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
    int base = 10;
    if (text[i] == '$') {
        base = 16;
        ++i;
    }
    int32_t v = 0;
    int digits = 0;
    for (; text[i]; ++i, ++digits) {
        int d = HexDigit(text[i]);
        if (d < 0 || d >= base) return false;
        if (v < 0x1000000) v = v * base + d;  // the entry holds 3 characters: never reached
    }
    if (digits == 0) return false;
    value = negative ? -v : v;
    return true;
}

void CompilerMain() {
    EnsureTextMode();
    do {
        DrawForm();
        ResetEntries();
        AskScreenName();
        bool* flags[4] = {&options.UseFadeIn, &options.UseFadeOut, &options.FadeInSound,
                          &options.FadeOutSound};
        for (uint8_t i = 0; i < 4; ++i) *flags[i] = AskYesNo((uint8_t)(FirstOptionRow + i));
        AskDelay();
        uint8_t k = AskCommand();
        if (k == 'R')
            options.QuitRequested = false;
        else if (k == KeyEsc)
            options.QuitRequested = true;
        else
            options.QuitRequested = compiler::CompileIntro(options);
    } while (!options.QuitRequested);
    SetColors(LightGray, Black);
    MoveCursor(1, 19);
    ExitProgram(0);
}
