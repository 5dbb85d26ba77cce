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
#include <cstring>
#include <mutex>
#include <unordered_map>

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

// The corrupt-data warnings of each decoder, counted as the decoder gives them: after a step the
// message code may already be that of a later note (the end of the image, say), so the warning
// is judged when it is given. The counting goes between the decoder and the message function its
// owner gave it, until the decoder is destroyed.
using EmitMessage = void (*)(j_common_ptr, int);
struct Counted {
    EmitMessage owners = nullptr;
    long damage = 0;
    int code = 0;  ///< the last damage's message, to fail with
    decltype(jpeg_error_mgr::msg_parm) parameters{};
};
std::mutex g_countedMutex;
std::unordered_map<const jpeg_error_mgr*, Counted>& CountedDecoders() {
    static auto* counted = new std::unordered_map<const jpeg_error_mgr*, Counted>;
    return *counted;
}

void CountingEmitMessage(j_common_ptr cinfo, int level) {
    EmitMessage owners = nullptr;
    {
        std::lock_guard lock(g_countedMutex);
        auto it = CountedDecoders().find(cinfo->err);
        if (it == CountedDecoders().end()) return;
        if (level < 0 && IsCorruptData(*cinfo->err)) {
            ++it->second.damage;
            it->second.code = cinfo->err->msg_code;
            std::memcpy(&it->second.parameters, &cinfo->err->msg_parm, sizeof cinfo->err->msg_parm);
        }
        owners = it->second.owners;
    }
    if (owners) owners(cinfo, level);
}

// The corrupt-data warnings the decoder has given so far; starts counting on a new one.
long DamageSeen(j_decompress_ptr cinfo) {
    std::lock_guard lock(g_countedMutex);
    jpeg_error_mgr* error = cinfo->err;
    if (error->emit_message != &CountingEmitMessage) {
        CountedDecoders()[error] = {error->emit_message, 0};
        error->emit_message = &CountingEmitMessage;
    }
    return CountedDecoders()[error].damage;
}

// A new corrupt-data warning during the step becomes the decoder's error, which the caller (the
// image library, or whoever decodes) catches as it catches any decoding error.
void FailOnNewDamage(j_decompress_ptr cinfo, long damageBefore) {
    if (DamageSeen(cinfo) <= damageBefore) return;
    {
        // The error names the damage, not whatever note came after it.
        std::lock_guard lock(g_countedMutex);
        const Counted& counted = CountedDecoders()[cinfo->err];
        cinfo->err->msg_code = counted.code;
        std::memcpy(&cinfo->err->msg_parm, &counted.parameters, sizeof cinfo->err->msg_parm);
    }
    cinfo->err->error_exit(reinterpret_cast<j_common_ptr>(cinfo));
}

}  // namespace

extern "C" {

JDIMENSION jpeg_read_scanlines(j_decompress_ptr cinfo, JSAMPARRAY scanlines, JDIMENSION maxLines) {
    using Function = JDIMENSION (*)(j_decompress_ptr, JSAMPARRAY, JDIMENSION);
    static const Function next = Next<Function>("jpeg_read_scanlines");
    if (!next) ERREXIT(cinfo, JERR_NOT_COMPILED);
    const long before = DamageSeen(cinfo);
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
    const long before = DamageSeen(cinfo);
    const boolean done = next(cinfo);
    FailOnNewDamage(cinfo, before);
    return done;
}

// The decoder goes: its message function is its owner's again, and its count goes.
void jpeg_destroy_decompress(j_decompress_ptr cinfo) {
    using Function = void (*)(j_decompress_ptr);
    static const Function next = Next<Function>("jpeg_destroy_decompress");
    if (cinfo && cinfo->err) {
        std::lock_guard lock(g_countedMutex);
        auto it = CountedDecoders().find(cinfo->err);
        if (it != CountedDecoders().end()) {
            if (cinfo->err->emit_message == &CountingEmitMessage)
                cinfo->err->emit_message = it->second.owners;
            CountedDecoders().erase(it);
        }
    }
    if (next) next(cinfo);
}

}  // extern "C"

namespace tamsel::engine {

bool StrictJpegDecoding() {
    return dlsym(RTLD_NEXT, "jpeg_read_scanlines") != nullptr;
}

}  // namespace tamsel::engine
