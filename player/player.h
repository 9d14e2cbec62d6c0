// SPDX-License-Identifier: GPL-3.0-or-later
// The intro player: shows the picture appended to its own program file.
#pragma once

void PlayerMain();
// The packed player: the same show from a packed trailer (player/unpack.h).
void PackedPlayerMain();
