// Reading images while listing, in worker processes: a loader that crashes, hangs or balloons
// on a file costs that file (skipped with the reason, or shown without a thumbnail), never the
// scan or the window. The caller waits for each file with a time limit, looks for Cancel
// meanwhile, and hears which file is slow.
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>

#include "imagelist/internal.h"
#include "tamsel/engine/engine.h"
#include "tamsel/imagelist/thumbnails.h"
#include "tamsel/util/worker.h"

namespace tamsel::detail {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int> g_probeSeconds{kDefaultProbeTimeLimit};
// A file is reported as slow after this long.
constexpr auto kSlow = std::chrono::seconds(1);
// How often a waiting scan looks for Cancel.
constexpr int kPollMs = 50;
// How long a new worker may take to start before its first file's time begins.
constexpr auto kStart = std::chrono::seconds(60);
// What a wait that Cancel ended says.
constexpr char kCancelled[] = "cancelled";

// The verdict as the worker sends it: a flag, then the size, resolution and whether the file is
// a camera RAW file, or the reason.
std::string EncodeExamined(const Examined& examined) {
    std::string bytes(1, examined.item ? '\1' : '\0');
    if (examined.item) {
        const float values[] = {examined.item->Width, examined.item->Height,
                                examined.item->Resolution};
        bytes.append(reinterpret_cast<const char*>(values), sizeof values);
        bytes += examined.item->CameraRaw ? '\1' : '\0';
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
    if (bytes.size() != 1 + sizeof values + 1) return false;
    std::memcpy(values, bytes.data() + 1, sizeof values);
    const char raw = bytes.back();
    if (raw != '\0' && raw != '\1') return false;
    ImageListItem item;
    item.ImageURL = file;
    item.ParentFolderName = topFolder;
    item.Width = values[0];
    item.Height = values[1];
    item.Resolution = values[2];
    item.CameraRaw = raw == '\1';
    examined.item = std::move(item);
    return true;
}

// Reading headers takes little memory; a loader that wants more than a conversion may have is
// stopped.
uint64_t ProbeMemory() {
    static const uint64_t limit = WorkerMemoryLimit(1);
    return limit;
}

// A worker's loop: held to its memory, it answers one request at a time, after an empty message
// that starts the file's time whatever starting took. `answer` gives nothing for a request that
// is not one.
template <class Answer>
int ServeRequests(int fd, uint64_t memory, const char* name, Answer answer) {
    LimitWorkerMemory(memory);
    EndProcessWhenMemoryRunsOut();
    if (!InitializeEngine(name)) return 1;
    std::string message;
    while (ReceiveWorkerMessage(fd, message)) {
        if (!SendWorkerMessage(fd, std::string())) return 1;
        std::optional<std::string> reply = answer(message);
        if (!reply) return 2;
        if (!SendWorkerMessage(fd, *reply)) return 1;
    }
    return 0;
}

int ServeProbes(int fd, WorkerFileHook hook) {
    return ServeRequests(fd, ProbeMemory(), "tamsel-probe", [hook](const std::string& message) {
        const std::filesystem::path file = message;
        if (hook) hook(file);
        return std::optional<std::string>(EncodeExamined(ExamineFile(file, std::nullopt)));
    });
}

const bool g_registered = [] {
    RegisterWorkerMain("probe", &ServeProbes);
    return true;
}();

// What a worker answered about one file, or why it did not and the kind of that failure.
struct Answer {
    std::optional<std::string> message;
    std::string failure;
    FailureKind kind = FailureKind::Failed;
};

// Hands one file to a worker of that kind (started when none runs) and waits for its answer: the
// worker first says that it has begun (the file's time starts then, whatever starting took),
// then answers. Cancel, the time limit, a worker that dies or says nonsense end the wait; the
// worker then goes, and the next file gets a new one.
Answer Ask(WorkerProcess& worker, const char* kind, const std::string& request,
           const std::atomic<bool>* cancel, int limitSeconds, uint64_t memory,
           const std::function<void()>& onSlow) {
    if (!worker.Running() && !worker.Start(kind))
        return {std::nullopt, std::string("cannot start a reader: ") + std::strerror(errno)};
    if (!SendWorkerMessage(worker.fd(), request)) {
        worker.Stop();
        return {std::nullopt, "the reader ended unexpectedly"};
    }
    const int limit = std::max(1, limitSeconds);
    Clock::time_point deadline = Clock::now() + kStart;
    Clock::time_point slowAt = Clock::time_point::max();
    bool started = false, reportedSlow = false;
    for (;;) {
        if (cancel && cancel->load()) {
            worker.Stop();
            return {std::nullopt, std::string(kCancelled), FailureKind::Cancelled};
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            worker.Stop();
            return {std::nullopt, "took longer than " + std::to_string(limit) + " s to read",
                    FailureKind::TimedOut};
        }
        if (!reportedSlow && now >= slowAt) {
            reportedSlow = true;
            if (onSlow) onSlow();
        }
        pollfd entry{worker.fd(), POLLIN, 0};
        if (poll(&entry, 1, kPollMs) <= 0) continue;
        std::string message;
        if (!ReceiveWorkerMessage(worker.fd(), message)) break;
        if (!started && message.empty()) {
            started = true;
            deadline = Clock::now() + std::chrono::seconds(limit);
            slowAt = Clock::now() + kSlow;
            continue;
        }
        if (started) return {std::move(message), {}};
        break;
    }
    const int status = worker.Stop();
    return {std::nullopt,
            OutOfMemoryReason(status, memory).value_or("the decoder crashed on this file")};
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
    return ServeRequests(fd, ThumbnailMemory(), "tamsel-thumbnailer",
                         [hook](const std::string& message) -> std::optional<std::string> {
                             std::filesystem::path file;
                             int box = 0;
                             EngineLimits limits;
                             if (!DecodeThumbnailRequest(message, file, box, limits))
                                 return std::nullopt;
                             if (hook) hook(file);
                             return EncodeThumbnailAnswer(MakeThumbnail(file, box, limits));
                         });
}

const bool g_thumbnailsRegistered = [] {
    RegisterWorkerMain("thumbnail", &ServeThumbnails);
    return true;
}();

}  // namespace

Examined ContainedExaminer::Examine(const std::filesystem::path& file,
                                    const std::optional<std::filesystem::path>& topFolder) {
    (void)g_registered;
    if (!CanHostWorkers()) return ExamineFile(file, topFolder);
    Answer answer =
        Ask(worker_, "probe", file.native(), cancel_, g_probeSeconds.load(), ProbeMemory(), [&] {
            if (observer_) observer_->OnSlowFile(file);
        });
    if (!answer.message) return {std::nullopt, std::move(answer.failure)};
    Examined examined;
    if (DecodeExamined(*answer.message, file, topFolder, examined)) return examined;
    // The worker answered nonsense: it goes, the next file gets a new one.
    worker_.Stop();
    return {std::nullopt, "the decoder crashed on this file"};
}

}  // namespace tamsel::detail

namespace tamsel {

Result<ThumbnailImage> ContainedThumbnailMaker::Make(const std::filesystem::path& file, int box,
                                                     const EngineLimits& limits) {
    (void)detail::g_thumbnailsRegistered;
    if (!CanHostWorkers()) return MakeThumbnail(file, box, limits);
    detail::Answer answer =
        detail::Ask(worker_, "thumbnail", detail::EncodeThumbnailRequest(file, box, limits),
                    cancel_, detail::ThumbnailSeconds(), detail::ThumbnailMemory(), {});
    if (!answer.message)
        return Result<ThumbnailImage>::Error(std::move(answer.failure), answer.kind);
    if (std::optional<Result<ThumbnailImage>> made =
            detail::DecodeThumbnailAnswer(*answer.message, box))
        return std::move(*made);
    worker_.Stop();
    return Result<ThumbnailImage>::Error("the decoder crashed on this file");
}

void SetProbeTimeLimit(int seconds) {
    detail::g_probeSeconds.store(seconds > 0 ? seconds : kDefaultProbeTimeLimit);
}

}  // namespace tamsel
