// SPDX-License-Identifier: GPL-3.0-or-later
// The compile pipeline of TVR_CMP: NAME.EXE = stub + screen file + options.
#include "compiler/pipeline.h"

#include "common/console.h"
#include "common/forms.h"
#include "common/screenfile.h"
#include "common/version.h"
#include "machine/pc_layout.h"  // DosErrNotFound

namespace {

constexpr uint8_t StatusRow = 18;
constexpr int32_t CopiedWhenComplete = (int32_t)StubSize + ScreenFileSize;

const char StubName[] = "TVR_EXE.EXE";
const char MsgImageNotFound[] = TVR_TITLE " \xC4 Compiler \xC4 Image File Not Found";
const char MsgStubNotFound[] = TVR_TITLE " \xC4 Compiler \xC4 TVR_EXE.EXE Not Found";
const char MsgNoSpace[] = TVR_TITLE " \xC4 Compiler \xC4 Not Enough Disk Space";
const char MsgBadName[] = TVR_TITLE " \xC4 Compiler \xC4 Invalid Image File Name";
const char MsgOverwrite[] = TVR_TITLE " \xC4 Compiler \xC4 Output Would Overwrite an Input File";
const char MsgStubSize[] = TVR_TITLE " \xC4 Compiler \xC4 TVR_EXE.EXE Invalid Size/Corrupted";
const char MsgImageSize[] = TVR_TITLE " \xC4 Compiler \xC4 Image File Size Mismatch/Corrupted";
const char MsgIoError[] = TVR_TITLE " \xC4 Compiler \xC4 Read/Write Error";

char stubPath[MaxFileName + 1];
char envPath[MaxText + 1];
PathParts parts;
char baseName[9];
char extName[4];
char outputName[13];
FileVar input;
FileVar output;
bool tempCreated;  // the build file exists and is to be removed on a failure
uint8_t copyBuffer[compiler::CopyBlockSize];
uint16_t bytesRead;
uint16_t bytesWritten;
int32_t totalCopied;
int16_t percent;
char trueA[128];
char trueB[128];

// NAME.EXE is built in the current directory under a name DOS makes up, one
// that no file there has, and takes the place of an older NAME.EXE only once
// it is complete and closed.
const char BuildDir[] = ".\\";

// After a failure: closes an input still open and removes the build file,
// if there is one; false when that is still there.
bool RemoveTemp() {
    if (input.open) CloseFile(input);
    IoStatus();
    if (!tempCreated) return true;
    tempCreated = false;
    if (output.open) CloseFile(output);
    IoStatus();
    DeleteFile(output);
    return IoStatus() == 0;
}

[[noreturn]] void ShowIoError() {
    ClearWindow();  // in the colours current now
    EndWithMessageBox(MsgIoError);
}

[[noreturn]] void FailIo() {
    RemoveTemp();
    ShowIoError();
}

// Ctrl+Break ends the program at the console's next output or key read,
// whatever the build is doing: the build file goes first.
[[noreturn]] void EndOnBreak(uint8_t code) {
    RemoveTemp();
    ExitProgram(code);
}

void RedrawStatusBox() {
    SetColors(White, Blue);
    DrawFrame(1, 17, 80, 19, DoubleFrame);
}

// A build file that cannot be removed is reported as the I/O error it is.
[[noreturn]] void FailAfterCreate(const char* message) {
    if (!RemoveTemp()) ShowIoError();
    RedrawStatusBox();
    compiler::ShowFatal(message);
}

// Right-aligns s in a field of width characters (s holds width + 1).
void PadLeft(char* s, int width) {
    int len = TextLength(s);
    int pad = width - len;
    if (pad <= 0) return;
    for (int i = len; i >= 0; --i) s[i + pad] = s[i];
    for (int i = 0; i < pad; ++i) s[i] = ' ';
}

void StripLeft(char* s) {
    while (s[0] == ' ') {
        int i = 0;
        for (; s[i]; ++i) s[i] = s[i + 1];
    }
}

// Two names of one file: compared as DOS resolves them, by spelling when
// DOS cannot resolve one of them.
bool SameFile(const char* a, const char* b) {
    if (TrueName(a, trueA) && TrueName(b, trueB)) return SameText(trueA, trueB);
    UpperCase(a, trueA);
    UpperCase(b, trueB);
    return SameText(trueA, trueB);
}

void ShowProgress() {
    SetColors(Yellow, Blue);
    WriteAt(75, StatusRow, "    ");
    totalCopied += bytesWritten;
    percent = (int16_t)(totalCopied / (IntroSize / 100));
    MoveCursor(percent < 10 ? 77 : percent < 100 ? 76 : 75, StatusRow);
    WriteNumber(percent);
    WriteChar('%');
    int16_t cells = (int16_t)(compiler::BarWidth * percent / 100);
    MoveCursor(53, StatusRow);
    SetColors(Yellow, Red);
    for (int16_t i = 0; i < cells; ++i) WriteChar(Shade);
}

// Copies the rest of the open input to the output, then closes the input.
void CopyWithProgress() {
    do {
        ReadBlock(input, copyBuffer, compiler::CopyBlockSize, &bytesRead);
        compiler::CheckIo();
        WriteBlock(output, copyBuffer, bytesRead, &bytesWritten);
        compiler::CheckIo();
        if (bytesWritten != bytesRead) FailIo();  // a short write: the disk is full
        ShowProgress();
    } while (bytesRead != 0 && bytesWritten != 0);
    CloseFile(input);
    compiler::CheckIo();
}

void DrawProgressArea() {
    WriteAt(3, StatusRow, "Compiling: [        ].[   ] as [        ].[   ]");
    WriteAt(75, StatusRow, "    ");
    SetColors(Yellow, Red);
    WriteAt(53, StatusRow, "                   ");
    SetColors(White, Blue);
    for (uint16_t col = 51; col <= 73; col += 22) {
        MoveCursor(col, 17);
        WriteChar('\xD1');  // ╤
        MoveCursor(col, 18);
        WriteChar(BoxV);
        MoveCursor(col, 19);
        WriteChar('\xCF');  // ╧
    }
}

void WriteOptionByte(bool flag) {
    uint8_t b = flag ? 1 : 0;
    WriteBlock(output, &b, 1);
}

}  // namespace

void compiler::FindStub(char* out) {
    GetEnvVar("PATH", envPath);
    SearchPath(StubName, envPath, out);
    out[MaxFileName] = 0;
}

void compiler::ShowFatal(const char* message) {
    SetColors(Yellow, Blue);
    CenterLine(StatusRow, message);
    SetColors(LightGray, Blue);
    MoveCursor(1, 19);
    ExitProgram(0);
}

void compiler::CheckIo() {
    if (IoStatus() == 0) return;
    FailIo();
}

namespace {

// The stages of a compile.  One that fails ends the program with its message:
// ShowFatal before the build file exists, FailIo or FailAfterCreate after.
// Each is compiled into CompileIntro, which stays one function of TVR_CMP.

// The screen file's name and the output's made of it, the stub found on the
// PATH, room on the disk, and an output that is none of the inputs.
[[gnu::always_inline]] inline void CheckNames(const char* screenName) {
    // A name whose base name is empty (".SCR", "PICS\\") gives no output name.
    if (!screenName[0]) compiler::ShowFatal(MsgImageNotFound);
    SplitPath(screenName, parts);
    CopyText(baseName, parts.name, 8);
    CopyText(extName, parts.ext[0] ? parts.ext + 1 : parts.ext, 3);
    if (!baseName[0]) compiler::ShowFatal(MsgBadName);
    if (!FileExists(screenName)) compiler::ShowFatal(MsgImageNotFound);
    compiler::FindStub(stubPath);
    if (!stubPath[0] || !FileExists(stubPath)) compiler::ShowFatal(MsgStubNotFound);
    if (DiskFreeBytes() < compiler::MinFreeSpace) compiler::ShowFatal(MsgNoSpace);

    // An output that is one of the inputs would be emptied before it is read.
    UpperCase(baseName, baseName);
    UpperCase(extName, extName);
    CopyText(outputName, baseName, 8);
    AppendText(outputName, ".EXE", 12);
    if (SameFile(outputName, screenName) || SameFile(outputName, stubPath)) compiler::ShowFatal(MsgOverwrite);
}

// The status line, "Compiling: NAME.EXT as NAME.EXE" and an empty bar; the
// copy's counters at zero.
[[gnu::always_inline]] inline void DrawCompiling() {
    DrawProgressArea();
    PadLeft(baseName, 8);
    SetColors(LightCyan, Blue);
    WriteAt(15, StatusRow, baseName);
    WriteAt(26, StatusRow, extName);
    WriteAt(35, StatusRow, baseName);
    WriteAt(46, StatusRow, "EXE");
    SetColors(Yellow, Blue);
    bytesRead = bytesWritten = 0;
    percent = 0;
    totalCopied = 0;
    StripLeft(baseName);
}

// The build file: the stub, the screen file and the option bytes copied into
// a new file under a name DOS makes up, and closed.
[[gnu::always_inline]] inline void WriteBuildFile(const CompilerOptions& options, const char* screenName) {
    BreakEnd = EndOnBreak;
    CreateUniqueFile(output, BuildDir);
    tempCreated = output.open;
    compiler::CheckIo();

    OpenFile(input, stubPath, OpenReadOnly);
    compiler::CheckIo();
    if (FileSize(input) != StubSize) FailAfterCreate(MsgStubSize);
    CopyWithProgress();

    OpenFile(input, screenName, OpenReadOnly);
    compiler::CheckIo();
    if (FileSize(input) != ScreenFileSize) FailAfterCreate(MsgImageSize);
    CopyWithProgress();
    if (totalCopied != CopiedWhenComplete) FailIo();  // an input shrank while copied

    // The option bytes in their order (common/intro_layout.h), one write each.
    static_assert(UseFadeIn == 0 && UseFadeOut == 1 && FadeInSound == 2 && FadeOutSound == 3 && StepDelay == 4,
                  "the writes below follow IntroOption");
    WriteOptionByte(options.UseFadeIn);
    compiler::CheckIo();
    WriteOptionByte(options.UseFadeOut);
    compiler::CheckIo();
    WriteOptionByte(options.FadeInSound);
    compiler::CheckIo();
    WriteOptionByte(options.FadeOutSound);
    compiler::CheckIo();
    uint8_t delay = (uint8_t)options.StepDelay;
    WriteBlock(output, &delay, 1);  // checked with the close
    CloseFile(output);
    compiler::CheckIo();
}

// The build file takes the output's name, in place of an older NAME.EXE.
[[gnu::always_inline]] inline void ReplaceOutput() {
    // The older NAME.EXE goes only now; none there (2) is no failure.  Once it
    // is gone the build file is the only copy of an intro: a failed rename
    // leaves it under its own name rather than lose both.
    AssignFile(input, outputName);
    DeleteFile(input);
    uint16_t status = IoStatus();
    if (status != 0 && status != DosErrNotFound) {
        // NAME.EXE still there (a directory, a read-only file): the build file
        // goes.  A delete reported as failed may have gone through all the
        // same (a critical error that had to be ignored): then, or when that
        // cannot be told, the build file is the only copy of an intro and stays.
        if (!EntryExists(outputName)) tempCreated = false;
        FailIo();
    }
    if (status == 0) tempCreated = false;
    RenameFile(output, outputName);
    compiler::CheckIo();
    tempCreated = false;
}

// "Successfully Compiled", a key, then the restart prompt: true for Esc.
[[gnu::always_inline]] inline bool AskToQuit() {
    SetColors(Yellow, Red);
    MoveCursor(53, StatusRow);
    for (int i = 0; i < compiler::BarWidth; ++i) WriteChar(Shade);
    SetColors(Yellow, Blue);
    WriteAt(3, StatusRow, "Successfully Compiled [        ].[   ] \xC4 Paused");
    PadLeft(baseName, 8);
    SetColors(LightCyan, Blue);
    WriteAt(26, StatusRow, baseName);
    WriteAt(37, StatusRow, extName);
    WriteChar(7);
    MoveCursor(3, StatusRow);
    WaitForKey();

    RedrawStatusBox();
    SetColors(Yellow, Blue);
    WriteAt(6, StatusRow, "[ ] Compiler Options:             \xC4 <R> Restart \xC4 <ESC> Quit to System");
    SetColors(LightGray, Blue);
    WriteAt(28, StatusRow, "<C> Compile");
    MoveCursor(7, StatusRow);
    uint8_t k;
    do {
        k = ReadUpperKey();
    } while (k != 'R' && k != KeyEsc);
    return k == KeyEsc;
}

}  // namespace

bool compiler::CompileIntro(const CompilerOptions& options) {
    tempCreated = false;
    SetColors(Yellow, Blue);
    CenterLine(StatusRow, "                                                                      ");
    const char* screenName = options.ScreenName;
    CheckNames(screenName);
    DrawCompiling();
    WriteBuildFile(options, screenName);
    ReplaceOutput();
    return AskToQuit();
}
