// The confined image library: programs dressed up as photos run nothing, ImageMagick reads only
// the raster formats we promise, many-frame files stay cheap, and names are never parsed.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "engine/internal.h"
#include "engine_test_support.h"

namespace tamsel::test {
namespace {

using vips::VImage;

class Confinement : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(InitializeEngine()); }
    TempDir dir;
};

std::string Le16(unsigned v) {
    return {char(v & 0xFF), char(v >> 8)};
}
std::string Le32(uint32_t v) {
    return Le16(v & 0xFFFF) + Le16(v >> 16);
}

// A GIF of `frames` frames of one pixel each.
std::string ManyFrameGif(int frames) {
    std::string gif = "GIF89a" + Le16(1) + Le16(1) + std::string("\x80\0\0", 3);
    gif += std::string("\0\0\0\xff\xff\xff", 6);  // two colours
    for (int i = 0; i < frames; ++i) {
        gif += std::string("\x21\xf9\x04\0\0\0\0\0", 8);  // no delay
        gif += "\x2c" + Le16(0) + Le16(0) + Le16(1) + Le16(1) + std::string(1, '\0');
        gif += std::string("\x02\x02\x44\x01\0", 5);  // clear, 0, end
    }
    return gif + ";";
}

// A Windows icon whose `entries` directory entries all point at the same small PNG.
std::string ManyEntryIcon(const std::string& png, int entries) {
    std::string ico = Le16(0) + Le16(1) + Le16(entries);
    const uint32_t offset = 6 + 16 * entries;
    for (int i = 0; i < entries; ++i) {
        ico += std::string("\x10\x10\0\0", 4) + Le16(1) + Le16(32);
        ico += Le32(static_cast<uint32_t>(png.size())) + Le32(offset);
    }
    return ico + png;
}

// Files that are programs for ImageMagick or librsvg, named like photos. Each would leave a
// trace if it ran: the victim file deleted, the marker written.
struct Program {
    const char* name;
    std::string text;
};
std::vector<Program> Programs(const TempDir& dir) {
    const std::string victim = (dir / "victim.png").string();
    const std::string marker = (dir / "marker.png").string();
    return {
        {"draw.jpg", "push graphic-context\nviewbox 0 0 8 8\nimage over 0,0 0,0 \"ephemeral:" +
                         victim + "\"\npop graphic-context\n"},
        {"script.jpg", "<?xml version=\"1.0\"?>\n<image>\n<read filename=\"" + victim +
                           "\"/>\n<write filename=\"" + marker + "\"/>\n</image>\n"},
        {"script.png", "<image><read filename=\"" + victim + "\"/><write filename=\"" + marker +
                           "\"/></image>\n"},
        {"vector.jpg",
         "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\">"
         "<image href=\"" +
             victim + "\" width=\"8\" height=\"8\"/></svg>\n"},
        {"matrix.jpg", "2 2\n1 2\n3 4\n"},
        {"table.jpg", "1,2,3\n4,5,6\n"},
        {"doc.jpg", "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n"},
    };
}

TEST_F(Confinement, ProgramsNamedAsPhotosAreRefusedAndRunNothing) {
    SavePng(MakePattern(8, 8), dir / "victim.png");
    for (const Program& program : Programs(dir)) {
        SCOPED_TRACE(program.name);
        WriteFile(dir / program.name, program.text);
        EXPECT_FALSE(ReadSourceHeader(dir / program.name).ok());
        ConversionResult r =
            ConvertImageFormatFromURL(dir / program.name, dir / "out.png", Request(2, 2, 8, 8), {});
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find("cannot read source"), std::string::npos) << r.error;
        EXPECT_FALSE(std::filesystem::exists(dir / "out.png"));
        EXPECT_TRUE(std::filesystem::exists(dir / "victim.png"));
        EXPECT_FALSE(std::filesystem::exists(dir / "marker.png"));
    }
}

// Even handed a program directly, past the engine's own checks, ImageMagick refuses it.
TEST_F(Confinement, ImageMagickItselfRunsNoProgram) {
    SavePng(MakePattern(8, 8), dir / "victim.png");
    for (const Program& program : Programs(dir)) {
        SCOPED_TRACE(program.name);
        bool loaded = true;
        VipsBlob* blob = vips_blob_new(nullptr, program.text.data(), program.text.size());
        try {
            VImage image = VImage::magickload_buffer(blob);
            (void)image.avg();
        } catch (const vips::VError&) {
            loaded = false;
        }
        vips_area_unref(VIPS_AREA(blob));
        vips_error_clear();
        EXPECT_FALSE(loaded);
        EXPECT_TRUE(std::filesystem::exists(dir / "victim.png"));
        EXPECT_FALSE(std::filesystem::exists(dir / "marker.png"));
    }
}

TEST_F(Confinement, TheLongTailStillReadsAndWrites) {
    const VImage pattern = MakePattern(24, 16);
    struct Case {
        const char* file;
        const char* format;
        double tolerance;  // OpenEXR holds linear light as half floats
    } cases[] = {{"a.bmp", "bmp", 0}, {"a.psd", "psd", 0}, {"a.sgi", "sgi", 0},
                 {"a.ico", "ico", 0}, {"a.tga", "tga", 0}, {"a.exr", "exr", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        if (std::string_view(c.format) == "tga") {
            // ImageMagick's Targa writer stores the rows against its own header's origin.
            SavePng(pattern, dir / "tga-source.png");
            ASSERT_TRUE(RunProgram(
                {"gm", "convert", (dir / "tga-source.png").string(), (dir / c.file).string()}));
        } else if (std::string_view(c.format) == "exr") {
            // OpenEXR holds linear light: ImageMagick told so converts the sRGB pattern.
            SavePng(pattern, dir / "exr-source.png");
            ASSERT_TRUE(RunProgram({"convert", (dir / "exr-source.png").string(), "-colorspace",
                                    "RGB", (dir / c.file).string()}));
        } else {
            SaveImage(pattern, dir / c.file, "magicksave",
                      VImage::option()->set("format", c.format));
        }
        VImage out = Convert(dir / c.file, dir / "out.png", Request(2, 2, 24, 16));
        if (out.bands() > 3) out = out.extract_band(0, VImage::option()->set("n", 3));
        if (out.format() == VIPS_FORMAT_USHORT) out = (out / 257.0).cast(VIPS_FORMAT_UCHAR);
        EXPECT_LE(MaxDifference(out, pattern), c.tolerance);
    }
    // Every format written through ImageMagick is still written.
    SavePng(pattern, dir / "src.png");
    for (int32_t code : {output_type::kPhotoshop, output_type::kTarga, output_type::kBmp,
                         output_type::kSgi, output_type::kOpenExr, output_type::kPict,
                         output_type::kIco, output_type::kXbm, output_type::kFax}) {
        const std::string name = "out." + GetImageExtension(code);
        SCOPED_TRACE(name);
        ConversionResult r =
            ConvertImageFormatFromURL(dir / "src.png", dir / name, Request(2, 2, 24, 16, code), {});
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_GT(std::filesystem::file_size(dir / name), 0u);
    }
}

TEST_F(Confinement, ManyFramesCostLittle) {
    SavePng(MakePattern(16, 16, 4), dir / "element.png");
    const std::string element = ReadFile(dir / "element.png");
    WriteFile(dir / "frames.gif", ManyFrameGif(5000));
    WriteFile(dir / "few.ico", ManyEntryIcon(element, 3));
    WriteFile(dir / "icons.ico", ManyEntryIcon(element, 1020));
    struct Case {
        const char* file;
        const char* refusal;  // nothing: read as one frame
    } cases[] = {{"frames.gif", nullptr},
                 {"few.ico", nullptr},
                 {"icons.ico", "the icon holds 1020 images, more than the 64 this program reads"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto start = std::chrono::steady_clock::now();
        ConversionResult r =
            ConvertImageFormatFromURL(dir / c.file, dir / "out.png", Request(0, 1, 100, 0), {});
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took.count(), 10.0);  // well under a second; decoding every frame takes longer
        if (c.refusal) {
            EXPECT_FALSE(r.ok);
            EXPECT_NE(r.error.find(c.refusal), std::string::npos) << r.error;
            EXPECT_FALSE(std::filesystem::exists(dir / "out.png"));
        } else {
            ASSERT_TRUE(r.ok) << r.error;
            VImage out = Load(dir / "out.png");  // one frame, not all of them stacked
            EXPECT_EQ(out.width(), out.height());
            std::filesystem::remove(dir / "out.png");
        }
    }
    Result<SourceHeader> gif = ReadSourceHeader(dir / "frames.gif");
    ASSERT_TRUE(gif.ok()) << gif.message();
    EXPECT_EQ(gif->height, 1);
}

// The name is only a name: no loader options, no ImageMagick format prefixes.
TEST_F(Confinement, NamesThatLookLikeInstructionsAreOrdinaryFiles) {
    SaveImage(MakePattern(40, 30), dir / "mvg:x.jpg", "jpegsave");
    SavePng(MakePattern(30, 20), dir / "ephemeral:x.png");
    SavePng(MakePattern(30, 20), dir / "x.png");
    VImage jpeg = Convert(dir / "mvg:x.jpg", dir / "a.png", Request(0, 2, 20, 0));
    EXPECT_EQ(jpeg.height(), 15);
    VImage png = Convert(dir / "ephemeral:x.png", dir / "b.png", Request(0, 2, 15, 0));
    EXPECT_EQ(png.height(), 10);
    EXPECT_TRUE(std::filesystem::exists(dir / "ephemeral:x.png"));
    EXPECT_TRUE(std::filesystem::exists(dir / "x.png"));
}

TEST(LongTail, OnlyPromisedSignaturesPass) {
    std::string bmp = "BM" + Le32(200) + Le32(0) + Le32(54) + Le32(40) + std::string(100, '\0');
    std::string psd = "8BPS" + std::string("\0\x01", 2) + std::string(100, '\0');
    struct Case {
        const char* name;
        std::string head;
        bool allowed;
    } cases[] = {
        {"a.bmp", bmp, true},
        {"a.jpg", bmp, true},  // the content decides, not the name
        {"a.psd", psd, true},
        {"a.bmp", "BM" + std::string(100, '\0'), false},  // no header sizes
        {"a.tga",
         std::string("\0\0\x02", 3) + std::string(9, '\0') + Le16(4) + Le16(4) +
             std::string("\x18\0", 2) + std::string(50, '\0'),
         true},
        {"a.dat",
         std::string("\0\0\x02", 3) + std::string(9, '\0') + Le16(4) + Le16(4) +
             std::string("\x18\0", 2) + std::string(50, '\0'),
         false},  // Targa without its name could be anything
        {"a.jpg", "push graphic-context\n", false},
        {"a.jpg", "<?xml version=\"1.0\"?><image/>", false},
        {"a.jpg", "%!PS-Adobe-3.0\n", false},
        {"a.jpg", "\x89PNG\r\n\x1a\n", false},  // libvips reads PNG itself
    };
    for (const Case& c : cases)
        EXPECT_EQ(engine::CheckLongTailSource(c.head, c.name).ok(), c.allowed)
            << c.name << " " << c.head.substr(0, 8);
}

}  // namespace
}  // namespace tamsel::test
