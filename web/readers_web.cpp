// SPDX-License-Identifier: GPL-3.0-or-later
// The TIFF reader is not in the WebAssembly build yet (libtiff is not built
// for it): such a picture is refused with a message that says so, like any
// picture tvr cannot read.
#include "tools/tvr/readers.h"

namespace tvr {

bool DecodeTiff(const std::vector<uint8_t>&, Picture&, const Rgb&, std::string& err) {
    err = "TIFF pictures are not read in the browser yet; convert it to PNG, or use tvr on a computer";
    return false;
}

}  // namespace tvr
