// The intro player: shows the picture appended to its own program file.
#pragma once

void PlayerMain();
