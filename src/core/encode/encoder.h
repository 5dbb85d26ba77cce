// The writer: a finished image in, one output file out. Used by the engine only.
#pragma once

#include <vips/vips8>

#include <filesystem>
#include <optional>

#include "tamsel/batch/request.h"
#include "tamsel/util/attributes.h"
#include "tamsel/util/status.h"
#include "tamsel/util/util.h"

namespace tamsel::engine {

/// A finished image and everything the writer needs to encode it.
struct EncodeJob {
    vips::VImage image;      ///< final pixels, upright, in the colour space to write
                             ///< (CMYK for code 13), carrying the source's metadata fields
                             ///< (exif-data, xmp-data, iptc-data, icc-profile-data, …)
    int32_t outputType = 0;  ///< resolved code, never 0
    double quality = 0.0;    ///< 0 … 1
    bool preserveMetadata = false;
    /// With preserveMetadata: where the picture was taken is left out (GPS, XMP and IPTC
    /// location fields); metadata that cannot be read, and so cannot be vouched for, goes whole.
    bool withoutLocation = false;
    /// output_colour: kSrgb converts the pixels from their profile to sRGB and embeds a compact
    /// sRGB profile where the format holds one (CMYK TIFF stays CMYK).
    int32_t colour = output_colour::kKeep;
    OutputResolution resolution;  ///< dots per inch to write
    std::filesystem::path destination;
    std::optional<NumberedName> newName;  ///< set: never replace a file (see ImageConversion)
    std::optional<AttributeSet> attributes;
    std::filesystem::path* writtenPath = nullptr;  ///< receives where the output was put
    /// Largest file allowed, in bytes; 0 for no limit. Quality-driven formats get the highest
    /// quality, at most the requested one, whose file fits; the others fail when too large.
    uint64_t maxBytes = 0;
    /// The JPEG optimizer goes over the output: the size search makes JPEG files with optimized
    /// Huffman tables, the bytes the optimizer would leave, so that it counts the final size.
    bool jpegOptimized = false;
};

/// What the writer chose.
struct WriteOutcome {
    int quality = 0;  ///< quality written, in percent; 0 for formats without one
    /// What the search for a largest file size cost, in encodes of the whole image (an encode of
    /// a sample counts its share of the rows); 0 without a search.
    double searchCost = 0;
};

/// Encodes the image for its output type and writes it atomically to the destination (temporary
/// file in the same folder, renamed into place), applying the attribute set. Fails with no file
/// for codes nothing here can write, and for a file over job.maxBytes. Never throws.
Status WriteOutputImage(const EncodeJob& job, WriteOutcome* outcome = nullptr);

}  // namespace tamsel::engine
