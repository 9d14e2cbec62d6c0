// SPDX-License-Identifier: GPL-3.0-or-later
// The start-up steps of the console's service files, which its start-up
// (common/console.cpp) takes in turn.
#pragma once

namespace console {

void StartTextWindow();  // common/text_window.cpp: the whole screen, the colours found
void CalibrateDelay();   // common/speaker.cpp: how timer channel 0 counts

}  // namespace console
