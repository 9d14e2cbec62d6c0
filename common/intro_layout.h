// SPDX-License-Identifier: GPL-3.0-or-later
// The screen file and the intro program, byte by byte, as the DOS programs
// and the host tools read and write them.  Constants only.
//   screen file (64775 bytes): palette (256 x red, green, blue, each 0..63),
//                              then the pixel block from A000:0000
//   intro program (70492):     the player stub, the screen file, then one
//                              byte per IntroOption in this order
#pragma once
#include <stdint.h>

constexpr uint16_t PaletteSize = 768;
constexpr uint16_t PixelBlockSize = 64007;  // the 64000 pixels and the 7 bytes after them
constexpr uint16_t ScreenFileSize = PaletteSize + PixelBlockSize;  // 64775

// The option bytes that end an intro: 1 or 0, then the fade step delay in ms.
enum IntroOption : uint8_t { UseFadeIn, UseFadeOut, FadeInSound, FadeOutSound, StepDelay, OptionCount };

constexpr uint16_t TrailerSize = ScreenFileSize + OptionCount;  // 64780
constexpr uint16_t StubSize = 5712;
constexpr int32_t IntroSize = (int32_t)StubSize + TrailerSize;  // 70492
static_assert(ScreenFileSize == 64775 && TrailerSize == 64780 && IntroSize == 70492,
              "the sizes TVR_CMP, the player and the host tools agree on");
