// Workers: the hand-over between a program's main() and the worker entries of the batch and the
// scan, and starting, talking to and ending a worker process. A worker is a fresh start of the
// program (not a fork of one whose image library already runs threads).
#include "tamsel/util/worker.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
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

}  // namespace

void RegisterWorkerMain(const char* kind, WorkerMain main) {
    std::lock_guard lock(RegistryMutex());
    Registry().push_back({kind, main});
}

std::optional<int> RunAsWorkerIfAsked(int argc, char** argv, WorkerFileHook hook) {
    if (argc < 2 || std::strcmp(argv[1], kWorkerFlag) != 0) {
        g_canHost.store(true);
        return std::nullopt;
    }
    if (argc < 4) return 2;
    WorkerMain main = nullptr;
    {
        std::lock_guard lock(RegistryMutex());
        for (const Registered& r : Registry())
            if (r.kind == argv[2]) main = r.main;
    }
    if (!main) return 2;  // this program has no such worker
    // The program that started this worker ends it by ending itself, however it ends.
    const pid_t parent = static_cast<pid_t>(std::atoll(argv[3]));
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) return 1;
    signal(SIGPIPE, SIG_IGN);
    // A Ctrl-C reaches the whole process group; the program decides what happens to its
    // workers.
    signal(SIGINT, SIG_IGN);
    return main(kWorkerFd, hook);
}

bool CanHostWorkers() {
    return g_canHost.load();
}

bool SendWorkerMessage(int fd, std::string_view message) {
    const uint32_t size = static_cast<uint32_t>(message.size());
    std::string frame(reinterpret_cast<const char*>(&size), sizeof size);
    frame += message;
    return WriteAll(fd, frame.data(), frame.size());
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
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
    UniqueFd ours(pair[0]);
    UniqueFd theirs(pair[1]);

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
