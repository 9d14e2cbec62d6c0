// SPDX-License-Identifier: GPL-3.0-or-later
// The capture installer: the resident-copy test, the banner, the hand-over.
// All of it is TVR_LINKED_LAST, its texts TVR_LINKED_LAST_DATA: the pop-up
// stack lies over it once the utility is resident.
// Only ResidentName stays: a second start looks for it in the resident copy.
#include "capture/installer.h"

#include "capture/capture.h"
#include "capture/popup.h"
#include "common/console.h"
#include "common/forms.h"
#include "common/version.h"
#include "machine/pc_layout.h"  // memory control blocks, the list of lists

using pc::Regs;

const char ResidentName[9] = "\x07TVR_CAP";

namespace {

// The installer's texts, linked last with its code.
TVR_LINKED_LAST_DATA const char AlreadyInstalled[] =
    TVR_SHORT_TITLE " \xC4 Screen Capture Utility \xC4 Already Installed in Memory";
TVR_LINKED_LAST_DATA const char BannerTitle[] = TVR_TITLE " \xC4 Screen Capture Utility";
TVR_LINKED_LAST_DATA const char BannerAuthors[] = "Written by the Tavrolin developers";
TVR_LINKED_LAST_DATA const char BannerPurpose[] = "Captures VGA 320x200x256 screens for use with the Tavrolin (tm)";
TVR_LINKED_LAST_DATA const char BannerHotKey[] = "Hot-Key Is [Alt+S], Screens are saved as [VGAxxxxx.SCR]";
TVR_LINKED_LAST_DATA const char BannerInstalled[] = "TVR Screen Capture Utility installed in memory";

struct BannerLine {
    uint8_t row, color;
    const char* text;
};
TVR_LINKED_LAST_DATA const BannerLine Banner[] = {
    {4, Yellow, BannerTitle},  {5, Yellow, BannerAuthors},    {7, White, BannerPurpose},
    {8, White, BannerHotKey}, {10, Yellow, BannerInstalled},
};

TVR_LINKED_LAST bool NameAt(uint16_t seg, uint16_t off, const char* name) {
    uint8_t len = (uint8_t)name[0];
    if (pc::Peek8(seg, off) != len) return false;
    for (uint8_t i = 1; i <= len; ++i)
        if (pc::Peek8(seg, (uint16_t)(off + i)) != (uint8_t)name[i]) return false;
    return true;
}

enum class Walk { Found, End, Broken };

// Walks the chain from first until its "Z" block; a block marked neither "M"
// nor "Z", one whose successor would not lie above it, or a chain longer than
// any real one, is damage.
TVR_LINKED_LAST Walk WalkChain(uint16_t first, const char* name, uint16_t& last) {
    pc::FarPtr here = pc::Far(ResidentName);
    uint16_t delta = (uint16_t)(here.seg - OwnPspSegment());
    uint16_t seg = first;
    for (int n = 0; n < McbWalkLimit; ++n) {
        last = seg;
        uint16_t owner = pc::Peek16(seg, McbOwner);
        if (owner != OwnPspSegment() && NameAt((uint16_t)(owner + delta), here.off, name)) return Walk::Found;
        if (pc::Peek8(seg, McbType) == McbLast) return Walk::End;
        if (pc::Peek8(seg, McbType) != McbNext) return Walk::Broken;  // neither "M" nor "Z": DOS's own test
        uint32_t next = (uint32_t)seg + pc::Peek16(seg, McbSize) + 1;
        if (next > 0xFFFF) return Walk::Broken;  // would wrap past 1 MB
        seg = (uint16_t)next;
    }
    return Walk::Broken;
}

}  // namespace

TVR_LINKED_LAST bool FindResidentCopy(const char* name) {
    Regs r;
    KernelDos(r, 0x5200);  // INT 21h AH=52h: list of lists -> ES:BX
    uint16_t lolSeg = r.es, lolOff = r.bx;
    uint16_t last = 0;
    Walk w = WalkChain(pc::Peek16(lolSeg, (uint16_t)(lolOff + LolFirstMcb)), name, last);
    if (w != Walk::End) return w == Walk::Found;
    // Upper memory that DOS keeps unlinked from the conventional chain.
    if ((DosVersion() >> 8) < 5) return false;
    uint16_t umb = pc::Peek16(lolSeg, (uint16_t)(lolOff + LolFirstUmb));
    if (umb == 0xFFFF || umb <= last) return false;
    return WalkChain(umb, name, last) == Walk::Found;
}

TVR_LINKED_LAST void CaptureMain() {
    PopUpStartup();
    EnsureTextMode();
    SetColors(LightGray, Black);
    ClearWindow();
    if (FindResidentCopy(ResidentName)) {
        EndWithMessageBox(AlreadyInstalled);
    }
    ResetCaptureState();
    SetColors(White, Blue);
    DrawFrame(1, 3, 80, 11, DoubleFrame);
    for (const BannerLine& line : Banner) {
        SetColors(line.color, Blue);
        CenterLine(line.row, line.text);
    }
    MoveCursor(1, 11);
    InstallPopUp(0x0008, 0x1F, CaptureScreen);
}
