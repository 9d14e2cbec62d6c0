// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated PC's smallest operations of the machine seam (machine/pc.h):
// out-of-line calls into the model (memory.cpp, timer.cpp, run.cpp).
#pragma once
#include <stdint.h>

// The host build keeps every function and constant where the compiler puts it.
#define TVR_LINKED_LAST
#define TVR_LINKED_LAST_FIRST
#define TVR_LINKED_LAST_DATA
#define TVR_LINKED_LAST_VAR

namespace pc {

uint8_t In8(uint16_t port);
void Out8(uint16_t port, uint8_t value);

uint8_t Peek8(uint16_t seg, uint16_t off);
uint16_t Peek16(uint16_t seg, uint16_t off);
void Poke8(uint16_t seg, uint16_t off, uint8_t value);
void Poke16(uint16_t seg, uint16_t off, uint16_t value);

FarPtr Far(const void* p);

void FarCopy(uint16_t dstSeg, uint16_t dstOff, uint16_t srcSeg, uint16_t srcOff, uint16_t n);
void FarCopy32(uint16_t dstSeg, uint16_t dstOff, uint16_t srcSeg, uint16_t srcOff, uint16_t n);
// A 64 KB host object of the simulated PC's.
uint16_t FarBlock();

void DisableInterrupts();
void EnableInterrupts();

}  // namespace pc
