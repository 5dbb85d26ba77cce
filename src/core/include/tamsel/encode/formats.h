// The table of output formats: one row per output type code.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel {

/// How a row is written.
enum class Saver {
    None,  ///< nothing here writes this format: the conversion fails and writes no file
    Jpeg,
    Png,
    Tiff,
    Gif,
    Jp2k,
    Webp,
    Heif,
    Jxl,
    Magick,  ///< libvips's ImageMagick saver, with saverFormat
    Icns,    ///< our own writer (PNG-compressed icon elements)
    Targa,   ///< our own writer (rows from the top, as its header says)
    Psd,     ///< our own writer (one flat image, resolution and metadata as resources)
    Pdf,     ///< cairo
};

/// Codes of the output type menu. 24 is a hidden JPEG entry; the formats of today follow it, so
/// that every code stored before keeps its meaning. Codes without a row (29 and above) write
/// JPEG.
namespace output_type {
inline constexpr int32_t kKeep = 0, kPhotoshop = 1, kGif = 2, kJpeg2000 = 3, kJpeg = 4,
                         kOpenExr = 5, kIcns = 6, kPng = 7, kPdf = 8, kTarga = 9, kTiff = 10,
                         kBmp = 11, kSgi = 12, kCmykTiff = 13, kPict = 14, kIllustrator = 15,
                         kMacPaint = 16, kQuickTime = 17, kIco = 18, kXbm = 19, kFlashPix = 20,
                         kFax = 21, kCameraRaw = 22, kTiffNoMetadata = 23, kJpegHidden = 24,
                         kWebp = 25, kAvif = 26, kHeif = 27, kJpegXl = 28;
/// The last code with a row of its own.
inline constexpr int32_t kLastCode = kJpegXl;
}  // namespace output_type

/// Largest sample depth a writer takes as it is; deeper images are converted down to it.
enum class Depth { Eight, Sixteen, Any };

/// One row of the format table: everything the program knows about writing one output type.
/// Adding an output type is a row here and, for a new kind of file, its saver in the writer.
struct OutputFormat {
    int32_t code = 0;
    const char* name = "";       ///< human name, e.g. "JPEG"
    const char* choices = "";    ///< command-line names, space-separated, the first one shown
                                 ///< in help; empty: chosen by code only
    const char* extension = "";  ///< without dot; the "ImageExtension" entry of the code
    /// The extensions files of this format usually have, lower case, space-separated: a source
    /// named with one of them keeps it when its format is kept.
    const char* usualExtensions = "";
    Saver saver = Saver::None;
    const char* saverFormat = nullptr;  ///< Magick: ImageMagick's format; Heif: "hevc" or "av1"
    bool lossyQuality = false;          ///< the quality setting applies
    /// Quality 100 writes the pixels losslessly (the format has a lossless mode).
    bool losslessAtFull = false;
    /// The encoder's effort, in the saver's own scale (0: the saver's default): the balance of
    /// file size against encoding time.
    int32_t effort = 0;
    bool copiesMetadata = false;  ///< metadata is copied when asked
    bool lzw = false;             ///< TIFF with LZW compression
    /// The file can hold the image's alpha channel, which is then written; where it cannot, an
    /// image with alpha is flattened onto white.
    bool keepsAlpha = false;
    Depth depth = Depth::Eight;  ///< deepest samples written as they are
    bool keepsCmyk = false;      ///< CMYK pixels are written as CMYK
    bool embedsProfile = false;  ///< the file carries an ICC profile
    bool cmykCanvas = false;     ///< rendered on a CMYK canvas, written as 8-bit CMYK
    bool linearLight = false;    ///< holds linear-light floats (scRGB)
    int32_t maxSide = 0;         ///< largest width and height the format holds; 0 no limit
};

/// Every row, in code order.
std::span<const OutputFormat> OutputFormats();

/// The codes of the output type menu in the order shown: keeping the format, the common types
/// (JPEG, PNG, WebP, AVIF, HEIC, JPEG XL), then the rest by code; rows nothing writes are left
/// out. The hidden JPEG code comes last.
std::vector<int32_t> MenuOutputTypes();

/// Whether the code is one of the common types the menu shows first (JPEG, PNG, WebP, AVIF,
/// HEIC, JPEG XL).
bool IsCommonOutputType(int32_t code);

/// The row of a code; codes without a row of their own (above kLastCode, negative) get the JPEG
/// row with their own code.
OutputFormat FormatForCode(int32_t code);

/// The "ImageExtension" entry of a code (empty for 0).
std::string GetImageExtension(int32_t code);

/// The code of the format a file really is, detected from its content (magic bytes), among the
/// formats this program can write (WebP, HEIF, AVIF and JPEG XL included); 0 for anything else.
int32_t OutputTypeOfFile(const std::filesystem::path& file);

/// The code a command-line name ("jpeg", "jpg", "cmyk-tiff", …) stands for.
std::optional<int32_t> OutputTypeForChoice(std::string_view name);

/// The output types that take the quality setting (keeping the source's format counts: the
/// setting applies where the source's format takes it).
bool TakesQuality(int32_t code);
/// The output type is written as JPEG data.
bool WritesJpeg(int32_t code);

/// OutputTypeOfFile for bytes already read: head holds the file's first bytes (1024 cover every
/// signature); the name's extension decides only for Targa and PICT, which have no signature.
int32_t OutputTypeOfHead(std::string_view head, const std::filesystem::path& name);

/// What "keep the source's format" writes for a source, and the extension its output gets: the
/// source's own extension (letter case kept) when it is one of the format's usual extensions,
/// else the format's. A source we cannot write in kind gives JPEG with the JPEG extension; so does
/// every camera RAW file (cameraRaw: the source is one, as the header reader recorded on its list
/// entry, TIFF-based ones included).
struct KeptFormat {
    int32_t code = output_type::kJpeg;
    std::string extension;
};
KeptFormat ResolveKeptFormat(const std::filesystem::path& source, bool cameraRaw = false);

/// The code and extension an output of the given output type gets for this source (code 0
/// resolves through ResolveKeptFormat).
KeptFormat ResolveOutputFormat(int32_t outputType, const std::filesystem::path& source,
                               bool cameraRaw = false);

}  // namespace tamsel
