// Helpers of the engine tests: requests, conversions and decoded outputs.
#pragma once

#include <gtest/gtest.h>
#include <vips/vips8>

#include <filesystem>
#include <string>

#include "images.h"
#include "tamsel/encode/formats.h"
#include "tamsel/engine/engine.h"
#include "testsupport.h"

namespace tamsel::test {

/// A request as the batch fills it: resampling on, no up-sampling, no sharpening.
inline ImageConversion Request(int32_t scaleType, int32_t unit, double width, double height,
                               int32_t outputType = output_type::kPng) {
    ImageConversion r;
    r.conversionEnabled = 1;
    r.conversionOptions.outputType = outputType;
    r.conversionOptions.compressionQuality = 0.95;
    r.resizeOptions.scaleType = scaleType;
    r.resizeOptions.keepAspectRatio = (scaleType == 3 || scaleType == 4) ? 0 : 1;
    r.resizeOptions.resample = 1;
    r.resizeOptions.sizeUnit = unit;
    r.resizeOptions.requestedWidth = width;
    r.resizeOptions.requestedHeight = height;
    return r;
}

/// Runs one conversion and expects it to succeed.
inline vips::VImage Convert(const std::filesystem::path& source,
                            const std::filesystem::path& destination,
                            const ImageConversion& request) {
    ConversionResult result = ConvertImageFormatFromURL(source, destination, request, {});
    EXPECT_TRUE(result.ok) << source << ": " << result.error;
    if (!result.ok) return vips::VImage::black(1, 1);
    return Load(destination);
}

/// Saves an image as a lossless PNG.
inline void SavePng(const vips::VImage& image, const std::filesystem::path& path) {
    SaveImage(image, path, "pngsave", vips::VImage::option()->set("compression", 1));
}

/// The number of open descriptors of this process.
inline int OpenDescriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

}  // namespace tamsel::test
