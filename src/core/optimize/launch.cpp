// Running an optimizer tool as a child process: argument vector, no shell, bounded wait.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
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

// The keeper of a tool's process group: a second child that waits on a pipe whose only writer
// is this process. However this process ends (SIGKILL included), the kernel closes the pipe, and
// the keeper ends the tool's whole group, the tool's own children with it; at a normal end the
// run closes the pipe itself. The keeper ignores the signals a terminal sends to our group: the
// pipe alone ends it. Between fork and _exit it makes system calls only.
struct Keeper {
    pid_t pid = -1;
    int pipe = -1;  ///< our end; closing it ends the group
};

Keeper StartKeeper(pid_t group) {
    Keeper keeper;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return keeper;
    const pid_t pid = fork();
    if (pid == 0) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
            sigaction(signal, &ignore, nullptr);
        // Nothing else of ours stays open here: another keeper's pipe must not be held.
        if (dup2(ends[0], STDIN_FILENO) < 0) _exit(1);
        if (close_range(STDOUT_FILENO, ~0U, 0) != 0)
            for (int fd = STDOUT_FILENO; fd < 4096; ++fd) close(fd);
        for (char byte;;) {
            const ssize_t n = read(STDIN_FILENO, &byte, 1);
            if (n == 0 || (n < 0 && errno != EINTR)) break;
        }
        kill(-group, SIGKILL);
        _exit(0);
    }
    close(ends[0]);
    if (pid < 0) {
        close(ends[1]);
        return keeper;
    }
    keeper.pid = pid;
    keeper.pipe = ends[1];
    return keeper;
}

// The tool has ended: the keeper ends what it left behind in its group, and is reaped.
void EndKeeper(Keeper& keeper) {
    if (keeper.pid < 0) return;
    close(keeper.pipe);
    while (waitpid(keeper.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    keeper.pid = -1;
}

// Starts the tool in a process group of its own that dies with the thread that started it: a
// timeout kills the whole group (the tool and anything it started), and a run that is killed
// takes the tool with it, so no tool outlives the run or holds its output pipe. Between fork and
// exec the child makes system calls only. The tool's keeper is started before the tool may run:
// the child waits for the word to go on until then.
pid_t StartTool(const char* program, char* const* argv, Keeper& keeper) {
    const pid_t parent = getpid();
    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull < 0) return -1;
    // A failed exec is told back through this pipe; a successful one closes it.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        close(devNull);
        return -1;
    }
    int go[2];
    if (pipe2(go, O_CLOEXEC) != 0) {
        close(devNull);
        close(report[0]);
        close(report[1]);
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);  // the parent went before the line above
        setpgid(0, 0);
        // Not before the keeper watches the group; a parent gone meanwhile ends the wait.
        close(go[1]);
        char word = 0;
        ssize_t got;
        do {
            got = read(go[0], &word, 1);
        } while (got < 0 && errno == EINTR);
        if (got != 1) _exit(127);
        // The tool reads nothing from us, and its messages are not ours to show: what it did is
        // told from its status and its result (pngcrush, for one, talks on stderr even when
        // asked to be quiet).
        if (dup2(devNull, STDIN_FILENO) < 0 || dup2(devNull, STDOUT_FILENO) < 0 ||
            dup2(devNull, STDERR_FILENO) < 0)
            _exit(127);
        // A caller that blocks or ignores signals (SIGPIPE is common) must not pass that on.
        struct sigaction defaults {};
        defaults.sa_handler = SIG_DFL;
        sigaction(SIGPIPE, &defaults, nullptr);
        sigset_t empty;
        sigemptyset(&empty);
        sigprocmask(SIG_SETMASK, &empty, nullptr);
        execve(program, argv, environ);
        const int error = errno;
        (void)!write(report[1], &error, sizeof error);
        _exit(127);
    }
    close(devNull);
    close(report[1]);
    close(go[0]);
    if (pid < 0) {
        close(report[0]);
        close(go[1]);
        return -1;
    }
    setpgid(pid, pid);  // either side may be first; both ask for the same
    keeper = StartKeeper(pid);
    (void)!write(go[1], "g", 1);
    close(go[1]);
    int error = 0;
    ssize_t n;
    do {
        n = read(report[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    if (n > 0) {  // the program could not be run
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return -1;
    }
    return pid;
}

// Ends the tool's whole process group.
void KillGroup(pid_t pid) {
    if (kill(-pid, SIGKILL) != 0) kill(pid, SIGKILL);
}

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
            KillGroup(pid);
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
            KillGroup(pid);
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

    // The program is a path we resolved, never a name to look up.
    Keeper keeper;
    const pid_t pid = StartTool(program.c_str(), argv.data(), keeper);
    if (pid < 0) {
        EndKeeper(keeper);
        return run;
    }
    run.pid = pid;

    std::optional<Clock::time_point> deadline;
    if (timeoutSeconds > 0) deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    if (!WaitWithPidfd(pid, deadline, run)) WaitByPolling(pid, deadline, run);
    EndKeeper(keeper);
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
