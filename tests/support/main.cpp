// The test programs' entry: serves as a conversion worker when a run started it as one, else
// starts libvips once and runs every test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tamsel/util/worker.h"
#include "testsupport.h"

namespace {

// Stand-ins for decoders that crash or hang: a worker of a test program aborts on a source whose
// name holds "crash-on-purpose" and stalls on one whose name holds "hang-on-purpose". Only the
// test programs install this; tamsel and tamsel-batch pass no hook.
void MisbehaveOnPurpose(const std::filesystem::path& source) {
    const std::string name = source.filename().string();
    if (name.find("crash-on-purpose") != std::string::npos) std::abort();
    if (name.find("hang-on-purpose") != std::string::npos)
        for (;;) pause();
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
