// The test programs' entry: serves as a conversion worker when a run started it as one, else
// starts libvips once and runs every test.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <glib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "tamsel/util/worker.h"
#include "testsupport.h"

namespace {

// Stand-ins for decoders that crash, hang or balloon: a worker of a test program aborts on a
// source whose name holds "crash-on-purpose", stalls on one whose name holds "hang-on-purpose"
// (or damages the heap, one whose name holds "corrupt-heap-on-purpose")
// and allocates (without touching it) until no more memory is given on one whose name holds
// "balloon-on-purpose". Only the test programs install this; tamsel and tamsel-batch pass no hook.
void MisbehaveOnPurpose(const std::filesystem::path& source) {
    const std::string name = source.filename().string();
    if (name.find("crash-on-purpose") != std::string::npos) std::abort();
    if (name.find("corrupt-heap-on-purpose") != std::string::npos) {
        // A decoder that damaged the heap: the C library prints why as it ends the process.
        auto* block = static_cast<char*>(std::malloc(64));
        std::memset(block, 0xFF, 64);
        char* volatile inside = block + 32;
        std::free(inside);
    }
    if (name.find("hang-on-purpose") != std::string::npos)
        for (;;) pause();
    if (name.find("balloon-on-purpose") != std::string::npos) {
        // Without a limit it would take the machine's memory: a crash instead.
        rlimit limit{};
        if (getrlimit(RLIMIT_DATA, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) std::abort();
        static void* volatile kept = nullptr;
        for (;;) kept = g_malloc(size_t{1} << 30);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (std::optional<int> worker = tamsel::RunAsWorkerIfAsked(argc, argv, MisbehaveOnPurpose))
        return *worker;
    ::testing::InitGoogleTest(&argc, argv);
    // Run journals and the Trash of files runs replace stay inside the test's own folder, for
    // this program and the tamsel-batch it starts.
    const char* tmp = std::getenv("TMPDIR");
    std::string state = std::string(tmp && *tmp ? tmp : "/tmp") + "/tamsel-test-home-XXXXXX";
    if (!mkdtemp(state.data())) return 2;
    setenv("XDG_STATE_HOME", (state + "/state").c_str(), 1);
    setenv("XDG_DATA_HOME", (state + "/data").c_str(), 1);
    tamsel::test::EnsureVips();
    const int result = RUN_ALL_TESTS();
    std::error_code error;
    std::filesystem::remove_all(state, error);
    return result;
}
