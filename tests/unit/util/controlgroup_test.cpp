// The memory limit and the out-of-memory kills of a process's control group, read from a tree
// made here the way the kernel lays one out: cgroup v2 (a session below a user slice, the
// limit set higher up) and v1 (the memory controller beside others, "no limit" as v1 says it).
#include <gtest/gtest.h>

#include <string>

#include "tamsel/util/worker.h"
#include "testsupport.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::WriteFile;

TEST(ControlGroup, TheSmallestLimitOfTheGroupAndTheGroupsAboveIt) {
    TempDir root;
    const fs::path user = root.path() / "user.slice";
    const fs::path session = user / "user-1000.slice" / "session-2.scope";
    fs::create_directories(session);
    WriteFile(root.path() / "memory.max", "max\n");
    WriteFile(user / "memory.max", "4294967296\n");
    WriteFile(session / "memory.max", "max\n");
    const std::string v2 = "0::/user.slice/user-1000.slice/session-2.scope\n";
    EXPECT_EQ(ControlGroupMemoryLimit(v2, root.path()), uint64_t{4} << 30);
    WriteFile(session / "memory.max", "1073741824\n");
    EXPECT_EQ(ControlGroupMemoryLimit(v2, root.path()), uint64_t{1} << 30);

    const fs::path docker = root.path() / "memory" / "docker";
    fs::create_directories(docker / "abc");
    WriteFile(docker / "abc" / "memory.limit_in_bytes", "9223372036854771712\n");  // none
    WriteFile(docker / "memory.limit_in_bytes", "2147483648\n");
    EXPECT_EQ(ControlGroupMemoryLimit("12:memory:/docker/abc\n5:cpu,cpuacct:/x\n", root.path()),
              uint64_t{2} << 30);
    EXPECT_EQ(ControlGroupMemoryLimit("7:cpuset,memory:/docker/abc\n", root.path()),
              uint64_t{2} << 30);

    // No group with a limit, no group at all, or a path that climbs out: no limit.
    EXPECT_EQ(ControlGroupMemoryLimit("0::/\n", root.path()), 0u);
    EXPECT_EQ(ControlGroupMemoryLimit("", root.path()), 0u);
    EXPECT_EQ(ControlGroupMemoryLimit("0::/../../etc\n", root.path()), 0u);
}

TEST(ControlGroup, OutOfMemoryKillsOfTheGroupAndTheMachine) {
    TempDir root;
    fs::create_directories(root.path() / "app.slice");
    WriteFile(root.path() / "app.slice" / "memory.events",
              "low 0\nhigh 0\nmax 12\noom 2\noom_kill 1\noom_group_kill 0\n");
    const std::string vmstat = "pgfault 100\noom_kill 3\n";
    EXPECT_EQ(OutOfMemoryKills("0::/app.slice\n", root.path(), vmstat), 4u);
    fs::create_directories(root.path() / "memory" / "job");
    WriteFile(root.path() / "memory" / "job" / "memory.oom_control",
              "oom_kill_disable 0\nunder_oom 0\noom_kill 2\n");
    EXPECT_EQ(OutOfMemoryKills("9:memory:/job\n", root.path(), ""), 2u);
    EXPECT_EQ(OutOfMemoryKills("", root.path(), "nr_free_pages 5\n"), 0u);
}

}  // namespace
}  // namespace tamsel
