// Conversions in worker processes: a file whose decoder crashes or hangs costs that file only,
// a stop ends the run at once, and the workers write what threads would have written. The
// decoders that misbehave are stand-ins: this test program's workers abort on a source named
// "crash-on-purpose…" and stall on one named "hang-on-purpose…" (tests/support/main.cpp).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "batch/internal.h"
#include "images.h"
#include "tamsel/batch/run.h"
#include "tamsel/encode/formats.h"
#include "tamsel/engine/engine.h"
#include "tamsel/util/worker.h"
#include "testsupport.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using ::testing::HasSubstr;

// Runs conversions in worker processes with sources whose names make the worker crash, hang, use
// up memory or damage its heap, and checks that each costs one entry. The fixture makes valid
// pictures under those names, sets the options and starts the run; StopAfter asks for a stop once
// a given number of entries has finished. Tests that need workers started without the fork server
// kill it before the run. The last tests need no worker: they send settings, jobs and results
// through their encoded form and compute time limits.
class StopAfter : public RunObserver {
  public:
    explicit StopAfter(size_t finished) : stopAfter_(finished) {}
    void OnEntryFinished(size_t, const FileResult&) override { ++finished_; }
    bool IsStopRequested() override { return finished_ >= stopAfter_; }

  private:
    size_t stopAfter_;
    size_t finished_ = 0;
};

class WorkerRun : public ::testing::Test {
  protected:
    // Either assertion failing skips the test body, so no test goes on where workers cannot be
    // hosted.
    void SetUp() override {
        ASSERT_TRUE(InitializeEngine());
        ASSERT_TRUE(CanHostWorkers());  // the test program's main serves as a worker
    }

    // The misbehaving names get valid pictures too, so a failure comes from the worker's reaction
    // to the name and not from the data. Each picture is 8 pixels wider than the one before, 48,
    // 56, 64 and so on, which lets a test match an output to its entry.
    std::vector<ImageListItem> Sources(const std::vector<std::string>& names) {
        std::vector<ImageListItem> items;
        int width = 40;
        for (const std::string& name : names) {
            const fs::path path = sources.path() / name;
            test::SaveImage(test::MakePattern(width += 8, 30), path, "pngsave");
            items.push_back(ImageListItem{path, std::nullopt, 0, 0, 72});
        }
        return items;
    }

    static BatchOptions Options(int32_t jobs) {
        BatchOptions options;
        options.outputType = 0;
        options.optimization = 0;
        options.jobs = jobs;
        // In seconds; short, because a test with a hanging file has to wait it out.
        options.fileTimeLimit = 2;
        return options;
    }

    static RunSummary Run(const std::vector<ImageListItem>& items, const BatchOptions& options,
                          const fs::path& destination, RunObserver& observer) {
        RequestCheck check = IsConversionOptionsValid(options);
        // Only records a failure, as the function returns a value; checked is dereferenced right
        // after, so the options must be ones that are accepted.
        EXPECT_TRUE(check.ok());
        return RunBatch(items, options, check.checked->request, destination, observer);
    }

    TempDir sources, destination;
};

TEST_F(WorkerRun, CrashingAndHangingFilesCostThemselvesOnly) {
    // With one job there is no second worker to take over the entries behind the crash, so a
    // replacement has to come; with two, the crash must not disturb the neighbour.
    for (int32_t jobs : {1, 2}) {
        SCOPED_TRACE(::testing::Message() << jobs << " at once");
        // A folder for each pass keeps the outputs of the first from changing the names in the
        // second.
        const fs::path out = destination.path() / std::to_string(jobs);
        fs::create_directories(out);
        const auto items = Sources(
            {"a.png", "crash-on-purpose.png", "b.png", "hang-on-purpose.png", "c.png", "d.png"});
        RunObserver observer;
        RunSummary summary = Run(items, Options(jobs), out, observer);
        ASSERT_EQ(summary.results.size(), 6u);
        EXPECT_EQ(summary.converted, 4u);
        EXPECT_EQ(summary.failed, 2u);
        EXPECT_THAT(summary.results[1].error,
                    HasSubstr("the decoder crashed on this file (SIGABRT)"));
        // The limit from Options, with nothing added for pixels because the picture is tiny.
        EXPECT_EQ(summary.results[3].error, "took longer than 2 s");
        // A failed entry still reports where its output would have gone, although no file is
        // there.
        EXPECT_EQ(summary.results[3].output, out / "hang-on-purpose.png");
        // Every good file, nothing of the two others, no temporary left behind.
        EXPECT_EQ(test::FolderNames(out),
                  (std::vector<std::string>{"a.png", "b.png", "c.png", "d.png"}));
        int width = 40;
        for (size_t i = 0; i < items.size(); ++i) {
            // Follows the widths Sources gave out, so it has to grow before the skip: entry 2 is
            // expected at 64, not 56.
            width += 8;
            if (i == 1 || i == 3) continue;
            EXPECT_EQ(summary.results[i].state, FileResult::State::Converted);
            vips::VImage image = test::Load(summary.results[i].output);
            EXPECT_EQ(image.width(), width);
            // PNG is lossless and nothing is resized, so the pixels must match exactly.
            EXPECT_EQ(test::MaxDifference(image, test::Load(items[i].ImageURL)), 0.0);
        }
    }
}

TEST_F(WorkerRun, AStopEndsTheRunDuringAHangWithTheFinishedFiles) {
    const auto items = Sources({"a.png", "hang-on-purpose.png", "b.png", "c.png"});
    BatchOptions options = Options(1);
    options.fileTimeLimit = kLargestFileTimeLimit;  // only the stop can end this run
    // The count reaches 1 as soon as a.png is done, and the stop then applies while the hanging
    // file would hold up the run.
    StopAfter observer(1);
    RunSummary summary = Run(items, options, destination.path(), observer);
    EXPECT_TRUE(summary.stopped);
    EXPECT_TRUE(summary.cancelled);
    // Entries cut off or not begun get no result at all, unlike failed ones: one result for four
    // items.
    ASSERT_EQ(summary.results.size(), 1u);
    EXPECT_EQ(summary.results[0].source, items[0].ImageURL);
    EXPECT_EQ(test::FolderNames(destination.path()), std::vector<std::string>{"a.png"});
}

// A decoder that wants more memory than a worker may have costs its file, with the reason.
TEST_F(WorkerRun, AFileThatTakesTooMuchMemoryCostsItselfOnly) {
    if (!WorkerMemoryIsLimited())
        GTEST_SKIP() << "sanitizer builds hold workers to no memory limit";
    const auto items = Sources({"a.png", "balloon-on-purpose.png", "b.png"});
    RunObserver observer;
    RunSummary summary = Run(items, Options(1), destination.path(), observer);
    ASSERT_EQ(summary.results.size(), 3u);
    EXPECT_EQ(summary.converted, 2u);
    // Running out of memory is told apart from a crash, so the message is a different one.
    EXPECT_THAT(summary.results[1].error, HasSubstr("not enough memory for this file"));
    EXPECT_EQ(test::FolderNames(destination.path()), (std::vector<std::string>{"a.png", "b.png"}));
}

// Workers come from the program's fork server; when it has gone, the program is started again
// as a worker instead, and a crash still costs one file.
TEST_F(WorkerRun, WithoutTheForkServerWorkersStartAfresh) {
    // The test for a positive number matters: kill with -1 would signal every process this user
    // may signal, and with 0 the whole process group.
    if (const pid_t server = WorkerForkServer(); server > 0) kill(server, SIGKILL);
    const auto items = Sources({"a.png", "crash-on-purpose.png", "b.png"});
    RunObserver observer;
    RunSummary summary = Run(items, Options(2), destination.path(), observer);
    EXPECT_EQ(summary.converted, 2u);
    ASSERT_EQ(summary.results.size(), 3u);
    EXPECT_THAT(summary.results[1].error, HasSubstr("the decoder crashed on this file (SIGABRT)"));
    // The run must notice that the server has gone and not bring up another.
    EXPECT_EQ(WorkerForkServer(), -1);
    EXPECT_EQ(test::FolderNames(destination.path()), (std::vector<std::string>{"a.png", "b.png"}));
}

// In one worker, a white picture and then a camera RAW file that lacks half of its rows: the RAW
// file fails as cut short, and nothing of the white picture comes out in its name.
TEST_F(WorkerRun, ACutRawFileAfterAWhitePictureFailsInTheSameWorker) {
    const fs::path white = sources.path() / "a-white.png";
    // Adding a constant gives the image a wider number format, so it is cast back to 8 bits before
    // saving.
    test::SaveImage((vips::VImage::black(300, 200, vips::VImage::option()->set("bands", 3)) + 255)
                        .cast(VIPS_FORMAT_UCHAR),
                    white, "pngsave");
    // The file holds 100 rows but declares 200, the height of the white picture. Rows left in
    // memory from that picture would therefore fit the gap exactly.
    test::DngSpec cut;
    cut.width = 300;
    cut.height = 100;
    cut.declaredHeight = 200;  // half of the rows are missing
    const fs::path raw = sources.path() / "b-cut.dng";
    test::MakeDng(raw, cut);
    std::vector<ImageListItem> items = {ImageListItem{white, std::nullopt, 300, 200, 72},
                                        ImageListItem{raw, std::nullopt, 300, 200, 72}};
    items[1].CameraRaw = true;
    // One job, so that both files go through the same worker, the white one first.
    BatchOptions options = Options(1);
    options.outputType = output_type::kJpeg;
    RunObserver observer;
    RunSummary summary = Run(items, options, destination.path(), observer);
    ASSERT_EQ(summary.results.size(), 2u);
    EXPECT_TRUE(summary.results[0].error.empty()) << summary.results[0].error;
    // The missing rows must be an error, not a picture half filled with something else.
    EXPECT_EQ(summary.results[1].error, "damaged image: the RAW data is cut short");
    EXPECT_EQ(test::FolderNames(destination.path()), std::vector<std::string>{"a-white.jpg"});
}

// A decoder that damages the heap ends its worker with the C library's complaint, which never
// reaches the terminal: the file gets the reason. Workers started afresh share this program's
// standard error, which the test reads.
TEST_F(WorkerRun, TheCLibrarysCrashMessageStaysOffTheTerminal) {
    // The server may already be gone if an earlier test in this process killed it; the number is
    // then not positive and nothing is signalled.
    if (const pid_t server = WorkerForkServer(); server > 0) kill(server, SIGKILL);
    const auto items = Sources({"a.png", "corrupt-heap-on-purpose.png"});
    const fs::path log = destination.path() / "stderr.txt";
    // Empties what is still buffered, so that earlier text does not end up in the file and spoil
    // the check.
    std::fflush(stderr);
    // Keeps the real standard error open under another number, to be put back after the run.
    const int saved = dup(STDERR_FILENO);
    // The close-on-exec flag covers this descriptor only. The copy dup2 makes does not inherit it,
    // so programs started during the run still get the file as their standard error.
    const int file = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    // From here until standard error is put back there is no ASSERT: leaving early would keep the
    // rest of the test program writing to the file.
    dup2(file, STDERR_FILENO);
    close(file);
    RunObserver observer;
    RunSummary summary = Run(items, Options(1), destination.path(), observer);
    // Text still buffered belongs to the run, so it has to reach the file before the descriptor
    // changes back.
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    ASSERT_EQ(summary.results.size(), 2u);
    // No signal is named here, as the test does not fix which one ends a worker with a damaged
    // heap.
    EXPECT_THAT(summary.results[1].error, HasSubstr("the decoder crashed on this file"));
    EXPECT_EQ(test::ReadFile(log), "");
}

TEST_F(WorkerRun, WorkersWriteWhatThreadsWrite) {
    const auto items = Sources({"a.png", "b.png", "c.png", "d.png", "e.png"});
    for (int32_t type :
         {output_type::kJpeg, output_type::kPng, output_type::kTiff, output_type::kPhotoshop}) {
        SCOPED_TRACE(type);
        BatchOptions options = Options(2);
        options.fileTimeLimit = 0;
        options.outputType = type;
        options.scaleType = 2;
        options.sizeUnit = 2;
        // A 33 by 33 box makes the comparison cover resizing too, as the sources are 48 to 80
        // pixels wide.
        options.width = options.height = "33";
        const fs::path threads = destination.path() / ("threads" + std::to_string(type));
        const fs::path workers = destination.path() / ("workers" + std::to_string(type));
        fs::create_directories(threads);
        fs::create_directories(workers);
        RunObserver observer;
        const RunSummary inWorkers = Run(items, options, workers, observer);
        // The only option that differs between the two runs, so any difference in the files comes
        // from where they were converted.
        options.isolateConversions = false;
        const RunSummary inThreads = Run(items, options, threads, observer);
        for (const FileResult& r : inWorkers.results) EXPECT_EQ(r.error, "") << r.source;
        for (const FileResult& r : inThreads.results) EXPECT_EQ(r.error, "") << r.source;
        const std::vector<std::string> names = test::FolderNames(threads);
        // Without this, two empty folders would compare as equal and the loop below would check
        // nothing.
        ASSERT_EQ(names.size(), items.size());
        ASSERT_EQ(test::FolderNames(workers), names);
        // Compared byte for byte, so metadata and compression have to agree as well as the pixels.
        for (const std::string& name : names)
            EXPECT_EQ(test::ReadFile(workers / name), test::ReadFile(threads / name)) << name;
    }
}

TEST(WorkerMessages, RoundTripAndRefuseDamage) {
    batch::RunSettings settings;
    settings.request.conversionOptions.outputType = 2;
    settings.request.resizeOptions.requestedWidth = 12.5;
    settings.request.limits.maxPixels = 1234;
    settings.optimization = 3;
    settings.attributeOptions.preserveCreationDate = true;
    // The bytes ff and fe do not occur in valid UTF-8. Paths on this platform may hold such bytes,
    // so they have to come through unaltered.
    settings.tools.pngcrush = "/x/\xff\xfe odd";
    settings.tools.timeoutSeconds = 9;
    // The two numbers travel with the settings: 3 comes back as threads and 5 as jobs.
    const std::string bytes = batch::EncodeSettings(settings, 3, 5);
    batch::RunSettings back;
    int threads = 0;
    int32_t jobs = 0;
    ASSERT_TRUE(batch::DecodeSettings(bytes, back, threads, jobs));
    EXPECT_EQ(back.request.conversionOptions.outputType, 2);
    EXPECT_EQ(back.request.resizeOptions.requestedWidth, 12.5);
    EXPECT_EQ(back.request.limits.maxPixels, 1234u);
    EXPECT_EQ(back.optimization, 3);
    EXPECT_TRUE(back.attributeOptions.preserveCreationDate);
    EXPECT_EQ(back.tools.pngcrush, settings.tools.pngcrush);
    EXPECT_EQ(back.tools.timeoutSeconds, 9);
    EXPECT_EQ(threads, 3);
    EXPECT_EQ(jobs, 5);

    FileResult result;
    result.state = FileResult::State::Converted;
    result.error = "x";
    result.bytesAfter = 77;
    result.optimization.ran = true;
    result.optimization.note = "kept";
    result.optimization.warning = "pngcrush is not installed";
    result.note = "a.png appeared meanwhile; written as a 1.png";
    result.output = "/out/a 1.png";
    // The entry's index is part of the message, so a result can be matched to its place in the
    // list.
    const std::string message = batch::EncodeResult(4, result);
    size_t index = 0;
    FileResult decoded;
    ASSERT_TRUE(batch::DecodeResult(message, index, decoded));
    EXPECT_EQ(index, 4u);
    EXPECT_EQ(decoded.state, FileResult::State::Converted);
    EXPECT_EQ(decoded.bytesAfter, 77u);
    EXPECT_TRUE(decoded.optimization.ran);
    EXPECT_EQ(decoded.optimization.note, "kept");
    EXPECT_EQ(decoded.optimization.warning, result.optimization.warning);
    EXPECT_EQ(decoded.note, result.note);
    EXPECT_EQ(decoded.output, result.output);

    // An entry's planned new name and naming note reach the worker.
    batch::EntryJob job{7,
                        "/in/a.png",
                        "/out/a 2.png",
                        99,
                        NumberedName{"/out", "a", "png", 2},
                        "a.png was written by this run; written as a 2.png"};
    batch::EntryJob got;
    // Decodes into an empty job, so each value checked below must have come from the message.
    ASSERT_TRUE(batch::DecodeJob(batch::EncodeJob(job), got));
    EXPECT_EQ(got.index, 7u);
    EXPECT_EQ(got.output, job.output);
    EXPECT_EQ(got.pixels, 99u);
    ASSERT_TRUE(got.newName);
    // Comparing the built path covers folder, stem, extension and number together.
    EXPECT_EQ(got.newName->Path(), job.newName->Path());
    EXPECT_EQ(got.newName->number, 2);
    EXPECT_EQ(got.note, job.note);
    job.newName.reset();
    // got still holds the name from the first decoding. A job without one has to clear it, or a
    // reused object would carry over the name of an earlier entry.
    ASSERT_TRUE(batch::DecodeJob(batch::EncodeJob(job), got));
    EXPECT_FALSE(got.newName);

    // Cut short, with bytes left over, or a flag that is neither 0 nor 1: refused.
    EXPECT_FALSE(batch::DecodeResult(message.substr(0, message.size() - 1), index, decoded));
    // One surplus byte is enough to refuse the message: decoding has to use it up exactly.
    EXPECT_FALSE(batch::DecodeResult(message + "x", index, decoded));
    std::string flag = message;
    // Byte 8 of an encoded result is one of its flags; the length stays right, so only the value
    // can give the damage away.
    flag[8] = 2;
    EXPECT_FALSE(batch::DecodeResult(flag, index, decoded));
    EXPECT_FALSE(batch::DecodeSettings(bytes.substr(0, 10), back, threads, jobs));
}

TEST(FileTimeLimit, GrowsWithPixels) {
    // A limit of 0 selects the default.
    EXPECT_EQ(batch::FileTimeLimitSeconds(0, 0), kDefaultFileTimeLimit);
    // The expected values fit one more second for each full ten million pixels: 24,000,000 adds 2
    // to 10, and 268,402,689 adds 26.
    EXPECT_EQ(batch::FileTimeLimitSeconds(10, 24'000'000), 12);
    EXPECT_EQ(batch::FileTimeLimitSeconds(10, 268'402'689), 36);
    // A trillion pixels must not push the largest limit further: the result stays at 604,800
    // seconds, which is seven days.
    EXPECT_EQ(batch::FileTimeLimitSeconds(kLargestFileTimeLimit, 1'000'000'000'000), 604800);
}

}  // namespace
}  // namespace tamsel
