// Owned descriptors, exclusive creation, atomic replacement and bounded reading of files.
#include "tamsel/util/util.h"
#include "util/takeover.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tamsel {

namespace {

std::string ErrorText(const std::filesystem::path& path, int error) {
    return path.string() + ": " + std::strerror(error);
}

// The process's umask, read once. /proc tells it without changing it; the set-and-restore
// fallback briefly changes it, which is why it runs at most once.
mode_t ProcessUmask() {
    static mode_t mask = [] {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("Umask:", 0) == 0) {
                return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
            }
        }
        mode_t old = umask(022);
        umask(old);
        return old;
    }();
    return mask;
}

Status WriteAll(int fd, const void* data, size_t size, const std::filesystem::path& path) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Status::Error(ErrorText(path, errno));
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return Status::Ok();
}

// Cuts a UTF-8 name to at most maxBytes without splitting a character.
std::string TruncateUtf8(const std::string& name, size_t maxBytes) {
    if (name.size() <= maxBytes) return name;
    size_t cut = maxBytes;
    while (cut > 0 && (static_cast<uint8_t>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut);
}

bool ValidFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// The whole path, not only its name: a NUL in a folder's name would have the system write into
// the folder the path is cut short to.
bool ValidTarget(const std::filesystem::path& target) {
    return ValidFileName(target.filename().string()) &&
           target.native().find('\0') == std::string::npos;
}

// Temporary names are hidden, beside the target (so the rename stays on one file system), and
// short enough for the file system even when the target's own name is at the length limit.
constexpr std::string_view kTemporarySuffix = ".tamsel-XXXXXX";

std::string TemporaryName(const std::string& name) {
    const size_t limit = 255 - 1 - kTemporarySuffix.size();
    std::string temporary = ".";
    temporary += TruncateUtf8(name, limit);
    temporary += kTemporarySuffix;
    return temporary;
}

std::filesystem::path FolderOf(const std::filesystem::path& target) {
    std::filesystem::path folder = target.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

// An unnamed file gets its name through its /proc/self/fd link.
bool ProcFdAvailable() {
    static const bool available = access("/proc/self/fd", X_OK) == 0;
    return available;
}

// Replaces the trailing XXXXXX of a pattern by letters and digits.
void FillRandomSuffix(std::string& pattern) {
    static constexpr char kChars[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[6] = {};
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        static std::atomic<unsigned> counter{0};
        const unsigned mix = static_cast<unsigned>(getpid()) * 2654435761u + counter++;
        for (size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<unsigned char>(mix >> i);
    }
    for (size_t i = 0; i < sizeof random; ++i)
        pattern[pattern.size() - sizeof random + i] = kChars[random[i] % (sizeof kChars - 1)];
}

// The names of a file's extended attributes ("" on any failure: nothing to carry over).
std::vector<std::string> AttributeNames(const std::function<ssize_t(char*, size_t)>& list) {
    std::vector<std::string> names;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = list(nullptr, 0);
        if (size <= 0) return names;
        std::string buffer(static_cast<size_t>(size), '\0');
        const ssize_t got = list(buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == ERANGE) continue;  // grew meanwhile
            return names;
        }
        buffer.resize(static_cast<size_t>(got));
        for (size_t at = 0; at < buffer.size();) {
            const size_t end = buffer.find('\0', at);
            names.push_back(buffer.substr(at, end - at));
            if (end == std::string::npos) break;
            at = end + 1;
        }
        return names;
    }
    return names;
}

// The calling thread's witness of publications, if any.
thread_local PublishWitness t_witness;

}  // namespace

ScopedPublishWitness::ScopedPublishWitness(PublishWitness witness)
    : previous_(std::move(t_witness)) {
    t_witness = std::move(witness);
}

ScopedPublishWitness::~ScopedPublishWitness() {
    t_witness = std::move(previous_);
}

// Gives the new file what the file it replaces had beyond its content: its extended attributes
// (access lists and labels included, where permitted), owner and group, and mode. Our own date
// attributes and whatever the new file carries already are the new file's.
void TakeOverFrom(const std::filesystem::path& replaced, const struct stat& old, int fd) {
    const std::vector<std::string> own =
        AttributeNames([fd](char* buffer, size_t size) { return flistxattr(fd, buffer, size); });
    const std::vector<std::string> names = AttributeNames([&replaced](char* buffer, size_t size) {
        return llistxattr(replaced.c_str(), buffer, size);
    });
    for (const std::string& name : names) {
        if (name.starts_with("user.tamsel.") ||
            std::find(own.begin(), own.end(), name) != own.end())
            continue;
        const ssize_t size = lgetxattr(replaced.c_str(), name.c_str(), nullptr, 0);
        if (size < 0 || size > (1 << 20)) continue;
        std::string value(static_cast<size_t>(size), '\0');
        const ssize_t got = lgetxattr(replaced.c_str(), name.c_str(), value.data(), value.size());
        if (got < 0) continue;
        (void)fsetxattr(fd, name.c_str(), value.data(), static_cast<size_t>(got), 0);
    }
    // Only a privileged process can give a file away; anyone may pass on a group they are in.
    if (fchown(fd, old.st_uid, old.st_gid) != 0)
        (void)fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    // Set-id bits are never passed on to new content.
    (void)fchmod(fd, old.st_mode & 01777);
}

// ---------------------------------------------------------------------------------------------
// UniqueFd

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) close(fd_);
}

// ---------------------------------------------------------------------------------------------
// Exclusive creation

Result<ExclusiveFile> CreateExclusiveFile(const std::filesystem::path& folder,
                                          std::string_view name) {
    if (!ValidFileName(name))
        return Result<ExclusiveFile>::Error("invalid file name: " + std::string(name));
    std::string stem(name), extension;
    if (size_t dot = stem.rfind('.'); dot != std::string::npos && dot != 0) {
        extension = stem.substr(dot);
        stem.resize(dot);
    }
    std::filesystem::path candidate = folder / std::string(name);
    for (int n = 1; n <= 10000; ++n) {
        int fd = open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) return ExclusiveFile{UniqueFd(fd), candidate};
        if (errno == EINTR) {
            --n;
            continue;
        }
        if (errno != EEXIST) return Result<ExclusiveFile>::Error(ErrorText(candidate, errno));
        candidate = folder / (stem + "." + std::to_string(n) + extension);
    }
    return Result<ExclusiveFile>::Error(ErrorText(folder / std::string(name), EEXIST));
}

// ---------------------------------------------------------------------------------------------
// AtomicFile

AtomicFile::AtomicFile(UniqueFd fd, std::filesystem::path temp, std::filesystem::path target,
                       bool unnamed)
    : fd_(std::move(fd)),
      tempPath_(std::move(temp)),
      target_(std::move(target)),
      unnamed_(unnamed) {}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      tempPath_(std::move(other.tempPath_)),
      target_(std::move(other.target_)),
      committed_(other.committed_),
      unnamed_(other.unnamed_) {
    other.tempPath_.clear();
    other.committed_ = true;
}

AtomicFile::~AtomicFile() {
    // An unnamed file vanishes with its descriptor.
    fd_ = UniqueFd();
    if (!committed_ && !unnamed_ && !tempPath_.empty()) unlink(tempPath_.c_str());
}

Result<AtomicFile> AtomicFile::Create(const std::filesystem::path& target) {
    if (!ValidTarget(target))
        return Result<AtomicFile>::Error("invalid file name: " + target.string());
    // Without a name a killed process leaves nothing behind. Network and FAT file systems have
    // no unnamed files; they get a hidden name instead.
    if (ProcFdAvailable()) {
        const int fd = open(FolderOf(target).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0)
            return AtomicFile(UniqueFd(fd), "/proc/self/fd/" + std::to_string(fd), target, true);
    }
    return CreateNamed(target);
}

Result<AtomicFile> AtomicFile::CreateNamed(const std::filesystem::path& target) {
    std::string name = target.filename().string();
    if (!ValidTarget(target))
        return Result<AtomicFile>::Error("invalid file name: " + target.string());
    std::string pattern = (FolderOf(target) / TemporaryName(name)).string();
    int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return Result<AtomicFile>::Error(ErrorText(target, errno));
    return AtomicFile(UniqueFd(fd), std::filesystem::path(pattern), target, false);
}

Status AtomicFile::Write(const void* data, size_t size) {
    if (!fd_) return Status::Error(target_.string() + ": file is already closed");
    return WriteAll(fd_.get(), data, size, target_);
}

// Gives the unnamed file a hidden name beside the target, for the rename.
Status AtomicFile::LinkUnnamed(std::filesystem::path& linked) {
    const std::string name =
        (FolderOf(target_) / TemporaryName(target_.filename().string())).string();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = name;
        FillRandomSuffix(candidate);
        if (linkat(AT_FDCWD, tempPath_.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) ==
            0) {
            linked = candidate;
            return Status::Ok();
        }
        if (errno != EEXIST) return Status::Error(ErrorText(target_, errno));
    }
    return Status::Error(ErrorText(target_, EEXIST));
}

// The mode of a new file, or what the file it replaces had; then the content to disk.
Status AtomicFile::Prepare(bool replacing) {
    if (committed_ || !fd_) return Status::Error(target_.string() + ": file already committed");
    if (fchmod(fd_.get(), 0666 & ~ProcessUmask()) != 0)
        return Status::Error(ErrorText(target_, errno));
    struct stat old {};
    if (replacing && lstat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        TakeOverFrom(target_, old, fd_.get());
    // Told once the content is final, and again once it is on disk, before the name is given.
    if (t_witness) {
        if (Status announced = t_witness.announce(target_, fd_.get()); !announced) return announced;
    }
    const int synced = fsync(fd_.get()) == 0 ? 0 : errno;
    if (t_witness && t_witness.confirm) {
        if (Status confirmed = t_witness.confirm(); !confirmed) return confirmed;
    }
    if (synced != 0) return Status::Error(ErrorText(target_, synced));
    return Status::Ok();
}

Result<bool> AtomicFile::CommitAsNew() {
    if (Status prepared = Prepare(false); !prepared) return prepared;
    if (unnamed_) {
        if (linkat(AT_FDCWD, tempPath_.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) != 0)
            return errno == EEXIST ? Result<bool>(false)
                                   : Result<bool>::Error(ErrorText(target_, errno));
    } else if (renameat2(AT_FDCWD, tempPath_.c_str(), AT_FDCWD, target_.c_str(),
                         RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST) return false;
        if (errno != EINVAL && errno != ENOSYS)
            return Result<bool>::Error(ErrorText(target_, errno));
        // File systems without the flag: a second name for the file, which link() never gives
        // over an existing one, then the hidden name goes.
        if (link(tempPath_.c_str(), target_.c_str()) != 0)
            return errno == EEXIST ? Result<bool>(false)
                                   : Result<bool>::Error(ErrorText(target_, errno));
        unlink(tempPath_.c_str());
    }
    // close() can report a failed write-back (NFS): then the name goes again.
    if (close(fd_.release()) != 0) {
        const int error = errno;
        unlink(target_.c_str());
        committed_ = true;
        return Result<bool>::Error(ErrorText(target_, error));
    }
    committed_ = true;
    SyncFolder();
    return true;
}

Status AtomicFile::Commit() {
    if (Status prepared = Prepare(true); !prepared) return prepared;
    std::filesystem::path named = tempPath_;
    if (unnamed_) {
        // A name nothing has is taken in one step. An existing file is replaced through a hidden
        // name: a kill in the instant between the two steps leaves the finished file under it.
        if (linkat(AT_FDCWD, tempPath_.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) ==
            0) {
            if (close(fd_.release()) != 0) {
                const int error = errno;
                unlink(target_.c_str());
                return Status::Error(ErrorText(target_, error));
            }
            committed_ = true;
            SyncFolder();
            return Status::Ok();
        }
        if (errno != EEXIST) return Status::Error(ErrorText(target_, errno));
        if (Status linked = LinkUnnamed(named); !linked) return linked;
    }
    // close() can report a failed write-back (NFS); the target must not be replaced then.
    if (close(fd_.release()) != 0 || rename(named.c_str(), target_.c_str()) != 0) {
        const int error = errno;
        if (unnamed_) unlink(named.c_str());  // the named temporary goes in the destructor
        return Status::Error(ErrorText(target_, error));
    }
    committed_ = true;
    SyncFolder();
    return Status::Ok();
}

// Makes the new name itself durable. Some file systems cannot sync a folder; the file is in place
// regardless, so that is not a failure.
void AtomicFile::SyncFolder() const {
    UniqueFd dir(open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) fsync(dir.get());
}

Status WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
    Result<AtomicFile> file = AtomicFile::Create(path);
    if (!file) return file.status();
    if (Status s = file->Write(bytes.data(), bytes.size()); !s) return s;
    return file->Commit();
}

// ---------------------------------------------------------------------------------------------
// Reading

Result<std::string> ReadWholeFile(const std::filesystem::path& path, size_t maxBytes) {
    // Non-blocking open so that a FIFO in the file's place cannot hang the caller.
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return Result<std::string>::Error(ErrorText(path, errno));
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) return Result<std::string>::Error(ErrorText(path, errno));
    if (!S_ISREG(st.st_mode))
        return Result<std::string>::Error(path.string() + ": not a regular file");
    if (static_cast<uint64_t>(st.st_size) > maxBytes) {
        return Result<std::string>::Error(path.string() + ": file too large");
    }
    int flags = fcntl(fd.get(), F_GETFL);
    if (flags >= 0) fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    std::string bytes;
    bytes.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Result<std::string>::Error(ErrorText(path, errno));
        }
        if (n == 0) break;
        if (bytes.size() + static_cast<size_t>(n) > maxBytes) {
            return Result<std::string>::Error(path.string() + ": file too large");
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
}

size_t RemoveStaleTemporaryFiles(const std::filesystem::path& target,
                                 std::chrono::seconds minimumAge) {
    const std::string pattern = TemporaryName(target.filename().string());
    const std::string_view prefix(pattern.data(), pattern.size() - 6);  // without the XXXXXX
    UniqueFd folder(open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return 0;
    DIR* dir = fdopendir(dup(folder.get()));
    if (!dir) return 0;
    const time_t now = time(nullptr);
    size_t removed = 0;
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.size() != pattern.size() || !name.starts_with(prefix)) continue;
        const std::string_view suffix = name.substr(prefix.size());
        if (!std::all_of(suffix.begin(), suffix.end(),
                         [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
            continue;
        struct stat st {};
        if (fstatat(folder.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
            now - st.st_mtime < minimumAge.count())
            continue;
        if (unlinkat(folder.get(), entry->d_name, 0) == 0) ++removed;
    }
    closedir(dir);
    return removed;
}

}  // namespace tamsel
