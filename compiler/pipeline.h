// SPDX-License-Identifier: GPL-3.0-or-later
// The compile pipeline of TVR_CMP: checks, the stub search, the copy of stub
// and screen file into NAME.EXE with a progress bar, and the after-compile
// command line.
#pragma once
#include <stdint.h>

// The form's entries, which the pipeline reads.
struct CompilerOptions {
    char ScreenName[31];  // as typed, at most 30 characters
    bool UseFadeIn;
    bool UseFadeOut;
    bool FadeInSound;
    bool FadeOutSound;
    uint16_t StepDelay;   // 1..255 once accepted
    char DelayText[4];    // the delay as typed, at most 3 characters
    bool QuitRequested;
};

namespace compiler {

constexpr int32_t MinFreeSpace = 98304;
constexpr int16_t BarWidth = 19;
constexpr uint16_t CopyBlockSize = 2048;

// Builds NAME.EXE from the options.  Returns only after a successful build:
// true when the user then chose ESC, false for R.  Every failure ends the
// program with a message.
bool CompileIntro(const CompilerOptions& options);
// The stub's name as found (current directory, then PATH), or empty.
void FindStub(char* stubPath);  // holds 80
// Shows a failure on row 18 of the status box and ends the program.
[[noreturn]] void ShowFatal(const char* message);
// Ends the program through the Read/Write Error box when a file operation failed.
void CheckIo();

}  // namespace compiler
