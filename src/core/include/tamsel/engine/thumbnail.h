// Small previews of sources for the image list, and the PNG files a thumbnail cache keeps them in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tamsel/batch/request.h"
#include "tamsel/util/status.h"

namespace tamsel {

/// Pixels of a thumbnail: 8-bit sRGB with alpha, row after row, width × height × 4 bytes.
struct ThumbnailImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
};

/// Text chunks of a PNG, key and value, in file order.
using PngText = std::vector<std::pair<std::string, std::string>>;

/// A thumbnail of a source: upright by its orientation, reduced to fit a box of `box` × `box`
/// pixels (never enlarged), decoded at a reduced size where the decoder can (JPEG, WebP). The
/// source is read by descriptor, like a conversion, and refused above limits.maxPixels (a
/// failure of the TooLarge kind). Any thread; never throws.
Result<ThumbnailImage> MakeThumbnail(const std::filesystem::path& file, int box,
                                     const EngineLimits& limits = {});

/// A PNG of the pixels with the given text chunks. Any thread; never throws.
Result<std::string> EncodeThumbnailPng(const ThumbnailImage& image, const PngText& text);

/// What a thumbnail PNG holds: its pixels (as RGBA) and its text chunks. Larger than `maxBox`
/// on either side is refused. Any thread; never throws.
struct ThumbnailPng {
    ThumbnailImage image;
    PngText text;
};
Result<ThumbnailPng> ReadThumbnailPng(std::string_view bytes, int maxBox = 1024);

}  // namespace tamsel
