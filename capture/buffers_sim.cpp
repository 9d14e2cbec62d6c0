// SPDX-License-Identifier: GPL-3.0-or-later
// The capture's file variable and the decisions' stack on the simulated PC:
// variables of their own.  The DOS build lays them over the installer's code
// and in the PSP instead (buffers_dos.cpp, buffers_over_installer.ld).
#include "capture/capture.h"
#include "capture/popup.h"

FileVar CaptureFile;
alignas(4) uint8_t PopUpDecideStack[DecideStackSize];
