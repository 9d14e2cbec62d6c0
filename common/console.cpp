// SPDX-License-Identifier: GPL-3.0-or-later
// Console and PC services over the machine seam (machine/pc.h): the
// start-up and end of a program.  Each service has a file of its own:
//   strings.cpp      texts
//   text_window.cpp  text window and keyboard
//   video.cpp        video BIOS and DAC
//   speaker.cpp      speaker and delay
//   files.cpp        DOS files
//   paths.cpp        environment and paths
// all calling the BIOS and DOS through the one register set of bios_call.h.
#include "common/console.h"

#include "common/bios_call.h"
#include "common/console_parts.h"

using namespace console;

namespace {

TVR_LINKED_LAST_VAR uint8_t breakState;  // DOS break flag found at start

TVR_LINKED_LAST void SetDosBreak(uint8_t state) {
    CallWith(Svc(0x21, 0x3301), state);  // INT 21h AX=3301h: set the break flag
}

TVR_LINKED_LAST void ConsoleStartup() {
    pc::InstallStartupHandlers();
    // Ctrl+C is an ordinary key for these programs: DOS must not act on it.
    Call(Svc(0x21, 0x3300));  // INT 21h AX=3300h: get the break flag
    breakState = regs.dl;
    SetDosBreak(0);

    uint8_t mode = GetVideoMode();
    if (!(mode <= 3 || mode == 7)) SetVideoMode(3);
    StartTextWindow();
    ioStatus = 0;
    CalibrateDelay();
}

}  // namespace

TVR_LINKED_LAST void RunProgram(void (*main)()) {
    ConsoleStartup();
    main();
    ExitProgram(0);
}

TVR_LINKED_LAST void UndoConsoleStartup() {
    SpeakerOff();
    SetDosBreak(breakState);
    pc::RestoreStartupHandlers();
}

TVR_LINKED_LAST void ExitProgram(uint8_t code) {
    UndoConsoleStartup();
    Call(Svc(0x21, (uint16_t)(0x4C00 | code)));  // INT 21h AH=4Ch: end the process
    for (;;) {
    }
}
