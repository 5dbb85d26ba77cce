// Programs that read images host their own workers: a run (or a scan) starts the program again
// as a worker process, so that a decoder that crashes or hangs costs one file, not the program.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "tamsel/util/util.h"

namespace tamsel {

/// The first argument that makes a program a worker; the kind of worker follows it.
inline constexpr char kWorkerFlag[] = "--tamsel-worker";

/// Called in a worker before each file it reads. Only test programs pass one (to make a worker
/// crash or hang on purpose); the programs users run pass none.
using WorkerFileHook = void (*)(const std::filesystem::path& source);

/// A worker's entry: the descriptor it talks over, and the hook or null. Returns the exit status.
using WorkerMain = int (*)(int fd, WorkerFileHook hook);

/// Registers the entry of a kind of worker ("convert", "probe", "thumbnail"); once each, before
/// main runs. A worker's process is named "tamsel-<kind>".
void RegisterWorkerMain(const char* kind, WorkerMain main);

/// Registers work the fork server does once before it forks its first worker (loading the image
/// library's code), so that no worker repeats it. It must start no thread. Before main runs.
void RegisterWorkerPreparation(void (*prepare)());

/// Called first in main(), before any thread starts: when the program was started as a worker,
/// serves as one and returns the exit status for main to return. Otherwise starts the program's
/// fork server, returns nothing and notes that this program can host workers.
std::optional<int> RunAsWorkerIfAsked(int argc, char** argv, WorkerFileHook hook = nullptr);

/// Whether this program called RunAsWorkerIfAsked at its start, so that starting it again as a
/// worker is safe. Programs that did not read images in their own threads.
bool CanHostWorkers();

/// Has the fork server do its preparations now, while the program does other things, rather than
/// when the first worker is wanted. Returns at once.
void PrepareWorkers();

/// The fork server's process id, -1 when there is none (tests end it to see workers start
/// without it).
pid_t WorkerForkServer();

/// The exit status of a worker that ran out of memory (ENOMEM's number).
inline constexpr int kWorkerOutOfMemory = 12;

/// The memory a worker may use when that many workers run at once: three quarters of the
/// machine's memory (or of this process's control group's limit, when smaller) shared among
/// them, at least 1 GiB.
uint64_t WorkerMemoryLimit(size_t workers);

/// The memory limit of the control group a process is in, 0 when none: the smallest limit of its
/// group and of the groups above it, of cgroup v2 (memory.max) or v1 (the memory controller's
/// memory.limit_in_bytes). groups is /proc/self/cgroup as read, root where the control groups
/// are mounted (/sys/fs/cgroup).
uint64_t ControlGroupMemoryLimit(std::string_view groups, const std::filesystem::path& root);

/// How many processes the kernel's out-of-memory killer has ended: in this process's control
/// group (memory.events, or v1's memory.oom_control) and on the whole machine (/proc/vmstat).
/// groups and root as for ControlGroupMemoryLimit; vmstat is /proc/vmstat's text.
uint64_t OutOfMemoryKills(std::string_view groups, const std::filesystem::path& root,
                          std::string_view vmstat);

/// Holds this process to that much memory (its data: heap, anonymous mappings, thread stacks),
/// so that a decoder that balloons fails its file rather than the machine. Builds with a
/// sanitizer, which reserves vast amounts up front, are not held. Returns whether a limit was set.
bool LimitWorkerMemory(uint64_t bytes);

/// Whether LimitWorkerMemory holds this build's workers (not under a sanitizer).
bool WorkerMemoryIsLimited();

/// What a worker's end says about its file when the worker ran out of memory under that limit
/// (it said so as it ended, or the kernel's out-of-memory killer ended it: killed, while the
/// count of such kills went up); nothing when it ended otherwise.
std::optional<std::string> OutOfMemoryReason(int waitStatus, uint64_t limit);

/// Messages between a program and its workers: a length, then the bytes. False when the other
/// side has gone (or sent something too long to be a message).
bool SendWorkerMessage(int fd, std::string_view message);
/// Several messages in one write: the other side is woken once for them all.
bool SendWorkerMessages(int fd, std::initializer_list<std::string_view> messages);
bool ReceiveWorkerMessage(int fd, std::string& message);

/// One worker process of this program, started with Start and ended (killed and reaped) with
/// Stop or when the object goes. It is a child of this program and dies with it, however that
/// ends (a worker started afresh, without the fork server, dies with the thread that started it).
class WorkerProcess {
  public:
    WorkerProcess() = default;
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;
    ~WorkerProcess() { Stop(); }

    /// Starts a worker of that kind; false (errno set) when it cannot be started.
    bool Start(const char* kind);
    bool Running() const { return pid_ > 0; }
    int fd() const { return fd_.get(); }
    /// Ends the worker: an idle one is told by closing its socket and may leave by itself
    /// (gently), otherwise it is killed. Returns its wait status (0 when none ran).
    int Stop(bool gently = false);

  private:
    pid_t pid_ = -1;
    UniqueFd fd_;
};

}  // namespace tamsel
