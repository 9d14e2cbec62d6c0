// SPDX-License-Identifier: GPL-3.0-or-later
// Timing benchmarks of the console and the fades, for the emulator to measure.
#pragma once

void BenchMain();
