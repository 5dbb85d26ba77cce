// Camera RAW sources: a DNG made by the test support with libtiff is read from its header,
// developed upright with the camera's white balance, written with its tags, replaced by its
// embedded preview only where that is allowed, and refused with a reason when damaged.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/internal.h"
#include "engine_test_support.h"
#include "tamsel/engine/thumbnail.h"
#include "tamsel/options/scaletype.h"
#include "tamsel/util/units.h"

namespace tamsel::test {
namespace {

// The mean of each channel of a rectangle, as ImageMagick reads the file (0 … 1).
std::vector<double> MeanOf(const std::filesystem::path& file, int x, int y, int width, int height) {
    std::optional<std::string> out =
        RunProgram({"convert", file.string(), "-crop",
                    std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) +
                        "+" + std::to_string(y),
                    "+repage", "-format", "%[fx:mean.r] %[fx:mean.g] %[fx:mean.b]", "info:"});
    std::vector<double> means;
    if (!out) return means;
    std::istringstream in(*out);
    for (double v; in >> v;) means.push_back(v);
    return means;
}

// Width, height and bits per sample as ImageMagick reads the file.
std::string Identify(const std::filesystem::path& file) {
    return RunProgram({"identify", "-format", "%w %h %z", file.string()}).value_or("(unreadable)");
}

ImageConversion Percent(int32_t outputType, double percent = 100) {
    ImageConversion request =
        Request(scale_type::kFitToWidth, size_unit::kPercent, percent, 0, outputType);
    request.conversionOptions.preserveMetadata = 1;
    return request;
}

TEST(RawSource, HeaderGivesTheDevelopedSizeAndTheOrientationWithoutTheExtension) {
    TempDir dir;
    DngSpec spec;
    spec.orientation = 6;
    MakeDng(dir / "sideways.bin", spec);
    Result<SourceHeader> header = ReadSourceHeader(dir / "sideways.bin");
    ASSERT_TRUE(header) << header.message();
    EXPECT_EQ(header->width, 64);
    EXPECT_EQ(header->height, 48);
    EXPECT_EQ(header->orientation, 6);
    EXPECT_EQ(header->loader, "libraw");
}

// LibRaw takes a 16-bit grey TIFF whose maker also makes cameras for a RAW file; it is a
// picture, read as one.
TEST(RawSource, OrdinaryTiffOfACameraMakerStaysAPicture) {
    TempDir dir;
    SaveImage((MakePattern(40, 30, 1) * 257).cast(VIPS_FORMAT_USHORT), dir / "scan.tif",
              "tiffsave");
    ASSERT_TRUE(RunProgram({"exiftool", "-q", "-overwrite_original", "-Make=Canon", "-Model=EOS 5D",
                            (dir / "scan.tif").string()}));
    Result<SourceHeader> header = ReadSourceHeader(dir / "scan.tif");
    ASSERT_TRUE(header) << header.message();
    EXPECT_EQ(header->loader, "tiffload_source");
    EXPECT_EQ(header->bands, 1);
}

// The stored first rows are the bright ones; orientation 6 turns them to the right-hand side.
// The scene is grey, so the camera's white balance makes the three channels equal.
TEST(RawSource, DevelopsUprightWithTheCameraWhiteBalanceInEightAndSixteenBits) {
    TempDir dir;
    DngSpec spec;
    spec.orientation = 6;
    MakeDng(dir / "photo.dng", spec);
    struct Case {
        int32_t outputType;
        const char* name;
        const char* identified;
    };
    for (const Case& c : {Case{output_type::kJpeg, "out.jpg", "48 64 8"},
                          Case{output_type::kTiff, "out.tif", "48 64 16"}}) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path out = dir / c.name;
        ConversionResult result =
            ConvertImageFormatFromURL(dir / "photo.dng", out, Percent(c.outputType), {});
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(Identify(out), c.identified);
        const std::vector<double> left = MeanOf(out, 0, 8, 24, 48);
        const std::vector<double> right = MeanOf(out, 44, 8, 4, 48);
        ASSERT_EQ(left.size(), 3u);
        ASSERT_EQ(right.size(), 3u);
        EXPECT_GT(right[1], left[1] + 0.15) << "the bright rows are not on the right";
        for (int channel : {0, 2})
            EXPECT_NEAR(left[channel], left[1], 0.03) << "channel " << channel << " is not grey";
        // The camera's tags travel; the pixels are stored upright.
        std::optional<std::vector<std::string>> tags =
            ExifTool(out, {"Make", "Model", "Artist", "Orientation"});
        ASSERT_TRUE(tags);
        EXPECT_EQ((*tags)[0], "TamselTest");
        EXPECT_EQ((*tags)[1], "Mosaic 1");
        EXPECT_EQ((*tags)[2], "Test Support");
        EXPECT_TRUE((*tags)[3] == "1" || (*tags)[3] == "-") << (*tags)[3];
    }
}

// Nothing writes RAW files: "keep the format" writes every one, a DNG (a TIFF inside) too, as a
// JPEG named as one; a TIFF picture whose maker also makes cameras stays a TIFF.
TEST(RawSource, KeptFormatOfARawFileIsJpeg) {
    TempDir dir;
    DngSpec spec;
    spec.orientation = 6;
    MakeDng(dir / "photo.dng", spec);
    MakeDng(dir / "photo.NEF");
    SaveImage((MakePattern(40, 30, 1) * 257).cast(VIPS_FORMAT_USHORT), dir / "scan.tif",
              "tiffsave");
    ASSERT_TRUE(RunProgram({"exiftool", "-q", "-overwrite_original", "-Make=Canon", "-Model=EOS 5D",
                            (dir / "scan.tif").string()}));
    struct Case {
        const char* name;
        int32_t code;
        const char* extension;
    };
    for (const Case& c : {Case{"photo.dng", output_type::kJpeg, "jpg"},
                          Case{"photo.NEF", output_type::kJpeg, "jpg"},
                          Case{"scan.tif", output_type::kTiff, "tif"}}) {
        const KeptFormat kept = OutputFormatOfSource(output_type::kKeep, dir / c.name);
        EXPECT_EQ(kept.code, c.code) << c.name;
        EXPECT_EQ(kept.extension, c.extension) << c.name;
    }
    // The conversion writes what the name says: the developed photograph, upright, with the
    // camera's tags.
    const std::filesystem::path out = dir / "out.jpg";
    ConversionResult result =
        ConvertImageFormatFromURL(dir / "photo.dng", out, Percent(output_type::kKeep), {});
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.writtenType, output_type::kJpeg);
    EXPECT_EQ(RunProgram({"identify", "-format", "%m %w %h", out.string()}).value_or(""),
              "JPEG 48 64");
    std::optional<std::vector<std::string>> tags = ExifTool(out, {"Make"});
    ASSERT_TRUE(tags);
    EXPECT_EQ((*tags)[0], "TamselTest");
}

// The threads of this process.
size_t ThreadCount() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

// LibRaw's OpenMP team is the image library's share of the cores: with one core each (as many
// jobs as cores), a development starts no threads of its own. OpenMP keeps its settings and its
// team per calling thread, until that thread ends: a fresh thread shows what one development
// starts.
TEST(RawSource, DevelopmentKeepsToItsShareOfTheCores) {
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core: nothing to share";
    TempDir dir;
    DngSpec spec;
    spec.width = 256;
    spec.height = 192;
    MakeDng(dir / "photo.dng", spec);
    Result<engine::OpenedSource> source = engine::OpenSource(dir / "photo.dng", {});
    ASSERT_TRUE(source) << source.message();
    const int concurrency = vips_concurrency_get();
    for (int share : {1, 2}) {
        SCOPED_TRACE(share);
        vips_concurrency_set(share);
        size_t before = 0, after = 0;
        std::thread([&] {
            before = ThreadCount();
            (void)engine::LoadRawPixels(*source, {});
            after = ThreadCount();
        }).join();
        EXPECT_LE(after, before + share - 1);
    }
    vips_concurrency_set(concurrency);
}

// The preview is blue and the scene grey: the colour (mean red, green, blue, 0 … 1) tells which
// one an output came from.
void ExpectMadeFrom(const std::vector<double>& mean, bool preview) {
    if (preview) {
        EXPECT_GT(mean[2], 0.9);
        EXPECT_LT(mean[0], 0.1);
    } else {
        EXPECT_NEAR(mean[0], mean[2], 0.05);
    }
}

TEST(RawSource, EmbeddedPreviewStandsInOnlyWhereItIsLargeEnoughAndAllowed) {
    TempDir dir;
    DngSpec spec;
    spec.previewWidth = 32;
    spec.previewHeight = 24;
    MakeDng(dir / "photo.dng", spec);
    struct Case {
        const char* name;
        int32_t outputType;
        double percent;
        bool develop;
        bool blue;
    };
    const Case cases[] = {
        {"small.jpg", output_type::kJpeg, 50, false, true},
        {"smaller.webp", output_type::kWebp, 25, false, true},
        {"developed.jpg", output_type::kJpeg, 50, true, false},
        {"larger.jpg", output_type::kJpeg, 75, false, false},  // more than the preview holds
        {"deep.png", output_type::kPng, 50, false, false},     // 16 bits: developed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageConversion request = Percent(c.outputType, c.percent);
        request.conversionOptions.rawDevelop = c.develop ? 1 : 0;
        const std::filesystem::path out = dir / c.name;
        ConversionResult result = ConvertImageFormatFromURL(dir / "photo.dng", out, request, {});
        ASSERT_TRUE(result.ok) << result.error;
        const std::vector<double> mean = MeanOf(out, 0, 0, 4, 4);
        ASSERT_EQ(mean.size(), 3u);
        ExpectMadeFrom(mean, c.blue);
    }
}

// A thumbnail takes the camera's preview where it is large enough (blue), else the development
// (grey), at half size where the thumbnail is that much smaller.
TEST(RawSource, ThumbnailsComeFromThePreviewWhenItIsLargeEnough) {
    TempDir dir;
    DngSpec withPreview;
    withPreview.previewWidth = 32;
    withPreview.previewHeight = 24;
    MakeDng(dir / "preview.dng", withPreview);
    DngSpec turned = withPreview;
    turned.orientation = 6;
    MakeDng(dir / "turned.dng", turned);
    MakeDng(dir / "plain.dng");
    struct Case {
        const char* name;
        int box;
        int width, height;
        bool blue;
    };
    for (const Case& c :
         {Case{"preview.dng", 16, 16, 12, true}, Case{"turned.dng", 16, 12, 16, true},
          Case{"preview.dng", 48, 48, 36, false},  // larger than the preview
          Case{"plain.dng", 16, 16, 12, false}}) {
        SCOPED_TRACE(std::string(c.name) + " in " + std::to_string(c.box));
        Result<ThumbnailImage> thumbnail = MakeThumbnail(dir / c.name, c.box);
        ASSERT_TRUE(thumbnail) << thumbnail.message();
        EXPECT_EQ(thumbnail->width, c.width);
        EXPECT_EQ(thumbnail->height, c.height);
        std::vector<double> mean(3);
        const size_t pixels = thumbnail->rgba.size() / 4;
        for (size_t i = 0; i < pixels; ++i)
            for (int channel = 0; channel < 3; ++channel)
                mean[channel] += thumbnail->rgba[i * 4 + channel] / 255.0 / pixels;
        ExpectMadeFrom(mean, c.blue);
    }
}

TEST(RawSource, DamagedAndOversizedFilesFailWithAReason) {
    TempDir dir;
    DngSpec cut;
    cut.declaredHeight = 96;  // half of the rows are missing
    MakeDng(dir / "cut.dng", cut);
    DngSpec bomb;
    bomb.height = 1;
    bomb.declaredWidth = 60000;
    bomb.declaredHeight = 60000;
    MakeDng(dir / "bomb.dng", bomb);
    WriteFile(dir / "garbage.raf",
              std::string("FUJIFILMCCD-RAW 0201FF383501") + std::string(4000, '\x5A'));
    struct Case {
        const char* name;
        const char* reason;
    };
    for (const Case& c : {Case{"cut.dng", "damaged image"}, Case{"bomb.dng", "image too large"},
                          Case{"garbage.raf", "cannot read source"}}) {
        SCOPED_TRACE(c.name);
        ConversionResult result = ConvertImageFormatFromURL(dir / c.name, dir / "out.jpg",
                                                            Percent(output_type::kJpeg, 50), {});
        EXPECT_FALSE(result.ok);
        EXPECT_NE(result.error.find(c.reason), std::string::npos) << result.error;
        EXPECT_FALSE(std::filesystem::exists(dir / "out.jpg"));
    }
    // The limit counts what the header declares.
    ImageConversion small = Percent(output_type::kJpeg);
    small.limits.maxPixels = 1000;
    MakeDng(dir / "photo.dng");
    ConversionResult refused =
        ConvertImageFormatFromURL(dir / "photo.dng", dir / "out.jpg", small, {});
    EXPECT_NE(refused.error.find("64 × 48 pixels exceeds the limit of 1000"), std::string::npos)
        << refused.error;
}

}  // namespace
}  // namespace tamsel::test
