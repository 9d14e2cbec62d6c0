// SPDX-License-Identifier: GPL-3.0-or-later
// Data layouts of the IBM PC and DOS that the programs and the simulated PC
// both use: the BIOS data area, the PSP, memory control blocks, DOS's list of
// lists and swappable data area, DOS's error numbers, and the I/O ports of the
// timer, the speaker and the VGA DAC.  Offsets and port numbers only.
#pragma once
#include <stdint.h>

// ---- I/O ports ----------------------------------------------------------------------------
constexpr uint16_t PortPicCommand = 0x20;     // the 8259's command port; read: the register OCW3 chose
constexpr uint8_t PicReadRequests = 0x0A, PicReadInService = 0x0B;  // OCW3
constexpr uint16_t PortPitData0 = 0x40;       // timer channel 0's count (the BIOS tick)
constexpr uint16_t PortPitData2 = 0x42;       // timer channel 2's count (the speaker's tone)
constexpr uint16_t PortPitMode = 0x43;        // the timer's control word
constexpr uint16_t PortSpeaker = 0x61;        // bit 0 timer 2 gate, bit 1 speaker data
constexpr uint16_t PortDacReadIndex = 0x3C7;  // the DAC's read address; read: its state
constexpr uint16_t PortDacWriteIndex = 0x3C8; // the DAC's write address, readable
constexpr uint16_t PortDacData = 0x3C9;       // the DAC's colour components, red, green, blue

// ---- the BIOS data area, segment 0040h ----------------------------------------------
constexpr uint16_t BiosDataSeg = 0x40;
constexpr uint16_t BdaMemoryKb = 0x13;     // 40:13 conventional memory in KB
constexpr uint16_t BdaKeyFlags = 0x17;     // 40:17 shift flags (bit 3 Alt)
constexpr uint16_t BdaKeyFlags2 = 0x18;    // 40:18 extended shift flags
constexpr uint16_t BdaKeyHead = 0x1A;      // 40:1A offset of the oldest keystroke
constexpr uint16_t BdaKeyTail = 0x1C;      // 40:1C offset where the next keystroke goes
constexpr uint16_t BdaKeyBuffer = 0x1E;    // 40:1E the key buffer's 16 words at start-up
constexpr uint16_t BdaKeyBufferEnd = 0x3E; // 40:3E just past them
constexpr uint16_t BdaVideoMode = 0x49;    // 40:49 current video mode
constexpr uint16_t BdaColumns = 0x4A;      // 40:4A screen columns
constexpr uint16_t BdaPageSize = 0x4C;     // 40:4C bytes of one video page
constexpr uint16_t BdaPageStart = 0x4E;    // 40:4E offset of the active page
constexpr uint16_t BdaCursors = 0x50;      // 40:50 column, row of the cursor, 8 pages
constexpr uint16_t BdaCursorShape = 0x60;  // 40:60 cursor end line, start line
constexpr uint16_t BdaActivePage = 0x62;   // 40:62 active video page
constexpr uint16_t BdaCrtcPort = 0x63;     // 40:63 CRT controller port, 3B4h or 3D4h
constexpr uint16_t BdaTicks = 0x6C;        // 40:6C timer ticks since midnight, a dword
constexpr uint16_t BdaBreak = 0x71;        // 40:71 bit 7: Ctrl+Break was pressed
constexpr uint16_t BdaKeyStart = 0x80;     // 40:80 offset of the key buffer's first word
constexpr uint16_t BdaKeyEnd = 0x82;       // 40:82 offset just past its last word
constexpr uint16_t BdaRows = 0x84;         // 40:84 screen rows - 1
constexpr uint16_t BdaCharHeight = 0x85;   // 40:85 character height in scan lines

// ---- the program segment prefix -------------------------------------------------------
constexpr uint16_t PspInt20 = 0x00;        // PSP:00 INT 20h
constexpr uint16_t PspEndOfBlock = 0x02;   // PSP:02 first segment past the program's block
constexpr uint16_t PspInt22 = 0x0A;        // PSP:0A INT 22h, 23h, 24h at exit, far pointers
constexpr uint16_t PspParent = 0x16;       // PSP:16 parent's PSP
constexpr uint16_t PspHandles = 0x18;      // PSP:18 the 20-entry handle table
constexpr uint16_t PspEnvironment = 0x2C;  // PSP:2C environment segment
constexpr uint16_t PspHandleCount = 0x32;  // PSP:32 entries of the handle table
constexpr uint16_t PspHandleTable = 0x34;  // PSP:34 far pointer to the handle table
constexpr uint16_t PspDosVersion = 0x40;   // PSP:40 DOS 5: the version DOS reports
constexpr uint16_t PspInt21Call = 0x50;    // PSP:50 INT 21h, RETF
constexpr uint16_t PspFcb1 = 0x5C;         // PSP:5C the first FCB, from the command line
constexpr uint16_t PspDefaultDta = 0x80;   // PSP:80 the DTA at start, over the command tail
constexpr uint16_t PspTailLength = 0x80;   // PSP:80 length of the command tail
constexpr uint16_t PspTail = 0x81;         // PSP:81 the command tail, ended by 0Dh
constexpr uint16_t PspSize = 0x100;        // the program follows at PSP:100

// ---- memory control blocks: the paragraph before each block ------------------------------
constexpr uint16_t McbType = 0x00;         // 'M', or 'Z' for the last block of the chain
constexpr uint16_t McbOwner = 0x01;        // owner's PSP, 0 when free
constexpr uint16_t McbSize = 0x03;         // paragraphs of the block
constexpr uint16_t McbName = 0x08;         // DOS 4+: the owner's name, 8 characters
constexpr uint8_t McbNext = 'M';
constexpr uint8_t McbLast = 'Z';

// ---- DOS's list of lists (INT 21h AH=52h: ES:BX) -----------------------------------
constexpr uint16_t LolFirstMcb = (uint16_t)-2;  // LoL-2: segment of the first MCB
constexpr uint16_t LolFirstUmb = 0x66;          // DOS 5+: first upper-memory MCB, FFFFh if none

// ---- DOS's swappable data area (INT 21h AX=5D06h: DS:SI) --------------------------------
constexpr uint16_t SdaCriticalFlag = 0x00;  // nonzero while a critical error is handled
constexpr uint16_t SdaInDos = 0x01;         // the InDOS count (INT 21h AH=34h gives its address)

// ---- DOS error numbers (AX after a failed INT 21h call) -----------------------------------
constexpr uint16_t DosErrFunction = 1;       // invalid function
constexpr uint16_t DosErrNotFound = 2;       // file not found
constexpr uint16_t DosErrPath = 3;           // path not found
constexpr uint16_t DosErrNoHandles = 4;      // too many open files
constexpr uint16_t DosErrAccess = 5;         // access denied
constexpr uint16_t DosErrHandle = 6;         // invalid handle
constexpr uint16_t DosErrMcb = 7;            // memory control blocks destroyed
constexpr uint16_t DosErrMemory = 8;         // insufficient memory
constexpr uint16_t DosErrBlock = 9;          // invalid memory block address
constexpr uint16_t DosErrAccessCode = 12;    // invalid access code
constexpr uint16_t DosErrDrive = 15;         // invalid drive
constexpr uint16_t DosErrNotSameDevice = 17; // not the same device
constexpr uint16_t DosErrExists = 80;        // file exists
constexpr uint16_t DosErrFail = 83;          // fail on INT 24h
