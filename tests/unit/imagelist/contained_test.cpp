// Listing files whose header reading or thumbnail crashes or hangs: the file is skipped (or shown
// without a thumbnail) with the reason, the scan goes on, Cancel ends the wait, and the slow file
// is named. The misbehaving readers are
// stand-ins: this test program's workers abort on a file named "crash-on-purpose…" and stall on
// one named "hang-on-purpose…" (tests/support/main.cpp). And format detection runs only the
// recognisers of the loaders in use.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/internal.h"
#include "images.h"
#include "tamsel/encode/formats.h"
#include "tamsel/imagelist/imagelist.h"
#include "tamsel/imagelist/thumbnails.h"
#include "tamsel/util/worker.h"
#include "testsupport.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

class Watch : public ScanObserver {
  public:
    void OnSkipped(const fs::path& path, const std::string& reason) override {
        reasons[path.filename().string()] = reason;
    }
    void OnSlowFile(const fs::path& path) override {
        slow.push_back(path.filename().string());
        if (cancelWhenSlow) cancelWhenSlow->store(true);
    }
    std::map<std::string, std::string> reasons;
    std::vector<std::string> slow;
    std::atomic<bool>* cancelWhenSlow = nullptr;
};

class ContainedScan : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(CanHostWorkers());
        for (const char* name : {"a.png", "crash-on-purpose.png", "hang-on-purpose.png", "b.png"})
            test::SaveImage(test::MakePattern(8, 6), dir.path() / name, "pngsave");
    }
    void TearDown() override {
        SetProbeTimeLimit(0);
        SetProbeReaders(1);
    }
    TempDir dir;
};

TEST_F(ContainedScan, ACrashingOrHangingFileIsSkippedWithTheReason) {
    SetProbeTimeLimit(2);
    Watch watch;
    const std::vector<ImageListItem> found = ScanPaths({dir.path()}, true, nullptr, &watch);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].ImageURL, dir.path() / "a.png");
    EXPECT_EQ(found[1].ImageURL, dir.path() / "b.png");
    EXPECT_EQ(found[1].Width, 8.0f);
    EXPECT_EQ(found[1].ParentFolderName, dir.path());
    EXPECT_EQ(watch.reasons["crash-on-purpose.png"], "the decoder crashed on this file");
    EXPECT_EQ(watch.reasons["hang-on-purpose.png"], "took longer than 2 s to read");
    EXPECT_EQ(watch.slow, std::vector<std::string>{"hang-on-purpose.png"});
}

// Headers are read many files to a worker: a crash in the middle of such a batch costs the
// crashing file alone, the files around it get their own sizes, and what the scan reports stays
// in path order, a link skipped between the files included.
TEST(ContainedBatch, ACrashCostsOnlyItsFileAndTheOrderHolds) {
    ASSERT_TRUE(CanHostWorkers());
    TempDir dir;
    struct Entry {
        std::string name;
        int width;  // 0: the worker crashes on it
    };
    std::vector<Entry> entries;
    for (int i = 0; i < 40; ++i) {
        char name[40];
        const bool crash = i == 5 || i == 6 || i == 21 || i == 39;
        std::snprintf(name, sizeof name, crash ? "f%02d-crash-on-purpose.png" : "f%02d.png", i);
        entries.push_back({name, crash ? 0 : 3 + i});
        if (!crash)
            ASSERT_TRUE(test::RunProgram({"convert", "-size", std::to_string(3 + i) + "x5",
                                          "xc:#336699", (dir.path() / name).string()}));
        else
            test::WriteFile(dir.path() / name, "not read: the worker crashes first");
    }
    fs::create_directory(dir.path() / "folder");
    fs::create_directory_symlink(dir.path() / "folder", dir.path() / "f10-link");
    struct Log : ScanObserver {
        void OnAccepted(const ImageListItem& item) override {
            events.push_back(fs::path(item.ImageURL).filename().string() + " " +
                             std::to_string(static_cast<int>(item.Width)));
        }
        void OnSkipped(const fs::path& path, const std::string& reason) override {
            events.push_back(path.filename().string() + ": " + reason);
        }
        std::vector<std::string> events;
    } log;
    const std::vector<ImageListItem> found = ScanPaths({dir.path()}, false, nullptr, &log);

    std::vector<std::string> expected;
    size_t accepted = 0;
    for (const Entry& entry : entries) {
        if (entry.name == "f10.png")
            expected.push_back(
                "f10-link: symbolic link to a folder: "
                "not followed");
        if (entry.width == 0) {
            expected.push_back(entry.name + ": the decoder crashed on this file");
            continue;
        }
        expected.push_back(entry.name + " " + std::to_string(entry.width));
        ASSERT_LT(accepted, found.size());
        EXPECT_EQ(found[accepted].ImageURL, dir.path() / entry.name);
        EXPECT_EQ(found[accepted].Width, entry.width);
        EXPECT_EQ(found[accepted].Height, 5.0f);
        ++accepted;
    }
    EXPECT_EQ(found.size(), accepted);
    EXPECT_EQ(log.events, expected);
}

// Hostile files cost little: a small file whose reader stalls is given a few seconds, not the
// whole limit, and two of them are read at once when the run has two jobs (both are slow
// before either is given up), while the observer still hears the verdicts in path order.
TEST_F(ContainedScan, SmallStallingFilesAreReadSideBySideAndGivenUpSoon) {
    TempDir folder;
    for (const char* name : {"a-hang-on-purpose.png", "b-hang-on-purpose.png", "c.png"})
        test::SaveImage(test::MakePattern(8, 6), folder.path() / name, "pngsave");
    SetProbeReaders(2);
    struct Log : ScanObserver {
        void OnAccepted(const ImageListItem& item) override {
            Add(fs::path(item.ImageURL).filename().string());
        }
        void OnSkipped(const fs::path& path, const std::string& reason) override {
            Add(path.filename().string() + ": " + reason);
        }
        void OnSlowFile(const fs::path& path) override { Add("slow"); }
        void Add(std::string event) {
            std::lock_guard lock(mutex);
            events.push_back(std::move(event));
        }
        std::mutex mutex;
        std::vector<std::string> events;
    } log;
    const std::vector<ImageListItem> found = ScanPaths({folder.path()}, false, nullptr, &log);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(log.events, (std::vector<std::string>{
                              "slow", "slow", "a-hang-on-purpose.png: took longer than 3 s to read",
                              "b-hang-on-purpose.png: took longer than 3 s to read", "c.png"}));
}

// The main process hands no outside file to LibRaw: the scan's header readers (workers) tell
// camera RAW files apart, a DNG from a TIFF picture of a camera maker, and "keep the format"
// goes by the entries. The hook counts LibRaw's use in this process, as reading a file here
// shows it would.
std::atomic<int> g_rawOpenedHere{0};
void CountRawOpen() {
    ++g_rawOpenedHere;
}

TEST_F(ContainedScan, CameraRawIsToldApartOnlyInTheHeaderReaders) {
    TempDir folder;
    test::MakeDng(folder.path() / "photo.dng");
    const fs::path scan = folder.path() / "scan.tif";
    test::SaveImage((test::MakePattern(40, 30, 1) * 257).cast(VIPS_FORMAT_USHORT), scan,
                    "tiffsave");
    ASSERT_TRUE(test::RunProgram(
        {"exiftool", "-q", "-overwrite_original", "-Make=Canon", "-Model=EOS 5D", scan.string()}));
    engine::SetRawOpenHookForTesting(&CountRawOpen);
    const std::vector<ImageListItem> found = ScanPaths({folder.path()}, false, nullptr, nullptr);
    std::vector<std::string> kept;
    for (const ImageListItem& item : found)
        kept.push_back(
            ResolveOutputFormat(output_type::kKeep, item.ImageURL, item.CameraRaw).extension);
    const int openedHere = g_rawOpenedHere.load();
    (void)MakeImageListItem(folder.path() / "photo.dng", std::nullopt);  // in this process
    engine::SetRawOpenHookForTesting(nullptr);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_TRUE(found[0].CameraRaw);
    EXPECT_FALSE(found[1].CameraRaw);
    EXPECT_EQ(kept, (std::vector<std::string>{"jpg", "tif"}));
    EXPECT_EQ(openedHere, 0);
    EXPECT_GT(g_rawOpenedHere.load(), 0) << "the hook does not see LibRaw being used";
}

TEST_F(ContainedScan, CancelEndsTheWaitForASlowFile) {
    std::atomic<bool> cancel{false};
    Watch watch;
    watch.cancelWhenSlow = &cancel;
    // Only Cancel can end this wait before the default limit.
    const std::vector<ImageListItem> found = ScanPaths({dir.path()}, true, &cancel, &watch);
    ASSERT_EQ(found.size(), 2u);  // a.png and b.png come first in name order
    EXPECT_EQ(found[1].ImageURL, dir.path() / "b.png");
    EXPECT_EQ(watch.slow, std::vector<std::string>{"hang-on-purpose.png"});
}

// Thumbnails are made in worker processes too: a file that crashes its decoder costs its
// thumbnail (and gets a fail entry, so that it is not tried again), one that hangs is given up
// after the time limit without a fail entry (another time it may be read), and the files after
// them get theirs.
TEST_F(ContainedScan, ThumbnailsOfCrashingOrHangingFilesFailAlone) {
    SetProbeTimeLimit(1);  // thumbnails get twice that
    TempDir root;
    ThumbnailCache cache(root.path(), "tamsel-test");
    ContainedThumbnailMaker maker;
    const ThumbnailMaker make = [&](const fs::path& file, int box, const EngineLimits& limits) {
        return maker.Make(file, box, limits);
    };
    struct Case {
        const char* name;
        ThumbnailOrigin origin;
        const char* error;
        bool failEntry;
    };
    for (const Case& c : {Case{"a.png", ThumbnailOrigin::Made, "", false},
                          Case{"crash-on-purpose.png", ThumbnailOrigin::Failed,
                               "the decoder crashed on this file", true},
                          Case{"hang-on-purpose.png", ThumbnailOrigin::Failed,
                               "took longer than 2 s to read", false},
                          Case{"b.png", ThumbnailOrigin::Made, "", false}}) {
        SCOPED_TRACE(c.name);
        const ThumbnailResult result =
            cache.Get(dir.path() / c.name, ThumbnailFlavor::Normal, {}, make);
        EXPECT_EQ(result.origin, c.origin);
        EXPECT_EQ(result.error, c.error);
        if (c.origin == ThumbnailOrigin::Made) {
            EXPECT_EQ(result.image.width, 8);
            EXPECT_EQ(result.image.height, 6);
            EXPECT_EQ(result.image.rgba.size(), 8u * 6 * 4);
        }
        EXPECT_EQ(fs::exists(cache.FailEntryPath(dir.path() / c.name)), c.failEntry);
    }
    // The fail entry answers from now on: no worker is asked (it would crash again).
    EXPECT_EQ(
        cache.Get(dir.path() / "crash-on-purpose.png", ThumbnailFlavor::Normal, {}, make).error,
        "cannot read the image");
}

// Whether a failed thumbnail gets a fail entry follows the kind of the failure, made in this
// process or in a worker: a damaged file gets one, a file only too large for the pixel limit
// none, and with a larger limit it is read.
TEST_F(ContainedScan, OnlyFilesThatCannotBeReadGetFailEntries) {
    test::WriteFile(dir.path() / "damaged.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16));
    ContainedThumbnailMaker maker;
    const ThumbnailMaker inWorker = [&](const fs::path& file, int box, const EngineLimits& limits) {
        return maker.Make(file, box, limits);
    };
    EngineLimits small;
    small.maxPixels = 10;
    struct Case {
        const char* name;
        bool contained;
        EngineLimits limits;
        FailureKind kind;
        bool failEntry;
    };
    for (const Case& c : {Case{"a.png", false, small, FailureKind::TooLarge, false},
                          Case{"a.png", true, small, FailureKind::TooLarge, false},
                          Case{"damaged.png", false, {}, FailureKind::Failed, true},
                          Case{"damaged.png", true, {}, FailureKind::Failed, true}}) {
        SCOPED_TRACE(std::string(c.name) + (c.contained ? " in a worker" : " here"));
        const fs::path file = dir.path() / c.name;
        const ThumbnailMaker make = c.contained ? inWorker : ThumbnailMaker(&MakeThumbnail);
        const Result<ThumbnailImage> made = make(file, 128, c.limits);
        ASSERT_FALSE(made);
        EXPECT_EQ(made.kind(), c.kind) << made.message();
        TempDir root;
        ThumbnailCache cache(root.path(), "tamsel-test");
        EXPECT_EQ(cache.Get(file, ThumbnailFlavor::Normal, c.limits, make).origin,
                  ThumbnailOrigin::Failed);
        EXPECT_EQ(fs::exists(cache.FailEntryPath(file)), c.failEntry);
        if (!c.failEntry) {
            EXPECT_EQ(cache.Get(file, ThumbnailFlavor::Normal, {}, make).origin,
                      ThumbnailOrigin::Made);
        }
    }
}

// A link planted in the cache (at "fail" or "normal") is not followed: nothing is written or
// read where it points.
TEST(ThumbnailCacheLinks, APlantedFolderLinkIsNotFollowed) {
    TempDir dir, root, elsewhere;
    test::SaveImage(test::MakePattern(8, 6), dir.path() / "a.png", "pngsave");
    test::WriteFile(dir.path() / "damaged.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16));
    fs::create_directory_symlink(elsewhere.path(), root.path() / "fail");
    fs::create_directory_symlink(elsewhere.path(), root.path() / "normal");
    ThumbnailCache cache(root.path(), "tamsel-test");
    EXPECT_EQ(
        cache.Get(dir.path() / "damaged.png", ThumbnailFlavor::Normal, {}, &MakeThumbnail).origin,
        ThumbnailOrigin::Failed);
    EXPECT_EQ(cache.Get(dir.path() / "a.png", ThumbnailFlavor::Normal, {}, &MakeThumbnail).origin,
              ThumbnailOrigin::Memory);
    EXPECT_EQ(test::FolderNames(elsewhere.path()), std::vector<std::string>{});
}

TEST_F(ContainedScan, CancelEndsTheWaitForASlowThumbnail) {
    std::atomic<bool> cancel{true};
    ContainedThumbnailMaker maker(&cancel);
    const Result<ThumbnailImage> made = maker.Make(dir.path() / "hang-on-purpose.png", 128);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.message(), "cancelled");
    EXPECT_EQ(made.kind(), FailureKind::Cancelled);
}

TEST(FormatDetection, RunsNoRecogniserOfABlockedLoader) {
    // Gzip data with bytes after it, named like a photo: the SVG loader's recogniser inflates
    // such data (and can spin on it), but the SVG loader is blocked, so it is never asked.
    TempDir dir;
    const fs::path file = dir.path() / "photo.jpg";
    test::WriteFile(file, std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff\xab\x56\x4a\x54"
                                      "\xb2\x8a\x36\x8c\xad\x05\x00\x5a\x46\x9c\xbb\x09\x00\x00"
                                      "\x00tail",
                                      33));
    EXPECT_FALSE(ProbeImageFile(file).has_value());
}

}  // namespace
}  // namespace tamsel
