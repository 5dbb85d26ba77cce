// The conversion request: one source file and one set of options in, one output file out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "tamsel/util/attributes.h"
#include "tamsel/util/util.h"

namespace tamsel {

/// What metadata outputs keep (the metadata option's codes).
namespace metadata_mode {
inline constexpr int32_t kKeep = 0;        ///< all of the source's metadata
inline constexpr int32_t kStrip = 1;       ///< none (the colour profile stays with the pixels)
inline constexpr int32_t kNoLocation = 2;  ///< all but where the picture was taken
}  // namespace metadata_mode

/// What colours outputs get (the colour option's codes).
namespace output_colour {
inline constexpr int32_t kKeep = 0;  ///< the source's colour space and profile
inline constexpr int32_t kSrgb = 1;  ///< converted to sRGB, with a compact sRGB profile
}  // namespace output_colour

/// Output format options.
struct ImageConversionOptions {
    int32_t outputType = 0;           ///< output type code; 0 keeps the source's format
    double compressionQuality = 0.0;  ///< lossy quality, 0.0 to 1.0
    uint8_t preserveMetadata = 0;     ///< copy the source's metadata into the output
    /// With preserveMetadata: leave out where the picture was taken (the GPS data, and the
    /// location fields of XMP and IPTC).
    uint8_t withoutLocation = 0;
    int32_t outputColour = output_colour::kKeep;  ///< output_colour
    /// Largest output file in bytes, 0 for no limit: lossy outputs get the highest quality (at
    /// most compressionQuality) whose file fits; any output over it fails and writes nothing.
    uint64_t maxBytes = 0;
    /// Camera RAW sources are always developed; without it, an embedded preview at least as
    /// large as the output stands in for the development where the output has 8-bit samples.
    uint8_t rawDevelop = 0;
    /// The JPEG optimizer goes over JPEG outputs after they are written: a size limit then counts
    /// the bytes it leaves (Huffman tables optimized), not the larger ones it starts from.
    uint8_t jpegOptimized = 0;
};

/// Size and resolution options.
struct ImageResizeOptions {
    uint8_t keepAspectRatio = 0;      ///< scale both axes by the same factor
    uint8_t resample = 0;             ///< 1: new pixels; 0: keep pixels, change only the resolution
    uint8_t allowUpsampling = 0;      ///< results larger than the source are allowed
    uint8_t sharpen = 0;              ///< sharpen the scaled image
    int64_t requestedResolution = 0;  ///< dots per inch; 0 or less keeps the source's own
    double requestedWidth = 0.0;      ///< in sizeUnit
    double requestedHeight = 0.0;     ///< in sizeUnit
    int32_t sizeUnit = 0;             ///< 1 percent, 2 pixels, 3 inches, 4 cm, 5 mm, 6 points
    int32_t scaleType = 0;  ///< 0 fit width, 1 fit height, 2 fit rectangle, 3 centre crop,
                            ///< 4 stretch, 5 fill rectangle, 6 fill and crop
};

/// Dots per inch on the two axes.
struct OutputResolution {
    double horizontal = 72.0;
    double vertical = 72.0;
};

/// The default pixel limit: 268,402,689 is 16383², the common limit of image libraries.
inline constexpr uint64_t kDefaultMaxPixelsSide = 16383;
inline constexpr uint64_t kDefaultMaxPixels = kDefaultMaxPixelsSide * kDefaultMaxPixelsSide;
/// The largest pixel limit a setting may raise it to (a terapixel); a stored value outside
/// 1 … kLargestMaxPixels is not a limit and gives the default.
inline constexpr uint64_t kLargestMaxPixels = 1000000000000;

/// Limits the engine enforces before it decodes anything.
struct EngineLimits {
    /// Largest number of pixels (width × height) a source may declare; it bounds memory against
    /// decompression bombs.
    uint64_t maxPixels = kDefaultMaxPixels;
};

/// The request of one conversion. Filled once per run, copied for every image, completed with
/// the two file locations and the source's attribute set.
struct ImageConversion {
    uint8_t conversionEnabled = 0;  ///< 1 once the request is filled and checked
    ImageConversionOptions conversionOptions;
    ImageResizeOptions resizeOptions;
    std::filesystem::path sourceFileURL;
    std::filesystem::path outputFileURL;
    /// Set when the output must not replace any file: outputFileURL is this name, and when a file
    /// of that name appears before the output is in place (another program, another run), the
    /// output takes the next free number after it instead.
    std::optional<NumberedName> newOutputName;
    std::optional<AttributeSet> fileAttributes;
    EngineLimits limits;
};

/// What one conversion did.
struct ConversionResult {
    bool ok = false;
    std::string error;        ///< the reason, when not ok
    int32_t writtenType = 0;  ///< the format actually written (a code of the format table)
    std::filesystem::path writtenPath;  ///< where the output was put, when ok
    int32_t qualityUsed = 0;  ///< quality written in percent, when the size limit chose it
};

}  // namespace tamsel
