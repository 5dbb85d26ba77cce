// Camera RAW sources: a DNG made by the test support with libtiff is read from its header,
// developed upright with the camera's white balance, written with its tags, replaced by its
// embedded preview only where that is allowed, and refused with a reason when damaged.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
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
        // The header reader tells RAW files apart; "keep the format" goes by what it found.
        Result<SourceHeader> header = ReadSourceHeader(dir / c.name);
        ASSERT_TRUE(header) << header.message();
        const KeptFormat kept =
            ResolveOutputFormat(output_type::kKeep, dir / c.name, header->loader == "libraw");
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

// ---- files whose RAW data is not all there ------------------------------------------------------

constexpr char kCutShort[] = "damaged image: the RAW data is cut short";

// A DNG laid out as cameras write them, its directories first and the pixels after them
// (exiftool rewrites libtiff's file, which has its directory last, that way).
std::string CameraLikeDng(const std::filesystem::path& path, const DngSpec& spec) {
    MakeDng(path, spec);
    EXPECT_TRUE(RunProgram(
        {"exiftool", "-q", "-overwrite_original", "-Software=Camera 1.0", path.string()}));
    return ReadFile(path);
}

uint32_t Little32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

// The entry of a tag in directory `index` (0: the first) of a little-endian TIFF, or null.
char* EntryOf(std::string& tiff, int index, uint16_t tag) {
    uint32_t at = Little32(tiff, 4);
    for (int i = 0; i <= index; ++i) {
        uint16_t count = 0;
        std::memcpy(&count, tiff.data() + at, 2);
        if (i < index) {
            at = Little32(tiff, at + 2 + 12 * count);
            continue;
        }
        for (uint16_t e = 0; e < count; ++e) {
            char* entry = tiff.data() + at + 2 + 12 * e;
            uint16_t entryTag = 0;
            std::memcpy(&entryTag, entry, 2);
            if (entryTag == tag) return entry;
        }
    }
    ADD_FAILURE() << "no tag " << tag << " in directory " << index;
    return nullptr;
}

// Sets a one-value SHORT or LONG tag.
void SetTag(std::string& tiff, int index, uint16_t tag, uint32_t value) {
    char* entry = EntryOf(tiff, index, tag);
    if (!entry) return;
    uint16_t type = 0;
    std::memcpy(&type, entry + 2, 2);
    if (type == 3) {
        const uint16_t shortValue = static_cast<uint16_t>(value);
        std::memcpy(entry + 8, &shortValue, 2);
    } else {
        std::memcpy(entry + 8, &value, 4);
    }
}

// A one-value LONG tag's value.
uint32_t TagValue(std::string tiff, int index, uint16_t tag) {
    const char* entry = EntryOf(tiff, index, tag);
    uint32_t value = 0;
    if (entry) std::memcpy(&value, entry + 8, 4);
    return value;
}

// What a file is made into under each way of reading a RAW file: its preview where allowed,
// its development at half and full size, in 8 and 16 bits, and a thumbnail.
std::vector<std::string> ReadEveryWay(const std::filesystem::path& file,
                                      const std::filesystem::path& dir) {
    std::vector<std::string> failures;
    struct Way {
        int32_t outputType;
        double percent;
        bool develop;
    };
    for (const Way& way : {Way{output_type::kJpeg, 50, false}, Way{output_type::kJpeg, 50, true},
                           Way{output_type::kPng, 100, true}}) {
        ImageConversion request = Percent(way.outputType, way.percent);
        request.conversionOptions.rawDevelop = way.develop ? 1 : 0;
        const std::filesystem::path out = dir / "out.img";
        ConversionResult result = ConvertImageFormatFromURL(file, out, request, {});
        failures.push_back(result.ok ? std::string("converted") : result.error);
        if (!result.ok && std::filesystem::exists(out)) failures.back() += " (and left an output)";
        std::filesystem::remove(out);
    }
    Result<ThumbnailImage> thumbnail = MakeThumbnail(file, 16);
    failures.push_back(thumbnail ? std::string("converted") : thumbnail.message());
    return failures;
}

// A file that lacks the data its header declares never becomes a picture, whichever way it is
// read: cut short anywhere after its directories, with its data pointed outside the file, with
// less data than its size needs, or claiming a compression its data does not have.
TEST(RawData, FilesWithoutTheirDataNeverConvert) {
    TempDir dir;
    DngSpec withPreview;
    withPreview.previewWidth = 32;
    withPreview.previewHeight = 24;
    const std::string plain = CameraLikeDng(dir / "plain.dng", {});
    const std::string previewed = CameraLikeDng(dir / "previewed.dng", withPreview);
    ASSERT_LT(Little32(plain, 4), plain.size() / 4) << "the directory is not first";
    for (const char* whole : {"plain.dng", "previewed.dng"})
        for (const std::string& how : ReadEveryWay(dir / whole, dir.path()))
            EXPECT_EQ(how, "converted") << whole;

    std::vector<std::pair<std::string, std::string>> broken;
    for (const std::string* file : {&plain, &previewed}) {
        const std::string name = file == &plain ? "plain" : "previewed";
        for (double share : {0.3, 0.45, 0.6, 0.75, 0.9, 0.97})
            broken.emplace_back(name + " cut at " + std::to_string(share),
                                file->substr(0, static_cast<size_t>(file->size() * share)));
        broken.emplace_back(name + " without its last byte", file->substr(0, file->size() - 1));
        constexpr uint32_t count = 64 * 48 * 2;  // the pixels' bytes
        std::string far = *file, half = *file, over = *file, jpeg = *file;
        SetTag(far, 0, 273, 0x7FFFFFF0);
        SetTag(half, 0, 279, count / 2);
        SetTag(over, 0, 279, static_cast<uint32_t>(file->size()));
        SetTag(jpeg, 0, 259, 7);
        broken.emplace_back(name + " with its data outside the file", far);
        broken.emplace_back(name + " with half its data", half);
        broken.emplace_back(name + " with its data running past the end", over);
        broken.emplace_back(name + " claiming lossless JPEG", jpeg);
    }
    std::string previewFar = previewed;
    SetTag(previewFar, 1, 273, 0x7FFFFFF0);
    broken.emplace_back("previewed with its preview outside the file", previewFar);

    for (const auto& [what, bytes] : broken) {
        SCOPED_TRACE(what);
        WriteFile(dir / "broken.dng", bytes);
        for (const std::string& how : ReadEveryWay(dir / "broken.dng", dir.path()))
            EXPECT_EQ(how, kCutShort);
    }
}

// What a block handed out while LibRaw reads a file holds: the hook below takes one of the size
// of a white block just given back and looks whether any of its bytes is not zero.
constexpr size_t kBlock = 1 << 20;
bool g_blockDirty = false;
int g_blocksLooked = 0;
void LookAtABlock() {
    auto* block = static_cast<unsigned char*>(std::malloc(kBlock));
    ASSERT_NE(block, nullptr);
    g_blockDirty = g_blockDirty || std::any_of(block, block + kBlock, [](auto b) { return b; });
    ++g_blocksLooked;
    std::free(block);
}

// No byte of what this process read before reaches a RAW file's output: a white picture, then a
// RAW file whose preview runs past its end, in one process whose allocator reuses blocks as a
// batch worker's does. The checks refuse the file; without them (a test hook) it is developed,
// and is not white. And while LibRaw reads, every block it may be handed starts cleared, even
// one the process filled with white and gave back a moment before.
TEST(RawData, NoPixelsOfAnEarlierFileReachAnOutput) {
    ASSERT_TRUE(InitializeEngine());
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    TempDir dir;
    SaveImage((vips::VImage::black(600, 400, vips::VImage::option()->set("bands", 3)) + 255)
                  .cast(VIPS_FORMAT_UCHAR),
              dir / "white.png", "pngsave");
    DngSpec spec;
    spec.width = 600;
    spec.height = 400;
    spec.previewWidth = 600;
    spec.previewHeight = 400;
    std::string dng = CameraLikeDng(dir / "photo.dng", spec);
    // The preview's pixels start where only half of them fit before the end of the file.
    ASSERT_EQ(TagValue(dng, 1, 279), 600u * 400 * 3);
    SetTag(dng, 1, 273, static_cast<uint32_t>(dng.size() - 600 * 200 * 3));
    WriteFile(dir / "photo.dng", dng);
    auto convertBoth = [&] {
        ConversionResult white = ConvertImageFormatFromURL(dir / "white.png", dir / "white.jpg",
                                                           Percent(output_type::kJpeg), {});
        EXPECT_TRUE(white.ok) << white.error;
        return ConvertImageFormatFromURL(dir / "photo.dng", dir / "photo.jpg",
                                         Percent(output_type::kJpeg, 50), {});
    };
    ConversionResult checked = convertBoth();
    EXPECT_FALSE(checked.ok);
    EXPECT_EQ(checked.error, kCutShort);

    engine::SetRawDataChecksForTesting(false);
    ConversionResult unchecked = convertBoth();
    // A white block given back, then looked for while the preview and the development read.
    auto* white = static_cast<unsigned char*>(std::malloc(kBlock));
    ASSERT_NE(white, nullptr);
    std::memset(white, 0xFF, kBlock);
    std::free(white);
    engine::SetRawOpenHookForTesting(&LookAtABlock);
    (void)ConvertImageFormatFromURL(dir / "photo.dng", dir / "again.jpg",
                                    Percent(output_type::kJpeg, 50), {});
    engine::SetRawOpenHookForTesting(nullptr);
    engine::SetRawDataChecksForTesting(true);
    ASSERT_TRUE(unchecked.ok) << unchecked.error;
    const std::vector<double> lower = MeanOf(dir / "photo.jpg", 0, 110, 300, 90);
    ASSERT_EQ(lower.size(), 3u);
    EXPECT_LT(lower[0], 0.9) << "the white picture's pixels came out";
    EXPECT_GE(g_blocksLooked, 2);  // the preview's reading and the development's
    EXPECT_FALSE(g_blockDirty) << "LibRaw may be handed a block that holds earlier bytes";
}

}  // namespace
}  // namespace tamsel::test
