// Worker processes of a run. The program starts itself again as a worker (tamsel/worker.h),
// hands it the run's settings once and then one entry at a time, and reads back each result. A
// worker that dies or overruns an entry's time limit costs that entry only: it is killed, the
// entry fails with the reason, and a new worker takes the next entry.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vips/vips.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <string>
#include <type_traits>
#include <vector>

#include "batch/internal.h"
#include "tamsel/batch/journal.h"
#include "tamsel/engine/engine.h"
#include "tamsel/util/util.h"
#include "tamsel/util/worker.h"

namespace tamsel::batch {
namespace {

using Clock = std::chrono::steady_clock;

// How often a waiting run looks whether it must stop at once.
constexpr int kStopPollMs = 50;
// How long a new worker may take to start before its first entry's time begins.
constexpr int kStartSeconds = 60;
// How long a stopped run waits for the workers whose output is published already.
constexpr auto kCollectTime = std::chrono::milliseconds(500);

// What a worker sends: an output about to be published (answered with "" to go ahead, or the
// reason not to), or an entry's result.
constexpr char kPublishing = 'P';
constexpr char kResult = 'R';

// ---- messages ----------------------------------------------------------------------------------

class Writer {
  public:
    template <typename T>
    void Put(const T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        bytes_.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    void PutText(std::string_view text) {
        Put(static_cast<uint32_t>(text.size()));
        bytes_.append(text);
    }
    void PutPath(const std::filesystem::path& path) { PutText(path.native()); }
    std::string Take() { return std::move(bytes_); }

  private:
    std::string bytes_;
};

class Reader {
  public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    template <typename T>
    bool Get(T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        if (bytes_.size() < sizeof value) return ok_ = false;
        std::memcpy(&value, bytes_.data(), sizeof value);
        bytes_.remove_prefix(sizeof value);
        return true;
    }
    bool GetText(std::string& text) {
        uint32_t size = 0;
        if (!Get(size) || bytes_.size() < size) return ok_ = false;
        text.assign(bytes_.substr(0, size));
        bytes_.remove_prefix(size);
        return true;
    }
    bool GetPath(std::filesystem::path& path) {
        std::string text;
        if (!GetText(text)) return false;
        path = std::move(text);
        return true;
    }
    bool GetBool(bool& value) {
        uint8_t byte = 0;
        if (!Get(byte) || byte > 1) return ok_ = false;
        value = byte != 0;
        return true;
    }
    // Everything read, nothing left over.
    bool Done() const { return ok_ && bytes_.empty(); }

  private:
    std::string_view bytes_;
    bool ok_ = true;
};

// The option records travel as their bytes (both ends are the same program); the request's
// own fields one by one. A field added to ImageConversion must be added here too.
static_assert(std::is_trivially_copyable_v<ImageConversionOptions>);
static_assert(std::is_trivially_copyable_v<ImageResizeOptions>);
static_assert(std::is_trivially_copyable_v<EngineLimits>);
static_assert(std::is_trivially_copyable_v<AttributeOptions>);

void PutRequest(Writer& w, const ImageConversion& r) {
    w.Put(r.conversionEnabled);
    w.Put(r.conversionOptions);
    w.Put(r.resizeOptions);
    w.Put(r.limits);
    // The source, output, new name and attributes are each entry's own, set by the engine call.
}

bool GetRequest(Reader& r, ImageConversion& q) {
    return r.Get(q.conversionEnabled) && r.Get(q.conversionOptions) && r.Get(q.resizeOptions) &&
           r.Get(q.limits);
}

// ---- the worker process ------------------------------------------------------------------------

int ServeAsWorker(int fd, WorkerFileHook hook) {
    std::string message;
    if (!ReceiveWorkerMessage(fd, message)) return 1;
    RunSettings settings;
    int libraryThreads = 0;
    int32_t jobs = 0;
    if (!DecodeSettings(message, settings, libraryThreads, jobs)) return 2;
    LimitWorkerMemory(WorkerMemoryLimit(ResolveJobCount(jobs)));
    EndProcessWhenMemoryRunsOut();
    TuneAllocatorForBatches(jobs);
    if (Status started = InitializeEngine("tamsel-worker"); !started) return 1;
    if (libraryThreads > 0 && !std::getenv("VIPS_CONCURRENCY"))
        vips_concurrency_set(libraryThreads);

    // Every output waits for the run's word before it takes its name: the run records it first
    // (while the output itself is synced here), and answers once its record is on disk.
    bool asked = false;
    PublishWitness gate;
    gate.announce = [fd, &asked](const std::filesystem::path& target, int file) -> Status {
        std::optional<ContentPrint> print = PrintOfOpenFile(file);
        if (!print) return Status::Error(target.string() + ": cannot read the new file back");
        Writer w;
        w.PutPath(target);
        w.Put(print->size);
        w.PutText(print->sha256);
        asked = SendWorkerMessage(fd, kPublishing + w.Take());
        return asked ? Status::Ok() : Status::Error("the run has ended");
    };
    gate.confirm = [fd, &asked]() -> Status {
        if (!asked) return Status::Error("the run has ended");
        asked = false;
        std::string answer;
        if (!ReceiveWorkerMessage(fd, answer)) return Status::Error("the run has ended");
        if (!answer.empty()) return Status::Error(answer);
        return Status::Ok();
    };
    ScopedPublishWitness witness(gate);
    while (ReceiveWorkerMessage(fd, message)) {
        EntryJob job;
        if (!DecodeJob(message, job)) return 2;
        // An empty message: the entry's time starts now, whatever starting the worker took.
        if (!SendWorkerMessage(fd, std::string())) return 1;
        if (hook) hook(job.source);
        FileResult result = ConvertEntry(job, settings);
        if (!SendWorkerMessage(fd, kResult + EncodeResult(job.index, result))) return 1;
    }
    return 0;  // the run closed its end: no more entries
}

// Registered before main runs, wherever the batch is linked in.
const bool g_registered = [] {
    RegisterWorkerMain("convert", &ServeAsWorker);
    return true;
}();

// ---- the run's side ------------------------------------------------------------------------

std::string DescribeEnd(int waitStatus) {
    if (WIFSIGNALED(waitStatus)) {
        const int signal = WTERMSIG(waitStatus);
        const char* name = sigabbrev_np(signal);
        return std::string("the decoder crashed on this file (") +
               (name ? std::string("SIG") + name : "signal " + std::to_string(signal)) + ")";
    }
    if (WIFEXITED(waitStatus))
        return "the decoder ended its worker on this file (exit status " +
               std::to_string(WEXITSTATUS(waitStatus)) + ")";
    return "the decoder crashed on this file";
}

class ProcessPool : public EntryPool {
  public:
    ProcessPool(const ProcessPoolSetup& setup, const RunSettings& settings)
        : setup_(setup),
          settingsMessage_(EncodeSettings(settings, setup.libraryThreads, setup.jobs)),
          optimizerAllowance_(
              settings.optimization != 0 ? std::max(0, settings.tools.timeoutSeconds) : 0),
          memoryLimit_(WorkerMemoryLimit(ResolveJobCount(setup.jobs))),
          workers_(std::max<size_t>(1, setup.workers)) {}
    ProcessPool(const ProcessPool&) = delete;
    ProcessPool& operator=(const ProcessPool&) = delete;
    ~ProcessPool() override {
        for (Worker& w : workers_) Stop(w, true);
    }

    void Submit(EntryJob job) override {
        waiting_.push_back(std::move(job));
        Dispatch();
    }

    std::optional<Finished> TakeFinished(const std::function<bool()>& stopNow) override {
        for (;;) {
            if (!finished_.empty()) {
                Finished done = std::move(finished_.front());
                finished_.pop_front();
                return done;
            }
            if (stopNow && stopNow()) {
                StopAndCollect();
                return std::nullopt;
            }
            WaitForWorkers();
            Dispatch();
        }
    }

    std::vector<Finished> TakeRest() override {
        std::vector<Finished> rest(std::make_move_iterator(finished_.begin()),
                                   std::make_move_iterator(finished_.end()));
        finished_.clear();
        return rest;
    }

  private:
    struct Worker {
        WorkerProcess process;
        std::optional<EntryJob> job;
        std::filesystem::path published;   ///< the output this entry published last
        std::vector<ContentPrint> prints;  ///< what it held each time it was published
        bool started = false;              ///< the worker has begun the entry (its time runs)
        Clock::time_point deadline;
        int limitSeconds = 0;
    };

    bool Start(Worker& w) {
        return w.process.Start("convert") && SendWorkerMessage(w.process.fd(), settingsMessage_);
    }

    // Ends a worker: at once when it is converting or asked to; its wait status.
    static int Stop(Worker& w, bool gently) { return w.process.Stop(gently && !w.job); }

    void Fail(Worker& w, std::string reason) {
        if (stopping_ && !w.published.empty()) return Cut(w);
        EntryJob job = std::move(*w.job);
        w.job.reset();
        FileResult result;
        result.source = job.source;
        result.output = job.output;
        result.state = FileResult::State::Failed;
        result.error = std::move(reason);
        finished_.emplace_back(job.index, std::move(result));
    }

    // A stopped entry whose output was published: the file under its name is one the worker
    // wrote (complete) and is reported as written; a worker ended between the run's word and the
    // rename wrote nothing.
    void Cut(Worker& w) {
        EntryJob job = std::move(*w.job);
        w.job.reset();
        FileResult result;
        result.source = job.source;
        result.output = w.published;
        struct stat st {};
        if (::stat(job.source.c_str(), &st) == 0) result.bytesBefore = uint64_t(st.st_size);
        std::optional<ContentPrint> now;
        UniqueFd fd(open(w.published.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (fd && fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) now = PrintOfOpenFile(fd.get());
        const bool written =
            now && std::any_of(w.prints.begin(), w.prints.end(), [&](const ContentPrint& p) {
                return p.size == now->size && p.sha256 == now->sha256;
            });
        if (written) {
            result.state = FileResult::State::Converted;
            result.bytesAfter = now->size;
            result.note =
                "the run was stopped while this file was being finished; its output "
                "is written and complete";
        } else {
            result.state = FileResult::State::Failed;
            result.output = job.output;
            result.error = "the run was stopped before this file was written";
        }
        finished_.emplace_back(job.index, std::move(result));
    }

    // A stop: no new work and no new output. Workers whose output is not published yet are
    // ended at once; those whose output is get a short while to report, and are then ended.
    void StopAndCollect() {
        stopping_ = true;
        waiting_.clear();
        for (Worker& w : workers_) {
            if (w.job && w.published.empty()) {
                Stop(w, false);
                w.job.reset();
            }
        }
        const Clock::time_point until = Clock::now() + kCollectTime;
        const auto pending = [this] {
            return std::any_of(workers_.begin(), workers_.end(),
                               [](const Worker& w) { return w.job.has_value(); });
        };
        while (pending() && Clock::now() < until) WaitForWorkers(until);
        for (Worker& w : workers_) {
            if (!w.job) continue;
            Stop(w, false);
            Cut(w);
        }
        for (Worker& w : workers_) Stop(w, false);
    }

    // Outputs about to be published: recorded together and put on disk with one sync, then
    // each worker told to go ahead (or why not).
    struct Notice {
        Worker* worker;
        std::filesystem::path target;
        uint64_t size = 0;
        std::string sha256;
        Status status;
    };
    void AnswerPublishing(std::vector<Notice>& notices) {
        bool recorded = false;
        for (Notice& n : notices) {
            if (stopping_ || !n.worker->job) {
                n.status = Status::Error("the run was stopped");
            } else if (n.target.parent_path() != n.worker->job->output.parent_path()) {
                // A worker writes in its entry's folder only.
                n.status = Status::Error(n.target.string() + ": outside the entry's folder");
            } else if (setup_.gate.record) {
                n.status = setup_.gate.record(n.target, n.size, n.sha256);
            }
            recorded = recorded || n.status.ok();
        }
        if (recorded && setup_.gate.sync) {
            if (Status synced = setup_.gate.sync(); !synced)
                for (Notice& n : notices)
                    if (n.status.ok()) n.status = synced;
        }
        for (Notice& n : notices) {
            if (n.status.ok()) {
                if (n.worker->published != n.target) n.worker->prints.clear();
                n.worker->published = n.target;
                n.worker->prints.push_back(ContentPrint{n.size, n.sha256});
            }
            (void)SendWorkerMessage(n.worker->process.fd(), n.status.message());
        }
    }

    // Hands waiting entries to idle workers, starting or replacing workers as needed.
    void Dispatch() {
        for (Worker& w : workers_) {
            if (waiting_.empty()) return;
            if (w.job) continue;
            EntryJob job = std::move(waiting_.front());
            waiting_.pop_front();
            const std::string message = EncodeJob(job);
            // An idle worker may have gone meanwhile; one fresh start is tried then.
            bool sent = w.process.Running() && SendWorkerMessage(w.process.fd(), message);
            if (!sent) {
                Stop(w, false);
                sent = Start(w) && SendWorkerMessage(w.process.fd(), message);
            }
            w.job = std::move(job);
            w.published.clear();
            w.prints.clear();
            if (!sent) {
                Stop(w, false);
                Fail(w, std::string("cannot start a conversion worker: ") + std::strerror(errno));
                continue;
            }
            w.limitSeconds = FileTimeLimitSeconds(setup_.fileTimeLimit, w.job->pixels);
            w.started = false;
            w.deadline = Clock::now() + std::chrono::seconds(kStartSeconds + w.limitSeconds);
        }
    }

    // Waits a little for a result, a worker's end or a deadline, and handles what came.
    void WaitForWorkers(std::optional<Clock::time_point> until = std::nullopt) {
        std::vector<pollfd> entries;
        std::vector<Worker*> busy;
        std::vector<Notice> notices;
        Clock::time_point nearest = Clock::now() + std::chrono::milliseconds(kStopPollMs);
        if (until) nearest = std::min(nearest, *until);
        for (Worker& w : workers_) {
            if (!w.job) continue;
            entries.push_back({w.process.fd(), POLLIN, 0});
            busy.push_back(&w);
            nearest = std::min(nearest, w.deadline);
        }
        if (busy.empty()) return;
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(nearest - Clock::now());
        const int ready = poll(entries.data(), entries.size(),
                               static_cast<int>(std::max<int64_t>(0, wait.count())));
        if (ready < 0 && errno != EINTR) return;
        for (size_t k = 0; k < busy.size(); ++k) {
            Worker& w = *busy[k];
            if (ready > 0 && entries[k].revents != 0) {
                std::string message;
                size_t index = 0;
                FileResult result;
                const bool received = ReceiveWorkerMessage(w.process.fd(), message);
                if (received && message.empty() && !w.started) {
                    w.started = true;
                    w.deadline =
                        Clock::now() + std::chrono::seconds(w.limitSeconds + optimizerAllowance_);
                } else if (received && w.started && !message.empty() && message[0] == kPublishing) {
                    Reader r(std::string_view(message).substr(1));
                    Notice notice{&w, {}, 0, {}, Status::Ok()};
                    if (r.GetPath(notice.target) && r.Get(notice.size) &&
                        r.GetText(notice.sha256) && r.Done()) {
                        notices.push_back(std::move(notice));
                    } else {
                        const int status = Stop(w, false);
                        Fail(w, DescribeEnd(status));
                    }
                } else if (received && w.started && !message.empty() && message[0] == kResult &&
                           DecodeResult(std::string_view(message).substr(1), index, result) &&
                           index == w.job->index) {
                    result.source = w.job->source;
                    // A worker writes where it was told or, when that name was taken meanwhile,
                    // at a later number of the same name in the same folder; nothing else.
                    if (result.output.parent_path() != w.job->output.parent_path())
                        result.output = w.job->output;
                    w.job.reset();
                    finished_.emplace_back(index, std::move(result));
                } else {
                    const int status = Stop(w, true);
                    Fail(w, OutOfMemoryReason(status, memoryLimit_).value_or(DescribeEnd(status)));
                }
            } else if (Clock::now() >= w.deadline) {
                Stop(w, false);
                Fail(w, "took longer than " + std::to_string(w.limitSeconds) + " s");
            }
        }
        if (!notices.empty()) AnswerPublishing(notices);
    }

    const ProcessPoolSetup setup_;
    const std::string settingsMessage_;
    const int optimizerAllowance_;
    const uint64_t memoryLimit_;
    std::vector<Worker> workers_;
    std::deque<EntryJob> waiting_;
    std::deque<Finished> finished_;
    bool stopping_ = false;
};

}  // namespace

int FileTimeLimitSeconds(int32_t setting, uint64_t pixels) {
    // As much again for every 100 megapixels: a photo gets the base time, a panorama more.
    const int64_t base = setting > 0 ? setting : kDefaultFileTimeLimit;
    const int64_t scaled = base + base * static_cast<int64_t>(pixels / 1000000) / 100;
    return static_cast<int>(std::min<int64_t>(scaled, 7 * 24 * 3600));
}

std::string EncodeSettings(const RunSettings& s, int libraryThreads, int32_t jobs) {
    Writer w;
    PutRequest(w, s.request);
    w.Put(s.optimization);
    w.Put(s.attributeOptions);
    w.PutPath(s.tools.jpegoptim);
    w.PutPath(s.tools.pngcrush);
    w.Put(s.tools.timeoutSeconds);
    w.Put(libraryThreads);
    w.Put(jobs);
    return w.Take();
}

bool DecodeSettings(std::string_view bytes, RunSettings& s, int& libraryThreads, int32_t& jobs) {
    Reader r(bytes);
    uint8_t creation = 0, modification = 0;
    if (!GetRequest(r, s.request) || !r.Get(s.optimization)) return false;
    // Booleans go through bytes so that no value but 0 or 1 lands in a bool.
    static_assert(sizeof(AttributeOptions) == 2);
    if (!r.Get(creation) || !r.Get(modification) || creation > 1 || modification > 1) return false;
    s.attributeOptions.preserveCreationDate = creation != 0;
    s.attributeOptions.preserveModificationDate = modification != 0;
    return r.GetPath(s.tools.jpegoptim) && r.GetPath(s.tools.pngcrush) &&
           r.Get(s.tools.timeoutSeconds) && r.Get(libraryThreads) && r.Get(jobs) && r.Done();
}

std::string EncodeJob(const EntryJob& job) {
    Writer w;
    w.Put(static_cast<uint64_t>(job.index));
    w.PutPath(job.source);
    w.PutPath(job.output);
    w.Put(job.pixels);
    w.Put(static_cast<uint8_t>(job.newName.has_value()));
    if (job.newName) {
        w.PutPath(job.newName->folder);
        w.PutText(job.newName->base);
        w.PutText(job.newName->extension);
        w.Put(job.newName->number);
    }
    w.PutText(job.note);
    return w.Take();
}

bool DecodeJob(std::string_view bytes, EntryJob& job) {
    Reader r(bytes);
    uint64_t index = 0;
    bool named = false;
    if (!r.Get(index) || !r.GetPath(job.source) || !r.GetPath(job.output) || !r.Get(job.pixels) ||
        !r.GetBool(named))
        return false;
    job.newName.reset();
    if (named) {
        NumberedName& name = job.newName.emplace();
        if (!r.GetPath(name.folder) || !r.GetText(name.base) || !r.GetText(name.extension) ||
            !r.Get(name.number))
            return false;
    }
    if (!r.GetText(job.note)) return false;
    job.index = static_cast<size_t>(index);
    return r.Done();
}

// The source is the job's, which the run knows; it does not travel back. The output does: a name
// taken meanwhile sends it to the next free number.
std::string EncodeResult(size_t index, const FileResult& f) {
    Writer w;
    w.Put(static_cast<uint64_t>(index));
    w.Put(static_cast<uint8_t>(f.state == FileResult::State::Converted));
    w.PutPath(f.output);
    w.PutText(f.error);
    w.PutText(f.note);
    w.Put(f.bytesBefore);
    w.Put(f.bytesAfter);
    w.Put(f.writtenType);
    w.Put(f.qualityUsed);
    const OptimizationReport& o = f.optimization;
    w.Put(static_cast<uint8_t>(o.ran));
    w.Put(static_cast<uint8_t>(o.replaced));
    w.Put(o.status);
    w.Put(o.bytesBefore);
    w.Put(o.bytesAfter);
    w.PutText(o.note);
    w.PutText(o.warning);
    return w.Take();
}

bool DecodeResult(std::string_view bytes, size_t& index, FileResult& f) {
    Reader r(bytes);
    uint64_t at = 0;
    bool converted = false;
    OptimizationReport& o = f.optimization;
    if (!r.Get(at) || !r.GetBool(converted) || !r.GetPath(f.output) || !r.GetText(f.error) ||
        !r.GetText(f.note) || !r.Get(f.bytesBefore) || !r.Get(f.bytesAfter) ||
        !r.Get(f.writtenType) || !r.Get(f.qualityUsed) || !r.GetBool(o.ran) ||
        !r.GetBool(o.replaced) || !r.Get(o.status) || !r.Get(o.bytesBefore) ||
        !r.Get(o.bytesAfter) || !r.GetText(o.note) || !r.GetText(o.warning) || !r.Done())
        return false;
    index = static_cast<size_t>(at);
    f.state = converted ? FileResult::State::Converted : FileResult::State::Failed;
    return true;
}

std::unique_ptr<EntryPool> MakeProcessPool(const ProcessPoolSetup& setup,
                                           const RunSettings& settings) {
    (void)g_registered;
    return std::make_unique<ProcessPool>(setup, settings);
}

}  // namespace tamsel::batch
