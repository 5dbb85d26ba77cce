// A tool runs in a process group of its own: a timeout ends the tool and whatever it started.
// The "tool" is a shell that starts a long sleep of its own and waits for it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "optimize/agents.h"
#include "testsupport.h"

namespace tamsel {
namespace {

// Gone, or a zombie waiting for init: either way no longer running.
bool Ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidText, name, state;
    if (!(stat >> pidText >> name >> state)) return true;
    return state == "Z" || state == "X";
}

TEST(ToolGroup, ATimeoutEndsWhatTheToolStarted) {
    test::TempDir dir;
    const std::filesystem::path pidFile = dir.path() / "pid";
    const ToolRun run = RunTool(
        "/bin/sh", {"sh", "-c", "sleep 60 & echo $! > '" + pidFile.string() + "'; wait"}, 1);
    EXPECT_TRUE(run.timedOut);
    std::ifstream in(pidFile);
    pid_t grandchild = 0;
    ASSERT_TRUE(in >> grandchild);
    bool ended = false;
    for (int i = 0; i < 200 && !(ended = Ended(grandchild)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(ended);
    if (!ended) kill(grandchild, SIGKILL);
}

}  // namespace
}  // namespace tamsel
