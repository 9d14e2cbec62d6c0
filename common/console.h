// SPDX-License-Identifier: GPL-3.0-or-later
// Console and PC services: text console, keyboard, video BIOS, speaker,
// delay and DOS files, written once over the machine seam (machine/pc.h).
// Each section's code is a file of its own (common/console.cpp lists them).
#pragma once
#include <stdint.h>

// ---- strings ----------------------------------------------------------------
// Texts are NUL-terminated, at most 255 characters; file names at most 79.
constexpr int MaxText = 255;
constexpr int MaxFileName = 79;

int TextLength(const char* s);
// Copies at most max characters of src into dst (which holds max + 1).
void CopyText(char* dst, const char* src, int max);
// Appends src to dst, keeping dst to at most max characters.
void AppendText(char* dst, const char* src, int max);
bool SameText(const char* a, const char* b);

// ---- program start and end ------------------------------------------------------
// Runs a program: the console's start-up, then main, then ExitProgram(0).
void RunProgram(void (*main)());
[[noreturn]] void ExitProgram(uint8_t code);
// What ends the program on Ctrl+Break once the console has written "^C",
// with code 255: ExitProgram, or a program's own end that cleans up first
// and then calls it (it must not return).
extern void (*BreakEnd)(uint8_t code);
// Gives back what the console's start-up took over (the Ctrl+Break, Ctrl+C and
// critical-error vectors and the DOS break flag) and silences the speaker;
// ExitProgram does this, and a program that stays resident calls it first.
void UndoConsoleStartup();

// ---- console and keyboard ---------------------------------------------------------
void SetForeground(uint8_t c);
void SetBackground(uint8_t c);
uint8_t TextAttr();                       // background * 16 + foreground
void MoveCursor(uint8_t col, uint8_t row);  // 1-based, window-relative
void SetWindow(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom);
void ClearWindow();
void WriteText(const char* s);
void WriteChar(char ch);
void WriteNumber(int32_t n);
void NewLine();
// Reads an edited line into out (at most max characters, max 1..255).
void ReadLine(char* out, int max);
uint8_t GetKey();
bool KeyWaiting();
void SetTextMode80();
uint8_t CursorCol();  // window-relative, 1-based
uint8_t CursorRow();

// ---- video BIOS -----------------------------------------------------------------
uint8_t GetVideoMode();
void SetVideoMode(uint8_t mode);
void ReadDacBlock(uint16_t first, uint16_t count, uint8_t* buffer);
void WriteDacBlock(uint16_t first, uint16_t count, const uint8_t* buffer);

// ---- speaker and delay ------------------------------------------------------------
void SpeakerOn(uint16_t hz);
void SpeakerOff();
void DelayMs(uint16_t ms);

// ---- files and DOS -------------------------------------------------------------------
struct FileVar {
    char name[MaxFileName + 1];
    bool open;
    uint16_t handle;
};

// Access modes of OpenFile.  Files that are only read are opened for reading.
constexpr uint8_t OpenReadOnly = 0;
constexpr uint8_t OpenReadWrite = 2;

void AssignFile(FileVar& f, const char* name);
void OpenFile(FileVar& f, const char* name, uint8_t mode = OpenReadOnly);
void CreateFile(FileVar& f, const char* name);
// Creates a file only when no file of that name exists (DOS error 80 otherwise).
void CreateNewFile(FileVar& f, const char* name);
// Creates a file under a name DOS makes up, used by nothing in the directory
// dir, which ends in '\' (".\" for the current one) and has at most 66
// characters; f then names the file.  DOS 3.0 and later.
void CreateUniqueFile(FileVar& f, const char* dir);
// ReadBlock/WriteBlock with a count pointer report the count; without one,
// a short transfer is a failure (100 read, 101 write).
uint16_t ReadBlock(FileVar& f, void* buffer, uint16_t n, uint16_t* count = nullptr);
uint16_t WriteBlock(FileVar& f, const void* buffer, uint16_t n, uint16_t* count = nullptr);
// The same from and to far memory (video memory).
uint16_t ReadBlockFar(FileVar& f, uint16_t seg, uint16_t off, uint16_t n, uint16_t* count = nullptr);
uint16_t WriteBlockFar(FileVar& f, uint16_t seg, uint16_t off, uint16_t n, uint16_t* count = nullptr);
int32_t FileSize(FileVar& f);
void SeekFile(FileVar& f, int32_t pos);
void CloseFile(FileVar& f);
void DeleteFile(FileVar& f);
// Renames the closed file named in f (INT 21h AH=56h); newName must not exist.
void RenameFile(FileVar& f, const char* newName);
uint16_t IoStatus();
int32_t DiskFreeBytes();
// DOS version as major * 256 + minor.
uint16_t DosVersion();
uint16_t OwnPsp();

void GetEnvVar(const char* name, char* out);      // out holds 256
void SearchPath(const char* name, const char* list, char* out);  // out holds 80
// True when DOS reports an entry of that name (a file of any attributes, or a
// directory); false when it does not, or cannot tell.
bool EntryExists(const char* name);
struct PathParts {
    char dir[68];
    char name[9];
    char ext[5];
};
void SplitPath(const char* path, PathParts& parts);
void OwnProgramPath(char* out);  // out holds 256
// The canonical name of a path (INT 21h AH=60h), or false.
bool TrueName(const char* path, char* out);  // out holds 128

// I/O status values beyond the DOS error numbers.
constexpr uint16_t IoShortRead = 100;
constexpr uint16_t IoShortWrite = 101;
constexpr uint16_t IoNotOpen = 103;
constexpr uint16_t IoCritical = 150;
