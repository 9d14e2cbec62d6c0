// The capture installer: the program TVR_CAP as the user starts it.
#pragma once

// "TVR_CAP" with its length in front; every copy keeps it at the same place.
extern const char ResidentName[9];

// True when another program's memory holds name (length-prefixed) where a
// copy of the utility owned by that program would keep ResidentName.
bool FindResidentCopy(const char* name);

// Bound on the memory control blocks walked, far above any real chain.
constexpr int McbWalkLimit = 4096;

void CaptureMain();
