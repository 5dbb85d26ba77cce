// The optimization step: which tool runs, when its result is used, the dates afterwards, and the
// real jpegoptim and pngcrush on generated images.
#include "tamsel/optimize/optimize.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <ctime>
#include <optional>

#include "images.h"
#include "optimize/agents.h"
#include "tamsel/encode/formats.h"
#include "testsupport.h"

namespace tamsel {
namespace {

using test::Lines;
using test::ReadFile;
using test::ScopedEnv;
using test::TempDir;
using test::WriteFile;

// Both tool programs are driven through an environment variable of their own: this one makes up
// results from a script such as "png=100,exit=1", the one below returns a real file. Script() and
// HandBack() choose between them.
const std::filesystem::path kFakeTool = TAMSEL_FAKE_TOOL;
// Hands back a prepared file as its result ("copy=PATH" in $TAMSEL_STAND_IN).
const std::filesystem::path kStandIn = TAMSEL_STAND_IN_TOOL;

// Midnight UTC on 1 January of three different years. Being distinct and long past, they show
// where a date came from and cannot be mistaken for a fresh one.
constexpr FileTime kYear2000{946684800, 0};
constexpr FileTime kYear2001{978307200, 0};
constexpr FileTime kYear2002{1009843200, 0};

// Nanoseconds are included, so a comparison with a date that was set is exact. If stat fails, the
// zeroed structure gives time zero, which matches none of the dates above.
FileTime ModificationTime(const std::filesystem::path& file) {
    struct stat info {};
    stat(file.c_str(), &info);
    return FileTime{info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
}

// A minute of slack covers a slow run between the rewrite and the check. There is no upper limit,
// so a time slightly ahead of the clock passes as well.
bool IsRecent(const FileTime& time) {
    return time.seconds >= static_cast<int64_t>(std::time(nullptr)) - 60;
}

// Decodes the file as it is now, through a copy under a name never loaded before: libvips would
// otherwise hand back an earlier load of the same name from its operation cache.
vips::VImage Decode(const std::filesystem::path& path) {
    // Static, so the numbers go on across tests in the same process and a name is not used twice,
    // even when the folder differs.
    static int count = 0;
    std::filesystem::path copy = path;
    copy.replace_filename("decoded-" + std::to_string(++count) + path.extension().string());
    std::filesystem::copy_file(path, copy);
    vips::VImage image = test::Load(copy);
    std::filesystem::remove(copy);
    return image;
}

// Fixture that gives a test its own work folder, scratch folder, source and prepared pictures.
// Members are initialised in the order they are declared and several use earlier ones, so that
// order matters: TMPDIR can be set only once the scratch folder exists, and the pictures are
// written into the work folder.
class OptimizeTest : public ::testing::Test {
  protected:
    void TearDown() override {
        // Nothing of a run stays in the temporary folder, whatever happened.
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(scratch))
            left.push_back(entry.path().filename().string());
        // The message is evaluated only when the check fails, so front() is not called on an empty
        // list.
        EXPECT_TRUE(left.empty()) << left.front();
    }

    // A stand-in output of a given size (its content is not read by the fake tools).
    std::filesystem::path Output(std::string name, size_t size = 500) {
        std::filesystem::path path = work / name;
        // Removing the old file first gives a new one, without the dates, mode or attributes that
        // an earlier loop round left on it.
        std::filesystem::remove(path);
        WriteFile(path, std::string(size, 'o'));
        return path;
    }

    void Script(const std::string& script) {
        // Both tools are the same program, so a test learns which one was chosen from argument
        // zero. The limit of 1 keeps the "hang" scripts short.
        fake = {kFakeTool, kFakeTool, 1};
        // emplace destroys the previous ScopedEnv before it builds the new one. Switching between
        // Script() and HandBack() therefore ends the other variable's setting first.
        fakeScript.emplace("TAMSEL_FAKE_TOOL", script);
    }
    // The tools hand back this file as their result.
    void HandBack(const std::filesystem::path& result) {
        fake = {kStandIn, kStandIn, 1};
        fakeScript.emplace("TAMSEL_STAND_IN", "copy=" + result.string());
    }
    // A real picture as the output, copied from one of the prepared files.
    std::filesystem::path Picture(const std::string& name, const std::filesystem::path& from) {
        // Working on a copy leaves the prepared file unchanged, so that the tests can compare the
        // output with it afterwards.
        std::filesystem::path path = work / name;
        std::filesystem::copy_file(from, path, std::filesystem::copy_options::overwrite_existing);
        return path;
    }

    // Runs the step under test with the fixture's source and whatever tools are set in fake at the
    // time. Without further arguments neither date is preserved and metadata is not kept.
    OptimizationReport Run(int32_t writtenType, const std::filesystem::path& output,
                           int32_t setting, AttributeOptions dates = {},
                           bool keepMetadata = false) {
        ImageConversion request;
        request.conversionOptions.preserveMetadata = keepMetadata ? 1 : 0;
        return processOptimization(request, writtenType, source, output, setting, dates, fake);
    }

    // Declared first and so destroyed last, after the environment variables that point into it
    // have been dealt with.
    TempDir work;
    std::filesystem::path scratch = [this] {
        std::filesystem::create_directory(work / "tmp");
        return work / "tmp";
    }();
    ScopedEnv tmpdir{"TMPDIR", scratch.string()};
    std::optional<ScopedEnv> fakeScript;
    // Plain text despite its name. Results are accepted all the same, so the picture comparison
    // must be made against the output and not against the source.
    std::filesystem::path source = [this] {
        WriteFile(work / "source.jpg", "source");
        return work / "source.jpg";
    }();
    OptimizerTools fake{kFakeTool, kFakeTool, 1};

    // Outputs as the engine writes them, and what an optimizer might make of them: the same
    // picture smaller (also in another form), another picture, another size, a cut-off file.
    std::filesystem::path pictures = [this] {
        const std::filesystem::path folder = work / "pictures";
        const vips::VImage rgba = test::MakePattern(40, 30, 4), grey = test::MakePattern(40, 30, 1);
        auto png = [&](const vips::VImage& image, const char* name, int compression) {
            test::SaveImage(image, folder / name, "pngsave",
                            vips::VImage::option()->set("compression", compression));
        };
        // Compression 0 and 9 store the same pixels in very different sizes. The pair serves both
        // ways: small result for a large output is a gain, large result for a small output is not.
        png(rgba, "rgba.png", 0);
        png(rgba, "rgba-smaller.png", 9);
        // Drawing changes an image in place, so it needs a private copy in memory; rgba itself
        // must keep its pixels.
        vips::VImage other = rgba.copy_memory();
        other.draw_rect({0, 0, 0, 255}, 5, 5, 1, 1);  // one pixel
        png(other, "rgba-other.png", 9);
        png(test::MakePattern(40, 29, 4), "rgba-shorter.png", 9);
        // Three equal bands tagged as sRGB make an RGB file that shows the same picture as
        // grey.png. An optimizer may reduce one to the other, and the comparison has to accept
        // that.
        png(vips::VImage::bandjoin({grey, grey, grey})
                .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB)),
            "grey-as-rgb.png", 0);
        png(grey, "grey.png", 9);
        // The quality is the same in both variants and only the entropy coding differs, so the
        // optimized file is smaller but decodes to identical pixels.
        auto jpeg = [&](const vips::VImage& image, const char* name, bool optimize) {
            test::SaveImage(image, folder / name, "jpegsave",
                            vips::VImage::option()->set("Q", 90)->set("optimize_coding", optimize));
        };
        jpeg(test::MakePattern(64, 48), "photo.jpg", false);
        jpeg(test::MakePattern(64, 48), "photo-smaller.jpg", true);
        jpeg(test::MakePattern(64, 40), "photo-shorter.jpg", true);
        // Half the file with an end-of-image marker put back. A look at the last bytes finds
        // nothing wrong, so it takes the decoder to reject it.
        const std::string smaller = ReadFile(folder / "photo-smaller.jpg");
        WriteFile(folder / "photo-cut.jpg", smaller.substr(0, smaller.size() / 2) + "\xFF\xD9");
        // Cut at 60 % and given an end marker: it decodes, its lower part grey.
        jpeg(test::MakePattern(640, 480), "large.jpg", false);
        jpeg(test::MakePattern(640, 480), "large-smaller.jpg", true);
        const std::string large = ReadFile(folder / "large-smaller.jpg");
        // Multiplying before dividing matters, as 6 / 10 alone is zero in integers. A file of
        // 10001 bytes is cut to 6000.
        WriteFile(folder / "large-cut.jpg", large.substr(0, large.size() * 6 / 10) + "\xFF\xD9");
        return folder;
    }();
};

// Results are used only when the tool succeeded, they are larger than 70 bytes, smaller than
// the output, and decode to the same pixels (in whatever form).
TEST_F(OptimizeTest, PngResultIsUsedOnlyWhenItIsTheSamePictureAndSmaller) {
    struct Case {
        std::string script;    // for the fake tool, or
        const char* result;    // a prepared result for the stand-in
        const char* original;  // the output
        bool replaced;
        const char* note;  // part of the reason when not replaced
    };
    // The notes show how far a result gets. 70 bytes fail on size and 71 get through to the
    // decoder; "bytes=100" is large enough but is not taken for a PNG. A nonzero status, a crash
    // or a timeout rejects the result whatever was written.
    const Case cases[] = {
        {"png=70", nullptr, "rgba.png", false, "no usable result"},
        {"png=71", nullptr, "rgba.png", false, "does not decode"},
        {"bytes=100", nullptr, "rgba.png", false, "not a complete PNG"},
        {"png=100,exit=1", nullptr, "rgba.png", false, "status 1"},
        {"exit=0", nullptr, "rgba.png", false, "no usable result"},
        {"png=100,crash", nullptr, "rgba.png", false, "failed"},
        {"png=100,hang", nullptr, "rgba.png", false, "too long"},
        {"", "rgba-smaller.png", "rgba.png", true, ""},
        {"", "grey.png", "grey-as-rgb.png", true, ""},
        {"", "rgba-other.png", "rgba.png", false, "pixels differ"},
        {"", "rgba-shorter.png", "rgba.png", false, "40 × 29 pixels, not 40 × 30"},
        {"", "rgba.png", "rgba-smaller.png", false, "no gain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result ? c.result : c.script);
        c.result ? HandBack(pictures / c.result) : Script(c.script);
        // The leading dash makes the bare name look like an option, so this also covers how the
        // path is handed to the tool.
        auto output = Picture("-m5.png", pictures / c.original);
        const std::string before = ReadFile(output);
        OptimizationReport report = Run(output_type::kPng, output, kOptimizePng);
        // True for the crash and the timeout too: ran says that a tool was started, not that it
        // succeeded.
        EXPECT_TRUE(report.ran);
        EXPECT_EQ(report.replaced, c.replaced) << report.note;
        EXPECT_EQ(report.bytesBefore, before.size());
        // For a rejected result this is the old size again, since the output was not touched.
        EXPECT_EQ(report.bytesAfter, File::fileByteSize(output));
        if (c.replaced) {
            // The tool's bytes are taken over as they are; the picture is decoded for the
            // comparison but not encoded again.
            EXPECT_EQ(ReadFile(output), ReadFile(pictures / c.result));
        } else {
            EXPECT_EQ(ReadFile(output), before);
            EXPECT_NE(report.note.find(c.note), std::string::npos) << report.note;
        }
        // Checked in each round as well as in TearDown, so that a leftover is reported with the
        // case that caused it.
        EXPECT_TRUE(std::filesystem::is_empty(scratch));
    }
}

TEST_F(OptimizeTest, JpegResultIsUsedOnlyWhenItDecodesToTheSameSizeAndIsSmaller) {
    struct Case {
        std::string script;
        const char* result;
        bool replaced;
        const char* note;
    };
    // In the last row the tool returns a file identical to the output. Equal size counts as no
    // gain, so a result must be strictly smaller.
    const Case cases[] = {
        {"jpeg=100", nullptr, false, "does not decode"},
        {"bytes=100", nullptr, false, "not a complete JPEG"},
        {"jpeg=100,exit=2", nullptr, false, "status 2"},
        {"bytes=0", nullptr, false, "no result"},
        {"leftover,hang", nullptr, false, "too long"},
        {"", "photo-smaller.jpg", true, ""},
        {"", "photo-shorter.jpg", false, "64 × 40 pixels, not 64 × 48"},
        {"", "photo-cut.jpg", false, "does not decode"},
        {"", "photo.jpg", false, "no gain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result ? c.result : c.script);
        c.result ? HandBack(pictures / c.result) : Script(c.script);
        auto output = Picture("-m5.jpg", pictures / "photo.jpg");
        OptimizationReport report = Run(output_type::kJpeg, output, kOptimizeJpeg);
        EXPECT_EQ(report.replaced, c.replaced) << report.note;
        // The result and the original are both known files, so one comparison covers a replaced
        // output and an untouched one.
        EXPECT_EQ(ReadFile(output), ReadFile(pictures / (c.replaced ? c.result : "photo.jpg")));
        if (!c.replaced) {
            EXPECT_NE(report.note.find(c.note), std::string::npos) << report.note;
        }
        EXPECT_TRUE(std::filesystem::is_empty(scratch));
    }
}

TEST_F(OptimizeTest, JpegResultMustDecodeToTheSamePixels) {
    // The cut file is smaller, has the right dimensions and decodes, so it passes the other
    // checks. Only comparing the pixels shows that its lower part is lost.
    for (const char* result : {"large-smaller.jpg", "large-cut.jpg"}) {
        SCOPED_TRACE(result);
        const bool same = std::string(result) == "large-smaller.jpg";
        HandBack(pictures / result);
        auto output = Picture("large.jpg", pictures / "large.jpg");
        OptimizationReport report = Run(output_type::kJpeg, output, kOptimizeJpeg);
        EXPECT_EQ(report.replaced, same) << report.note;
        EXPECT_EQ(ReadFile(output), ReadFile(pictures / (same ? result : "large.jpg")));
        if (!same) {
            EXPECT_NE(report.note.find("not the same picture"), std::string::npos) << report.note;
        }
    }
}

TEST_F(OptimizeTest, ReplacementKeepsTheOutputsPermissions) {
    HandBack(pictures / "rgba-smaller.png");
    auto output = Picture("perm.png", pictures / "rgba.png");
    // Scratch files are created with mode 0600. An output of 0640 would come out narrower if the
    // scratch file simply took its place, so the mode has to be carried over.
    std::filesystem::permissions(output, std::filesystem::perms(0640));
    ASSERT_TRUE(Run(output_type::kPng, output, kOptimizePng).replaced);
    EXPECT_EQ(std::filesystem::status(output).permissions(), std::filesystem::perms(0640));
}

TEST_F(OptimizeTest, SettingBitsAndWrittenFormatChooseAtMostOneTool) {
    const std::filesystem::path log = work / "args";
    const int32_t formats[] = {
        output_type::kJpeg, output_type::kPng, output_type::kGif, output_type::kJpegHidden, 40,
        output_type::kWebp, output_type::kKeep};
    // The setting is a set of bits, and 0 to 3 covers none, either and both. Even with both set
    // the written format decides: PNG gives PngCrush, GIF gives nothing.
    for (int32_t setting = 0; setting <= 3; ++setting) {
        for (int32_t format : formats) {
            SCOPED_TRACE(::testing::Message() << "setting " << setting << " format " << format);
            // A log left from an earlier round would look like a tool run in this one.
            std::filesystem::remove(log);
            Script("log=" + log.string());
            auto output = Output("out");
            // The old date is a marker: if it is still there afterwards, the step did not touch
            // the file.
            ASSERT_TRUE(ApplyFileAttributes(output, {kYear2000, std::nullopt, kYear2002}).ok());

            const bool jpeg =
                format == output_type::kJpeg || format == output_type::kJpegHidden || format == 40;
            std::string expected;
            if (jpeg && (setting & kOptimizeJpeg)) expected = "JpegOptim";
            if (format == output_type::kPng && (setting & kOptimizePng)) expected = "PngCrush";

            OptimizationReport report = Run(format, output, setting);
            EXPECT_EQ(report.ran, !expected.empty());
            if (expected.empty()) {
                EXPECT_FALSE(std::filesystem::exists(log));
                EXPECT_EQ(ModificationTime(output), kYear2002);  // dates not touched
            } else {
                ASSERT_TRUE(std::filesystem::exists(log));
                EXPECT_EQ(Lines(ReadFile(log)).front(), expected);
                // With neither date to be preserved, an output that went through a tool is dated
                // now. Whether the result was used is not looked at here.
                EXPECT_TRUE(IsRecent(ModificationTime(output)));
            }
        }
    }
}

TEST_F(OptimizeTest, JpegMetadataIsStrippedOnlyWhenNotKept) {
    const std::filesystem::path log = work / "args";
    Script("log=" + log.string());
    for (bool keep : {false, true}) {
        (void)Run(output_type::kJpeg, Output("a.jpg"), kOptimizeJpeg, {}, keep);
        auto arguments = Lines(ReadFile(log));
        // Four are the name, "-q", "--" and the file. Stripping adds "--strip-all" and
        // "--keep-icc", which makes six.
        ASSERT_EQ(arguments.size(), keep ? 4u : 6u);
        EXPECT_EQ(arguments[1], keep ? "-q" : "--strip-all");
        // jpegoptim rewrites its file in place, so it is given a scratch file; the output stays as
        // it was until the result has been checked.
        EXPECT_TRUE(arguments.back().starts_with(scratch.string() + "/tamsel.JPEGOptimAgent."));
    }
}

TEST_F(OptimizeTest, MissingOutputIsLeftAlone) {
    Script("png=100");
    // The script would produce a PNG, so a file under this name afterwards would mean that the
    // step created an output that had not been there.
    OptimizationReport report = Run(output_type::kPng, work / "never-written.png", kOptimizePng);
    EXPECT_FALSE(report.ran);
    EXPECT_FALSE(std::filesystem::exists(work / "never-written.png"));
}

TEST_F(OptimizeTest, ToolThatIsNotInstalledChangesNothing) {
    // Only this path is changed. A tool that cannot be started counts as not run, unlike one that
    // starts and fails, and the note has to name it.
    fake.pngcrush = work / "no-such-pngcrush";
    auto output = Output("a.png");
    OptimizationReport report = Run(output_type::kPng, output, kOptimizePng);
    EXPECT_FALSE(report.ran);
    EXPECT_FALSE(report.replaced);
    EXPECT_NE(report.note.find("pngcrush"), std::string::npos);
    EXPECT_EQ(File::fileByteSize(output), 500u);
}

// Dates of an output that an optimizer rewrote, for the two check boxes.
TEST_F(OptimizeTest, DatesAfterTheOptimizerRan) {
    // A file system may refuse user extended attributes, and the test is then skipped instead of
    // failing. The source lies in the same folder as the outputs, so the probe speaks for them
    // too.
    if (setxattr(source.c_str(), "user.tamsel.probe", "1", 1, 0) != 0)
        GTEST_SKIP() << "no user xattrs here";
    // Every date has its own year: 2000 and 2001 can come only from the source, 2002 only from the
    // output before the run. A recent date was set by the rewrite.
    ASSERT_TRUE(ApplyFileAttributes(source, {kYear2000, std::nullopt, kYear2001}).ok());
    struct Row {
        AttributeOptions boxes;
        bool sourceCreation, sourceModification;
    };
    // The boxes are not independent. The second one alone, {false, true}, preserves nothing; the
    // source's modification date is taken over only when the first is set as well.
    const Row rows[] = {
        {{false, true}, false, false},
        {{true, false}, true, false},
        {{true, true}, true, true},
    };
    HandBack(pictures / "photo-smaller.jpg");
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.boxes.preserveCreationDate << "/"
                                          << row.boxes.preserveModificationDate);
        auto output = Picture("dated.jpg", pictures / "photo.jpg");
        // As the engine left it: fresh, with the dates it was given.
        ASSERT_TRUE(ApplyFileAttributes(output, {kYear2002, std::nullopt, kYear2002}).ok());
        ASSERT_TRUE(Run(output_type::kJpeg, output, kOptimizeJpeg, row.boxes).replaced);

        auto dates = GetFileAttributes(output, {true, true});
        // Both values are optional. ASSERT leaves the test here, so the dereferences below are not
        // reached without them.
        ASSERT_TRUE(dates && dates->modificationDate);
        if (row.sourceCreation) {
            EXPECT_EQ(dates->creationDate, kYear2000);
        } else {
            EXPECT_TRUE(IsRecent(dates->creationDate));
        }
        if (row.sourceModification) {
            EXPECT_EQ(*dates->modificationDate, kYear2001);
        } else {
            EXPECT_TRUE(IsRecent(*dates->modificationDate));
        }
    }
}

// --- The real tools -------------------------------------------------------------------------

class RealToolsTest : public OptimizeTest {
  protected:
    // Skipping in SetUp keeps the test body from running. Both tools are required, even for a test
    // that uses just one.
    void SetUp() override {
        if (FindExecutable("jpegoptim").empty() || FindExecutable("pngcrush").empty())
            GTEST_SKIP() << "jpegoptim or pngcrush is not installed";
    }
    // Default-constructed tools take the place of the fake ones. Both setting bits are on, so the
    // type alone chooses the tool. TMPDIR still points to the scratch folder, so TearDown checks
    // the real tools for leftovers as well.
    OptimizationReport RunReal(int32_t type, const std::filesystem::path& output, bool keep) {
        ImageConversion request;
        request.conversionOptions.preserveMetadata = keep;
        return processOptimization(request, type, source, output, kOptimizeJpeg | kOptimizePng, {},
                                   OptimizerTools{});
    }
};

TEST_F(RealToolsTest, JpegOptimStripsExifKeepsTheProfileAndThePixels) {
    // The field is set on a copy, so the header being changed belongs to this image alone.
    vips::VImage image = test::MakePattern(96, 64).copy();
    image.set("exif-ifd0-Make", "TamselTest");
    const auto original = work / "original.jpg";
    test::SaveImage(image, original, "jpegsave",
                    vips::VImage::option()->set("Q", 90)->set("profile", "srgb"));
    const vips::VImage before = Decode(original);
    // Both blocks must be in the file to begin with, or the checks for stripping and keeping below
    // would prove nothing.
    ASSERT_EQ(before.get_typeof("exif-data") != 0, true);
    ASSERT_EQ(before.get_typeof("icc-profile-data") != 0, true);

    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "metadata kept" : "metadata stripped");
        const auto output = work / "-m5.jpg";
        // Each round starts again from the original, because the first one has already stripped
        // the Exif data from its output.
        std::filesystem::copy_file(original, output,
                                   std::filesystem::copy_options::overwrite_existing);
        OptimizationReport report = RunReal(output_type::kJpeg, output, keep);
        EXPECT_TRUE(report.ran);
        EXPECT_EQ(report.status, 0);
        EXPECT_TRUE(report.replaced) << report.note;
        EXPECT_LT(report.bytesAfter, report.bytesBefore);

        const vips::VImage after = Decode(output);
        EXPECT_EQ(test::MaxDifference(before, after), 0.0);
        // Exif data follows the setting, while the colour profile has to survive both ways, as
        // colours would be shown differently without it.
        EXPECT_EQ(after.get_typeof("exif-data") != 0, keep);
        EXPECT_NE(after.get_typeof("icc-profile-data"), 0u);
    }
}

TEST_F(RealToolsTest, PngCrushShrinksLosslesslyAndAResultNotSmallerIsDropped) {
    const auto output = work / "-m5.png";
    // Without compression there is plenty to gain, so the first run is sure to have something to
    // replace.
    test::SaveImage(test::MakePattern(80, 60, 4), output, "pngsave",
                    vips::VImage::option()->set("compression", 0));
    const vips::VImage before = Decode(output);

    OptimizationReport first = RunReal(output_type::kPng, output, false);
    EXPECT_TRUE(first.replaced) << first.note;
    EXPECT_LT(first.bytesAfter, first.bytesBefore);
    EXPECT_EQ(test::MaxDifference(before, Decode(output)), 0.0);

    const std::string crushed = ReadFile(output);
    // The same tool on its own result finds nothing more to save. It runs, but the output must
    // stay the same to the byte.
    OptimizationReport second = RunReal(output_type::kPng, output, false);
    EXPECT_TRUE(second.ran);
    EXPECT_FALSE(second.replaced);
    EXPECT_EQ(ReadFile(output), crushed);
}

TEST_F(RealToolsTest, PngCrushKeepsTheExifDataThatWasAskedFor) {
    // pngcrush drops eXIf chunks; metadata the user keeps must survive the optimization.
    test::MakeJpegWithExif(work / "camera.jpg", 80, 60);
    const auto output = work / "exif.png";
    // Loading the JPEG brings its Exif data along, and saving without compression leaves pngcrush
    // room for a smaller file.
    test::SaveImage(Decode(work / "camera.jpg"), output, "pngsave",
                    vips::VImage::option()->set("compression", 0));
    ASSERT_NE(Decode(output).get_typeof("exif-data"), 0u);

    OptimizationReport report = RunReal(output_type::kPng, output, true);
    // If the result had been dropped, the old file would still hold its Exif data and the checks
    // below would pass without testing anything.
    EXPECT_TRUE(report.replaced) << report.note;
    const vips::VImage after = Decode(output);
    ASSERT_NE(after.get_typeof("exif-data"), 0u);
    // libvips returns the value followed by a description of its type and length, so the text is
    // searched for and not compared whole.
    EXPECT_NE(std::string(after.get_string("exif-ifd0-Make")).find("TamselTest"),
              std::string::npos);
}

}  // namespace
}  // namespace tamsel
