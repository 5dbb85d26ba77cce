// A batch run in the core: the request made from the options, and the per-entry sequence that
// names, converts, optimizes and reports every entry.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tamsel/batch/plan.h"
#include "tamsel/batch/request.h"
#include "tamsel/imagelist/imagelist.h"
#include "tamsel/optimize/optimize.h"
#include "tamsel/options/options.h"
#include "tamsel/util/status.h"

namespace tamsel {

/// Why options were refused before a run; the window shows the alert, the CLI prints it.
struct RequestProblem {
    enum class Field { Width, Height, Resolution };
    Field field;
    std::string text;     ///< the field's text as typed (width, height) or the number (resolution)
    std::string message;  ///< a sentence for the command line
};

/// The request of a run, or the first problem found.
struct CheckedRequest {
    ImageConversion request;
    bool pngOptimizationWarning = false;  ///< the window asks before this run (PNG optimizer on)
};
struct RequestCheck {
    std::optional<CheckedRequest> checked;
    std::optional<RequestProblem> problem;
    bool ok() const { return checked.has_value(); }
};

/// Fills the request from the options and checks width, height and resolution (> 0, ≤ 3000 dpi).
RequestCheck IsConversionOptionsValid(const BatchOptions& options);

/// The outcome of one entry.
struct FileResult {
    enum class State { Converted, Failed, Skipped };
    std::filesystem::path source;
    std::filesystem::path output;
    State state = State::Failed;
    std::string error;
    std::string note;          ///< when converted: why the output has another name than planned
    uint64_t bytesBefore = 0;  ///< the source's size
    uint64_t bytesAfter = 0;   ///< the output's size after optimization
    int32_t writtenType = 0;
    int32_t qualityUsed = 0;  ///< quality in percent that the size limit chose; 0 when none
    OptimizationReport optimization;
};

/// Receives a run's progress. Every method is called on the thread that called RunBatch, never
/// on a worker, one call at a time; the observer needs no locking of its own.
///
/// The calls come in list order exactly as a one-at-a-time run makes them: OnEntryStarted(0),
/// OnEntryFinished(0), OnEntryStarted(1), … With several workers an entry may already be
/// converting when its OnEntryStarted arrives (it is reported when the entries before it are
/// done), so progress always counts up by one.
class RunObserver {
  public:
    virtual ~RunObserver() = default;
    /// Entry index (0-based) of total is being converted.
    virtual void OnEntryStarted(size_t index, size_t total, const std::filesystem::path& source) {}
    virtual void OnEntryFinished(size_t index, const FileResult& result) {}
    /// Polled before each entry is started. Once it says true, no further entry starts; the
    /// entries already converting finish (their optimization included) and are reported.
    virtual bool IsCancelled() { return false; }
    /// Polled while the run waits for its workers. Once it says true the run ends at once: the
    /// entries converting are abandoned (their workers stopped, their outputs left as they were)
    /// and only the finished entries are reported. Conversions in threads cannot be abandoned;
    /// those are waited for.
    virtual bool IsStopRequested() { return false; }
};

/// What a run did.
struct RunSummary {
    size_t converted = 0;
    size_t failed = 0;
    size_t skipped = 0;  ///< outputs there already (resuming with skip)
    bool cancelled = false;
    bool stopped = false;  ///< ended at once (IsStopRequested); results holds the finished entries
    std::vector<FileResult> results;
};

/// Keeps what a run replaces and writes, so that the run can be undone (the run journal). Called
/// on the thread that runs the batch, one call at a time.
class RunRecorder {
  public:
    virtual ~RunRecorder() = default;
    /// Before an output replaces the file at path: moves that file out of the way (to the
    /// Trash) and records it. Returns where the file is now; an error leaves it in place and
    /// fails the entry.
    virtual Result<std::filesystem::path> SetAside(const std::filesystem::path& path) = 0;
    /// The entry failed after its file was set aside: the file goes back to path (its Trash
    /// entry goes again, as long as path still holds the file itself).
    virtual void PutBack(const std::filesystem::path& path) = 0;
    /// Before an output takes its name: records the name and what the file holds (its size and
    /// the SHA-256 of its content, lower-case hex). Sync() then puts what was recorded on disk;
    /// the output is published only after both succeeded. Either may be called from any thread.
    virtual Status Publishing(const std::filesystem::path& output, uint64_t size,
                              const std::string& sha256) = 0;
    virtual Status Sync() = 0;
    /// An output written (and optimized) for the source.
    virtual void Written(const std::filesystem::path& output,
                         const std::filesystem::path& source) = 0;
};

/// The number of entries a run converts at once for the jobs option: 0 means one per core
/// available to the process; anything else is held to 1 … kMaxConversionJobs.
size_t ResolveJobCount(int32_t jobs);

/// Sets the C library's allocator up for converting images with that many workers (as for
/// ResolveJobCount). A program that converts calls it once, at start, before its threads run.
void TuneAllocatorForBatches(int32_t jobs);

/// Runs the entries into the destination: a run of one entry uses the destination itself and the
/// start number; longer runs mirror folders when asked, give entry i the counter start + i, and
/// stop between entries when the observer says so.
///
/// options.jobs entries are converted at once, each by a worker thread (the engine call and the
/// optimizer child of one entry run together on its worker). The files written are the same as
/// a one-at-a-time run would write, names, numbers, contents and dates alike: outputs are named
/// on the calling thread in list order, and an entry whose source, output folder or output name
/// depends on an entry still converting (the same name, a numbered name an earlier entry holds,
/// a file an earlier entry writes or reads) waits for that entry to finish first. So of two
/// entries aiming at one name, the later one gets the higher number or, with overwrite on,
/// replaces the earlier one's file, exactly as one after another. Paths are compared ignoring
/// ASCII case, so that a case-insensitive destination gets the same order; a source reached
/// through a symbolic link counts as a different path.
///
/// The results are in list order. RunBatch returns when every started entry has finished.
///
/// The names come from the run's plan (MakeRunPlan), worked out before the first entry starts:
/// an entry that fails while converting leaves its planned name unused.
RunSummary RunBatch(const std::vector<ImageListItem>& items, const BatchOptions& options,
                    const ImageConversion& request, const std::filesystem::path& destination,
                    RunObserver& observer, const OptimizerTools& tools = {});

/// Runs a plan, or the entries of it selected (plan indexes in list order; a shard), with the
/// plan's names: skipped entries are reported as Skipped, planned failures as Failed, without
/// converting. The observer counts the selected entries. With a recorder, files replaced go to
/// it first and outputs written are recorded.
RunSummary RunPlannedBatch(const RunPlan& plan, std::optional<std::vector<size_t>> selected,
                           const ImageConversion& request, RunObserver& observer,
                           const OptimizerTools& tools = {}, RunRecorder* recorder = nullptr);

}  // namespace tamsel
