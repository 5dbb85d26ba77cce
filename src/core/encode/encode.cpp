// The writer: turns a finished image into the bytes of its output format, in one place.
#include <glib.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "encode/writers.h"
#include "tamsel/encoder.h"
#include "tamsel/formats.h"
#include "tamsel/units.h"
#include "tamsel/util.h"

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
    image =
        image.colourspace(IsGrey(image) ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_RGB16);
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

// The pixels the row's writer takes: colour space, depth and alpha.
VImage PreparePixels(VImage image, const OutputFormat& row) {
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
    } else if (IsCmyk(image) && !row.keepsCmyk) {
        // The CMYK profile no longer describes the pixels after this.
        image = image.colourspace(VIPS_INTERPRETATION_sRGB).copy();
        image.remove(VIPS_META_ICC_NAME);
    }
    if (!row.embedsProfile && !IsCmyk(image) && !IsGrey(image) &&
        image.get_typeof(VIPS_META_ICC_NAME) != 0)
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

// The AV1 encoder's effort (0 fastest … 9 smallest): 1 takes a few seconds for a 16-megapixel
// photo where the library's default of 4 takes close to a minute, for files about a half larger.
// (The HEVC encoder has a fixed speed that this setting does not reach.)
constexpr int kHeifEffort = 1;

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

// Encodes into the temporary file. libvips exceptions pass through to the caller.
Status Encode(const VImage& image, const EncodeJob& job, const OutputFormat& row,
              AtomicFile& file) {
    const bool lossless = row.lossyQuality && job.quality >= 1.0;
    const int q = QualityPercent(job.quality);
    if (row.saver == Saver::Magick) {
        std::string bytes = encode::TakeBlobBytes(
            image.magicksave_buffer(VImage::option()->set("format", row.saverFormat)));
        if (std::string_view(row.saverFormat) == "bmp")
            encode::SetBmpResolution(bytes, job.resolution);
        return file.Write(bytes.data(), bytes.size());
    }
    if (row.saver == Saver::Jpeg) {
        std::string bytes =
            encode::TakeBlobBytes(image.jpegsave_buffer(VImage::option()->set("Q", q)));
        bytes = encode::WithJfifDensity(std::move(bytes), job.resolution);
        return file.Write(bytes.data(), bytes.size());
    }
    if (row.saver == Saver::Jp2k) {
        std::string bytes = encode::TakeBlobBytes(image.jp2ksave_buffer(
            lossless ? VImage::option()->set("lossless", true) : VImage::option()->set("Q", q)));
        bytes = encode::WithJp2Resolution(std::move(bytes), job.resolution);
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
        case Saver::Webp:
            image.webpsave_target(target, lossless ? VImage::option()->set("lossless", true)
                                                   : VImage::option()->set("Q", q));
            break;
        case Saver::Heif:
            image.heifsave_target(target, VImage::option()
                                              ->set("Q", HeifQuality(q))
                                              ->set("compression", HeifCompressionOf(row))
                                              ->set("effort", kHeifEffort)
                                              ->set("bitdepth", 8));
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

}  // namespace

Status WriteOutputImage(const EncodeJob& job) {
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
        VImage image = PreparePixels(job.image, row);
        if (Status status = CheckWritable(image, row); !status)
            return Status::Error(failure + status.message());
        image = PrepareMetadata(image, job, row);

        Result<AtomicFile> file = AtomicFile::Create(job.destination);
        if (!file) return Status::Error(failure + file.message());
        if (Status status = Encode(image, job, row, *file); !status)
            return Status::Error(failure + status.message());
        if (Status status = AddTagsToTiff(job.image, job, row, *file); !status)
            return Status::Error(failure + status.message());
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
