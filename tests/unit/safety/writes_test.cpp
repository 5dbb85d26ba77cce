// Writes that cannot lose data: whatever goes wrong while an output is made (a refused option, an
// encoder error, a full or read-only disk, the program killed while encoding or optimizing), the
// output's path afterwards holds what it held before, or the complete new output; never an
// empty or partial file. And batches that replace their sources, killed at random moments.
#include <gtest/gtest.h>

#include <random>

#include "safety_support.h"

namespace tamsel::test {
namespace {

enum class After {
    Unchanged,  ///< the path holds what it held before (nothing, or the earlier file)
    Complete,   ///< the path holds the complete new output
};

class WriteFaults : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { sources_ = new TempDir; }
    static void TearDownTestSuite() { delete sources_; }
    // The sources, each made when a test first needs it (ctest runs every test on its own).
    static fs::path Source(const std::string& name) {
        const fs::path path = *sources_ / name;
        if (fs::exists(path)) return path;
        auto png = [&](const vips::VImage& image, int compression) {
            SaveImage(image, path, "pngsave",
                      vips::VImage::option()->set("compression", compression));
        };
        if (name == "wide.png") png(MakePattern(300, 200), 6);
        if (name == "small.png") png(MakePattern(200, 150), 6);
        if (name == "noise.png") png(Noise(900, 900), 1);
        if (name == "large.png") png(Noise(1600, 1600), 1);
        if (name == "earlier.png") png(MakePattern(20, 10), 6);  // what a destination held before
        if (name == "cut.jpg") {
            SaveImage(MakePattern(600, 400), *sources_ / "full.jpg", "jpegsave");
            const std::string jpeg = ReadFile(*sources_ / "full.jpg");
            WriteFile(path, jpeg.substr(0, jpeg.size() / 2));
        }
        EXPECT_TRUE(fs::exists(path)) << name;
        return path;
    }

    // Puts the earlier file at the output's path when the case wants one there.
    void Prepare(const fs::path& output, bool present) {
        fs::create_directories(output.parent_path());
        if (present) fs::copy_file(Source("earlier.png"), output);
    }

    // Checks the output's path and that nothing else was left in its folder.
    void Check(const fs::path& output, bool present, After after, int width,
               const std::vector<std::string>& others = {}) {
        std::vector<std::string> expected = others;
        if (after == After::Complete || present) expected.push_back(output.filename());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(FolderNames(output.parent_path()), expected);
        if (after == After::Unchanged) {
            if (present) {
                EXPECT_EQ(ReadFile(output), ReadFile(Source("earlier.png")));
            } else {
                EXPECT_FALSE(fs::exists(output));
            }
            return;
        }
        vips::VImage image = Load(output);
        EXPECT_EQ(image.width(), width);
        EXPECT_GE(image.avg(), 0.0);  // every pixel decodes
    }

    std::vector<std::string> Args(const fs::path& source, const fs::path& folder,
                                  std::vector<std::string> extra) {
        std::vector<std::string> args{source.string(), "-o",         folder.string(),
                                      "--overwrite",   "--optimize", "none"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    static inline TempDir* sources_ = nullptr;
    TempDir scratch, work;
};

TEST_F(WriteFaults, RefusedOptionOrEncoderErrorLeavesThePathAsItWas) {
    for (bool present : {false, true}) {
        SCOPED_TRACE(present ? "destination present" : "destination absent");
        // An icon holds at most 256 × 256 pixels.
        const fs::path icon = work / (present ? "a" : "b") / "wide.ico";
        Prepare(icon, present);
        BatchRun run = RunBatchTool(Args(Source("wide.png"), icon.parent_path(), {"-t", "ico"}),
                                    scratch.path());
        EXPECT_EQ(run.exit, 1);
        EXPECT_NE(run.err.find("at most 256 × 256 pixels"), std::string::npos) << run.err;
        Check(icon, present, After::Unchanged, 0);

        // The pixels run out in the middle of the encoding.
        const fs::path cut = work / (present ? "c" : "d") / "cut.png";
        Prepare(cut, present);
        run =
            RunBatchTool(Args(Source("cut.jpg"), cut.parent_path(), {"-t", "png"}), scratch.path());
        EXPECT_EQ(run.exit, 1);
        EXPECT_NE(run.err.find("damaged image"), std::string::npos) << run.err;
        Check(cut, present, After::Unchanged, 0);
    }
}

TEST_F(WriteFaults, FullDiskLeavesThePathAsItWas) {
    for (bool present : {false, true}) {
        SCOPED_TRACE(present ? "destination present" : "destination absent");
        const fs::path folder = work / (present ? "present" : "absent");
        const fs::path output = folder / "noise.png";
        // A small tmpfs, nearly full; without the right to mount, a file size limit stands in.
        std::optional<Tmpfs> disk = Tmpfs::Mount(folder, 1 << 20);
        BatchSetup setup;
        std::vector<std::string> others;
        Prepare(output, present);
        if (disk) {
            disk->Fill(64 * 1024);
            others.push_back("filler");
        } else {
            setup.fileSizeLimit = 256 * 1024;
        }
        BatchRun run =
            RunBatchTool(Args(Source("noise.png"), folder, {"-t", "png"}), scratch.path(), setup);
        EXPECT_EQ(run.exit, 1);
        // A file replaced goes to the Trash first; a small mounted file system has none, and the
        // entry fails with that reason before anything is written.
        EXPECT_TRUE(run.err.find(disk ? "No space left on device" : "File too large") !=
                        std::string::npos ||
                    (disk && present && run.err.find("to the Trash") != std::string::npos))
            << run.err;
        // The volume's own Trash folder, made to keep the file about to be replaced.
        if (disk && present) others.push_back(".Trash-" + std::to_string(getuid()));
        Check(output, present, After::Unchanged, 0, others);
    }
}

TEST_F(WriteFaults, ReadOnlyDestinationLeavesThePathAsItWas) {
    for (bool present : {false, true}) {
        SCOPED_TRACE(present ? "destination present" : "destination absent");
        const fs::path folder = work / (present ? "present" : "absent");
        const fs::path output = folder / "small.png";
        std::optional<Tmpfs> disk = Tmpfs::Mount(folder, 1 << 20);
        Prepare(output, present);
        if (disk) {
            ASSERT_TRUE(disk->RemountReadOnly());
        } else {
            if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
            fs::permissions(folder, fs::perms(0555));
        }
        BatchRun run =
            RunBatchTool(Args(Source("small.png"), folder, {"-t", "png"}), scratch.path());
        EXPECT_NE(run.exit, 0);
        EXPECT_NE(run.err.find(folder.string()), std::string::npos) << run.err;
        Check(output, present, After::Unchanged, 0);
        if (!disk) fs::permissions(folder, fs::perms(0755));
    }
}

TEST_F(WriteFaults, KilledWhileEncodingLeavesThePathAsItWas) {
    for (bool present : {false, true}) {
        SCOPED_TRACE(present ? "destination present" : "destination absent");
        const fs::path output = work / (present ? "present" : "absent") / "large.png";
        Prepare(output, present);
        BatchProcess process(Args(Source("large.png"), output.parent_path(), {"-t", "png"}),
                             scratch.path());
        ASSERT_TRUE(
            WaitFor([&] { return IsWritingInto(process.pid(), output.parent_path()); }, 30.0));
        process.Kill();
        EXPECT_EQ(process.Wait().signal, SIGKILL);
        Check(output, present, After::Unchanged, 0);
    }
}

TEST_F(WriteFaults, KilledWhileOptimizingLeavesTheCompleteOutput) {
    // A stand-in pngcrush that says when it has started and then waits to be killed.
    const fs::path bin = work / "bin";
    fs::create_directories(bin);
    fs::create_symlink(TAMSEL_STAND_IN_TOOL, bin / "pngcrush");
    for (bool present : {false, true}) {
        SCOPED_TRACE(present ? "destination present" : "destination absent");
        const fs::path output = work / (present ? "present" : "absent") / "small.png";
        const fs::path started = work / (present ? "started-present" : "started-absent");
        Prepare(output, present);
        BatchSetup setup;
        setup.env["PATH"] = bin.string() + ":" + std::getenv("PATH");
        setup.env["TAMSEL_STAND_IN"] = "mark=" + started.string() + ",wait";
        BatchProcess process({Source("small.png").string(), "-o", output.parent_path().string(),
                              "--overwrite", "-t", "png", "--optimize", "png"},
                             scratch.path(), setup);
        ASSERT_TRUE(WaitFor([&] { return fs::exists(started); }, 30.0));
        process.Kill();
        EXPECT_EQ(process.Wait().signal, SIGKILL);
        Check(output, present, After::Complete, 200);
    }
}

// A batch that converts a folder into itself, replacing every source, killed at random moments:
// every file is its original or its complete replacement, at 50 moments spread over the whole
// run, the optimizer's part included.
TEST_F(WriteFaults, InPlaceBatchesKilledAtRandomMoments) {
    const fs::path pristine = work / "pristine", pics = work / "pics";
    for (int i = 0; i < 8; ++i)
        SaveImage(i % 2 ? Noise(480, 320) : MakePattern(480, 320),
                  pristine / (std::to_string(i) + ".jpg"), "jpegsave");
    const std::vector<std::string> names = FolderNames(pristine);
    auto restore = [&] {
        fs::remove_all(pics);
        fs::copy(pristine, pics);
    };
    const std::vector<std::string> args = {pics.string(), "-o",   pics.string(), "--overwrite",
                                           "-t",          "keep", "--scale",     "fit",
                                           "--unit",      "px",   "--width",     "240",
                                           "--height",    "240",  "--optimize",  "jpeg"};
    const fs::path tmp = work / "tmp";
    fs::create_directories(tmp);
    BatchSetup setup;
    setup.env["TMPDIR"] = tmp.string();

    restore();
    BatchRun whole = RunBatchTool(args, scratch.path(), setup);
    ASSERT_EQ(whole.exit, 0) << whole.err;

    std::mt19937 random(20261215);
    std::uniform_real_distribution<double> moment(0.0, whole.seconds * 1.1);
    for (int round = 0; round < 50; ++round) {
        restore();
        const double delay = moment(random);
        SCOPED_TRACE(::testing::Message() << "killed after " << delay << " s");
        BatchProcess process(args, scratch.path(), setup);
        std::this_thread::sleep_for(std::chrono::duration<double>(delay));
        process.Kill();
        process.Wait();
        // A kill in the instant between naming a finished file and moving it over the old one
        // leaves it under its hidden name, complete.
        std::vector<std::string> left = FolderNames(pics);
        std::erase_if(left, [&](const std::string& name) {
            if (!name.starts_with(".") || name.find(".jpg.tamsel-") == std::string::npos)
                return false;
            EXPECT_EQ(Load(pics / name).width(), 240) << name;
            return true;
        });
        EXPECT_EQ(left, names);
        for (const std::string& name : names) {
            const std::string bytes = ReadFile(pics / name);
            if (bytes == ReadFile(pristine / name)) continue;
            vips::VImage image = Load(pics / name);
            EXPECT_EQ(image.width(), 240) << name;
            EXPECT_EQ(image.height(), 160) << name;
            EXPECT_GE(image.avg(), 0.0) << name;  // every pixel decodes
        }
    }
    // The next run clears away what the killed ones left in the temporary folder.
    restore();
    ASSERT_EQ(RunBatchTool(args, scratch.path(), setup).exit, 0);
    // What is left, with what it holds, to tell which run left it and why it stayed.
    std::string left;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(tmp, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error))
        left += it->path().lexically_relative(tmp).string() + "\n";
    EXPECT_TRUE(left.empty()) << left;
}

}  // namespace
}  // namespace tamsel::test
