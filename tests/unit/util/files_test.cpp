// Tests of exclusive creation, atomic replacement and bounded reading.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "tamsel/util/util.h"
#include "testsupport.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

mode_t ModeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

mode_t CurrentUmask() {
    mode_t mask = umask(022);
    umask(mask);
    return mask;
}

TEST(CreateExclusiveFile, NumbersTakenNamesBeforeTheExtension) {
    TempDir dir;
    struct Case {
        const char* name;
        std::vector<const char*> expected;
    } cases[] = {
        {"photo.jpg", {"photo.jpg", "photo.1.jpg", "photo.2.jpg"}},
        {"data", {"data", "data.1"}},
        {".hidden", {".hidden", ".hidden.1"}},
    };
    for (const Case& c : cases) {
        for (const char* expected : c.expected) {
            Result<ExclusiveFile> file = CreateExclusiveFile(dir.path(), c.name);
            ASSERT_TRUE(file) << file.message();
            EXPECT_EQ(file->path, dir / expected);
            EXPECT_TRUE(file->fd);
            EXPECT_EQ(ModeOf(file->path), 0600u);
        }
    }
}

TEST(CreateExclusiveFile, RefusesNamesThatAreNotPlainNames) {
    TempDir dir;
    for (const char* name : {"", ".", "..", "../escape", "a/b"}) {
        EXPECT_FALSE(CreateExclusiveFile(dir.path(), name)) << name;
    }
    EXPECT_FALSE(CreateExclusiveFile(dir / "missing", "x"));
    EXPECT_TRUE(test::FolderNames(dir.path()).empty());
}

TEST(CreateExclusiveFile, NeverOpensThroughALink) {
    TempDir dir;
    test::WriteFile(dir / "victim", "keep");
    ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / "scratch").c_str()), 0);
    Result<ExclusiveFile> file = CreateExclusiveFile(dir.path(), "scratch");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->path, dir / "scratch.1");
    EXPECT_EQ(test::ReadFile(dir / "victim"), "keep");
}

// Both kinds of temporary file: unnamed (where the file system has them) and hidden beside the
// target.
using Maker = Result<AtomicFile> (*)(const fs::path&);
const Maker kMakers[] = {&AtomicFile::Create, &AtomicFile::CreateNamed};

TEST(AtomicFile, WithoutCommitTheTargetStaysAndTheTemporaryGoes) {
    for (Maker make : kMakers) {
        TempDir dir;
        test::WriteFile(dir / "settings.plist", "old contents");
        {
            Result<AtomicFile> file = make(dir / "settings.plist");
            ASSERT_TRUE(file) << file.message();
            if (file->isUnnamed()) {
                // Nothing in the folder shows it while it is written.
                EXPECT_EQ(test::FolderNames(dir.path()),
                          std::vector<std::string>{"settings.plist"});
            } else {
                EXPECT_EQ(file->temporaryPath().parent_path(), dir.path());
                EXPECT_EQ(
                    file->temporaryPath().filename().string().rfind(".settings.plist.tamsel-", 0),
                    0u);
            }
            EXPECT_EQ(ModeOf(file->temporaryPath()), 0600u);
            ASSERT_TRUE(file->Write("half", 4));
            // Moving hands the temporary file over; only the last owner removes it.
            AtomicFile moved(std::move(*file));
            EXPECT_TRUE(fs::exists(moved.temporaryPath()));
        }
        EXPECT_EQ(test::ReadFile(dir / "settings.plist"), "old contents");
        EXPECT_EQ(test::FolderNames(dir.path()), std::vector<std::string>{"settings.plist"});
    }
    // Unnamed files are the rule where the file system has them.
    TempDir dir;
    Result<AtomicFile> file = AtomicFile::Create(dir / "x");
    ASSERT_TRUE(file);
    if (!file->isUnnamed()) GTEST_SKIP() << "no unnamed files on this file system";
}

TEST(AtomicFile, CommitReplacesKeepingTheReplacedFilesMode) {
    for (Maker make : kMakers) {
        TempDir dir;
        test::WriteFile(dir / "out.txt", "old contents that are longer");
        ASSERT_EQ(chmod((dir / "out.txt").c_str(), 0600), 0);
        Result<AtomicFile> file = make(dir / "out.txt");
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->Write("new", 3));
        ASSERT_TRUE(file->Commit());
        EXPECT_FALSE(file->Commit());
        EXPECT_FALSE(file->Write("x", 1));
        EXPECT_EQ(test::ReadFile(dir / "out.txt"), "new");
        EXPECT_EQ(ModeOf(dir / "out.txt"), 0600u);  // not made readable to others
        // A new file gets the mode of a new file.
        ASSERT_TRUE(WriteFileAtomically(dir / "new.txt", "new"));
        EXPECT_EQ(ModeOf(dir / "new.txt"), 0666u & ~CurrentUmask());
        EXPECT_EQ(test::FolderNames(dir.path()), (std::vector<std::string>{"new.txt", "out.txt"}));
    }
}

TEST(AtomicFile, TargetNameAtTheLengthLimit) {
    for (Maker make : kMakers) {
        TempDir dir;
        std::string name(251, 'n');
        name += ".png";
        Result<AtomicFile> file = make(dir / name);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->Write("bytes", 5));
        ASSERT_TRUE(file->Commit());
        EXPECT_EQ(test::ReadFile(dir / name), "bytes");
        EXPECT_EQ(test::FolderNames(dir.path()), std::vector<std::string>{name});
    }
}

TEST(AtomicFile, ANulAnywhereInThePathIsRefused) {
    // The system would take the path for the part before the NUL: here, the folder itself.
    TempDir dir;
    fs::create_directory(dir / "a");
    for (Maker make : kMakers) {
        EXPECT_FALSE(make(dir.path() / std::string("a\0b", 3) / "out.png"));
        EXPECT_FALSE(make(dir.path() / std::string("out\0.png", 8)));
    }
    EXPECT_EQ(test::FolderNames(dir / "a"), std::vector<std::string>{});
}

TEST(AtomicFile, FailuresLeaveNothingBehind) {
    TempDir dir;
    EXPECT_FALSE(WriteFileAtomically(dir / "missing" / "x.txt", "bytes"));
    // Renaming a file over a folder fails; the folder and its contents stay.
    test::WriteFile(dir / "folder" / "inside", "keep");
    Status s = WriteFileAtomically(dir / "folder", "bytes");
    EXPECT_FALSE(s);
    EXPECT_NE(s.message().find("folder"), std::string::npos);
    EXPECT_EQ(test::ReadFile(dir / "folder" / "inside"), "keep");
    EXPECT_EQ(test::FolderNames(dir.path()), std::vector<std::string>{"folder"});
}

// A kill between naming a finished temporary and renaming it leaves the hidden name; only such
// leftovers of this target, regular files old enough not to be a save in progress, go.
TEST(AtomicFile, StaleTemporariesOfTheTargetAreRemoved) {
    TempDir dir;
    const fs::path target = dir.path() / "settings.plist";
    test::WriteFile(target, "whole");
    const auto age = [](const fs::path& path, int seconds) {
        const timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) - seconds, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
    };
    struct Case {
        const char* name;
        int age;
        bool removed;
    };
    const Case cases[] = {
        {".settings.plist.tamsel-Ab12Cd", 120, true},  // a leftover
        {".settings.plist.tamsel-Zz99zz", 5, false},   // a save in progress
        {".settings.plist.tamsel-Ab12C", 120, false},  // not one of our names
        {".settings.plist.tamsel-Ab1-Cd", 120, false},
        {".other.plist.tamsel-Ab12Cd", 120, false},    // another file's
        {"settings.plist.tamsel-Ab12Cd", 120, false},  // not hidden
    };
    for (const Case& c : cases) {
        test::WriteFile(dir.path() / c.name, "partial");
        age(dir.path() / c.name, c.age);
    }
    const fs::path link = dir.path() / ".settings.plist.tamsel-LnK000";
    fs::create_symlink(target, link);
    age(link, 120);
    fs::create_directory(dir.path() / ".settings.plist.tamsel-Dir000");
    age(dir.path() / ".settings.plist.tamsel-Dir000", 120);

    EXPECT_EQ(RemoveStaleTemporaryFiles(target, std::chrono::seconds(60)), 1u);
    for (const Case& c : cases) EXPECT_EQ(fs::exists(dir.path() / c.name), !c.removed) << c.name;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_directory(dir.path() / ".settings.plist.tamsel-Dir000"));
    EXPECT_EQ(test::ReadFile(target), "whole");
}

TEST(ReadWholeFile, ReadsWithinTheCapOnly) {
    TempDir dir;
    std::string big(200000, 'x');
    test::WriteFile(dir / "big", big);
    Result<std::string> whole = ReadWholeFile(dir / "big");
    ASSERT_TRUE(whole);
    EXPECT_EQ(*whole, big);
    EXPECT_TRUE(ReadWholeFile(dir / "big", big.size()));
    EXPECT_FALSE(ReadWholeFile(dir / "big", big.size() - 1));
    test::WriteFile(dir / "empty", "");
    ASSERT_TRUE(ReadWholeFile(dir / "empty", 0));
    EXPECT_FALSE(ReadWholeFile(dir / "missing"));
    EXPECT_FALSE(ReadWholeFile(dir.path()));
    // A FIFO is refused at once instead of waiting for a writer.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(ReadWholeFile(dir / "fifo"));
}

// Publishing as new never replaces: a file that took the name meanwhile stays, and the output
// can go to another name. Both with and without an unnamed temporary file.
TEST(AtomicFile, CommitAsNewNeverReplaces) {
    TempDir dir;
    for (bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "unnamed");
        const fs::path target = dir / (named ? "n.txt" : "u.txt");
        Result<AtomicFile> file =
            named ? AtomicFile::CreateNamed(target) : AtomicFile::Create(target);
        ASSERT_TRUE(file) << file.message();
        ASSERT_TRUE(file->Write("new", 3));
        test::WriteFile(target, "came first");
        Result<bool> first = file->CommitAsNew();
        ASSERT_TRUE(first) << first.message();
        EXPECT_FALSE(*first);
        EXPECT_EQ(test::ReadFile(target), "came first");
        const fs::path other = dir / (named ? "n 1.txt" : "u 1.txt");
        file->Retarget(other);
        Result<bool> second = file->CommitAsNew();
        ASSERT_TRUE(second) << second.message();
        EXPECT_TRUE(*second);
        EXPECT_EQ(test::ReadFile(other), "new");
    }
    // Only the two targets and the two other names: no temporary left.
    EXPECT_EQ(test::FolderNames(dir.path()).size(), 4u);
}

// A file replaced by Commit keeps its mode and its extended attributes; our own date attributes
// are the new file's.
TEST(AtomicFile, CommitKeepsWhatTheReplacedFileHad) {
    TempDir dir;
    const fs::path target = dir / "kept.txt";
    test::WriteFile(target, "old");
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    const bool xattrs = setxattr(target.c_str(), "user.note", "mine", 4, 0) == 0 &&
                        setxattr(target.c_str(), "user.tamsel.creation-date", "1", 1, 0) == 0;
    ASSERT_TRUE(WriteFileAtomically(target, "new"));
    EXPECT_EQ(test::ReadFile(target), "new");
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (xattrs) {
        char value[8] = {};
        EXPECT_EQ(getxattr(target.c_str(), "user.note", value, sizeof value), 4);
        EXPECT_LT(getxattr(target.c_str(), "user.tamsel.creation-date", value, sizeof value), 0);
    }
}

}  // namespace
}  // namespace tamsel
