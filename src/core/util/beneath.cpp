// Folders below a root opened without following links: what a run writes or removes below its
// destination never lands elsewhere through a link planted there.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tamsel/util/util.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;

// The kernel's own walk; ENOSYS where it has none (before 5.6, or a filter forbids it).
int OpenBeneath(int root, const fs::path& relative) {
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how));
}

std::string LinkError(const fs::path& at) {
    return at.string() + " is a symbolic link or no folder; not followed";
}

}  // namespace

Result<UniqueFd> OpenFolderBeneath(int root, const fs::path& relative, bool create, unsigned mode) {
    using R = Result<UniqueFd>;
    const fs::path normal = relative.lexically_normal();
    for (const fs::path& part : normal)
        if (part == "..") return R::Error(relative.string() + ": leaves its folder");
    if (normal.is_absolute()) return R::Error(relative.string() + ": leaves its folder");
    if (normal.empty() || normal == ".") return UniqueFd(fcntl(root, F_DUPFD_CLOEXEC, 0));
    // The whole path in one step where the kernel can; a missing folder is made below.
    const int fd = OpenBeneath(root, normal);
    if (fd >= 0) return UniqueFd(fd);
    const int error = errno;
    if (error == ELOOP || error == EXDEV) return R::Error(LinkError(normal));
    // EAGAIN: a rename elsewhere raced the kernel's walk; the walk below is not disturbed by it.
    if (error != ENOSYS && error != EPERM && error != ENOENT && error != EINVAL && error != EAGAIN)
        return R::Error(normal.string() + ": " + std::strerror(error));
    if (error == ENOENT && !create) return R::Error(normal.string() + ": " + std::strerror(error));
    // One name at a time, none of them followed.
    UniqueFd at(fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (!at) return R::Error(std::string("cannot open a folder: ") + std::strerror(errno));
    fs::path walked;
    for (const fs::path& part : normal) {
        walked /= part;
        if (part == ".") continue;
        int next = openat(at.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && create) {
            if (mkdirat(at.get(), part.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
                return R::Error(walked.string() + ": " + std::strerror(errno));
            next = openat(at.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            if (errno == ELOOP || errno == ENOTDIR) return R::Error(LinkError(walked));
            return R::Error(walked.string() + ": " + std::strerror(errno));
        }
        at = UniqueFd(next);
    }
    return at;
}

Result<UniqueFd> OpenFolderBeneath(const fs::path& root, const fs::path& relative, bool create,
                                   unsigned mode) {
    UniqueFd fd(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return Result<UniqueFd>::Error(root.string() + ": " + std::strerror(errno));
    return OpenFolderBeneath(fd.get(), relative, create, mode);
}

}  // namespace tamsel
