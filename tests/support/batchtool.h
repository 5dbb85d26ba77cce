// Running tamsel-batch (or another program) from a test: its streams captured in files, its
// exit, signal, time and peak memory reported. Programs that include this define
// TAMSEL_BATCH_PATH.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testsupport.h"

extern char** environ;

namespace tamsel::test {

/// How one run of tamsel-batch ended.
struct BatchRun {
    int exit = -1;    ///< exit status; -1 when it was ended by a signal
    int signal = 0;   ///< the signal that ended it
    std::string out;  ///< standard output
    std::string err;  ///< standard error
    double seconds = 0;
    long maxRssKiB = 0;  ///< peak memory
};

/// What a run of tamsel-batch (or another program) gets besides its arguments.
struct BatchSetup {
    std::string program = TAMSEL_BATCH_PATH;
    std::map<std::string, std::optional<std::string>> env;  ///< set, or (nothing) unset
    std::optional<rlim_t> fileSizeLimit;                    ///< RLIMIT_FSIZE, with SIGXFSZ ignored
    std::optional<uid_t> user;  ///< run as this user (and group of the same number), from root
};

/// tamsel-batch (or another program) started with its streams captured in files in `scratch`.
class BatchProcess {
  public:
    BatchProcess(const std::vector<std::string>& arguments, const std::filesystem::path& scratch,
                 const BatchSetup& setup = {})
        : outPath_(scratch / ("stdout-" + std::to_string(++count_))),
          errPath_(scratch / ("stderr-" + std::to_string(count_))) {
        // Everything the child needs is made before the fork: after it, only system calls.
        std::vector<std::string> strings{setup.program};
        strings.insert(strings.end(), arguments.begin(), arguments.end());
        std::map<std::string, std::string> environment;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            size_t equals = entry.find('=');
            if (equals != std::string::npos)
                environment[entry.substr(0, equals)] = entry.substr(equals + 1);
        }
        for (const auto& [name, value] : setup.env) {
            if (value)
                environment[name] = *value;
            else
                environment.erase(name);
        }
        std::vector<std::string> envStrings;
        for (const auto& [name, value] : environment) envStrings.push_back(name + "=" + value);
        std::vector<char*> argv, envp;
        for (std::string& s : strings) argv.push_back(s.data());
        argv.push_back(nullptr);
        for (std::string& s : envStrings) envp.push_back(s.data());
        envp.push_back(nullptr);
        const std::string out = outPath_.string(), err = errPath_.string();
        const std::optional<rlim_t> limit = setup.fileSizeLimit;
        const std::optional<uid_t> user = setup.user;

        start_ = std::chrono::steady_clock::now();
        pid_ = fork();
        if (pid_ == 0) {
            int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(outFd, STDOUT_FILENO);
            dup2(errFd, STDERR_FILENO);
            if (limit) {
                struct sigaction ignore {};
                ignore.sa_handler = SIG_IGN;
                sigaction(SIGXFSZ, &ignore, nullptr);
                struct rlimit rl {
                    *limit, *limit
                };
                setrlimit(RLIMIT_FSIZE, &rl);
            }
            if (user && (setgroups(0, nullptr) != 0 || setgid(*user) != 0 || setuid(*user) != 0))
                _exit(126);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
    }
    BatchProcess(const BatchProcess&) = delete;
    BatchProcess& operator=(const BatchProcess&) = delete;
    ~BatchProcess() {
        if (pid_ > 0) {
            Kill();
            (void)Wait();
        }
    }

    pid_t pid() const { return pid_; }
    void Kill() {
        if (pid_ > 0) kill(pid_, SIGKILL);
    }
    /// Whether it is still running (not yet ended, or ended but not waited for).
    bool Running() const {
        if (pid_ <= 0) return false;
        siginfo_t info{};
        return waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    }
    BatchRun Wait() {
        BatchRun run;
        int status = 0;
        struct rusage usage {};
        pid_t done;
        do {
            done = wait4(pid_, &status, 0, &usage);
        } while (done < 0 && errno == EINTR);
        pid_ = -1;
        run.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        run.maxRssKiB = usage.ru_maxrss;
        run.out = ReadFile(outPath_);
        run.err = ReadFile(errPath_);
        return run;
    }

  private:
    static inline int count_ = 0;
    std::filesystem::path outPath_, errPath_;
    pid_t pid_ = -1;
    std::chrono::steady_clock::time_point start_;
};

/// Runs tamsel-batch to its end.
inline BatchRun RunBatchTool(const std::vector<std::string>& arguments,
                             const std::filesystem::path& scratch, const BatchSetup& setup = {}) {
    BatchProcess process(arguments, scratch, setup);
    return process.Wait();
}

}  // namespace tamsel::test
