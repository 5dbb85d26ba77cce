// Opening sources: headers, resolution, odd names, refused and damaged files, the WebP fallback.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine_test_support.h"

namespace tamsel::test {
namespace {

using vips::VImage;

class EngineSource : public ::testing::Test {
  protected:
    // Started before any fixture is written through ImageMagick: it takes its policy from the
    // engine's start, and reads nothing when it was started without it.
    void SetUp() override { ASSERT_TRUE(InitializeEngine()); }
    TempDir dir;
};

// The bytes of a PNG without its pHYs chunk (so it states no resolution).
std::string WithoutPhys(const std::string& png) {
    std::string out = png.substr(0, 8);
    for (size_t pos = 8; pos + 8 <= png.size();) {
        const auto* p = reinterpret_cast<const unsigned char*>(png.data() + pos);
        const size_t length = (size_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
        const std::string chunk = png.substr(pos, length + 12);
        if (png.compare(pos + 4, 4, "pHYs") != 0) out += chunk;
        pos += length + 12;
    }
    return out;
}

TEST_F(EngineSource, HeaderReportsSizeOrientationAndStatedResolution) {
    MakeJpegWithExif(dir / "cam.jpg", 64, 48, 6);
    Result<SourceHeader> jpeg = ReadSourceHeader(dir / "cam.jpg");
    ASSERT_TRUE(jpeg.ok()) << jpeg.message();
    EXPECT_EQ(jpeg->width, 64);
    EXPECT_EQ(jpeg->height, 48);
    EXPECT_EQ(jpeg->orientation, 6);
    EXPECT_TRUE(jpeg->hasResolution);
    EXPECT_NEAR(jpeg->horizontalDpi, 300, 0.01);
    EXPECT_EQ(jpeg->loader, "jpegload_source");

    // Neither JFIF nor Exif: no resolution. A JFIF density with the unit "none" is an aspect
    // ratio, not a resolution either.
    SaveImage(MakePattern(16, 16), dir / "bare.jpg", "jpegsave",
              VImage::option()->set("strip", true));
    const std::string bare = ReadFile(dir / "bare.jpg");
    ASSERT_EQ(bare.compare(0, 4, "\xff\xd8\xff\xdb"), 0);  // no APP segment at all
    const std::string jfifAspect("\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00",
                                 18);
    WriteFile(dir / "aspect.jpg", bare.substr(0, 2) + jfifAspect + bare.substr(2));

    const VImage at300 = MakePattern(16, 16).copy(
        VImage::option()->set("xres", 300 / 25.4)->set("yres", 150 / 25.4));
    SavePng(at300, dir / "phys.png");
    WriteFile(dir / "nophys.png", WithoutPhys(ReadFile(dir / "phys.png")));

    // WebP has no resolution of its own: its Exif block states it (300 × 150 here, written by the
    // JPEG encoder and carried over), or nothing does.
    SaveImage(at300, dir / "exif.jpg", "jpegsave");
    SaveImage(VImage::new_from_file((dir / "exif.jpg").c_str()), dir / "exif.webp", "webpsave");
    // The image library writes an Exif block into every WebP (25.4 dpi when nothing is set): a
    // WebP without one comes from libwebp's own encoder.
    ASSERT_EQ(std::system(("cwebp -quiet -metadata none '" + (dir / "bare.jpg").string() +
                           "' -o '" + (dir / "bare.webp").string() + "'")
                              .c_str()),
              0);

    struct Case {
        const char* file;
        bool stated;
        double h, v;
    } cases[] = {{"bare.jpg", false, 72, 72},   {"aspect.jpg", false, 72, 72},
                 {"phys.png", true, 300, 150},  {"nophys.png", false, 72, 72},
                 {"exif.webp", true, 300, 150}, {"bare.webp", false, 72, 72}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Result<SourceHeader> h = ReadSourceHeader(dir / c.file);
        ASSERT_TRUE(h.ok()) << h.message();
        EXPECT_EQ(h->hasResolution, c.stated);
        EXPECT_NEAR(h->horizontalDpi, c.h, 0.1);
        EXPECT_NEAR(h->verticalDpi, c.v, 0.1);
    }
}

TEST_F(EngineSource, HeaderDoesNotDecodePixels) {
    // A JPEG cut short has a complete header: reading it must still work.
    SaveImage(MakePattern(256, 256), dir / "full.jpg", "jpegsave");
    std::string bytes = ReadFile(dir / "full.jpg");
    WriteFile(dir / "cut.jpg", bytes.substr(0, bytes.size() / 2));
    Result<SourceHeader> h = ReadSourceHeader(dir / "cut.jpg");
    ASSERT_TRUE(h.ok()) << h.message();
    EXPECT_EQ(h->width, 256);
}

TEST_F(EngineSource, TooLargeSourcesAreRefusedByTheirHeader) {
    WriteFile(dir / "bomb.png", test::PngClaiming(100000, 100000));
    Result<SourceHeader> h = ReadSourceHeader(dir / "bomb.png");
    ASSERT_FALSE(h.ok());
    EXPECT_EQ(h.message(),
              "image too large: 100000 × 100000 pixels exceeds the limit of 268402689");

    ImageConversion request = Request(2, 2, 10, 10);
    ConversionResult r = ConvertImageFormatFromURL(dir / "bomb.png", dir / "out.png", request, {});
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("image too large"), std::string::npos) << r.error;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.png"));

    SavePng(MakePattern(100, 100), dir / "small.png");
    request.limits.maxPixels = 1000;
    r = ConvertImageFormatFromURL(dir / "small.png", dir / "out.png", request, {});
    EXPECT_EQ(r.error, "image too large: 100 × 100 pixels exceeds the limit of 1000");

    // Up-sampling is bounded by the same limit.
    request = Request(2, 2, 1000, 1000);
    request.resizeOptions.allowUpsampling = 1;
    request.limits.maxPixels = 500000;
    r = ConvertImageFormatFromURL(dir / "small.png", dir / "out.png", request, {});
    EXPECT_EQ(r.error, "output too large: 1000 × 1000 pixels exceeds the limit of 500000");
    EXPECT_FALSE(std::filesystem::exists(dir / "out.png"));
}

TEST_F(EngineSource, UnreadableAndDamagedSourcesFailWithAReasonAndWriteNothing) {
    SaveImage(MakePattern(300, 200), dir / "full.jpg", "jpegsave");
    SavePng(MakePattern(300, 200), dir / "full.png");
    const std::string jpeg = ReadFile(dir / "full.jpg");
    const std::string png = ReadFile(dir / "full.png");
    WriteFile(dir / "cut.jpg", jpeg.substr(0, jpeg.size() / 2));
    WriteFile(dir / "cut.png", png.substr(0, png.size() / 2));
    WriteFile(dir / "empty.jpg", "");
    WriteFile(dir / "text.jpg", "these are not the pixels you are looking for\n");
    WriteFile(dir / "header-only.jpg", jpeg.substr(0, 20));
    std::filesystem::create_directory(dir / "folder.jpg");
    ASSERT_EQ(mkfifo((dir / "fifo.jpg").c_str(), 0600), 0);  // must not hang waiting for a writer

    struct Case {
        const char* file;
        const char* reason;
    } cases[] = {
        {"cut.jpg", "damaged"},
        {"cut.png", "damaged"},
        {"empty.jpg", "cannot read source: the file is empty"},
        {"text.jpg", "cannot read source: not an image"},
        {"header-only.jpg", "damaged"},
        {"folder.jpg", "cannot read source: it is a folder"},
        {"fifo.jpg", "cannot read source: not a regular file"},
        {"missing.jpg", "cannot read source: No such file or directory"},
    };
    // An earlier output at the destination survives every failure.
    WriteFile(dir / "out.png", "earlier output");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ConversionResult r =
            ConvertImageFormatFromURL(dir / c.file, dir / "out.png", Request(2, 2, 100, 100), {});
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find(c.reason), std::string::npos) << r.error;
        EXPECT_EQ(ReadFile(dir / "out.png"), "earlier output");
    }
    // Nothing else was left in the folder (no temporary files).
    int files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 10);
}

TEST_F(EngineSource, RequestsWithoutSourceOrDestinationFailBeforeOpeningAnything) {
    ImageConversion request = Request(2, 2, 100, 100);
    request.outputFileURL = dir / "out.png";
    ConversionResult r = PerformImageConversion(request);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "no source file given");

    request.sourceFileURL = dir / "does-not-exist.jpg";
    request.outputFileURL.clear();
    r = PerformImageConversion(request);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "no destination file given");  // not "cannot read source"
}

TEST_F(EngineSource, WrapperLeavesTheCallersRequestAlone) {
    SavePng(MakePattern(40, 30), dir / "a.png");
    ImageConversion request = Request(0, 2, 20, 0);
    request.sourceFileURL = "/elsewhere/x.png";
    ConversionResult r = ConvertImageFormatFromURL(dir / "a.png", dir / "b.png", request, {});
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.writtenType, output_type::kPng);
    EXPECT_EQ(request.sourceFileURL, "/elsewhere/x.png");
    EXPECT_TRUE(request.outputFileURL.empty());
    // The same record serves the next image.
    r = ConvertImageFormatFromURL(dir / "a.png", dir / "c.png", request, {});
    EXPECT_TRUE(r.ok) << r.error;
}

TEST_F(EngineSource, KeepingTheFormatWritesTheSourcesFormat) {
    SavePng(MakePattern(40, 30), dir / "a.png");
    ConversionResult r = ConvertImageFormatFromURL(dir / "a.png", dir / "b.png",
                                                   Request(0, 2, 20, 0, output_type::kKeep), {});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.writtenType, output_type::kPng);
    EXPECT_EQ(Load(dir / "b.png").get_string("vips-loader"), std::string("pngload"));
}

// Names are names: no option syntax, no prefixes, no flags.
TEST_F(EngineSource, OddNamesAreOrdinaryFiles) {
    SaveImage(MakePattern(64, 48), dir / "pic.jpg", "jpegsave");
    SaveImage(MakePattern(32, 20), dir / "pic.jpg[shrink=8]", "jpegsave");
    VImage out = Convert(dir / "pic.jpg[shrink=8]", dir / "out.png", Request(2, 2, 1000, 1000));
    EXPECT_EQ(out.width(), 32);  // the bracketed file itself, at its own size
    EXPECT_EQ(out.height(), 20);

    for (const char* name : {"a:b.png", "-m5.jpg", "photo[1].jpg", "png:x.png", " space .png"}) {
        SCOPED_TRACE(name);
        const bool png = std::string(name).ends_with(".png");
        SaveImage(MakePattern(30, 20), dir / name, png ? "pngsave" : "jpegsave");
        VImage converted =
            Convert(dir / name, dir / (std::string(name) + ".out.png"), Request(0, 2, 15, 0));
        EXPECT_EQ(converted.width(), 15);
    }
}

TEST_F(EngineSource, FormatsWithoutAStreamingReaderStillConvert) {
    SaveImage(MakePattern(40, 30), dir / "pic.bmp", "magicksave",
              VImage::option()->set("format", "bmp"));
    VImage out = Convert(dir / "pic.bmp", dir / "out.png", Request(0, 2, 20, 0));
    EXPECT_EQ(out.width(), 20);
    EXPECT_EQ(out.height(), 15);
}

TEST_F(EngineSource, FormatsReadThroughImageMagickStayTheRightWayUp) {
    // BMP and SGI store their rows bottom-up; the reader turns them itself. (Targa has tests of
    // its own, with fixtures of both origins.)
    const VImage pattern = MakePattern(40, 30);
    for (const char* format : {"bmp", "sgi"}) {
        SCOPED_TRACE(format);
        const auto source = dir / (std::string("pic.") + format);
        SaveImage(pattern, source, "magicksave", VImage::option()->set("format", format));
        VImage out = Convert(source, dir / (std::string(format) + ".png"), Request(0, 1, 100, 0));
        EXPECT_EQ(MaxDifference(out, pattern), 0.0);
    }
}

TEST_F(EngineSource, NoDescriptorOutlivesAConversion) {
    SavePng(MakePattern(40, 30), dir / "a.png");
    WriteFile(dir / "bad.jpg", "nope");
    Convert(dir / "a.png", dir / "warm.png", Request(0, 2, 20, 0));  // start-up opens its own
    const int before = OpenDescriptors();
    for (int i = 0; i < 5; ++i) {
        Convert(dir / "a.png", dir / "b.png", Request(0, 2, 20, 0));
        EXPECT_FALSE(
            ConvertImageFormatFromURL(dir / "bad.jpg", dir / "c.png", Request(0, 2, 20, 0), {}).ok);
        EXPECT_TRUE(ReadSourceHeader(dir / "a.png").ok());
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

// The library's own WebP reader is blocked for these tests, so the libwebp fallback runs.
class EngineWebPFallback : public EngineSource {
  protected:
    void SetUp() override {
        // Started first: the engine makes its own temporary folder below $TMPDIR when it starts.
        ASSERT_TRUE(InitializeEngine());
        const char* tmp = std::getenv("TMPDIR");
        savedTmp_ = tmp ? std::optional<std::string>(tmp) : std::nullopt;
        std::filesystem::create_directory(dir / "tmp");
        setenv("TMPDIR", (dir / "tmp").c_str(), 1);
        // Made before the reader is blocked.
        SaveImage(Transparent(), dir / "clear.webp", "webpsave",
                  VImage::option()->set("lossless", true));
        SetImageOperationBlocked("VipsForeignLoadWebp", true);
    }
    void TearDown() override {
        SetImageOperationBlocked("VipsForeignLoadWebp", false);
        if (savedTmp_)
            setenv("TMPDIR", savedTmp_->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    static VImage Transparent() { return MakePattern(40, 30, 4); }
    bool ScratchFolderIsEmpty() const { return std::filesystem::is_empty(dir / "tmp"); }

  private:
    std::optional<std::string> savedTmp_;
};

TEST_F(EngineWebPFallback, TransparentWebPConvertsToPngWithItsTransparency) {
    VImage out = Convert(dir / "clear.webp", dir / "out.png", Request(2, 2, 40, 30));
    ASSERT_EQ(out.bands(), 4);
    EXPECT_EQ(MaxDifference(out, Transparent()), 0.0);
    EXPECT_TRUE(ScratchFolderIsEmpty());

    VImage half = Convert(dir / "clear.webp", dir / "half.png", Request(0, 2, 20, 0));
    EXPECT_EQ(half.width(), 20);
    EXPECT_EQ(half.bands(), 4);
    EXPECT_TRUE(ScratchFolderIsEmpty());
}

TEST_F(EngineWebPFallback, HeaderIsReadWithoutDecoding) {
    Result<SourceHeader> h = ReadSourceHeader(dir / "clear.webp");
    ASSERT_TRUE(h.ok()) << h.message();
    EXPECT_EQ(h->width, 40);
    EXPECT_EQ(h->height, 30);
    EXPECT_EQ(h->loader, "libwebp");
    EXPECT_EQ(h->horizontalDpi, 72);
    EXPECT_TRUE(ScratchFolderIsEmpty());
}

TEST_F(EngineWebPFallback, FailuresLeaveNoScratchFile) {
    const std::string bytes = ReadFile(dir / "clear.webp");
    WriteFile(dir / "cut.webp", bytes.substr(0, bytes.size() / 2));
    WriteFile(dir / "text.webp", "not a webp at all");
    std::filesystem::copy_file(dir / "clear.webp", dir / "upper.WEBP");
    for (const char* name : {"cut.webp", "text.webp", "upper.WEBP"}) {
        SCOPED_TRACE(name);
        ConversionResult r =
            ConvertImageFormatFromURL(dir / name, dir / "out.png", Request(2, 2, 40, 30), {});
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.error.empty());
        EXPECT_FALSE(std::filesystem::exists(dir / "out.png"));
        EXPECT_TRUE(ScratchFolderIsEmpty());
    }
    ConversionResult cut =
        ConvertImageFormatFromURL(dir / "cut.webp", dir / "out.png", Request(2, 2, 40, 30), {});
    EXPECT_NE(cut.error.find("damaged"), std::string::npos) << cut.error;
}

}  // namespace
}  // namespace tamsel::test
