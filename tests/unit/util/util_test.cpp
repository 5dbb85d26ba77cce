// Tests of the version comparison, temporary names, collision-free names and name ordering.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <vector>

#include "tamsel/util/util.h"
#include "testsupport.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

using test::ScopedEnv;

// Below a root, folders are opened and made without following a link or leaving the root; the
// root itself may be a link.
TEST(OpenFolderBeneath, FollowsNoLinkBelowTheRoot) {
    TempDir dir;
    // The cases go in through "root", which is itself a link to "real", so each one that opens
    // also shows that a link at the root is accepted.
    const fs::path real = dir.path() / "real", root = dir.path() / "root";
    fs::create_directories(real / "a" / "b");
    fs::create_directories(dir.path() / "elsewhere");
    fs::create_directory_symlink(real, root);
    fs::create_directory_symlink(dir.path() / "elsewhere", real / "a" / "link");
    // Seen from real/a, "../.." is the test folder, so a/up/elsewhere names a folder that exists.
    // Its refusal is therefore due to the link and not to a missing folder.
    fs::create_directory_symlink("../..", real / "a" / "up");
    test::WriteFile(real / "a" / "file", "x");
    struct Case {
        const char* relative;
        bool create;
        bool opens;
    };
    // An empty path opens the root itself. Missing folders are made only when asked for, a file in
    // the way is an error even then, and ".." may not leave the root, not even after first going
    // down into "a".
    for (const Case& c :
         {Case{"", false, true}, Case{"a/b", false, true}, Case{"a/new/deeper", true, true},
          Case{"a/missing", false, false}, Case{"a/link", false, false},
          Case{"a/link/made", true, false}, Case{"a/up/elsewhere", false, false},
          Case{"a/file", true, false}, Case{"../elsewhere", true, false},
          Case{"a/../../elsewhere", true, false}}) {
        SCOPED_TRACE(c.relative);
        Result<UniqueFd> folder = OpenFolderBeneath(root, c.relative, c.create);
        EXPECT_EQ(folder.ok(), c.opens) << folder.message();
    }
    EXPECT_TRUE(fs::is_directory(real / "a" / "new" / "deeper"));
    // Refused calls must not leave anything behind either: a/link/made was asked for with creation
    // on, and following the link would have put "made" here.
    EXPECT_EQ(test::FolderNames(dir.path() / "elsewhere"), std::vector<std::string>{});
}

TEST(CompareSystemVersion, SignFollowsMajorThenMinorThenBugfix) {
    struct Case {
        std::array<int32_t, 3> system;
        int expectedSign;
    } cases[] = {
        {{10, 7, 3}, 0}, {{10, 7, 2}, -1}, {{10, 8, 0}, 1}, {{11, 0, 0}, 1}, {{9, 99, 99}, -1},
    };
    for (const Case& c : cases) {
        // The source refers to the current case by reference, so it is set anew each round and
        // cleared after the loop, before the cases go out of scope.
        SetSystemVersionSourceForTesting([&] { return c.system; });
        int result = CompareSystemVersion(10, 7, 3);
        // Reduces the result to -1, 0 or 1, since only its sign matters. The sign is that of the
        // system against the version asked about: 10.7.2 against 10.7.3 gives -1.
        EXPECT_EQ((result > 0) - (result < 0), c.expectedSign)
            << c.system[0] << "." << c.system[1] << "." << c.system[2];
    }
    SetSystemVersionSourceForTesting({});
}

TEST(CompareSystemVersion, ExtremeValuesDoNotOverflow) {
    SetSystemVersionSourceForTesting([] { return std::array<int32_t, 3>{INT32_MAX, 0, 0}; });
    // The difference of the two majors is 4294967295, which does not fit in 32 bits; a comparison
    // by 32-bit subtraction would overflow and could report the wrong sign.
    EXPECT_GT(CompareSystemVersion(INT32_MIN, 0, 0), 0);
    SetSystemVersionSourceForTesting({});
}

TEST(CompareSystemVersion, ReadsTheRunningKernelRelease) {
    struct utsname names {};
    ASSERT_EQ(uname(&names), 0);
    int major = 0, minor = 0, patch = 0;
    // Two numbers are enough, because a release may lack the third; patch then stays 0, and the
    // comparison has to read it as 0 too.
    ASSERT_GE(std::sscanf(names.release, "%d.%d.%d", &major, &minor, &patch), 2) << names.release;
    EXPECT_EQ(CompareSystemVersion(major, minor, patch), 0) << names.release;
    // A lower minor loses even with a patch of 999, because the patch counts only when major and
    // minor are equal.
    EXPECT_GT(CompareSystemVersion(major, minor - 1, 999), 0);
    EXPECT_LT(CompareSystemVersion(major + 1, 0, 0), 0);
}

TEST(GetTemporaryFileURL, RandomUuidInTheTemporaryFolder) {
    TempDir dir;
    // The fixed 4 and the 8, 9, A or B mark a random (version 4) UUID in its standard layout; the
    // letters must be capitals.
    const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    for (std::string tmpdir : {dir.path().string(), dir.path().string() + "/"}) {
        ScopedEnv env("TMPDIR", tmpdir.c_str());
        std::optional<fs::path> a = GetTemporaryFileURL();
        std::optional<fs::path> b = GetTemporaryFileURL();
        ASSERT_TRUE(a && b);
        EXPECT_NE(*a, *b);
        // The name is a separate component even when $TMPDIR has no trailing slash.
        EXPECT_TRUE(fs::equivalent(a->parent_path(), dir.path())) << *a;
        EXPECT_TRUE(std::regex_match(a->filename().string(), uuid)) << *a;
        // Only a name is made, not a file, so nothing reserves it until the caller creates
        // something there.
        EXPECT_FALSE(fs::exists(*a));
    }
    {
        ScopedEnv env("TMPDIR", nullptr);
        EXPECT_EQ(TemporaryDirectory(), fs::path("/tmp"));
        // An empty value counts like an unset one; taken literally, it would give a relative path,
        // and files would land in the current folder.
        ScopedEnv empty("TMPDIR", "");
        EXPECT_EQ(TemporaryDirectory(), fs::path("/tmp"));
    }
}

// Found by fuzzing: with a NUL in the folder's name every candidate was checked as the folder
// itself, which exists, and the numbering never ended.
TEST(UniqueFileURLInFolder, ANulInTheFolderEndsTheSearchAtOnce) {
    TempDir dir;
    // This folder is what the system finds when it stops reading the path at the NUL, so it must
    // exist for the test to mean anything.
    fs::create_directory(dir / "a");
    const fs::path folder = dir.path() / std::string("a\0b", 3);
    // The search gives up with the first candidate, the NUL still in it, instead of counting on.
    EXPECT_EQ(UniqueFileURLInFolder(folder, "x", "jpg", false), folder / "x.jpg");
}

TEST(UniqueFileURLInFolder, FirstFreeNumberedName) {
    TempDir dir;
    test::WriteFile(dir / "photo.jpg", "a");
    test::WriteFile(dir / "photo 1.jpg", "b");
    test::WriteFile(dir / "photo", "c");
    // Both photo.jpg and "photo 1.jpg" are taken, so the number goes up to 2.
    EXPECT_EQ(UniqueFileURLInFolder(dir.path(), "photo", "jpg", false), dir / "photo 2.jpg");
    // Without an extension no dot is added, and whole names are compared: "photo 1.jpg" does not
    // take "photo 1".
    EXPECT_EQ(UniqueFileURLInFolder(dir.path(), "photo", "", false), dir / "photo 1");
    EXPECT_EQ(UniqueFileURLInFolder(dir.path(), "tree", "png", false), dir / "tree.png");
    EXPECT_EQ(test::ReadFile(dir / "photo.jpg"), "a");
}

TEST(UniqueFileURLInFolder, DanglingLinkTakesTheName) {
    TempDir dir;
    // A check that followed the link would find nothing and call the name free, and writing there
    // could then create the link's target.
    ASSERT_EQ(symlink("nowhere", (dir / "photo.jpg").c_str()), 0);
    EXPECT_EQ(UniqueFileURLInFolder(dir.path(), "photo", "jpg", false), dir / "photo 1.jpg");
}

TEST(UniqueFileURLInFolder, OverwriteRemovesAFileButNeverAFolderTree) {
    TempDir dir;
    test::WriteFile(dir / "photo.jpg", "old");
    EXPECT_EQ(UniqueFileURLInFolder(dir.path(), "photo", "jpg", true), dir / "photo.jpg");
    // The old file is removed during the call itself, before the caller has written anything in
    // its place.
    EXPECT_FALSE(fs::exists(dir / "photo.jpg"));

    // A folder with the output's name and contents stays; numbering goes on past it.
    test::WriteFile(dir / "tree.png" / "inside.txt", "keep");
    test::WriteFile(dir / "tree 1.png", "old");
    // Overwriting applies to each candidate in turn: the folder is passed over, then the file
    // "tree 1.png" is removed and its name given out, rather than going on to 2.
    EXPECT_EQ(UniqueFileURLInFolder(dir.path(), "tree", "png", true), dir / "tree 1.png");
    EXPECT_EQ(test::ReadFile(dir / "tree.png" / "inside.txt"), "keep");
    EXPECT_FALSE(fs::exists(dir / "tree 1.png"));
}

TEST(UniqueFileURLInFolder, UncheckableFolderGivesThePlainCandidate) {
    TempDir dir;
    test::WriteFile(dir / "file", "x");
    // A "folder" that is a file: lstat fails with ENOTDIR, the name cannot be checked.
    EXPECT_EQ(UniqueFileURLInFolder(dir / "file", "photo", "jpg", false),
              dir / "file" / "photo.jpg");
}

// Names in JSON: valid UTF-8 stays as it is, "%" and bytes outside a character become %XX, and
// unescaping gives the bytes back; a cut or non-hex escape is refused, not guessed.
TEST(EscapeName, GivesTheBytesBackAndRefusesMalformedEscapes) {
    const struct {
        std::string name, escaped;
    } cases[] = {
        {"caf\xC3\xA9.png", "caf\xC3\xA9.png"},
        {"100%.png", "100%25.png"},
        {"caf\xE9\n", "caf%E9\n"},
        {"\xC0\xAF\xED\xA0\x80", "%C0%AF%ED%A0%80"},  // overlong, surrogate
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        // Each pair is checked in both directions. The percent sign must be escaped as well, or a
        // name that really contains "%25" would come back as "%".
        EXPECT_EQ(EscapeName(c.name), c.escaped);
        EXPECT_EQ(UnescapeName(c.escaped), c.name);
    }
    // These have no digit, one digit, a letter that is not hex, a sign that a lenient number
    // parser would accept, and a percent sign directly followed by another.
    for (const char* malformed : {"%", "a%4", "%G0", "%+1", "%%41"})
        EXPECT_EQ(UnescapeName(malformed), std::nullopt) << malformed;
}

TEST(CompareFileNames, Ordering) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"IMG_9.jpg", "img_10.jpg", -1},
        {"img2", "img10", -1},
        {"photo", "photo", 0},
        {"", "", 0},
        {"", "a", -1},
        {"a", "a1", -1},
        {"x1y", "x01y1", -1},  // equal number, then the longer name
        {"a007", "a8", -1},
        {"a99999999999999999999999999", "a100000000000000000000000000", -1},
        {"a0000000000000000000000000001", "a2", -1},
        {"Émile", "emile", 1},      // É folds to é, which comes after e
        {"ÉCOLE", "écolf", -1},     // Latin-1 capitals fold
        {"ŁÓDŹ", "łódź2", -1},      // Latin Extended-A
        {"ΣΟΦΙΑ", "σοφιαβ", -1},    // Greek
        {"ＩＭＧ２", "img10", -1},  // full-width letters and digits
        {"Ａ", "b", -1},
        {"a\xff", "a\xfe", 1},  // invalid UTF-8 still orders
        {"a\xc3", "a", 1},
    };
    for (const Case& c : cases) {
        // Runs of digits compare as numbers, so img2 comes before img10. The 26-digit cases exceed
        // 64 bits and would overflow a plain integer conversion.
        EXPECT_EQ(CompareFileNames(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        // Swapping the names must flip the sign; sorting relies on that.
        EXPECT_EQ(CompareFileNames(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
    }
}

TEST(CompareFileNames, LooselyEqualNamesAreOrderedButNeverSame) {
    const char* groups[][3] = {
        {"Photo.JPG", "photo.jpg", "PHOTO.jpg"},
        {"img1", "img01", "IMG001"},
        {"ＡＢＣ", "abc", "ABC"},
    };
    for (auto& group : groups) {
        for (const char* a : group) {
            for (const char* b : group) {
                int ab = CompareFileNames(a, b);
                // Compares the text, not the pointers; only a name paired with itself may give 0.
                if (std::string_view(a) == b) {
                    EXPECT_EQ(ab, 0);
                } else {
                    EXPECT_NE(ab, 0) << a << " vs " << b;
                    EXPECT_EQ(ab, -CompareFileNames(b, a));
                }
            }
        }
    }
}

TEST(CompareFileNames, SortsConsistently) {
    std::vector<std::string> expected = {
        "01.jpg",    "1.jpg",      "2.jpg",         "10.jpg",  "a.jpg",
        "A1.jpg",    "a1.jpg",     "a2.jpg",        "A10.jpg", "b.jpg",
        "IMG_9.jpg", "img_10.jpg", "ＩＭＧ_11.jpg", "z.jpg",   "é.jpg",
    };
    std::vector<std::string> names = expected;
    // Starts from the reverse order, so the sort has to move names to pass.
    std::reverse(names.begin(), names.end());
    // std::sort does not keep the order of equal items, so the list comes out the same each time
    // only because different names never compare as 0. That is what settles "01.jpg" before
    // "1.jpg" and "A1.jpg" before "a1.jpg".
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return CompareFileNames(a, b) < 0;
    });
    EXPECT_EQ(names, expected);
}

}  // namespace
}  // namespace tamsel
