// Reading headers while listing, in a worker process: a loader that crashes or hangs on a file
// costs that file (skipped with the reason), never the scan. The scan waits for each file with a
// time limit, looks for Cancel meanwhile, and says which file is slow.
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>

#include "imagelist/internal.h"
#include "tamsel/engine/engine.h"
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

// The verdict as the worker sends it: a flag, then the size and resolution or the reason.
std::string EncodeExamined(const Examined& examined) {
    std::string bytes(1, examined.item ? '\1' : '\0');
    if (examined.item) {
        const float values[] = {examined.item->Width, examined.item->Height,
                                examined.item->Resolution};
        bytes.append(reinterpret_cast<const char*>(values), sizeof values);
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
    if (bytes.size() != 1 + sizeof values) return false;
    std::memcpy(values, bytes.data() + 1, sizeof values);
    ImageListItem item;
    item.ImageURL = file;
    item.ParentFolderName = topFolder;
    item.Width = values[0];
    item.Height = values[1];
    item.Resolution = values[2];
    examined.item = std::move(item);
    return true;
}

// Reading headers takes little memory; a loader that wants more than a conversion may have is
// stopped.
uint64_t ProbeMemory() {
    static const uint64_t limit = WorkerMemoryLimit(1);
    return limit;
}

int ServeProbes(int fd, WorkerFileHook hook) {
    LimitWorkerMemory(ProbeMemory());
    EndProcessWhenMemoryRunsOut();
    if (!InitializeEngine("tamsel-probe")) return 1;
    std::string message;
    while (ReceiveWorkerMessage(fd, message)) {
        // An empty message first: the file's time starts now, whatever starting took.
        if (!SendWorkerMessage(fd, std::string())) return 1;
        const std::filesystem::path file = message;
        if (hook) hook(file);
        if (!SendWorkerMessage(fd, EncodeExamined(ExamineFile(file, std::nullopt)))) return 1;
    }
    return 0;
}

const bool g_registered = [] {
    RegisterWorkerMain("probe", &ServeProbes);
    return true;
}();

}  // namespace

Examined ContainedExaminer::Examine(const std::filesystem::path& file,
                                    const std::optional<std::filesystem::path>& topFolder) {
    (void)g_registered;
    if (!CanHostWorkers()) return ExamineFile(file, topFolder);
    if (!worker_.Running() && !worker_.Start("probe"))
        return {std::nullopt, std::string("cannot start a reader: ") + std::strerror(errno)};
    if (!SendWorkerMessage(worker_.fd(), file.native())) {
        worker_.Stop();
        return {std::nullopt, "the reader ended unexpectedly"};
    }
    const int limit = std::max(1, g_probeSeconds.load());
    Clock::time_point deadline = Clock::now() + kStart;
    Clock::time_point slowAt = Clock::time_point::max();
    bool started = false, reportedSlow = false;
    for (;;) {
        if (cancel_ && cancel_->load()) {
            worker_.Stop();
            return {std::nullopt, "cancelled"};
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            worker_.Stop();
            return {std::nullopt, "took longer than " + std::to_string(limit) + " s to read"};
        }
        if (!reportedSlow && now >= slowAt) {
            reportedSlow = true;
            if (observer_) observer_->OnSlowFile(file);
        }
        pollfd entry{worker_.fd(), POLLIN, 0};
        if (poll(&entry, 1, kPollMs) <= 0) continue;
        std::string message;
        if (!ReceiveWorkerMessage(worker_.fd(), message)) break;
        if (!started && message.empty()) {
            started = true;
            deadline = Clock::now() + std::chrono::seconds(limit);
            slowAt = Clock::now() + kSlow;
            continue;
        }
        Examined examined;
        if (started && DecodeExamined(message, file, topFolder, examined)) return examined;
        break;
    }
    // The worker died on this file, or answered nonsense: it goes, the next file gets a new one.
    const int status = worker_.Stop();
    return {std::nullopt,
            OutOfMemoryReason(status, ProbeMemory()).value_or("the decoder crashed on this file")};
}

}  // namespace tamsel::detail

namespace tamsel {

void SetProbeTimeLimit(int seconds) {
    detail::g_probeSeconds.store(seconds > 0 ? seconds : kDefaultProbeTimeLimit);
}

}  // namespace tamsel
