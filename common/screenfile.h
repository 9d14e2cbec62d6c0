// The screen file, whole-palette DAC transfers, the VGA test and the fades.
#pragma once
#include <stdint.h>

constexpr uint16_t PaletteSize = 768;
constexpr uint16_t PixelBlockSize = 64007;
constexpr uint16_t ScreenFileSize = 64775;
constexpr uint16_t TrailerSize = 64780;
constexpr uint16_t StubSize = 5712;
constexpr int32_t IntroSize = (int32_t)StubSize + TrailerSize;  // 70492
constexpr uint16_t VideoSegment = 0xA000;
constexpr uint8_t Mode13 = 0x13;

// 256 entries of red, green, blue, each a DAC intensity 0..63.
struct Palette {
    uint8_t c[PaletteSize];
};

void SetDacPalette(const Palette& p);
void GetDacPalette(Palette& p);
bool IsVgaPresent();

// Called once per fade pass, between the step and the DAC load.
typedef void (*PassHook)();

// Both fades step every unfinished component by one per pass, load the DAC,
// wait stepDelayMs, and end after the first pass that changed nothing.
void FadeIn(const Palette& target, Palette& working, uint8_t stepDelayMs, PassHook hook);
void FadeOut(Palette& working, uint8_t stepDelayMs, PassHook hook);
