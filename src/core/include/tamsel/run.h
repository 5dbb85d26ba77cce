// A batch run in the core: the request made from the options, and the per-entry sequence that
// names, converts, optimizes and reports every entry.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tamsel/imagelist.h"
#include "tamsel/optimize.h"
#include "tamsel/options.h"
#include "tamsel/request.h"
#include "tamsel/status.h"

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
    enum class State { Converted, Failed };
    std::filesystem::path source;
    std::filesystem::path output;
    State state = State::Failed;
    std::string error;
    uint64_t bytesBefore = 0;  ///< the source's size
    uint64_t bytesAfter = 0;   ///< the output's size after optimization
    int32_t writtenType = 0;
    OptimizationReport optimization;
};

/// Receives a run's progress. Called on the run's thread.
class RunObserver {
  public:
    virtual ~RunObserver() = default;
    /// Entry index (0-based) of total is about to be converted.
    virtual void OnEntryStarted(size_t index, size_t total, const std::filesystem::path& source) {}
    virtual void OnEntryFinished(size_t index, const FileResult& result) {}
    /// Polled between entries.
    virtual bool IsCancelled() { return false; }
};

/// What a run did.
struct RunSummary {
    size_t converted = 0;
    size_t failed = 0;
    bool cancelled = false;
    std::vector<FileResult> results;
};

/// Runs the entries in order into the destination: a run of one entry uses the destination itself
/// and the start number; longer runs mirror folders when asked, give entry i the counter
/// start + i, and stop between entries when the observer says so.
RunSummary RunBatch(const std::vector<ImageListItem>& items, const BatchOptions& options,
                    const ImageConversion& request, const std::filesystem::path& destination,
                    RunObserver& observer, const OptimizerTools& tools = {});

}  // namespace tamsel
