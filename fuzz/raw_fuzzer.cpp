// Fuzzes camera RAW files through LibRaw: the header read of the file test, and conversions that
// develop the file or take its embedded preview, under a small pixel limit (and the memory limit
// LibRaw takes from it). Every file is read as a RAW file would be, whatever it holds: the first
// byte of the input picks the choices, the rest is the file. A conversion succeeds with an
// output, or fails with a reason and writes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "conversion_support.h"
#include "tamsel/encode/formats.h"
#include "tamsel/engine/engine.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("OMP_NUM_THREADS", "1", 1);  // LibRaw's parallel loops, one thread as libvips
    return tamsel::fuzz::InitializeConversionTarget();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tamsel;
    if (size < 2 || size > fuzz::kMaxInputBytes) return -1;
    const uint8_t choices = data[0];
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::filesystem::path source = fuzz::WriteScratch("in.dng", bytes);
    const std::filesystem::path output = fuzz::ScratchFolder() / "out.img";

    EngineLimits limits;
    limits.maxPixels = 1 << 20;
    Result<SourceHeader> header = ReadSourceHeader(source, limits);
    if (header && (header->width <= 0 || header->height <= 0))
        fuzz::Violated("a header without a size");
    if (!header && header.message().empty()) fuzz::Violated("a refused header without a reason");

    ImageConversion request;
    request.conversionOptions.outputType =
        (choices & 1) ? output_type::kTiff : output_type::kJpeg;  // 16 and 8 bits
    request.conversionOptions.compressionQuality = 0.8;
    request.conversionOptions.preserveMetadata = (choices & 2) != 0;
    request.conversionOptions.rawDevelop = (choices & 4) != 0;
    request.resizeOptions.scaleType = 2;  // fit to the box
    request.resizeOptions.keepAspectRatio = 1;
    request.resizeOptions.resample = (choices & 8) == 0;
    request.resizeOptions.sizeUnit = 2;  // pixels
    request.resizeOptions.requestedWidth = 4 + (choices >> 4) * 4;
    request.resizeOptions.requestedHeight = 4 + (choices >> 4) * 4;
    request.limits = limits;
    ConversionResult result = ConvertImageFormatFromURL(source, output, request, {});
    fuzz::CheckConversionOutcome(result.ok, result.error, output);
    fuzz::ClearScratch();
    return 0;
}
