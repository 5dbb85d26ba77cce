// The output format table, content-based format detection and the kept-format resolution.
#include "tamsel/encode/formats.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <vector>

#include "tamsel/util/util.h"

namespace tamsel {

namespace {

using namespace output_type;

// One row per output type code, in code order; the member names say what each fact is. Rows
// leave out what they do not have (no quality, no metadata, 8-bit, no profile, …).
// Photoshop files are written flat: ImageMagick stores the merged image of a transparent picture
// without the white matte that readers (ImageMagick's own included) take off again, which shifts
// the colour of every partly transparent pixel.
constexpr OutputFormat kMenuFormats[] = {
    {.code = kKeep, .name = "the source's format", .choices = "keep", .lossyQuality = true},
    {.code = kPhotoshop,
     .name = "Photoshop",
     .choices = "psd",
     .extension = "psd",
     .usualExtensions = "psd",
     .saver = Saver::Psd,
     .copiesMetadata = true,
     .depth = Depth::Sixteen,
     .keepsCmyk = true,
     .embedsProfile = true},
    {.code = kGif,
     .name = "GIF",
     .choices = "gif",
     .extension = "gif",
     .usualExtensions = "gif",
     .saver = Saver::Gif,
     .copiesMetadata = true,
     .keepsAlpha = true},
    {.code = kJpeg2000,
     .name = "JPEG 2000",
     .choices = "jp2",
     .extension = "jp2",
     // Only the names of the boxed file format, which is what the saver writes: a raw
     // codestream (.j2k, .j2c) is kept as JPEG 2000 but named .jp2.
     .usualExtensions = "jp2 jpf jpx",
     .saver = Saver::Jp2k,
     .lossyQuality = true,
     .losslessAtFull = true,
     .copiesMetadata = true,
     .keepsAlpha = true,
     .depth = Depth::Sixteen},
    {.code = kJpeg,
     .name = "JPEG",
     .choices = "jpeg jpg",
     .extension = "jpg",
     .usualExtensions = "jpg jpeg jpe jfif jif",
     .saver = Saver::Jpeg,
     .lossyQuality = true,
     .copiesMetadata = true,
     .keepsCmyk = true,
     .embedsProfile = true},
    {.code = kOpenExr,
     .name = "OpenEXR",
     .choices = "exr",
     .extension = "exr",
     .usualExtensions = "exr",
     .saver = Saver::Magick,
     .saverFormat = "exr",
     .keepsAlpha = true,
     .depth = Depth::Any,
     .linearLight = true},
    {.code = kIcns,
     .name = "Apple icon",
     .choices = "icns",
     .extension = "icns",
     .usualExtensions = "icns",
     .saver = Saver::Icns,
     .keepsAlpha = true,
     .embedsProfile = true},  // its PNG elements do
    {.code = kPng,
     .name = "PNG",
     .choices = "png",
     .extension = "png",
     .usualExtensions = "png",
     .saver = Saver::Png,
     .copiesMetadata = true,
     .keepsAlpha = true,
     .depth = Depth::Sixteen,
     .embedsProfile = true},
    {.code = kPdf,
     .name = "PDF",
     .choices = "pdf",
     .extension = "pdf",
     .saver = Saver::Pdf,
     .keepsAlpha = true},
    {.code = kTarga,
     .name = "Targa",
     .choices = "tga",
     .extension = "tga",
     .usualExtensions = "tga icb vda vst",
     .saver = Saver::Targa,
     .keepsAlpha = true},
    {.code = kTiff,
     .name = "TIFF",
     .choices = "tiff",
     .extension = "tif",
     .usualExtensions = "tif tiff",
     .saver = Saver::Tiff,
     .copiesMetadata = true,
     .lzw = true,
     .keepsAlpha = true,
     .depth = Depth::Any,
     .keepsCmyk = true,
     .embedsProfile = true},
    {.code = kBmp,
     .name = "BMP",
     .choices = "bmp",
     .extension = "bmp",
     .usualExtensions = "bmp dib",
     .saver = Saver::Magick,
     .saverFormat = "bmp",
     .embedsProfile = true},
    {.code = kSgi,
     .name = "SGI",
     .choices = "sgi",
     .extension = "sgi",
     .usualExtensions = "sgi rgb rgba bw int inta",
     .saver = Saver::Magick,
     .saverFormat = "sgi",
     .keepsAlpha = true,
     .depth = Depth::Sixteen},
    {.code = kCmykTiff,
     .name = "CMYK TIFF",
     .choices = "cmyk-tiff",
     .extension = "tif",
     .saver = Saver::Tiff,
     .copiesMetadata = true,
     .lzw = true,
     .keepsAlpha = true,
     .depth = Depth::Any,
     .keepsCmyk = true,
     .embedsProfile = true,
     .cmykCanvas = true},
    {.code = kPict,
     .name = "PICT",
     .extension = "pict",
     .usualExtensions = "pict pct pic",
     .saver = Saver::Magick,
     .saverFormat = "pict"},
    {.code = kIllustrator, .name = "Illustrator", .extension = "ai"},
    {.code = kMacPaint, .name = "MacPaint", .extension = "mac"},
    {.code = kQuickTime, .name = "QuickTime image", .extension = "qtif"},
    {.code = kIco,
     .name = "Windows icon",
     .choices = "ico",
     .extension = "ico",
     .usualExtensions = "ico",
     .saver = Saver::Magick,
     .saverFormat = "ico",
     .keepsAlpha = true,
     .maxSide = 256},
    {.code = kXbm,
     .name = "X bitmap",
     .extension = "xbm",
     .usualExtensions = "xbm",
     .saver = Saver::Magick,
     .saverFormat = "xbm"},
    {.code = kFlashPix, .name = "FlashPix", .extension = "fpx"},
    {.code = kFax, .name = "fax", .extension = "g3", .saver = Saver::Magick, .saverFormat = "fax"},
    {.code = kCameraRaw, .name = "camera raw", .extension = "dng"},
    {.code = kTiffNoMetadata,
     .name = "TIFF",
     .choices = "tiff-nometa",
     .extension = "tif",
     .saver = Saver::Tiff,
     .lzw = true,
     .keepsAlpha = true,
     .depth = Depth::Any,
     .keepsCmyk = true,
     .embedsProfile = true},
    // Every code without a row of its own writes JPEG too, with this row and its own code.
    {.code = kJpegHidden,
     .name = "JPEG",
     .extension = "jpg",
     .saver = Saver::Jpeg,
     .lossyQuality = true,
     .keepsCmyk = true,
     .embedsProfile = true},
    // Quality 100 is lossless where the format has a lossless mode. The efforts balance size
    // against time for photographs of a few megapixels (README, "Output formats").
    {.code = kWebp,
     .name = "WebP",
     .choices = "webp",
     .extension = "webp",
     .usualExtensions = "webp",
     .saver = Saver::Webp,
     .lossyQuality = true,
     .losslessAtFull = true,
     .effort = 4,
     .copiesMetadata = true,
     .keepsAlpha = true,
     .embedsProfile = true},
    {.code = kAvif,
     .name = "AVIF",
     .choices = "avif",
     .extension = "avif",
     .usualExtensions = "avif",
     .saver = Saver::Heif,
     .saverFormat = "av1",
     .lossyQuality = true,
     .losslessAtFull = true,
     .effort = 2,
     .copiesMetadata = true,
     .keepsAlpha = true,
     .embedsProfile = true},
    {.code = kHeif,
     .name = "HEIC",
     .choices = "heic heif",
     .extension = "heic",
     .usualExtensions = "heic heif hif",
     .saver = Saver::Heif,
     .saverFormat = "hevc",
     .lossyQuality = true,
     .effort = 4,
     .copiesMetadata = true,
     .keepsAlpha = true,
     .embedsProfile = true},
    {.code = kJpegXl,
     .name = "JPEG XL",
     .choices = "jxl",
     .extension = "jxl",
     .usualExtensions = "jxl",
     .saver = Saver::Jxl,
     .lossyQuality = true,
     .losslessAtFull = true,
     .effort = 5,
     .copiesMetadata = true,  // Exif and XMP boxes of our own: the saver writes none
     .keepsAlpha = true,
     .depth = Depth::Sixteen,
     .embedsProfile = true},
};
static_assert(std::size(kMenuFormats) == kLastCode + 1, "one row per code, in order");

// Whether a space-separated list holds the word.
bool ListHas(std::string_view list, std::string_view word) {
    while (!list.empty()) {
        size_t space = list.find(' ');
        if (list.substr(0, space) == word) return true;
        if (space == std::string_view::npos) break;
        list.remove_prefix(space + 1);
    }
    return false;
}

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The extension without its dot, as written ("scan.TIFF" → "TIFF"); empty for none. A leading
// dot alone (".profile") is a hidden name, not an extension.
std::string ExtensionOf(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    return ext.size() > 1 ? ext.substr(1) : std::string();
}

// The file is named like a file of that format usually is.
bool HasUsualExtension(const std::filesystem::path& path, int32_t code) {
    std::string ext = Lower(ExtensionOf(path));
    return !ext.empty() && ListHas(FormatForCode(code).usualExtensions, ext);
}

// ---------------------------------------------------------------------------------------------
// Magic bytes

class Header {
  public:
    explicit Header(std::string bytes) : bytes_(std::move(bytes)) {}
    size_t size() const { return bytes_.size(); }
    uint8_t At(size_t i) const { return i < bytes_.size() ? static_cast<uint8_t>(bytes_[i]) : 0; }
    bool Has(size_t offset, std::string_view magic) const {
        return offset + magic.size() <= bytes_.size() &&
               std::memcmp(bytes_.data() + offset, magic.data(), magic.size()) == 0;
    }
    uint32_t Le16(size_t i) const { return At(i) | At(i + 1) << 8; }
    uint32_t Be16(size_t i) const { return At(i) << 8 | At(i + 1); }
    uint32_t Le32(size_t i) const { return Le16(i) | Le16(i + 2) << 16; }
    uint32_t Be32(size_t i) const { return Be16(i) << 16 | Be16(i + 2); }

  private:
    std::string bytes_;
};

// Reads the first bytes of a regular file; empty for anything else or on error. The open does
// not block on a FIFO and does not take a terminal as controlling terminal.
std::string ReadFileHead(const std::filesystem::path& file, size_t count) {
    UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return {};
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    std::string bytes(count, '\0');
    size_t filled = 0;
    while (filled < count) {
        ssize_t n =
            pread(fd.get(), bytes.data() + filled, count - filled, static_cast<off_t>(filled));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        filled += static_cast<size_t>(n);
    }
    bytes.resize(filled);
    return bytes;
}

bool IsBmp(const Header& h) {
    if (!h.Has(0, "BM") || h.size() < 26) return false;
    switch (h.Le32(14)) {  // size of the info header names the variant
        case 12:
        case 16:
        case 40:
        case 52:
        case 56:
        case 64:
        case 108:
        case 124:
            return h.Le32(10) >= 14 + h.Le32(14);  // the pixels follow the headers
        default:
            return false;
    }
}

// Targa has no signature: only the header's fields can be checked for sense.
bool IsPlausibleTarga(const Header& h) {
    if (h.size() < 18) return false;
    uint8_t colorMapType = h.At(1), imageType = h.At(2), depth = h.At(16);
    uint32_t mapLength = h.Le16(5), mapDepth = h.At(7);
    uint32_t width = h.Le16(12), height = h.Le16(14);
    if (colorMapType > 1 || width == 0 || height == 0) return false;
    switch (imageType) {
        case 1:
        case 9:  // colour-mapped
            if (colorMapType != 1 || mapLength == 0 || depth != 8) return false;
            break;
        case 2:
        case 10:  // true colour
            if (depth != 15 && depth != 16 && depth != 24 && depth != 32) return false;
            break;
        case 3:
        case 11:  // grey
            if (depth != 8 && depth != 16) return false;
            break;
        default:
            return false;
    }
    if (colorMapType == 1 && mapDepth != 15 && mapDepth != 16 && mapDepth != 24 && mapDepth != 32)
        return false;
    return (h.At(17) & 0xC0) == 0;  // interleaving bits are unused
}

bool IsSgi(const Header& h) {
    if (h.size() < 12 || h.Be16(0) != 474) return false;
    uint8_t storage = h.At(2), bytesPerChannel = h.At(3);
    uint32_t dimension = h.Be16(4), xsize = h.Be16(6), ysize = h.Be16(8), zsize = h.Be16(10);
    return storage <= 1 && (bytesPerChannel == 1 || bytesPerChannel == 2) && dimension >= 1 &&
           dimension <= 3 && xsize > 0 && ysize > 0 && zsize > 0;
}

bool IsIco(const Header& h) {
    if (h.size() < 22 || h.Le16(0) != 0 || h.Le16(2) != 1 || h.Le16(4) == 0) return false;
    // First directory entry: reserved byte 0, colour planes 0 or 1, data after the directory.
    return h.At(9) == 0 && h.Le16(10) <= 1 && h.Le32(14) > 0 && h.Le32(18) >= 6 + 16 * h.Le16(4);
}

bool IsXbm(const Header& h) {
    if (!h.Has(0, "#define")) return false;
    for (size_t i = 7; i + 6 <= h.size(); ++i) {
        if (h.Has(i, "_width")) return true;
    }
    return false;
}

// PICT: an optional 512-byte application header, then the picture size, the frame and a version
// opcode (0x1101 for version 1, 0x0011 0x02FF for version 2).
bool IsPlausiblePict(const Header& h) {
    for (size_t base : {size_t{512}, size_t{0}}) {
        size_t op = base + 10;
        int top = static_cast<int16_t>(h.Be16(base + 2)),
            left = static_cast<int16_t>(h.Be16(base + 4));
        int bottom = static_cast<int16_t>(h.Be16(base + 6)),
            right = static_cast<int16_t>(h.Be16(base + 8));
        if (h.size() < op + 4 || bottom <= top || right <= left) continue;
        if (h.Be16(op) == 0x1101 || (h.Be16(op) == 0x0011 && h.Be16(op + 2) == 0x02FF)) return true;
    }
    return false;
}

// ISO base media files: the brands of the leading "ftyp" box tell HEIF from AVIF.
int32_t HeifFamily(const Header& h) {
    if (!h.Has(4, "ftyp")) return 0;
    uint32_t boxSize = std::min<uint32_t>(h.Be32(0), static_cast<uint32_t>(h.size()));
    if (boxSize < 16) return 0;
    auto brandIs = [&](size_t offset, std::initializer_list<std::string_view> brands) {
        return std::any_of(brands.begin(), brands.end(),
                           [&](std::string_view b) { return h.Has(offset, b); });
    };
    const std::initializer_list<std::string_view> avifBrands = {"avif", "avis"};
    const std::initializer_list<std::string_view> heifBrands = {"heic", "heix", "heim", "heis",
                                                                "hevc", "hevx", "hevm", "hevs"};
    if (brandIs(8, avifBrands)) return kAvif;
    if (brandIs(8, heifBrands)) return kHeif;
    if (!brandIs(8, {"mif1", "msf1", "miaf"})) return 0;
    bool avif = false, heif = false;
    for (size_t offset = 16; offset + 4 <= boxSize; offset += 4) {
        avif = avif || brandIs(offset, avifBrands);
        heif = heif || brandIs(offset, heifBrands);
    }
    return avif ? kAvif : heif ? kHeif : 0;
}

}  // namespace

std::span<const OutputFormat> OutputFormats() {
    return kMenuFormats;
}

namespace {
constexpr int32_t kCommonTypes[] = {kJpeg, kPng, kWebp, kAvif, kHeif, kJpegXl};
}  // namespace

bool IsCommonOutputType(int32_t code) {
    return std::find(std::begin(kCommonTypes), std::end(kCommonTypes), code) !=
           std::end(kCommonTypes);
}

std::vector<int32_t> MenuOutputTypes() {
    std::vector<int32_t> codes{kKeep};
    codes.insert(codes.end(), std::begin(kCommonTypes), std::end(kCommonTypes));
    for (const OutputFormat& row : kMenuFormats) {
        bool listed = std::find(codes.begin(), codes.end(), row.code) != codes.end();
        if (!listed && row.saver != Saver::None && row.code != kJpegHidden)
            codes.push_back(row.code);
    }
    codes.push_back(kJpegHidden);
    return codes;
}

OutputFormat FormatForCode(int32_t code) {
    if (code >= 0 && code < static_cast<int32_t>(std::size(kMenuFormats)))
        return kMenuFormats[code];
    OutputFormat row = kMenuFormats[kJpegHidden];
    row.code = code;
    return row;
}

std::string GetImageExtension(int32_t code) {
    return code == kKeep ? std::string() : std::string(FormatForCode(code).extension);
}

int32_t OutputTypeOfFile(const std::filesystem::path& file) {
    // 1024 bytes cover every signature here, including a PICT behind its 512-byte header.
    return OutputTypeOfHead(ReadFileHead(file, 1024), file);
}

int32_t OutputTypeOfHead(std::string_view head, const std::filesystem::path& file) {
    Header h(std::string(head.substr(0, 1024)));
    if (h.Has(0, "\xFF\xD8\xFF")) return kJpeg;
    if (h.Has(0, "II*\0") || h.Has(0, "MM\0*") || h.Has(0, "II+\0") || h.Has(0, "MM\0+"))
        return kTiff;
    if (h.Has(0, "\x89PNG\r\n\x1A\n")) return kPng;
    if (h.Has(0, "GIF87a") || h.Has(0, "GIF89a")) return kGif;
    if (h.Has(0, std::string_view("\0\0\0\x0CjP  \r\n\x87\n", 12)) || h.Has(0, "\xFF\x4F\xFF\x51"))
        return kJpeg2000;
    if (IsBmp(h)) return kBmp;
    if (h.Has(0, "8BPS") && (h.Be16(4) == 1 || h.Be16(4) == 2)) return kPhotoshop;
    if (h.Has(0, "\x76\x2F\x31\x01")) return kOpenExr;
    if (h.Has(0, "icns") && h.Be32(4) >= 8) return kIcns;
    if (h.Has(0, "RIFF") && h.Has(8, "WEBP")) return kWebp;
    if (int32_t heif = HeifFamily(h)) return heif;
    if (h.Has(0, "\xFF\x0A") || h.Has(0, std::string_view("\0\0\0\x0CJXL \r\n\x87\n", 12)))
        return kJpegXl;
    if (IsSgi(h)) return kSgi;
    if (IsIco(h)) return kIco;
    if (IsXbm(h)) return kXbm;
    if (HasUsualExtension(file, kTarga) && IsPlausibleTarga(h)) return kTarga;
    if (HasUsualExtension(file, kPict) && IsPlausiblePict(h)) return kPict;
    return kKeep;
}

KeptFormat ResolveKeptFormat(const std::filesystem::path& source, bool cameraRaw) {
    KeptFormat kept;
    // Nothing writes camera RAW files: every one, the TIFF-based ones (DNG, CR2, NEF, …) too, is
    // written as JPEG, the developed photograph as cameras and viewers hand it on.
    int32_t detected = cameraRaw ? kKeep : OutputTypeOfFile(source);
    kept.code = detected == kKeep ? kJpeg : detected;
    kept.extension = GetImageExtension(kept.code);
    if (HasUsualExtension(source, kept.code)) kept.extension = ExtensionOf(source);
    return kept;
}

std::optional<int32_t> OutputTypeForChoice(std::string_view name) {
    if (name.empty()) return std::nullopt;
    for (const OutputFormat& row : kMenuFormats) {
        if (ListHas(row.choices, name)) return row.code;
    }
    return std::nullopt;
}

bool TakesQuality(int32_t code) {
    return FormatForCode(code).lossyQuality;
}

bool WritesJpeg(int32_t code) {
    return FormatForCode(code).saver == Saver::Jpeg;
}

KeptFormat ResolveOutputFormat(int32_t outputType, const std::filesystem::path& source,
                               bool cameraRaw) {
    if (outputType == kKeep) return ResolveKeptFormat(source, cameraRaw);
    return KeptFormat{outputType, GetImageExtension(outputType)};
}

}  // namespace tamsel
