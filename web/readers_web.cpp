// SPDX-License-Identifier: GPL-3.0-or-later
// The WebP and TIFF readers are not in the WebAssembly build yet (libwebp
// and libtiff are not built for it): such a picture is refused with a
// message that says so, like any picture tvr cannot read.
#include "tools/tvr/readers.h"

namespace tvr {

bool DecodeWebp(const std::vector<uint8_t>&, Picture&, const Rgb&, std::string& err) {
    err = "WebP pictures are not read in the browser yet; convert it to PNG, or use tvr on a computer";
    return false;
}
bool DecodeTiff(const std::vector<uint8_t>&, Picture&, const Rgb&, std::string& err) {
    err = "TIFF pictures are not read in the browser yet; convert it to PNG, or use tvr on a computer";
    return false;
}

}  // namespace tvr
