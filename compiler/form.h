// SPDX-License-Identifier: GPL-3.0-or-later
// The options form of TVR_CMP: the program's main flow.
#pragma once
#include <stdint.h>

void CompilerMain();

namespace compiler {

// Converts the delay as typed: leading spaces, an optional sign, then decimal
// digits or "$" and hexadecimal digits, nothing after.  False (and value 0)
// when the text breaks that rule.
bool ConvertDelay(const char* text, int32_t& value);

}  // namespace compiler
