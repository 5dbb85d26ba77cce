// The private temporary folder of a process, and the removal of those that crashed processes left.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include "tamsel/util/util.h"

namespace tamsel {

namespace {

constexpr std::string_view kPrefix = "tamsel-";
// Our mark on the folder, and held (flock) by the folder's process for as long as it runs; the
// kernel lets go when it ends, however it ends. A free lock is what marks a folder as left behind.
constexpr char kLockName[] = ".tamsel-private-temp";
constexpr char kNewLockName[] = ".tamsel-private-temp-new";

// The names that the program and the libraries and tools it runs give their temporary files:
// ours ("tamsel.", a UUID), libvips's ("vips-"), ImageMagick's ("magick-", a folder for its
// policy too) and jpegoptim's.
bool IsOurTemporaryName(std::string_view name) {
    for (std::string_view prefix : {"tamsel.", "vips-", "magick-", "jpegoptim-"})
        if (name.starts_with(prefix)) return true;
    // 8-4-4-4-12 hexadecimal digits, then an optional extension.
    if (name.size() < 36) return false;
    for (size_t i = 0; i < 36; ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? name[i] != '-' : !std::isxdigit(static_cast<unsigned char>(name[i])))
            return false;
    }
    return name.size() == 36 || name[36] == '.';
}

// Whether everything in the folder is what our runs leave: our own temporary names, owned by this
// user, files or (one level down, ImageMagick's) folders. Anything else keeps the folder.
bool HoldsOnlyOurNames(int parentFd, const std::string& name, int depth, bool nested = false) {
    UniqueFd folder(
        openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) return false;
    const int listFd = dup(folder.get());
    if (listFd < 0) return false;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(fdopendir(listFd), closedir);
    if (!dir) {
        close(listFd);
        return false;
    }
    while (const dirent* entry = readdir(dir.get())) {
        const std::string_view child = entry->d_name;
        if (child == "." || child == "..") continue;
        struct stat st {};
        if (fstatat(folder.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            st.st_uid != geteuid())
            return false;
        if (depth == 0 && (child == kLockName || child == kNewLockName)) continue;
        // A worker's own private folder inside the run's, one level deep.
        if (depth == 0 && !nested && S_ISDIR(st.st_mode) && child.starts_with(kPrefix)) {
            if (!HoldsOnlyOurNames(folder.get(), entry->d_name, 0, true)) return false;
            continue;
        }
        if (!IsOurTemporaryName(child) && !(depth == 1 && child == "policy.xml")) return false;
        if (S_ISDIR(st.st_mode)) {
            if (depth > 0 || !child.starts_with("magick-") ||
                !HoldsOnlyOurNames(folder.get(), entry->d_name, depth + 1))
                return false;
        } else if (!S_ISREG(st.st_mode)) {
            return false;
        }
    }
    return true;
}

struct PrivateFolder {
    std::mutex mutex;
    std::filesystem::path path;
    pid_t owner = -1;
    UniqueFd lock;
};

PrivateFolder& Folder() {
    static PrivateFolder* folder = new PrivateFolder;  // outlives every atexit handler
    return *folder;
}

// "tamsel-<pid>-XXXXXX" as mkdtemp makes it; the process id, or -1 for any other name.
pid_t OwnerOf(std::string_view name) {
    if (!name.starts_with(kPrefix)) return -1;
    name.remove_prefix(kPrefix.size());
    const size_t dash = name.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash > 10) return -1;
    const std::string_view suffix = name.substr(dash + 1);
    if (suffix.size() != 6) return -1;
    for (char c : suffix) {
        if (!std::isalnum(static_cast<unsigned char>(c))) return -1;
    }
    long pid = 0;
    for (char c : name.substr(0, dash)) {
        if (c < '0' || c > '9') return -1;
        pid = pid * 10 + (c - '0');
    }
    return pid > 0 && pid <= INT32_MAX ? static_cast<pid_t>(pid) : -1;
}

// Whether the process that made the folder has ended. The lock decides; a folder without one
// (its process died while making it) goes by whether the process id is still in use.
bool IsLeftBehind(int parentFd, const std::string& name, pid_t owner) {
    const std::string lockPath = name + "/" + kLockName;
    UniqueFd lock(openat(parentFd, lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (lock) {
        struct stat st {};
        if (fstat(lock.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())
            return false;
        if (flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return false;  // held: still running
        flock(lock.get(), LOCK_UN);
        return true;
    }
    if (errno != ENOENT) return false;
    return kill(owner, 0) != 0 && errno == ESRCH;
}

void RemoveAtExit() {
    PrivateFolder& folder = Folder();
    std::lock_guard lock(folder.mutex);
    // A forked child that exits must not take its parent's folder with it.
    if (folder.path.empty() || folder.owner != getpid()) return;
    std::error_code error;
    std::filesystem::remove_all(folder.path, error);
    folder.path.clear();
}

}  // namespace

size_t RemoveStalePrivateTemporaryDirectories(const std::filesystem::path& parent) {
    UniqueFd parentFd(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parentFd) return 0;
    const int listFd = dup(parentFd.get());
    if (listFd < 0) return 0;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(fdopendir(listFd), closedir);
    if (!dir) {
        close(listFd);
        return 0;
    }
    size_t removed = 0;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        const pid_t owner = OwnerOf(name);
        if (owner < 0) continue;
        {
            std::lock_guard lock(Folder().mutex);
            if (Folder().path == parent / name) continue;
        }
        // Only real folders of this user: never through a link, never someone else's.
        struct stat st {};
        if (fstatat(parentFd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
            continue;
        if (!IsLeftBehind(parentFd.get(), name, owner)) continue;
        // Such a folder goes only when all it holds are our temporary names: a user's
        // "tamsel-424242-backup" stays. Without our mark (its process died while making it, or
        // a removal of it was cut short by a worker still writing into it as it died, which
        // takes the mark first) its process must have ended too, as IsLeftBehind checked.
        if (!HoldsOnlyOurNames(parentFd.get(), name, 0)) continue;
        std::error_code error;
        if (std::filesystem::remove_all(parent / name, error) > 0 && !error) ++removed;
    }
    return removed;
}

Result<std::filesystem::path> UsePrivateTemporaryDirectory() {
    static std::mutex making;
    std::lock_guard one(making);
    PrivateFolder& folder = Folder();
    {
        std::lock_guard lock(folder.mutex);
        if (!folder.path.empty() && folder.owner == getpid()) return folder.path;
    }
    const std::filesystem::path parent = TemporaryDirectory();
    RemoveStalePrivateTemporaryDirectories(parent);

    std::string pattern =
        (parent / (std::string(kPrefix) + std::to_string(getpid()) + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        return Result<std::filesystem::path>::Error("cannot create a temporary folder in " +
                                                    parent.string() + ": " + std::strerror(errno));
    const std::filesystem::path path = pattern;
    // Locked before it gets its name, so no other process ever sees an unlocked lock file here.
    const std::filesystem::path unnamed = path / kNewLockName;
    UniqueFd lock(open(unnamed.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock || flock(lock.get(), LOCK_EX) != 0 ||
        rename(unnamed.c_str(), (path / kLockName).c_str()) != 0) {
        const int error = errno;
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
        return Result<std::filesystem::path>::Error("cannot lock the temporary folder " +
                                                    path.string() + ": " + std::strerror(error));
    }
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(RemoveAtExit); });
    {
        std::lock_guard guard(folder.mutex);
        folder.path = path;
        folder.owner = getpid();
        folder.lock = std::move(lock);
    }
    setenv("TMPDIR", path.c_str(), 1);
    return path;
}

}  // namespace tamsel
