// The output format table, content-based format detection and the kept-format resolution.
#include "tamsel/formats.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "tamsel/util.h"

namespace tamsel {

namespace {

using namespace output_type;

// clang-format off
// code, name, type identifier, extension, has alpha, lossy quality, copies metadata, LZW, saver,
// ImageMagick format, keeps alpha in the file.
// Photoshop files are written flat: ImageMagick stores the merged image of a transparent picture
// without the white matte that readers (ImageMagick's own included) take off again, which shifts
// the colour of every partly transparent pixel.
constexpr std::array<OutputFormat, 25> kMenuFormats = {{
    {kKeep,           "the source's format", "",                                "",     false, false, false, false, Saver::None,   nullptr, false},
    {kPhotoshop,      "Photoshop",        "com.adobe.photoshop-image",       "psd",  false, false, true,  false, Saver::Psd,    nullptr, false},
    {kGif,            "GIF",              "com.compuserve.gif",              "gif",  true,  false, true,  false, Saver::Gif,    nullptr, true},
    {kJpeg2000,       "JPEG 2000",        "public.jpeg-2000",                "jp2",  true,  true,  false, false, Saver::Jp2k,   nullptr, true},
    {kJpeg,           "JPEG",             "public.jpeg",                     "jpg",  false, true,  true,  false, Saver::Jpeg,   nullptr, false},
    {kOpenExr,        "OpenEXR",          "com.ilm.openexr-image",           "exr",  false, false, false, false, Saver::Magick, "exr",   true},
    {kIcns,           "Apple icon",       "com.apple.icns",                  "icns", false, false, false, false, Saver::Icns,   nullptr, true},
    {kPng,            "PNG",              "public.png",                      "png",  true,  false, true,  false, Saver::Png,    nullptr, true},
    {kPdf,            "PDF",              "com.adobe.pdf",                   "pdf",  false, false, false, false, Saver::Pdf,    nullptr, true},
    {kTarga,          "Targa",            "com.truevision.tga-image",        "tga",  false, false, false, false, Saver::Targa,  nullptr, true},
    {kTiff,           "TIFF",             "public.tiff",                     "tif",  false, false, true,  true,  Saver::Tiff,   nullptr, true},
    {kBmp,            "BMP",              "com.microsoft.bmp",               "bmp",  false, false, false, false, Saver::Magick, "bmp",   false},
    {kSgi,            "SGI",              "com.sgi.sgi-image",               "sgi",  false, false, false, false, Saver::Magick, "sgi",   true},
    {kCmykTiff,       "CMYK TIFF",        "public.tiff",                     "tif",  false, false, true,  true,  Saver::Tiff,   nullptr, true},
    {kPict,           "PICT",             "com.apple.pict",                  "pict", false, false, false, false, Saver::Magick, "pict",  false},
    {kIllustrator,    "Illustrator",      "com.adobe.illustrator.ai-image",  "ai",   false, false, false, false, Saver::None,   nullptr, false},
    {kMacPaint,       "MacPaint",         "com.apple.macpaint-image",        "mac",  false, false, false, false, Saver::None,   nullptr, false},
    {kQuickTime,      "QuickTime image",  "com.apple.quicktime-image",       "qtif", false, false, false, false, Saver::None,   nullptr, false},
    {kIco,            "Windows icon",     "com.microsoft.ico",               "ico",  false, false, false, false, Saver::Magick, "ico",   true},
    {kXbm,            "X bitmap",         "public.xbitmap-image",            "xbm",  false, false, false, false, Saver::Magick, "xbm",   false},
    {kFlashPix,       "FlashPix",         "com.kodak.flashpix.image",        "fpx",  false, false, false, false, Saver::None,   nullptr, false},
    {kFax,            "fax",              "public.fax",                      "g3",   false, false, false, false, Saver::Magick, "fax",   false},
    {kCameraRaw,      "camera raw",       "public.camera-raw-image",         "dng",  false, false, false, false, Saver::None,   nullptr, false},
    {kTiffNoMetadata, "TIFF",             "public.tiff",                     "tif",  false, false, false, true,  Saver::Tiff,   nullptr, true},
    {kJpegHidden,     "JPEG",             "public.jpeg",                     "jpg",  false, true,  false, false, Saver::Jpeg,   nullptr, false},
}};

// Formats that only "keep the source's format" writes. Quality applies as it does to the other
// lossy formats.
constexpr std::array<OutputFormat, 3> kSourceFormats = {{
    {kWebp, "WebP", "org.webmproject.webp", "webp", true, true, true, false, Saver::Webp, nullptr, true},
    {kHeif, "HEIF", "public.heic",          "heic", true, true, true, false, Saver::Heif, nullptr, true},
    {kAvif, "AVIF", "public.avif",          "avif", true, true, true, false, Saver::Heif, nullptr, true},
}};
// clang-format on

// The extensions a file of each detected format usually has (lower case). The first one is the
// row's own. JPEG 2000 lists only the names of the boxed file format, which is what its saver
// writes; a raw codestream (.j2k, .j2c) is kept as JPEG 2000 but named .jp2.
struct UsualExtensions {
    int32_t code;
    std::initializer_list<const char*> extensions;
};
const UsualExtensions kUsualExtensions[] = {
    {kJpeg, {"jpg", "jpeg", "jpe", "jfif", "jif"}},
    {kTiff, {"tif", "tiff"}},
    {kPng, {"png"}},
    {kGif, {"gif"}},
    {kJpeg2000, {"jp2", "jpf", "jpx"}},
    {kBmp, {"bmp", "dib"}},
    {kPhotoshop, {"psd"}},
    {kOpenExr, {"exr"}},
    {kTarga, {"tga", "icb", "vda", "vst"}},
    {kIcns, {"icns"}},
    {kSgi, {"sgi", "rgb", "rgba", "bw", "int", "inta"}},
    {kPict, {"pict", "pct", "pic"}},
    {kIco, {"ico"}},
    {kXbm, {"xbm"}},
    {kWebp, {"webp"}},
    {kHeif, {"heic", "heif", "hif"}},
    {kAvif, {"avif"}},
};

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

bool HasExtension(const std::filesystem::path& path, std::initializer_list<const char*> list) {
    std::string ext = Lower(ExtensionOf(path));
    return std::any_of(list.begin(), list.end(), [&](const char* e) { return ext == e; });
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

OutputFormat FormatForCode(int32_t code) {
    if (code >= 0 && code < static_cast<int32_t>(kMenuFormats.size())) return kMenuFormats[code];
    for (const OutputFormat& row : kSourceFormats) {
        if (row.code == code) return row;
    }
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
    if (IsSgi(h)) return kSgi;
    if (IsIco(h)) return kIco;
    if (IsXbm(h)) return kXbm;
    if (HasExtension(file, {"tga", "icb", "vda", "vst"}) && IsPlausibleTarga(h)) return kTarga;
    if (HasExtension(file, {"pict", "pct", "pic"}) && IsPlausiblePict(h)) return kPict;
    return kKeep;
}

KeptFormat ResolveKeptFormat(const std::filesystem::path& source) {
    KeptFormat kept;
    int32_t detected = OutputTypeOfFile(source);
    kept.code = detected == kKeep ? kJpeg : detected;
    kept.extension = GetImageExtension(kept.code);
    std::string own = ExtensionOf(source);
    std::string lower = Lower(own);
    for (const UsualExtensions& usual : kUsualExtensions) {
        if (usual.code != kept.code) continue;
        for (const char* ext : usual.extensions) {
            if (lower == ext) kept.extension = own;
        }
    }
    return kept;
}

KeptFormat ResolveOutputFormat(int32_t outputType, const std::filesystem::path& source) {
    if (outputType == kKeep) return ResolveKeptFormat(source);
    return KeptFormat{outputType, GetImageExtension(outputType)};
}

}  // namespace tamsel
