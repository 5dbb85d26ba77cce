// Runs on several workers: the same files, names and dates as one entry after another, progress
// in list order, and Cancel with entries in flight.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "images.h"
#include "tamsel/batch/run.h"
#include "tamsel/engine/engine.h"
#include "tamsel/util/attributes.h"
#include "testsupport.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Every source gets a birth time of its own (its modification time), so that keeping the
// creation date is exercised whatever the file system offers.
class BirthTimeFromModification {
  public:
    BirthTimeFromModification() {
        SetBirthTimeSourceForTesting([](const fs::path& path) -> std::optional<FileTime> {
            struct stat st {};
            if (::stat(path.c_str(), &st) != 0) return std::nullopt;
            return FileTime{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
        });
    }
    ~BirthTimeFromModification() { SetBirthTimeSourceForTesting({}); }
};

class EventLog : public RunObserver {
  public:
    size_t cancelAtPoll = SIZE_MAX;  // the poll (1-based) that sees Cancel pressed
    std::vector<std::string> events;
    void OnEntryStarted(size_t index, size_t total, const fs::path&) override {
        events.push_back("start " + std::to_string(index) + "/" + std::to_string(total));
    }
    void OnEntryFinished(size_t index, const FileResult&) override {
        events.push_back("end " + std::to_string(index));
    }
    bool IsCancelled() override { return ++polls_ >= cancelAtPoll; }

  private:
    size_t polls_ = 0;
};

// What a destination holds: per file, the picture's size and its dates, plus the pixels to
// compare with another run's file of the same name.
struct Written {
    int width = 0, height = 0;
    int64_t mtimeSeconds = 0;
    std::string creationDate;  // the recorded creation date, empty when none
};

std::map<std::string, Written> Snapshot(const fs::path& root) {
    std::map<std::string, Written> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        Written w;
        vips::VImage image = test::Load(entry.path());
        w.width = image.width();
        w.height = image.height();
        struct stat st {};
        ::stat(entry.path().c_str(), &st);
        w.mtimeSeconds = st.st_mtim.tv_sec;
        char value[256];
        ssize_t n =
            getxattr(entry.path().c_str(), "user.tamsel.creation-date", value, sizeof value);
        if (n > 0) w.creationDate.assign(value, static_cast<size_t>(n));
        files[entry.path().lexically_relative(root).string()] = w;
    }
    return files;
}

void ExpectSameFiles(const fs::path& sequential, const fs::path& parallel) {
    const auto a = Snapshot(sequential);
    const auto b = Snapshot(parallel);
    std::vector<std::string> namesA, namesB;
    for (const auto& [name, w] : a) namesA.push_back(name);
    for (const auto& [name, w] : b) namesB.push_back(name);
    ASSERT_EQ(namesA, namesB);
    for (const auto& [name, w] : a) {
        const Written& v = b.at(name);
        EXPECT_EQ(w.width, v.width) << name;
        EXPECT_EQ(w.height, v.height) << name;
        EXPECT_EQ(w.mtimeSeconds, v.mtimeSeconds) << name;
        EXPECT_EQ(w.creationDate, v.creationDate) << name;
        EXPECT_EQ(test::MaxDifference(test::Load(sequential / name), test::Load(parallel / name)),
                  0.0)
            << name;
    }
}

void SetModificationTime(const fs::path& path, int64_t seconds) {
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

class ParallelRun : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(InitializeEngine()); }

    // A PNG source; its width tells the outputs apart, its date is its own.
    fs::path Source(const fs::path& path, int width, int height = 24) {
        fs::create_directories(path.parent_path());
        test::SaveImage(test::MakePattern(width, height), path, "pngsave");
        SetModificationTime(path, 1'000'000'000 + 86'400 * static_cast<int64_t>(++made_));
        return path;
    }

    static ImageListItem Item(const fs::path& file, std::optional<fs::path> parent = {}) {
        return ImageListItem{file, std::move(parent), 0, 0, 72};
    }

    static ImageConversion Request(const BatchOptions& options) {
        RequestCheck check = IsConversionOptionsValid(options);
        EXPECT_TRUE(check.ok());
        return check.checked->request;
    }

    // The same list run one at a time into `sequential` and with `jobs` workers into `parallel`.
    void RunBoth(const std::vector<ImageListItem>& items, BatchOptions options,
                 const fs::path& sequential, const fs::path& parallel, size_t jobs = 4) {
        EventLog one, many;
        options.jobs = 1;
        RunSummary a = RunBatch(items, options, Request(options), sequential, one);
        options.jobs = static_cast<int32_t>(jobs);
        RunSummary b = RunBatch(items, options, Request(options), parallel, many);
        EXPECT_EQ(one.events, many.events);
        ASSERT_EQ(a.results.size(), b.results.size());
        for (size_t i = 0; i < a.results.size(); ++i) {
            EXPECT_EQ(a.results[i].state, b.results[i].state) << i;
            EXPECT_EQ(a.results[i].output.lexically_relative(sequential),
                      b.results[i].output.lexically_relative(parallel))
                << i;
        }
        EXPECT_EQ(a.converted, b.converted);
        EXPECT_EQ(a.failed, b.failed);
    }

    BirthTimeFromModification birthTimes_;
    int made_ = 0;
    TempDir src, seq, par;
};

// Names that only a strict order gets right: the same name from several folders, a name taken
// before the run, a source whose own name is a numbered variant, failures that leave a name free
// for a later entry, and mirrored sub-folders. The first entries are the slowest, so that later
// ones finish first when several run at once.
TEST_F(ParallelRun, WritesTheSameFilesNamesAndDatesAsOneAtATime) {
    const fs::path pics = src / "Pics";
    std::vector<ImageListItem> items = {
        Item(Source(pics / "dup.png", 1600, 1200), pics),
        Item(Source(pics / "sub" / "dup.png", 1400, 1000), pics),
        Item(Source(src / "x" / "dup 1.png", 41)),
        Item(Source(src / "y" / "dup.png", 42)),
        Item(src / "missing" / "dup.png"),
        Item(Source(src / "z" / "dup.png", 43)),
        Item(Source(pics / "sub" / "deep" / "dup.png", 44), pics),
        Item(Source(pics / "sub" / "other.png", 45), pics),
        Item(Source(src / "w" / "other.png", 46)),
    };
    test::WriteFile(src / "broken" / "dup.png", "not a picture");
    items.insert(items.begin() + 3, Item(src / "broken" / "dup.png"));

    for (bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite ? "overwrite" : "numbered");
        TempDir sequential, parallel;
        for (const fs::path& root : {sequential.path(), parallel.path()}) {
            test::SaveImage(test::MakePattern(7, 7), root / "dup.png", "pngsave");  // already there
            SetModificationTime(root / "dup.png", 1'500'000'000);
        }
        BatchOptions o;
        o.outputType = 7;  // PNG
        o.optimization = 0;
        o.scaleType = 0;
        o.sizeUnit = 1;
        o.width = "50";
        o.overwrite = overwrite;
        o.preserveCreationDate = true;
        o.preserveModificationDate = true;
        RunBoth(items, o, sequential.path(), parallel.path());
        ExpectSameFiles(sequential.path(), parallel.path());
    }
}

// An entry whose source is an earlier entry's output reads that output, as it would one after
// the other, whatever name it knows the file by. Two entries never write one path: the second
// conversion of the file, listed through a link to its folder, goes to a numbered name.
TEST_F(ParallelRun, AnEntryReadsWhatAnEarlierEntryWrote) {
    for (size_t jobs : {size_t{1}, size_t{3}}) {
        TempDir folder;
        const fs::path file = folder / "p.png";
        test::SaveImage(test::MakePattern(800, 600), file, "pngsave");
        test::SaveImage(test::MakePattern(64, 48), folder / "q.png", "pngsave");
        BatchOptions o;
        o.optimization = 0;
        o.width = "50";
        o.overwrite = true;
        o.jobs = static_cast<int32_t>(jobs);
        // The third entry names the file through a link to its folder, the fourth through a
        // link to the file itself: still the file the first entry writes.
        const fs::path alias = folder.path().string() + "-alias";
        fs::create_directory_symlink(folder.path(), alias);
        fs::create_symlink(file, folder / "link.png");
        EventLog log;
        RunSummary s = RunBatch(
            {Item(file), Item(folder / "q.png"), Item(alias / "p.png"), Item(folder / "link.png")},
            o, Request(o), folder.path(), log);
        fs::remove(alias);
        EXPECT_EQ(s.converted, 4u) << jobs;
        EXPECT_EQ(test::Load(file).width(), 400) << jobs;
        EXPECT_EQ(test::Load(folder / "q.png").width(), 32) << jobs;
        ASSERT_EQ(s.results.size(), 4u);
        EXPECT_EQ(s.results[2].output, folder / "p 1.png") << jobs;
        EXPECT_FALSE(s.results[2].note.empty()) << jobs;
        EXPECT_EQ(test::Load(folder / "p 1.png").width(), 200) << jobs;
        // The link's output replaced the link with a file of its own.
        EXPECT_FALSE(fs::is_symlink(folder / "link.png")) << jobs;
        EXPECT_EQ(test::Load(folder / "link.png").width(), 200) << jobs;
    }
}

// Cancel with entries in flight: nothing new starts, what runs finishes and is reported, in order.
TEST_F(ParallelRun, CancelStartsNothingNewAndLetsRunningEntriesFinish) {
    std::vector<ImageListItem> items;
    for (int i = 0; i < 8; ++i)
        items.push_back(Item(Source(src / ("p" + std::to_string(i) + ".png"), 600 - 50 * i, 400)));
    BatchOptions o;
    o.optimization = 0;
    o.jobs = 3;
    EventLog log;
    log.cancelAtPoll = 3;  // pressed while the first two entries run
    RunSummary s = RunBatch(items, o, Request(o), par.path(), log);
    EXPECT_TRUE(s.cancelled);
    ASSERT_EQ(s.results.size(), 2u);
    EXPECT_EQ(s.converted, 2u);
    const std::vector<std::string> expected = {"start 0/8", "end 0", "start 1/8", "end 1"};
    EXPECT_EQ(log.events, expected);
    std::vector<std::string> written;
    for (const auto& entry : fs::directory_iterator(par.path()))
        written.push_back(entry.path().filename().string());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"p0.png", "p1.png"}));
}

TEST(JobCount, ZeroMeansOnePerCoreAndTheRestIsHeldToTheRange) {
    const size_t cores = ResolveJobCount(0);
    EXPECT_GE(cores, 1u);
    EXPECT_LE(cores, static_cast<size_t>(kMaxConversionJobs));
    EXPECT_EQ(ResolveJobCount(-3), cores);
    EXPECT_EQ(ResolveJobCount(1), 1u);
    EXPECT_EQ(ResolveJobCount(5), 5u);
    EXPECT_EQ(ResolveJobCount(1000), static_cast<size_t>(kMaxConversionJobs));
}

}  // namespace
}  // namespace tamsel
