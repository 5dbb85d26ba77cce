// Pieces of the file test shared by the image list's files and its tests.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tamsel/imagelist/imagelist.h"
#include "tamsel/util/status.h"
#include "tamsel/util/worker.h"

namespace tamsel::detail {

/// The verdict of the file test on one file: accepted, with the probe when the test already had
/// to read the header, or rejected with the reason.
struct FileVerdict {
    bool accepted = false;
    std::optional<ProbeResult> probe;
    std::string reason;
};
FileVerdict TestImageFile(const std::filesystem::path& file);

/// The file test and the probe together: the entry, or the reason why there is none.
struct Examined {
    std::optional<ImageListItem> item;
    std::string reason;
};
Examined ExamineFile(const std::filesystem::path& file,
                     const std::optional<std::filesystem::path>& topFolder);

/// ExamineFile in worker processes of this program (in the calling thread when the program
/// hosts no workers), each file within the probe time limit; Cancel ends the wait, a slow file is
/// told to the observer. Several files go to a worker at once; the worker is kept for the next.
class ContainedExaminer {
  public:
    struct File {
        std::filesystem::path path;
        std::optional<std::filesystem::path> topFolder;
    };
    ContainedExaminer(const std::atomic<bool>* cancel, ScanObserver* observer)
        : cancel_(cancel), observer_(observer) {}
    /// Examines the files and hands each verdict to `each` with the file's index, in order, as
    /// it comes. A file whose reader crashes or hangs gets that reason, and the files after it
    /// are read by a new worker. Once cancelled, the files not yet read get nothing.
    void ExamineAll(const std::vector<File>& files,
                    const std::function<void(size_t, Examined&&)>& each);

  private:
    // The files [first, end) through one worker, each verdict (or the news that a file is
    // slow) handed on as it comes.
    void ReadRange(WorkerProcess& worker, const std::vector<File>& files, size_t first, size_t end,
                   const std::function<void(size_t)>& onSlow,
                   const std::function<void(size_t, Examined&&)>& each);

    const std::atomic<bool>* cancel_;
    ScanObserver* observer_;
    WorkerProcess worker_;
    std::vector<std::unique_ptr<WorkerProcess>> extra_;  // the other readers' workers
};

/// The probe with the reason when the file is not a readable image ("not an image", "damaged
/// image: …", …).
Result<ProbeResult> Probe(const std::filesystem::path& file);

/// The size of a WebP file from its header, through libwebp alone; 72 dpi.
std::optional<ProbeResult> ProbeWebPHeader(const std::filesystem::path& file);

}  // namespace tamsel::detail
