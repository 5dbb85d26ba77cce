// Tests of the private temporary folder and the removal of folders that ended processes left.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>

#include "tamsel/util/util.h"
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

// The mark and lock file a run puts into its folder.
constexpr char kMark[] = ".tamsel-private-temp";

TEST(PrivateTemporaryDirectory, OnlyOurFoldersOfEndedProcessesAreRemoved) {
    TempDir dir;
    const std::string self = std::to_string(getpid());
    const std::string dead = std::string("tamsel-") + kDeadPid;
    auto folder = [&](const std::string& name, const std::string& file = "vips-1-aB3dE6.v") {
        fs::create_directories(dir / name);
        WriteFile(dir / name / file, "x");
        return dir / name;
    };
    auto marked = [&](const std::string& name, const std::string& file = "vips-1-aB3dE6.v") {
        const fs::path path = folder(name, file);
        WriteFile(path / kMark, "");
        return path;
    };
    // Left behind: marked with a lock nobody holds and holding only temporary names of ours (and
    // of the libraries and tools), whatever the id says; an empty one a dying run was making.
    marked(dead + "-aB3dE6");
    const fs::path full = marked("tamsel-" + self + "-unlock", "tamsel.VexPngCrushAgent.1f.2.temp");
    WriteFile(full / "0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0.tif", "x");
    WriteFile(full / "jpegoptim-0-1.tmp", "x");
    fs::create_directories(full / "magick-Ab12Cd");
    WriteFile(full / "magick-Ab12Cd" / "policy.xml", "x");
    fs::create_directories(dir / (dead + "-empty0"));
    // A removal cut short (a dying worker still wrote into it): the mark gone, a worker's folder
    // and our scratch files left.
    const fs::path cut = folder(dead + "-cutSht", "tamsel.VexJpegOptimAgent.2a.3.temp");
    fs::create_directories(cut / "tamsel-1-aB3dE6");
    WriteFile(cut / "tamsel-1-aB3dE6" / "vips-3-aB3dE6.v", "x");
    // Still in use: a held lock (whatever the id says), a running process without a lock.
    const fs::path held = marked(dead + "-heldLk");
    UniqueFd lock(open((held / kMark).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(flock(lock.get(), LOCK_EX), 0);
    folder("tamsel-" + self + "-nolock");
    // Not ours to touch: a user's folder named like ours (without our mark, or with a file we
    // never make), other names, a file, a link to a folder.
    folder(dead + "-backup", "photo.jpg");
    marked(dead + "-foreig", "notes.txt");
    const fs::path linkInside = marked(dead + "-linkin");
    fs::create_directory_symlink(dir.path(), linkInside / "vips-2-aB3dE6.v");
    folder("tamsel-test-abcdef");
    folder(dead + "-toolong");
    WriteFile(dir / (dead + "-isfile"), "x");
    const fs::path elsewhere = folder("elsewhere");
    fs::create_directory_symlink(elsewhere, dir / (dead + "-link00"));

    EXPECT_EQ(RemoveStalePrivateTemporaryDirectories(dir.path()), 4u);
    std::vector<std::string> kept = {
        "elsewhere",         dead + "-backup",  dead + "-foreig",
        dead + "-heldLk",    dead + "-isfile",  dead + "-link00",
        dead + "-linkin",    dead + "-toolong", "tamsel-" + self + "-nolock",
        "tamsel-test-abcdef"};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(test::FolderNames(dir.path()), kept);
    EXPECT_EQ(test::ReadFile(dir / (dead + "-backup") / "photo.jpg"), "x");
    EXPECT_TRUE(fs::exists(elsewhere / "vips-1-aB3dE6.v"));
    EXPECT_EQ(RemoveStalePrivateTemporaryDirectories(dir / "missing"), 0u);
}

}  // namespace
}  // namespace tamsel
