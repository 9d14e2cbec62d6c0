// SPDX-License-Identifier: GPL-3.0-or-later
// The subcommands of tvr as functions: each returns true on success and
// otherwise leaves a message in err; none changes a file when it fails.
#pragma once
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/tvr/import.h"
#include "tools/tvr/log.h"
#include "tools/tvr/preview.h"
#include "tools/tvr/screen.h"

namespace tvr {

namespace fs = std::filesystem;

// Each command takes the files it reads and writes, then one struct of its
// options, then where it reports (a command that writes a file reports it
// through log, tools/tvr/log.h; info writes its report to out), and err last.
bool ImportCommand(const fs::path& picture, const fs::path& out, const ImportOptions& o, Log log,
                   std::string& err);
struct ExportOptions {
    int scale = 0;          // 0: 320 x 200 as stored; N: square pixels, N columns a pixel
    bool evenRows = false;  // with a scale: every row round(1.2 N) rows tall
};
bool ExportCommand(const fs::path& in, const fs::path& out, const ExportOptions& o, Log log, std::string& err);
struct InfoOptions {
    std::optional<int> delayMs{};  // nullopt: an intro's own delay, else 1
    // An intro's program part is compared with the player stub, when one is
    // given, a packed intro's with the packed player stub.
    std::optional<fs::path> stub{};
    std::optional<fs::path> packedStub{};
};
bool InfoCommand(const fs::path& in, const InfoOptions& o, std::ostream& out, std::string& err);
// The report of a packed intro: its layout, then the same figures.
bool PackedInfo(const std::string& name, const Loaded& l, int delayMs, std::ostream& out, std::string& err);
struct IntroCommandOptions {
    IntroOptions intro{};    // the intro's option bytes
    fs::path stub{};         // the player stub
    ImportOptions import{};  // how a picture comes in
    bool pack = false;       // a packed intro (tools/tvr/pack.h) over the packed stub TVR_PAK.EXE
};
bool IntroCommand(const fs::path& in, const fs::path& out, const IntroCommandOptions& o, Log log, std::string& err);
struct PreviewCommandOptions {
    PreviewOptions show{};
    std::optional<fs::path> wav{};  // the sound too; with an empty out, the sound alone
    int sampleRate = 22050;
    std::string format{};  // "png" (animated) or "gif"; empty: from the output's name, png for "-"
};
bool PreviewCommand(const fs::path& intro, const fs::path& out, const PreviewCommandOptions& o, Log log,
                    std::string& err);

// The palette --remap maps pictures onto, into o: a screen file's or an
// intro's 768 bytes as they are, or an indexed picture's own entries (on the
// DAC's grid; those tvr export kept above 63 as they were).
bool LoadRemapPalette(const fs::path& from, ImportOptions& o, std::string& err);

// A screen file, or a picture imported with the given options, told apart
// by content; anything else is refused with what it is.  Of a picture,
// summary says how it came in (as import reports it), and log hears its
// stages.
bool ScreenFromInput(const fs::path& in, const ImportOptions& o, Screen& out, std::string& err,
                     std::string* summary = nullptr, Log* log = nullptr);

// The player stub tvr takes when none is given: TVR_EXE.EXE in the first of
// StubPlaces that has it; in the first place when none does.
fs::path DefaultStub();
// Where tvr looks for the player stubs, in order: the build tree's dos/ when
// tvr runs from a build tree of this project (BUILD/tools/tvr beside its
// BUILD/CMakeCache.txt), the installation's StubInstallDir when tvr is
// PREFIX/bin/tvr, then StubInstallDir under the prefix it was built for.
std::vector<fs::path> StubPlaces();
// Where an installation keeps the DOS programs, relative to its prefix.
extern const char* const StubInstallDir;
// The packed stub beside it: TVR_PAK.EXE in the same folder.
fs::path DefaultPackedStub();

}  // namespace tvr
