// The temporary folder: each run works in a private one that goes at its end, clears away what
// killed runs left, and a full temporary file system gives each file that needs it a reason.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>

#include "safety_support.h"
#include "tamsel/engine/engine.h"

namespace tamsel::test {
namespace {

class TemporaryFolder : public ::testing::Test {
  protected:
    TempDir scratch, work;
    fs::path tmp = [this] {
        fs::create_directories(work / "tmp");
        return work / "tmp";
    }();
};

TEST_F(TemporaryFolder, EachRunHasAPrivateOneThatGoesAtItsEnd) {
    // Left by a run that was killed: its process is gone.
    fs::create_directories(tmp / "tamsel-2147483000-aB3dE6");
    WriteFile(tmp / "tamsel-2147483000-aB3dE6" / ".tamsel-private-temp", "");
    WriteFile(tmp / "tamsel-2147483000-aB3dE6" / "vips-1-aB3dE6.v", "left over");
    // A user's folder that only looks like one.
    WriteFile(tmp / "tamsel-2147483000-backup" / "photo.jpg", "mine");
    SaveImage(MakePattern(40, 30), work / "in.png", "pngsave");

    // The optimizer, a stand-in, waits until it is told to go on.
    const fs::path bin = work / "bin", started = work / "started", go = work / "go";
    fs::create_directories(bin);
    fs::create_symlink(TAMSEL_STAND_IN_TOOL, bin / "pngcrush");
    BatchSetup setup;
    setup.env["TMPDIR"] = tmp.string();
    setup.env["PATH"] = bin.string() + ":" + std::getenv("PATH");
    setup.env["TAMSEL_STAND_IN"] = "mark=" + started.string() + ",await=" + go.string();
    BatchProcess process({(work / "in.png").string(), "-o", (work / "out").string(), "-t", "png",
                          "--optimize", "png"},
                         scratch.path(), setup);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(started); }, 30.0));

    std::vector<std::string> during = FolderNames(tmp);
    ASSERT_EQ(during.size(), 2u);
    std::erase(during, "tamsel-2147483000-backup");
    ASSERT_EQ(during.size(), 1u);
    EXPECT_TRUE(std::regex_match(during[0],
                                 std::regex("tamsel-" + std::to_string(process.pid()) + "-\\w{6}")))
        << during[0];
    struct stat st {};
    ASSERT_EQ(stat((tmp / during[0]).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The optimizer's scratch file is in it (in the private folder of the worker converting).
    bool scratchFile = false;
    for (const auto& entry : fs::recursive_directory_iterator(tmp / during[0]))
        scratchFile =
            scratchFile || entry.path().filename().string().starts_with("tamsel.VexPngCrushAgent.");
    EXPECT_TRUE(scratchFile);

    WriteFile(go, "");
    BatchRun run = process.Wait();
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(FolderNames(tmp), std::vector<std::string>{"tamsel-2147483000-backup"});
}

TEST_F(TemporaryFolder, AFullOneGivesEachFileThatNeedsItAReason) {
    std::optional<Tmpfs> disk = Tmpfs::Mount(tmp, 256 * 1024);
    if (!disk) GTEST_SKIP() << "cannot mount a small file system here";
    disk->Fill();
    const fs::path in = work / "in";
    // ImageMagick needs room for its policy file and its scratch files; libvips reads PNG in place.
    SaveImage(MakePattern(40, 30), in / "a.bmp", "magicksave",
              vips::VImage::option()->set("format", "bmp"));
    SaveImage(MakePattern(40, 30), in / "b.png", "pngsave");
    BatchSetup setup;
    setup.env["TMPDIR"] = tmp.string();
    BatchRun run =
        RunBatchTool({in.string(), "-o", (work / "out").string()}, scratch.path(), setup);
    // A failure, not a skipped file: it may well be an image.
    EXPECT_EQ(run.exit, 1);
    EXPECT_NE(run.err.find("failed " + (in / "a.bmp").string() +
                           ": not an image (the temporary "
                           "folder " +
                           tmp.string()),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("is full)"), std::string::npos) << run.err;
    EXPECT_EQ(FolderNames(work / "out"), std::vector<std::string>{"b.png"});
}

// The WebP files libvips refuses are decoded into a scratch TIFF first.
TEST_F(TemporaryFolder, AFullOneFailsTheConversionThatNeedsItWithAReason) {
    ASSERT_TRUE(InitializeEngine());
    SaveImage(MakePattern(200, 150), work / "a.webp", "webpsave");
    SaveImage(MakePattern(200, 150), work / "b.png", "pngsave");
    std::optional<Tmpfs> disk = Tmpfs::Mount(tmp, 64 * 1024);
    if (!disk) GTEST_SKIP() << "cannot mount a small file system here";
    ScopedEnv env("TMPDIR", tmp.string());
    SetImageOperationBlocked("VipsForeignLoadWebp", true);
    ImageConversion request;  // to PNG at 100 %
    request.conversionOptions.outputType = 7;
    request.resizeOptions.keepAspectRatio = 1;
    request.resizeOptions.resample = 1;
    request.resizeOptions.sizeUnit = 1;
    request.resizeOptions.requestedWidth = 100;
    ConversionResult webp = ConvertImageFormatFromURL(work / "a.webp", work / "a.png", request, {});
    ConversionResult png = ConvertImageFormatFromURL(work / "b.png", work / "c.png", request, {});
    SetImageOperationBlocked("VipsForeignLoadWebp", false);
    EXPECT_FALSE(webp.ok);
    EXPECT_NE(webp.error.find("No space left on device"), std::string::npos) << webp.error;
    EXPECT_NE(webp.error.find("(the temporary folder " + tmp.string() + " is full)"),
              std::string::npos)
        << webp.error;
    EXPECT_FALSE(fs::exists(work / "a.png"));
    EXPECT_TRUE(png.ok) << png.error;
}

}  // namespace
}  // namespace tamsel::test
