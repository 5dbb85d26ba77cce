// The hand-over between a program's main() and the batch's worker entry.
#include "tamsel/worker.h"

#include <atomic>
#include <cstring>

namespace tamsel {
namespace {

std::atomic<WorkerMain> g_workerMain{nullptr};
std::atomic<bool> g_canHost{false};

}  // namespace

void RegisterWorkerMain(WorkerMain main) {
    g_workerMain.store(main);
}

std::optional<int> RunAsWorkerIfAsked(int argc, char** argv, WorkerFileHook hook) {
    if (argc >= 2 && std::strcmp(argv[1], kWorkerFlag) == 0) {
        WorkerMain main = g_workerMain.load();
        if (!main) return 2;  // this program converts nothing
        return main(argc - 2, argv + 2, hook);
    }
    g_canHost.store(true);
    return std::nullopt;
}

bool CanHostWorkers() {
    return g_canHost.load();
}

}  // namespace tamsel
