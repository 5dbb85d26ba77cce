// Confining the image library: the loaders a source may reach, the formats handed to ImageMagick,
// and ImageMagick's own limits and policy.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "engine/internal.h"
#include "tamsel/encode/formats.h"

namespace tamsel::engine {

namespace {

// The loaders sources are read with. Whatever else the library would offer for a file is refused.
// JPEG 2000, PNM and Radiance are in the list of formats we read although libvips does not count
// their loaders among those fit for untrusted files; the pixel limit bounds them like the rest.
// ImageMagick only gets what LongTailFormatAllowed lets through.
constexpr std::string_view kPermittedLoaders[] = {
    "jpegload_source", "jpegload_buffer", "pngload_source",  "pngload_buffer",  "gifload_source",
    "gifload_buffer",  "tiffload_source", "tiffload_buffer", "webpload_source", "webpload_buffer",
    "heifload_source", "heifload_buffer", "jp2kload_source", "jp2kload_buffer", "ppmload_source",
    "radload_source",  "radload_buffer",  "jxlload_source",  "jxlload_buffer",  "magickload_buffer",
};

// Blocked for the whole process: loaders of what is not a photograph (CSV, matrices, SVG, PDF,
// FITS, Matlab, slide scanners, raw and vips dumps) and the loaders that take a file name, which
// nothing here uses (sources are always read by descriptor).
constexpr const char* kBlockedLoaders[] = {
    "VipsForeignLoadCsv",        "VipsForeignLoadMatrix",    "VipsForeignLoadRaw",
    "VipsForeignLoadVips",       "VipsForeignLoadAnalyze",   "VipsForeignLoadSvg",
    "VipsForeignLoadMat",        "VipsForeignLoadFits",      "VipsForeignLoadOpenexr",
    "VipsForeignLoadPdf",        "VipsForeignLoadOpenslide", "VipsForeignLoadJxlFile",
    "VipsForeignLoadMagickFile", "VipsForeignLoadJp2kFile",  "VipsForeignLoadPpmFile",
    "VipsForeignLoadRadFile",
};

// The formats of the list of images we read that only ImageMagick decodes, recognised by their
// own signatures (Targa, which has none, by a plausible header and its extension). PICT is not
// among them: libvips takes any PICT it is handed from memory for a Targa.
constexpr int32_t kLongTailFormats[] = {
    output_type::kBmp, output_type::kPhotoshop, output_type::kSgi,
    output_type::kIco, output_type::kTarga,     output_type::kOpenExr,
};

// Real icons hold a dozen images at most.
constexpr unsigned kMaxIconImages = 64;

// ImageMagick's coders: everything is refused except the raster formats above (read) and the
// ones we write with it. PNG is what large icons are made of. Delegates (external programs) and
// filters are never allowed. Rules are matched in order, the last match deciding; the coder names
// come in both spellings since the check compares them as written.
constexpr std::string_view kReadWriteCoders[] = {"BMP", "BMP2", "BMP3", "ICO", "ICON", "CUR",
                                                 "PSD", "PSB",  "SGI",  "EXR", "TGA",  "ICB",
                                                 "VDA", "VST",  "PICT", "PCT", "PNG"};
constexpr std::string_view kWriteOnlyCoders[] = {"XBM", "FAX", "G3"};

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string MagickPolicy() {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<policymap>\n"
        "  <policy domain=\"delegate\" rights=\"none\" pattern=\"*\"/>\n"
        "  <policy domain=\"filter\" rights=\"none\" pattern=\"*\"/>\n"
        "  <policy domain=\"path\" rights=\"none\" pattern=\"@*\"/>\n"
        "  <policy domain=\"coder\" rights=\"none\" pattern=\"*\"/>\n";
    auto allow = [&](std::string_view coder, const char* rights) {
        for (const std::string& name : {std::string(coder), Lower(coder)})
            xml += "  <policy domain=\"coder\" rights=\"" + std::string(rights) + "\" pattern=\"" +
                   name + "\"/>\n";
    };
    for (std::string_view coder : kReadWriteCoders) allow(coder, "read|write");
    for (std::string_view coder : kWriteOnlyCoders) allow(coder, "write");
    return xml + "</policymap>\n";
}

// ImageMagick's resources, in bytes or pixels. Its time limit is left alone: running out of time
// ends the whole process there, batch and all.
struct Limit {
    const char* variable;
    const char* value;
};
constexpr Limit kMagickLimits[] = {
    {"MAGICK_LIST_LENGTH_LIMIT", "1000"},  // images in one file
    {"MAGICK_AREA_LIMIT", "268435456"},    // pixels held in memory; more goes to disk
    {"MAGICK_MEMORY_LIMIT", "268435456"},  // 256 MiB
    {"MAGICK_MAP_LIMIT", "536870912"},     // 512 MiB
    {"MAGICK_DISK_LIMIT", "2147483648"},   // 2 GiB of pixel cache in the temporary folder
};

// Whether ImageMagick's policy is in force: it refuses to read a one-pixel GIF, a format it
// reads from memory (without the temporary file a full disk could prevent) but is not given here.
bool PolicyInForce() {
    static constexpr std::string_view kGif(
        "GIF89a\x01\0\x01\0\x80\0\0\0\0\0\xff\xff\xff"
        "\x2c\0\0\0\0\x01\0\x01\0\0\x02\x02\x44\x01\0;",
        35);
    VipsBlob* blob = vips_blob_new(nullptr, kGif.data(), kGif.size());
    bool refused = false;
    try {
        vips::VImage bitmap = vips::VImage::magickload_buffer(blob);
        (void)bitmap.avg();
    } catch (const vips::VError& error) {
        refused = std::string_view(error.what()).find("security policy") != std::string_view::npos;
    }
    vips_area_unref(reinterpret_cast<VipsArea*>(blob));
    vips_error_clear();
    return refused;
}

}  // namespace

bool IsBlockedLoader(const char* typeName) {
    const GType type = g_type_from_name(typeName);
    if (!type) return true;
    gpointer operationClass = g_type_class_ref(type);
    const bool blocked = VIPS_OPERATION_CLASS(operationClass)->flags & VIPS_OPERATION_BLOCKED;
    g_type_class_unref(operationClass);
    return blocked;
}

// The library's own finder asks every loader it has whether a file is of its kind, blocked ones
// included, and some of those sniffers decompress or parse what they are given (the SVG one
// inflates gzip data and can spin for ever on a few crafted bytes). Only the permitted loaders
// are asked here, in the order of the list; the long-tail loader last.
namespace {

template <typename Ask>
const char* FindPermitted(std::string_view suffix, Ask ask) {
    for (std::string_view nickname : kPermittedLoaders) {
        if (!nickname.ends_with(suffix)) continue;
        const GType type = vips_type_find("VipsForeignLoad", std::string(nickname).c_str());
        if (!type) continue;
        gpointer loadClass = g_type_class_ref(type);
        const bool usable = !(VIPS_OPERATION_CLASS(loadClass)->flags & VIPS_OPERATION_BLOCKED);
        const bool found = usable && ask(VIPS_FOREIGN_LOAD_CLASS(loadClass));
        g_type_class_unref(loadClass);
        if (found) return g_type_name(type);
    }
    return nullptr;
}

}  // namespace

const char* FindPermittedLoaderForSource(VipsSource* source) {
    return FindPermitted("_source", [source](VipsForeignLoadClass* loader) {
        if (!loader->is_a_source) return false;
        // A sniffer may have read rather than peeked: every one starts from the beginning.
        if (vips_source_rewind(source) != 0) return false;
        return loader->is_a_source(source) != FALSE;
    });
}

const char* FindPermittedLoaderForBuffer(const void* data, size_t size) {
    return FindPermitted("_buffer", [data, size](VipsForeignLoadClass* loader) {
        return loader->is_a_buffer && loader->is_a_buffer(data, size) != FALSE;
    });
}

bool IsPermittedLoader(std::string_view nickname) {
    return std::find(std::begin(kPermittedLoaders), std::end(kPermittedLoaders), nickname) !=
           std::end(kPermittedLoaders);
}

Status CheckLongTailSource(std::string_view head, const std::filesystem::path& file) {
    const int32_t code = OutputTypeOfHead(head, file);
    if (std::find(std::begin(kLongTailFormats), std::end(kLongTailFormats), code) ==
        std::end(kLongTailFormats))
        return Status::Error(kUnreadableSource);
    // ImageMagick decodes every image of an icon although one is used, at some milliseconds
    // each: a few kilobytes of directory entries would cost seconds.
    if (code == output_type::kIco) {
        const unsigned count = static_cast<uint8_t>(head[4]) | static_cast<uint8_t>(head[5]) << 8;
        if (count > kMaxIconImages)
            return Status::Error("cannot read source: the icon holds " + std::to_string(count) +
                                 " images, more than the " + std::to_string(kMaxIconImages) +
                                 " this program reads");
    }
    return Status::Ok();
}

namespace {

uint32_t Be(std::string_view bytes, size_t at, size_t width) {
    uint32_t v = 0;
    for (size_t i = 0; i < width; ++i) v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
    return v;
}

uint64_t Be64(std::string_view bytes, size_t at) {
    return uint64_t{Be(bytes, at, 4)} << 32 | Be(bytes, at + 4, 4);
}

// SGI: the pixel rows follow the 512-byte header as they are, or, run-length encoded, wherever
// the offset and length tables after the header put them.
bool SgiComplete(std::string_view bytes) {
    if (bytes.size() < 512) return false;
    const uint64_t bpc = Be(bytes, 3, 1), dimension = Be(bytes, 4, 2);
    const uint64_t xsize = Be(bytes, 6, 2);
    const uint64_t ysize = dimension >= 2 ? Be(bytes, 8, 2) : 1;
    const uint64_t zsize = dimension >= 3 ? Be(bytes, 10, 2) : 1;
    const uint64_t rows = ysize * zsize;
    if (Be(bytes, 2, 1) == 0) return 512 + rows * xsize * bpc <= bytes.size();
    if (512 + rows * 8 > bytes.size()) return false;
    for (uint64_t row = 0; row < rows; ++row) {
        const uint64_t start = Be(bytes, 512 + row * 4, 4);
        const uint64_t length = Be(bytes, 512 + rows * 4 + row * 4, 4);
        if (start + length > bytes.size()) return false;
    }
    return true;
}

// Photoshop: three sections of stated length, then the merged image, raw or run-length encoded
// with a table of row lengths first (zip-compressed data is left to the decoder).
bool PsdComplete(std::string_view bytes) {
    if (bytes.size() < 26) return false;
    const bool big = Be(bytes, 4, 2) == 2;  // PSB: longer lengths
    const uint64_t channels = Be(bytes, 12, 2), height = Be(bytes, 14, 4);
    const uint64_t width = Be(bytes, 18, 4), depth = Be(bytes, 22, 2);
    uint64_t at = 26;
    for (int section = 0; section < 3; ++section) {
        const size_t lengthSize = section == 2 && big ? 8 : 4;
        if (at + lengthSize > bytes.size()) return false;
        at += lengthSize + (lengthSize == 8 ? Be64(bytes, at) : Be(bytes, at, 4));
    }
    if (at + 2 > bytes.size()) return false;
    const uint64_t compression = Be(bytes, at, 2);
    at += 2;
    const uint64_t rows = channels * height;
    if (compression == 0) return at + rows * ((width * depth + 7) / 8) <= bytes.size();
    if (compression != 1) return true;
    const size_t countSize = big ? 4 : 2;
    if (at + rows * countSize > bytes.size()) return false;
    uint64_t data = 0;
    for (uint64_t row = 0; row < rows; ++row) data += Be(bytes, at + row * countSize, countSize);
    return at + rows * countSize + data <= bytes.size();
}

}  // namespace

Status CheckLongTailData(std::string_view bytes, const std::filesystem::path& file) {
    // ImageMagick decodes these formats cut short without a word, the rest painted black.
    const int32_t code = OutputTypeOfHead(bytes.substr(0, 1024), file);
    const bool complete = code == output_type::kSgi         ? SgiComplete(bytes)
                          : code == output_type::kPhotoshop ? PsdComplete(bytes)
                                                            : true;
    return complete ? Status::Ok()
                    : Status::Error("damaged image: the file ends before its pixels do");
}

Status StartImageLibrary(const char* argv0) {
    // ImageMagick reads its limits and its policy from the environment when it starts, which is
    // when the first file needs it (a batch of photographs never does): both are set now, before
    // any thread runs, and stay for the life of the process, as does the policy's folder. A limit
    // the user set is kept.
    for (const Limit& limit : kMagickLimits) setenv(limit.variable, limit.value, 0);
    // Only our own policy counts: without it (no room for the file) a policy folder named by the
    // environment, which may allow what ours refuses, must not stand in for it.
    bool policyWritten = false;
    std::string pattern = (TemporaryDirectory() / "magick-XXXXXX").string();
    if (mkdtemp(pattern.data())) {
        static std::filesystem::path policyFolder;
        policyFolder = pattern;
        policyWritten = WriteFileAtomically(policyFolder / "policy.xml", MagickPolicy()).ok();
        if (policyWritten) setenv("MAGICK_CONFIGURE_PATH", policyFolder.c_str(), 1);
        // Inside the private temporary folder it goes with that folder; elsewhere on its own.
        std::atexit([] {
            std::error_code error;
            std::filesystem::remove_all(policyFolder, error);
        });
    }
    if (!policyWritten) unsetenv("MAGICK_CONFIGURE_PATH");

    if (VIPS_INIT(argv0 && *argv0 ? argv0 : "tamsel") != 0)
        return Status::Error("cannot start the image library: " + VipsMessage(vips_error_buffer()));
    for (const char* loader : kBlockedLoaders) vips_operation_block_set(loader, TRUE);
    return Status::Ok();
}

void ConfineLongTailLoader() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Without its policy (no room for the file, or ImageMagick started before us by someone
        // else) ImageMagick reads nothing at all.
        if (!PolicyInForce()) vips_operation_block_set("VipsForeignLoadMagick", TRUE);
    });
}

}  // namespace tamsel::engine
