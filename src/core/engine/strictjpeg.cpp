// Damaged JPEG data counted as damage. The JPEG decoder repairs what it cannot read (data cut
// short, an end marker in the middle, zeroed or garbled bytes) by painting the rest grey, and only
// warns; the image library gives up on such warnings only while strips remain to be decoded, so
// damage found in the last strip, which is where garbled data shows, came out as a finished
// picture. Here every decoding step of the library goes through a check of the decoder's own
// count: a corrupt-data warning met during the step ends the decode as an error.
#include <dlfcn.h>

// jpeglib.h needs size_t and FILE first.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <jerror.h>

#include "engine/internal.h"

namespace {

constexpr int kPaddingBytes = 16;

// Warnings that say the compressed data is damaged. Extra bytes before the end marker are not
// among them when the end marker follows: some cameras pad their files so, and every pixel is
// there.
bool IsCorruptData(const jpeg_error_mgr& error) {
    switch (error.msg_code) {
        case JWRN_HIT_MARKER:
        case JWRN_JPEG_EOF:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_MUST_RESYNC:
        case JWRN_NOT_SEQUENTIAL:
        case JWRN_BOGUS_PROGRESSION:
#ifdef JWRN_ARITH_BAD_CODE
        case JWRN_ARITH_BAD_CODE:
#endif
            return true;
        case JWRN_EXTRANEOUS_DATA:
            // A few bytes before the end marker are padding; many are data the decoder did not
            // need, which garbled data leaves behind.
            return error.msg_parm.i[1] != 0xD9 || error.msg_parm.i[0] > kPaddingBytes;
        default:
            return false;
    }
}

template <class Function>
Function Next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// A new corrupt-data warning during the step becomes the decoder's error, which the caller (the
// image library, or whoever decodes) catches as it catches any decoding error.
void FailOnNewDamage(j_decompress_ptr cinfo, long warningsBefore) {
    if (cinfo->err->num_warnings > warningsBefore && IsCorruptData(*cinfo->err)) {
        cinfo->err->error_exit(reinterpret_cast<j_common_ptr>(cinfo));
    }
}

}  // namespace

extern "C" {

JDIMENSION jpeg_read_scanlines(j_decompress_ptr cinfo, JSAMPARRAY scanlines, JDIMENSION maxLines) {
    using Function = JDIMENSION (*)(j_decompress_ptr, JSAMPARRAY, JDIMENSION);
    static const Function next = Next<Function>("jpeg_read_scanlines");
    if (!next) ERREXIT(cinfo, JERR_NOT_COMPILED);
    const long before = cinfo->err->num_warnings;
    const JDIMENSION lines = next(cinfo, scanlines, maxLines);
    // After the last line, the rest of the data up to the end marker is read now rather than
    // when the decode is closed, so that data the picture did not use is seen while an error can
    // still fail it (closing reads the same, and finds it read).
    using Complete = boolean (*)(j_decompress_ptr);
    using Consume = int (*)(j_decompress_ptr);
    static const Complete complete = Next<Complete>("jpeg_input_complete");
    static const Consume consume = Next<Consume>("jpeg_consume_input");
    if (complete && consume && cinfo->output_scanline >= cinfo->output_height) {
        for (int step = 0; step < 1000 && !complete(cinfo); ++step) {
            const int read = consume(cinfo);
            if (read == JPEG_SUSPENDED || read == JPEG_REACHED_EOI) break;
        }
    }
    FailOnNewDamage(cinfo, before);
    return lines;
}

// A progressive file is read whole here, before the first line.
boolean jpeg_start_decompress(j_decompress_ptr cinfo) {
    using Function = boolean (*)(j_decompress_ptr);
    static const Function next = Next<Function>("jpeg_start_decompress");
    if (!next) ERREXIT(cinfo, JERR_NOT_COMPILED);
    const long before = cinfo->err->num_warnings;
    const boolean done = next(cinfo);
    FailOnNewDamage(cinfo, before);
    return done;
}

}  // extern "C"

namespace tamsel::engine {

bool StrictJpegDecoding() {
    return dlsym(RTLD_NEXT, "jpeg_read_scanlines") != nullptr;
}

}  // namespace tamsel::engine
