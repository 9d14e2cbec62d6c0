// SPDX-License-Identifier: GPL-3.0-or-later
// The capture installer: the resident-copy test, the banner, the hand-over.
// All of it is TVR_LINKED_LAST, its texts TVR_LINKED_LAST_DATA: the pop-up
// stack lies over it once the utility is resident.
// Only ResidentName stays: a second start looks for it in the resident copy.
#include "capture/installer.h"

#include "capture/capture.h"
#include "capture/popup.h"
#include "common/bios_call.h"
#include "common/console.h"
#include "common/forms.h"  // EnsureTextMode, the colours
#include "common/version.h"
#include "machine/pc_layout.h"  // memory control blocks, the list of lists

using pc::Regs;

const char ResidentName[9] = "\x07TVR_CAP";

namespace {

// The installer's texts, linked last with its code.  Each message is
// MessageStart and its own words.
TVR_LINKED_LAST_DATA const char MessageStart[] = TVR_SHORT_TITLE " \xC4 Screen Capture Utility \xC4 ";
TVR_LINKED_LAST_DATA const char AlreadyInstalled[] = "Already Installed in Memory";
TVR_LINKED_LAST_DATA const char NotInstalled[] = "Not Installed in Memory";
TVR_LINKED_LAST_DATA const char Unloaded[] = "Unloaded from Memory";
TVR_LINKED_LAST_DATA const char NotFreed[] = "Memory Not Freed";
TVR_LINKED_LAST_DATA const char NotUnloaded[] = "Not Unloaded from Memory";
TVR_LINKED_LAST_DATA const char UnknownSwitch[] = "Unknown Switch";
TVR_LINKED_LAST_DATA const char BannerTitle[] = TVR_TITLE " \xC4 Screen Capture Utility";
TVR_LINKED_LAST_DATA const char BannerAuthors[] = "Written by the Tavrolin developers";
TVR_LINKED_LAST_DATA const char BannerPurpose[] = "Captures VGA 320x200x256 screens for use with the Tavrolin (tm)";
TVR_LINKED_LAST_DATA const char BannerHotKey[] = "Hot-Key Is [Alt+S], Screens are saved as [VGAxxxxx.SCR]";
TVR_LINKED_LAST_DATA const char BannerInstalled[] = "TVR Screen Capture Utility installed in memory";
TVR_LINKED_LAST_DATA const char UsageInstall[] = "TVR_CAP      installs it in memory";
TVR_LINKED_LAST_DATA const char UsageUnload[] = "TVR_CAP /U   unloads it from memory";
TVR_LINKED_LAST_DATA const char UsageHelp[] = "TVR_CAP /?   shows this help";
// The vector's two hex digits go in at HookedDigits.
TVR_LINKED_LAST_VAR char HookedBy[] = "INT 00h was hooked by a program started later: unload that one first";
constexpr int HookedDigits = 4;

// A line of a box: centred, centred after MessageStart, or from column col.
constexpr uint8_t Centred = 0, AsMessage = 1;
struct BoxLine {
    uint8_t row, color, col;
    const char* text;
};
TVR_LINKED_LAST_DATA const BoxLine Banner[] = {
    {4, Yellow, Centred, BannerTitle},  {5, Yellow, Centred, BannerAuthors},    {7, White, Centred, BannerPurpose},
    {8, White, Centred, BannerHotKey}, {10, Yellow, Centred, BannerInstalled},
};
// The usage, under the banner's title or the unknown switch's message.
TVR_LINKED_LAST_DATA const BoxLine Usage[] = {
    {6, White, 23, UsageInstall},
    {7, White, 23, UsageUnload},
    {8, White, 23, UsageHelp},
};
TVR_LINKED_LAST_DATA const BoxLine Refusal[] = {{4, Yellow, AsMessage, NotUnloaded}, {6, White, Centred, HookedBy}};

// The installer draws straight into the text screen: after EnsureTextMode
// the mode is 2 or 3, 80 columns, page 0 at B800h, as the console's own
// output writes it.  Writes text from column col (1-based) of row in fg on
// blue; returns the column after it.
constexpr uint16_t TextScreen = 0xB800;
TVR_LINKED_LAST uint8_t Put(uint8_t col, uint8_t row, const char* text, uint8_t fg) {
    uint16_t at = (uint16_t)(row * 160 + col * 2 - 162);
    const uint16_t attr = (uint16_t)((fg | Blue << 4) << 8);
    for (; *text; ++text, ++col, at = (uint16_t)(at + 2)) pc::Poke16(TextScreen, at, (uint16_t)(attr | (uint8_t)*text));
    return col;
}

TVR_LINKED_LAST void DrawLine(const BoxLine& line) {
    const char* head = line.col == AsMessage ? MessageStart : MessageStart + sizeof MessageStart - 1;
    const uint8_t col = line.col > AsMessage ? line.col : (uint8_t)(41 - (TextLength(head) + TextLength(line.text)) / 2);
    Put(Put(col, line.row, head, line.color), line.row, line.text, line.color);
}

// The double frame over the full width from row 3 to bottom, white on
// blue, cleared inside, with the lines in it; the cursor left at (1, bottom).
TVR_LINKED_LAST void DrawBox(uint8_t bottom, const BoxLine* line, uint8_t lines) {
    for (uint8_t row = 3; row <= bottom; ++row) {
        const bool edge = row == 3 || row == bottom;
        char text[81];
        text[0] = !edge ? '\xBA' : row == 3 ? '\xC9' : '\xC8';
        for (uint8_t i = 1; i < 79; ++i) text[i] = edge ? '\xCD' : ' ';
        text[79] = !edge ? '\xBA' : row == 3 ? '\xBB' : '\xBC';
        text[80] = 0;
        Put(1, row, text, White);
    }
    for (; lines; --lines, ++line) DrawLine(*line);
    console::CallWith(console::Svc(0x10, 0x0200), (uint16_t)((bottom - 1) << 8));  // INT 10h AH=02h: cursor, page 0
}

// A box and the end of the program.
[[noreturn]] TVR_LINKED_LAST void EndWithBox(uint8_t bottom, const BoxLine* line, uint8_t lines, uint8_t code) {
    DrawBox(bottom, line, lines);
    ExitProgram(code);
}

// The one-line message box of rows 3 to 5.
[[noreturn]] TVR_LINKED_LAST void EndWithMessage(const char* text, uint8_t code) {
    const BoxLine line{4, Yellow, AsMessage, text};
    EndWithBox(5, &line, 1, code);
}

TVR_LINKED_LAST bool NameAt(uint16_t seg, uint16_t off, const char* name) {
    uint8_t len = (uint8_t)name[0];
    if (pc::Peek8(seg, off) != len) return false;
    for (uint8_t i = 1; i <= len; ++i)
        if (pc::Peek8(seg, (uint16_t)(off + i)) != (uint8_t)name[i]) return false;
    return true;
}

// Walks the chain from first until its "Z" block, and gives the owner of
// the first block that holds name where a copy would, or 0; last is the "Z"
// block, or 0 where the chain is damaged: a block marked neither "M" nor
// "Z", one whose successor would not lie above it, or a chain longer than
// any real one.
TVR_LINKED_LAST uint16_t WalkChain(uint16_t first, const char* name, uint16_t& last) {
    pc::FarPtr here = pc::Far(ResidentName);
    uint16_t delta = (uint16_t)(here.seg - OwnPspSegment());
    uint16_t seg = first;
    last = 0;
    for (int n = 0; n < McbWalkLimit; ++n) {
        uint16_t owner = pc::Peek16(seg, McbOwner);
        // A free block (owner 0) holds nobody's copy; the walk goes on past it.
        if (owner && owner != OwnPspSegment() && NameAt((uint16_t)(owner + delta), here.off, name)) return owner;
        if (pc::Peek8(seg, McbType) == McbLast) {
            last = seg;
            return 0;
        }
        if (pc::Peek8(seg, McbType) != McbNext) return 0;  // neither "M" nor "Z": DOS's own test
        uint32_t next = (uint32_t)seg + pc::Peek16(seg, McbSize) + 1;
        if (next > 0xFFFF) return 0;  // would wrap past 1 MB
        seg = (uint16_t)next;
    }
    return 0;
}

}  // namespace

TVR_LINKED_LAST uint16_t FindResidentCopy(const char* name) {
    Regs r;
    KernelDos(r, 0x5200);  // INT 21h AH=52h: list of lists -> ES:BX
    uint16_t lolSeg = r.es, lolOff = r.bx;
    uint16_t last;
    const uint16_t found = WalkChain(pc::Peek16(lolSeg, (uint16_t)(lolOff + LolFirstMcb)), name, last);
    if (found || !last) return found;
    // Upper memory that DOS keeps unlinked from the conventional chain.
    if ((DosVersion() >> 8) < 5) return 0;
    uint16_t umb = pc::Peek16(lolSeg, (uint16_t)(lolOff + LolFirstUmb));
    if (umb == 0xFFFF || umb <= last) return 0;
    return WalkChain(umb, name, last);
}

namespace {

enum class Switch { None, Unload, Help, Unknown };

// The command line: nothing, or one switch, /U or /? (also with "-", in
// either case), with blanks around it.  Read before anything is written
// over the command tail (the capture's file variable lies there).
TVR_LINKED_LAST Switch ReadSwitch() {
    const uint16_t psp = OwnPspSegment();
    const uint16_t end = (uint16_t)(PspTail + pc::Peek8(psp, PspTailLength));
    uint16_t at = PspTail;
    Switch s = Switch::None;
    for (; at < end; ++at) {
        const uint8_t c = pc::Peek8(psp, at);
        if (c == ' ' || c == '\t') continue;
        if (s != Switch::None || (c != '/' && c != '-')) return Switch::Unknown;
        const uint8_t letter = (uint8_t)(pc::Peek8(psp, ++at) | 0x20);  // a-z, and '?' as it is
        s = letter == 'u' ? Switch::Unload : letter == '?' ? Switch::Help : Switch::Unknown;
        if (s == Switch::Unknown || at >= end) return Switch::Unknown;
    }
    return s;
}

TVR_LINKED_LAST char HexDigit(uint8_t n) { return (char)(n < 10 ? '0' + n : 'A' - 10 + n); }

// INT 21h AH=49h: free the memory block at ES.
// The console's register set: the copy's pop-ups, which may come meanwhile,
// use the copy's own.
TVR_LINKED_LAST bool FreeBlock(uint16_t seg) {
    console::Prepare(0x4900);
    console::regs.es = seg;
    pc::Int(0x21, console::regs);
    return !(console::regs.flags & pc::FlagCarry);
}

// TVR_CAP /U: the resident copy's vectors given back and its environment
// and program block freed; refused, changing nothing, when another program
// has hooked one of its vectors since (that program is in the chain after
// it and would call into freed memory).
[[noreturn]] TVR_LINKED_LAST void UnloadCopy(uint16_t psp) {
    if (!psp) EndWithMessage(NotInstalled, 1);
    if (const uint8_t v = UnhookCopy(psp)) {
        HookedBy[HookedDigits] = HexDigit((uint8_t)(v >> 4));
        HookedBy[HookedDigits + 1] = HexDigit((uint8_t)(v & 15));
        EndWithBox(7, Refusal, 2, 1);
    }
    // Its code is out of every chain now; a block DOS will not free (a
    // damaged chain) stays taken, and the message says so.
    const uint16_t env = pc::Peek16(psp, PspEnvironment);
    const bool freed = (!env || FreeBlock(env)) & FreeBlock(psp);
    EndWithMessage(freed ? Unloaded : NotFreed, !freed);
}

}  // namespace

TVR_LINKED_LAST void CaptureMain() {
    PopUpStartup();
    const Switch s = ReadSwitch();
    EnsureTextMode();
    // INT 10h AH=06h, AL=0: the whole screen cleared to light grey on black
    console::CallWith(console::Svc(0x10, 0x0600), 0x184F, LightGray << 8);
    if (s >= Switch::Help) {
        const bool unknown = s == Switch::Unknown;
        DrawBox(9, Usage, 3);
        DrawLine(BoxLine{4, Yellow, unknown ? AsMessage : Centred, unknown ? UnknownSwitch : BannerTitle});
        ExitProgram(unknown);
    }
    const uint16_t copy = FindResidentCopy(ResidentName);
    if (s == Switch::Unload) UnloadCopy(copy);
    if (copy) EndWithMessage(AlreadyInstalled, 0);
    ResetCaptureState();
    DrawBox(11, Banner, 5);
    InstallPopUp(0x0008, 0x1F, CaptureScreen);
}
