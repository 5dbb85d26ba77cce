// The writers of the formats that libvips has no saver of its own for: Apple icons, Targa,
// Photoshop and PDF; and what completes the files of its savers.
#pragma once

#include <vips/vips8>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamsel/batch/request.h"
#include "tamsel/util/status.h"
#include "tamsel/util/util.h"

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

/// A Targa file: uncompressed, 8-bit grey, RGB or RGB with alpha (grey with alpha is stored as
/// RGB with alpha), the top row first and the header saying so. The image is 8-bit.
/// Throws vips::VError for an image the format cannot hold.
std::string EncodeTarga(const vips::VImage& image);

/// The JPEG with a JFIF segment holding the resolution in dots per inch: the existing one after
/// the start of image changed, or a new one put there. The lossless optimizer keeps this segment
/// even when it strips every other, so a stripped JPEG still prints at its size.
std::string WithJfifDensity(std::string jpeg, OutputResolution resolution);

/// Sets the pixels per metre of a BMP file's info header.
void SetBmpResolution(std::string& bmp, OutputResolution resolution);

/// The JPEG 2000 file with a resolution box (capture and default display resolution) in its
/// header box.
std::string WithJp2Resolution(std::string jp2, OutputResolution resolution);

/// Whether an ICC profile is one a JPEG 2000 file may carry as a restricted profile, which every
/// reader can apply: an input or display profile of grey by a tone curve, or of RGB by three
/// primaries and their curves, for an image of that many colour bands.
bool IsRestrictedIcc(std::string_view icc, int colourBands);

/// The JPEG 2000 file (the boxed format) with the profile in place of the enumerated colour space
/// where IsRestrictedIcc allows it, and the Exif block (as libvips keeps it, with or without its
/// "Exif" name) and the XMP packet added as "uuid" boxes after the codestream. A bare codestream,
/// or a file whose boxes do not add up, is returned unchanged.
std::string WithJp2Metadata(std::string file, std::string_view icc, int colourBands,
                            std::string_view exif, std::string_view xmp);

/// The XMP packet with every tiff:Orientation set to 1 (the pixels are stored upright).
std::string UprightXmp(std::string xmp);

/// The bytes of one value of a TIFF field type (1 for BYTE and ASCII, 8 for RATIONAL, …); 0 for a
/// type TIFF does not define.
size_t TiffTypeSize(uint32_t type);

/// One tag of a TIFF directory; its value bytes in the byte order of the structure it is in.
struct TiffEntry {
    uint16_t tag = 0, type = 0;
    uint32_t count = 0;
    std::string value;
    bool keepField = false;  ///< value is the entry's 4-byte field as stored, written unchanged
};

/// The tags that describe where a picture comes from: Make, Model, Artist, Copyright, the date,
/// the description and the host of the first directory, the Exif directory (without the source's
/// pixel size) and the GPS directory.
struct TiffTags {
    bool bigEndian = false;
    std::vector<TiffEntry> ifd0, exif, gps;
    bool empty() const;
};

/// Those tags of a classic TIFF file, read through the descriptor; nothing for other files. With
/// cameraRaw, also of the TIFF structures of camera RAW files with signatures of their own
/// (ORF, RW2).
std::optional<TiffTags> TiffTagsOfFile(int fd, bool cameraRaw = false);

/// Those tags of an EXIF block ("Exif\0\0" and a TIFF structure, or the structure alone).
std::optional<TiffTags> TiffTagsOfExif(const void* data, size_t length);

/// An EXIF block holding the tags.
std::string ExifBlock(const TiffTags& tags);

/// The EXIF block (with or without its "Exif" name) with the pixel size of its Exif directory
/// (PixelXDimension, PixelYDimension, where it has them) set to width × height; unchanged when it
/// cannot be read.
std::string WithExifPixelSize(std::string exif, uint32_t width, uint32_t height);

/// The EXIF block with the resolution of its first directory (XResolution, YResolution,
/// ResolutionUnit, where it has them) set to these dots per inch; unchanged when it cannot be
/// read.
std::string WithExifResolution(std::string exif, double horizontalDpi, double verticalDpi);

/// Adds the tags to a classic TIFF file written through fd: a new first directory holding the
/// old one's entries, the tags it lacked and pointers to the Exif and GPS directories goes at
/// the end, and the header points to it. A BigTIFF file is left as it is.
Status AddTiffTags(int fd, const TiffTags& tags);

/// The IPTC records (IIM datasets) of an IPTC field as the image library holds it: the records
/// themselves (from TIFF) or Photoshop image resources holding them (from JPEG). Empty when
/// there are none.
std::string IptcRecords(const void* data, size_t length);

/// IPTC records wrapped as the Photoshop image resources a JPEG's APP13 segment holds.
std::string PhotoshopIptc(const std::string& records);

/// A compact ICC profile of sRGB (version 2, under a kilobyte), for outputs converted to sRGB.
const std::string& CompactSrgbProfile();

/// The EXIF block (with or without its "Exif" name) without where the picture was taken: the
/// pointer to the GPS directory leaves the first directory and the GPS directory's bytes are
/// zeroed, so that every other tag stays where it was. Unchanged when it has none; nothing when
/// the block cannot be read (nothing in it can then be vouched for).
std::optional<std::string> ExifWithoutLocation(std::string exif);

/// The IPTC records without the place they show (content location, city, sub-location,
/// province or state, country code and name); nothing when they cannot be read.
std::optional<std::string> IptcWithoutLocation(std::string_view records);

/// An IPTC field as the image library holds it (bare records, or Photoshop image resources with
/// or without the "Photoshop 3.0" name) with the location left out of its IPTC records, EXIF
/// block and XMP packet; nothing when it cannot be read.
std::optional<std::string> IptcFieldWithoutLocation(std::string_view field);

/// The XMP packet without the location: the GPS properties of the Exif schema, the city, state
/// and country of the Photoshop schema, the IPTC Core location and country code and the IPTC
/// Extension's locations shown and created, whatever prefixes the packet gives their schemas.
/// Nothing when the packet is not well-formed XML.
std::optional<std::string> XmpWithoutLocation(std::string_view xmp);

/// A Photoshop file of one flat image: 8 or 16-bit grey, RGB or CMYK (no alpha), with the
/// resolution, and the colour profile, IPTC, EXIF (camera, location and authorship) and XMP the
/// image carries, as image resources. Throws vips::VError for an image the format cannot hold.
std::string EncodePsd(const vips::VImage& image, OutputResolution resolution);

/// A JPEG XL file (bare codestream or boxed) with the Exif block (as libvips keeps it, with or
/// without its "Exif" name) and the XMP packet added as boxes; unchanged when both are empty or
/// the bytes are not JPEG XL.
std::string WithJxlMetadata(std::string file, std::string_view exif, std::string_view xmp);

/// A WebP file whose Exif chunk starts with the TIFF structure, as the format has it, rather than
/// with the "Exif\0\0" name a JPEG segment puts before it; unchanged otherwise.
std::string WithBareWebpExif(std::string file);

/// Writes a one-page PDF to the file: the page is pixels × 72 ÷ dpi points on each axis and the
/// image fills it. The image is 8-bit sRGB(A).
Status WritePdf(const vips::VImage& image, OutputResolution resolution, AtomicFile& file);

}  // namespace tamsel::encode
