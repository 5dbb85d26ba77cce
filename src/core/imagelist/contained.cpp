// Reading images while listing, in worker processes: a loader that crashes, hangs or balloons
// on a file costs that file (skipped with the reason, or shown without a thumbnail), never the
// scan or the window. The caller waits for each file with a time limit, looks for Cancel
// meanwhile, and hears which file is slow.
#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "imagelist/internal.h"
#include "tamsel/engine/engine.h"
#include "tamsel/imagelist/thumbnails.h"
#include "tamsel/util/worker.h"

namespace tamsel::detail {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int> g_probeSeconds{kDefaultProbeTimeLimit};
std::atomic<int> g_probeReaders{1};
// A file's header gets this long at least, and a second more for every so many bytes, up to
// the probe limit: a header is read in milliseconds, and a small file that keeps its reader
// busy for long is a hostile one that should not cost the scan the whole limit.
constexpr int kLeastProbeSeconds = 3;
constexpr off_t kProbeBytesPerSecond = 256 * 1024;
// A file is reported as slow after this long.
constexpr auto kSlow = std::chrono::seconds(1);
// How often a waiting scan looks for Cancel.
constexpr int kPollMs = 50;
// How long a new worker may take to start before its first file's time begins.
constexpr auto kStart = std::chrono::seconds(60);
// What a wait that Cancel ended says.
constexpr char kCancelled[] = "cancelled";

// A text of the photo's facts as the worker sends it: its length, then its bytes.
void AppendText(std::string& bytes, const std::string& text) {
    const auto size = static_cast<uint32_t>(std::min(text.size(), kMaxPhotoFactBytes));
    bytes.append(reinterpret_cast<const char*>(&size), sizeof size);
    bytes.append(text, 0, size);
}

// The next text, or nothing when the bytes do not hold one of a fact's length.
std::optional<std::string> TakeText(std::string_view& bytes) {
    uint32_t size = 0;
    if (bytes.size() < sizeof size) return std::nullopt;
    std::memcpy(&size, bytes.data(), sizeof size);
    bytes.remove_prefix(sizeof size);
    if (size > kMaxPhotoFactBytes || size > bytes.size()) return std::nullopt;
    std::string text(bytes.substr(0, size));
    bytes.remove_prefix(size);
    return text;
}

// The verdict as the worker sends it: a flag, then the size, resolution, whether the file is
// a camera RAW file and the photo's facts, or the reason.
std::string EncodeExamined(const Examined& examined) {
    std::string bytes(1, examined.item ? '\1' : '\0');
    if (examined.item) {
        const float values[] = {examined.item->Width, examined.item->Height,
                                examined.item->Resolution};
        bytes.append(reinterpret_cast<const char*>(values), sizeof values);
        bytes += examined.item->CameraRaw ? '\1' : '\0';
        const PhotoFacts& facts = examined.item->Facts;
        for (const std::string* text : {&facts.taken, &facts.make, &facts.model, &facts.lens})
            AppendText(bytes, *text);
        bytes.append(reinterpret_cast<const char*>(&facts.iso), sizeof facts.iso);
    } else {
        bytes += examined.reason;
    }
    return bytes;
}

bool DecodeExamined(std::string_view bytes, const std::filesystem::path& file,
                    const std::optional<std::filesystem::path>& topFolder, Examined& examined) {
    if (bytes.empty() || static_cast<unsigned char>(bytes[0]) > 1) return false;
    if (bytes[0] == '\0') {
        examined.reason = std::string(bytes.substr(1));
        return true;
    }
    float values[3];
    if (bytes.size() < 1 + sizeof values + 1) return false;
    std::memcpy(values, bytes.data() + 1, sizeof values);
    const char raw = bytes[1 + sizeof values];
    if (raw != '\0' && raw != '\1') return false;
    // What a worker says is checked like any outside input: lengths within the fact's limit.
    std::string_view rest = bytes.substr(2 + sizeof values);
    PhotoFacts facts;
    for (std::string* text : {&facts.taken, &facts.make, &facts.model, &facts.lens}) {
        std::optional<std::string> taken = TakeText(rest);
        if (!taken) return false;
        *text = std::move(*taken);
    }
    if (rest.size() != sizeof facts.iso) return false;
    std::memcpy(&facts.iso, rest.data(), sizeof facts.iso);
    // The date is used as a date: only one of ours counts.
    if (NormalisedPhotoDate(facts.taken) != facts.taken) facts.taken.clear();
    ImageListItem item;
    item.ImageURL = file;
    item.ParentFolderName = topFolder;
    item.Width = values[0];
    item.Height = values[1];
    item.Resolution = values[2];
    item.CameraRaw = raw == '\1';
    item.Facts = std::move(facts);
    examined.item = std::move(item);
    return true;
}

// Reading headers takes little memory; a loader that wants more than a conversion may have is
// stopped.
uint64_t ProbeMemory() {
    static const uint64_t limit = WorkerMemoryLimit(1);
    return limit;
}

// What a worker's loop makes of a request.
enum class Served { Answered, Gone, Nonsense };

// A worker's loop: held to its memory, it serves one request at a time. For each file of a
// request it sends an empty message as it begins the file, which starts the file's time
// whatever starting (or the files before it) took, then the file's answer.
template <class Serve>
int ServeRequests(int fd, uint64_t memory, const char* name, Serve serve) {
    LimitWorkerMemory(memory);
    EndProcessWhenMemoryRunsOut();
    if (!InitializeEngine(name)) return 1;
    std::string message;
    while (ReceiveWorkerMessage(fd, message)) {
        switch (serve(fd, message)) {
            case Served::Answered:
                break;
            case Served::Gone:
                return 1;
            case Served::Nonsense:
                return 2;
        }
    }
    return 0;
}

// A request for headers names several files, each as its length and its bytes: one round trip
// serves them all, and the worker reads the next file while the scan takes the last answer.
// A file that crashes or hangs its worker costs itself; the files after it go to a new one.
constexpr size_t kFilesPerRequest = 16;

std::string EncodeProbeRequest(const std::vector<ContainedExaminer::File>& files, size_t first,
                               size_t count) {
    std::string bytes;
    for (size_t i = first; i < first + count; ++i) {
        const std::string& name = files[i].path.native();
        const auto size = static_cast<uint32_t>(name.size());
        bytes.append(reinterpret_cast<const char*>(&size), sizeof size);
        bytes += name;
    }
    return bytes;
}

bool DecodeProbeRequest(std::string_view bytes, std::vector<std::filesystem::path>& files) {
    while (!bytes.empty()) {
        uint32_t size = 0;
        if (bytes.size() < sizeof size) return false;
        std::memcpy(&size, bytes.data(), sizeof size);
        bytes.remove_prefix(sizeof size);
        if (size == 0 || bytes.size() < size) return false;
        files.emplace_back(std::string(bytes.substr(0, size)));
        bytes.remove_prefix(size);
    }
    return !files.empty();
}

// A file's answer goes out with the start of the next file, in one write: the scan wakes once
// per file.
int ServeProbes(int fd, WorkerFileHook hook) {
    return ServeRequests(
        fd, ProbeMemory(), "tamsel-probe", [hook](int out, const std::string& message) {
            std::vector<std::filesystem::path> files;
            if (!DecodeProbeRequest(message, files)) return Served::Nonsense;
            if (!SendWorkerMessage(out, std::string_view())) return Served::Gone;
            for (size_t i = 0; i < files.size(); ++i) {
                if (hook) hook(files[i]);
                const std::string answer = EncodeExamined(ExamineFile(files[i], std::nullopt));
                const bool sent = i + 1 < files.size()
                                      ? SendWorkerMessages(out, {answer, std::string_view()})
                                      : SendWorkerMessage(out, answer);
                if (!sent) return Served::Gone;
            }
            return Served::Answered;
        });
}

const bool g_registered = [] {
    RegisterWorkerMain("probe", &ServeProbes);
    return true;
}();

// How far a worker got with a request: the files whose answers were taken, in order, and, when
// that is fewer than the request named, why the file after them has none. The worker is gone
// then, and the next request gets a new one.
struct Progress {
    size_t answered = 0;
    std::string failure;
    FailureKind kind = FailureKind::Failed;
};

// Hands a request for `count` files to a worker of that kind (started when none runs) and takes
// the answers as they come. Before each file the worker says that it begins it: the file's time
// starts then, whatever starting the worker took. Cancel, the time limit, a worker that dies or
// says nonsense (or an answer `take` refuses) end the wait and cost the file the worker was at,
// never the files before it.
Progress AskFiles(WorkerProcess& worker, const char* kind, const std::string& request, size_t count,
                  const std::atomic<bool>* cancel, const std::function<int(size_t)>& limitOf,
                  uint64_t memory, const std::function<void(size_t)>& onSlow,
                  const std::function<bool(size_t, std::string&&)>& take) {
    if (!worker.Running() && !worker.Start(kind))
        return {0, std::string("cannot start a reader: ") + std::strerror(errno)};
    if (!SendWorkerMessage(worker.fd(), request)) {
        worker.Stop();
        return {0, "the reader ended unexpectedly"};
    }
    auto limit = [&](size_t i) { return std::max(1, limitOf(i)); };
    Clock::time_point deadline = Clock::now() + kStart;
    Clock::time_point slowAt = Clock::time_point::max();
    size_t file = 0;
    bool started = false, reportedSlow = false;
    for (;;) {
        if (cancel && cancel->load()) {
            worker.Stop();
            return {file, std::string(kCancelled), FailureKind::Cancelled};
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            worker.Stop();
            return {file, "took longer than " + std::to_string(limit(file)) + " s to read",
                    FailureKind::TimedOut};
        }
        if (!reportedSlow && now >= slowAt) {
            reportedSlow = true;
            if (onSlow) onSlow(file);
        }
        pollfd entry{worker.fd(), POLLIN, 0};
        if (poll(&entry, 1, kPollMs) <= 0) continue;
        std::string message;
        if (!ReceiveWorkerMessage(worker.fd(), message)) break;
        if (!started) {
            if (!message.empty()) break;
            started = true;
            deadline = Clock::now() + std::chrono::seconds(limit(file));
            slowAt = Clock::now() + kSlow;
            continue;
        }
        if (!take(file, std::move(message))) {
            worker.Stop();
            return {file, "the decoder crashed on this file"};
        }
        if (++file == count) return {count, {}};
        // The worker begins the next file at once: the wait for it is that file's.
        started = reportedSlow = false;
        deadline = Clock::now() + std::chrono::seconds(limit(file));
        slowAt = Clock::time_point::max();
    }
    const int status = worker.Stop();
    return {file, OutOfMemoryReason(status, memory).value_or("the decoder crashed on this file")};
}

// ---- thumbnails ------------------------------------------------------------------------------

// A thumbnail takes little memory more than reading a header; more than a conversion may have
// is a loader gone wrong.
uint64_t ThumbnailMemory() {
    static const uint64_t limit = WorkerMemoryLimit(2);
    return limit;
}

// A thumbnail decodes the picture (only a reduced one where the decoder can): twice a header's
// time.
int ThumbnailSeconds() {
    return 2 * std::max(1, g_probeSeconds.load());
}

static_assert(std::is_trivially_copyable_v<EngineLimits>);

std::string EncodeThumbnailRequest(const std::filesystem::path& file, int box,
                                   const EngineLimits& limits) {
    std::string bytes(reinterpret_cast<const char*>(&box), sizeof box);
    bytes.append(reinterpret_cast<const char*>(&limits), sizeof limits);
    bytes += file.native();
    return bytes;
}

bool DecodeThumbnailRequest(std::string_view bytes, std::filesystem::path& file, int& box,
                            EngineLimits& limits) {
    if (bytes.size() <= sizeof box + sizeof limits) return false;
    std::memcpy(&box, bytes.data(), sizeof box);
    std::memcpy(&limits, bytes.data() + sizeof box, sizeof limits);
    file = std::string(bytes.substr(sizeof box + sizeof limits));
    return true;
}

// The thumbnail as the worker sends it: a flag, then width, height and RGBA, or the kind of the
// failure and the reason.
std::string EncodeThumbnailAnswer(const Result<ThumbnailImage>& made) {
    if (!made) return std::string{'\0', static_cast<char>(made.kind())} + made.message();
    const int32_t size[] = {made->width, made->height};
    std::string bytes(1, '\1');
    bytes.append(reinterpret_cast<const char*>(size), sizeof size);
    bytes.append(reinterpret_cast<const char*>(made->rgba.data()), made->rgba.size());
    return bytes;
}

std::optional<Result<ThumbnailImage>> DecodeThumbnailAnswer(std::string_view bytes, int box) {
    if (bytes.empty() || static_cast<unsigned char>(bytes[0]) > 1) return std::nullopt;
    if (bytes[0] == '\0') {
        if (bytes.size() < 2 || static_cast<unsigned char>(bytes[1]) >
                                    static_cast<unsigned char>(FailureKind::TimedOut))
            return std::nullopt;
        return Result<ThumbnailImage>::Error(std::string(bytes.substr(2)),
                                             static_cast<FailureKind>(bytes[1]));
    }
    int32_t size[2];
    if (bytes.size() < 1 + sizeof size) return std::nullopt;
    std::memcpy(size, bytes.data() + 1, sizeof size);
    // What was asked for, and exactly its pixels: anything else is a worker gone wrong.
    if (size[0] <= 0 || size[1] <= 0 || size[0] > box || size[1] > box ||
        bytes.size() != 1 + sizeof size + 4 * static_cast<size_t>(size[0]) * size[1])
        return std::nullopt;
    ThumbnailImage image;
    image.width = size[0];
    image.height = size[1];
    image.rgba.assign(bytes.begin() + 1 + sizeof size, bytes.end());
    return Result<ThumbnailImage>(std::move(image));
}

int ServeThumbnails(int fd, WorkerFileHook hook) {
    return ServeRequests(
        fd, ThumbnailMemory(), "tamsel-thumbnailer", [hook](int out, const std::string& message) {
            std::filesystem::path file;
            int box = 0;
            EngineLimits limits;
            if (!DecodeThumbnailRequest(message, file, box, limits)) return Served::Nonsense;
            if (!SendWorkerMessage(out, std::string_view())) return Served::Gone;
            if (hook) hook(file);
            return SendWorkerMessage(out, EncodeThumbnailAnswer(MakeThumbnail(file, box, limits)))
                       ? Served::Answered
                       : Served::Gone;
        });
}

const bool g_thumbnailsRegistered = [] {
    RegisterWorkerMain("thumbnail", &ServeThumbnails);
    return true;
}();

}  // namespace

namespace {

// The time a file's header may take: scaled by its size, never above the probe limit.
int ProbeSecondsFor(const std::filesystem::path& file) {
    const int full = std::max(1, g_probeSeconds.load());
    struct stat st {};
    if (stat(file.c_str(), &st) != 0 || st.st_size < 0) return full;
    const off_t scaled = kLeastProbeSeconds + st.st_size / kProbeBytesPerSecond;
    return static_cast<int>(std::min<off_t>(full, scaled));
}

}  // namespace

void ContainedExaminer::ReadRange(WorkerProcess& worker, const std::vector<File>& files,
                                  size_t first, size_t end,
                                  const std::function<void(size_t)>& onSlow,
                                  const std::function<void(size_t, Examined&&)>& each) {
    std::vector<int> seconds(end - first);
    for (size_t i = first; i < end; ++i) seconds[i - first] = ProbeSecondsFor(files[i].path);
    for (size_t next = first; next < end;) {
        const size_t count = std::min(kFilesPerRequest, end - next);
        const Progress progress = AskFiles(
            worker, "probe", EncodeProbeRequest(files, next, count), count, cancel_,
            [&](size_t i) { return seconds[next - first + i]; }, ProbeMemory(),
            [&](size_t i) { onSlow(next + i); },
            [&](size_t i, std::string&& answer) {
                const File& file = files[next + i];
                Examined examined;
                if (!DecodeExamined(answer, file.path, file.topFolder, examined)) return false;
                each(next + i, std::move(examined));
                return true;
            });
        next += progress.answered;
        if (progress.answered == count) continue;
        // The file the worker was at costs itself; the ones after it go to a new worker.
        each(next, {std::nullopt, progress.failure});
        if (progress.failure == kCancelled) return;
        ++next;
    }
}

void ContainedExaminer::ExamineAll(const std::vector<File>& files,
                                   const std::function<void(size_t, Examined&&)>& each) {
    (void)g_registered;
    if (!CanHostWorkers()) {
        for (size_t i = 0; i < files.size() && !(cancel_ && cancel_->load()); ++i)
            each(i, ExamineFile(files[i].path, files[i].topFolder));
        return;
    }
    auto slow = [&](size_t i) {
        if (observer_) observer_->OnSlowFile(files[i].path);
    };
    const size_t readers =
        std::min<size_t>(static_cast<size_t>(std::max(1, g_probeReaders.load())), files.size());
    if (readers <= 1) {
        ReadRange(worker_, files, 0, files.size(), slow, each);
        return;
    }

    // Several readers, each with its worker, take the files a few at a time; the verdicts are
    // handed on here, in order, as they come, and so is the news of a slow file.
    while (extra_.size() < readers - 1) extra_.push_back(std::make_unique<WorkerProcess>());
    const size_t chunk = std::max<size_t>(1, (files.size() + 2 * readers - 1) / (2 * readers));
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::optional<Examined>> verdicts(files.size());
    std::vector<size_t> slowFiles;
    size_t nextChunk = 0, running = readers;
    bool cancelled = false;
    auto read = [&](WorkerProcess& worker) {
        for (;;) {
            size_t first;
            {
                std::lock_guard lock(mutex);
                if (cancelled || nextChunk >= files.size()) break;
                first = nextChunk;
                nextChunk = std::min(files.size(), nextChunk + chunk);
            }
            ReadRange(
                worker, files, first, std::min(files.size(), first + chunk),
                [&](size_t i) {
                    std::lock_guard lock(mutex);
                    slowFiles.push_back(i);
                    changed.notify_all();
                },
                [&](size_t i, Examined&& examined) {
                    std::lock_guard lock(mutex);
                    if (examined.reason == kCancelled) cancelled = true;
                    verdicts[i] = std::move(examined);
                    changed.notify_all();
                });
        }
        std::lock_guard lock(mutex);
        --running;
        changed.notify_all();
    };
    std::vector<std::thread> threads;
    threads.emplace_back(read, std::ref(worker_));
    for (size_t r = 0; r + 1 < readers; ++r) threads.emplace_back(read, std::ref(*extra_[r]));

    std::unique_lock lock(mutex);
    for (size_t delivered = 0; delivered < files.size();) {
        changed.wait(lock, [&] {
            return verdicts[delivered].has_value() || !slowFiles.empty() || running == 0;
        });
        for (std::vector<size_t> news = std::exchange(slowFiles, {}); size_t i : news) {
            lock.unlock();
            slow(i);
            lock.lock();
        }
        if (cancelled) break;
        bool handed = false;
        while (delivered < files.size() && verdicts[delivered]) {
            Examined examined = std::move(*verdicts[delivered]);
            lock.unlock();
            each(delivered, std::move(examined));
            lock.lock();
            ++delivered;
            handed = true;
        }
        if (!handed && running == 0 && slowFiles.empty()) break;
    }
    lock.unlock();
    for (std::thread& thread : threads) thread.join();
}

}  // namespace tamsel::detail

namespace tamsel {

Result<ThumbnailImage> ContainedThumbnailMaker::Make(const std::filesystem::path& file, int box,
                                                     const EngineLimits& limits) {
    (void)detail::g_thumbnailsRegistered;
    if (!CanHostWorkers()) return MakeThumbnail(file, box, limits);
    std::optional<Result<ThumbnailImage>> made;
    const detail::Progress progress = detail::AskFiles(
        worker_, "thumbnail", detail::EncodeThumbnailRequest(file, box, limits), 1, cancel_,
        [](size_t) { return detail::ThumbnailSeconds(); }, detail::ThumbnailMemory(), {},
        [&](size_t, std::string&& answer) {
            made = detail::DecodeThumbnailAnswer(answer, box);
            return made.has_value();
        });
    if (progress.answered == 0)
        return Result<ThumbnailImage>::Error(progress.failure, progress.kind);
    return std::move(*made);
}

void SetProbeTimeLimit(int seconds) {
    detail::g_probeSeconds.store(seconds > 0 ? seconds : kDefaultProbeTimeLimit);
}

void SetProbeReaders(int readers) {
    detail::g_probeReaders.store(std::clamp(readers, 1, 64));
}

}  // namespace tamsel
