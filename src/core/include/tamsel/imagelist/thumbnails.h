// The shared thumbnail cache of the desktop: thumbnails that file managers and viewers made are
// used at once, and ours serve them in turn.
//
// An entry lives in <root>/normal (128 pixels) or <root>/large (256 pixels), named after the MD5
// of the file's URI, as a PNG whose text chunks Thumb::URI and Thumb::MTime say which file, and
// which version of it, it shows. A file that cannot be read gets an entry in
// <root>/fail/<program>-<version>/ so that it is not tried again until it changes.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "tamsel/batch/request.h"
#include "tamsel/engine/thumbnail.h"
#include "tamsel/util/worker.h"

namespace tamsel {

/// The URI of a file as the cache knows it: file:// and the absolute path with every byte
/// outside the unreserved and path characters escaped as %XX.
std::string ThumbnailFileUri(const std::filesystem::path& file);

/// The name of a file's cache entry: the MD5 of its URI in lower-case hex, and ".png".
std::string ThumbnailEntryName(const std::string& uri);

/// The two sizes of entries this program reads and writes.
enum class ThumbnailFlavor { Normal, Large };
/// 128 or 256.
int ThumbnailBox(ThumbnailFlavor flavor);
/// The smallest size whose entries hold a thumbnail of `devicePixels` on its longer side
/// without enlarging it: Normal up to 128, Large above (a 64-pixel row at a device pixel ratio
/// over 2). Needs beyond 256 take Large too.
ThumbnailFlavor ThumbnailFlavorFor(int devicePixels);

/// Where the cache lives: $XDG_CACHE_HOME/thumbnails, else ~/.cache/thumbnails.
std::filesystem::path DefaultThumbnailRoot();

/// Where a thumbnail came from.
enum class ThumbnailOrigin {
    Cache,   ///< a valid entry was there (ours or another program's)
    Made,    ///< made now and stored in the cache
    Memory,  ///< made now; the cache could not keep it
    Failed,  ///< the file cannot be read as an image (now, or as a fail entry records)
};

struct ThumbnailResult {
    ThumbnailOrigin origin = ThumbnailOrigin::Failed;
    ThumbnailImage image;  ///< empty when failed
    std::string error;     ///< when failed: why
};

/// Makes the thumbnail of a file, as MakeThumbnail does; a failure says its kind.
using ThumbnailMaker = std::function<Result<ThumbnailImage>(const std::filesystem::path& file,
                                                            int box, const EngineLimits& limits)>;

/// Makes thumbnails in a worker process of this program (in the calling thread when the program
/// hosts no workers), so that a decoder that crashes, hangs or runs out of memory on a file costs
/// that file's thumbnail, never the program: the file fails with the reason ("the decoder crashed
/// on this file", "took longer than N s to read", …) and the next file gets a new worker. The
/// time limit is twice the header reader's. One file at a time: one maker per thread. Cancel
/// (when given) ends a wait at once, failing the file with "cancelled". A failure has its kind
/// (TimedOut, Cancelled, the maker's own kind from the worker; Failed for a crash).
class ContainedThumbnailMaker {
  public:
    explicit ContainedThumbnailMaker(const std::atomic<bool>* cancel = nullptr) : cancel_(cancel) {}
    Result<ThumbnailImage> Make(const std::filesystem::path& file, int box,
                                const EngineLimits& limits = {});

  private:
    const std::atomic<bool>* cancel_;
    WorkerProcess worker_;
};

/// Looks thumbnails up in the cache and makes and stores the missing ones. Every method may be
/// called from any thread at the same time.
class ThumbnailCache {
  public:
    /// `failFolder` names this program's fail entries, "<program>-<version>".
    ThumbnailCache(std::filesystem::path root, std::string failFolder);

    /// The thumbnail of a file: the cache entry when it is for this version of the file (same
    /// URI, same modification time), else a new one, stored atomically (a temporary file in the
    /// entry's folder renamed into place, mode 0600). A Normal thumbnail may come from a valid
    /// Large entry (up to 256 pixels: the caller reduces it) when there is no Normal one; what
    /// is made is stored in the folder of the size it was made in. A file that cannot be read
    /// gets a fail entry; while that entry matches the file, it is not read again.
    /// `make` makes what the cache lacks (MakeThumbnail when empty). A file gets no fail entry
    /// when the failure's kind says it is only too large for the limit, or its thumbnail was
    /// cancelled or took too long: another time it may be read.
    ThumbnailResult Get(const std::filesystem::path& file, ThumbnailFlavor flavor,
                        const EngineLimits& limits = {}, const ThumbnailMaker& make = {});

    /// The paths of a file's entries.
    std::filesystem::path EntryPath(const std::filesystem::path& file,
                                    ThumbnailFlavor flavor) const;
    std::filesystem::path FailEntryPath(const std::filesystem::path& file) const;

    /// False once storing has failed: thumbnails are then made in memory only.
    bool writable() const { return writable_; }

  private:
    bool Store(const std::filesystem::path& entry, const std::string& bytes);

    std::filesystem::path root_;
    std::string failFolder_;
    std::atomic<bool> writable_{true};
};

}  // namespace tamsel
