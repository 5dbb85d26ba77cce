// No file lost or silently wrong: damaged JPEGs fail, two runs into one folder and entries of one
// run never write over each other's outputs, a replaced file keeps its permissions, and files
// that cannot be read are failures, not skipped files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "safety_support.h"

namespace tamsel::test {
namespace {

class Integrity : public ::testing::Test {
  protected:
    TempDir scratch, work;
    fs::path in = work / "in";
    fs::path out = work / "out";

    BatchRun Batch(std::vector<std::string> arguments, const BatchSetup& setup = {}) {
        arguments.insert(arguments.begin(), {"--optimize", "none", "--json"});
        return RunBatchTool(arguments, scratch.path(), setup);
    }
};

// The frame header's height and width set to the given values.
std::string ClaimingSize(std::string jpeg, int width, int height) {
    const size_t frame = jpeg.find("\xFF\xC0");
    if (frame == std::string::npos) return jpeg;
    jpeg[frame + 5] = static_cast<char>(height >> 8);
    jpeg[frame + 6] = static_cast<char>(height & 0xFF);
    jpeg[frame + 7] = static_cast<char>(width >> 8);
    jpeg[frame + 8] = static_cast<char>(width & 0xFF);
    return jpeg;
}

// Damage as disks and transfers make it: cut short (with and without the end marker), zeroed
// bytes, an end marker in the middle, a header claiming far more pixels than the data holds.
// Each fails as damaged and leaves no output; sound files of other kinds (progressive, with
// restart markers, with bytes after the end marker) still convert.
TEST_F(Integrity, DamagedJpegsFailAndSoundOnesConvert) {
    Noise(640, 480).jpegsave((work / "photo.jpg").c_str(),
                             vips::VImage::option()->set("Q", 90)->set("optimize_coding", true));
    const std::string jpeg = ReadFile(work / "photo.jpg");
    SaveImage(MakePattern(640, 480), work / "smooth.jpg", "jpegsave");
    const size_t n = jpeg.size();
    const std::string smooth = ReadFile(work / "smooth.jpg");
    std::string zeroed = smooth;
    std::fill(zeroed.begin() + static_cast<long>(smooth.size() / 2),
              zeroed.begin() + static_cast<long>(smooth.size() / 2 + 2000), '\0');
    // Zeros inside noise-like data from another encoder decode as valid codes: the picture ends
    // early and the data left over shows the damage only after the last line.
    ASSERT_EQ(std::system(("convert -seed 7 -size 320x240 xc: +noise Random -quality 90 " +
                           (work / "noise.jpg").string())
                              .c_str()),
              0);
    std::string zeroedNoise = ReadFile(work / "noise.jpg");
    const size_t scan = zeroedNoise.find("\xFF\xDA");
    ASSERT_NE(scan, std::string::npos);
    ASSERT_GT(zeroedNoise.size(), scan + 3000);
    std::fill(zeroedNoise.begin() + static_cast<long>(zeroedNoise.size() / 2),
              zeroedNoise.begin() + static_cast<long>(zeroedNoise.size() / 2 + 1000), '\0');
    const std::map<std::string, std::string> damaged = {
        {"cut.jpg", jpeg.substr(0, n / 2) + "\xFF\xD9"},
        {"cut-late.jpg", jpeg.substr(0, n * 9 / 10) + "\xFF\xD9"},
        {"zeroed.jpg", zeroed},
        {"zeroed-noise.jpg", zeroedNoise},
        {"early-end.jpg", jpeg.substr(0, n * 6 / 10) + "\xFF\xD9" + jpeg.substr(n * 6 / 10)},
        {"huge.jpg", ClaimingSize(smooth, 16383, 16383)},
    };
    std::vector<std::string> arguments = {"-o", out.string(), "-t", "png", "--"};
    for (const auto& [name, bytes] : damaged) {
        WriteFile(in / name, bytes);
        arguments.push_back((in / name).string());
    }
    // Sound files made by another encoder.
    const std::vector<std::string> sound = {"plain.jpg", "progressive.jpg", "restarts.jpg",
                                            "trailing.jpg"};
    fs::create_directories(in);
    ASSERT_EQ(
        std::system(("convert -seed 7 -size 320x240 plasma:fractal -quality 90 " +
                     (in / "plain.jpg").string() + " && convert " + (in / "plain.jpg").string() +
                     " -interlace JPEG " + (in / "progressive.jpg").string() + " && convert " +
                     (in / "plain.jpg").string() + " -define jpeg:restart-interval=2 " +
                     (in / "restarts.jpg").string())
                        .c_str()),
        0);
    WriteFile(in / "trailing.jpg", ReadFile(in / "plain.jpg") + "padding after the end");
    for (const std::string& name : sound) arguments.push_back((in / name).string());

    BatchRun run = Batch(arguments);
    EXPECT_EQ(run.exit, 1);
    nlohmann::json report = nlohmann::json::parse(run.out);
    ASSERT_EQ(report.size(), damaged.size() + sound.size()) << run.out;
    for (const auto& entry : report) {
        const std::string name = fs::path(entry["source"].get<std::string>()).filename();
        SCOPED_TRACE(name);
        const fs::path output = out / fs::path(name).replace_extension(".png");
        if (damaged.contains(name)) {
            EXPECT_EQ(entry["status"], "failed");
            EXPECT_NE(entry["error"].get<std::string>().find("damaged image"), std::string::npos)
                << entry["error"];
            EXPECT_FALSE(fs::exists(output));
        } else {
            EXPECT_EQ(entry["status"], "converted") << entry["error"];
            EXPECT_LE(MaxDifference(Load(output), Load(in / name)), 2.0);
        }
    }
    // Refused from its header, when the file is listed.
    for (const auto& entry : report) {
        if (fs::path(entry["source"].get<std::string>()).filename() != "huge.jpg") continue;
        const std::string reason = entry["error"];
        EXPECT_NE(reason.find("ends long before"), std::string::npos) << reason;
    }
}

// Two runs of same-named files into one folder at the same time, without overwriting: every
// output of both is there, under names of its own, holding its own run's picture.
TEST_F(Integrity, TwoRunsIntoOneFolderNeverOverwriteEachOther) {
    constexpr int kFiles = 50;
    std::map<std::string, int> widthOf = {{"a", 30}, {"b", 50}};
    for (const auto& [run, width] : widthOf) {
        SaveImage(MakePattern(width, 20), work / (run + ".png"), "pngsave");
        for (int i = 0; i < kFiles; ++i) {
            fs::create_directories(in / run / std::to_string(i));
            fs::copy_file(work / (run + ".png"), in / run / std::to_string(i) / "p.png");
        }
    }
    BatchSetup setup;
    std::vector<std::unique_ptr<BatchProcess>> runs;
    for (const char* run : {"a", "b"})
        runs.push_back(std::make_unique<BatchProcess>(
            std::vector<std::string>{(in / run).string(), "-o", out.string(), "--flat", "-t", "png",
                                     "--optimize", "none", "--json", "-j", "2"},
            scratch.path(), setup));
    std::set<std::string> outputs;
    for (size_t r = 0; r < runs.size(); ++r) {
        BatchRun run = runs[r]->Wait();
        ASSERT_EQ(run.exit, 0) << run.err;
        for (const auto& entry : nlohmann::json::parse(run.out)) {
            ASSERT_EQ(entry["status"], "converted");
            const std::string output = entry["output"];
            EXPECT_TRUE(outputs.insert(output).second) << output << " reported twice";
            EXPECT_EQ(Load(output).width(), r == 0 ? 30 : 50) << output;
        }
    }
    EXPECT_EQ(outputs.size(), 2u * kFiles);
    EXPECT_EQ(FolderNames(out).size(), 2u * kFiles);
}

// With overwrite, a run replaces what was there before it, never what it wrote itself, and a
// source only with its own output: the later entry gets the next free number and a note.
TEST_F(Integrity, OverwriteNeverLetsTwoEntriesWriteOnePath) {
    SaveImage(MakePattern(40, 30), in / "a.jpg", "jpegsave");
    SaveImage(MakePattern(60, 30), in / "a.png", "pngsave");
    SaveImage(MakePattern(80, 30), in / "b.png", "pngsave");
    BatchRun inPlace = Batch({"-o", in.string(), "-t", "jpeg", "--overwrite", "--",
                              (in / "a.png").string(), (in / "a.jpg").string()});
    ASSERT_EQ(inPlace.exit, 0) << inPlace.err;
    // a.png came first, but a.jpg is another entry's source: it got a name of its own.
    EXPECT_EQ(Load(in / "a 1.jpg").width(), 60);
    EXPECT_EQ(Load(in / "a.jpg").width(), 40);
    nlohmann::json report = nlohmann::json::parse(inPlace.out);
    EXPECT_NE(report[0]["note"].get<std::string>().find("a 1.jpg"), std::string::npos);
    EXPECT_NE(inPlace.err.find("a 1.jpg"), std::string::npos) << inPlace.err;

    // Three sources, one new name: three files, none lost.
    WriteFile(out / "X.png", "was here before the run");
    BatchRun named =
        Batch({"-o", out.string(), "-t", "png", "--overwrite", "--name", "X", "--counter", "none",
               "--", (in / "a.jpg").string(), (in / "a.png").string(), (in / "b.png").string()});
    ASSERT_EQ(named.exit, 0) << named.err;
    EXPECT_EQ(Load(out / "X.png").width(), 40);  // replaces the file from before the run
    EXPECT_EQ(Load(out / "X 1.png").width(), 60);
    EXPECT_EQ(Load(out / "X 2.png").width(), 80);
}

// A file replaced in place keeps its mode, its owner and group, and its extended attributes.
TEST_F(Integrity, ReplacedFilesKeepPermissionsOwnerAndAttributes) {
    SaveImage(MakePattern(40, 30), in / "p.png", "pngsave");
    SaveImage(MakePattern(10, 10), out / "p.png", "pngsave");
    ASSERT_EQ(chmod((out / "p.png").c_str(), 0600), 0);
    const bool xattrs = setxattr((out / "p.png").c_str(), "user.note", "mine", 4, 0) == 0;
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown((out / "p.png").c_str(), 4321, 4322), 0);
    }
    BatchRun run = Batch({(in / "p.png").string(), "-o", out.string(), "--overwrite"});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(Load(out / "p.png").width(), 40);
    struct stat st {};
    ASSERT_EQ(stat((out / "p.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    if (root) {
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4322u);
    }
    if (xattrs) {
        char value[16] = {};
        EXPECT_EQ(getxattr((out / "p.png").c_str(), "user.note", value, sizeof value), 4);
        EXPECT_STREQ(value, "mine");
    }
}

// A file or folder the user listed that cannot be read is a failure with its reason (exit 1);
// only what is not an image is skipped.
TEST_F(Integrity, UnreadableFilesAndFoldersAreFailures) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the batch as another user";
    constexpr uid_t kNobody = 65534;
    SaveImage(MakePattern(40, 30), in / "good.png", "pngsave");
    SaveImage(MakePattern(40, 30), in / "locked.png", "pngsave");
    SaveImage(MakePattern(40, 30), in / "closed" / "inside.png", "pngsave");
    WriteFile(in / "notes.txt", "not a picture");
    ASSERT_EQ(chmod((in / "locked.png").c_str(), 0), 0);
    ASSERT_EQ(chmod((in / "closed").c_str(), 0), 0);
    fs::create_directories(out);
    fs::create_directories(work / "tmp");
    for (const fs::path& open : {work.path(), in, out, work / "tmp"})
        ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    BatchSetup setup;
    setup.user = kNobody;
    setup.env["TMPDIR"] = (work / "tmp").string();
    BatchRun run =
        Batch({"-o", out.string(), "--", (in / "good.png").string(), (in / "locked.png").string(),
               (in / "closed").string(), (in / "notes.txt").string()},
              setup);
    EXPECT_EQ(run.exit, 1) << run.err;
    std::map<std::string, std::string> status;
    for (const auto& entry : nlohmann::json::parse(run.out))
        status[fs::path(entry["source"].get<std::string>()).filename()] = entry["status"];
    EXPECT_EQ(status["good.png"], "converted");
    EXPECT_EQ(status["locked.png"], "failed");
    EXPECT_EQ(status["closed"], "failed");
    EXPECT_EQ(status["notes.txt"], "skipped");
    EXPECT_NE(run.err.find("failed " + (in / "locked.png").string()), std::string::npos) << run.err;
}

}  // namespace
}  // namespace tamsel::test
