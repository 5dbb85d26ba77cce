// The run: names every output in list order, converts and optimizes the entries on a pool of
// workers, and reports them in order.
#include "tamsel/batch/run.h"

#include <malloc.h>
#include <sched.h>
#include <sys/stat.h>
#include <vips/vips.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_set>
#include <utility>

#include "batch/internal.h"
#include "tamsel/batch/naming.h"
#include "tamsel/batch/renameexample.h"
#include "tamsel/engine/engine.h"
#include "tamsel/util/worker.h"
#include "util/textnumber.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;
using batch::EntryJob;
using batch::EntryPool;
using batch::RunSettings;

uint64_t FileSize(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<uint64_t>(st.st_size);
}

size_t AvailableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<size_t>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

// Paths as the dependency rules compare them: absolute, normalised, behind links and with ASCII
// letters folded, so that "A.jpg" and "a.jpg" count as one file (on a case-sensitive destination
// that only makes an entry wait when it need not, never the other way round). A folder reached
// through a link is the folder itself, and a source that is a link is the file it names, since
// reading follows it; an output's own name is kept, as writing replaces that name, not what a
// link there points to.
std::string PathKey(const fs::path& path, bool followName) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error) absolute = path;
    absolute = absolute.lexically_normal();
    fs::path resolved;
    if (followName || !absolute.has_filename()) {
        resolved = fs::weakly_canonical(absolute, error);
    } else {
        resolved = fs::weakly_canonical(absolute.parent_path(), error) / absolute.filename();
    }
    std::string key = (error ? absolute : resolved.lexically_normal()).string();
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
}
std::string ReadKey(const fs::path& path) {
    return PathKey(path, true);
}
std::string WriteKey(const fs::path& path) {
    return PathKey(path, false);
}

// The folders an entry's mirrored output folder is made of, below the destination, worked out
// from the names alone (nothing is created here).
std::vector<fs::path> MirroredFolderSteps(const fs::path& source, const fs::path& destination,
                                          const fs::path& parent) {
    std::vector<fs::path> steps;
    const fs::path relative =
        source.parent_path().lexically_normal().lexically_relative(parent.lexically_normal());
    if (relative.empty() || relative == ".") return steps;
    fs::path folder = destination;
    for (const fs::path& part : relative) {
        if (part == "..") return {};
        folder /= part;
        steps.push_back(folder);
    }
    return steps;
}

}  // namespace

FileResult batch::ConvertEntry(const EntryJob& job, const RunSettings& settings) {
    FileResult result;
    result.source = job.source;
    result.output = job.output;
    result.note = job.note;
    try {
        result.bytesBefore = FileSize(job.source);
        const std::optional<AttributeSet> attributes =
            GetFileAttributes(job.source, settings.attributeOptions);
        ImageConversion request = settings.request;
        request.newOutputName = job.newName;
        ConversionResult converted =
            ConvertImageFormatFromURL(job.source, job.output, request, attributes);
        result.writtenType = converted.writtenType;
        if (converted.ok && converted.writtenPath != job.output) {
            // Another program or run took the name meanwhile: the output went to the next one.
            result.output = converted.writtenPath;
            result.note = job.output.filename().string() + " appeared meanwhile; written as " +
                          result.output.filename().string();
        }
        result.qualityUsed = converted.qualityUsed;
        if (converted.ok) {
            result.state = FileResult::State::Converted;
            // An output that was not written is not optimized: with overwrite on, the file at
            // that name may be an older one that must stay as it is.
            result.optimization = processOptimization(
                settings.request, converted.writtenType, job.source, result.output,
                settings.optimization, settings.attributeOptions, settings.tools);
            result.bytesAfter = FileSize(result.output);
        } else {
            result.state = FileResult::State::Failed;
            result.error = converted.error.empty() ? "conversion failed" : converted.error;
        }
    } catch (const std::bad_alloc&) {
        result.state = FileResult::State::Failed;
        result.error = "not enough memory for this file";
    } catch (const std::exception& e) {
        result.state = FileResult::State::Failed;
        result.error = std::string("conversion failed: ") + e.what();
    }
    return result;
}

namespace {

// Worker threads that convert the entries handed to them and hand back the results. The owner
// hands over no more entries than there are workers, so none waits for long; destroying the pool
// drops what no worker has taken yet and waits for the entries being converted.
class WorkerPool : public EntryPool {
  public:
    WorkerPool(size_t workers, const RunSettings& settings) : settings_(settings) {
        threads_.reserve(workers);
        for (size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
    }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            jobs_.clear();
        }
        jobReady_.notify_all();
        for (std::thread& t : threads_) t.join();
    }

    void Submit(EntryJob job) override {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        jobReady_.notify_one();
    }

    // Blocks until an entry is finished; threads cannot be abandoned, so a stop waits for them.
    std::optional<Finished> TakeFinished(const std::function<bool()>&) override {
        std::unique_lock lock(mutex_);
        finishedReady_.wait(lock, [this] { return !finished_.empty(); });
        Finished done = std::move(finished_.front());
        finished_.pop_front();
        return done;
    }

  private:
    void Work() {
        for (;;) {
            EntryJob job;
            {
                std::unique_lock lock(mutex_);
                jobReady_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
                if (stopping_) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            FileResult result = batch::ConvertEntry(job, settings_);
            {
                std::lock_guard lock(mutex_);
                finished_.emplace_back(job.index, std::move(result));
            }
            finishedReady_.notify_one();
        }
    }

    const RunSettings settings_;  // the workers' own copy
    std::mutex mutex_;
    std::condition_variable jobReady_;
    std::condition_variable finishedReady_;
    std::deque<EntryJob> jobs_;
    std::deque<Finished> finished_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// The image library's own threads for the length of a run: the cores shared out among the
// workers, so that the pool keeps every core busy without crowding them. A VIPS_CONCURRENCY
// set by the user is left as it is.
class LibraryThreads {
  public:
    explicit LibraryThreads(size_t workers) {
        if (std::getenv("VIPS_CONCURRENCY") || !InitializeEngine()) return;
        previous_ = vips_concurrency_get();
        const size_t share = std::max<size_t>(1, AvailableCores() / workers);
        vips_concurrency_set(static_cast<int>(std::min<size_t>(share, 16)));
    }
    LibraryThreads(const LibraryThreads&) = delete;
    LibraryThreads& operator=(const LibraryThreads&) = delete;
    ~LibraryThreads() {
        if (previous_ > 0) vips_concurrency_set(previous_);
    }

  private:
    int previous_ = 0;
};

// The calling thread's side of a run: it names the entries in list order, hands them to the
// workers, waits where an entry depends on one still converting, and reports in order.
class Dispatcher {
  public:
    Dispatcher(const std::vector<ImageListItem>& items, const BatchOptions& options,
               const ImageConversion& request, const fs::path& destination, RunObserver& observer,
               const OptimizerTools& tools)
        : items_(items),
          options_(options),
          destination_(destination),
          observer_(observer),
          total_(items.size()),
          done_(items.size(), false),
          finished_(items.size()) {
        settings_.request = request;
        settings_.optimization = options.optimization;
        settings_.attributeOptions = {options.preserveCreationDate,
                                      options.preserveModificationDate};
        settings_.tools = tools;

        bool hasBaseName = false;
        int32_t counterPosition = 0;
        pattern_ = CheckAndGetNewFileName(RenameOptionsFromBatchOptions(options), hasBaseName,
                                          counterPosition);
        startNumber_ = StartNumberFromBatchOptions(options);
        workers_ = std::min(ResolveJobCount(options.jobs), total_);
    }

    RunSummary Run() {
        std::optional<LibraryThreads> libraryThreads;
        if (options_.isolateConversions && CanHostWorkers()) {
            // Worker processes, even for one at a time: a decoder that crashes or hangs then
            // costs its file only.
            batch::ProcessPoolSetup setup;
            setup.workers = workers_;
            setup.libraryThreads = std::getenv("VIPS_CONCURRENCY")
                                       ? 0
                                       : static_cast<int>(std::min<size_t>(
                                             16, std::max<size_t>(1, AvailableCores() / workers_)));
            setup.jobs = options_.jobs;
            setup.fileTimeLimit = options_.fileTimeLimit;
            pool_ = batch::MakeProcessPool(setup, settings_);
        } else {
            libraryThreads.emplace(workers_);
            if (workers_ > 1) pool_ = std::make_unique<WorkerPool>(workers_, settings_);
        }
        for (size_t i = 0; i < total_ && !stopped_; ++i) {
            // A free worker first, then the cancel check, as between two entries of a
            // one-at-a-time run. A run of one entry cannot be cancelled.
            while (running_ >= workers_ && ReceiveOne()) {
            }
            if (stopped_) break;
            if (total_ > 1 && observer_.IsCancelled()) {
                summary_.cancelled = true;
                break;
            }
            Start(i);
        }
        while (running_ > 0 && ReceiveOne()) {
        }
        pool_.reset();
        if (stopped_) ReportStopped();
        return std::move(summary_);
    }

  private:
    // The entries that read or write one path and may still be converting.
    struct Claims {
        std::vector<size_t> readers;
        std::vector<size_t> writers;
    };

    void Start(size_t i) {
        const ImageListItem& item = items_[i];
        const fs::path& source = item.ImageURL;

        // One entry goes straight into the destination, numbered with the start number; longer
        // runs mirror the sub-folders below an added folder when asked. A folder must not be
        // made where an earlier entry is about to write a file of that name.
        fs::path folder = destination_;
        if (total_ > 1) {
            if (options_.maintainDirectory && item.ParentFolderName) {
                for (const fs::path& step :
                     MirroredFolderSteps(source, destination_, *item.ParentFolderName))
                    WaitForWriters(WriteKey(step));
            }
            if (stopped_) return;
            folder = GetDestinationFolderURL(source, destination_, item.ParentFolderName,
                                             options_.maintainDirectory);
        }

        // The source as an earlier entry leaves it.
        const std::string sourceKey = ReadKey(source);
        WaitForWriters(sourceKey);
        if (stopped_) return;

        // The name as it would be found after every earlier entry: a name an earlier entry still
        // holds is decided by that entry's outcome (written or failed), so wait for it and look
        // again. Names only ever become taken, so the first free name that no running entry
        // holds is the one a one-at-a-time run finds. The run keeps its names in memory: each
        // folder is looked at once, and the output is later published only where no file is.
        const int64_t counter = startNumber_ + static_cast<int64_t>(i);
        const int32_t outputType = settings_.request.conversionOptions.outputType;
        const NumberedName plain = OutputNameOf(source, folder, pattern_, counter, outputType);
        std::optional<NumberedName> newName;
        std::string note;
        if (options_.overwrite) {
            // Overwriting replaces what was there before the run, never what an earlier entry
            // wrote, and a source only with its own output: otherwise the next free number.
            for (;;) {
                const OutputNames::Use use = names_.UseOf(plain);
                if (std::optional<size_t> holder = names_.HolderOf(plain)) {
                    WaitForEntries({*holder});
                    if (stopped_) return;
                    continue;
                }
                const std::string plainKey = WriteKey(plain.Path());
                const bool otherSource = IsSourceOfTheRun(plainKey) && plainKey != sourceKey;
                if (use != OutputNames::Use::Written && !otherSource) break;
                NumberedName numbered = plain;
                numbered.number = 1;
                newName = FreeName(numbered, true);
                if (stopped_) return;
                note = plain.FileName() +
                       (otherSource ? " is a source of this run" : " was written by this run") +
                       "; written as " + newName->FileName();
                break;
            }
        } else {
            newName = FreeName(plain, false);
            if (stopped_) return;
        }
        const fs::path output = newName ? newName->Path() : plain.Path();
        const std::string outputKey = WriteKey(output);
        WaitForAll(outputKey);
        if (stopped_) return;
        names_.Hold(newName ? *newName : plain, i);

        claims_[sourceKey].readers.push_back(i);
        claims_[outputKey].writers.push_back(i);
        ++running_;
        ++started_;
        EntryJob job{i, source, output, ListedPixels(item), newName, note};
        if (pool_) {
            pool_->Submit(std::move(job));
            Report();
        } else {
            Report();  // the start, before the work
            Finish(i, batch::ConvertEntry(job, settings_));
        }
    }

    // Takes one finished entry; false when the run must stop at once.
    bool ReceiveOne() {
        if (stopped_) return false;
        std::optional<EntryPool::Finished> done =
            pool_->TakeFinished([this] { return observer_.IsStopRequested(); });
        if (!done) {
            stopped_ = true;
            summary_.cancelled = true;
            summary_.stopped = true;
            return false;
        }
        Finish(done->first, std::move(done->second));
        return true;
    }

    static uint64_t ListedPixels(const ImageListItem& item) {
        const double pixels = static_cast<double>(item.Width) * static_cast<double>(item.Height);
        return pixels > 0 && pixels < 1e18 ? static_cast<uint64_t>(pixels) : 0;
    }

    // After a stop, the entries that finished but were waiting for an earlier one to be
    // reported are reported too, in list order; the abandoned ones are not.
    void ReportStopped() {
        for (size_t i = reported_; i < started_; ++i) {
            if (!finished_[i]) continue;
            FileResult result = std::move(*finished_[i]);
            finished_[i].reset();
            if (result.state == FileResult::State::Converted)
                ++summary_.converted;
            else
                ++summary_.failed;
            observer_.OnEntryStarted(i, total_, items_[i].ImageURL);
            observer_.OnEntryFinished(i, result);
            summary_.results.push_back(std::move(result));
        }
    }

    // The first free name from start on, once the entries holding names before it are done.
    NumberedName FreeName(NumberedName start, bool skipSources) {
        for (;;) {
            OutputNames::Found found = names_.FirstFree(start, [&](const fs::path& path) {
                return skipSources && IsSourceOfTheRun(WriteKey(path));
            });
            if (!found.holder) return found.name;
            WaitForEntries({*found.holder});
            if (stopped_) return found.name;  // the caller looks at stopped_
        }
    }

    // Whether the path is what an entry of the run reads (only asked when overwriting).
    bool IsSourceOfTheRun(const std::string& key) {
        if (!sourceKeys_) {
            sourceKeys_.emplace();
            for (const ImageListItem& item : items_) sourceKeys_->insert(ReadKey(item.ImageURL));
        }
        return sourceKeys_->contains(key);
    }

    void Finish(size_t i, FileResult result) {
        names_.Settle(i, result.state == FileResult::State::Converted
                             ? std::optional<fs::path>(result.output)
                             : std::nullopt);
        done_[i] = true;
        finished_[i] = std::move(result);
        --running_;
        Report();
    }

    // Waits for the entries in the list that are still converting; false when there were none.
    bool WaitForEntries(const std::vector<size_t>& entries) {
        bool waited = false;
        for (size_t j : entries) {
            while (!done_[j]) {
                if (!ReceiveOne()) return waited;
                waited = true;
            }
        }
        return waited;
    }

    bool WaitForWriters(const std::string& key) {
        auto it = claims_.find(key);
        if (it == claims_.end()) return false;
        const std::vector<size_t> writers = it->second.writers;
        return WaitForEntries(writers);
    }

    bool WaitForAll(const std::string& key) {
        auto it = claims_.find(key);
        if (it == claims_.end()) return false;
        const Claims claims = it->second;
        const bool readers = WaitForEntries(claims.readers);
        const bool writers = WaitForEntries(claims.writers);
        return readers || writers;
    }

    // Tells the observer what a one-at-a-time run would have told it by now.
    void Report() {
        while (reported_ < started_) {
            if (!startReported_) {
                observer_.OnEntryStarted(reported_, total_, items_[reported_].ImageURL);
                startReported_ = true;
            }
            if (!finished_[reported_]) return;
            FileResult result = std::move(*finished_[reported_]);
            finished_[reported_].reset();
            if (result.state == FileResult::State::Converted)
                ++summary_.converted;
            else
                ++summary_.failed;
            observer_.OnEntryFinished(reported_, result);
            summary_.results.push_back(std::move(result));
            ++reported_;
            startReported_ = false;
        }
    }

    const std::vector<ImageListItem>& items_;
    const BatchOptions& options_;
    const fs::path destination_;
    RunObserver& observer_;
    const size_t total_;
    RunSettings settings_;
    std::optional<NamePattern> pattern_;
    int64_t startNumber_ = 0;
    size_t workers_ = 1;

    std::unique_ptr<EntryPool> pool_;
    bool stopped_ = false;
    std::map<std::string, Claims> claims_;
    OutputNames names_;
    std::optional<std::unordered_set<std::string>> sourceKeys_;
    std::vector<bool> done_;
    std::vector<std::optional<FileResult>> finished_;  // finished, not yet reported
    size_t started_ = 0;
    size_t running_ = 0;
    size_t reported_ = 0;
    bool startReported_ = false;
    RunSummary summary_;
};

}  // namespace

// Image pipelines allocate and free buffers of a few hundred kilobytes to a few megabytes for
// every file. By default the C library hands such blocks back to the kernel at once and gives
// every thread an arena of its own, so each file pays for fresh zeroed pages again and the
// workers' arenas hold memory side by side. Keeping blocks up to 32 MiB in the heap and sharing
// few arenas saves about a fifth of the CPU time of a batch and lowers its peak memory.
void TuneAllocatorForBatches(int32_t jobs) {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_ARENA_MAX, static_cast<int>(std::max<size_t>(1, ResolveJobCount(jobs) / 4)));
}

size_t ResolveJobCount(int32_t jobs) {
    if (jobs <= 0) return std::min<size_t>(AvailableCores(), kMaxConversionJobs);
    return static_cast<size_t>(std::min(jobs, kMaxConversionJobs));
}

RunSummary RunBatch(const std::vector<ImageListItem>& items, const BatchOptions& options,
                    const ImageConversion& request, const std::filesystem::path& destination,
                    RunObserver& observer, const OptimizerTools& tools) {
    if (items.empty()) return {};
    return Dispatcher(items, options, request, destination, observer, tools).Run();
}

}  // namespace tamsel
