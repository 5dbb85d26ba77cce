// Output naming: name patterns, mirrored destination folders and output file names.
#include "tamsel/batch/naming.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>

#include "images.h"
#include "tamsel/encode/formats.h"
#include "testsupport.h"

namespace tamsel {
namespace {

using test::TempDir;
using test::WriteFile;

// Checks how an output's path is put together. CheckAndGetNewFileName turns the rename options
// into an optional pattern, and FillNamePattern or GetDestinationFileURL then fills in the
// source's base name and the counter; without a pattern the base name is kept.
// GetDestinationFolderURL chooses the folder on its own and creates it on disk. OutputNames finds
// free names from one folder listing plus its own memory, and depends on its calls coming in the
// order FirstFree, Hold, Settle for each entry.
std::string NameFor(const RenameOptions& options, std::string_view base, int64_t counter) {
    bool hasBaseName = false;
    int32_t position = 0;
    return FillNamePattern(CheckAndGetNewFileName(options, hasBaseName, position), base, counter);
}

TEST(NamePattern, EveryModeAndCounterPosition) {
    struct Case {
        int32_t mode, position;
        // Sets a minimum of zeroCount + 1 digits: 2 turns 7 into 007, while 0 leaves 1234 as it
        // is.
        int64_t zeroCount;
        std::string text, suffix;
        int64_t counter;
        std::string expected;
    };
    // The sign is not counted as a digit and stands before the zeros, so -5 with a zero count of 1
    // gives -05. INT64_MIN is listed because its magnitude does not fit in int64_t, so splitting
    // off the sign by negating would overflow. Slashes and NUL bytes in the user's text become
    // dashes, and a result that is empty, "." or ".." becomes "untitled".
    const Case cases[] = {
        {1, 1, 0, "T", "", 5, "5T"},
        {1, 2, 0, "T", "", 5, "T"},
        {1, 3, 0, "T", "", 5, "T5"},
        {1, 0, 0, "T", "", 5, "T5"},  // any other position: counter after
        {2, 1, 2, "a_", "_b", 7, "007a_photo_b"},
        {2, 2, 2, "a_", "_b", 7, "a_photo_b"},
        {2, 3, 2, "a_", "_b", 7, "a_photo_b007"},
        {0, 1, 2, "a_", "_b", 7, "photo"},
        {5, 1, 2, "a_", "_b", 7, "photo"},  // unknown mode: names are kept
        {1, 3, 0, "", "", 1234, "1234"},
        {1, 3, 3, "", "", 5, "0005"},
        {1, 3, 9, "", "", 5, "0000000005"},
        {1, 3, 1, "", "", -5, "-05"},
        {1, 3, 0, "", "", INT64_MIN, "-9223372036854775808"},
        {1, 3, 0, "", "", INT64_MAX, "9223372036854775807"},
        {1, 3, 40, "", "", 5, "0000000005"},  // zero count held to its 0–9 range
        {1, 3, -3, "", "", 5, "5"},
        // The user's text is data, never a format.
        {1, 3, 0, "%d%s%@%%", "", 1, "%d%s%@%%1"},
        {2, 2, 0, "%ld", "%@", 1, "%ldphoto%@"},
        // A name stays one file name in the chosen folder.
        {1, 2, 0, "../etc/passwd", "", 1, "..-etc-passwd"},
        {2, 2, 0, "a/", "/b", 1, "a-photo-b"},
        {1, 2, 0, "", "", 1, "untitled"},
        {1, 2, 0, ".", "", 1, "untitled"},
        {1, 2, 0, "..", "", 1, "untitled"},
        {1, 2, 0, std::string("a\0b", 3), "", 1, "a-b"},
    };
    for (const Case& c : cases) {
        // RenameOptions takes the texts before the position and zero count, unlike Case, so the
        // members must be reordered here.
        RenameOptions options{c.mode, c.text, c.suffix, c.position, c.zeroCount};
        EXPECT_EQ(NameFor(options, "photo", c.counter), c.expected)
            << "mode " << c.mode << " position " << c.position << " text " << c.text;
    }
}

TEST(NamePattern, FlagAndPositionOutputs) {
    for (int32_t mode : {0, 1, 2}) {
        bool hasBaseName = true;  // mode 0 and 1 leave the caller's value alone
        // Starts at a value no case expects, which proves that the position is written even in
        // mode 0, where no pattern comes back.
        int32_t position = -1;
        auto pattern = CheckAndGetNewFileName({mode, "T", "S", 2, 0}, hasBaseName, position);
        EXPECT_EQ(position, 2);
        EXPECT_TRUE(hasBaseName);
        EXPECT_EQ(pattern.has_value(), mode != 0);
        // The flag is only ever raised, by mode 2, and not lowered by modes 0 and 1, so a caller
        // has to start it at false to learn anything from it.
        hasBaseName = false;
        (void)CheckAndGetNewFileName({mode, "T", "S", 2, 0}, hasBaseName, position);
        EXPECT_EQ(hasBaseName, mode == 2);
    }
}

// Sources and outputs live in separate folders, so a source never occupies a name that an output
// is looking for.
class DestinationFileTest : public ::testing::Test {
  protected:
    std::filesystem::path Png(std::string_view name) {
        std::filesystem::path path = sources.path() / name;
        test::SaveImage(test::MakePattern(8, 8), path, "pngsave");
        return path;
    }
    TempDir sources, destination;
};

TEST_F(DestinationFileTest, NewNameWithoutCounterIsNumberedUnlessOverwriting) {
    bool hasBaseName = false;
    int32_t position = 0;
    auto pattern = CheckAndGetNewFileName({1, "T", "", 2, 0}, hasBaseName, position);
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        // Position 2 leaves the counter out of the name, so all three sources ask for T.png
        // whatever i is.
        auto url = GetDestinationFileURL(Png("in" + std::to_string(i) + ".png"), destination.path(),
                                         pattern, i, output_type::kPng, false);
        EXPECT_EQ(url.parent_path(), destination.path());
        names.push_back(url.filename().string());
        // The next call finds this name taken only because the file now exists; without the write,
        // each round would return T.png.
        WriteFile(url, "written");
    }
    EXPECT_EQ(names, (std::vector<std::string>{"T.png", "T 1.png", "T 2.png"}));

    // With overwriting on, T.png is returned both times although it is already there from the loop
    // above.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(GetDestinationFileURL(Png("x.png"), destination.path(), pattern, i,
                                        output_type::kPng, true),
                  destination.path() / "T.png");
}

TEST_F(DestinationFileTest, PrefixSuffixAndCounterKeepingEachFormat) {
    bool hasBaseName = false;
    int32_t position = 0;
    auto pattern = CheckAndGetNewFileName({2, "a_", "_b", 1, 2}, hasBaseName, position);
    ASSERT_TRUE(hasBaseName);
    const auto photo = Png("photo.png"), tree = Png("tree.png");
    EXPECT_EQ(
        GetDestinationFileURL(photo, destination.path(), pattern, 7, output_type::kKeep, false),
        destination.path() / "007a_photo_b.png");
    EXPECT_EQ(
        GetDestinationFileURL(tree, destination.path(), pattern, 8, output_type::kKeep, false),
        destination.path() / "008a_tree_b.png");
}

TEST_F(DestinationFileTest, KeptFormatKeepsTheExtensionsLetterCase) {
    const auto scan = sources.path() / "scan.TIFF";
    test::SaveImage(test::MakePattern(8, 8), scan, "tiffsave");
    EXPECT_EQ(
        GetDestinationFileURL(scan, destination.path(), std::nullopt, 1, output_type::kKeep, false),
        destination.path() / "scan.TIFF");
}

// None of these sources is created: with PNG asked for, the name alone settles the result. A
// leading dot does not start an extension, so .hidden keeps its whole name and gains .png.
TEST_F(DestinationFileTest, SourceBaseNameDropsOnlyTheLastExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"archive.tar.gz", "archive.tar.png"},
        {".hidden", ".hidden.png"},
        {"no extension", "no extension.png"},
        {"-m5.jpg", "-m5.png"},
    };
    for (const auto& [source, expected] : cases)
        EXPECT_EQ(GetDestinationFileURL(sources.path() / source, destination.path(), std::nullopt,
                                        1, output_type::kPng, false),
                  destination.path() / expected);
}

TEST(DestinationFolder, MirrorsSubFoldersBelowTheAddedFolder) {
    TempDir root;
    // Lies one level inside root, so that a folder wrongly made beside it would show up in root.
    const std::filesystem::path dest = root / "out";
    std::filesystem::create_directory(dest);
    const std::filesystem::path pics = "/photos/Pics";
    struct Case {
        std::filesystem::path source;
        std::optional<std::filesystem::path> parent;
        bool maintain;
        std::filesystem::path expected;
    };
    // The /photos paths are not set up here, so the mapping has to come from the path text. A
    // trailing slash on the parent makes no difference, "." is dropped, and a source whose ".."
    // leads out of Pics counts as lying outside it and goes straight into dest.
    const Case cases[] = {
        {"/photos/Pics/2012/May/a.jpg", pics, true, dest / "2012" / "May"},
        {"/photos/Pics/2012/May/a.jpg", "/photos/Pics/", true, dest / "2012" / "May"},
        {"/photos/Pics/2012/May/a.jpg", pics, false, dest},
        {"/photos/Pics/2012/May/a.jpg", std::nullopt, true, dest},
        {"/photos/Pics/a.jpg", pics, true, dest},
        {"/photos/Other/2012/a.jpg", pics, true, dest},
        {"/photos/Pictures/2012/a.jpg", pics, true, dest},
        {"/photos/Pics/../../etc/a.jpg", pics, true, dest},
        {"/photos/Pics/./2013/a.jpg", pics, true, dest / "2013"},
        {"/photos/a.jpg", pics, true, dest},
    };
    for (const Case& c : cases) {
        // This call also makes the folder, which is what the directory check after it relies on.
        EXPECT_EQ(GetDestinationFolderURL(c.source, dest, c.parent, c.maintain), c.expected)
            << c.source;
        EXPECT_TRUE(std::filesystem::is_directory(c.expected));
    }
    // Only the folders below the added one were made; its own name was not.
    EXPECT_FALSE(std::filesystem::exists(dest / "Pics"));
    EXPECT_FALSE(std::filesystem::exists(root / "etc"));
    // A second image in the same folder finds it already there.
    EXPECT_EQ(GetDestinationFolderURL("/photos/Pics/2012/May/b.jpg", dest, pics, true),
              dest / "2012" / "May");
}

TEST(DestinationFolder, FallsBackToTheRootWhenTheFolderCannotBeMade) {
    TempDir dest;
    // A regular file named 2012 blocks the mirrored folder. The image then goes to the destination
    // root, and the blocking file must survive.
    WriteFile(dest / "2012", "a file where the folder would go");
    EXPECT_EQ(GetDestinationFolderURL("/p/Pics/2012/May/a.jpg", dest.path(), "/p/Pics", true),
              dest.path());
    EXPECT_TRUE(std::filesystem::is_regular_file(dest / "2012"));

    if (geteuid() != 0) {  // permissions do not stop root
        // The folder can be listed and entered but not written to, so making 2012 inside it fails
        // for lack of permission instead of a name clash.
        std::filesystem::create_directory(dest / "locked");
        std::filesystem::permissions(dest / "locked", std::filesystem::perms::owner_read |
                                                          std::filesystem::perms::owner_exec);
        EXPECT_EQ(GetDestinationFolderURL("/p/Pics/2012/a.jpg", dest / "locked", "/p/Pics", true),
                  dest / "locked");
    }
}

// A run's names come from one look at each folder and what the run itself holds and wrote:
// 5,000 files of one name cost one listing, and each name is found without walking the numbers
// handed out before it. A name an entry held but did not write is free again.
TEST(OutputNames, OneLookPerFolderAndNamesHeldInMemory) {
    TempDir dir;
    for (const char* name : {"x.jpg", "x 1.jpg", "x 3.jpg"}) WriteFile(dir / name, "");
    OutputNames names;
    // The last member is the number in the name; 0 means the plain name, x.jpg.
    const NumberedName x{dir.path(), "x", "jpg", 0};
    std::vector<std::string> got;
    // With x, x 1 and x 3 taken, entry 0 gets 2 and entry 1 gets 4. Entry 1 gives 4 back, entry 2
    // takes it, and from there entry n gets n + 2.
    for (size_t entry = 0; entry < 5000; ++entry) {
        OutputNames::Found found = names.FirstFree(x);
        ASSERT_FALSE(found.holder);
        names.Hold(found.name, entry);
        if (entry < 4) got.push_back(found.name.FileName());
        // A path marks the held name as written; nullopt releases it for a later entry.
        names.Settle(entry, entry == 1 ? std::nullopt : std::optional(found.name.Path()));
    }
    // Entry 1 failed: the next one took its name.
    EXPECT_EQ(got, (std::vector<std::string>{"x 2.jpg", "x 4.jpg", "x 4.jpg", "x 5.jpg"}));
    // Entry 4999 got 5001, so 5002 is next. The loop creates no files, so these numbers can only
    // come from memory.
    EXPECT_EQ(names.FirstFree(x).name.FileName(), "x 5002.jpg");
    EXPECT_EQ(names.FolderLooks(), 1u);
    // A name held by an entry still converting is decided by that entry.
    const NumberedName y{dir.path(), "y", "", 0};
    names.Hold(y, 9000);
    EXPECT_EQ(names.FirstFree(y).holder, std::optional<size_t>(9000));
    // x.jpg was in the folder listing, which UseOf tells apart from a name this run has written
    // itself.
    EXPECT_EQ(names.UseOf(x), OutputNames::Use::Existing);
    names.Settle(9000, y.Path());
    // An empty extension adds no dot, so the numbered form is "y 1".
    EXPECT_EQ(names.FirstFree(y).name.FileName(), "y 1");
    EXPECT_EQ(names.UseOf(y), OutputNames::Use::Written);
    EXPECT_EQ(names.FolderLooks(), 1u);
}

}  // namespace
}  // namespace tamsel
