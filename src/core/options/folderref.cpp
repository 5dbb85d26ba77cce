// Folder references: the header, the path, and the checks made when one is resolved.
#include "tamsel/options/folderref.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace tamsel {
namespace {

// "TMSLFREF" then the format version.
constexpr uint8_t kHeader[] = {'T', 'M', 'S', 'L', 'F', 'R', 'E', 'F', 1};

}  // namespace

// The path's bytes follow the header without a terminator: "/a/b" gives 9 + 4 = 13 bytes. An empty
// or relative path, or one holding a zero byte, gives nullopt.
std::optional<PrefData> MakeFolderReference(const std::filesystem::path& folder) {
    const std::string& path = folder.native();
    if (path.empty() || !folder.is_absolute() || path.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    PrefData bytes(std::begin(kHeader), std::end(kHeader));
    bytes.insert(bytes.end(), path.begin(), path.end());
    return bytes;
}

std::optional<std::filesystem::path> FolderOfReference(const PrefData& reference) {
    const size_t headerSize = sizeof kHeader;
    // The size test comes first: it keeps std::equal inside the data and leaves at least one path
    // byte for front() below.
    if (reference.size() <= headerSize ||
        !std::equal(std::begin(kHeader), std::end(kHeader), reference.begin())) {
        return std::nullopt;
    }
    std::string path(reference.begin() + headerSize, reference.end());
    if (path.front() != '/' || path.find('\0') != std::string::npos) return std::nullopt;
    return std::filesystem::path(std::move(path));
}

// The folder is checked on disk at each call, so a well-formed reference still gives nullopt once
// its folder is gone or is no longer readable, writable and searchable.
std::optional<std::filesystem::path> ResolveFolderReference(const PrefData& reference) {
    std::optional<std::filesystem::path> folder = FolderOfReference(reference);
    if (!folder) return std::nullopt;
    const std::string& path = folder->native();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    if (::access(path.c_str(), R_OK | W_OK | X_OK) != 0) return std::nullopt;
    return folder;
}

}  // namespace tamsel
