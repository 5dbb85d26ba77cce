// The file test and the probe: which files become list entries, and with which size.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webp/decode.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "imagelist/internal.h"
#include "tamsel/engine/engine.h"
#include "tamsel/util/util.h"

namespace tamsel {

namespace {

// Extensions of what the engine reads; compared without case (IMG_0001.JPG is a photo too).
constexpr std::string_view kAcceptedExtensions[] = {
    "jpg",
    "jpeg",
    "jpe",
    "jfif",
    "png",
    "gif",
    "tif",
    "tiff",
    "bmp",
    "dib",
    "psd",
    "tga",
    "exr",
    "jp2",
    "j2k",
    "jpf",
    "jpx",
    "webp",
    "heic",
    "heif",
    "avif",
    "jxl",
    "ico",
    "icns",
    "sgi",
    "rgb",
    "ppm",
    "pgm",
    "pbm",
    "pnm",
    "hdr",
    // Camera RAW files (recognised by content all the same: a RAW file named otherwise is read)
    "dng",
    "cr2",
    "cr3",
    "nef",
    "nrw",
    "arw",
    "orf",
    "rw2",
    "raf",
    "pef",
    "srw",
};

// Documents that image readers can often rasterise but that are not photographs to convert:
// matched exactly as written here.
constexpr std::string_view kExcludedImageTypes[] = {
    "'PDF '", "PDF",    "pdf", "'PICT'", "PIC",  "pic",  "PCT",  "pct",  "PICT",
    "pict",   "'EPSF'", "PS",  "ps",     "EPSI", "epsi", "EPSF", "epsf", "EPI",
    "epi",    "EPS",    "eps", "txt",    "doc",  "docx", "ppt",  "pptx", "text",
};
static_assert(std::size(kExcludedImageTypes) == 27);

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
               return lower(x) == lower(y);
           });
}

// The text after the last dot of the name; none for names without a dot or with a leading dot
// only (".hidden").
std::optional<std::string> ExtensionOf(const std::filesystem::path& file) {
    std::string name = file.filename().string();
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

bool IsAccepted(std::string_view extension) {
    return std::any_of(std::begin(kAcceptedExtensions), std::end(kAcceptedExtensions),
                       [&](std::string_view e) { return EqualsIgnoringAsciiCase(e, extension); });
}

bool IsExcluded(std::string_view extension) {
    return std::find(std::begin(kExcludedImageTypes), std::end(kExcludedImageTypes), extension) !=
           std::end(kExcludedImageTypes);
}

// Only regular files are opened: a FIFO or a device named like a photo must not block a scan.
bool IsRegularFile(const std::filesystem::path& file) {
    struct stat st {};
    return stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

namespace detail {

std::optional<ProbeResult> ProbeWebPHeader(const std::filesystem::path& file) {
    UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) return std::nullopt;
    // The header is near the start; optional chunks (a colour profile) can push the frame header
    // further out, so read more only while libwebp asks for it.
    constexpr size_t kMaxHeaderBytes = 64u << 20;
    std::string bytes;
    size_t want = 4096;
    for (;;) {
        size_t have = bytes.size();
        bytes.resize(want);
        ssize_t n = 0;
        while (have < want) {
            n = pread(fd.get(), bytes.data() + have, want - have, static_cast<off_t>(have));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            have += static_cast<size_t>(n);
        }
        bytes.resize(have);
        if (n < 0 || bytes.empty()) return std::nullopt;
        WebPBitstreamFeatures features;
        VP8StatusCode status = WebPGetFeatures(reinterpret_cast<const uint8_t*>(bytes.data()),
                                               bytes.size(), &features);
        if (status == VP8_STATUS_OK) {
            if (features.width <= 0 || features.height <= 0) return std::nullopt;
            ProbeResult result;
            result.width = static_cast<float>(features.width);
            result.height = static_cast<float>(features.height);
            return result;
        }
        // Anything but a request for more data, or the end of the file: not a WebP we can read.
        if (status != VP8_STATUS_NOT_ENOUGH_DATA || have < want || want >= kMaxHeaderBytes) {
            return std::nullopt;
        }
        want *= 4;
    }
}

Result<ProbeResult> Probe(const std::filesystem::path& file) {
    if (!IsRegularFile(file)) return Result<ProbeResult>::Error("not a regular file");
    // Reading a header decodes nothing, so no pixel limit applies here: an image too large to
    // convert is listed with its size, and its conversion says why it is refused.
    Result<SourceHeader> header = ReadSourceHeader(file, EngineLimits{UINT64_MAX});
    if (header && header->width > 0 && header->height > 0) {
        ProbeResult result;
        // Orientations 5 to 8 turn the picture sideways: what is shown is the stored size swapped.
        const bool sideways = header->orientation >= 5 && header->orientation <= 8;
        result.width = static_cast<float>(sideways ? header->height : header->width);
        result.height = static_cast<float>(sideways ? header->width : header->height);
        const double dpi = header->horizontalDpi;
        result.resolution = header->hasResolution && std::isfinite(dpi) && dpi >= 0.5
                                ? static_cast<float>(std::round(dpi))
                                : 72.0f;
        result.cameraRaw = header->loader == "libraw";
        result.facts = header->facts;
        return result;
    }
    if (ExtensionOf(file) == "webp") {
        if (std::optional<ProbeResult> webp = ProbeWebPHeader(file)) return *webp;
    }
    // The common case in a few words; anything else (damage, no room, …) as the reader says.
    constexpr std::string_view kUnreadable =
        "cannot read source: not an image, or a format this program cannot read";
    std::string reason = header ? "damaged image: it has no pixels" : header.message();
    if (reason.starts_with(kUnreadable)) reason.replace(0, kUnreadable.size(), "not an image");
    return Result<ProbeResult>::Error(reason);
}

FileVerdict TestImageFile(const std::filesystem::path& file) {
    auto reject = [](std::string reason) {
        return FileVerdict{false, std::nullopt, std::move(reason)};
    };
    // The item itself first, links not followed; a link is then tested by the file it points to.
    struct stat st {};
    if (lstat(file.c_str(), &st) != 0)
        return reject("cannot read: " + std::string(std::strerror(errno)));
    if (S_ISLNK(st.st_mode) && stat(file.c_str(), &st) != 0) {
        const int error = errno;
        if (error == ENOENT) return reject("dangling symbolic link");
        if (error == ELOOP) return reject("symbolic link loop");
        return reject("cannot read: " + std::string(std::strerror(error)));
    }
    if (S_ISDIR(st.st_mode)) return reject("a folder");
    if (!S_ISREG(st.st_mode)) return reject("not a regular file");
    if (st.st_size == 0) return reject("empty file");
    // Files carry no type codes here, so the extension decides first.
    if (std::optional<std::string> extension = ExtensionOf(file)) {
        if (IsAccepted(*extension)) return {true, {}, {}};
        if (IsExcluded(*extension)) return {false, {}, "excluded type: " + *extension};
    }
    Result<ProbeResult> probe = Probe(file);
    if (!probe) return {false, {}, probe.message()};
    return {true, *probe, {}};
}

Examined ExamineFile(const std::filesystem::path& file,
                     const std::optional<std::filesystem::path>& topFolder) {
    FileVerdict verdict = TestImageFile(file);
    if (!verdict.accepted) return {std::nullopt, verdict.reason};
    if (!verdict.probe) {
        Result<ProbeResult> probe = Probe(file);
        if (!probe) return {std::nullopt, probe.message()};
        verdict.probe = *probe;
    }
    ImageListItem item;
    item.ImageURL = file;
    item.ParentFolderName = topFolder;
    item.Width = verdict.probe->width;
    item.Height = verdict.probe->height;
    item.Resolution = verdict.probe->resolution;
    item.CameraRaw = verdict.probe->cameraRaw;
    item.Facts = verdict.probe->facts;
    return {std::move(item), {}};
}

}  // namespace detail

std::vector<std::string> ReadableImageExtensions() {
    return {std::begin(kAcceptedExtensions), std::end(kAcceptedExtensions)};
}

bool IsSupportedImageFile(const std::filesystem::path& file) {
    return detail::TestImageFile(file).accepted;
}

std::optional<ProbeResult> ProbeImageFile(const std::filesystem::path& file) {
    Result<ProbeResult> probe = detail::Probe(file);
    if (!probe) return std::nullopt;
    return *probe;
}

std::optional<ImageListItem> MakeImageListItem(
    const std::filesystem::path& file, const std::optional<std::filesystem::path>& topFolder) {
    return detail::ExamineFile(file, topFolder).item;
}

}  // namespace tamsel
