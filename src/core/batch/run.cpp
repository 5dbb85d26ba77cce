// The run: names every output in list order, converts and optimizes the entries on a pool of
// workers, and reports them in order.
#include "tamsel/batch/run.h"

#include <malloc.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_set>
#include <utility>

#include "batch/internal.h"
#include "tamsel/batch/journal.h"
#include "tamsel/batch/naming.h"
#include "tamsel/batch/plan.h"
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

}  // namespace

// Paths as the dependency rules compare them: absolute, normalised, behind links and with ASCII
// letters folded, so that "A.jpg" and "a.jpg" count as one file (on a case-sensitive destination
// that only makes an entry wait when it need not, never the other way round). A folder reached
// through a link is the folder itself, and a source that is a link is the file it names, since
// reading follows it; an output's own name is kept, as writing replaces that name, not what a
// link there points to.
namespace {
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
}  // namespace
std::string batch::ReadKey(const fs::path& path) {
    return PathKey(path, true);
}
std::string batch::WriteKey(const fs::path& path) {
    return PathKey(path, false);
}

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
    WorkerPool(size_t workers, const RunSettings& settings, PublishWitness witness)
        : settings_(settings), witness_(std::move(witness)) {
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
        ScopedPublishWitness witness(witness_);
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
    const PublishWitness witness_;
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

// The calling thread's side of a run: it takes the planned entries in list order, hands them to
// the workers, waits where an entry depends on one still converting, and reports in order.
class Dispatcher {
  public:
    Dispatcher(const RunPlan& plan, std::vector<size_t> selected, const ImageConversion& request,
               RunObserver& observer, const OptimizerTools& tools, RunRecorder* recorder)
        : plan_(plan),
          selected_(std::move(selected)),
          options_(plan.options),
          destination_(plan.destination),
          observer_(observer),
          recorder_(recorder),
          total_(selected_.size()),
          done_(selected_.size(), false),
          finished_(selected_.size()),
          staged_(selected_.size()) {
        settings_.request = request;
        settings_.optimization = options_.optimization;
        settings_.attributeOptions = {options_.preserveCreationDate,
                                      options_.preserveModificationDate};
        settings_.tools = tools;
        size_t work = 0;
        for (size_t i : selected_) {
            const PlanAction action = plan_.entries[i].action;
            if (action != PlanAction::Skip && action != PlanAction::Fail) ++work;
        }
        workers_ = std::max<size_t>(1, std::min(ResolveJobCount(options_.jobs), work));
        gate_.record = [this](const fs::path& target, uint64_t size, const std::string& sha256) {
            return Record(target, size, sha256);
        };
        gate_.sync = [this] { return recorder_ ? recorder_->Sync() : Status::Ok(); };
        witness_.announce = [this](const fs::path& target, int fd) -> Status {
            std::optional<ContentPrint> print = PrintOfOpenFile(fd);
            if (!print) return Status::Error(target.string() + ": cannot read the new file back");
            return Record(target, print->size, print->sha256);
        };
        witness_.confirm = [this] { return gate_.sync(); };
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
            setup.gate = gate_;
            pool_ = batch::MakeProcessPool(setup, settings_);
        } else {
            libraryThreads.emplace(workers_);
            if (workers_ > 1) pool_ = std::make_unique<WorkerPool>(workers_, settings_, witness_);
        }
        for (size_t k = 0; k < total_ && !stopped_; ++k) {
            // A free worker first, then the cancel check, as between two entries of a
            // one-at-a-time run. A run of one entry cannot be cancelled.
            while (running_ >= workers_ && ReceiveOne()) {
            }
            if (stopped_) break;
            if (total_ > 1 && observer_.IsCancelled()) {
                summary_.cancelled = true;
                break;
            }
            Start(k);
        }
        while (running_ > 0 && ReceiveOne()) {
        }
        pool_.reset();
        if (stopped_) {
            // Set aside for entries abandoned before their output took the name: the Trash
            // entries go again (a recorder keeps one whose file was replaced after all).
            for (size_t k = 0; k < total_; ++k)
                if (staged_[k] && !done_[k])
                    recorder_->PutBack(plan_.entries[selected_[k]].Output());
            ReportStopped();
        }
        return std::move(summary_);
    }

  private:
    // The entries that read or write one path and may still be converting.
    struct Claims {
        std::vector<size_t> readers;
        std::vector<size_t> writers;
    };

    // An entry that needs no work: reported in its turn.
    void Settle(size_t k, FileResult result) {
        done_[k] = true;
        finished_[k] = std::move(result);
        ++started_;
        Report();
    }

    void Start(size_t k) {
        const PlanEntry& entry = plan_.entries[selected_[k]];
        const fs::path& source = entry.source;
        const fs::path output = entry.Output();

        if (entry.action == PlanAction::Skip || entry.action == PlanAction::Fail) {
            FileResult result;
            result.source = source;
            result.bytesBefore = entry.sourceBytes;
            if (entry.action == PlanAction::Skip) {
                result.state = FileResult::State::Skipped;
                result.output = output;
                result.bytesAfter = FileSize(output);
                result.note = output.filename().string() + " is there already";
            } else {
                result.state = FileResult::State::Failed;
                result.error = entry.reason;
            }
            Settle(k, std::move(result));
            return;
        }

        // The output's folder, made once the entries writing files on its way are done. Below
        // the destination no link is followed: one planted there would send the output elsewhere.
        if (entry.name.folder != destination_) {
            fs::path step = destination_;
            for (const fs::path& part : entry.name.folder.lexically_relative(destination_)) {
                step /= part;
                WaitForWriters(batch::WriteKey(step));
            }
            if (stopped_) return;
            std::error_code error;
            fs::create_directories(destination_, error);  // the user named it: links count
            Result<UniqueFd> folder = OpenFolderBeneath(
                destination_, entry.name.folder.lexically_relative(destination_), true);
            if (!folder) {
                FileResult result;
                result.source = source;
                result.output = output;
                result.bytesBefore = entry.sourceBytes;
                result.error = "not written: " + folder.message();
                Settle(k, std::move(result));
                return;
            }
        }

        // The source as an earlier entry leaves it, and the output once every earlier entry
        // reading or writing it is done.
        const std::string sourceKey = batch::ReadKey(source);
        WaitForWriters(sourceKey);
        if (stopped_) return;
        const std::string outputKey = batch::WriteKey(output);
        WaitForAll(outputKey);
        if (stopped_) return;

        std::optional<NumberedName> newName;
        std::string note;
        fs::path writeTo = output;
        if (entry.action == PlanAction::Replace) {
            // With a journal the file about to be replaced gets a second name in the Trash
            // first; the path itself keeps a complete file at every moment.
            struct stat st {};
            if (recorder_ && ::lstat(output.c_str(), &st) == 0) {
                Result<fs::path> kept = recorder_->SetAside(output);
                if (!kept) {
                    FileResult result;
                    result.source = source;
                    result.output = output;
                    result.bytesBefore = entry.sourceBytes;
                    result.error = kept.message() + "; nothing was replaced";
                    Settle(k, std::move(result));
                    return;
                }
                staged_[k] = *kept;
            }
        } else {
            newName = entry.name;
            if (entry.action == PlanAction::Renamed && !entry.reason.empty())
                note = entry.reason + "; written as " + entry.name.FileName();
        }

        claims_[sourceKey].readers.push_back(k);
        claims_[outputKey].writers.push_back(k);
        ++running_;
        ++started_;
        EntryJob job{k, source, writeTo, entry.pixels, newName, note};
        if (pool_) {
            pool_->Submit(std::move(job));
            Report();
        } else {
            Report();  // the start, before the work
            ScopedPublishWitness witness(witness_);
            Finish(k, batch::ConvertEntry(job, settings_));
        }
    }

    // An output about to take its name: below the destination its folder is checked again for
    // links, and the journal records it. Files elsewhere (scratch files of the optimizers) are
    // no outputs.
    Status Record(const fs::path& target, uint64_t size, const std::string& sha256) const {
        const fs::path normal = target.lexically_normal();
        const fs::path relative = normal.lexically_relative(destination_);
        if (relative.empty() || *relative.begin() == ".." || relative == ".") return Status::Ok();
        Result<UniqueFd> folder = OpenFolderBeneath(destination_, relative.parent_path(), false);
        if (!folder) return Status::Error("not written: " + folder.message());
        if (!recorder_) return Status::Ok();
        return recorder_->Publishing(normal, size, sha256);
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
            // What finished, or was published, before the stop is reported and recorded.
            for (EntryPool::Finished& rest : pool_->TakeRest())
                if (rest.first < total_ && !done_[rest.first])
                    Finish(rest.first, std::move(rest.second));
            return false;
        }
        Finish(done->first, std::move(done->second));
        return true;
    }

    // After a stop, the entries that finished but were waiting for an earlier one to be
    // reported are reported too, in list order; the abandoned ones are not.
    void ReportStopped() {
        for (size_t k = reported_; k < started_; ++k) {
            if (!finished_[k]) continue;
            FileResult result = std::move(*finished_[k]);
            finished_[k].reset();
            Count(result);
            observer_.OnEntryStarted(k, total_, plan_.entries[selected_[k]].source);
            observer_.OnEntryFinished(k, result);
            summary_.results.push_back(std::move(result));
        }
    }

    void Count(const FileResult& result) {
        switch (result.state) {
            case FileResult::State::Converted:
                ++summary_.converted;
                break;
            case FileResult::State::Failed:
                ++summary_.failed;
                break;
            case FileResult::State::Skipped:
                ++summary_.skipped;
                break;
        }
    }

    void Finish(size_t k, FileResult result) {
        const PlanEntry& entry = plan_.entries[selected_[k]];
        // Not replaced after all: its copy in the Trash goes again.
        if (staged_[k] && result.state != FileResult::State::Converted)
            recorder_->PutBack(entry.Output());
        if (recorder_ && result.state == FileResult::State::Converted)
            recorder_->Written(result.output, entry.source);
        done_[k] = true;
        finished_[k] = std::move(result);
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
                observer_.OnEntryStarted(reported_, total_,
                                         plan_.entries[selected_[reported_]].source);
                startReported_ = true;
            }
            if (!finished_[reported_]) return;
            FileResult result = std::move(*finished_[reported_]);
            finished_[reported_].reset();
            Count(result);
            observer_.OnEntryFinished(reported_, result);
            summary_.results.push_back(std::move(result));
            ++reported_;
            startReported_ = false;
        }
    }

    const RunPlan& plan_;
    const std::vector<size_t> selected_;
    const BatchOptions& options_;
    const fs::path destination_;
    RunObserver& observer_;
    RunRecorder* recorder_;
    const size_t total_;
    RunSettings settings_;
    size_t workers_ = 1;

    batch::PublishGate gate_;
    PublishWitness witness_;
    std::unique_ptr<EntryPool> pool_;
    bool stopped_ = false;
    std::map<std::string, Claims> claims_;
    std::vector<bool> done_;
    std::vector<std::optional<FileResult>> finished_;  // finished, not yet reported
    std::vector<std::optional<fs::path>> staged_;      // the Trash entry of a file to replace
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
    const RunPlan plan = MakeRunPlan(items, options, request, destination);
    return RunPlannedBatch(plan, {}, request, observer, tools);
}

RunSummary RunPlannedBatch(const RunPlan& plan, std::optional<std::vector<size_t>> selected,
                           const ImageConversion& request, RunObserver& observer,
                           const OptimizerTools& tools, RunRecorder* recorder) {
    std::vector<size_t> entries;
    if (selected) {
        for (size_t i : *selected)
            if (i < plan.entries.size()) entries.push_back(i);
    } else {
        entries.resize(plan.entries.size());
        for (size_t i = 0; i < entries.size(); ++i) entries[i] = i;
    }
    if (entries.empty()) return {};
    return Dispatcher(plan, std::move(entries), request, observer, tools, recorder).Run();
}

}  // namespace tamsel
