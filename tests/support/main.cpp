// The test programs' entry: serves as a conversion worker when a run started it as one, else
// starts libvips once and runs every test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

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
    tamsel::test::EnsureVips();
    return RUN_ALL_TESTS();
}
