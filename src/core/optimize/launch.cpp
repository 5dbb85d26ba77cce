// Running an optimizer tool as a child process: argument vector, no shell, bounded wait.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "optimize/agents.h"

extern char** environ;

namespace tamsel {
namespace {

using Clock = std::chrono::steady_clock;

// posix_spawn's attribute and file-action objects, released on every path.
class SpawnSetup {
  public:
    SpawnSetup() {
        ok_ = posix_spawnattr_init(&attributes_) == 0;
        ok_ = posix_spawn_file_actions_init(&actions_) == 0 && ok_;
    }
    ~SpawnSetup() {
        posix_spawnattr_destroy(&attributes_);
        posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    bool Prepare() {
        if (!ok_) return false;
        // The tool reads nothing from us, and its messages are not ours to show: what it did is
        // told from its status and its result (pngcrush, for one, talks on stderr even when
        // asked to be quiet).
        if (posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0) !=
                0 ||
            posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0) !=
                0 ||
            posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, "/dev/null", O_WRONLY, 0) !=
                0)
            return false;
        // A caller that blocks or ignores signals (SIGPIPE is common) must not pass that on.
        sigset_t empty, defaults;
        sigemptyset(&empty);
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        return posix_spawnattr_setsigmask(&attributes_, &empty) == 0 &&
               posix_spawnattr_setsigdefault(&attributes_, &defaults) == 0 &&
               posix_spawnattr_setflags(&attributes_,
                                        POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    }
    const posix_spawnattr_t* attributes() const { return &attributes_; }
    const posix_spawn_file_actions_t* actions() const { return &actions_; }

  private:
    posix_spawnattr_t attributes_;
    posix_spawn_file_actions_t actions_;
    bool ok_ = false;
};

int StatusOf(int waitStatus) {
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
}

// Blocks until the child has ended and reaps it; -1 when it was signalled or cannot be reaped.
int Reap(pid_t pid) {
    int waitStatus = 0;
    pid_t result;
    do {
        result = waitpid(pid, &waitStatus, 0);
    } while (result < 0 && errno == EINTR);
    return result == pid ? StatusOf(waitStatus) : -1;
}

// Waits with a deadline through a process descriptor: no polling delay on every file.
// Returns false when process descriptors are not available here.
bool WaitWithPidfd(pid_t pid, std::optional<Clock::time_point> deadline, ToolRun& run) {
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return false;
    UniqueFd guard(pidfd);
    for (;;) {
        int timeout = -1;
        if (deadline) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
            timeout = static_cast<int>(std::max<int64_t>(0, left.count()));
        }
        pollfd entry{pidfd, POLLIN, 0};
        int ready = poll(&entry, 1, timeout);
        if (ready < 0 && errno == EINTR) continue;
        if (ready != 0) break;  // ended, or poll failed: reap below (blocking)
        if (deadline && Clock::now() >= *deadline) {
            kill(pid, SIGKILL);
            run.timedOut = true;
            break;
        }
    }
    int status = Reap(pid);
    run.status = run.timedOut ? -1 : status;
    return true;
}

void WaitByPolling(pid_t pid, std::optional<Clock::time_point> deadline, ToolRun& run) {
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        int waitStatus = 0;
        pid_t result = waitpid(pid, &waitStatus, WNOHANG);
        if (result == pid) {
            run.status = StatusOf(waitStatus);
            return;
        }
        if (result < 0 && errno != EINTR) {
            run.status = -1;
            return;
        }
        if (deadline && Clock::now() >= *deadline) {
            kill(pid, SIGKILL);
            Reap(pid);
            run.timedOut = true;
            run.status = -1;
            return;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

bool IsExecutableFile(const std::filesystem::path& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

}  // namespace

ToolRun RunTool(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                int timeoutSeconds) {
    ToolRun run;
    if (executable.empty()) return run;
    std::error_code error;
    const std::filesystem::path program = std::filesystem::absolute(executable, error);
    if (error) return run;

    std::vector<std::string> strings = arguments;
    if (strings.empty()) strings.push_back(program.filename().string());
    std::vector<char*> argv;
    argv.reserve(strings.size() + 1);
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    SpawnSetup setup;
    if (!setup.Prepare()) return run;
    pid_t pid = -1;
    // posix_spawn, not posix_spawnp: the program is a path we resolved, never a name to look up.
    if (posix_spawn(&pid, program.c_str(), setup.actions(), setup.attributes(), argv.data(),
                    environ) != 0)
        return run;
    run.pid = pid;

    std::optional<Clock::time_point> deadline;
    if (timeoutSeconds > 0) deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    if (!WaitWithPidfd(pid, deadline, run)) WaitByPolling(pid, deadline, run);
    return run;
}

int LaunchTask(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
               int timeoutSeconds) {
    return RunTool(executable, arguments, timeoutSeconds).status;
}

std::filesystem::path FindExecutable(std::string_view name) {
    if (name.empty()) return {};
    if (name.find('/') != std::string_view::npos) {
        std::error_code error;
        std::filesystem::path path = std::filesystem::absolute(std::filesystem::path(name), error);
        return !error && IsExecutableFile(path) ? path : std::filesystem::path();
    }
    const char* value = std::getenv("PATH");
    std::string_view list = value ? value : "/usr/local/bin:/usr/bin:/bin";
    while (!list.empty()) {
        size_t colon = list.find(':');
        std::string_view entry = list.substr(0, colon);
        list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
        if (entry.empty() || entry.front() != '/') continue;
        std::filesystem::path candidate = std::filesystem::path(entry) / name;
        if (IsExecutableFile(candidate)) return candidate;
    }
    return {};
}

}  // namespace tamsel
