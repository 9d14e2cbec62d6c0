// SPDX-License-Identifier: GPL-3.0-or-later
// TVR_UNPB: times the packed player's unpacking.  Opens P.EXE (a packed
// intro) in the current directory, switches to mode 13h and unpacks its
// picture into the palette and video memory (through its RAM buffer) Runs times, timed by the BIOS
// tick count, then writes in text mode one line:
//   unpack <microseconds per unpacking> us <whole|damaged>
// (tests/e2e/bench/pack.mjs runs it over a set of pictures).
#include "common/console.h"
#include "common/screenfile.h"
#include "bench/ticks.h"
#include "machine/pc.h"
#include "player/unpack.h"

namespace {

constexpr uint8_t Runs = 20;
FileVar file;
Palette palette;

}  // namespace

void UnpackBenchMain() {
    OpenFile(file, "P.EXE", OpenReadOnly);
    PackedTrailer t;
    if (!FindPackedTrailer(file, FileSize(file), t)) {
        WriteText("unpack: P.EXE is no packed intro");
        NewLine();
        return;
    }
    IsVgaPresent();
    uint32_t start = TickEdge();
    bool whole = true;
    for (uint8_t i = 0; i < Runs; ++i) whole = UnpackPicture(file, t, palette.c) && whole;
    uint32_t ticks = Ticks() - start;
    CloseFile(file);
    SetTextMode80();
    WriteText("unpack ");
    WriteNumber(UsPerRun(ticks, Runs));
    WriteText(whole ? " us whole" : " us damaged");
    NewLine();
}
