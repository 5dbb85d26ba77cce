// Tests of the file test, the probe, the folder scan and the table's orderings.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <map>
#include <tuple>

#include "imagelist/internal.h"
#include "images.h"
#include "tamsel/imagelist/imagelist.h"
#include "testsupport.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Parent folders are created first, so a nested path such as "sub/deeper/f.jpg" works in one call.
// The saver is named outright, so the content is PNG whatever the extension says: MakeTree's
// "d.jpg" and "f.jpg" hold PNG data.
void MakePng(const fs::path& path, int width = 8, int height = 6) {
    fs::create_directories(path.parent_path());
    test::SaveImage(test::MakePattern(width, height), path, "pngsave");
}

void MakeWebP(const fs::path& path, int width, int height) {
    fs::create_directories(path.parent_path());
    test::SaveImage(test::MakePattern(width, height), path, "webpsave");
}

// The paths are shortened as text, without asking the file system, so an entry reached through a
// link shows the link's own name and not its target's.
std::vector<std::string> RelativePaths(const std::vector<ImageListItem>& items,
                                       const fs::path& base) {
    std::vector<std::string> out;
    for (const ImageListItem& item : items) out.push_back(item.ImageURL.lexically_relative(base));
    return out;
}

// Collects what a scan reports.
class Recorder : public ScanObserver {
  public:
    void OnEntrySeen() override { ++seen; }
    void OnAccepted(const ImageListItem& item) override {
        ++accepted;
        // The cancel test hands ScanPaths a pointer to this flag, so the scan is cancelled from
        // inside its own callback, at a known point: right after the first accepted entry.
        if (cancelAfterFirst) cancel = true;
    }
    void OnSkipped(const fs::path& path, const std::string& reason) override {
        // The key is the bare file name, so of two skipped entries with the same name in different
        // folders only the later reason stays. A test that looks up a reason needs names that are
        // unique in its tree.
        skipped[path.filename()] = reason;
    }
    int seen = 0;
    int accepted = 0;
    // Looking up a name with [] inserts an empty reason when nothing was reported, so a missing
    // report fails the comparison. Where a test asks whether a report exists at all, it has to use
    // count().
    std::map<std::string, std::string> skipped;
    bool cancelAfterFirst = false;
    std::atomic<bool> cancel{false};
};

TEST(FileTest, ExtensionsExclusionsAndTheProbe) {
    TempDir dir;
    // The bytes of one real PNG are read back, so that the table can put true image content under
    // any name and a verdict then depends on the name alone.
    const std::string png = [&] {
        MakePng(dir / "source.png");
        return test::ReadFile(dir / "source.png");
    }();
    struct Case {
        const char* name;
        std::string bytes;
        // The two columns differ only for "fake.jpg": its listed extension satisfies the file test
        // without a look at the content, and only the probe finds that there is no image in it.
        bool supported;  // the file test
        bool entry;      // an entry is made (the probe succeeds too)
    } cases[] = {
        {"photo.jpg", "", false, false},            // empty
        {"photo2.jpg", png, true, true},            // accepted by extension, probed by content
        {"IMG_0001.JPG", png, true, true},          // extensions compare without case
        {"fake.jpg", "not an image", true, false},  // passes the test, fails the probe
        {"scan.PDF", png, false, false},            // excluded spelling
        {"notes.txt", png, false, false},
        {"scan.Pdf", png, true, true},  // no listed spelling: the probe decides
        {"scan2.Pdf", "%PDF-garbage", false, false},
        {"picture", png, true, true},  // no extension: probed
        {"readme", "plain text", false, false},
    };
    for (const Case& c : cases) {
        test::WriteFile(dir / c.name, c.bytes);
        EXPECT_EQ(IsSupportedImageFile(dir / c.name), c.supported) << c.name;
        EXPECT_EQ(MakeImageListItem(dir / c.name, std::nullopt).has_value(), c.entry) << c.name;
    }
}

TEST(FileTest, OnlyRegularFilesAndTheirLinks) {
    TempDir dir;
    MakePng(dir / "real.png");
    // Opening a pipe for reading waits for a writer, and none ever comes here, so the file type
    // has to be checked before anything is opened.
    ASSERT_EQ(mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);  // must not block
    fs::create_directories(dir / "folder.jpg");
    fs::create_symlink(dir / "real.png", dir / "link.png");
    fs::create_symlink(dir / "missing.png", dir / "dangling.png");
    // Each of the two links names the other, so resolving either ends in an error. The file test
    // has to turn that into a plain "no".
    fs::create_symlink(dir / "loop2.jpg", dir / "loop1.jpg");
    fs::create_symlink(dir / "loop1.jpg", dir / "loop2.jpg");
    test::WriteFile(dir / "empty.png", "");
    // A link has a size of its own, the length of its target's path, so emptiness must be judged
    // on the file it leads to.
    fs::create_symlink(dir / "empty.png", dir / "to-empty.png");

    EXPECT_FALSE(IsSupportedImageFile(dir / "pipe.jpg"));
    EXPECT_FALSE(IsSupportedImageFile(dir / "folder.jpg"));
    EXPECT_FALSE(IsSupportedImageFile(dir / "dangling.png"));
    EXPECT_FALSE(IsSupportedImageFile(dir / "loop1.jpg"));
    EXPECT_FALSE(IsSupportedImageFile(dir / "to-empty.png"));
    EXPECT_FALSE(IsSupportedImageFile(dir / "nothing-here.png"));
    // The probe is called without the file test in front of it, so it has to refuse the pipe by
    // itself.
    EXPECT_FALSE(ProbeImageFile(dir / "pipe.jpg"));
    std::optional<ImageListItem> linked = MakeImageListItem(dir / "link.png", std::nullopt);
    ASSERT_TRUE(linked);
    EXPECT_EQ(linked->ImageURL, dir / "link.png");  // the link's own path is the entry
    EXPECT_EQ(linked->Width, 8);
}

// JPEG photos, and camera RAW files (a DNG, named as nothing in particular).
TEST(Probe, SidewaysOrientationsSwapTheSize) {
    TempDir dir;
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const fs::path file = dir / ("o" + std::to_string(orientation) + ".jpg");
        test::MakeJpegWithExif(file, 40, 30, orientation);
        test::DngSpec dng;
        dng.orientation = orientation;
        const fs::path raw = dir / ("o" + std::to_string(orientation) + ".data");
        test::MakeDng(raw, dng);
        // Orientations 5 to 8 include a quarter turn, so the upright picture has its sides
        // exchanged. With orientation 6 the 40x30 JPEG is expected as 30x40 and the 64x48 RAW file
        // as 48x64; with orientation 3, a half turn, both sizes stay.
        const bool sideways = orientation >= 5;
        for (auto [path, width, height, dpi] :
             {std::tuple{file, 40, 30, 300}, std::tuple{raw, 64, 48, 72}}) {
            std::optional<ProbeResult> probe = ProbeImageFile(path);
            ASSERT_TRUE(probe) << path;
            EXPECT_EQ(probe->width, sideways ? height : width) << path;
            EXPECT_EQ(probe->height, sideways ? width : height) << path;
            EXPECT_EQ(probe->resolution, dpi) << path;
        }
    }
}

TEST(Probe, ResolutionIsRoundedAnd72WhenNoneIsStated) {
    TempDir dir;
    // The image library counts in pixels per millimetre, hence the division by 25.4. The
    // horizontal value comes back as 299.6 per inch and rounds to 300, where cutting off the
    // fraction would give 299. The vertical value is set to 150 so that reading the wrong axis
    // shows.
    vips::VImage image = test::MakePattern(10, 10).copy(
        vips::VImage::option()->set("xres", 299.6 / 25.4)->set("yres", 150 / 25.4));
    test::SaveImage(image, dir / "a.tif", "tiffsave");
    std::optional<ProbeResult> tiff = ProbeImageFile(dir / "a.tif");
    ASSERT_TRUE(tiff);
    EXPECT_EQ(tiff->resolution, 300);  // horizontal, rounded

    // A PPM header has no field for a resolution, so the default has to step in. The six bytes
    // after the header are the 2x1 pixels at three bytes each.
    test::WriteFile(dir / "b.ppm", std::string("P6\n2 1\n255\n") + std::string(6, '\x7f'));
    std::optional<ProbeResult> ppm = ProbeImageFile(dir / "b.ppm");
    ASSERT_TRUE(ppm);
    EXPECT_EQ(ppm->width, 2);
    EXPECT_EQ(ppm->resolution, 72);
}

// Makes the image library refuse WebP for one test, as some builds do.
class WebPLoaderBlocked {
  public:
    // The block covers the whole process and the loaders derived from this class, not just one
    // call.
    WebPLoaderBlocked() { vips_operation_block_set("VipsForeignLoadWebp", TRUE); }
    // Lifting the block in the destructor keeps it to one scope, even when a failed ASSERT leaves
    // the test early. Otherwise later tests in this process could not load WebP.
    ~WebPLoaderBlocked() { vips_operation_block_set("VipsForeignLoadWebp", FALSE); }
};

TEST(Probe, WebPHeaderWhenTheReaderRefuses) {
    TempDir dir;
    MakeWebP(dir / "pic.webp", 21, 13);
    // The header reader is called directly while the normal loader still works, so its own result
    // is checked apart from the fallback that leads to it.
    std::optional<ProbeResult> direct = detail::ProbeWebPHeader(dir / "pic.webp");
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->width, 21);
    EXPECT_EQ(direct->height, 13);
    EXPECT_EQ(direct->resolution, 72);

    test::WriteFile(dir / "empty.webp", "");
    test::WriteFile(dir / "garbage.webp", "RIFF\x10\0\0\0WEBPjunk");
    EXPECT_FALSE(detail::ProbeWebPHeader(dir / "empty.webp"));
    EXPECT_FALSE(detail::ProbeWebPHeader(dir / "garbage.webp"));

    // From here to the end of the test the library refuses WebP, so the 21x13 below can only come
    // from the header reader.
    WebPLoaderBlocked blocked;
    std::optional<ImageListItem> item = MakeImageListItem(dir / "pic.webp", std::nullopt);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->Width, 21);
    EXPECT_EQ(item->Height, 13);
    EXPECT_EQ(item->Resolution, 72);
    EXPECT_FALSE(MakeImageListItem(dir / "empty.webp", std::nullopt));
    EXPECT_FALSE(MakeImageListItem(dir / "garbage.webp", std::nullopt));
}

// top/ a.jpg b9.png b10.png sub/d.jpg sub/deeper/f.jpg, plus what must never become an entry.
void MakeTree(const fs::path& top) {
    // The files are made out of order, "b10" ahead of "b9", so a scan that returned them as
    // created would fail. The pair also tells number order from plain text order, which would put
    // "b10" first.
    MakePng(top / "b10.png");
    MakePng(top / "b9.png");
    test::MakeJpegWithExif(top / "a.jpg", 12, 10);
    MakePng(top / "sub" / "d.jpg");
    MakePng(top / "sub" / "deeper" / "f.jpg");
    MakePng(top / "sub-2" / "g.png");
    MakePng(top / ".hidden.png");
    MakePng(top / ".hiddendir" / "c.png");
    MakePng(top / "sub" / ".e.png");
    test::WriteFile(top / "empty.jpg", "");
    test::WriteFile(top / "notes.txt", "text");
}

TEST(Scan, FolderInPathOrderWithoutHiddenEntries) {
    TempDir dir;
    MakeTree(dir / "top");
    Recorder recorder;
    // Given with a trailing separator: the entries record the folder without it.
    std::vector<ImageListItem> items =
        ScanPaths({dir.path().string() + "/top/"}, true, nullptr, &recorder);
    // Path order: a folder's files before its sub-folders', and "sub-2" between "sub" and
    // "sub/deeper" because '-' sorts before '/'.
    EXPECT_EQ(RelativePaths(items, dir / "top"),
              (std::vector<std::string>{"a.jpg", "b9.png", "b10.png", "sub/d.jpg", "sub-2/g.png",
                                        "sub/deeper/f.jpg"}));
    // Files from "sub/deeper" record the chosen folder too, not the sub-folder they lie in.
    for (const ImageListItem& item : items) {
        ASSERT_TRUE(item.ParentFolderName);
        EXPECT_EQ(*item.ParentFolderName, dir / "top");
    }
    // The scan order must equal the table's ascending path order, so sorting a fresh scan moves
    // nothing.
    std::vector<ImageListItem> sorted = items;
    SortItemsByPath(sorted, true);
    EXPECT_EQ(RelativePaths(sorted, dir / "top"), RelativePaths(items, dir / "top"));

    EXPECT_EQ(items[0].Width, 12);
    EXPECT_EQ(items[0].Resolution, 300);
    EXPECT_EQ(recorder.accepted, 6);
    // top: 7 visible entries (3 images, 2 files, 2 folders); sub: 2; deeper: 1; sub-2: 1.
    EXPECT_EQ(recorder.seen, 11);
    EXPECT_EQ(recorder.skipped["empty.jpg"], "empty file");
    EXPECT_NE(recorder.skipped["notes.txt"].find("excluded"), std::string::npos);
    // Hidden entries are passed over silently: they are missing from the count of 11 above and get
    // no reason either.
    EXPECT_FALSE(recorder.skipped.count(".hidden.png"));
}

TEST(Scan, RecursionOff) {
    TempDir dir;
    MakeTree(dir / "top");
    Recorder recorder;
    std::vector<ImageListItem> items = ScanPaths({dir / "top"}, false, nullptr, &recorder);
    EXPECT_EQ(RelativePaths(items, dir / "top"),
              (std::vector<std::string>{"a.jpg", "b9.png", "b10.png"}));
    EXPECT_EQ(recorder.seen, 7);  // the sub-folders are seen, not entered
}

TEST(Scan, PathsInTheGivenOrderAndFilesOnTheirOwn) {
    TempDir dir;
    MakePng(dir / "z.png");
    MakePng(dir / "folder" / "y.png");
    MakePng(dir / "a.png");
    Recorder recorder;
    // "a.png" is given twice and yields two entries, as duplicates are kept. "gone.png" does not
    // exist: it is reported as skipped and does not end the scan.
    std::vector<ImageListItem> items =
        ScanPaths({dir / "z.png", dir / "folder", dir / "a.png", dir / "a.png", dir / "gone.png"},
                  true, nullptr, &recorder);
    EXPECT_EQ(RelativePaths(items, dir.path()),
              (std::vector<std::string>{"z.png", "folder/y.png", "a.png", "a.png"}));
    // Only an entry found through a folder has a parent folder; files given by their own path have
    // none.
    EXPECT_FALSE(items[0].ParentFolderName);
    EXPECT_TRUE(items[1].ParentFolderName);
    EXPECT_FALSE(items[3].ParentFolderName);
    EXPECT_TRUE(recorder.skipped.count("gone.png"));
}

TEST(Scan, LinksAreNotFollowedIntoFolders) {
    TempDir dir;
    MakePng(dir / "top" / "a.png");
    MakePng(dir / "elsewhere" / "outside.png");
    // This link points back at the folder that holds it, so a walk that followed it would come
    // round to the same files again.
    fs::create_directory_symlink(dir / "top", dir / "top" / "loop");
    fs::create_directory_symlink(dir / "elsewhere", dir / "top" / "away");
    fs::create_symlink(dir / "elsewhere" / "outside.png", dir / "top" / "linked.png");
    fs::create_symlink(dir / "top" / "nothing.png", dir / "top" / "dangling.png");
    Recorder recorder;
    std::vector<ImageListItem> items = ScanPaths({dir / "top"}, true, nullptr, &recorder);
    EXPECT_EQ(RelativePaths(items, dir / "top"), (std::vector<std::string>{"a.png", "linked.png"}));
    EXPECT_NE(recorder.skipped["loop"].find("not followed"), std::string::npos);
    EXPECT_NE(recorder.skipped["away"].find("not followed"), std::string::npos);
    EXPECT_EQ(recorder.skipped["dangling.png"], "dangling symbolic link");

    // The folder the user chose may itself be a link.
    std::vector<ImageListItem> viaLink = ScanPaths({dir / "top" / "away"}, true);
    ASSERT_EQ(viaLink.size(), 1u);
    EXPECT_EQ(viaLink[0].ImageURL, dir / "top" / "away" / "outside.png");
}

TEST(Scan, UnreadableFolderIsReportedAndTheWalkGoesOn) {
    // Permission bits do not stop root, so the locked folder would be read and the expectations
    // below would fail.
    if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    TempDir dir;
    MakePng(dir / "top" / "locked" / "x.png");
    MakePng(dir / "top" / "open" / "y.png");
    ASSERT_EQ(chmod((dir / "top" / "locked").c_str(), 0), 0);
    Recorder recorder;
    std::vector<ImageListItem> items = ScanPaths({dir / "top"}, true, nullptr, &recorder);
    // The permissions come back before any check, because a folder with mode 0 can be neither
    // listed nor emptied when the temporary tree is cleared away.
    chmod((dir / "top" / "locked").c_str(), 0700);
    EXPECT_EQ(RelativePaths(items, dir / "top"), (std::vector<std::string>{"open/y.png"}));
    EXPECT_NE(recorder.skipped["locked"].find("cannot read folder"), std::string::npos);
}

TEST(Scan, CancelKeepsWhatWasFound) {
    TempDir dir;
    MakeTree(dir / "top");
    Recorder recorder;
    // The flag goes up when "a.jpg", the first in path order, is accepted. That entry is still
    // returned, while the other files and the second pass over the same folder are not.
    recorder.cancelAfterFirst = true;
    std::vector<ImageListItem> items =
        ScanPaths({dir / "top", dir / "top"}, true, &recorder.cancel, &recorder);
    EXPECT_EQ(RelativePaths(items, dir / "top"), (std::vector<std::string>{"a.jpg"}));
}

// A width or height left at 0 stands for an unknown size in the orderings below.
ImageListItem Item(const char* path, float width = 0, float height = 0) {
    ImageListItem item;
    item.ImageURL = path;
    item.Width = width;
    item.Height = height;
    return item;
}

TEST(Ordering, PathsByFolderThenName) {
    std::vector<ImageListItem> items = {Item("/a/x/b.jpg"), Item("/a/B.jpg"), Item("/a/x/a10.jpg"),
                                        Item("/a/x/a9.jpg"), Item("")};
    SortItemsByPath(items, true);
    std::vector<std::string> ascending;
    for (const auto& item : items) ascending.push_back(item.ImageURL);
    EXPECT_EQ(ascending, (std::vector<std::string>{"/a/B.jpg", "/a/x/a9.jpg", "/a/x/a10.jpg",
                                                   "/a/x/b.jpg", ""}));

    // Descending order reverses the named paths only; the entry with an empty path stays last in
    // both directions.
    SortItemsByPath(items, false);
    std::vector<std::string> descending;
    for (const auto& item : items) descending.push_back(item.ImageURL);
    EXPECT_EQ(descending, (std::vector<std::string>{"/a/x/b.jpg", "/a/x/a10.jpg", "/a/x/a9.jpg",
                                                    "/a/B.jpg", ""}));

    EXPECT_EQ(CompareItemPaths(Item(""), Item(""), true), 0);
    EXPECT_EQ(CompareItemPaths(Item("/a/b.jpg"), Item("/a/b.jpg"), false), 0);
    // Names that differ only in case must not compare as equal, or their order would be left to
    // chance.
    EXPECT_NE(CompareItemPaths(Item("/a/b.jpg"), Item("/a/B.jpg"), true), 0);
}

TEST(Ordering, SizesUnknownLastAndEqualNeverSame) {
    // "big" and "bigToo" share the width 4000 but differ in height, 3000 against 10. By width they
    // are a tie that must still be decided, -1 ascending and 1 descending; by height the sizes
    // decide.
    const ImageListItem big = Item("/big", 4000, 3000), small = Item("/small", 800, 600),
                        unknown = Item("/unknown"), bigToo = Item("/big2", 4000, 10);
    struct Case {
        const ImageListItem& a;
        const ImageListItem& b;
        SizeKey key;
        bool ascending;
        int expected;
    } cases[] = {
        {small, big, SizeKey::Width, true, -1},    {small, big, SizeKey::Width, false, 1},
        {big, small, SizeKey::Height, true, 1},    {unknown, big, SizeKey::Width, true, 1},
        {unknown, big, SizeKey::Width, false, 1},  {big, unknown, SizeKey::Width, true, -1},
        {big, unknown, SizeKey::Width, false, -1}, {unknown, unknown, SizeKey::Width, true, 0},
        {big, bigToo, SizeKey::Width, true, -1},   {big, bigToo, SizeKey::Width, false, 1},
        {big, bigToo, SizeKey::Height, true, 1},
    };
    for (const Case& c : cases) {
        // The exact values -1, 0 and 1 are compared, not just the sign. An unknown size gives 1
        // against "big" in both directions, so the direction must not be applied to that case.
        EXPECT_EQ(CompareItemSizes(c.a, c.b, c.key, c.ascending), c.expected)
            << c.a.ImageURL << " vs " << c.b.ImageURL
            << (c.ascending ? " ascending" : " descending");
    }
}

}  // namespace
}  // namespace tamsel
