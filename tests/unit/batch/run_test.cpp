// The per-entry sequence of a run: names, counters, mirrored folders, failures and cancel.
#include <gtest/gtest.h>

#include "images.h"
#include "tamsel/batch/run.h"
#include "tamsel/engine/engine.h"
#include "tamsel/imagelist/imagelist.h"
#include "testsupport.h"

namespace tamsel {
namespace {

using test::TempDir;

// Runs RunBatch on small generated pictures and compares the summary, the files in the destination
// and the calls the observer received. The observer writes down each start and end, counts
// finished entries and answers the cancel question from that count, so a test fixes in advance how
// far a run gets. The fixture starts the engine, builds list items and turns options into a
// request. Each test creates its sources, passes options and request together to RunBatch, and
// then looks into dst.
class RecordingObserver : public RunObserver {
  public:
    size_t cancelAfter = SIZE_MAX;  // entries finished before Cancel is pressed
    std::vector<std::string> events;
    void OnEntryStarted(size_t index, size_t total, const std::filesystem::path& source) override {
        events.push_back("start " + std::to_string(index) + "/" + std::to_string(total) + " " +
                         source.filename().string());
    }
    void OnEntryFinished(size_t index, const FileResult& result) override {
        events.push_back("end " + std::to_string(index));
        ++finished_;
    }
    // With cancelAfter at 0 this is true before anything has finished; with SIZE_MAX no real run
    // gets there.
    bool IsCancelled() override { return finished_ >= cancelAfter; }

  private:
    // Not reset between runs: an observer used for a second run goes on counting from the first.
    size_t finished_ = 0;
};

class Run : public ::testing::Test {
  protected:
    // A failed assertion in SetUp skips the test body, so no test goes on without the engine.
    void SetUp() override { ASSERT_TRUE(InitializeEngine()); }

    // The parent is the folder whose inner structure is mirrored below the destination. Without
    // one, the output goes into the destination itself.
    ImageListItem Item(const std::filesystem::path& file,
                       std::optional<std::filesystem::path> parent = std::nullopt) {
        return ImageListItem{file, std::move(parent), 0, 0, 72};
    }

    static ImageConversion Request(const BatchOptions& options) {
        RequestCheck check = IsConversionOptionsValid(options);
        // ASSERT needs a function returning void, so this only records a failure and the next line
        // still dereferences checked. Callers have to pass options that are accepted.
        EXPECT_TRUE(check.ok());
        return check.checked->request;
    }

    // GoogleTest builds a new fixture for each test, so each one begins with its own pair of
    // folders.
    TempDir src, dst;
};

TEST_F(Run, CountersStartAtTheStartNumberAndFoldersAreMirrored) {
    test::MakeJpegWithExif(src / "Pics" / "a.jpg", 24, 16);
    test::MakeJpegWithExif(src / "Pics" / "2012" / "May" / "b.jpg", 24, 16);
    test::MakeJpegWithExif(src / "single.jpg", 24, 16);
    BatchOptions o;
    o.outputType = 7;
    o.optimization = 0;
    o.nameType = 1;
    o.prefix = "T";
    o.numberType = 3;
    o.lead0 = "2";
    o.startFrom = "7";
    // One counter serves the whole list, whatever the folder: starting at 7 with two leading
    // zeros, the entries become T007, T008 and T009, although b.jpg is the first in its own
    // folder.
    std::vector<ImageListItem> items = {Item(src / "Pics" / "a.jpg", src / "Pics"),
                                        Item(src / "Pics" / "2012" / "May" / "b.jpg", src / "Pics"),
                                        Item(src / "single.jpg")};
    RecordingObserver observer;
    RunSummary summary = RunBatch(items, o, Request(o), dst.path(), observer);
    EXPECT_EQ(summary.converted, 3u);
    EXPECT_EQ(summary.failed, 0u);
    EXPECT_TRUE(std::filesystem::exists(dst / "T007.png"));
    EXPECT_TRUE(std::filesystem::exists(dst / "2012" / "May" / "T008.png"));
    EXPECT_TRUE(std::filesystem::exists(dst / "T009.png"));
    // Only the folders below the parent are recreated, not the parent's own name.
    EXPECT_FALSE(std::filesystem::exists(dst / "Pics"));
    // Start and end must pair up in list order. Indexes count from 0 and the total is the length
    // of the list.
    std::vector<std::string> expected = {
        "start 0/3 a.jpg", "end 0", "start 1/3 b.jpg", "end 1", "start 2/3 single.jpg", "end 2"};
    EXPECT_EQ(observer.events, expected);
}

TEST_F(Run, OneEntryGoesToTheDestinationItselfAndCannotBeCancelled) {
    test::MakeJpegWithExif(src / "Pics" / "deep" / "a.jpg", 24, 16);
    BatchOptions o;
    o.optimization = 0;
    RecordingObserver observer;
    observer.cancelAfter = 0;  // Cancel is already pressed
    RunSummary summary = RunBatch({Item(src / "Pics" / "deep" / "a.jpg", src / "Pics")}, o,
                                  Request(o), dst.path(), observer);
    EXPECT_EQ(summary.converted, 1u);
    EXPECT_FALSE(summary.cancelled);
    // With several entries the folder "deep" would be mirrored; a lone entry lands directly in
    // dst.
    EXPECT_TRUE(std::filesystem::exists(dst / "a.jpg"));
}

TEST_F(Run, FailuresAreCountedAndTheRunGoesOn) {
    test::MakeJpegWithExif(src / "a.jpg", 24, 16);
    // The name passes for a JPEG but the content cannot be decoded, so the entry fails only once
    // its conversion has begun.
    test::WriteFile(src / "broken.jpg", "this is not a JPEG");
    test::MakeJpegWithExif(src / "c.jpg", 24, 16);
    BatchOptions o;
    o.optimization = 0;
    RecordingObserver observer;
    RunSummary summary =
        RunBatch({Item(src / "a.jpg"), Item(src / "broken.jpg"), Item(src / "c.jpg")}, o,
                 Request(o), dst.path(), observer);
    EXPECT_EQ(summary.converted, 2u);
    EXPECT_EQ(summary.failed, 1u);
    // A failed entry keeps its place in the results, so index 1 is still broken.jpg.
    ASSERT_EQ(summary.results.size(), 3u);
    EXPECT_EQ(summary.results[1].state, FileResult::State::Failed);
    EXPECT_FALSE(summary.results[1].error.empty());
    EXPECT_FALSE(std::filesystem::exists(dst / "broken.jpg"));
    EXPECT_TRUE(std::filesystem::exists(dst / "c.jpg"));
}

TEST_F(Run, CancelStopsBetweenEntries) {
    std::vector<ImageListItem> items;
    for (int i = 0; i < 5; ++i) {
        auto file = src / ("p" + std::to_string(i) + ".jpg");
        test::MakeJpegWithExif(file, 16, 16);
        items.push_back(Item(file));
    }
    BatchOptions o;
    o.optimization = 0;
    o.jobs = 1;  // one at a time: no other entry is in flight when Cancel is pressed
    RecordingObserver observer;
    observer.cancelAfter = 2;  // pressed while entry 2 of 5 runs
    RunSummary summary = RunBatch(items, o, Request(o), dst.path(), observer);
    // After p0 and p1 the count is 2 and the observer says cancelled, so p2 is not begun. What was
    // finished stays on disk and in the summary.
    EXPECT_TRUE(summary.cancelled);
    EXPECT_EQ(summary.converted, 2u);
    EXPECT_TRUE(std::filesystem::exists(dst / "p1.jpg"));
    EXPECT_FALSE(std::filesystem::exists(dst / "p2.jpg"));
}

TEST_F(Run, OverwriteReplacesWhatWasThereAndOtherwiseNamesAreNumbered) {
    // The widths differ, 24 and 32, so the width of an output tells which source it came from.
    test::MakeJpegWithExif(src / "a" / "x.jpg", 24, 16);
    test::MakeJpegWithExif(src / "b" / "x.jpg", 32, 16);
    BatchOptions o;
    o.optimization = 0;
    o.outputType = 7;
    std::vector<ImageListItem> items = {Item(src / "a" / "x.jpg"), Item(src / "b" / "x.jpg")};
    RecordingObserver observer;
    RunBatch(items, o, Request(o), dst.path(), observer);
    EXPECT_EQ(test::Load(dst / "x.png").width(), 24);
    EXPECT_EQ(test::Load(dst / "x 1.png").width(), 32);

    // Overwriting replaces what was there before the run, never an earlier entry's output.
    o.overwrite = true;
    // The first entry replaces x.png. The second may not, as this run has just written it, and "x
    // 1.png" is taken by the first run, so it becomes "x 2.png".
    RunSummary replaced = RunBatch(items, o, Request(o), dst.path(), observer);
    EXPECT_EQ(test::Load(dst / "x.png").width(), 24);
    EXPECT_EQ(test::Load(dst / "x 2.png").width(), 32);
    EXPECT_EQ(test::Load(dst / "x 1.png").width(), 32);  // from the first run, not touched
    ASSERT_EQ(replaced.results.size(), 2u);
    EXPECT_TRUE(replaced.results[0].note.empty());
    // The entry that had to move aside says so in its note; the one that got its planned name has
    // none.
    EXPECT_NE(replaced.results[1].note.find("x 2.png"), std::string::npos);
}

}  // namespace
}  // namespace tamsel
