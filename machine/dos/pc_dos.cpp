// The machine seam on a real PC: BIOS and DOS through inline assembly.
// Single-segment model: CS = DS = ES = SS, far memory through FS.
#include "machine/pc.h"

extern "C" {
void tvr_intcall(uint8_t n, pc::Regs* r);
void tvr_int1b();
void tvr_int23();
void tvr_int24();
extern volatile uint8_t tvr_break_seen;
extern volatile uint8_t tvr_crit_seen;
extern volatile uint8_t tvr_crit_code;
}

namespace pc {

void Int(uint8_t n, Regs& r) { tvr_intcall(n, &r); }

uint8_t In8(uint16_t port) {
    uint8_t v;
    asm volatile("inb %1, %0" : "=a"(v) : "dN"(port));
    return v;
}

void Out8(uint16_t port, uint8_t value) {
    asm volatile("outb %0, %1" : : "a"(value), "dN"(port));
}

uint8_t Peek8(uint16_t seg, uint16_t off) {
    uint8_t v;
    asm volatile("movw %1, %%fs\n\tmovb %%fs:(%2), %0"
                 : "=q"(v) : "r"(seg), "r"((uint32_t)off) : "memory");
    return v;
}

uint16_t Peek16(uint16_t seg, uint16_t off) {
    uint16_t v;
    asm volatile("movw %1, %%fs\n\tmovw %%fs:(%2), %0"
                 : "=r"(v) : "r"(seg), "r"((uint32_t)off) : "memory");
    return v;
}

void Poke8(uint16_t seg, uint16_t off, uint8_t value) {
    asm volatile("movw %0, %%fs\n\tmovb %1, %%fs:(%2)"
                 : : "r"(seg), "q"(value), "r"((uint32_t)off) : "memory");
}

void Poke16(uint16_t seg, uint16_t off, uint16_t value) {
    asm volatile("movw %0, %%fs\n\tmovw %1, %%fs:(%2)"
                 : : "r"(seg), "r"(value), "r"((uint32_t)off) : "memory");
}

static uint16_t DataSeg() {
    uint16_t s;
    asm volatile("movw %%ds, %0" : "=r"(s));
    return s;
}

FarPtr Far(const void* p) {
    return FarPtr{(uint16_t)(uint32_t)p, DataSeg()};
}

void DisableInterrupts() { asm volatile("cli" ::: "memory"); }
void EnableInterrupts() { asm volatile("sti" ::: "memory"); }

FarPtr GetVector(uint8_t n) {
    DisableInterrupts();
    FarPtr v{Peek16(0, n * 4), Peek16(0, n * 4 + 2)};
    EnableInterrupts();
    return v;
}

void SetVector(uint8_t n, FarPtr h) {
    DisableInterrupts();
    Poke16(0, n * 4, h.off);
    Poke16(0, n * 4 + 2, h.seg);
    EnableInterrupts();
}

static FarPtr savedBreak, savedCtrlC, savedCritical;
static bool handlersInstalled;

static FarPtr CodeAddress(void (*f)()) {
    return FarPtr{(uint16_t)(uint32_t)f, DataSeg()};
}

void InstallStartupHandlers() {
    savedBreak = GetVector(0x1B);
    savedCtrlC = GetVector(0x23);
    savedCritical = GetVector(0x24);
    SetVector(0x1B, CodeAddress(tvr_int1b));
    SetVector(0x23, CodeAddress(tvr_int23));
    SetVector(0x24, CodeAddress(tvr_int24));
    handlersInstalled = true;
}

void RestoreStartupHandlers() {
    if (!handlersInstalled) return;
    SetVector(0x1B, savedBreak);
    SetVector(0x23, savedCtrlC);
    SetVector(0x24, savedCritical);
    handlersInstalled = false;
}

bool TakeBreak() {
    if (!tvr_break_seen) return false;
    tvr_break_seen = 0;
    return true;
}

int TakeCriticalError() {
    if (!tvr_crit_seen) return -1;
    tvr_crit_seen = 0;
    return tvr_crit_code;
}

}  // namespace pc
