// Scanning files and folders into list entries.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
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

using Clock = std::chrono::steady_clock;

// Files read in one round trip to the header reader, and the longest a file waits for others.
constexpr size_t kFilesAtOnce = 16;
constexpr auto kLongestWait = std::chrono::milliseconds(50);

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

    // Files wait to be read a few at a time (one round trip to the reader for them all), but
    // not for long, and never behind something said about a later entry: what the observer
    // hears stays in path order.
    void AddFile(const std::filesystem::path& file,
                 const std::optional<std::filesystem::path>& topFolder) {
        if (pending_.empty()) firstPending_ = Clock::now();
        pending_.push_back({file, topFolder});
        if (pending_.size() >= kFilesAtOnce) ReadPending();
        ReadPendingIfWaiting();
    }

    void ReadPending() {
        std::vector<detail::ContainedExaminer::File> files = std::exchange(pending_, {});
        if (files.empty() || Cancelled()) return;
        examiner_.ExamineAll(files, [&](size_t i, detail::Examined&& examined) {
            if (Cancelled()) return;
            if (examined.item) {
                observer_->OnAccepted(*examined.item);
                found_.push_back(std::move(*examined.item));
            } else if (IsNotAnImageReason(examined.reason)) {
                observer_->OnSkipped(files[i].path, examined.reason);
            } else {
                observer_->OnUnreadable(files[i].path, examined.reason);
            }
        });
    }

    // Files are not held back for long by a folder that is slow to list.
    void ReadPendingIfWaiting() {
        if (!pending_.empty() && Clock::now() - firstPending_ >= kLongestWait) ReadPending();
    }

    void Skipped(const std::filesystem::path& path, const std::string& reason) {
        ReadPending();
        observer_->OnSkipped(path, reason);
    }
    void Unreadable(const std::filesystem::path& path, const std::string& reason) {
        ReadPending();
        observer_->OnUnreadable(path, reason);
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
            ReadPendingIfWaiting();
            // The folder the user chose may be reached through a link; below it, none is followed.
            const bool atTop = isTop;
            const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (atTop ? 0 : O_NOFOLLOW);
            isTop = false;
            UniqueFd fd(open(folder.c_str(), flags));
            if (!fd) {
                Unreadable(folder, Reason("cannot read folder", errno));
                continue;
            }
            struct stat st {};
            if (fstat(fd.get(), &st) != 0) {
                Unreadable(folder, Reason("cannot read folder", errno));
                continue;
            }
            // Bind mounts can make a folder its own descendant.
            if (!visited.emplace(st.st_dev, st.st_ino).second) {
                Skipped(folder, "folder loop: already scanned");
                continue;
            }
            // A destination inside the folder holds earlier outputs; the folder itself may be
            // its own destination, converted in place.
            if (!atTop && skipped_.count({st.st_dev, st.st_ino})) {
                Skipped(folder, "the destination folder: not scanned");
                continue;
            }
            std::unique_ptr<DIR, DirCloser> dir(fdopendir(fd.get()));
            if (!dir) {
                Unreadable(folder, Reason("cannot read folder", errno));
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

    void Visit(const std::filesystem::path& given) {
        if (Cancelled()) return;
        const std::filesystem::path path = WithoutTrailingSeparator(given);
        struct stat st {};
        if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            WalkFolder(path);
        } else {
            // A file, or an item whose kind cannot be read: the file test says why it is skipped.
            AddFile(path, std::nullopt);
        }
    }

    std::vector<ImageListItem> TakeFound() {
        ReadPending();
        return std::exchange(found_, {});
    }

  private:
    // The visible names of a folder. A read error ends the listing, not the walk.
    std::vector<std::string> ReadNames(DIR* dir, const std::filesystem::path& folder) {
        std::vector<std::string> names;
        for (;;) {
            errno = 0;
            const dirent* entry = readdir(dir);
            if (!entry) {
                if (errno != 0) Unreadable(folder, Reason("cannot read folder", errno));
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
            Unreadable(entry, Reason("cannot read", errno));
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
                Skipped(entry, "symbolic link to a folder: not followed");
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
    std::vector<detail::ContainedExaminer::File> pending_;
    Clock::time_point firstPending_;
    std::vector<ImageListItem> found_;
    std::set<std::pair<dev_t, ino_t>> skipped_;
};

}  // namespace

bool IsNotAnImageReason(std::string_view reason) {
    // A file the reader could not make out for want of temporary room may well be an image.
    if (reason.find("(the temporary folder") != std::string_view::npos) return false;
    for (std::string_view kind :
         {"not an image", "format not supported", "excluded type", "empty file", "a folder",
          "not a regular file", "dangling symbolic link", "symbolic link loop",
          "symbolic link to a folder", "folder loop", "the destination folder"}) {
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
    impl_->Visit(given);
    return impl_->TakeFound();
}

std::vector<ImageListItem> ScanPaths(const std::vector<std::filesystem::path>& paths,
                                     bool recursive, const std::atomic<bool>* cancel,
                                     ScanObserver* observer,
                                     const std::vector<std::filesystem::path>& skipped) {
    // Files given one by one are read together like the files of a folder.
    Scanner scanner(recursive, cancel, observer, skipped);
    for (const std::filesystem::path& path : paths) scanner.Visit(path);
    return scanner.TakeFound();
}

}  // namespace tamsel
