// Text-screen form toolkit: mode rule, cursor, colours, centred lines,
// framed boxes, upper-casing and the file-open test.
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

enum FrameStyle : int16_t { SingleFrame = 1, DoubleFrame = 2, DoubleTopFrame = 3, DoubleSideFrame = 4 };

uint16_t VideoMode();
void EnsureTextMode();
void GotoCell(uint16_t col, uint16_t row);
void SetColors(uint16_t fg, uint16_t bg);
void CenterLine(uint8_t row, const char* text);
void DrawFrame(int16_t left, int16_t top, int16_t right, int16_t bottom, int16_t style);
// Writes the capitals of text into out (which holds as much as text).
void UpperCase(const char* text, char* out);
bool FileExists(const char* name);
