// SPDX-License-Identifier: GPL-3.0-or-later
// TVR_VIEW: the screen viewer.  Prompt, analysis, info panel, faded display,
// and the prompt again until an empty name.
#include "viewer/viewer.h"

#include "common/console.h"
#include "common/forms.h"
#include "common/screenfile.h"
#include "common/version.h"
#include "viewer/analysis.h"

namespace {

constexpr int MaxName = 70;
constexpr uint16_t FirstChunk = 32000;
constexpr uint16_t ChunkSize = 32007;
static_assert(FirstChunk + ChunkSize == PixelBlockSize, "two chunks make the pixel block");

constexpr char Banner[] = TVR_TITLE " \xC4 Captured Screen Viewer";
constexpr char Author[] = "Written by the Tavrolin developers";
constexpr char PromptTitle[] = "Enter file to view (Using Fade-In and Fade-Out Routines)";
constexpr char NoSignature[] = "Captured Screen Files have no special signatures to determine validity";
constexpr char NameHint[] = "File Name Entered can be up to 70 Characters, <Enter> Exits";
constexpr char Analyzing[] = "\xC4 Analyzing Image/Palette Intensities and Sorting Colors \xC4";
constexpr char FileNotFound[] = TVR_TITLE " \xC4 Captured Screen Viewer \xC4 File Not Found";
constexpr char RequiresVga[] = TVR_TITLE " \xC4 Captured Screen Viewer \xC4 Requires VGA";

FileVar screenFile;
char name[MaxName + 1];
char echo[MaxName + 1];
Palette filePalette;
Palette working;
uint8_t chunkBuffer[ChunkSize];
ColorUse usedColors;
ScreenFigures figures;

void ClearPalette(Palette& p) {
    for (uint16_t i = 0; i < PaletteSize; ++i) p.c[i] = 0;
}

[[noreturn]] void MessageBox(const char* message) {
    EnsureTextMode();
    ClearWindow();
    EndWithMessageBox(message);
}

// Opens the screen file for reading; a failed open ends the program with the
// File Not Found box.  Only this open's own result counts.
void OpenScreenFile() {
    IoStatus();
    OpenFile(screenFile, name, OpenReadOnly);
    if (IoStatus() != 0 || !screenFile.open) MessageBox(FileNotFound);
}

// Reads up to n bytes and says how many the file delivered.
uint16_t ReadSome(void* buffer, uint16_t n) {
    uint16_t got = 0;
    ReadBlock(screenFile, buffer, n, &got);
    return got;
}

// The prompt screen and the name; an empty name ends the program.
void Prompt() {
    name[0] = 0;
    SetColors(LightGray, Black);
    EnsureTextMode();
    ClearWindow();
    SetColors(White, Blue);
    DrawFrame(1, 3, 80, 14, DoubleFrame);
    DrawFrame(3, 8, 78, 10, SingleFrame);
    SetColors(Yellow, Blue);
    CenterLine(4, Banner);
    CenterLine(5, Author);
    CenterLine(7, PromptTitle);
    CenterLine(11, NoSignature);
    CenterLine(13, NameHint);
    SetColors(LightCyan, Blue);
    SetWindow(5, 9, 76, 9);
    ReadLine(name, MaxName);
    SetWindow(1, 1, 80, 25);
    MoveCursor(5, 9);
    UpperCase(name, echo);
    WriteText(echo);
    SetColors(LightGray, Black);
    if (!name[0]) {
        MoveCursor(1, 14);
        ExitProgram(0);
    }
}

// Reads the file once and finds its colour figures.  Only the bytes the file
// delivers count: a short file is analysed as far as it goes.
void Analyze() {
    SetColors(LightRed, Black);
    CenterLine(15, Analyzing);
    ClearPalette(working);
    ClearPalette(filePalette);
    figures = ScreenFigures{0, 0, 0, 0};
    OpenScreenFile();
    ClearColorUse(usedColors);
    ReadSome(filePalette.c, PaletteSize);
    MarkColors(usedColors, chunkBuffer, ReadSome(chunkBuffer, FirstChunk));
    MarkColors(usedColors, chunkBuffer, ReadSome(chunkBuffer, ChunkSize));
    figures = AnalyzeScreen(usedColors, filePalette);
    CloseFile(screenFile);
    IoStatus();
    DelayMs(100);
}

// A number with a leading 0 below the given limit (10: two digits for 0..99).
void WritePadded(uint16_t value, uint16_t limit) {
    if (value < limit) WriteChar('0');
    WriteNumber(value);
}

void InfoPanel() {
    SetColors(LightGray, Black);
    MoveCursor(1, 15);
    WriteText("                                                                                ");
    SetColors(White, Blue);
    DrawFrame(1, 16, 80, 24, DoubleFrame);
    DrawSeparator(18, '\xC2');  // ┬
    DrawSeparator(22, '\xC1');  // ┴
    for (uint8_t row = 19; row <= 21; ++row) {
        MoveCursor(42, row);
        WriteChar(BoxV);
    }
    SetColors(LightGreen, Blue);
    CenterLine(17, "Image Information");
    SetColors(LightCyan, Blue);
    MoveCursor(5, 19);
    WriteText("Max Pallette Intensity   Red : ");
    MoveCursor(5, 20);
    WriteText("                       Green : ");
    MoveCursor(5, 21);
    WriteText("                        Blue : ");
    MoveCursor(46, 20);
    WriteText("Number of Colors in Image : ");
    SetColors(White, Blue);
    MoveCursor(36, 19);
    WritePadded(figures.maxRed, 10);
    MoveCursor(36, 20);
    WritePadded(figures.maxGreen, 10);
    MoveCursor(36, 21);
    WritePadded(figures.maxBlue, 10);
    MoveCursor(74, 20);
    WritePadded(figures.colorCount, 100);
    SetColors(LightGreen, Blue);
    CenterLine(23, "Press Any Key to Continue");
    MoveCursor(1, 3);
    WaitForKey();
}

// The picture under a black palette, faded in, a key, faded out.
void Display() {
    if (!IsVgaPresent()) MessageBox(RequiresVga);
    OpenScreenFile();
    ClearPalette(filePalette);
    ReadSome(filePalette.c, PaletteSize);
    ClearPalette(working);
    SetDacPalette(working);
    uint16_t got = 0;
    ReadBlockFar(screenFile, VideoSegment, 0, PixelBlockSize, &got);
    CloseFile(screenFile);
    IoStatus();
    FadeIn(filePalette, working, 0, nullptr);
    WriteChar('\a');
    while (!KeyWaiting()) {
    }
    WaitForKey();
    FadeOut(working, 0, nullptr);
    WriteChar('\a');
}

}  // namespace

void ViewerMain() {
    for (;;) {
        Prompt();
        Analyze();
        InfoPanel();
        Display();
    }
}
