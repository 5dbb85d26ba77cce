// The optimization step: which tool runs, when its result is used, the dates afterwards, and the
// real jpegoptim and pngcrush on generated images.
#include "tamsel/optimize.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <ctime>
#include <optional>

#include "images.h"
#include "optimize/agents.h"
#include "tamsel/formats.h"
#include "testsupport.h"

namespace tamsel {
namespace {

using test::Lines;
using test::ReadFile;
using test::ScopedEnv;
using test::TempDir;
using test::WriteFile;

const std::filesystem::path kFakeTool = TAMSEL_FAKE_TOOL;

constexpr FileTime kYear2000{946684800, 0};
constexpr FileTime kYear2001{978307200, 0};
constexpr FileTime kYear2002{1009843200, 0};

FileTime ModificationTime(const std::filesystem::path& file) {
    struct stat info {};
    stat(file.c_str(), &info);
    return FileTime{info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
}

bool IsRecent(const FileTime& time) {
    return time.seconds >= static_cast<int64_t>(std::time(nullptr)) - 60;
}

// Decodes the file as it is now, through a copy under a name never loaded before: libvips would
// otherwise hand back an earlier load of the same name from its operation cache.
vips::VImage Decode(const std::filesystem::path& path) {
    static int count = 0;
    std::filesystem::path copy = path;
    copy.replace_filename("decoded-" + std::to_string(++count) + path.extension().string());
    std::filesystem::copy_file(path, copy);
    vips::VImage image = test::Load(copy);
    std::filesystem::remove(copy);
    return image;
}

class OptimizeTest : public ::testing::Test {
  protected:
    void TearDown() override {
        // Nothing of a run stays in the temporary folder, whatever happened.
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(scratch))
            left.push_back(entry.path().filename().string());
        EXPECT_TRUE(left.empty()) << left.front();
    }

    // A stand-in output of a given size (its content is not read by the fake tools).
    std::filesystem::path Output(std::string name, size_t size = 500) {
        std::filesystem::path path = work / name;
        std::filesystem::remove(path);
        WriteFile(path, std::string(size, 'o'));
        return path;
    }

    void Script(const std::string& script) { fakeScript.emplace("TAMSEL_FAKE_TOOL", script); }

    OptimizationReport Run(int32_t writtenType, const std::filesystem::path& output,
                           int32_t setting, AttributeOptions dates = {},
                           bool keepMetadata = false) {
        ImageConversion request;
        request.conversionOptions.preserveMetadata = keepMetadata ? 1 : 0;
        return processOptimization(request, writtenType, source, output, setting, dates, fake);
    }

    TempDir work;
    std::filesystem::path scratch = [this] {
        std::filesystem::create_directory(work / "tmp");
        return work / "tmp";
    }();
    ScopedEnv tmpdir{"TMPDIR", scratch.string()};
    std::optional<ScopedEnv> fakeScript;
    std::filesystem::path source = [this] {
        WriteFile(work / "source.jpg", "source");
        return work / "source.jpg";
    }();
    OptimizerTools fake{kFakeTool, kFakeTool, 1};
};

TEST_F(OptimizeTest, PngResultIsUsedOnlyWhenCompleteOver70BytesAndSmaller) {
    struct Case {
        std::string script;
        bool replaced;
    };
    const Case cases[] = {
        {"png=70", false},         {"png=71", true},   {"png=499", true},
        {"png=500", false},        {"png=900", false}, {"bytes=100", false},
        {"png=100,exit=1", false}, {"exit=0", false},  {"png=100,crash", false},
        {"png=100,hang", false},
    };
    for (const Case& c : cases) {
        Script(c.script);
        auto output = Output("-m5.png");
        OptimizationReport report = Run(output_type::kPng, output, kOptimizePng);
        EXPECT_TRUE(report.ran) << c.script;
        EXPECT_EQ(report.replaced, c.replaced) << c.script;
        EXPECT_EQ(report.bytesBefore, 500u);
        EXPECT_EQ(report.bytesAfter, File::fileByteSize(output));
        if (c.replaced) {
            EXPECT_EQ(ReadFile(output).substr(1, 3), "PNG") << c.script;
        } else {
            EXPECT_EQ(ReadFile(output), std::string(500, 'o')) << c.script;
            EXPECT_FALSE(report.note.empty()) << c.script;
        }
        EXPECT_TRUE(std::filesystem::is_empty(scratch)) << c.script;
    }
}

TEST_F(OptimizeTest, JpegResultIsUsedOnlyWhenCompleteAndSmaller) {
    struct Case {
        std::string script;
        bool replaced;
    };
    const Case cases[] = {
        {"jpeg=100", true},         {"jpeg=500", false}, {"bytes=100", false},
        {"jpeg=100,exit=2", false}, {"bytes=0", false},  {"leftover,hang", false},
    };
    for (const Case& c : cases) {
        Script(c.script);
        auto output = Output("-m5.jpg");
        OptimizationReport report = Run(output_type::kJpeg, output, kOptimizeJpeg);
        EXPECT_EQ(report.replaced, c.replaced) << c.script;
        EXPECT_EQ(File::fileByteSize(output), c.replaced ? 100u : 500u) << c.script;
        EXPECT_TRUE(std::filesystem::is_empty(scratch)) << c.script;
    }
}

TEST_F(OptimizeTest, ReplacementKeepsTheOutputsPermissions) {
    Script("png=100");
    auto output = Output("perm.png");
    std::filesystem::permissions(output, std::filesystem::perms(0640));
    ASSERT_TRUE(Run(output_type::kPng, output, kOptimizePng).replaced);
    EXPECT_EQ(std::filesystem::status(output).permissions(), std::filesystem::perms(0640));
}

TEST_F(OptimizeTest, SettingBitsAndWrittenFormatChooseAtMostOneTool) {
    const std::filesystem::path log = work / "args";
    const int32_t formats[] = {
        output_type::kJpeg, output_type::kPng, output_type::kGif, output_type::kJpegHidden, 40,
        output_type::kWebp, output_type::kKeep};
    for (int32_t setting = 0; setting <= 3; ++setting) {
        for (int32_t format : formats) {
            SCOPED_TRACE(::testing::Message() << "setting " << setting << " format " << format);
            std::filesystem::remove(log);
            Script("log=" + log.string());
            auto output = Output("out");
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
        ASSERT_EQ(arguments.size(), keep ? 4u : 6u);
        EXPECT_EQ(arguments[1], keep ? "-q" : "--strip-all");
        EXPECT_TRUE(arguments.back().starts_with(scratch.string() + "/tamsel.JPEGOptimAgent."));
    }
}

TEST_F(OptimizeTest, MissingOutputIsLeftAlone) {
    Script("png=100");
    OptimizationReport report = Run(output_type::kPng, work / "never-written.png", kOptimizePng);
    EXPECT_FALSE(report.ran);
    EXPECT_FALSE(std::filesystem::exists(work / "never-written.png"));
}

TEST_F(OptimizeTest, ToolThatIsNotInstalledChangesNothing) {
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
    if (setxattr(source.c_str(), "user.tamsel.probe", "1", 1, 0) != 0)
        GTEST_SKIP() << "no user xattrs here";
    ASSERT_TRUE(ApplyFileAttributes(source, {kYear2000, std::nullopt, kYear2001}).ok());
    struct Row {
        AttributeOptions boxes;
        bool sourceCreation, sourceModification;
    };
    const Row rows[] = {
        {{false, true}, false, false},
        {{true, false}, true, false},
        {{true, true}, true, true},
    };
    Script("jpeg=100");
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.boxes.preserveCreationDate << "/"
                                          << row.boxes.preserveModificationDate);
        auto output = Output("dated.jpg");
        // As the engine left it: fresh, with the dates it was given.
        ASSERT_TRUE(ApplyFileAttributes(output, {kYear2002, std::nullopt, kYear2002}).ok());
        ASSERT_TRUE(Run(output_type::kJpeg, output, kOptimizeJpeg, row.boxes).replaced);

        auto dates = GetFileAttributes(output, {true, true});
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
    void SetUp() override {
        if (FindExecutable("jpegoptim").empty() || FindExecutable("pngcrush").empty())
            GTEST_SKIP() << "jpegoptim or pngcrush is not installed";
    }
    OptimizationReport RunReal(int32_t type, const std::filesystem::path& output, bool keep) {
        ImageConversion request;
        request.conversionOptions.preserveMetadata = keep;
        return processOptimization(request, type, source, output, kOptimizeJpeg | kOptimizePng, {},
                                   OptimizerTools{});
    }
};

TEST_F(RealToolsTest, JpegOptimStripsExifKeepsTheProfileAndThePixels) {
    vips::VImage image = test::MakePattern(96, 64).copy();
    image.set("exif-ifd0-Make", "TamselTest");
    const auto original = work / "original.jpg";
    test::SaveImage(image, original, "jpegsave",
                    vips::VImage::option()->set("Q", 90)->set("profile", "srgb"));
    const vips::VImage before = Decode(original);
    ASSERT_EQ(before.get_typeof("exif-data") != 0, true);
    ASSERT_EQ(before.get_typeof("icc-profile-data") != 0, true);

    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "metadata kept" : "metadata stripped");
        const auto output = work / "-m5.jpg";
        std::filesystem::copy_file(original, output,
                                   std::filesystem::copy_options::overwrite_existing);
        OptimizationReport report = RunReal(output_type::kJpeg, output, keep);
        EXPECT_TRUE(report.ran);
        EXPECT_EQ(report.status, 0);
        EXPECT_TRUE(report.replaced) << report.note;
        EXPECT_LT(report.bytesAfter, report.bytesBefore);

        const vips::VImage after = Decode(output);
        EXPECT_EQ(test::MaxDifference(before, after), 0.0);
        EXPECT_EQ(after.get_typeof("exif-data") != 0, keep);
        EXPECT_NE(after.get_typeof("icc-profile-data"), 0u);
    }
}

TEST_F(RealToolsTest, PngCrushShrinksLosslesslyAndAResultNotSmallerIsDropped) {
    const auto output = work / "-m5.png";
    test::SaveImage(test::MakePattern(80, 60, 4), output, "pngsave",
                    vips::VImage::option()->set("compression", 0));
    const vips::VImage before = Decode(output);

    OptimizationReport first = RunReal(output_type::kPng, output, false);
    EXPECT_TRUE(first.replaced) << first.note;
    EXPECT_LT(first.bytesAfter, first.bytesBefore);
    EXPECT_EQ(test::MaxDifference(before, Decode(output)), 0.0);

    const std::string crushed = ReadFile(output);
    OptimizationReport second = RunReal(output_type::kPng, output, false);
    EXPECT_TRUE(second.ran);
    EXPECT_FALSE(second.replaced);
    EXPECT_EQ(ReadFile(output), crushed);
}

TEST_F(RealToolsTest, PngCrushKeepsTheExifDataThatWasAskedFor) {
    // pngcrush drops eXIf chunks; metadata the user keeps must survive the optimization.
    test::MakeJpegWithExif(work / "camera.jpg", 80, 60);
    const auto output = work / "exif.png";
    test::SaveImage(Decode(work / "camera.jpg"), output, "pngsave",
                    vips::VImage::option()->set("compression", 0));
    ASSERT_NE(Decode(output).get_typeof("exif-data"), 0u);

    OptimizationReport report = RunReal(output_type::kPng, output, true);
    EXPECT_TRUE(report.replaced) << report.note;
    const vips::VImage after = Decode(output);
    ASSERT_NE(after.get_typeof("exif-data"), 0u);
    EXPECT_NE(std::string(after.get_string("exif-ifd0-Make")).find("TamselTest"),
              std::string::npos);
}

}  // namespace
}  // namespace tamsel
