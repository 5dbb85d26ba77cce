// The desktop's thumbnail cache: entries named by the MD5 of the file's URI, checked against the
// file's URI and modification time, written whole and renamed into place.
#include "tamsel/imagelist/thumbnails.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "tamsel/util/util.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxEntryBytes = 16 << 20;

std::optional<std::string> TextOf(const PngText& text, std::string_view key) {
    for (const auto& [k, v] : text)
        if (k == key) return v;
    return std::nullopt;
}

// The cache's folders are opened below its root without following links: a link planted at
// "fail" or "large" must not send entries elsewhere. The root itself may be a link.
Result<UniqueFd> CacheFolder(const fs::path& root, const fs::path& entry, bool create) {
    return OpenFolderBeneath(root, entry.parent_path().lexically_relative(root), create, 0700);
}

// Whether an entry's file is a thumbnail of this version of the file.
std::optional<ThumbnailPng> ReadMatchingEntry(const fs::path& root, const fs::path& entry,
                                              const std::string& uri, const std::string& mtime) {
    Result<UniqueFd> folder = CacheFolder(root, entry, false);
    if (!folder) return std::nullopt;
    UniqueFd fd(openat(folder->get(), entry.filename().c_str(),
                       O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) > kMaxEntryBytes)
        return std::nullopt;
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        if (bytes.size() + static_cast<size_t>(n) > kMaxEntryBytes) return std::nullopt;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    Result<ThumbnailPng> png = ReadThumbnailPng(bytes);
    if (!png) return std::nullopt;
    if (TextOf(png->text, "Thumb::URI") != uri || TextOf(png->text, "Thumb::MTime") != mtime)
        return std::nullopt;
    return std::move(*png);
}

// Makes the folders of the cache that are missing, readable by their owner only.
bool MakeFolders(const fs::path& folder) {
    std::error_code error;
    if (fs::is_directory(folder, error)) return true;
    if (!folder.has_parent_path() || folder.parent_path() == folder) return false;
    if (!MakeFolders(folder.parent_path())) return false;
    if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST)
        return fs::is_directory(folder, error);
    return false;
}

}  // namespace

std::string ThumbnailFileUri(const fs::path& file) {
    std::error_code error;
    fs::path absolute = fs::absolute(file, error);
    if (error) absolute = file;
    absolute = absolute.lexically_normal();
    // Unreserved characters and those a path may hold stay; every other byte is escaped.
    static constexpr char kKept[] = "-_.~!$&'()*+,;=:@/";
    std::string uri = "file://";
    for (unsigned char c : absolute.native()) {
        if (g_ascii_isalnum(c) || (c != 0 && std::strchr(kKept, c))) {
            uri += static_cast<char>(c);
        } else {
            static constexpr char kHex[] = "0123456789ABCDEF";
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        }
    }
    return uri;
}

std::string ThumbnailEntryName(const std::string& uri) {
    gchar* sum =
        g_compute_checksum_for_string(G_CHECKSUM_MD5, uri.data(), static_cast<gssize>(uri.size()));
    std::string name = std::string(sum) + ".png";
    g_free(sum);
    return name;
}

int ThumbnailBox(ThumbnailFlavor flavor) {
    return flavor == ThumbnailFlavor::Large ? 256 : 128;
}

ThumbnailFlavor ThumbnailFlavorFor(int devicePixels) {
    return devicePixels > ThumbnailBox(ThumbnailFlavor::Normal) ? ThumbnailFlavor::Large
                                                                : ThumbnailFlavor::Normal;
}

fs::path DefaultThumbnailRoot() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache && *cache == '/') return fs::path(cache) / "thumbnails";
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/") / ".cache" / "thumbnails";
}

ThumbnailCache::ThumbnailCache(fs::path root, std::string failFolder)
    : root_(std::move(root)), failFolder_(std::move(failFolder)) {}

fs::path ThumbnailCache::EntryPath(const fs::path& file, ThumbnailFlavor flavor) const {
    return root_ / (flavor == ThumbnailFlavor::Large ? "large" : "normal") /
           ThumbnailEntryName(ThumbnailFileUri(file));
}

fs::path ThumbnailCache::FailEntryPath(const fs::path& file) const {
    return root_ / "fail" / failFolder_ / ThumbnailEntryName(ThumbnailFileUri(file));
}

bool ThumbnailCache::Store(const fs::path& entry, const std::string& bytes) {
    if (!writable_) return false;
    if (!MakeFolders(root_)) {
        writable_ = false;
        return false;
    }
    Result<UniqueFd> folder = CacheFolder(root_, entry, true);
    if (!folder) {
        writable_ = false;
        return false;
    }
    // A temporary file in the entry's own folder, renamed over the entry once complete: a reader
    // never sees half an entry.
    const std::string name = entry.filename().string();
    std::string temp;
    UniqueFd fd;
    for (int n = 0; n < 100 && !fd; ++n) {
        temp = name + ".tamsel-tmp" + (n ? std::to_string(n) : "");
        fd = UniqueFd(openat(folder->get(), temp.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd && errno != EEXIST) break;
    }
    if (!fd) {
        writable_ = false;
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    const bool complete =
        done == bytes.size() && ::fchmod(fd.get(), 0600) == 0 && ::close(fd.release()) == 0;
    if (!complete || ::renameat(folder->get(), temp.c_str(), folder->get(), name.c_str()) != 0) {
        ::unlinkat(folder->get(), temp.c_str(), 0);
        return false;
    }
    return true;
}

ThumbnailResult ThumbnailCache::Get(const fs::path& file, ThumbnailFlavor flavor,
                                    const EngineLimits& limits, const ThumbnailMaker& make) {
    ThumbnailResult result;
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        result.error = "cannot read the file";
        return result;
    }
    const std::string uri = ThumbnailFileUri(file);
    const std::string name = ThumbnailEntryName(uri);
    const std::string mtime = std::to_string(static_cast<long long>(st.st_mtime));
    const fs::path entry = root_ / (flavor == ThumbnailFlavor::Large ? "large" : "normal") / name;

    // A file manager in a large view keeps only large entries; they serve a small need too.
    std::vector<fs::path> lookups = {entry};
    if (flavor == ThumbnailFlavor::Normal) lookups.push_back(root_ / "large" / name);
    for (const fs::path& candidate : lookups) {
        if (std::optional<ThumbnailPng> cached = ReadMatchingEntry(root_, candidate, uri, mtime)) {
            result.origin = ThumbnailOrigin::Cache;
            result.image = std::move(cached->image);
            return result;
        }
    }
    const fs::path failEntry = root_ / "fail" / failFolder_ / name;
    if (ReadMatchingEntry(root_, failEntry, uri, mtime)) {
        result.error = "cannot read the image";
        return result;
    }

    Result<ThumbnailImage> made = make ? make(file, ThumbnailBox(flavor), limits)
                                       : MakeThumbnail(file, ThumbnailBox(flavor), limits);
    PngText text = {{"Thumb::URI", uri},
                    {"Thumb::MTime", mtime},
                    {"Thumb::Size", std::to_string(static_cast<long long>(st.st_size))},
                    {"Software", "Tamsel"}};
    if (!made) {
        result.error = made.message();
        // A source over the pixel limit is readable with another limit, and one whose reading
        // was cancelled or took too long (on a busy machine, perhaps) may be read another time:
        // those get no fail entry.
        if (made.kind() == FailureKind::Failed) {
            ThumbnailImage blank;
            blank.width = blank.height = 1;
            blank.rgba.assign(4, 0);
            if (Result<std::string> png = EncodeThumbnailPng(blank, text))
                (void)Store(failEntry, *png);
        }
        return result;
    }
    result.image = std::move(*made);
    Result<std::string> png = EncodeThumbnailPng(result.image, text);
    result.origin = png && Store(entry, *png) ? ThumbnailOrigin::Made : ThumbnailOrigin::Memory;
    return result;
}

}  // namespace tamsel
