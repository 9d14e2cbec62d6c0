// SPDX-License-Identifier: GPL-3.0-or-later
// The intro player.  An intro program is this stub followed by a trailer:
// a screen file and five option bytes, the last 64780 bytes of the file.
// The packed player (TVR_PAK) is the same player over a packed trailer
// (player/unpack.h): it unpacks the picture and then shows it the same way.
#include "player/player.h"

#include "common/console.h"
#include "common/forms.h"
#include "common/screenfile.h"
#include "player/unpack.h"

namespace {

constexpr uint16_t SkipBufferSize = 8192;
constexpr uint16_t SweepStartHz = 250;

FileVar ownFile;
uint8_t skipBuffer[SkipBufferSize];
Palette working;
Palette target;
uint8_t options[OptionCount];
uint16_t sweepHz;
char ownPath[MaxText + 1];

void Message(const char* text) {
    NewLine();
    WriteText(text);
    NewLine();
}

void FadeInHook() {
    if (options[FadeInSound]) SpeakerOn(sweepHz);
    ++sweepHz;
}

void FadeOutHook() {
    if (options[FadeOutSound]) SpeakerOn(sweepHz);
    --sweepHz;
}

// The show once the picture is in video memory behind a black palette and
// the options are read: fade-in, key, fade-out, text mode, the end.  Inlined
// into each player's main, so the raw player's code is what it always was.
[[gnu::always_inline]] inline void ShowPicture() {
    if (options[UseFadeIn]) {
        target = working;
        for (uint16_t i = 0; i < PaletteSize; ++i) working.c[i] = 0;
        sweepHz = SweepStartHz;
        FadeIn(target, working, options[StepDelay], FadeInHook);
        SpeakerOff();
    } else {
        // Without a fade-in the falling tone starts where it would have after
        // one, so that it ends at 251 Hz: one step up per pass the fade-out
        // will take.
        sweepHz = (uint16_t)(SweepStartHz + FadeOutPasses(working));
    }
    SetDacPalette(working);

    WaitForKey();

    if (options[UseFadeOut]) {
        FadeOut(working, options[StepDelay], FadeOutHook);
        SpeakerOff();
    }
    SetTextMode80();
    ExitProgram(0);
}

}  // namespace

void PlayerMain() {
    OwnProgramPath(ownPath);
    OpenFile(ownFile, ownPath, OpenReadOnly);
    int32_t size = FileSize(ownFile);
    if (size <= (int32_t)TrailerSize) {
        Message("To be used by TVR_CMP Only \xC4 Unacceptable File Size \xC4 File Corrupt");
        ExitProgram(0);
    }

    // Skip whatever precedes the trailer: one read for a stub that fits the
    // scratch area, a seek for anything longer.
    int32_t prefix = size - (int32_t)TrailerSize;
    if (prefix <= (int32_t)SkipBufferSize)
        ReadBlock(ownFile, skipBuffer, (uint16_t)prefix);
    else
        SeekFile(ownFile, prefix);

    if (!IsVgaPresent()) {
        Message("This Program Requires VGA");
        ExitProgram(0);
    }

    for (uint16_t i = 0; i < PaletteSize; ++i) working.c[i] = 0;
    SetDacPalette(working);
    ReadBlock(ownFile, working.c, PaletteSize);
    ReadBlockFar(ownFile, VideoSegment, 0, PixelBlockSize);
    ReadBlock(ownFile, options, OptionCount);
    CloseFile(ownFile);
    IoStatus();  // the player looks at no status: whatever the file held is shown

    ShowPicture();
}

void PackedPlayerMain() {
    OwnProgramPath(ownPath);
    OpenFile(ownFile, ownPath, OpenReadOnly);
    PackedTrailer trailer;
    if (!FindPackedTrailer(ownFile, FileSize(ownFile), trailer)) {
        Message("To be used by tvr intro --pack Only \xC4 No Packed Picture \xC4 File Corrupt");
        ExitProgram(0);
    }
    if (!IsVgaPresent()) {
        Message("This Program Requires VGA");
        ExitProgram(0);
    }
    for (uint16_t i = 0; i < PaletteSize; ++i) working.c[i] = 0;
    SetDacPalette(working);
    bool whole = UnpackPicture(ownFile, trailer, working.c);
    for (uint8_t i = 0; i < OptionCount; ++i) options[i] = trailer.options[i];
    CloseFile(ownFile);
    IoStatus();
    if (!whole) {
        // Only black was ever shown; the text screen says why nothing more.
        SetTextMode80();
        Message("Packed Picture Damaged \xC4 File Corrupt");
        ExitProgram(0);
    }
    ShowPicture();
}
