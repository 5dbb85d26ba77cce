// The writer: turns a finished image into the bytes of its output format, in one place.
#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "encode/encoder.h"
#include "encode/writers.h"
#include "tamsel/encode/formats.h"
#include "tamsel/util/units.h"
#include "tamsel/util/util.h"

namespace tamsel::engine {

namespace {

using vips::VImage;

std::string VipsErrorText(const char* what) {
    std::string text(what ? what : "");
    vips_error_clear();
    // libvips ends every message with a newline; several messages become one line.
    std::string line;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view part(text.data() + start, end - start);
        if (!part.empty()) {
            if (!line.empty()) line += "; ";
            line += part;
        }
        start = end + 1;
    }
    return line.empty() ? "unknown error" : line;
}

bool IsCmyk(const VImage& image) {
    return image.interpretation() == VIPS_INTERPRETATION_CMYK && image.bands() >= 4;
}

bool IsGrey(const VImage& image) {
    VipsInterpretation type = image.interpretation();
    return type == VIPS_INTERPRETATION_B_W || type == VIPS_INTERPRETATION_GREY16 ||
           (image.bands() <= 2 && !IsCmyk(image));
}

// To 8 bits per sample. 16-bit and float colour go through the colour-space conversion, which
// scales (65535 → 255, linear light → sRGB) where a plain cast would clip.
VImage ToEightBit(VImage image) {
    if (image.format() == VIPS_FORMAT_UCHAR) return image;
    if (IsCmyk(image)) {
        return image.format() == VIPS_FORMAT_USHORT
                   ? image.cast(VIPS_FORMAT_UCHAR, VImage::option()->set("shift", true))
                   : image.cast(VIPS_FORMAT_UCHAR);
    }
    image = image.colourspace(IsGrey(image) ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB);
    return image.format() == VIPS_FORMAT_UCHAR ? image : image.cast(VIPS_FORMAT_UCHAR);
}

// To 8 or 16 bits per sample, whichever loses nothing.
VImage ToEightOrSixteenBit(VImage image) {
    VipsBandFormat format = image.format();
    if (format == VIPS_FORMAT_UCHAR || format == VIPS_FORMAT_USHORT) {
        // A 16-bit image must say so: the savers choose their depth by the interpretation.
        if (format == VIPS_FORMAT_USHORT && !IsCmyk(image)) {
            VipsInterpretation type =
                IsGrey(image) ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_RGB16;
            if (image.interpretation() != type)
                image = image.copy(VImage::option()->set("interpretation", type));
        }
        return image;
    }
    if (IsCmyk(image)) return image.cast(VIPS_FORMAT_USHORT);
    const VipsInterpretation type =
        IsGrey(image) ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_RGB16;
    if (image.has_alpha()) {
        // The conversion widens float alpha (0–255) by 256, which leaves opaque at 65280: the
        // alpha is scaled apart, 255 → 65535.
        const int colour = image.bands() - 1;
        VImage alpha = (image.extract_band(colour).cast(VIPS_FORMAT_FLOAT) * (65535.0 / 255.0))
                           .round(VIPS_OPERATION_ROUND_RINT)
                           .cast(VIPS_FORMAT_USHORT);
        VImage pixels = image.extract_band(0, VImage::option()->set("n", colour)).colourspace(type);
        if (pixels.format() != VIPS_FORMAT_USHORT) pixels = pixels.cast(VIPS_FORMAT_USHORT);
        return pixels.bandjoin(alpha).copy(
            VImage::option()->set("interpretation", static_cast<int>(type)));
    }
    image = image.colourspace(type);
    return image.format() == VIPS_FORMAT_USHORT ? image : image.cast(VIPS_FORMAT_USHORT);
}

// Full opacity: libvips keeps alpha in the range of the sample format, 0–255 for floats.
double OpaqueAlpha(const VImage& image) {
    return image.format() == VIPS_FORMAT_USHORT ? 65535.0 : 255.0;
}

// Puts an image with alpha on white (no ink for CMYK) and drops the alpha channel.
VImage FlattenOntoWhite(const VImage& image) {
    double white = image.format() == VIPS_FORMAT_USHORT                  ? 65535.0
                   : image.interpretation() == VIPS_INTERPRETATION_scRGB ? 1.0
                                                                         : 255.0;
    std::vector<double> background(image.bands() - 1, IsCmyk(image) ? 0.0 : white);
    VImage flat = image.flatten(
        VImage::option()->set("background", background)->set("max_alpha", OpaqueAlpha(image)));
    return flat.format() == image.format() ? flat : flat.cast(image.format());
}

std::string BlobField(const VImage& image, const char* name) {
    if (image.get_typeof(name) != VIPS_TYPE_BLOB) return {};
    size_t length = 0;
    const void* data = image.get_blob(name, &length);
    return std::string(static_cast<const char*>(data), length);
}

// The bands of an image that are not alpha.
int ColourBands(const VImage& image) {
    return image.bands() - (image.has_alpha() ? 1 : 0);
}

// Whether the file keeps the image's profile: JPEG 2000 only a restricted one.
bool CarriesProfile(const VImage& image, const OutputFormat& row) {
    if (row.embedsProfile) return true;
    return row.saver == Saver::Jp2k &&
           encode::IsRestrictedIcc(BlobField(image, VIPS_META_ICC_NAME), ColourBands(image));
}

// RGB pixels described by a profile the file cannot carry are converted to sRGB, which is what
// every reader assumes without one; a wide-gamut photo would look washed out otherwise.
VImage ToSrgbWithoutProfile(const VImage& image) {
    VImage out = image;
    try {
        out = image.icc_transform(
            "srgb", VImage::option()
                        ->set("embedded", true)
                        ->set("intent", VIPS_INTENT_RELATIVE)
                        ->set("depth", image.format() == VIPS_FORMAT_USHORT ? 16 : 8));
    } catch (const vips::VError&) {
        // A profile that cannot be read describes nothing: the pixels stay as they are.
        vips_error_clear();
    }
    out = out.copy();
    out.remove(VIPS_META_ICC_NAME);
    return out;
}

// CMYK to sRGB through the file's own CMYK profile when it has a usable one (a Photoshop JPEG
// carries the press it was separated for), else through the built-in one. Alpha goes round the
// conversion; 16-bit samples stay 16-bit. The CMYK profile no longer describes the result.
VImage CmykToSrgb(const VImage& image) {
    const bool sixteen = image.format() == VIPS_FORMAT_USHORT;
    const bool alpha = image.bands() > 4;
    VImage colour = alpha ? image.extract_band(0, VImage::option()->set("n", 4)) : image;
    try {
        colour = colour.icc_transform("srgb", VImage::option()
                                                  ->set("input_profile", "cmyk")
                                                  ->set("embedded", true)
                                                  ->set("intent", VIPS_INTENT_RELATIVE)
                                                  ->set("depth", sixteen ? 16 : 8));
    } catch (const vips::VError&) {
        // A profile that cannot be read describes nothing: the built-in one stands in.
        vips_error_clear();
        colour = colour.colourspace(sixteen ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB);
    }
    const VipsBandFormat format = sixteen ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR;
    if (colour.format() != format) colour = colour.cast(format);
    if (alpha) {
        VImage a = image.extract_band(4);
        colour = colour.bandjoin(a.format() == format ? a : a.cast(format));
    }
    VImage out = colour.copy(VImage::option()->set(
        "interpretation",
        static_cast<int>(sixteen ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB)));
    out.remove(VIPS_META_ICC_NAME);
    return out;
}

// Colours for the web: the pixels converted from the profile that describes them to sRGB by the
// colour management, at their own depth (16-bit samples stay 16-bit until the writer's last
// step), and the compact sRGB profile where the file holds one. Pixels without a profile are
// sRGB already. Grey stays grey, on the sRGB tone curve, which readers assume without a profile.
VImage ToWebColours(VImage image, const OutputFormat& row) {
    const bool grey = IsGrey(image);
    if (image.get_typeof(VIPS_META_ICC_NAME) != 0) {
        if (image.format() != VIPS_FORMAT_UCHAR && image.format() != VIPS_FORMAT_USHORT)
            image = ToEightOrSixteenBit(image);
        const bool sixteen = image.format() == VIPS_FORMAT_USHORT;
        try {
            image = image.icc_transform("srgb", VImage::option()
                                                    ->set("embedded", true)
                                                    ->set("intent", VIPS_INTENT_RELATIVE)
                                                    ->set("depth", sixteen ? 16 : 8));
        } catch (const vips::VError&) {
            // A profile that cannot be read describes nothing: the pixels are taken as sRGB.
            vips_error_clear();
        }
        if (grey && !IsGrey(image)) {
            image =
                image.colourspace(sixteen ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W);
        }
    }
    image = image.copy();
    if (grey) {
        image.remove(VIPS_META_ICC_NAME);
        return image;
    }
    const std::string& srgb = encode::CompactSrgbProfile();
    vips_image_set_blob_copy(image.get_image(), VIPS_META_ICC_NAME, srgb.data(), srgb.size());
    if (!CarriesProfile(image, row)) image.remove(VIPS_META_ICC_NAME);
    return image;
}

// The pixels the row's writer takes: colour space, depth and alpha.
VImage PreparePixels(VImage image, const OutputFormat& row, int32_t colour) {
    if (image.coding() != VIPS_CODING_NONE) image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    if (row.cmykCanvas) {
        // CMYK TIFF is 8-bit CMYK whatever arrives; converting attaches the CMYK profile used.
        image = ToEightBit(image);
        if (!IsCmyk(image)) {
            // The colour conversion would drop the alpha channel: it goes round it.
            if (image.has_alpha()) {
                int colour = image.bands() - 1;
                image = image.extract_band(0, VImage::option()->set("n", colour))
                            .colourspace(VIPS_INTERPRETATION_CMYK)
                            .bandjoin(image.extract_band(colour));
            } else {
                image = image.colourspace(VIPS_INTERPRETATION_CMYK);
            }
            image = ToEightBit(image);
        }
    } else if (IsCmyk(image) && (!row.keepsCmyk || colour == output_colour::kSrgb)) {
        image = CmykToSrgb(image);
    }
    if (colour == output_colour::kSrgb && !row.cmykCanvas) image = ToWebColours(image, row);
    if (!IsCmyk(image) && !IsGrey(image) && image.get_typeof(VIPS_META_ICC_NAME) != 0 &&
        !CarriesProfile(image, row))
        image = ToSrgbWithoutProfile(image);
    if (row.linearLight) {
        // OpenEXR holds linear light: scRGB floats, 0 to 1 for the sRGB range, and so does its
        // alpha (libvips keeps alpha in the scale of the source's format).
        if (IsCmyk(image)) image = image.colourspace(VIPS_INTERPRETATION_sRGB);
        if (image.has_alpha()) {
            int colour = image.bands() - 1;
            VImage alpha = image.extract_band(colour).cast(VIPS_FORMAT_FLOAT) / OpaqueAlpha(image);
            image = image.extract_band(0, VImage::option()->set("n", colour))
                        .colourspace(VIPS_INTERPRETATION_scRGB)
                        .bandjoin(alpha);
        } else {
            image = image.colourspace(VIPS_INTERPRETATION_scRGB);
        }
    }
    switch (row.depth) {
        case Depth::Eight:
            image = ToEightBit(image);
            break;
        case Depth::Sixteen:
            image = ToEightOrSixteenBit(image);
            break;
        case Depth::Any:
            break;
    }
    if (image.has_alpha() && !row.keepsAlpha) image = FlattenOntoWhite(image);
    // Our own writers take 8-bit sRGB with or without alpha.
    if ((row.saver == Saver::Icns || row.saver == Saver::Pdf) && IsGrey(image))
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    return image;
}

// Always dropped: they describe the source file, not this image (frames of an animation, the
// source's palette), and some savers would act on them.
constexpr const char* kSourceLayoutFields[] = {
    "page-height", "n-pages", "gif-palette", "palette-bit-depth", "bits-per-sample",
    "delay",       "loop",    "gif-delay",   "gif-loop",
};

bool HasPrefix(std::string_view name, std::string_view prefix) {
    return name.substr(0, prefix.size()) == prefix;
}

// Everything the source said about itself (camera data, location, text blocks, thumbnails), but
// never the colour profile: it belongs to the pixels.
bool IsDroppableMetadata(const VImage& image, const char* name) {
    std::string_view field(name);
    if (field == VIPS_META_ICC_NAME) return false;
    if (image.get_typeof(name) == VIPS_TYPE_BLOB) return true;
    return HasPrefix(field, "exif-") || HasPrefix(field, "png-comment-") ||
           HasPrefix(field, "magick-") || field == "gif-comment" || field == "image-description";
}

// The image with its metadata as it came but for where the picture was taken: the GPS data of
// the EXIF block (and of the library's fields made from it), the location fields of the XMP
// packet and of the IPTC records (also those inside Photoshop resources), and the text chunks
// in which PNG files carry raw EXIF, IPTC or XMP. A block that cannot be read goes whole.
VImage WithoutLocation(const VImage& source) {
    VImage image = source.copy();
    std::unique_ptr<char*, decltype(&g_strfreev)> fields(vips_image_get_fields(image.get_image()),
                                                         &g_strfreev);
    for (char** name = fields.get(); *name; ++name) {
        const std::string_view field(*name);
        if (HasPrefix(field, "exif-ifd3-") ||
            (HasPrefix(field, "png-comment-") &&
             field.find("-Raw profile type") != std::string_view::npos))
            image.remove(*name);
    }
    using Clean = std::optional<std::string> (*)(std::string_view);
    const std::pair<const char*, Clean> blocks[] = {
        {VIPS_META_EXIF_NAME,
         [](std::string_view exif) { return encode::ExifWithoutLocation(std::string(exif)); }},
        {VIPS_META_XMP_NAME, encode::XmpWithoutLocation},
        {VIPS_META_IPTC_NAME, encode::IptcFieldWithoutLocation},
        {VIPS_META_PHOTOSHOP_NAME, encode::IptcFieldWithoutLocation},
    };
    for (const auto& [name, clean] : blocks) {
        if (image.get_typeof(name) != VIPS_TYPE_BLOB) continue;
        const std::optional<std::string> kept = clean(BlobField(image, name));
        if (kept && !kept->empty())
            vips_image_set_blob_copy(image.get_image(), name, kept->data(), kept->size());
        else
            image.remove(name);
    }
    return image;
}

// Metadata and resolution. The pixels are upright, so the orientation written is 1.
VImage PrepareMetadata(const VImage& pixels, const EncodeJob& job, const OutputFormat& row) {
    auto usable = [](double dpi) { return std::isfinite(dpi) && dpi > 0 ? dpi : 72.0; };
    VImage image =
        pixels.copy(VImage::option()
                        ->set("xres", usable(job.resolution.horizontal) / kMillimetresPerInch)
                        ->set("yres", usable(job.resolution.vertical) / kMillimetresPerInch));
    bool keepMetadata = job.preserveMetadata && row.copiesMetadata;
    std::unique_ptr<char*, decltype(&g_strfreev)> fields(vips_image_get_fields(image.get_image()),
                                                         &g_strfreev);
    for (char** name = fields.get(); *name; ++name) {
        bool layout = std::any_of(std::begin(kSourceLayoutFields), std::end(kSourceLayoutFields),
                                  [&](const char* f) { return std::string_view(f) == *name; });
        if (layout || (!keepMetadata && IsDroppableMetadata(image, *name))) image.remove(*name);
    }
    // The EXIF block is rebuilt from these fields when the file is written; the string field
    // would otherwise put the source's orientation back.
    image.remove("exif-ifd0-Orientation");
    // IPTC: the TIFF writer cuts it short, so TIFF outputs get it afterwards (AddTagsToTiff);
    // JPEG keeps it in Photoshop resources, the only form its readers look for: bare records
    // (from a TIFF) are wrapped, resources (from a JPEG or PSD) stay as they are.
    if (image.get_typeof(VIPS_META_IPTC_NAME) == VIPS_TYPE_BLOB) {
        size_t length = 0;
        const void* data = image.get_blob(VIPS_META_IPTC_NAME, &length);
        std::string records = encode::IptcRecords(data, length);
        if (row.saver == Saver::Tiff || records.empty()) {
            image.remove(VIPS_META_IPTC_NAME);
        } else if (row.saver == Saver::Jpeg && static_cast<const char*>(data)[0] == 0x1C) {
            std::string wrapped = encode::PhotoshopIptc(records);
            vips_image_set_blob_copy(image.get_image(), VIPS_META_IPTC_NAME, wrapped.data(),
                                     wrapped.size());
        }
    }
    // Viewers that read XMP would turn the upright pixels once more.
    if (image.get_typeof(VIPS_META_XMP_NAME) == VIPS_TYPE_BLOB) {
        size_t length = 0;
        const void* data = image.get_blob(VIPS_META_XMP_NAME, &length);
        std::string xmp(static_cast<const char*>(data), length);
        if (xmp.find("Orientation") != std::string::npos) {
            std::string upright = encode::UprightXmp(xmp);
            if (upright != xmp)
                vips_image_set_blob_copy(image.get_image(), VIPS_META_XMP_NAME, upright.data(),
                                         upright.size());
        }
    }
    image.set(VIPS_META_ORIENTATION, 1);
    image.set(VIPS_META_RESOLUTION_UNIT, "in");
    return image;
}

int QualityPercent(double quality) {
    double q = std::isfinite(quality) ? std::round(quality * 100.0) : 100.0;
    return static_cast<int>(std::clamp(q, 1.0, 100.0));
}

// Whether libheif on this machine has an encoder for the compression; asked once each.
bool HeifEncoderAvailable(VipsForeignHeifCompression compression) {
    auto probe = [](VipsForeignHeifCompression c) {
        try {
            encode::BlobPtr blob(VImage::black(16, 16, VImage::option()->set("bands", 3))
                                     .heifsave_buffer(VImage::option()->set("compression", c)));
            return true;
        } catch (const vips::VError&) {
            vips_error_clear();
            return false;
        }
    };
    if (compression == VIPS_FOREIGN_HEIF_COMPRESSION_AV1) {
        static const bool av1 = probe(VIPS_FOREIGN_HEIF_COMPRESSION_AV1);
        return av1;
    }
    static const bool hevc = probe(VIPS_FOREIGN_HEIF_COMPRESSION_HEVC);
    return hevc;
}

// HEIF and AVIF encoders reach the look of a JPEG of the same quality setting at a lower
// number: up to the default of 80 the setting is scaled by 5/8 (80 gives 50), above it the
// scale climbs to the encoders' best at 100. Files then come out near the size of what cameras
// and phones write, instead of several times larger.
int HeifQuality(int jpegQuality) {
    const double q = jpegQuality <= 80 ? jpegQuality * 0.625 : 50.0 + (jpegQuality - 80) * 2.5;
    return std::clamp(static_cast<int>(std::lround(q)), 1, 100);
}

VipsForeignHeifCompression HeifCompressionOf(const OutputFormat& row) {
    return row.saverFormat && std::string_view(row.saverFormat) == "av1"
               ? VIPS_FOREIGN_HEIF_COMPRESSION_AV1
               : VIPS_FOREIGN_HEIF_COMPRESSION_HEVC;
}

// Checks made before anything is written, for what the writer would refuse or get wrong.
Status CheckWritable(const VImage& image, const OutputFormat& row) {
    if (row.maxSide > 0 && (image.width() > row.maxSide || image.height() > row.maxSide))
        return Status::Error("the format holds at most " + std::to_string(row.maxSide) + " × " +
                             std::to_string(row.maxSide) + " pixels, this image is " +
                             std::to_string(image.width()) + " × " +
                             std::to_string(image.height()));
    if (row.saver == Saver::Heif && !HeifEncoderAvailable(HeifCompressionOf(row)))
        return Status::Error(
            std::string("this system has no ") +
            (HeifCompressionOf(row) == VIPS_FOREIGN_HEIF_COMPRESSION_AV1 ? "AV1" : "HEVC") +
            " encoder");
    return Status::Ok();
}

// The lowest quality a row's saver honours. libvips turns a JPEG XL quality below 5 into a
// distance the encoder refuses, and the encoder then quietly writes its default (distance 1, a
// large file): 5 is as low as JPEG XL goes.
int LowestQuality(const OutputFormat& row) {
    return row.saver == Saver::Jxl ? 5 : 1;
}

// The saver options of a quality-driven row at a quality in percent.
vips::VOption* LossyOptions(const OutputFormat& row, int q) {
    q = std::max(q, LowestQuality(row));
    vips::VOption* options = VImage::option();
    const bool lossless = row.losslessAtFull && q >= 100;
    if (lossless) {
        options->set("lossless", true);
    } else {
        options->set("Q", row.saver == Saver::Heif ? HeifQuality(q) : q);
    }
    if (row.effort > 0) options->set("effort", row.effort);
    if (row.saver == Saver::Heif) {
        options->set("compression", HeifCompressionOf(row))->set("bitdepth", 8);
        // Lossless colour needs full-resolution chroma.
        if (lossless) options->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_OFF);
    }
    return options;
}

// The rows whose bytes the size search can make in memory, quality by quality.
bool EncodesInMemory(const OutputFormat& row) {
    switch (row.saver) {
        case Saver::Jpeg:
        case Saver::Webp:
        case Saver::Heif:
        case Saver::Jxl:
        case Saver::Jp2k:
            return row.lossyQuality;
        default:
            return false;
    }
}

// The Exif block as the other savers write it, rebuilt from the image's fields (orientation 1,
// the resolution written, whatever the source's tags said). libvips rebuilds it when it writes a
// JPEG: a one-pixel JPEG does. The pixel is a black one carrying the image's fields, never one of
// the image's own: a source read top to bottom once (a resized JPEG) cannot give its first row
// again after the writer read it.
std::string RebuiltExif(const VImage& image) {
    if (image.get_typeof(VIPS_META_EXIF_NAME) != VIPS_TYPE_BLOB) return {};
    VImage pixel = VImage::black(1, 1).copy(
        VImage::option()->set("xres", image.xres())->set("yres", image.yres()));
    std::unique_ptr<char*, decltype(&g_strfreev)> fields(vips_image_get_fields(image.get_image()),
                                                         &g_strfreev);
    for (char** name = fields.get(); *name; ++name) {
        const std::string_view field(*name);
        if (!HasPrefix(field, "exif-") && field != VIPS_META_ORIENTATION &&
            field != VIPS_META_RESOLUTION_UNIT)
            continue;
        GValue value = G_VALUE_INIT;
        if (vips_image_get(image.get_image(), *name, &value) == 0) {
            vips_image_set(pixel.get_image(), *name, &value);
            g_value_unset(&value);
        }
    }
    std::string jpeg = encode::TakeBlobBytes(pixel.jpegsave_buffer(VImage::option()->set("Q", 50)));
    VImage header = VImage::new_from_buffer(jpeg.data(), jpeg.size(), "");
    // The writer put the pixel's size in it: the image's goes in its place.
    // And the resolution written, which the tags copied from the source may have overridden.
    return encode::WithExifResolution(
        encode::WithExifPixelSize(BlobField(header, VIPS_META_EXIF_NAME),
                                  static_cast<uint32_t>(image.width()),
                                  static_cast<uint32_t>(image.height())),
        image.xres() * kMillimetresPerInch, image.yres() * kMillimetresPerInch);
}

// The whole file of a quality-driven row at a quality in percent, in memory.
// JPEG and JPEG 2000 carry the print resolution in their own headers (JFIF density, resolution
// box), so the size search counts the bytes that are written.
// optimizedJpeg: Huffman tables made for the image, as the JPEG optimizer makes them.
std::string EncodeLossy(const VImage& image, const OutputFormat& row, int q,
                        OutputResolution resolution, bool optimizedJpeg = false) {
    switch (row.saver) {
        case Saver::Jpeg:
            return encode::WithJfifDensity(
                encode::TakeBlobBytes(image.jpegsave_buffer(
                    LossyOptions(row, q)->set("optimize_coding", optimizedJpeg))),
                resolution);
        case Saver::Webp:
            return encode::WithBareWebpExif(
                encode::TakeBlobBytes(image.webpsave_buffer(LossyOptions(row, q))));
        case Saver::Heif:
            return encode::TakeBlobBytes(image.heifsave_buffer(LossyOptions(row, q)));
        case Saver::Jxl:
            return encode::WithJxlMetadata(
                encode::TakeBlobBytes(image.jxlsave_buffer(LossyOptions(row, q))),
                RebuiltExif(image), BlobField(image, VIPS_META_XMP_NAME));
        case Saver::Jp2k:
            return encode::WithJp2Metadata(
                encode::WithJp2Resolution(
                    encode::TakeBlobBytes(image.jp2ksave_buffer(LossyOptions(row, q))), resolution),
                BlobField(image, VIPS_META_ICC_NAME), ColourBands(image), RebuiltExif(image),
                BlobField(image, VIPS_META_XMP_NAME));
        default:
            throw vips::VError("no writer");
    }
}

std::string ByteCount(uint64_t bytes) {
    return std::to_string(bytes) + " bytes";
}

// The highest quality, at most the requested one, whose file fits in maxBytes, found on the
// encoded bytes in memory: the pixels are made once, into memory, and the source is not read
// again. (Encoding them as they are made, with a cache of the rows for the encodes after the
// first, cost about one more JPEG encode than making them first: the cache's 16-row pieces.)
//
// Whole-image encodes are the cost, so most of the trying is done on a sample: full-width strips
// spread over the image (about an eighth of its rows, aligned to the 16-row blocks the codecs
// work in), whose bytes follow the image's from quality to quality. A whole-image encode at the
// requested quality comes first (it often fits); otherwise the sample, calibrated by the ratio of
// whole to sample bytes at each quality encoded whole (the metadata and the format's fixed
// headers counted apart), predicts the file's size at any quality. Away from the qualities
// encoded whole, WebP, AVIF and JPEG XL files shrink a little faster than their sample as the
// quality falls (the ratio drifts by a few percent over a halving): the prediction follows the
// sample's bytes with an exponent measured on photographs, which the next whole encode corrects.
// The first guess steps down from the requested quality at the format's usual slope, along the
// scale on which its bytes fall about straight (for JPEG the logarithm of its tables' factor,
// where one guess is usually the answer), then from the slope seen. Of the qualities that give
// the encoder the same setting (AVIF's quantizer levels), only the highest is tried, so a step
// is a step in the file. The best predicted quality is encoded whole and the
// prediction is calibrated again there; the search ends when a fitting quality and one a step
// above it are settled: known too large from a whole encode, or predicted too large by the sample
// calibrated at the fitting quality itself, where the ratio is right and one step cannot move it
// far. Images too small to sample are searched with whole encodes, exactly.
//
// What is guaranteed: the quality chosen always fits (its whole file was made and measured, and
// it is the file written), it is never above the requested one, and the file fails only after
// the lowest quality was encoded whole and did not fit. It is the best quality, or the one below
// it where the sample misjudges the last step. On photographs the whole search costs two to three
// encodes of the image (JPEG and AVIF about two and a half), where whole encodes alone took seven.
// With the JPEG optimizer to come, JPEG files are made with optimized Huffman tables, the bytes
// it leaves: the size counted is the final one.
struct SizedBytes {
    std::string bytes;
    int quality = 0;
};

// What the encoder is given for a quality: qualities with the same setting make the same file.
// AVIF and HEIC take the quality scaled; libheif's AV1 encoder turns it into one of 64 quantizer
// levels ((100 − Q) × 63 + 50) / 100, so that about one quality in three makes the file of the
// one beside it. Should a libheif number the levels otherwise, the search would at worst settle
// one quality low, never on a file over the limit.
int EncoderSetting(const OutputFormat& row, int q) {
    q = std::max(q, LowestQuality(row));
    if (row.losslessAtFull && q >= 100) return INT_MAX;
    if (row.saver != Saver::Heif) return q;
    const int scaled = HeifQuality(q);
    if (HeifCompressionOf(row) == VIPS_FOREIGN_HEIF_COMPRESSION_AV1)
        return 64 - ((100 - scaled) * 63 + 50) / 100;
    return scaled;
}

// Rows of an image whose pixels are already made, copied into memory on this thread: at the tops
// given, `rows` each, one under the other. The copy has the image's kind of pixels and resolution
// but no metadata (a writer would otherwise make, say, an Exif block of the camera's fields for
// every encode of it).
VImage CopyRows(const VImage& image, const std::vector<int>& tops, int rows) {
    VImage copy(vips_image_new_memory());
    VipsImage* out = copy.get_image();
    vips_image_init_fields(out, image.width(), static_cast<int>(tops.size()) * rows, image.bands(),
                           image.format(), image.coding(), image.interpretation(), image.xres(),
                           image.yres());
    std::unique_ptr<VipsRegion, decltype(&g_object_unref)> region(
        vips_region_new(image.get_image()), &g_object_unref);
    if (vips_image_write_prepare(out) != 0 || !region) throw vips::VError();
    const size_t line = VIPS_IMAGE_SIZEOF_LINE(out);
    for (size_t i = 0; i < tops.size(); ++i) {
        VipsRect strip{0, tops[i], image.width(), rows};
        if (vips_region_prepare(region.get(), &strip) != 0) throw vips::VError();
        for (int y = 0; y < rows; ++y)
            memcpy(VIPS_IMAGE_ADDR(out, 0, static_cast<int>(i) * rows + y),
                   VIPS_REGION_ADDR(region.get(), 0, tops[i] + y), line);
    }
    return copy;
}

// The bytes every file of a format holds whatever its pixels (headers, tables) at a quality: the
// file of a flat 16 × 16 block, little more than that. The same for every image of a batch with
// the same kind of pixels, so made once.
double FixedBytes(const VImage& like, const OutputFormat& row, int q, OutputResolution resolution,
                  bool optimizedJpeg) {
    static std::mutex mutex;
    static std::map<std::string, double> known;
    const std::string key =
        std::to_string(row.code) + ' ' + std::to_string(q) + ' ' + std::to_string(like.bands()) +
        ' ' + std::to_string(like.format()) + ' ' + std::to_string(like.interpretation()) + ' ' +
        std::to_string(optimizedJpeg) + ' ' + std::to_string(resolution.horizontal) + ' ' +
        std::to_string(resolution.vertical);
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (auto found = known.find(key); found != known.end()) return found->second;
    }
    const VImage block = like.crop(0, 0, std::min(16, like.width()), std::min(16, like.height()));
    const VImage flat = (block.cast(VIPS_FORMAT_FLOAT) * 0.0 + 128.0)
                            .cast(block.format())
                            .copy(VImage::option()->set("interpretation",
                                                        static_cast<int>(block.interpretation())));
    const double bytes =
        static_cast<double>(EncodeLossy(flat, row, q, resolution, optimizedJpeg).size());
    std::lock_guard<std::mutex> lock(mutex);
    known.emplace(key, bytes);
    return bytes;
}

class QualitySearch {
  public:
    QualitySearch(const VImage& image, const OutputFormat& row, uint64_t maxBytes,
                  OutputResolution resolution, bool optimizedJpeg)
        : image_(image.copy_memory()),
          row_(row),
          maxBytes_(maxBytes),
          resolution_(resolution),
          optimizedJpeg_(optimizedJpeg) {}

    Result<SizedBytes> Run(int requested) {
        requested = std::max(requested, LowestQuality(row_));
        // The qualities worth trying: of those that make the same file, the highest.
        for (int q = LowestQuality(row_); q <= requested; ++q) {
            if (!qualities_.empty() &&
                EncoderSetting(row_, qualities_.back()) == EncoderSetting(row_, q))
                qualities_.back() = q;
            else
                qualities_.push_back(q);
        }
        if (Whole(requested) <= maxBytes_) return Take(requested);
        MakeSample(requested);
        for (int tries = 0;; ++tries) {
            const int lowest = qualities_.front();
            const std::optional<int> fit = BestWholeFit();
            const int over = LowestWholeOver();
            if (fit && (Above(*fit) >= over || tries >= kMostWholeTries)) return Take(*fit);
            // Candidates lie between the best known fit and the lowest known miss.
            std::optional<int> next = lowest;
            if (tries < kMostWholeTries) next = PredictBest(fit ? Above(*fit) : lowest, over);
            if (!next) {
                if (fit) return Take(*fit);  // the quality above the fit is predicted too large
                next = lowest;               // only a whole encode proves that nothing fits
            }
            if (Whole(*next) > maxBytes_ && *next == lowest)
                return Result<SizedBytes>::Error("even the lowest quality makes " +
                                                 ByteCount(whole_[lowest].size()) +
                                                 ", over the limit of " + ByteCount(maxBytes_));
        }
    }

    /// The encodes made, in encodes of the whole image (a sample's counts its share of rows).
    double cost() const { return cost_; }

  private:
    // Whole encodes after the one at the requested quality before the search stops trusting the
    // prediction and settles for what it knows.
    static constexpr int kMostWholeTries = 5;
    // Rows of one strip (two rows of the 16 × 16 blocks JPEG and WebP code: fewer, taller strips
    // follow WebP's bytes more closely), and the sample's share of the image's rows (about one
    // in kShare).
    static constexpr int kStripRows = 32, kShare = 8;

    // The index among the qualities tried of q, one of them.
    int IndexOf(int q) const {
        return static_cast<int>(std::lower_bound(qualities_.begin(), qualities_.end(), q) -
                                qualities_.begin());
    }
    // The quality tried after q, one of them (INT_MAX after the requested one).
    int Above(int q) const {
        const size_t i = static_cast<size_t>(IndexOf(q)) + 1;
        return i < qualities_.size() ? qualities_[i] : INT_MAX;
    }

    void MakeSample(int q) {
        const int height = image_.height(), strips = height / (kShare * kStripRows);
        if (strips < 2) return;  // the image is its own sample
        std::vector<int> tops;
        for (int i = 0; i < strips; ++i) {
            const int centre = static_cast<int>((2LL * i + 1) * height / (2 * strips));
            tops.push_back(std::clamp(centre - kStripRows / 2, 0, height - kStripRows) / 16 * 16);
        }
        VImage sample = CopyRows(image_, tops, kStripRows);
        // The metadata is counted apart: a file's bytes are those blocks plus the pixels'.
        for (const char* field :
             {VIPS_META_EXIF_NAME, VIPS_META_XMP_NAME, VIPS_META_IPTC_NAME, VIPS_META_ICC_NAME}) {
            if (image_.get_typeof(field) == VIPS_TYPE_BLOB) {
                size_t length = 0;
                image_.get_blob(field, &length);
                metadataBytes_ += static_cast<double>(length);
            }
        }
        sampleShare_ = static_cast<double>(sample.height()) / height;
        // So is what every file of the format holds whatever its size.
        fixedBytes_ = FixedBytes(sample, row_, q, resolution_, optimizedJpeg_);
        sample_ = std::move(sample);
    }

    uint64_t Whole(int q) {
        auto found = whole_.find(q);
        if (found == whole_.end()) {
            cost_ += 1.0;
            found =
                whole_.emplace(q, EncodeLossy(image_, row_, q, resolution_, optimizedJpeg_)).first;
        }
        return found->second.size();
    }

    uint64_t Sampled(int q) {
        if (!sample_) return Whole(q);
        auto found = sampled_.find(q);
        if (found == sampled_.end()) {
            cost_ += sampleShare_;
            found =
                sampled_
                    .emplace(q, EncodeLossy(*sample_, row_, q, resolution_, optimizedJpeg_).size())
                    .first;
        }
        return found->second;
    }

    // The whole file's predicted size at q: the sample's bytes times the ratio of whole to
    // sample bytes where both are known (the nearest such quality, or between the two nearest),
    // plus the metadata. Exact where the whole image was encoded.
    double Predicted(int q) {
        if (auto known = whole_.find(q); known != whole_.end())
            return static_cast<double>(known->second.size());
        if (!sample_) return static_cast<double>(Whole(q));
        const double fixed = metadataBytes_ + fixedBytes_;
        auto ratio = [&](int at) { return WholePixelBytes(at) / SamplePixelBytes(at); };
        auto above = whole_.upper_bound(q);
        if (above == whole_.begin() || above == whole_.end()) {
            // Beyond the qualities encoded whole: the sample's bytes to the power of the drift.
            const int at = above == whole_.begin() ? above->first : std::prev(above)->first;
            return fixed + WholePixelBytes(at) *
                               std::pow(SamplePixelBytes(q) / SamplePixelBytes(at), 1 + Drift());
        }
        const int a = std::prev(above)->first, b = above->first;
        const double t = static_cast<double>(q - a) / (b - a);
        const double r = ratio(a) * (1 - t) + ratio(b) * t;
        return fixed + r * std::max(static_cast<double>(Sampled(q)) - fixedBytes_, 0.0);
    }

    // The bytes of the pixels alone in the whole file at a quality encoded whole, and in the
    // sample's file at a quality.
    double WholePixelBytes(int q) const {
        return std::max(static_cast<double>(whole_.at(q).size()) - metadataBytes_ - fixedBytes_,
                        0.0);
    }
    double SamplePixelBytes(int q) {
        return std::max(static_cast<double>(Sampled(q)) - fixedBytes_, 1.0);
    }

    // How much faster the image's bytes fall than the sample's, as an exponent: measured on
    // photographs between quality 80 and the quality that makes 40 to 60 % of its file (JPEG
    // 0.00–0.02, AVIF −0.03–0.05, WebP 0.01–0.12, JPEG XL 0.07–0.14).
    double Drift() const {
        switch (row_.saver) {
            case Saver::Webp:
                return 0.06;
            case Saver::Jxl:
                return 0.1;
            case Saver::Heif:
                return 0.02;
            default:
                return 0.0;
        }
    }

    // Where a quality lies on the scale along which the logarithm of a file's bytes falls about
    // straight. JPEG's quantization tables are its standard ones times a factor of the quality
    // (5000 / q under 50, 200 − 2q above), and its bytes follow the factor's logarithm; the other
    // formats' follow the quality itself.
    double Axis(int q) const {
        if (row_.saver != Saver::Jpeg) return q;
        const int factor = q < 50 ? 5000 / std::max(q, 1) : 200 - 2 * q;
        return -std::log(static_cast<double>(std::max(factor, 1)));
    }

    // How fast the logarithm of the bytes falls along the axis on a photograph, for the first
    // guess before a second point is known (for JPEG about two thirds of the factor's logarithm
    // from quality 30 to 80).
    double LogBytesPerStep() const {
        switch (row_.saver) {
            case Saver::Jpeg:
                return 0.67;
            case Saver::Webp:
                return 0.03;
            case Saver::Jxl:
                return 0.035;
            case Saver::Heif:
                return 0.032;
            default:
                return 0.02;
        }
    }

    // The largest quality in [low, over) predicted to fit, where over is known to be too large;
    // nothing when even low is predicted too large. The logarithm of the bytes is close to
    // straight in the quality: the search steps down from the miss at the slope seen (or the
    // usual one) until something fits, then interpolates between the best fit and the lowest
    // miss, halving the weight of an end that stays put (the Illinois rule) where the curve bends.
    // Only the qualities tried are visited; the arithmetic is in qualities.
    std::optional<int> PredictBest(int low, int over) {
        const double limit = std::log(static_cast<double>(maxBytes_));
        // Indexes of the best quality predicted (or known) to fit and of the lowest predicted
        // (or known) to be too large.
        int fits = IndexOf(low) - 1, misses = IndexOf(over);
        auto axis = [&](int i) { return Axis(i < 0 ? qualities_.front() - 1 : qualities_[i]); };
        // Distances of the two ends from the limit, in log bytes (fits ≤ 0 < misses).
        double fitsBy = 0, missesBy = std::log(Predicted(over)) - limit;
        // The quality below the range may be a known fit, from a whole encode.
        bool fitKnown = false;
        if (auto known = whole_.find(fits >= 0 ? qualities_[fits] : 0);
            fits >= 0 && known != whole_.end() && known->second.size() <= maxBytes_) {
            fitKnown = true;
            fitsBy = std::log(static_cast<double>(known->second.size())) - limit;
        }
        double slope = LogBytesPerStep();
        int lastSide = 0;
        while (misses - fits > 1) {
            const double aFits = axis(fits), aMisses = axis(misses);
            double target;
            if (!fitKnown) {
                target = aMisses - missesBy / slope;
            } else {
                target = aFits + (aMisses - aFits) * -fitsBy / std::max(missesBy - fitsBy, 1e-9);
            }
            // The highest quality tried at most at the target, strictly between the ends.
            int i = fits + 1;
            while (i + 1 < misses && Axis(qualities_[i + 1]) <= target) ++i;
            const int q = qualities_[i];
            const double by = std::log(Predicted(q)) - limit;
            const int side = by <= 0 ? -1 : 1;
            if (side < 0) {
                fits = i;
                fitsBy = by;
                fitKnown = true;
                if (lastSide < 0) missesBy /= 2;
            } else {
                if (!fitKnown && aMisses > Axis(q))
                    slope = std::max((missesBy - by) / (aMisses - Axis(q)), LogBytesPerStep() / 4);
                misses = i;
                missesBy = by;
                if (lastSide > 0 && fitKnown) fitsBy /= 2;
            }
            lastSide = side;
        }
        if (fits < IndexOf(low)) return std::nullopt;
        return qualities_[fits];
    }

    std::optional<int> BestWholeFit() const {
        std::optional<int> best;
        for (const auto& [q, bytes] : whole_)
            if (bytes.size() <= maxBytes_) best = q;
        return best;
    }

    int LowestWholeOver() const {
        for (const auto& [q, bytes] : whole_)
            if (bytes.size() > maxBytes_) return q;
        return INT_MAX;
    }

    SizedBytes Take(int q) { return SizedBytes{std::move(whole_.at(q)), q}; }

    // The pixels, made once into memory by every thread, then encoded as often as the search
    // needs.
    const VImage image_;
    const OutputFormat& row_;
    const uint64_t maxBytes_;
    const OutputResolution resolution_;
    const bool optimizedJpeg_;
    std::optional<VImage> sample_;
    double sampleShare_ = 1.0;
    double metadataBytes_ = 0, fixedBytes_ = 0;
    std::map<int, std::string> whole_;  // whole files by quality
    std::map<int, uint64_t> sampled_;   // sample bytes by quality
    std::vector<int> qualities_;        // the qualities worth trying, ascending
    double cost_ = 0;
};

// Encodes into the temporary file. libvips exceptions pass through to the caller.
Status Encode(const VImage& image, const EncodeJob& job, const OutputFormat& row,
              AtomicFile& file) {
    const int q = QualityPercent(job.quality);
    if (row.saver == Saver::Magick) {
        std::string bytes = encode::TakeBlobBytes(
            image.magicksave_buffer(VImage::option()->set("format", row.saverFormat)));
        if (std::string_view(row.saverFormat) == "bmp")
            encode::SetBmpResolution(bytes, job.resolution);
        return file.Write(bytes.data(), bytes.size());
    }
    if (row.saver == Saver::Jpeg || row.saver == Saver::Jp2k || row.saver == Saver::Jxl ||
        row.saver == Saver::Webp) {
        // The same bytes the size search counts.
        std::string bytes = EncodeLossy(image, row, q, job.resolution);
        return file.Write(bytes.data(), bytes.size());
    }
    if (row.saver == Saver::Icns) {
        std::string bytes = encode::EncodeIcns(image);
        return file.Write(bytes.data(), bytes.size());
    }
    if (row.saver == Saver::Psd) {
        std::string bytes = encode::EncodePsd(image, job.resolution);
        return file.Write(bytes.data(), bytes.size());
    }
    if (row.saver == Saver::Targa) {
        std::string bytes = encode::EncodeTarga(image);
        return file.Write(bytes.data(), bytes.size());
    }
    if (row.saver == Saver::Pdf) return encode::WritePdf(image, job.resolution, file);

    // The target writes through a duplicate of the descriptor and flushes when the saver ends.
    vips::VTarget target = vips::VTarget::new_to_descriptor(file.fd());
    switch (row.saver) {
        case Saver::Png:
            image.pngsave_target(
                target,
                VImage::option()->set("bitdepth", image.format() == VIPS_FORMAT_USHORT ? 16 : 8));
            break;
        case Saver::Tiff: {
            bool integer =
                image.format() == VIPS_FORMAT_UCHAR || image.format() == VIPS_FORMAT_USHORT;
            image.tiffsave_target(
                target,
                VImage::option()
                    ->set("compression", row.lzw ? VIPS_FOREIGN_TIFF_COMPRESSION_LZW
                                                 : VIPS_FOREIGN_TIFF_COMPRESSION_NONE)
                    ->set("predictor", integer && row.lzw ? VIPS_FOREIGN_TIFF_PREDICTOR_HORIZONTAL
                                                          : VIPS_FOREIGN_TIFF_PREDICTOR_NONE)
                    ->set("resunit", VIPS_FOREIGN_TIFF_RESUNIT_INCH));
            break;
        }
        case Saver::Gif:
            image.gifsave_target(target);
            break;
        case Saver::Heif:
            image.heifsave_target(target, LossyOptions(row, q));
            break;
        default:
            return Status::Error("no writer");
    }
    return Status::Ok();
}

// The TIFF writer keeps XMP and the profile but neither the EXIF block nor whole IPTC records:
// the camera, location and authorship tags and the IPTC records go into the written file.
// `source` is the image as it came, with its metadata fields.
Status AddTagsToTiff(const VImage& source, const EncodeJob& job, const OutputFormat& row,
                     AtomicFile& file) {
    if (row.saver != Saver::Tiff || !job.preserveMetadata || !row.copiesMetadata)
        return Status::Ok();
    encode::TiffTags tags;
    if (source.get_typeof(VIPS_META_EXIF_NAME) == VIPS_TYPE_BLOB) {
        size_t length = 0;
        const void* data = source.get_blob(VIPS_META_EXIF_NAME, &length);
        // An EXIF block nothing can read is left out.
        tags = encode::TiffTagsOfExif(data, length).value_or(encode::TiffTags{});
    }
    if (source.get_typeof(VIPS_META_IPTC_NAME) == VIPS_TYPE_BLOB) {
        size_t length = 0;
        const void* data = source.get_blob(VIPS_META_IPTC_NAME, &length);
        std::string records = encode::IptcRecords(data, length);
        if (!records.empty()) {
            const auto count = static_cast<uint32_t>(records.size());
            tags.ifd0.push_back({33723, 7, count, std::move(records), false});
        }
    }
    return encode::AddTiffTags(file.fd(), tags);
}

// The size of the finished temporary file.
Result<uint64_t> WrittenSize(const AtomicFile& file) {
    struct stat st {};
    if (fstat(file.fd(), &st) != 0) return Result<uint64_t>::Error("cannot read the file's size");
    return static_cast<uint64_t>(st.st_size);
}

}  // namespace

Status WriteOutputImage(const EncodeJob& job, WriteOutcome* outcome) {
    const OutputFormat row = FormatForCode(job.outputType);
    const std::string failure = std::string("cannot write ") + row.name + ": ";
    if (job.outputType == output_type::kKeep)
        return Status::Error("cannot write an image whose format is not resolved");
    if (row.saver == Saver::None)
        return Status::Error(std::string("cannot write ") + row.name + " files");
    if (job.destination.empty()) return Status::Error(failure + "no destination");
    if (!job.image.get_image() || job.image.width() <= 0 || job.image.height() <= 0)
        return Status::Error(failure + "no image");
    try {
        vips_error_clear();
        // What the metadata fields say goes out with the pixels; TIFF tags are added from them.
        const VImage source = job.preserveMetadata && job.withoutLocation && row.copiesMetadata
                                  ? WithoutLocation(job.image)
                                  : job.image;
        VImage image = PreparePixels(source, row, job.colour);
        if (Status status = CheckWritable(image, row); !status)
            return Status::Error(failure + status.message());
        image = PrepareMetadata(image, job, row);

        int quality = row.lossyQuality ? QualityPercent(job.quality) : 0;
        std::optional<std::string> sized;
        if (job.maxBytes > 0 && EncodesInMemory(row)) {
            QualitySearch search(image, row, job.maxBytes, job.resolution, job.jpegOptimized);
            Result<SizedBytes> found = search.Run(quality);
            if (outcome) outcome->searchCost = search.cost();
            if (!found) return Status::Error(failure + found.message());
            sized = std::move(found->bytes);
            quality = found->quality;
        }

        Result<AtomicFile> file = AtomicFile::Create(job.destination);
        if (!file) return Status::Error(failure + file.message());
        Status encoded =
            sized ? file->Write(sized->data(), sized->size()) : Encode(image, job, row, *file);
        if (!encoded) return Status::Error(failure + encoded.message());
        if (Status status = AddTagsToTiff(source, job, row, *file); !status)
            return Status::Error(failure + status.message());
        if (job.maxBytes > 0) {
            // Formats without a quality to lower are only checked.
            Result<uint64_t> size = WrittenSize(*file);
            if (!size) return Status::Error(failure + size.message());
            if (*size > job.maxBytes)
                return Status::Error(failure + "the file would be " + ByteCount(*size) +
                                     ", over the limit of " + ByteCount(job.maxBytes));
        }
        if (outcome) outcome->quality = quality;
        if (job.attributes) {
            if (Status status = ApplyFileAttributes(file->temporaryPath(), *job.attributes);
                !status)
                return Status::Error(failure + status.message());
        }
        if (!job.newName) {
            if (Status status = file->Commit(); !status)
                return Status::Error(failure + status.message());
            if (job.writtenPath) *job.writtenPath = job.destination;
            return Status::Ok();
        }
        // Published only where nothing is: a file that appeared under the name since it was
        // chosen (another run into the same folder) is never replaced; the next number is.
        NumberedName name = *job.newName;
        for (int attempt = 0; attempt < 10000; ++attempt, ++name.number) {
            if (attempt > 0) file->Retarget(name.Path());
            Result<bool> published = file->CommitAsNew();
            if (!published) return Status::Error(failure + published.message());
            if (*published) {
                if (job.writtenPath) *job.writtenPath = file->targetPath();
                return Status::Ok();
            }
        }
        return Status::Error(failure + job.destination.string() + ": no free name");
    } catch (const vips::VError& error) {
        return Status::Error(failure + VipsErrorText(error.what()));
    } catch (const std::bad_alloc&) {
        return Status::Error(failure + "out of memory");
    } catch (const std::exception& error) {
        return Status::Error(failure + error.what());
    }
}

}  // namespace tamsel::engine
