// Fuzzes a whole conversion of small images: decoding any bytes, the engine's geometry and
// rendering, and the encoders, with a small pixel limit as the image libraries' fuzzers use.
// A conversion succeeds with a complete output, or fails with a reason and writes nothing. The
// conversion takes the way it takes in a run: the settings and the entry travel as a worker's
// messages, the worker's entry converts, and its result travels back; the same bytes are also
// handed to the message readers as if a worker had sent them.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "batch/internal.h"
#include "conversion_support.h"
#include "tamsel/encode/formats.h"

namespace {

const char* const kNames[] = {"in.jpg", "in.png", "in.gif", "in.tif", "in.webp",
                              "in.bmp", "in.psd", "in.tga", "in.ico", "in.sgi"};
const int32_t kOutputTypes[] = {tamsel::output_type::kKeep, tamsel::output_type::kJpeg,
                                tamsel::output_type::kPng,  tamsel::output_type::kTiff,
                                tamsel::output_type::kGif,  tamsel::output_type::kCmykTiff,
                                tamsel::output_type::kWebp, tamsel::output_type::kBmp};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    return tamsel::fuzz::InitializeConversionTarget();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tamsel;
    if (size < 8 || size > fuzz::kMaxInputBytes) return -1;
    FuzzedDataProvider input(data, size);
    const std::string name = kNames[input.ConsumeIntegralInRange<size_t>(0, std::size(kNames) - 1)];
    ImageConversion request;
    request.conversionOptions.outputType =
        kOutputTypes[input.ConsumeIntegralInRange<size_t>(0, std::size(kOutputTypes) - 1)];
    request.conversionOptions.compressionQuality = input.ConsumeProbability<double>();
    request.conversionOptions.preserveMetadata = input.ConsumeBool();
    request.resizeOptions.scaleType = input.ConsumeIntegralInRange<int32_t>(0, 6);
    request.resizeOptions.keepAspectRatio =
        request.resizeOptions.scaleType == 3 || request.resizeOptions.scaleType == 4 ? 0 : 1;
    request.resizeOptions.resample = input.ConsumeBool();
    request.resizeOptions.allowUpsampling = input.ConsumeBool();
    request.resizeOptions.sharpen = input.ConsumeBool();
    request.resizeOptions.sizeUnit = input.ConsumeIntegralInRange<int32_t>(1, 6);
    request.resizeOptions.requestedWidth = input.ConsumeIntegralInRange<int>(1, 200);
    request.resizeOptions.requestedHeight = input.ConsumeIntegralInRange<int>(1, 200);
    request.limits.maxPixels = 1 << 20;
    const std::string bytes = input.ConsumeRemainingBytesAsString();

    const std::filesystem::path source = fuzz::WriteScratch(name, bytes);
    const std::filesystem::path output = fuzz::ScratchFolder() / "out.img";

    size_t index = 0;
    FileResult damaged;
    batch::RunSettings ignored;
    int threads = 0;
    int32_t jobs = 0;
    batch::EntryJob ignoredJob;
    (void)batch::DecodeResult(bytes, index, damaged);
    (void)batch::DecodeSettings(bytes, ignored, threads, jobs);
    (void)batch::DecodeJob(bytes, ignoredJob);

    batch::RunSettings settings;
    settings.request = request;
    batch::RunSettings received;
    if (!batch::DecodeSettings(batch::EncodeSettings(settings, 1, 1), received, threads, jobs))
        fuzz::Violated("the settings did not reach the worker");
    batch::EntryJob job;
    if (!batch::DecodeJob(batch::EncodeJob({0, source, output, 0, std::nullopt, {}}), job))
        fuzz::Violated("the entry did not reach the worker");
    FileResult converted = batch::ConvertEntry(job, received);
    FileResult back;
    if (!batch::DecodeResult(batch::EncodeResult(0, converted), index, back))
        fuzz::Violated("the result did not come back");
    fuzz::CheckConversionOutcome(back.state == FileResult::State::Converted, back.error, output);
    fuzz::ClearScratch();
    return 0;
}
