// The pieces of a run that its worker processes share with the run itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tamsel/batch/run.h"
#include "tamsel/optimize/optimize.h"
#include "tamsel/util/util.h"

namespace tamsel::batch {

// What every entry of a run shares, fixed before the first entry starts.
struct RunSettings {
    ImageConversion request;
    int32_t optimization = 0;
    AttributeOptions attributeOptions;
    OptimizerTools tools;
};

// One named entry, as a worker receives it.
struct EntryJob {
    size_t index = 0;
    std::filesystem::path source;
    std::filesystem::path output;
    uint64_t pixels = 0;                  ///< the source's size as listed, for its time limit
    std::optional<NumberedName> newName;  ///< set: the output replaces no file
    std::string note;                     ///< what the naming had to say
};

// Paths as the run compares them: absolute, normalised, behind links and with ASCII letters
// folded. A source is the file it names (reading follows a link); an output keeps its own name.
std::string ReadKey(const std::filesystem::path& path);
std::string WriteKey(const std::filesystem::path& path);

// Converts and optimizes one entry in the calling process.
FileResult ConvertEntry(const EntryJob& job, const RunSettings& settings);

// Converts the entries handed to it and hands back the results, in any order.
class EntryPool {
  public:
    using Finished = std::pair<size_t, FileResult>;
    virtual ~EntryPool() = default;
    virtual void Submit(EntryJob job) = 0;
    // Blocks until an entry is finished. Returns nothing once stopNow says true: the entries
    // still converting are then abandoned (a pool that cannot abandon them waits instead).
    virtual std::optional<Finished> TakeFinished(const std::function<bool()>& stopNow) = 0;
    // After TakeFinished gave nothing: the entries whose outputs were published before the stop,
    // collected within a bounded wait (an entry cut short after it published is reported with
    // the output it wrote).
    virtual std::vector<Finished> TakeRest() { return {}; }
};

// Before an output of an entry takes its name: the run checks and records it (the name, the
// size and the content hash); Sync() then puts the records on disk. An error keeps the output
// from being published.
struct PublishGate {
    std::function<Status(const std::filesystem::path& target, uint64_t size,
                         const std::string& sha256)>
        record;
    std::function<Status()> sync;
};

// What a pool of worker processes needs beyond the run's settings.
struct ProcessPoolSetup {
    size_t workers = 1;
    int libraryThreads = 0;     ///< the image library's threads in each worker; 0 its default
    int32_t jobs = 0;           ///< the run's jobs setting (for the allocator)
    int32_t fileTimeLimit = 0;  ///< the time limit setting (0 the default)
    PublishGate gate;           ///< asked by the workers before each output is published
};

// A pool of worker processes, each started again from this program and reused for many entries.
// A worker that dies or overruns an entry's time limit is replaced and that entry fails.
std::unique_ptr<EntryPool> MakeProcessPool(const ProcessPoolSetup& setup,
                                           const RunSettings& settings);

// The seconds an entry of that many pixels may take in a worker, before optimization.
int FileTimeLimitSeconds(int32_t setting, uint64_t pixels);

// The messages between a run and its workers, exposed for the fuzz targets.
std::string EncodeSettings(const RunSettings& settings, int libraryThreads, int32_t jobs);
bool DecodeSettings(std::string_view bytes, RunSettings& settings, int& libraryThreads,
                    int32_t& jobs);
std::string EncodeJob(const EntryJob& job);
bool DecodeJob(std::string_view bytes, EntryJob& job);
std::string EncodeResult(size_t index, const FileResult& result);
bool DecodeResult(std::string_view bytes, size_t& index, FileResult& result);

}  // namespace tamsel::batch
