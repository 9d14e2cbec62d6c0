// SPDX-License-Identifier: GPL-3.0-or-later
// The capture action of TVR_CAP: the pop-up procedure that saves the mode-13h
// picture to the next numbered screen file and reports by speaker signals.
#pragma once
#include <stdint.h>

#include "common/console.h"
#include "common/screenfile.h"

constexpr int32_t LastCaptureNumber = 99999;
constexpr int32_t ExhaustedCounter = 100000;

// Capture state, kept while the utility is resident.
extern int32_t CaptureCounter;    // number of the next screen file
extern bool CaptureOverflow;      // the numbers are used up
extern char CaptureDigits[8];     // five digits of the current attempt
extern FileVar CaptureFile;

// Sets the capture state to its start values.
void ResetCaptureState();
// The five-digit form of n (0..99999), leading zeros included.
void FormatCaptureDigits(int32_t n, char* out);  // out holds 6
// The screen file of number n (0..99999): "VGA" + its five digits + ".SCR".
void CaptureFileName(int32_t n, char* out);  // out holds 13
// The pop-up procedure.
void CaptureScreen();
