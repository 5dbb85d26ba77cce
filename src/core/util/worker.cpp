// Workers: the hand-over between a program's main() and the worker entries of the batch and the
// scan, and starting, talking to and ending a worker process. Workers are forked by the program's
// fork server: a copy of the program made at its start, before any thread, which has loaded the
// image library's code (that starts no thread) and forks a worker in a millisecond, where starting
// the program again costs a tenth of a second or more per worker. A worker is never a fork of
// the program itself, whose image library runs threads. Without the fork server (it could not
// start, it died, or a library started a thread in it) the program is started again instead.
#include "tamsel/util/worker.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace tamsel {
namespace {

// The worker's end of the socket pair, as the worker sees it.
constexpr int kWorkerFd = 3;
// The largest message either side accepts.
constexpr uint32_t kMaxMessage = 64u << 20;

struct Registered {
    std::string kind;
    WorkerMain main;
};

std::mutex& RegistryMutex() {
    static std::mutex mutex;
    return mutex;
}
std::vector<Registered>& Registry() {
    static std::vector<Registered> registry;
    return registry;
}

std::vector<void (*)()>& Preparations() {
    static std::vector<void (*)()> preparations;
    return preparations;
}

std::atomic<bool> g_canHost{false};

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool ReadAll(int fd, char* data, size_t size) {
    while (size > 0) {
        ssize_t n = read(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

WorkerMain FindWorkerMain(const char* kind) {
    std::lock_guard lock(RegistryMutex());
    for (const Registered& r : Registry())
        if (r.kind == kind) return r.main;
    return nullptr;
}

// ---- the fork server ---------------------------------------------------------------------------

// Requests to the fork server: one byte, then for a fork the worker's socket (passed along) and
// a message with the kind and the environment the worker gets.
constexpr char kPrepare = 'P';
constexpr char kFork = 'F';

struct ForkServer {
    std::mutex mutex;
    UniqueFd fd;
    pid_t pid = -1;
};

ForkServer& Server() {
    static ForkServer* server = new ForkServer;  // outlives every atexit handler
    return *server;
}

// Sanitizer runtimes keep their own record of the process's threads, which a fork made behind
// their back would leave wrong: their builds start every worker afresh.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

int ThreadCount() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("Threads:")) return std::atoi(line.c_str() + 8);
    return 0;
}

bool SendRequest(int fd, char request, int passedFd) {
    iovec data{&request, 1};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (passedFd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &passedFd, sizeof(int));
    }
    for (;;) {
        const ssize_t n = sendmsg(fd, &message, MSG_NOSIGNAL);
        if (n == 1) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

// The request byte and the descriptor passed with it (-1 when none); false at the end.
bool ReceiveRequest(int fd, char& request, UniqueFd& passed) {
    iovec data{&request, 1};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n;
    while ((n = recvmsg(fd, &message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    if (n != 1) return false;
    passed = UniqueFd();
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS &&
            header->cmsg_len == CMSG_LEN(sizeof(int))) {
            int received = -1;
            std::memcpy(&received, CMSG_DATA(header), sizeof(int));
            passed = UniqueFd(received);
        }
    }
    return true;
}

// A worker tells its program why it failed in its messages; what the C library and the
// decoders print when they fail (glibc's "free(): invalid next size" as it ends a process whose
// heap a decoder damaged, warnings) would reach the user's terminal beside that reason. The
// worker's standard error goes nowhere, and the C library prints its fatal messages there too
// rather than to the terminal. Sanitizer builds keep their reports.
void QuietenWorker() {
    if (kSanitized) return;
    setenv("LIBC_FATAL_STDERR_", "1", 1);
    if (int null = open("/dev/null", O_WRONLY | O_CLOEXEC); null >= 0) {
        dup2(null, STDERR_FILENO);
        close(null);
    }
}

// A forked worker: the program's child (the fork server made it so), with the environment the
// program had when it asked for it.
[[noreturn]] void BecomeWorker(int fd, pid_t program, const std::string& request,
                               WorkerFileHook hook) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != program) _exit(1);
    const std::string kind(request.c_str());
    WorkerMain main = FindWorkerMain(kind.c_str());
    if (!main) _exit(2);
    prctl(PR_SET_NAME, ("tamsel-" + kind).c_str());
    clearenv();
    for (size_t at = kind.size() + 1; at < request.size();) {
        const size_t end = std::min(request.find('\0', at), request.size());
        if (end > at) putenv(strdup(request.substr(at, end - at).c_str()));
        at = end + 1;
    }
    QuietenWorker();
    std::exit(main(fd, hook));
}

[[noreturn]] void ServeForks(int fd, pid_t program, WorkerFileHook hook) {
    // Made by the program's first thread, it ends when that thread does; the workers it forks
    // are the program's children and end with it likewise.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != program) _exit(0);
    prctl(PR_SET_NAME, "tamsel-forks");
    // Signals as a worker started afresh has them, whatever the program inherited.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGTERM, SIG_DFL);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGINT, SIG_IGN);
    if (int null = open("/dev/null", O_RDONLY | O_CLOEXEC); null >= 0) {
        dup2(null, STDIN_FILENO);
        close(null);
    }
    bool prepared = false, canFork = false;
    char request = 0;
    UniqueFd workerFd;
    while (ReceiveRequest(fd, request, workerFd)) {
        if (!prepared) {
            prepared = true;
            for (void (*prepare)() : Preparations()) prepare();
            // A fork copies only the thread that makes it: one thread or no forks at all.
            canFork = ThreadCount() == 1;
        }
        if (request != kFork) continue;
        std::string message;
        if (!ReceiveWorkerMessage(fd, message)) break;
        int32_t answer = -EINVAL;
        if (!canFork) {
            answer = -EAGAIN;
        } else if (workerFd) {
            // The worker's parent is the program, not this server, so that the program waits
            // for it, sees how it ended and kills it as it would a worker it started itself.
            const long child = syscall(SYS_clone, CLONE_PARENT, 0, nullptr, nullptr, 0);
            if (child == 0) {
                close(fd);
                BecomeWorker(workerFd.release(), program, message, hook);
            }
            answer = child > 0 ? static_cast<int32_t>(child) : -errno;
        }
        workerFd = UniqueFd();
        if (!SendWorkerMessage(
                fd, std::string_view(reinterpret_cast<const char*>(&answer), sizeof answer)))
            break;
    }
    _exit(0);
}

void StartForkServer(WorkerFileHook hook) {
    if (kSanitized) return;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    const pid_t program = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        close(pair[0]);
        ServeForks(pair[1], program, hook);
    }
    close(pair[1]);
    if (pid < 0) {
        close(pair[0]);
        return;
    }
    ForkServer& server = Server();
    server.fd = UniqueFd(pair[0]);
    server.pid = pid;
}

// Ends a fork server that failed a request; the program starts its workers afresh from then on.
void DropForkServer(ForkServer& server) {
    server.fd = UniqueFd();
    if (server.pid > 0) {
        kill(server.pid, SIGKILL);
        while (waitpid(server.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    server.pid = -1;
}

// A worker of that kind forked by the fork server, talking over workerFd; -1 when there is no
// fork server or it cannot fork.
pid_t ForkWorker(const char* kind, int workerFd) {
    std::string message = kind;
    message += '\0';
    for (char** variable = environ; variable && *variable; ++variable) {
        message += *variable;
        message += '\0';
    }
    ForkServer& server = Server();
    std::lock_guard lock(server.mutex);
    if (!server.fd) return -1;
    std::string answer;
    int32_t pid = -1;
    if (!SendRequest(server.fd.get(), kFork, workerFd) ||
        !SendWorkerMessage(server.fd.get(), message) ||
        !ReceiveWorkerMessage(server.fd.get(), answer) || answer.size() != sizeof pid) {
        DropForkServer(server);
        return -1;
    }
    std::memcpy(&pid, answer.data(), sizeof pid);
    return pid > 0 ? pid : -1;
}

}  // namespace

void RegisterWorkerMain(const char* kind, WorkerMain main) {
    std::lock_guard lock(RegistryMutex());
    Registry().push_back({kind, main});
}

std::optional<int> RunAsWorkerIfAsked(int argc, char** argv, WorkerFileHook hook) {
    if (argc < 2 || std::strcmp(argv[1], kWorkerFlag) != 0) {
        StartForkServer(hook);
        g_canHost.store(true);
        return std::nullopt;
    }
    if (argc < 4) return 2;
    WorkerMain main = FindWorkerMain(argv[2]);
    if (!main) return 2;  // this program has no such worker
    // The program that started this worker ends it by ending itself, however it ends.
    const pid_t parent = static_cast<pid_t>(std::atoll(argv[3]));
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) return 1;
    prctl(PR_SET_NAME, (std::string("tamsel-") + argv[2]).c_str());
    signal(SIGPIPE, SIG_IGN);
    // A Ctrl-C reaches the whole process group; the program decides what happens to its
    // workers.
    signal(SIGINT, SIG_IGN);
    QuietenWorker();
    return main(kWorkerFd, hook);
}

bool CanHostWorkers() {
    return g_canHost.load();
}

void RegisterWorkerPreparation(void (*prepare)()) {
    std::lock_guard lock(RegistryMutex());
    Preparations().push_back(prepare);
}

void PrepareWorkers() {
    ForkServer& server = Server();
    std::lock_guard lock(server.mutex);
    if (server.fd && !SendRequest(server.fd.get(), kPrepare, -1)) DropForkServer(server);
}

pid_t WorkerForkServer() {
    ForkServer& server = Server();
    std::lock_guard lock(server.mutex);
    return server.pid;
}

namespace {

// A file's text, up to a small size; empty when it cannot be read.
std::string SmallFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text(4096, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(std::max<std::streamsize>(0, in.gcount())));
    return text;
}

// The number at the start of a text ("max" and other words are none).
std::optional<uint64_t> LeadingNumber(std::string_view text) {
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    return value;
}

// The value of "name N" in a text of such lines.
uint64_t NamedCount(std::string_view text, std::string_view name) {
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        if (line.size() > name.size() && line.substr(0, name.size()) == name &&
            line[name.size()] == ' ')
            return LeadingNumber(line.substr(name.size() + 1)).value_or(0);
        at = end + 1;
    }
    return 0;
}

// The folders of this process's memory control groups, its own first and then each one above
// it: v2's unified hierarchy and v1's memory controller, as /proc/self/cgroup names them.
struct GroupFolders {
    std::vector<std::filesystem::path> v2, v1;
};
GroupFolders GroupFoldersOf(std::string_view groups, const std::filesystem::path& root) {
    GroupFolders folders;
    auto upFrom = [](const std::filesystem::path& top, std::string_view path) {
        std::vector<std::filesystem::path> chain;
        std::filesystem::path relative = std::filesystem::path(std::string(path)).relative_path();
        for (int depth = 0; depth < 64; ++depth) {
            chain.push_back((top / relative).lexically_normal());
            if (relative.empty()) break;
            relative = relative.parent_path();
        }
        return chain;
    };
    size_t at = 0;
    while (at < groups.size()) {
        const size_t end = std::min(groups.find('\n', at), groups.size());
        const std::string_view line = groups.substr(at, end - at);
        at = end + 1;
        const size_t first = line.find(':');
        const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        const std::string_view id = line.substr(0, first);
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string_view path = line.substr(second + 1);
        if (path.find("..") != std::string_view::npos) continue;
        if (id == "0" && controllers.empty()) {
            folders.v2 = upFrom(root, path);
            continue;
        }
        for (size_t c = 0; c <= controllers.size();) {
            const size_t comma = std::min(controllers.find(',', c), controllers.size());
            if (controllers.substr(c, comma - c) == "memory")
                folders.v1 = upFrom(root / "memory", path);
            c = comma + 1;
        }
    }
    return folders;
}

}  // namespace

uint64_t ControlGroupMemoryLimit(std::string_view groups, const std::filesystem::path& root) {
    // v1 says "no limit" with a number near 2^63.
    constexpr uint64_t kUnlimited = uint64_t{1} << 62;
    uint64_t limit = 0;
    auto take = [&](const std::filesystem::path& file) {
        const std::optional<uint64_t> value = LeadingNumber(SmallFile(file));
        if (value && *value > 0 && *value < kUnlimited && (limit == 0 || *value < limit))
            limit = *value;
    };
    const GroupFolders folders = GroupFoldersOf(groups, root);
    for (const std::filesystem::path& folder : folders.v2) take(folder / "memory.max");
    for (const std::filesystem::path& folder : folders.v1) take(folder / "memory.limit_in_bytes");
    return limit;
}

uint64_t OutOfMemoryKills(std::string_view groups, const std::filesystem::path& root,
                          std::string_view vmstat) {
    const GroupFolders folders = GroupFoldersOf(groups, root);
    uint64_t kills = NamedCount(vmstat, "oom_kill");
    if (!folders.v2.empty())
        kills += NamedCount(SmallFile(folders.v2.front() / "memory.events"), "oom_kill");
    if (!folders.v1.empty())
        kills += NamedCount(SmallFile(folders.v1.front() / "memory.oom_control"), "oom_kill");
    return kills;
}

namespace {

uint64_t OutOfMemoryKillsNow() {
    return OutOfMemoryKills(SmallFile("/proc/self/cgroup"), "/sys/fs/cgroup",
                            SmallFile("/proc/vmstat"));
}

// The kills counted when the first worker started, then when the last one was put down to them.
std::atomic<uint64_t> g_kills{0};
std::once_flag g_killsCounted;
void CountKillsOnce() {
    std::call_once(g_killsCounted, [] { g_kills.store(OutOfMemoryKillsNow()); });
}

}  // namespace

uint64_t WorkerMemoryLimit(size_t workers) {
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    uint64_t memory = pages > 0 && pageSize > 0 ? static_cast<uint64_t>(pages) * pageSize : 0;
    // A container's or a session's share of the machine, where this process's control group
    // (or one above it) says so.
    static const uint64_t groupLimit =
        ControlGroupMemoryLimit(SmallFile("/proc/self/cgroup"), "/sys/fs/cgroup");
    if (groupLimit > 0 && (memory == 0 || groupLimit < memory)) memory = groupLimit;
    constexpr uint64_t kLeast = uint64_t{1} << 30;
    return std::max(kLeast, memory / 4 * 3 / std::max<size_t>(1, workers));
}

bool WorkerMemoryIsLimited() {
    return !kSanitized;
}

bool LimitWorkerMemory(uint64_t bytes) {
    if (kSanitized || bytes == 0) return false;
    const rlimit limit{bytes, bytes};
    return setrlimit(RLIMIT_DATA, &limit) == 0;
}

std::optional<std::string> OutOfMemoryReason(int waitStatus, uint64_t limit) {
    const bool said = WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == kWorkerOutOfMemory;
    bool killed = false;
    if (!said && WIFSIGNALED(waitStatus) && WTERMSIG(waitStatus) == SIGKILL) {
        // The out-of-memory killer's doing when its count went up since it was last looked at.
        CountKillsOnce();
        const uint64_t now = OutOfMemoryKillsNow();
        uint64_t before = g_kills.load();
        while (now > before && !g_kills.compare_exchange_weak(before, now)) {
        }
        killed = now > before;
    }
    if (!said && !killed) return std::nullopt;
    return "not enough memory for this file (a conversion may use " + std::to_string(limit >> 20) +
           " MiB)";
}

bool SendWorkerMessage(int fd, std::string_view message) {
    return SendWorkerMessages(fd, {message});
}

bool SendWorkerMessages(int fd, std::initializer_list<std::string_view> messages) {
    std::string frames;
    for (std::string_view message : messages) {
        const uint32_t size = static_cast<uint32_t>(message.size());
        frames.append(reinterpret_cast<const char*>(&size), sizeof size);
        frames += message;
    }
    return WriteAll(fd, frames.data(), frames.size());
}

bool ReceiveWorkerMessage(int fd, std::string& message) {
    uint32_t size = 0;
    if (!ReadAll(fd, reinterpret_cast<char*>(&size), sizeof size) || size > kMaxMessage)
        return false;
    message.resize(size);
    return ReadAll(fd, message.data(), size);
}

bool WorkerProcess::Start(const char* kind) {
    Stop();
    CountKillsOnce();
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
    UniqueFd ours(pair[0]);
    UniqueFd theirs(pair[1]);
    if (const pid_t forked = ForkWorker(kind, theirs.get()); forked > 0) {
        pid_ = forked;
        fd_ = std::move(ours);
        return true;
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    // Signals as a fresh program has them, whatever the caller blocks or ignores.
    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    // dup2 clears close-on-exec on the copy, which is the one the worker keeps.
    bool ready =
        posix_spawn_file_actions_adddup2(&actions, theirs.get(), kWorkerFd) == 0 &&
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
        posix_spawnattr_setsigmask(&attributes, &empty) == 0 &&
        posix_spawnattr_setsigdefault(&attributes, &defaults) == 0 &&
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    std::string name = std::string("tamsel-") + kind;
    std::string flag = kWorkerFlag;
    std::string kindText = kind;
    std::string parent = std::to_string(getpid());
    char* argv[] = {name.data(), flag.data(), kindText.data(), parent.data(), nullptr};
    pid_t pid = -1;
    int error = 0;
    // The program itself, as it was started (even if its file was replaced meanwhile).
    if (ready) error = posix_spawn(&pid, "/proc/self/exe", &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (!ready || error != 0) {
        if (error != 0) errno = error;
        return false;
    }
    pid_ = pid;
    fd_ = std::move(ours);
    return true;
}

int WorkerProcess::Stop(bool gently) {
    int status = 0;
    if (pid_ > 0) {
        fd_ = UniqueFd();  // an idle worker reads the end and leaves by itself
        if (!gently) kill(pid_, SIGKILL);
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    pid_ = -1;
    fd_ = UniqueFd();
    return status;
}

}  // namespace tamsel
