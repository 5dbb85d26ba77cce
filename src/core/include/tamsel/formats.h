// The table of output formats: one row per output type code.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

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
    Magick,  ///< libvips's ImageMagick saver, with magickFormat
    Icns,    ///< our own writer (PNG-compressed icon elements)
    Targa,   ///< our own writer (rows from the top, as its header says)
    Psd,     ///< our own writer (one flat image, resolution and metadata as resources)
    Pdf,     ///< cairo
};

/// Codes of the output type menu (0 … 23; 24 and above write JPEG). Codes from 100 on are not in
/// the menu: they name source formats that "keep the source's format" writes in kind.
namespace output_type {
inline constexpr int32_t kKeep = 0, kPhotoshop = 1, kGif = 2, kJpeg2000 = 3, kJpeg = 4,
                         kOpenExr = 5, kIcns = 6, kPng = 7, kPdf = 8, kTarga = 9, kTiff = 10,
                         kBmp = 11, kSgi = 12, kCmykTiff = 13, kPict = 14, kIllustrator = 15,
                         kMacPaint = 16, kQuickTime = 17, kIco = 18, kXbm = 19, kFlashPix = 20,
                         kFax = 21, kCameraRaw = 22, kTiffNoMetadata = 23, kJpegHidden = 24;
inline constexpr int32_t kWebp = 100, kHeif = 101, kAvif = 102;
}  // namespace output_type

/// One row of the format table.
struct OutputFormat {
    int32_t code;
    const char* name;            ///< human name, e.g. "JPEG"
    const char* typeIdentifier;  ///< e.g. "public.jpeg"
    const char* extension;       ///< without dot; the "ImageExtension" entry of the code
    bool hasAlpha;               ///< the format keeps an alpha channel
    bool lossyQuality;           ///< the quality setting applies
    bool copiesMetadata;         ///< metadata is copied when asked
    bool lzw;                    ///< TIFF with LZW compression
    Saver saver;
    const char* magickFormat;  ///< for Saver::Magick
    /// The file can hold the image's alpha channel, which is then written; where it cannot, an
    /// image with alpha is flattened onto white.
    bool keepsAlpha = false;
};

/// The row of a code; codes without a row of their own (24 and above, negative) get the JPEG row
/// with their own code.
OutputFormat FormatForCode(int32_t code);

/// The "ImageExtension" entry of a code (empty for 0).
std::string GetImageExtension(int32_t code);

/// The code of the format a file really is, detected from its content (magic bytes), among the
/// formats this program can write (WebP, HEIF and AVIF included); 0 for anything else.
int32_t OutputTypeOfFile(const std::filesystem::path& file);

/// OutputTypeOfFile for bytes already read: head holds the file's first bytes (1024 cover every
/// signature); the name's extension decides only for Targa and PICT, which have no signature.
int32_t OutputTypeOfHead(std::string_view head, const std::filesystem::path& name);

/// What "keep the source's format" writes for a source, and the extension its output gets: the
/// source's own extension (letter case kept) when it is one of the format's usual extensions,
/// else the format's. A source we cannot write in kind gives JPEG with the JPEG extension.
struct KeptFormat {
    int32_t code = output_type::kJpeg;
    std::string extension;
};
KeptFormat ResolveKeptFormat(const std::filesystem::path& source);

/// The code and extension an output of the given output type gets for this source (code 0
/// resolves through ResolveKeptFormat).
KeptFormat ResolveOutputFormat(int32_t outputType, const std::filesystem::path& source);

}  // namespace tamsel
