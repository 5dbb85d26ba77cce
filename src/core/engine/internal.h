// What the engine's steps share: an opened source, pixel loading, rendering and the WebP fallback.
#pragma once

#include <vips/vips8>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tamsel/batch/request.h"
#include "tamsel/engine/engine.h"
#include "tamsel/engine/geometry.h"
#include "tamsel/util/status.h"
#include "tamsel/util/util.h"

namespace tamsel::engine {

/// How the pixels of a source are read.
struct LoadOptions {
    bool sequential = true;  ///< top-to-bottom once; off when the whole image must be at hand
    int jpegShrink = 1;      ///< 1, 2, 4 or 8: JPEG decodes at 1/shrink of its size
    double webpScale = 1.0;  ///< WebP decodes at this scale
    /// Camera RAW: the drawn size in the sensor's orientation (0: the whole image is wanted),
    /// from which the development may go at half size, and whether the embedded preview may
    /// stand in for the development when it is as large as that.
    int rawDrawWidth = 0, rawDrawHeight = 0;
    bool rawPreview = false;
};

/// What the conversion of a camera RAW file takes from its header.
struct RawSource {
    off_t fileBytes = 0;
    EngineLimits limits;
    int previewWidth = 0, previewHeight = 0;  ///< the embedded preview; 0 when there is none
    std::string exif;  ///< an EXIF block of the camera's tags (empty for header reads)
    std::string xmp;   ///< the file's XMP packet, when it has one
    /// Set once the development failed: the reason, given again without a second try.
    mutable std::optional<std::string> failure;
};

/// A source opened by descriptor with its header read. Pixels are decoded only by LoadPixels.
struct OpenedSource {
    UniqueFd fd;
    std::optional<vips::VSource> source;  ///< for loaders that read from a source
    VipsBlob* blob = nullptr;             ///< for loaders that read from memory (owned reference)
    std::string operation;                ///< the libvips loader, e.g. "jpegload_source"
    vips::VImage header;                  ///< the lazily loaded image (header only)
    SourceHeader info;
    std::shared_ptr<const RawSource> raw;  ///< set for camera RAW files (operation "libraw")
    bool linearLight = false;  ///< OpenEXR: the loader's numbers are linear light, not sRGB
    /// Metadata blocks (field name, bytes) read here that the loader's format cannot carry,
    /// set on the header and on every load.
    std::vector<std::pair<std::string, std::string>> metadata;

    OpenedSource() = default;
    OpenedSource(OpenedSource&& other) noexcept;
    OpenedSource& operator=(OpenedSource&&) = delete;
    OpenedSource(const OpenedSource&) = delete;
    ~OpenedSource();

    /// Stored size as displayed: width and height swapped for orientations 5–8.
    int DisplayedWidth() const { return info.orientation >= 5 ? info.height : info.width; }
    int DisplayedHeight() const { return info.orientation >= 5 ? info.width : info.height; }
};

/// Opens a source without ever handing its name to the image library: the file is opened here
/// and read through its descriptor. Falls back to libwebp for a file named *.webp that the
/// library refuses. Refuses sources larger than limits.maxPixels. With headerOnly, a WebP that
/// needs the fallback is not decoded: only its header is read (the result then has no image).
Result<OpenedSource> OpenSource(const std::filesystem::path& file, const EngineLimits& limits,
                                bool headerOnly = false);

/// The failure of a source of width × height pixels over limits.maxPixels ("image too large: …",
/// of the TooLarge kind: another limit may read it).
Status OverPixelLimit(uint64_t width, uint64_t height, const EngineLimits& limits);

/// Decodes the pixels of an opened source (lazily: nothing is read until they are used, except
/// for camera RAW files, which are developed here).
vips::VImage LoadPixels(const OpenedSource& source, const LoadOptions& options);

/// Opens a camera RAW file with LibRaw when its content says it is one: nothing when it is not
/// (the image library reads it), else the source with its header read (nothing unpacked) or the
/// reason it cannot be read. Refuses files that declare more pixels than limits.maxPixels.
std::optional<Result<OpenedSource>> OpenRawSource(const std::filesystem::path& file,
                                                  const EngineLimits& limits, bool headerOnly);

/// The pixels of a camera RAW source: its embedded preview where options allow it and it is
/// large enough, else the development (16-bit sRGB or grey, in the sensor's orientation).
/// Throws vips::VError with the reason, which also stays in the source's failure.
vips::VImage LoadRawPixels(const OpenedSource& source, const LoadOptions& options);

/// Tests only: turns off the checks that a RAW file holds the data its header declares (the
/// cleared buffers stay), to show what a development makes of a file without them.
void SetRawDataChecksForTesting(bool on);

/// Tests only: a function called whenever this process hands a file to LibRaw (null: none).
void SetRawOpenHookForTesting(void (*hook)());

/// The version of LibRaw the program runs with.
std::string LibRawVersion();

/// The whole file behind fd, read from its start (size is its length at most).
Result<std::string> ReadAll(int fd, off_t size);

/// The largest JPEG decode shrink (1, 2, 4 or 8) that leaves a width × height image well above
/// the drawn size for the Lanczos step to finish; 1 when none does.
int JpegShrink(int width, int height, int drawWidth, int drawHeight);

/// Decodes a whole source once to tell a damaged file from a failure elsewhere; the reason when
/// the source does not decode, nothing when it does.
std::optional<std::string> CheckSourceDecodes(const OpenedSource& source);

/// Whether JPEG decoding counts the decoder's corrupt-data warnings as errors (it does whenever
/// the JPEG decoder is loaded); calling it also keeps that check linked in.
bool StrictJpegDecoding();

/// Whether ReduceExactly takes this image to width × height: 8-bit samples, up to four bands,
/// no coded storage, reduced on at least one axis and enlarged on neither.
bool CanReduceExactly(const vips::VImage& image, int width, int height);

/// A Lanczos3 reduction to exactly width × height with float weights and sums, rounded once to
/// 8 bits; streams like the library's own operations. Throws vips::VError.
vips::VImage ReduceExactly(const vips::VImage& image, int width, int height);

/// The pixels to hand to the writer: rendered per the geometry (or the source's own pixels,
/// upright, when the geometry keeps them), in the colour space the output type needs.
/// outputType is the resolved code. Throws vips::VError.
/// rawDevelop: camera RAW files are always developed, never replaced by their preview.
vips::VImage BuildOutputImage(const OpenedSource& source, const Geometry& geometry,
                              int32_t outputType, bool rawDevelop = false);

/// Decodes a WebP file with libwebp into a new, exclusively created TIFF at tiffPath
/// (8-bit RGB, or RGBA with unassociated alpha, 72 dpi). Refuses images above limits.
Status DecodeWebPToTIFF(std::string_view bytes, const std::filesystem::path& tiffPath,
                        const EngineLimits& limits);

/// The header of a WebP file read with libwebp: size, bands, 72 dpi, orientation 1.
Result<SourceHeader> ReadWebPHeader(std::string_view bytes, const EngineLimits& limits);

/// Whether a libwebp failure says the data is not WebP at all (rather than damaged).
bool IsNotWebP(const Status& status);

/// The text of a libvips error, on one line, and the library's error buffer cleared.
std::string VipsMessage(const std::string& raw);

/// What a failure the image library (or a decoder under it) reported really was, where its words
/// say: a size over the library's own limits is "image too large: …", running out of memory
/// "not enough memory for this file (about N MiB needed)" (N from the source's size, when known),
/// a variant of a format the readers do not take "format not supported: …". Nothing otherwise.
std::optional<std::string> ExplainedFailure(std::string_view message,
                                            const vips::VImage* header = nullptr);

/// The name of an image format this program does not read, known by the first bytes of a file
/// (PCX, GIMP's XCF, DPX, Windows cursor, …); nothing for any other file.
std::optional<std::string> UnsupportedFormatName(std::string_view head);

/// For a source going to ImageMagick, read whole: whether its data is all there where the format
/// tells (SGI, Photoshop), since ImageMagick decodes those cut short without complaint.
Status CheckLongTailData(std::string_view bytes, const std::filesystem::path& file);

/// Starts libvips confined: the loaders nothing here uses are blocked, and ImageMagick, when it
/// starts, takes resource limits and a policy that lets it read and write only the raster
/// formats this program hands it. Called once, by InitializeEngine, before other threads run.
Status StartImageLibrary(const char* argv0);

/// Makes sure ImageMagick runs under that policy before it first reads a file; when it does not,
/// it reads nothing at all. Once per process, thread-safe; call before offering it a file.
void ConfineLongTailLoader();

/// Whether a loader (its type name) is blocked; the library's finders may still offer it.
bool IsBlockedLoader(const char* typeName);

/// Whether a source is read with this libvips loader (its nickname, e.g. "jpegload_source").
bool IsPermittedLoader(std::string_view nickname);
/// The type name of the permitted loader that recognises the source or the bytes, or null; no
/// other loader's recogniser ever runs.
const char* FindPermittedLoaderForSource(VipsSource* source);
const char* FindPermittedLoaderForBuffer(const void* data, size_t size);

/// The reason a source is not read, in the engine's words.
inline constexpr char kUnreadableSource[] =
    "cannot read source: not an image, or a format this program cannot read";

/// Whether a source that libvips would give to ImageMagick is one of the formats it may read
/// (BMP, Photoshop, SGI, Windows icon, Targa, OpenEXR), judged from its first bytes (at least
/// 1024, or the whole file) and, for Targa, its extension; icons of more than 64 images are
/// refused. The reason when it is not.
Status CheckLongTailSource(std::string_view head, const std::filesystem::path& file);

/// Whether the bytes (at least the first 26) are a Photoshop file of 8 or 16-bit CMYK.
bool IsCmykPhotoshop(std::string_view bytes);

/// The merged image of a CMYK Photoshop file as an uncompressed TIFF, with its transparency and
/// resolution; its colour profile and metadata blocks go to metadata. Fails with the reason.
Result<std::string> CmykPhotoshopAsTiff(std::string_view bytes, const EngineLimits& limits,
                                        std::vector<std::pair<std::string, std::string>>& metadata);

/// The date taken, camera, lens and ISO the source states (photofacts.cpp).
PhotoFacts PhotoFactsOf(const OpenedSource& source);

}  // namespace tamsel::engine
