// Opening sources: by descriptor, header first, pixels only when asked, libwebp as the fallback.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/internal.h"
#include "tamsel/util/units.h"

namespace tamsel::engine {

namespace {

// Formats no source loader reads (BMP, Photoshop, Targa, …) go through the library's fallback
// loader from memory; a file larger than this is not read into memory for it.
constexpr off_t kMaxBufferedSourceBytes = off_t{2} << 30;
// How much of such a file is looked at to recognise its format.
constexpr off_t kSniffBytes = 64 * 1024;

std::string Errno(int error) {
    return std::strerror(error);
}

// A file this conversion made (the TIFF decoded from a WebP source), removed when it goes.
class ScratchFile {
  public:
    explicit ScratchFile(std::filesystem::path path) : path_(std::move(path)) {}
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    ~ScratchFile() { unlink(path_.c_str()); }

  private:
    std::filesystem::path path_;
};

}  // namespace

Status OverPixelLimit(uint64_t width, uint64_t height, const EngineLimits& limits) {
    return Status::Error("image too large: " + std::to_string(width) + " × " +
                             std::to_string(height) + " pixels exceeds the limit of " +
                             std::to_string(limits.maxPixels),
                         FailureKind::TooLarge);
}

Result<std::string> ReadAll(int fd, off_t size) {
    if (size > kMaxBufferedSourceBytes)
        return Result<std::string>::Error("cannot read source: the file is too large to read");
    std::string bytes(static_cast<size_t>(size), '\0');
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Result<std::string>::Error("cannot read source: " + Errno(errno));
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

namespace {

uint32_t BigEndian32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// PNG states a resolution only in a pHYs chunk with the unit "metre", which must come before the
// image data; without one the image library reports a default we must not take for the file's.
bool PngStatesResolution(int fd) {
    off_t offset = 8;  // past the signature
    for (int chunk = 0; chunk < 4096; ++chunk) {
        unsigned char head[8];
        if (pread(fd, head, sizeof head, offset) != static_cast<ssize_t>(sizeof head)) return false;
        const uint32_t length = BigEndian32(head);
        const std::string_view type(reinterpret_cast<const char*>(head + 4), 4);
        if (type == "IDAT" || type == "IEND") return false;
        if (type == "pHYs") {
            unsigned char body[9];
            if (length < 9 || pread(fd, body, sizeof body, offset + 8) != 9) return false;
            return body[8] == 1 && BigEndian32(body) > 0 && BigEndian32(body + 4) > 0;
        }
        offset += off_t{8} + length + 4;
    }
    return false;
}

bool ReadExactly(int fd, uint64_t offset, void* out, size_t n) {
    return pread(fd, out, n, static_cast<off_t>(offset)) == static_cast<ssize_t>(n);
}

// Where a JPEG 2000 file's codestream starts: at 0 for a bare codestream, inside the "jp2c" box
// of the boxed format. Nothing when it cannot be found.
std::optional<uint64_t> Jpeg2000CodestreamStart(int fd) {
    unsigned char head[16];
    if (!ReadExactly(fd, 0, head, 4)) return std::nullopt;
    if (head[0] == 0xFF && head[1] == 0x4F && head[2] == 0xFF && head[3] == 0x51) return 0;
    uint64_t at = 0;
    for (int box = 0; box < 256; ++box) {
        if (!ReadExactly(fd, at, head, 8)) return std::nullopt;
        uint64_t length = BigEndian32(head);
        uint64_t header = 8;
        if (length == 1) {
            if (!ReadExactly(fd, at + 8, head + 8, 8)) return std::nullopt;
            length = uint64_t{BigEndian32(head + 8)} << 32 | BigEndian32(head + 12);
            header = 16;
        }
        if (std::memcmp(head + 4, "jp2c", 4) == 0) return at + header;
        if (length < header) return std::nullopt;  // 0: the last box, and not the codestream
        at += length;
    }
    return std::nullopt;
}

// What a boxed JPEG 2000 file carries beside its codestream that the image library's reader
// does not look for: the colour profile of its header, its Exif block and its XMP packet. Each
// is empty when the file has none, or none that can be used.
struct Jpeg2000Metadata {
    std::string icc, exif, xmp;
};

// A box of a JPEG 2000 file: where its payload starts and ends.
struct Jpeg2000Box {
    unsigned char type[4] = {};
    uint64_t payload = 0, end = 0;
};

// The box at `at`, which must end by `limit`; nothing when it does not (a damaged length).
std::optional<Jpeg2000Box> ReadJpeg2000Box(int fd, uint64_t at, uint64_t limit) {
    unsigned char head[16];
    if (limit < at || limit - at < 8 || !ReadExactly(fd, at, head, 8)) return std::nullopt;
    uint64_t length = BigEndian32(head);
    uint64_t header = 8;
    if (length == 1) {
        if (limit - at < 16 || !ReadExactly(fd, at + 8, head + 8, 8)) return std::nullopt;
        length = uint64_t{BigEndian32(head + 8)} << 32 | BigEndian32(head + 12);
        header = 16;
    } else if (length == 0) {
        length = limit - at;  // the last box: it runs to the end
    }
    if (length < header || length > limit - at) return std::nullopt;
    Jpeg2000Box box;
    std::memcpy(box.type, head + 4, 4);
    box.payload = at + header;
    box.end = at + length;
    return box;
}

// The bytes from `from` to `to` of the file; empty when they are more than `most`.
std::string ReadRange(int fd, uint64_t from, uint64_t to, uint64_t most) {
    if (to <= from || to - from > most) return {};
    std::string bytes(to - from, '\0');
    if (!ReadExactly(fd, from, bytes.data(), bytes.size())) return {};
    return bytes;
}

// The profile of the first colour specification in the header box: methods 2 (restricted) and
// 3 (any profile) hold one after the method, precedence and approximation bytes; method 1 names
// sRGB or grey, which the reader assumes anyway. Kept only when it describes the image's colour
// bands: RGB for three (and alpha), grey for one (and alpha).
std::string Jpeg2000Profile(int fd, const Jpeg2000Box& header, int bands) {
    constexpr uint64_t kMaxProfile = 16 << 20;
    uint64_t at = header.payload;
    for (int box = 0; box < 64 && at < header.end; ++box) {
        const std::optional<Jpeg2000Box> inside = ReadJpeg2000Box(fd, at, header.end);
        if (!inside) return {};
        if (std::memcmp(inside->type, "colr", 4) == 0) {
            unsigned char method = 0;
            if (inside->end - inside->payload < 3 || !ReadExactly(fd, inside->payload, &method, 1))
                return {};
            if (method != 2 && method != 3) return {};
            std::string icc = ReadRange(fd, inside->payload + 3, inside->end, kMaxProfile);
            // A profile says how long it is, and which colour space it describes.
            if (icc.size() < 132 ||
                BigEndian32(reinterpret_cast<const unsigned char*>(icc.data())) != icc.size() ||
                icc.compare(36, 4, "acsp") != 0)
                return {};
            const std::string_view space(icc.data() + 16, 4);
            const bool fits = (space == "RGB " && (bands == 3 || bands == 4)) ||
                              (space == "GRAY" && (bands == 1 || bands == 2));
            return fits ? icc : std::string();
        }
        at = inside->end;
    }
    return {};
}

Jpeg2000Metadata ReadJpeg2000Metadata(int fd, int bands) {
    static constexpr unsigned char kXmpUuid[16] = {0xBE, 0x7A, 0xCF, 0xCB, 0x97, 0xA9, 0x42, 0xE8,
                                                   0x9C, 0x71, 0x99, 0x94, 0x91, 0xE3, 0xAF, 0xAC};
    static constexpr char kExifUuid[16] = {'J', 'p', 'g', 'T', 'i', 'f', 'f', 'E',
                                           'x', 'i', 'f', '-', '>', 'J', 'P', '2'};
    constexpr uint64_t kMaxPacket = 16 << 20;
    Jpeg2000Metadata found;
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size <= 0) return found;
    const auto size = static_cast<uint64_t>(st.st_size);
    bool sawHeader = false;
    uint64_t at = 0;
    for (int box = 0; box < 256 && at < size; ++box) {
        const std::optional<Jpeg2000Box> current = ReadJpeg2000Box(fd, at, size);
        if (!current) break;  // a damaged length: what was found so far stands
        if (!sawHeader && std::memcmp(current->type, "jp2h", 4) == 0) {
            sawHeader = true;
            found.icc = Jpeg2000Profile(fd, *current, bands);
        } else if (std::memcmp(current->type, "uuid", 4) == 0 &&
                   current->end - current->payload > 16) {
            unsigned char uuid[16];
            if (!ReadExactly(fd, current->payload, uuid, sizeof uuid)) break;
            const uint64_t start = current->payload + 16;
            if (found.xmp.empty() && std::memcmp(uuid, kXmpUuid, sizeof uuid) == 0) {
                found.xmp = ReadRange(fd, start, current->end, kMaxPacket);
            } else if (found.exif.empty() && std::memcmp(uuid, kExifUuid, sizeof uuid) == 0) {
                // A TIFF structure, kept as the image library keeps Exif: after its APP1 name.
                // Set on the image, the library reads its tags and orientation from it.
                std::string tiff = ReadRange(fd, start, current->end, kMaxPacket);
                if (tiff.size() >= 8 && (tiff.compare(0, 4, std::string_view("II*\0", 4)) == 0 ||
                                         tiff.compare(0, 4, std::string_view("MM\0*", 4)) == 0))
                    found.exif = std::string("Exif\0\0", 6) + tiff;
            }
        }
        at = current->end;
    }
    return found;
}

// The image library's JPEG 2000 reader places the tiles wrongly when the image area does not
// start where the tile grid does (an image offset in the size segment): part of what it returns
// is then memory nobody wrote. Such files fail with a reason instead.
Status CheckJpeg2000Grid(int fd) {
    const std::optional<uint64_t> start = Jpeg2000CodestreamStart(fd);
    unsigned char siz[40];
    if (!start || !ReadExactly(fd, *start, siz, sizeof siz)) return Status::Ok();
    if (siz[0] != 0xFF || siz[1] != 0x4F || siz[2] != 0xFF || siz[3] != 0x51) return Status::Ok();
    // After the markers: length, capabilities, then the sizes, offsets, tile sizes and tile
    // offsets, 32 bits each.
    const uint32_t imageX = BigEndian32(siz + 16), imageY = BigEndian32(siz + 20);
    const uint32_t tileX = BigEndian32(siz + 32), tileY = BigEndian32(siz + 36);
    if (imageX != tileX || imageY != tileY)
        return Status::Error(
            "cannot read source: this JPEG 2000 image starts away from its tile grid, which the "
            "decoder cannot place");
    return Status::Ok();
}

bool IsPositiveFinite(double v) {
    return std::isfinite(v) && v > 0.0;
}

// A rational Exif field as the library gives it ("72/1 (72, Rational, …)"); 0 when absent.
double ExifRational(const vips::VImage& image, const char* field) {
    if (image.get_typeof(field) == 0) return 0;
    const char* text = image.get_string(field);
    double numerator = 0, denominator = 0;
    if (!text || std::sscanf(text, "%lf/%lf", &numerator, &denominator) != 2) return 0;
    return denominator > 0 ? numerator / denominator : 0;
}

// The resolution the Exif block states, in dots per inch, for containers without one of their
// own (WebP, HEIF): the library marks the Exif's unit on them but leaves its default 1 pixel per
// millimetre as the resolution.
bool ReadExifResolution(const vips::VImage& image, double& h, double& v) {
    const double x = ExifRational(image, "exif-ifd0-XResolution");
    const double y = ExifRational(image, "exif-ifd0-YResolution");
    if (!IsPositiveFinite(x) || !IsPositiveFinite(y)) return false;
    double perInch = 1.0;  // unit 2 (inches) or none
    if (image.get_typeof("exif-ifd0-ResolutionUnit") != 0) {
        const char* unit = image.get_string("exif-ifd0-ResolutionUnit");
        if (unit && std::atoi(unit) == 3) perInch = 2.54;  // centimetres
    }
    h = x * perInch;
    v = y * perInch;
    return true;
}

// The resolution the file states, in dots per inch, or 72 on both axes when it states none.
void ReadResolution(const OpenedSource& source, SourceHeader& info) {
    const vips::VImage& image = source.header;
    bool stated = false;
    const bool exifOnly =
        source.operation.rfind("webpload", 0) == 0 || source.operation.rfind("heifload", 0) == 0;
    if (exifOnly) {
        double h = 0, v = 0;
        info.hasResolution = ReadExifResolution(image, h, v);
        info.horizontalDpi = info.hasResolution ? h : 72.0;
        info.verticalDpi = info.hasResolution ? v : 72.0;
        return;
    }
    if (image.get_typeof("resolution-unit") != 0) {
        // JPEG (JFIF density or Exif), TIFF: set only when the file has a resolution unit.
        stated = true;
    } else if (source.operation.rfind("pngload", 0) == 0) {
        stated = source.fd && PngStatesResolution(source.fd.get());
    } else if (source.operation.rfind("magickload", 0) == 0) {
        // The fallback loader reports 0 for none, and the library turns that into 1 px/mm.
        stated = image.xres() > 0 && image.xres() != 1.0;
    }
    const double h = image.xres() * kMillimetresPerInch;
    const double v = image.yres() * kMillimetresPerInch;
    info.hasResolution = stated && IsPositiveFinite(h) && IsPositiveFinite(v);
    info.horizontalDpi = info.hasResolution ? h : 72.0;
    info.verticalDpi = info.hasResolution ? v : 72.0;
}

// The loader's nickname ("jpegload_source") from the type name the finder returns.
// An AVIF or HEIF file whose main brand is an image sequence's (an animation) and which also
// holds a still image (a compatible brand of single images says so): the image library takes
// only files whose main brand is a still image's, yet its reader reads the still image of
// these, as a user expects (the first frame of an animated GIF likewise).
bool IsSequenceWithStillImage(std::string_view head) {
    if (head.size() < 16 || head.substr(4, 4) != "ftyp") return false;
    uint32_t boxSize = 0;
    for (int i = 0; i < 4; ++i) boxSize = boxSize << 8 | static_cast<unsigned char>(head[i]);
    const std::string_view major = head.substr(8, 4);
    if (major != "avis" && major != "msf1" && major != "hevs" && major != "heis") return false;
    const size_t end = std::min<size_t>(head.size(), boxSize);
    for (size_t at = 16; at + 4 <= end; at += 4) {
        const std::string_view brand = head.substr(at, 4);
        if (brand == "avif" || brand == "mif1" || brand == "heic" || brand == "heix") return true;
    }
    return false;
}

std::string Nickname(const char* typeName) {
    GType type = g_type_from_name(typeName);
    const char* nickname = type ? vips_nickname_find(type) : nullptr;
    return nickname ? nickname : typeName;
}

int FreeGBuffer(void* data, void*) {
    g_free(data);
    return 0;
}

vips::VOption* BaseOptions(const OpenedSource& source) {
    vips::VOption* options = vips::VImage::option();
    if (source.source)
        options->set("source", *source.source);
    else
        options->set("buffer", source.blob);
    // A damaged file must fail, not come out with its missing part painted grey.
    options->set("fail_on", static_cast<int>(VIPS_FAIL_ON_ERROR));
    return options;
}

// Whether a JPEG's pixels are Huffman coded: the kind of its frame header, found by walking the
// markers before it. Nothing when the header cannot be found.
std::optional<bool> JpegIsHuffmanCoded(int fd) {
    uint8_t head[4];
    off_t at = 2;  // after the start marker
    for (int segments = 0; segments < 1000; ++segments) {
        if (pread(fd, head, sizeof head, at) != static_cast<ssize_t>(sizeof head) ||
            head[0] != 0xFF)
            return std::nullopt;
        const uint8_t marker = head[1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        // Lossless (C3, C7, CB, CF) and arithmetic (C9 to CF) coding have other bounds.
        if (frame) return marker <= 0xC2 || marker == 0xC5 || marker == 0xC6;
        at += 2 + ((head[2] << 8) | head[3]);
    }
    return std::nullopt;
}

// Every 8 × 8 block of a Huffman-coded JPEG costs at least one bit, and the component with the
// most blocks has at least half as many blocks as the picture has 64-pixel squares. A file
// shorter than that ends long before the size its header states: decoding it would only paint
// the rest grey, after allocating and computing all of it.
Status CheckJpegDataLength(int fd, off_t fileBytes, int width, int height) {
    const std::optional<bool> huffman = JpegIsHuffmanCoded(fd);
    if (!huffman || !*huffman) return Status::Ok();
    const uint64_t blocks =
        ((static_cast<uint64_t>(width) + 7) / 8) * ((static_cast<uint64_t>(height) + 7) / 8);
    if (static_cast<uint64_t>(fileBytes) * 8 >= blocks / 2) return Status::Ok();
    return Status::Error("damaged image: the file ends long before its " + std::to_string(width) +
                         " × " + std::to_string(height) + " pixels do");
}

// OpenEXR holds linear light, which ImageMagick hands over as plain 16-bit numbers (clipped to
// the sRGB range: Debian's build has no floating-point pixels). Labelled as what they are, scRGB
// floats from 0 to 1, they are turned into sRGB where an output needs it, as Radiance files are.
// Alpha takes the library's scale for floats, 0 to 255; grey becomes three equal bands.
vips::VImage FromLinearLight(const vips::VImage& image) {
    const double max = image.format() == VIPS_FORMAT_UCHAR    ? 255.0
                       : image.format() == VIPS_FORMAT_USHORT ? 65535.0
                                                              : 1.0;
    const bool alpha = image.bands() == 2 || image.bands() == 4;
    const int colourBands = image.bands() - (alpha ? 1 : 0);
    vips::VImage colour =
        image.extract_band(0, vips::VImage::option()->set("n", std::min(colourBands, 3)))
            .cast(VIPS_FORMAT_FLOAT) /
        max;
    if (colour.bands() == 1) colour = colour.bandjoin({colour, colour});
    if (alpha)
        colour = colour.bandjoin(image.extract_band(colourBands).cast(VIPS_FORMAT_FLOAT) *
                                 (255.0 / max));
    return colour.copy(
        vips::VImage::option()->set("interpretation", static_cast<int>(VIPS_INTERPRETATION_scRGB)));
}

// What the TIFF loader hands over for two kinds of file with alpha, made usable:
// - CIELab with alpha: the colour arrives as signed 16-bit Lab and the alpha, widened to 16 bits,
//   in the same signed band, where opaque reads as -1. It becomes 16-bit RGB with 16-bit alpha.
// - Floating-point samples: their alpha runs from 0 to 1, as every writer of such files keeps
//   it; the library keeps float alpha from 0 to 255.
vips::VImage TiffAlphaUsable(const vips::VImage& image) {
    const int bands = image.bands();
    if (image.interpretation() == VIPS_INTERPRETATION_LABS && bands == 4 &&
        image.format() == VIPS_FORMAT_SHORT) {
        const vips::VImage alpha =
            (image.extract_band(3).cast(VIPS_FORMAT_INT) & 0xFFFF).cast(VIPS_FORMAT_USHORT);
        const vips::VImage colour = image.extract_band(0, vips::VImage::option()->set("n", 3))
                                        .colourspace(VIPS_INTERPRETATION_RGB16);
        return colour.cast(VIPS_FORMAT_USHORT)
            .bandjoin(alpha)
            .copy(vips::VImage::option()->set("interpretation",
                                              static_cast<int>(VIPS_INTERPRETATION_RGB16)));
    }
    if (image.format() == VIPS_FORMAT_FLOAT && (bands == 2 || bands == 4) &&
        image.interpretation() != VIPS_INTERPRETATION_CMYK) {
        const vips::VImage colour =
            image.extract_band(0, vips::VImage::option()->set("n", bands - 1));
        return colour.bandjoin(image.extract_band(bands - 1) * 255.0)
            .copy(vips::VImage::option()->set("interpretation",
                                              static_cast<int>(image.interpretation())));
    }
    return image;
}

vips::VImage WithMetadata(const vips::VImage& image,
                          const std::vector<std::pair<std::string, std::string>>& metadata) {
    if (metadata.empty()) return image;
    vips::VImage out = image.copy();
    for (const auto& [field, data] : metadata)
        vips_image_set_blob_copy(out.get_image(), field.c_str(), data.data(), data.size());
    return out;
}

// The HEIF loader hands an XMP packet over as a "heif-mime-N" block rather than as XMP: named
// as XMP, it is copied and rewritten like any other file's.
vips::VImage HeifXmpNamed(const vips::VImage& image) {
    if (image.get_typeof(VIPS_META_XMP_NAME) != 0) return image;
    std::unique_ptr<char*, decltype(&g_strfreev)> fields(vips_image_get_fields(image.get_image()),
                                                         &g_strfreev);
    for (char** name = fields.get(); *name; ++name) {
        if (std::string_view(*name).rfind("heif-mime-", 0) != 0 ||
            image.get_typeof(*name) != VIPS_TYPE_BLOB)
            continue;
        size_t length = 0;
        const void* data = image.get_blob(*name, &length);
        const std::string_view packet(static_cast<const char*>(data), length);
        if (packet.find("<x:xmpmeta") == std::string_view::npos) continue;
        vips::VImage out = image.copy();
        vips_image_set_blob_copy(out.get_image(), VIPS_META_XMP_NAME, data, length);
        return out;
    }
    return image;
}

bool IsTiffLoader(const std::string& operation) {
    return operation.rfind("tiffload", 0) == 0;
}

// What the loader of an opened source hands over, made what the rest of the engine expects: the
// same for the header and for the pixels.
vips::VImage AsOpened(const OpenedSource& source, vips::VImage image) {
    if (IsTiffLoader(source.operation)) image = TiffAlphaUsable(image);
    if (source.linearLight) image = FromLinearLight(image);
    if (source.operation.rfind("heifload", 0) == 0) image = HeifXmpNamed(image);
    return WithMetadata(image, source.metadata);
}

// Opens the file and reads its header with the image library. On failure, the reason.
Result<OpenedSource> OpenWithLibrary(const std::filesystem::path& file, const EngineLimits& limits,
                                     bool headerOnly, std::string* bytesOut) {
    OpenedSource opened;
    // O_NONBLOCK: a FIFO named like a photo must not hang the batch; regular files ignore it.
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return Result<OpenedSource>::Error("cannot read source: " + Errno(errno));
    opened.fd = UniqueFd(fd);
    struct stat st;
    if (fstat(fd, &st) != 0)
        return Result<OpenedSource>::Error("cannot read source: " + Errno(errno));
    if (S_ISDIR(st.st_mode))
        return Result<OpenedSource>::Error("cannot read source: it is a folder");
    if (!S_ISREG(st.st_mode))
        return Result<OpenedSource>::Error("cannot read source: not a regular file");
    if (st.st_size == 0)
        return Result<OpenedSource>::Error("cannot read source: the file is empty");

    opened.source = vips::VSource::new_from_descriptor(fd);  // the library reads a duplicate
    const char* typeName = FindPermittedLoaderForSource(opened.source->get_source());
    if (!typeName) {
        vips_error_clear();
        opened.source.reset();
        // Recognise the format from the first bytes before reading a whole file into memory.
        Result<std::string> head = ReadAll(fd, std::min<off_t>(st.st_size, kSniffBytes));
        if (!head) return head.status();
        ConfineLongTailLoader();
        typeName = IsSequenceWithStillImage(*head)
                       ? "VipsForeignLoadHeifBuffer"
                       : FindPermittedLoaderForBuffer(head->data(), head->size());
        vips_error_clear();
        // ImageMagick reads many formats, some of them programs rather than pictures (MVG, MSL,
        // SVG, …): it gets only the raster formats we promise to read, known by their signature.
        Status permitted =
            typeName && !IsBlockedLoader(typeName) && IsPermittedLoader(Nickname(typeName))
                ? Status::Ok()
                : Status::Error(kUnreadableSource);
        if (permitted && Nickname(typeName) == "magickload_buffer")
            permitted = CheckLongTailSource(*head, file);
        if (!permitted) {
            if (bytesOut && head->size() == static_cast<size_t>(st.st_size))
                *bytesOut = std::move(*head);
            if (permitted.message() == kUnreadableSource) {
                if (std::optional<std::string> name = UnsupportedFormatName(*head))
                    return Status::Error("format not supported: " + *name);
                // A TIFF (or a RAW file built as one) that its reader cannot even open has lost
                // its directory: it is cut short or broken, not something else.
                if (head->starts_with(std::string_view("II*\0", 4)) ||
                    head->starts_with(std::string_view("MM\0*", 4)))
                    return Status::Error(
                        "damaged image: its TIFF directory is missing or cut short");
            }
            return permitted;
        }
        Result<std::string> bytes = ReadAll(fd, st.st_size);
        if (!bytes) return bytes.status();
        if (Nickname(typeName) == "magickload_buffer") {
            if (Status complete = CheckLongTailData(*bytes, file); !complete) return complete;
            opened.linearLight = OutputTypeOfHead(*head, file) == output_type::kOpenExr;
            // CMYK Photoshop files are read here and handed on as a TIFF (the header as the
            // fallback loader reads it is right, and cheaper for a listing).
            if (!headerOnly && IsCmykPhotoshop(*bytes)) {
                Result<std::string> tiff = CmykPhotoshopAsTiff(*bytes, limits, opened.metadata);
                if (!tiff) return tiff.status();
                *bytes = std::move(*tiff);
                typeName = "VipsForeignLoadTiffBuffer";
            }
        }
        const size_t length = bytes->size();
        void* data = g_malloc(length);
        std::memcpy(data, bytes->data(), length);
        if (bytesOut) *bytesOut = std::move(*bytes);
        opened.blob = vips_blob_new(FreeGBuffer, data, length);
    }
    opened.operation = Nickname(typeName);
    if (IsBlockedLoader(typeName) || !IsPermittedLoader(opened.operation))
        return Result<OpenedSource>::Error(kUnreadableSource);
    try {
        vips::VOption* options = BaseOptions(opened);
        options->set("access", static_cast<int>(VIPS_ACCESS_SEQUENTIAL));
        options->set("out", &opened.header);
        vips::VImage::call(opened.operation.c_str(), options);
        opened.header = AsOpened(opened, opened.header);
    } catch (const vips::VError& e) {
        const std::string message = VipsMessage(e.what());
        if (std::optional<std::string> explained = ExplainedFailure(message))
            return Result<OpenedSource>::Error(*explained, explained->starts_with("image too large")
                                                               ? FailureKind::TooLarge
                                                               : FailureKind::Failed);
        return Result<OpenedSource>::Error("damaged image: " + message);
    }
    return opened;
}

Status CheckPixelLimit(int width, int height, const EngineLimits& limits) {
    const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    if (width <= 0 || height <= 0) return Status::Error("damaged image: it has no pixels");
    if (pixels > limits.maxPixels) return OverPixelLimit(width, height, limits);
    return Status::Ok();
}

Result<OpenedSource> OpenSourceImpl(const std::filesystem::path& file, const EngineLimits& limits,
                                    bool allowWebPFallback, bool headerOnly) {
    // The bytes read for the memory loaders are kept only where the WebP fallback may need them.
    // Camera RAW files first: the image library would take most of them for TIFF files and
    // read only their small first picture.
    if (std::optional<Result<OpenedSource>> raw = OpenRawSource(file, limits, headerOnly))
        return std::move(*raw);
    const bool webpName = allowWebPFallback && file.extension() == ".webp";
    std::string bytes;
    Result<OpenedSource> opened =
        OpenWithLibrary(file, limits, headerOnly, webpName ? &bytes : nullptr);
    if (!opened) {
        // The library refused the file. A WebP it cannot read gets a second chance with libwebp,
        // decoded into a TIFF of our own (only for the exact extension, as WebP files are named).
        if (!webpName) return opened.status();
        if (bytes.empty()) {
            const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
            if (fd < 0) return opened.status();
            UniqueFd guard(fd);
            struct stat st;
            if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
                return opened.status();
            Result<std::string> all = ReadAll(fd, st.st_size);
            if (!all) return all.status();
            bytes = std::move(*all);
        }
        if (headerOnly) {
            // The header is all that is wanted: read it without decoding anything.
            Result<SourceHeader> header = ReadWebPHeader(bytes, limits);
            if (!header) return IsNotWebP(header.status()) ? opened.status() : header.status();
            OpenedSource webp;
            webp.info = *header;
            return webp;
        }
        std::optional<std::filesystem::path> scratch = GetTemporaryFileURL();
        if (!scratch) return Status::Error("cannot create a temporary file for the WebP decoder");
        std::filesystem::path tiffPath = *scratch;
        tiffPath += ".tif";
        Status decoded = DecodeWebPToTIFF(bytes, tiffPath, limits);
        if (!decoded) return IsNotWebP(decoded) ? opened.status() : decoded;
        // Removed as soon as it is open: the descriptor keeps the data readable, and no crash
        // can leave the file behind after that.
        ScratchFile owner(tiffPath);
        Result<OpenedSource> tiff = OpenSourceImpl(tiffPath, limits, false, false);
        if (!tiff) return tiff.status();
        tiff->info.loader = "libwebp";
        return tiff;
    }

    if (opened->operation.rfind("jp2kload", 0) == 0 && opened->fd) {
        if (Status s = CheckJpeg2000Grid(opened->fd.get()); !s) return s;
        Jpeg2000Metadata boxes = ReadJpeg2000Metadata(opened->fd.get(), opened->header.bands());
        // A later version of the library may read the profile itself.
        if (!boxes.icc.empty() && opened->header.get_typeof(VIPS_META_ICC_NAME) == 0)
            opened->metadata.emplace_back(VIPS_META_ICC_NAME, std::move(boxes.icc));
        if (!boxes.exif.empty() && opened->header.get_typeof(VIPS_META_EXIF_NAME) == 0)
            opened->metadata.emplace_back(VIPS_META_EXIF_NAME, std::move(boxes.exif));
        if (!boxes.xmp.empty())
            opened->metadata.emplace_back(VIPS_META_XMP_NAME, std::move(boxes.xmp));
        if (!opened->metadata.empty()) opened->header = AsOpened(*opened, opened->header);
    }
    SourceHeader& info = opened->info;
    const vips::VImage& image = opened->header;
    info.width = image.width();
    info.height = image.height();
    info.bands = image.bands();
    info.loader = opened->operation;
    if (Status s = CheckPixelLimit(info.width, info.height, limits); !s) return s;
    // Only a conversion decodes: a header read lists the file with the size it claims.
    struct stat st {};
    if (!headerOnly && opened->operation == "jpegload_source" && opened->fd &&
        fstat(opened->fd.get(), &st) == 0) {
        if (Status complete =
                CheckJpegDataLength(opened->fd.get(), st.st_size, info.width, info.height);
            !complete)
            return complete;
    }
    info.orientation = 1;
    // ImageMagick hands over the rows in the order the file stores them and reports that order
    // as the orientation (a Targa stored from the bottom row up says 4), like any other loader.
    if (image.get_typeof(VIPS_META_ORIENTATION) != 0) {
        const int orientation = image.get_int(VIPS_META_ORIENTATION);
        if (orientation >= 1 && orientation <= 8) info.orientation = orientation;
    }
    ReadResolution(*opened, info);
    return opened;
}

}  // namespace

OpenedSource::OpenedSource(OpenedSource&& other) noexcept
    : fd(std::move(other.fd)),
      source(std::move(other.source)),
      blob(other.blob),
      operation(std::move(other.operation)),
      header(std::move(other.header)),
      info(std::move(other.info)),
      raw(std::move(other.raw)),
      linearLight(other.linearLight),
      metadata(std::move(other.metadata)) {
    other.blob = nullptr;
}

OpenedSource::~OpenedSource() {
    if (blob) vips_area_unref(reinterpret_cast<VipsArea*>(blob));
}

Result<OpenedSource> OpenSource(const std::filesystem::path& file, const EngineLimits& limits,
                                bool headerOnly) {
    return OpenSourceImpl(file, limits, true, headerOnly);
}

vips::VImage LoadPixels(const OpenedSource& source, const LoadOptions& load) {
    if (source.raw) return LoadRawPixels(source, load);
    vips::VOption* options = BaseOptions(source);
    options->set("access",
                 static_cast<int>(load.sequential ? VIPS_ACCESS_SEQUENTIAL : VIPS_ACCESS_RANDOM));
    if (load.jpegShrink > 1 && source.operation.rfind("jpegload", 0) == 0)
        options->set("shrink", load.jpegShrink);
    if (load.webpScale != 1.0 && source.operation.rfind("webpload", 0) == 0)
        options->set("scale", load.webpScale);
    vips::VImage out;
    options->set("out", &out);
    vips::VImage::call(source.operation.c_str(), options);
    return AsOpened(source, out);
}

std::optional<std::string> CheckSourceDecodes(const OpenedSource& source) {
    try {
        vips_error_clear();
        vips::VImage image = LoadPixels(source, LoadOptions{});
        (void)image.min();  // visits every pixel
        return std::nullopt;
    } catch (const vips::VError& e) {
        return VipsMessage(e.what());
    }
}

namespace {

bool Contains(std::string_view text, std::string_view word) {
    return std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           }) != text.end();
}

}  // namespace

std::optional<std::string> ExplainedFailure(std::string_view message, const vips::VImage* header) {
    // Limits first: libheif says "Memory allocation error: Security limit exceeded" of a size.
    for (std::string_view word : {"security limit", "exceeds the maximum"})
        if (Contains(message, word)) return "image too large: " + std::string(message);
    for (std::string_view word :
         {"out of memory", "insufficient memory", "not enough memory", "memory allocation",
          "cannot allocate memory", "unable to allocate", "failed to allocate", "bad_alloc",
          "memoryallocationfailed", "memory exhausted"}) {
        if (!Contains(message, word)) continue;
        std::string reason = "not enough memory for this file";
        if (header && header->get_image() && header->width() > 0 && header->height() > 0) {
            const uint64_t bytes = uint64_t(header->width()) * uint64_t(header->height()) *
                                   uint64_t(std::max(1, header->bands())) *
                                   vips_format_sizeof(header->format());
            reason += " (about " + std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB needed)";
        }
        return reason;
    }
    if (Contains(message, "subsampl"))
        return std::string("format not supported: TIFF with subsampled colour (YCbCr)");
    return std::nullopt;
}

std::optional<std::string> UnsupportedFormatName(std::string_view head) {
    auto at = [&](size_t offset, std::string_view sign) {
        return head.size() >= offset + sign.size() && head.substr(offset, sign.size()) == sign;
    };
    auto byte = [&](size_t offset) {
        return offset < head.size() ? static_cast<unsigned char>(head[offset]) : 0x100u;
    };
    using namespace std::string_view_literals;
    if (at(0, "gimp xcf "sv)) return "GIMP image (XCF)";
    if (at(0, "SDPX"sv) || at(0, "XPDS"sv)) return "DPX";
    if (at(0, "\x80\x2A\x5F\xD7"sv)) return "Cineon";
    if (at(0, "DDS "sv)) return "DirectDraw surface (DDS)";
    if (at(0, "FORM"sv) && (at(8, "ILBM"sv) || at(8, "PBM "sv) || at(8, "ACBM"sv)))
        return "IFF picture (ILBM)";
    if (at(0, "Paint Shop Pro Image File"sv)) return "Paint Shop Pro image";
    if (at(0, "SIMPLE  ="sv)) return "FITS";
    if (at(0, "\x59\xA6\x6A\x95"sv)) return "Sun raster";
    if (at(0, "/* XPM */"sv)) return "XPM";
    if (at(0, "BPG\xFB"sv)) return "BPG";
    if (at(0, "FLIF"sv)) return "FLIF";
    if (at(0, "PK\x03\x04"sv) && at(30, "mimetypeapplication/x-krita"sv)) return "Krita image";
    if (at(0, "PK\x03\x04"sv) && at(30, "mimetypeimage/openraster"sv)) return "OpenRaster";
    // A Windows cursor is an icon with type 2 and at least one image.
    if (at(0, "\0\0\2\0"sv) && (byte(4) | byte(5) << 8) > 0) return "Windows cursor (CUR)";
    // PCX: its maker byte, a known version, run-length encoding and a known depth.
    if (byte(0) == 0x0A && (byte(1) <= 5 && byte(1) != 1) && byte(2) == 1 &&
        (byte(3) == 1 || byte(3) == 2 || byte(3) == 4 || byte(3) == 8))
        return "PCX";
    return std::nullopt;
}

std::string VipsMessage(const std::string& raw) {
    vips_error_clear();
    std::string out;
    size_t start = 0;
    while (start < raw.size()) {
        size_t end = raw.find('\n', start);
        if (end == std::string::npos) end = raw.size();
        std::string line = raw.substr(start, end - start);
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
            line.pop_back();
        if (!line.empty() && out.find(line) == std::string::npos) {
            if (!out.empty()) out += "; ";
            out += line;
        }
        start = end + 1;
    }
    return out.empty() ? "unknown error in the image library" : out;
}

}  // namespace tamsel::engine
