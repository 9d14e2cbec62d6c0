// SPDX-License-Identifier: GPL-3.0-or-later
// JPEG pictures through libjpeg(-turbo): baseline and progressive, grey,
// YCbCr and (Adobe) CMYK; a file that stops short is refused, not shown with
// made-up grey at its end.  The EXIF orientation is applied by the caller.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>  // after <cstdio>: it needs FILE and size_t
#include <jerror.h>

#include "tools/tvr/readers.h"

namespace tvr {
namespace {

struct JpegFailure {
    jpeg_error_mgr mgr;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool endedEarly = false, badCode = false;
};

void OnJpegError(j_common_ptr c) {
    JpegFailure* f = (JpegFailure*)c->err;
    (*c->err->format_message)(c, f->message);
    longjmp(f->jump, 1);
}
// Warnings: the data ran out (libjpeg then makes up the rest), or a code in
// the data is not one of the file's own; the others (extra bytes before a
// marker, and the like) leave the picture whole.
void OnJpegMessage(j_common_ptr c, int level) {
    if (level >= 0) return;
    JpegFailure* f = (JpegFailure*)c->err;
    int code = c->err->msg_code;
    if (code == JWRN_JPEG_EOF) f->endedEarly = true;
    if (code == JWRN_HUFF_BAD_CODE) f->badCode = true;
}

struct Decompress {
    jpeg_decompress_struct c{};
    ~Decompress() { jpeg_destroy_decompress(&c); }
};

}  // namespace

bool DecodeJpeg(const std::vector<uint8_t>& bytes, Picture& out, std::string& err) {
    Decompress d;
    JpegFailure failure;
    d.c.err = jpeg_std_error(&failure.mgr);
    failure.mgr.error_exit = OnJpegError;
    failure.mgr.emit_message = OnJpegMessage;
    std::vector<uint8_t> rows;
    if (setjmp(failure.jump)) {
        err = std::string("not a readable JPEG picture: ") +
              (failure.endedEarly ? Truncated() : std::string("the data is damaged (") + failure.message + ")");
        return false;
    }
    jpeg_create_decompress(&d.c);
    jpeg_mem_src(&d.c, bytes.data(), (unsigned long)bytes.size());
    jpeg_read_header(&d.c, TRUE);
    if (failure.endedEarly) {
        err = std::string("not a readable JPEG picture: ") + Truncated();
        return false;
    }
    if (!FitsLimit(d.c.image_width, d.c.image_height)) {
        err = TooLargeMessage(d.c.image_width, d.c.image_height);
        return false;
    }
    bool cmyk = d.c.jpeg_color_space == JCS_CMYK || d.c.jpeg_color_space == JCS_YCCK;
    d.c.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&d.c);
    const int w = (int)d.c.output_width, h = (int)d.c.output_height, n = d.c.output_components;
    rows.resize((size_t)w * n);
    out.width = w;
    out.height = h;
    out.rgb.resize((size_t)w * h * 3);
    // Adobe writes CMYK inverted (0 is full ink), and says so by its marker.
    const bool inverted = d.c.saw_Adobe_marker;
    while (d.c.output_scanline < d.c.output_height) {
        size_t y = d.c.output_scanline;
        JSAMPROW row = n == 3 ? &out.rgb[y * w * 3] : rows.data();
        jpeg_read_scanlines(&d.c, &row, 1);
        if (n == 4) {
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = &rows[(size_t)x * 4];
                for (int k = 0; k < 3; ++k) {
                    unsigned ink = inverted ? p[k] : 255u - p[k], black = inverted ? p[3] : 255u - p[3];
                    out.rgb[(y * w + x) * 3 + k] = (uint8_t)((ink * black + 127) / 255);
                }
            }
        }
    }
    jpeg_finish_decompress(&d.c);
    if (failure.endedEarly || failure.badCode) {
        err = std::string("not a readable JPEG picture: ") + (failure.endedEarly ? Truncated() : "the data is damaged");
        return false;
    }
    return true;
}

}  // namespace tvr
