// SPDX-License-Identifier: GPL-3.0-or-later
// The suite's version, the one place it is written: the DOS programs' titles
// are built from it here, tvr reports it, and the build reads it from this
// line for the project's version and the Debian package's.
#pragma once

#define TVR_VERSION "1.01"

// The titles the programs' banners and messages start with.
#define TVR_TITLE "Tavrolin v" TVR_VERSION
#define TVR_SHORT_TITLE "TVR v" TVR_VERSION
