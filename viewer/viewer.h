// SPDX-License-Identifier: GPL-3.0-or-later
// TVR_VIEW: asks for a screen file, shows its colour figures and the picture
// with a fade-in and, after a key, a fade-out; an empty name ends it.
#pragma once

void ViewerMain();
