// SPDX-License-Identifier: GPL-3.0-or-later
// WebP pictures through libwebp: still ones, and of an animated one its
// first frame as it shows on the canvas.
#include <webp/decode.h>
#include <webp/demux.h>

#include "tools/tvr/readers.h"

namespace tvr {
namespace {

// Decodes a WebP file held in memory into RGB over a background colour. DecodeWebp checks the RIFF
// length, then the bitstream's features, then the canvas size and frame count through a demuxer.
// Only when the size is within the limit does it make the animation decoder, which handles still
// and animated files alike and hands back a whole canvas. WebpWhy words libwebp's status codes for
// the error message; a code it does not list is reported as damage.
std::string WebpWhy(VP8StatusCode code) {
    switch (code) {
    case VP8_STATUS_NOT_ENOUGH_DATA: return Truncated();
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "a kind of WebP that libwebp does not decode";
    default: return "the data is damaged";
    }
}

}  // namespace

bool DecodeWebp(const std::vector<uint8_t>& bytes, Picture& out, const Rgb& background, std::string& err) {
    auto fail = [&](const std::string& why) {
        err = "not a readable WebP picture: " + why;
        return false;
    };
    // RIFF, the size of what follows, WEBP.
    if (bytes.size() < 12) return fail(Truncated());
    // The size is little-endian and leaves out the first 8 bytes, so a stored 26 means a file of
    // 34 bytes.
    uint64_t declared = 8 + ((uint64_t)bytes[4] | (uint64_t)bytes[5] << 8 | (uint64_t)bytes[6] << 16 | (uint64_t)bytes[7] << 24);
    if (declared > bytes.size())
        return fail(std::string(Truncated()) + ": " + std::to_string(bytes.size()) + " bytes where its header needs " +
                    std::to_string(declared));
    WebPBitstreamFeatures features;
    VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
    if (status != VP8_STATUS_OK) return fail(WebpWhy(status));
    // This only points into bytes, and bytes after the declared end are left out.
    WebPData data{bytes.data(), (size_t)declared};
    WebPDemuxer* demux = WebPDemux(&data);
    if (!demux) return fail("the data is damaged");
    uint32_t w = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH), h = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
    uint32_t frames = WebPDemuxGetI(demux, WEBP_FF_FRAME_COUNT);
    WebPDemuxDelete(demux);
    if (!FitsLimit(w, h)) {
        err = TooLargeMessage(w, h);
        return false;
    }
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return fail("libwebp refused its options");
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    WebPAnimDecoder* dec = WebPAnimDecoderNew(&data, &options);
    if (!dec) return fail("the data is damaged");
    uint8_t* canvas = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(dec, &canvas, &timestamp) || !canvas) {
        WebPAnimDecoderDelete(dec);
        // The frame's own decoder says why.
        WebPDecoderConfig config;
        // The animation decoder reports only success or failure, so a still picture is decoded
        // once more just for its status code. WebPDecode does not take animations; those are
        // reported as damaged.
        WebPInitDecoderConfig(&config);
        config.output.colorspace = MODE_RGBA;
        status = features.has_animation ? VP8_STATUS_BITSTREAM_ERROR : WebPDecode(bytes.data(), bytes.size(), &config);
        WebPFreeDecBuffer(&config.output);
        return fail(WebpWhy(status == VP8_STATUS_OK ? VP8_STATUS_BITSTREAM_ERROR : status));
    }
    // The canvas belongs to the decoder, so it must be copied out before the decoder is deleted.
    RgbaOver(canvas, (int)w, (int)h, background, out);
    out.frames = frames >= 1 ? (int)frames : 1;
    WebPAnimDecoderDelete(dec);
    return true;
}

}  // namespace tvr
