// The image list's entries and how files and folders become entries: the file test, the probe,
// the folder scan, and the path and size orderings of the table.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamsel/util/photofacts.h"

namespace tamsel {

/// One entry of the image list; made once when the file is added and never changed.
struct ImageListItem {
    std::filesystem::path ImageURL;  ///< the image file
    std::optional<std::filesystem::path>
        ParentFolderName;    ///< the folder the user added, for files found in it
    float Width = 0;         ///< pixels as displayed (swapped for orientations 5–8)
    float Height = 0;        ///< pixels as displayed
    float Resolution = 72;   ///< horizontal dots per inch, rounded; 72 when the file states none
    bool CameraRaw = false;  ///< a camera RAW file, whatever its container (a DNG is a TIFF)
    PhotoFacts Facts = {};   ///< date taken, camera, lens and ISO, for names from templates

    bool operator==(const ImageListItem&) const = default;
};

/// The extensions (lower case, without dot) that the file test accepts without asking the probe:
/// what file choosers offer as images.
std::vector<std::string> ReadableImageExtensions();

/// The file test: rejects empty or unreadable files and the excluded types (PDF, PICT, EPS,
/// text documents …) by extension, accepts the listed image extensions, and asks the probe
/// about anything else.
bool IsSupportedImageFile(const std::filesystem::path& file);

/// What the probe reads from a file's header: displayed size and resolution.
struct ProbeResult {
    float width = 0;
    float height = 0;
    float resolution = 72;
    bool cameraRaw = false;  ///< read as a camera RAW file
    PhotoFacts facts = {};
};
/// Reads the first image's size, orientation and resolution from the header only; WebP files the
/// reader refuses are measured with libwebp. Nothing when the file is not a readable image.
std::optional<ProbeResult> ProbeImageFile(const std::filesystem::path& file);

/// Tests and probes one file; the entry, or nothing when the file is rejected.
std::optional<ImageListItem> MakeImageListItem(
    const std::filesystem::path& file, const std::optional<std::filesystem::path>& topFolder);

/// Receives what a scan finds. Called on the scanning thread.
class ScanObserver {
  public:
    virtual ~ScanObserver() = default;
    /// One more entry seen in a folder walk (sub-folders count too).
    virtual void OnEntrySeen() {}
    /// One more image accepted.
    virtual void OnAccepted(const ImageListItem&) {}
    /// A file or folder that gave no entry, with the reason ("not an image", "empty file",
    /// "cannot read folder: …", "symbolic link loop", …).
    virtual void OnSkipped(const std::filesystem::path&, const std::string& reason) {}
    /// A file or folder that gave no entry although it may well hold images: it cannot be read
    /// (no permission, an input/output error, no room for the reader's temporary files) or the
    /// image in it is damaged. Those are failures, not files that are no images. By default
    /// reported like a skipped file.
    virtual void OnUnreadable(const std::filesystem::path& path, const std::string& reason) {
        OnSkipped(path, reason);
    }
    /// Reading this file has taken more than a second; it may take up to the probe time limit.
    virtual void OnSlowFile(const std::filesystem::path&) {}
};

/// Whether a reason the scan gives for a file without entry means that the file is simply not
/// one to convert (not an image, an image in a format not read, empty, a folder, a link not
/// followed, …), rather than that it
/// could not be read.
bool IsNotAnImageReason(std::string_view reason);

/// The seconds reading one file's header may take while listing before the file is skipped.
inline constexpr int kDefaultProbeTimeLimit = 30;
/// Sets that limit for the scans that start afterwards (0: the default). A small file gets less:
/// a few seconds, and a second more for every 256 KiB.
void SetProbeTimeLimit(int seconds);

/// How many headers a scan reads at once, each in a worker of its own (as many as the run has
/// jobs; 1 by default).
void SetProbeReaders(int readers);

/// Scans the given paths in order: a folder is walked (hidden entries skipped, sub-folders only
/// when recursive, symbolic links to folders not followed out of it) and its files become entries
/// recording the folder; a file becomes an entry of its own. Stops between files when cancel is
/// set and returns what it found so far, in scan order. Sub-folders that are one of `skipped`
/// (the destination of a run, so that earlier outputs are not converted again) are not walked.
std::vector<ImageListItem> ScanPaths(const std::vector<std::filesystem::path>& paths,
                                     bool recursive, const std::atomic<bool>* cancel = nullptr,
                                     ScanObserver* observer = nullptr,
                                     const std::vector<std::filesystem::path>& skipped = {});

/// ScanPaths one path at a time, for callers that need to know which path each entry came
/// from: every path scanned by one scanner shares its header reader, a worker process whose
/// start costs far more than reading a header.
class PathScanner {
  public:
    PathScanner(bool recursive, const std::atomic<bool>* cancel = nullptr,
                ScanObserver* observer = nullptr,
                const std::vector<std::filesystem::path>& skipped = {});
    ~PathScanner();
    PathScanner(const PathScanner&) = delete;
    PathScanner& operator=(const PathScanner&) = delete;

    /// The entries of one path, in scan order; empty once cancel is set.
    std::vector<ImageListItem> Scan(const std::filesystem::path& path);

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

/// The table's path order: by parent folder, then by file name, both with CompareFileNames;
/// missing paths go last. Returns -1, 0 or +1.
int CompareItemPaths(const ImageListItem& a, const ImageListItem& b, bool ascending);

/// The table's size order on one dimension: unknown (0) sizes last in both directions, equal
/// non-zero values never "same". Returns -1, 0 or +1.
enum class SizeKey { Width, Height };
int CompareItemSizes(const ImageListItem& a, const ImageListItem& b, SizeKey key, bool ascending);

/// Sorts a block of entries by path (stable).
void SortItemsByPath(std::vector<ImageListItem>& items, bool ascending);

/// Where a block of moved rows now lies.
struct RowBlock {
    size_t first = 0;
    size_t count = 0;
};

/// Moves the entries at `rows` (any order; duplicates and rows past the end are ignored) as one
/// block, keeping their list order, to just above `dropRow`, a row numbered before the move (the
/// list's size, or more, is its end). Returns the rows the block now occupies, which become the
/// selection; nothing changes for an empty set.
RowBlock MoveRows(std::vector<ImageListItem>& list, std::vector<size_t> rows, size_t dropRow);

/// The rows a drag refers to when it is dropped: `dragged` are the entries taken from `rows` when
/// the drag started. A row that still holds its entry is taken as it is; otherwise the first row
/// with an equal entry not already taken stands in (the list changed during the drag). Entries
/// no longer in the list are left out. Ascending.
std::vector<size_t> LocateDraggedRows(const std::vector<ImageListItem>& list,
                                      const std::vector<ImageListItem>& dragged,
                                      const std::vector<size_t>& rows);

}  // namespace tamsel
