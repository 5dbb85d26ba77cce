// Tests of the private temporary folder and the removal of folders that ended processes left.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>

#include "tamsel/util.h"
#include "testsupport.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;
using test::WriteFile;

// No process has this id (ids stop far below it).
constexpr char kDeadPid[] = "2147483000";

TEST(PrivateTemporaryDirectory, IsMadeOncePrivateAndBecomesTheTemporaryFolder) {
    TempDir dir;
    ScopedEnv tmp("TMPDIR", dir.path().string());
    Result<fs::path> made = UsePrivateTemporaryDirectory();
    ASSERT_TRUE(made) << made.message();
    EXPECT_EQ(made->parent_path(), dir.path());
    EXPECT_TRUE(std::regex_match(made->filename().string(),
                                 std::regex("tamsel-" + std::to_string(getpid()) + "-\\w{6}")));
    struct stat st {};
    ASSERT_EQ(stat(made->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(TemporaryDirectory(), *made);
    EXPECT_EQ(UsePrivateTemporaryDirectory().value(), *made);
    // Its own folder is never taken for a leftover.
    EXPECT_EQ(RemoveStalePrivateTemporaryDirectories(dir.path()), 0u);
    EXPECT_TRUE(fs::is_directory(*made));
}

TEST(PrivateTemporaryDirectory, OnlyFoldersOfEndedProcessesAreRemoved) {
    TempDir dir;
    const std::string self = std::to_string(getpid());
    auto folder = [&](const std::string& name) {
        fs::create_directories(dir / name);
        WriteFile(dir / name / "scratch", "x");
        return dir / name;
    };
    // Left behind: without a lock by a process id no longer in use, with a lock nobody holds.
    folder(std::string("tamsel-") + kDeadPid + "-aB3dE6");
    WriteFile(folder("tamsel-" + self + "-unlock") / ".lock", "");
    // Still in use: a held lock (whatever the id says), a running process without a lock.
    const fs::path held = folder(std::string("tamsel-") + kDeadPid + "-heldLk");
    WriteFile(held / ".lock", "");
    UniqueFd lock(open((held / ".lock").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(flock(lock.get(), LOCK_EX), 0);
    folder("tamsel-" + self + "-nolock");
    // Not ours to touch: other names, a file, a link to a folder.
    folder("tamsel-test-abcdef");
    folder(std::string("tamsel-") + kDeadPid + "-toolong");
    WriteFile(dir / (std::string("tamsel-") + kDeadPid + "-isfile"), "x");
    const fs::path elsewhere = folder("elsewhere");
    fs::create_directory_symlink(elsewhere, dir / (std::string("tamsel-") + kDeadPid + "-link00"));

    EXPECT_EQ(RemoveStalePrivateTemporaryDirectories(dir.path()), 2u);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    std::vector<std::string> kept = {"elsewhere",
                                     std::string("tamsel-") + kDeadPid + "-heldLk",
                                     std::string("tamsel-") + kDeadPid + "-isfile",
                                     std::string("tamsel-") + kDeadPid + "-link00",
                                     std::string("tamsel-") + kDeadPid + "-toolong",
                                     "tamsel-" + self + "-nolock",
                                     "tamsel-test-abcdef"};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(left, kept);
    EXPECT_TRUE(fs::exists(elsewhere / "scratch"));
    EXPECT_EQ(RemoveStalePrivateTemporaryDirectories(dir / "missing"), 0u);
}

}  // namespace
}  // namespace tamsel
