// Scanning files and folders into list entries.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <queue>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "imagelist/internal.h"
#include "tamsel/imagelist/imagelist.h"
#include "tamsel/util/util.h"

namespace tamsel {

namespace {

std::string Reason(std::string_view what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

// "/pics/" and "/pics" name the same folder; the entries must record one spelling of it.
std::filesystem::path WithoutTrailingSeparator(const std::filesystem::path& path) {
    std::string text = path.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

class Scanner {
  public:
    Scanner(bool recursive, const std::atomic<bool>* cancel, ScanObserver* observer,
            const std::vector<std::filesystem::path>& skipped)
        : recursive_(recursive),
          cancel_(cancel),
          observer_(observer ? observer : &silent_),
          examiner_(cancel, observer_) {
        // Known by identity: any spelling of the folder, or a link to it, is the same folder.
        for (const std::filesystem::path& folder : skipped) {
            struct stat st {};
            if (stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                skipped_.emplace(st.st_dev, st.st_ino);
        }
    }

    bool Cancelled() const { return cancel_ && cancel_->load(std::memory_order_relaxed); }

    void AddFile(const std::filesystem::path& file,
                 const std::optional<std::filesystem::path>& topFolder) {
        detail::Examined examined = examiner_.Examine(file, topFolder);
        if (Cancelled()) return;
        if (examined.item) {
            observer_->OnAccepted(*examined.item);
            found_.push_back(std::move(*examined.item));
        } else if (IsNotAnImageReason(examined.reason)) {
            observer_->OnSkipped(file, examined.reason);
        } else {
            observer_->OnUnreadable(file, examined.reason);
        }
    }

    // Folders are visited in path order, smallest first, each one's files in name order: since a
    // folder's path sorts before everything below it, this yields the entries in exactly the
    // table's path order without sorting them afterwards.
    void WalkFolder(const std::filesystem::path& top) {
        auto later = [](const std::string& a, const std::string& b) {
            return CompareFileNames(a, b) > 0;
        };
        std::priority_queue<std::string, std::vector<std::string>, decltype(later)> folders(later);
        std::set<std::pair<dev_t, ino_t>> visited;
        folders.push(top.native());
        bool isTop = true;
        while (!folders.empty()) {
            if (Cancelled()) return;
            const std::filesystem::path folder = folders.top();
            folders.pop();
            // The folder the user chose may be reached through a link; below it, none is followed.
            const bool atTop = isTop;
            const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (atTop ? 0 : O_NOFOLLOW);
            isTop = false;
            UniqueFd fd(open(folder.c_str(), flags));
            if (!fd) {
                observer_->OnUnreadable(folder, Reason("cannot read folder", errno));
                continue;
            }
            struct stat st {};
            if (fstat(fd.get(), &st) != 0) {
                observer_->OnUnreadable(folder, Reason("cannot read folder", errno));
                continue;
            }
            // Bind mounts can make a folder its own descendant.
            if (!visited.emplace(st.st_dev, st.st_ino).second) {
                observer_->OnSkipped(folder, "folder loop: already scanned");
                continue;
            }
            // A destination inside the folder holds earlier outputs; the folder itself may be
            // its own destination, converted in place.
            if (!atTop && skipped_.count({st.st_dev, st.st_ino})) {
                observer_->OnSkipped(folder, "the destination folder: not scanned");
                continue;
            }
            std::unique_ptr<DIR, DirCloser> dir(fdopendir(fd.get()));
            if (!dir) {
                observer_->OnUnreadable(folder, Reason("cannot read folder", errno));
                continue;
            }
            fd.release();  // the DIR owns it now
            std::vector<std::string> names = ReadNames(dir.get(), folder);
            std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
                return CompareFileNames(a, b) < 0;
            });
            for (const std::string& name : names) {
                if (Cancelled()) return;
                observer_->OnEntrySeen();
                VisitEntry(dirfd(dir.get()), folder, name, top, folders);
            }
        }
    }

    std::vector<ImageListItem> TakeFound() { return std::exchange(found_, {}); }

  private:
    // The visible names of a folder. A read error ends the listing, not the walk.
    std::vector<std::string> ReadNames(DIR* dir, const std::filesystem::path& folder) {
        std::vector<std::string> names;
        for (;;) {
            errno = 0;
            const dirent* entry = readdir(dir);
            if (!entry) {
                if (errno != 0)
                    observer_->OnUnreadable(folder, Reason("cannot read folder", errno));
                break;
            }
            if (entry->d_name[0] == '.') continue;  // hidden, and the "." and ".." entries
            names.emplace_back(entry->d_name);
        }
        return names;
    }

    template <class Queue>
    void VisitEntry(int dirFd, const std::filesystem::path& folder, const std::string& name,
                    const std::filesystem::path& top, Queue& folders) {
        const std::filesystem::path entry = folder / name;
        struct stat st {};
        if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            observer_->OnUnreadable(entry, Reason("cannot read", errno));
            return;
        }
        if (S_ISDIR(st.st_mode)) {
            if (recursive_) folders.push(entry.native());
            return;
        }
        if (S_ISLNK(st.st_mode)) {
            struct stat target {};
            if (fstatat(dirFd, name.c_str(), &target, 0) == 0 && S_ISDIR(target.st_mode)) {
                // Following links out of the folder could walk in circles or far away.
                observer_->OnSkipped(entry, "symbolic link to a folder: not followed");
                return;
            }
        }
        AddFile(entry, top);
    }

    bool recursive_;
    const std::atomic<bool>* cancel_;
    ScanObserver silent_;
    ScanObserver* observer_;
    detail::ContainedExaminer examiner_;
    std::vector<ImageListItem> found_;
    std::set<std::pair<dev_t, ino_t>> skipped_;
};

}  // namespace

bool IsNotAnImageReason(std::string_view reason) {
    // A file the reader could not make out for want of temporary room may well be an image.
    if (reason.find("(the temporary folder") != std::string_view::npos) return false;
    for (std::string_view kind :
         {"not an image", "excluded type", "empty file", "a folder", "not a regular file",
          "dangling symbolic link", "symbolic link loop", "symbolic link to a folder",
          "folder loop", "the destination folder"}) {
        if (reason.starts_with(kind)) return true;
    }
    return false;
}

class PathScanner::Impl : public Scanner {
    using Scanner::Scanner;
};

PathScanner::PathScanner(bool recursive, const std::atomic<bool>* cancel, ScanObserver* observer,
                         const std::vector<std::filesystem::path>& skipped)
    : impl_(std::make_unique<Impl>(recursive, cancel, observer, skipped)) {}

PathScanner::~PathScanner() = default;

std::vector<ImageListItem> PathScanner::Scan(const std::filesystem::path& given) {
    if (impl_->Cancelled()) return {};
    const std::filesystem::path path = WithoutTrailingSeparator(given);
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        impl_->WalkFolder(path);
    } else {
        // A file, or an item whose kind cannot be read: the file test says why it is skipped.
        impl_->AddFile(path, std::nullopt);
    }
    return impl_->TakeFound();
}

std::vector<ImageListItem> ScanPaths(const std::vector<std::filesystem::path>& paths,
                                     bool recursive, const std::atomic<bool>* cancel,
                                     ScanObserver* observer,
                                     const std::vector<std::filesystem::path>& skipped) {
    PathScanner scanner(recursive, cancel, observer, skipped);
    std::vector<ImageListItem> found;
    for (const std::filesystem::path& path : paths) {
        std::vector<ImageListItem> more = scanner.Scan(path);
        found.insert(found.end(), std::make_move_iterator(more.begin()),
                     std::make_move_iterator(more.end()));
    }
    return found;
}

}  // namespace tamsel
