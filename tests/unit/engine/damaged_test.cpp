// Damaged sources of every format we read fail with a reason and leave no output, instead of
// coming out with their missing part painted grey or black.
#include <gtest/gtest.h>

#include "engine_test_support.h"

namespace tamsel::test {
namespace {

using vips::VImage;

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
        {"a.bmp", "magicksave", "bmp"}, {"a.psd", "magicksave", "psd"},
        {"a.sgi", "magicksave", "sgi"}, {"raw.sgi", nullptr, nullptr},
        {"a.tga", "magicksave", "tga"}, {"a.ico", "magicksave", "ico"},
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

}  // namespace
}  // namespace tamsel::test
