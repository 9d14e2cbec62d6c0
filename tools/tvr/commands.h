// The subcommands of tvr as functions: each returns true on success and
// otherwise leaves a message in err; none changes a file when it fails.
#pragma once
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "tools/tvr/import.h"
#include "tools/tvr/preview.h"
#include "tools/tvr/screen.h"

namespace tvr {

namespace fs = std::filesystem;

bool ImportCommand(const fs::path& picture, const fs::path& out, const ImportOptions& o, std::ostream& log,
                   std::string& err);
bool ExportCommand(const fs::path& in, const fs::path& out, int scale, std::string& err);
// delayMs: nullopt takes an intro's own delay, else 1.
bool InfoCommand(const fs::path& in, std::optional<int> delayMs, std::ostream& out, std::string& err);
bool IntroCommand(const fs::path& in, const fs::path& out, const IntroOptions& options, const fs::path& stub,
                  const ImportOptions& importOptions, std::string& err);
bool PreviewCommand(const fs::path& intro, const fs::path& out, const std::optional<fs::path>& wav,
                    const PreviewOptions& o, int sampleRate, std::ostream& log, std::string& err);

// A screen file (a name ending in .SCR must be exactly 64775 bytes; any other
// file of exactly that size that does not start like a picture is one too),
// or else a picture imported with the given options.
bool ScreenFromInput(const fs::path& in, const ImportOptions& o, Screen& out, std::string& err);

// The stub beside the tool in the build: ../dos/TVR_EXE.EXE from the folder of
// the running program.
fs::path DefaultStub();

}  // namespace tvr
