// SPDX-License-Identifier: GPL-3.0-or-later
// Text-screen form toolkit: mode rule, colours, keys, centred lines, framed
// boxes and message boxes, upper-casing and the file-open test.
#pragma once
#include <stdint.h>

// Colours of the text screen.
enum Color : uint8_t {
    Black = 0, Blue = 1, Red = 4, LightGray = 7,
    LightGreen = 10, LightCyan = 11, LightRed = 12, Yellow = 14, White = 15,
};

// Code page 437 characters the screens use.
constexpr char BoxH = '\xC4';       // ─
constexpr char BoxV = '\xB3';       // │
constexpr char Dot = '\xF9';        // ∙
constexpr char Shade = '\xB0';      // ░

// Keys as GetKey gives them; an extended key comes as KeyExtended, then its scan code.
constexpr uint8_t KeyExtended = 0;
constexpr uint8_t KeyEnter = 13;
constexpr uint8_t KeyEsc = 27;

enum FrameStyle : int16_t { SingleFrame = 1, DoubleFrame = 2, DoubleTopFrame = 3, DoubleSideFrame = 4 };

void EnsureTextMode();
void SetColors(uint16_t fg, uint16_t bg);
// One key, a-z made capitals.  An extended key (arrows, function keys) is
// read whole and gives 0, so its scan code is never taken for a letter.
uint8_t ReadUpperKey();
// Waits for a key and takes its extended half too, so that none is left over.
void WaitForKey();
void WriteAt(uint8_t col, uint8_t row, const char* text);
void CenterLine(uint8_t row, const char* text);
void DrawFrame(int16_t left, int16_t top, int16_t right, int16_t bottom, int16_t style);
// The 80-column ╟──╢ separator on row, with join at column 42.
void DrawSeparator(uint8_t row, char join);
// A double frame on rows 3-5 with text centred in yellow on blue, the cursor
// left at (1, 5), and the end of the program with exit code 0.
[[noreturn]] void EndWithMessageBox(const char* text);
// Writes the capitals of text into out (which holds as much as text).
void UpperCase(const char* text, char* out);
bool FileExists(const char* name);
