// SPDX-License-Identifier: GPL-3.0-or-later
// The capture installer: the program TVR_CAP as the user starts it.
#pragma once
#include <stdint.h>

// "TVR_CAP" with its length in front; every copy keeps it at the same place.
extern const char ResidentName[9];

// The PSP of another program whose memory holds name (length-prefixed)
// where a copy of the utility owned by that program would keep
// ResidentName; 0 when there is none.
uint16_t FindResidentCopy(const char* name);

// Bound on the memory control blocks walked, far above any real chain.
constexpr int McbWalkLimit = 4096;

// The installer's own stack in DOS, beyond the load block (main_dos.cpp): its
// frames and the interrupts that came meanwhile took up to 459 bytes in
// DOSBox, DOSBox-X and FreeDOS when it ran on the top of the pop-up stack
// (docs/figures.md); the rest is room to spare.
constexpr uint16_t InstallerStackSize = 1024;

void CaptureMain();
