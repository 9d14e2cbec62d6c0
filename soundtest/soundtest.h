// SPDX-License-Identifier: GPL-3.0-or-later
// TVR_SND: a menu of the capture utility's four status signals; Enter plays
// the selected one, the arrows move the selection, Esc ends.
#pragma once

void SoundTestMain();
