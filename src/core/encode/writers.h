// The writers of the formats that libvips has no saver for: Apple icons and PDF.
#pragma once

#include <vips/vips8>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tamsel/request.h"
#include "tamsel/status.h"
#include "tamsel/util.h"

namespace tamsel::encode {

/// Releases a blob that a libvips saver returned.
struct BlobDeleter {
    void operator()(VipsBlob* blob) const { vips_area_unref(VIPS_AREA(blob)); }
};
using BlobPtr = std::unique_ptr<VipsBlob, BlobDeleter>;

/// The bytes of a blob that a libvips saver returned; takes ownership of the blob.
std::string TakeBlobBytes(VipsBlob* blob);

/// The square icon sizes written for an image whose larger side is `side` pixels: every standard
/// size (16, 32, 64, 128, 256, 512, 1024) up to and including that side, so nothing is blown up
/// beyond the pixels there are; 16 alone for an image smaller than that.
std::vector<int> IcnsSizes(int side);

/// An icon file ("icns") of PNG-compressed elements, one per size of IcnsSizes: the image scaled
/// to fit the square, centred on a transparent background. The image is 8-bit sRGB(A).
/// Throws vips::VError on a libvips failure.
std::string EncodeIcns(const vips::VImage& image);

/// A JPEG XL file (bare codestream or boxed) with the Exif block (as libvips keeps it, with or
/// without its "Exif" name) and the XMP packet added as boxes; unchanged when both are empty or
/// the bytes are not JPEG XL.
std::string WithJxlMetadata(std::string file, std::string_view exif, std::string_view xmp);

/// Writes a one-page PDF to the file: the page is pixels × 72 ÷ dpi points on each axis and the
/// image fills it. The image is 8-bit sRGB(A).
Status WritePdf(const vips::VImage& image, OutputResolution resolution, AtomicFile& file);

}  // namespace tamsel::encode
