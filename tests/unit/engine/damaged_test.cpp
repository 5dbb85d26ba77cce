// Damaged sources of every format we read fail with a reason and leave no output, instead of
// coming out with their missing part painted grey or black.
#include <gtest/gtest.h>

#include "engine/internal.h"
#include "engine_test_support.h"

namespace tamsel::test {
namespace {

using vips::VImage;
using namespace std::string_literals;

class DamagedSource : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(InitializeEngine()); }
    TempDir dir;
};

// SGI pixels stored as they are, one band (ImageMagick writes run-length encoded ones).
std::string RawSgi(int width, int height) {
    std::string sgi(512, '\0');
    sgi[0] = '\x01', sgi[1] = '\xDA', sgi[3] = 1, sgi[5] = 2;  // 1 byte per sample, 2 dimensions
    sgi[6] = char(width >> 8), sgi[7] = char(width), sgi[8] = char(height >> 8),
    sgi[9] = char(height);
    sgi[11] = 1;       // one band
    sgi[19] = '\xFF';  // largest sample
    for (int i = 0; i < width * height; ++i) sgi += char(i * 7);
    return sgi;
}

TEST_F(DamagedSource, CutShortItFailsAsDamagedAndWritesNothing) {
    const VImage picture = MakePattern(120, 80);
    struct Case {
        const char* file;
        const char* saver;   // nullptr: made by hand
        const char* format;  // for magicksave
    } cases[] = {
        {"a.jpg", "jpegsave", nullptr}, {"a.png", "pngsave", nullptr},
        {"a.gif", "gifsave", nullptr},  {"a.webp", "webpsave", nullptr},
        {"a.jp2", "jp2ksave", nullptr}, {"a.ppm", "ppmsave", nullptr},
        {"a.tif", "tiffsave", nullptr}, {"a.bmp", "magicksave", "bmp"},
        {"a.psd", "magicksave", "psd"}, {"a.sgi", "magicksave", "sgi"},
        {"raw.sgi", nullptr, nullptr},  {"a.tga", "magicksave", "tga"},
        {"a.ico", "magicksave", "ico"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto whole = dir / (std::string("whole-") + c.file);
        if (!c.saver) {
            WriteFile(whole, RawSgi(120, 80));
        } else {
            SaveImage(picture, whole, c.saver,
                      c.format ? VImage::option()->set("format", c.format) : nullptr);
        }
        // The whole file converts; cut at 60 % it does not.
        ConversionResult r =
            ConvertImageFormatFromURL(whole, dir / "out.png", Request(2, 2, 60, 60), {});
        ASSERT_TRUE(r.ok) << r.error;
        std::filesystem::remove(dir / "out.png");
        const std::string bytes = ReadFile(whole);
        const auto cut = dir / c.file;
        WriteFile(cut, bytes.substr(0, bytes.size() * 6 / 10));
        r = ConvertImageFormatFromURL(cut, dir / "out.png", Request(2, 2, 60, 60), {});
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find("damaged"), std::string::npos) << r.error;
        EXPECT_FALSE(std::filesystem::exists(dir / "out.png"));
    }
}

TEST_F(DamagedSource, CorruptedInTheMiddleItFailsAsDamaged) {
    SaveImage(MakePattern(120, 80), dir / "whole.png", "pngsave");
    std::string png = ReadFile(dir / "whole.png");
    for (size_t i = png.size() / 2; i < png.size() / 2 + 16; ++i) png[i] = char(~png[i]);
    WriteFile(dir / "flipped.png", png);
    ConversionResult r =
        ConvertImageFormatFromURL(dir / "flipped.png", dir / "out.png", Request(2, 2, 60, 60), {});
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("damaged"), std::string::npos) << r.error;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.png"));
}

// An uncompressed TIFF of 8 × 8 pixels in YCbCr with its colour sampled once per 2 × 2 pixels,
// built byte by byte: a valid file, which the image library does not read.
std::string SubsampledTiff() {
    auto u16 = [](uint32_t v) { return std::string{char(v), char(v >> 8)}; };
    auto u32 = [&](uint32_t v) { return u16(v & 0xFFFF) + u16(v >> 16); };
    std::string data;
    for (int block = 0; block < 16; ++block) data += std::string("\xC8\xC8\xC8\xC8\x64\x96", 6);
    const uint32_t bitsAt = 8 + data.size(), ifdAt = bitsAt + 6;
    std::string tiff = "II*\0"s + u32(ifdAt) + data + u16(8) + u16(8) + u16(8);
    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;
    };
    const Entry entries[] = {{256, 3, 1, 8}, {257, 3, 1, 8},         {258, 3, 3, bitsAt},
                             {259, 3, 1, 1}, {262, 3, 1, 6},         {273, 4, 1, 8},
                             {277, 3, 1, 3}, {278, 3, 1, 8},         {279, 4, 1, 96},
                             {284, 3, 1, 1}, {530, 3, 2, 0x00020002}};
    tiff += u16(std::size(entries));
    for (const Entry& e : entries) tiff += u16(e.tag) + u16(e.type) + u32(e.count) + u32(e.value);
    return tiff + u32(0);
}

// Files that fail say truly why: a format this program does not read is named, a size over the
// image library's own limits is "too large", and an image library running out of memory is
// said to have done so, with what the image needs where its size is known.
TEST_F(DamagedSource, ReasonsSayWhatWentWrong) {
    const VImage picture = MakePattern(16, 12);
    for (const char* made : {"a.pcx", "a.dpx", "icon.ico"})
        ASSERT_TRUE(
            RunProgram({"convert", "-size", "16x12", "gradient:red-blue", (dir / made).string()}))
            << made;
    std::string cursor = ReadFile(dir / "icon.ico");
    cursor[2] = 2;  // an icon of type 2 is a cursor
    WriteFile(dir / "a.cur", cursor);
    WriteFile(dir / "a.xcf", std::string("gimp xcf v011\0\0\0\0\x10\0\0\0\x0c\0\0\0\0", 30));
    WriteFile(dir / "subsampled.tif", SubsampledTiff());
    // An AVIF whose header promises 17000 × 17000 pixels, over the AVIF reader's own limit.
    SaveImage(picture, dir / "small.avif", "heifsave", VImage::option()->set("compression", "av1"));
    std::string avif = ReadFile(dir / "small.avif");
    const size_t ispe = avif.find("ispe");
    ASSERT_NE(ispe, std::string::npos);
    avif.replace(ispe + 8, 8, "\0\0\x42\x68\0\0\x42\x68"s);
    WriteFile(dir / "huge.avif", avif);
    struct Case {
        const char* file;
        const char* reason;  // how it starts
    };
    for (const Case& c :
         {Case{"a.pcx", "format not supported: PCX"}, Case{"a.dpx", "format not supported: DPX"},
          Case{"a.cur", "format not supported: Windows cursor (CUR)"},
          Case{"a.xcf", "format not supported: GIMP image (XCF)"},
          Case{"subsampled.tif", "format not supported: TIFF with subsampled"},
          Case{"huge.avif", "image too large: "}}) {
        SCOPED_TRACE(c.file);
        ConversionResult r =
            ConvertImageFormatFromURL(dir / c.file, dir / "out.png", Request(2, 2, 60, 60), {});
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.error.starts_with(c.reason)) << r.error;
        EXPECT_FALSE(std::filesystem::exists(dir / "out.png"));
    }

    // What the image libraries and decoders say when memory runs out.
    const VImage header = VImage::black(1024, 1024, VImage::option()->set("bands", 3));
    for (const char* said : {"vips_tracked: out of memory", "Insufficient memory (case 4)",
                             "heif: Memory allocation error: cannot allocate", "std::bad_alloc",
                             "magickload: MemoryAllocationFailed `a.psd'"}) {
        SCOPED_TRACE(said);
        EXPECT_EQ(engine::ExplainedFailure(said, &header),
                  "not enough memory for this file (about 3 MiB needed)");
        EXPECT_EQ(engine::ExplainedFailure(said), "not enough memory for this file");
    }
    EXPECT_EQ(engine::ExplainedFailure("jpegload: Premature end of JPEG file"), std::nullopt);
}

}  // namespace
}  // namespace tamsel::test
