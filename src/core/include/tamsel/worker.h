// Programs that convert images host their own conversion workers: a run starts the program again
// as a worker process, so that a decoder that crashes or hangs costs one file, not the run.
#pragma once

#include <filesystem>
#include <optional>

namespace tamsel {

/// The first argument that makes a program a worker.
inline constexpr char kWorkerFlag[] = "--tamsel-conversion-worker";

/// Called in a worker before each file it converts. Only test programs pass one (to make a worker
/// crash or hang on purpose); the programs users run pass none.
using WorkerFileHook = void (*)(const std::filesystem::path& source);

/// A worker's entry: the arguments after kWorkerFlag, and the hook or null.
using WorkerMain = int (*)(int argc, char** argv, WorkerFileHook hook);

/// The batch registers its worker's entry here (once, before main runs).
void RegisterWorkerMain(WorkerMain main);

/// Called first in main(), before any thread starts: when the program was started as a worker,
/// serves as one and returns the exit status for main to return. Otherwise returns nothing and
/// notes that this program can host workers.
std::optional<int> RunAsWorkerIfAsked(int argc, char** argv, WorkerFileHook hook = nullptr);

/// Whether this program called RunAsWorkerIfAsked at its start, so that starting it again as a
/// worker is safe; programs that did not convert in their own threads.
bool CanHostWorkers();

}  // namespace tamsel
