// DOS entry of TVR_CAP: tells the kernel where its stubs (kernel.S) and its
// stack (dos.ld) lie, then runs the installer.
#include "capture/installer.h"
#include "capture/popup.h"
#include "common/console.h"

extern "C" {
void cap_int09();
void cap_int13();
void cap_int1c();
void cap_int28();
void cap_break();
void cap_crit();
extern char __stack_top[];
}

static uint16_t Offset(const void* p) { return (uint16_t)(uint32_t)p; }

// Linked last with the installer (capture/buffers_over_installer.ld): it never runs again.
extern "C" TVR_LINKED_LAST void DosMain() {
    SetResidentEntries(ResidentEntries{
        Offset((const void*)cap_int09), Offset((const void*)cap_int13),
        Offset((const void*)cap_int1c), Offset((const void*)cap_int28),
        Offset((const void*)cap_break), Offset((const void*)cap_crit),
        Offset(__stack_top)});
    RunProgram(CaptureMain);
}
