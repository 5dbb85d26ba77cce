// Programs that read images host their own workers: a run (or a scan) starts the program again
// as a worker process, so that a decoder that crashes or hangs costs one file, not the program.
#pragma once

#include <sys/types.h>

#include <filesystem>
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

/// Registers the entry of a kind of worker ("convert", "probe"); once each, before main runs.
void RegisterWorkerMain(const char* kind, WorkerMain main);

/// Called first in main(), before any thread starts: when the program was started as a worker,
/// serves as one and returns the exit status for main to return. Otherwise returns nothing and
/// notes that this program can host workers.
std::optional<int> RunAsWorkerIfAsked(int argc, char** argv, WorkerFileHook hook = nullptr);

/// Whether this program called RunAsWorkerIfAsked at its start, so that starting it again as a
/// worker is safe. Programs that did not read images in their own threads.
bool CanHostWorkers();

/// Messages between a program and its workers: a length, then the bytes. False when the other
/// side has gone (or sent something too long to be a message).
bool SendWorkerMessage(int fd, std::string_view message);
bool ReceiveWorkerMessage(int fd, std::string& message);

/// One worker process of this program, started with Start and ended (killed and reaped) with
/// Stop or when the object goes. It dies with the thread that started it, however that ends.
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
