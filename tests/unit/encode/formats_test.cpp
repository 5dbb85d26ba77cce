// The format table, content-based detection and the kept-format resolution.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>

#include "images.h"
#include "tamsel/encode/formats.h"
#include "testsupport.h"

namespace tamsel {
namespace {

using namespace output_type;
using test::TempDir;
namespace fs = std::filesystem;

TEST(FormatTable, MenuRowsFollowTheirCodes) {
    for (int32_t code = 1; code <= 24; ++code) {
        OutputFormat row = FormatForCode(code);
        SCOPED_TRACE(code);
        EXPECT_EQ(row.code, code);
        EXPECT_FALSE(std::string(row.extension).empty());
        EXPECT_EQ(row.saver == Saver::Magick, row.saverFormat != nullptr);
    }
    const char* extensions[] = {"",    "psd", "gif", "jp2", "jpg", "exr",  "icns", "png", "pdf",
                                "tga", "tif", "bmp", "sgi", "tif", "pict", "ai",   "mac", "qtif",
                                "ico", "xbm", "fpx", "g3",  "dng", "tif",  "jpg"};
    for (int32_t code = 0; code <= 24; ++code) EXPECT_EQ(GetImageExtension(code), extensions[code]);
}

TEST(FormatTable, ColumnsOfTheCodes) {
    auto codesWhere = [](bool OutputFormat::*column) {
        std::vector<int32_t> codes;
        for (int32_t code = 1; code <= 23; ++code) {
            if (FormatForCode(code).*column) codes.push_back(code);
        }
        return codes;
    };
    EXPECT_EQ(codesWhere(&OutputFormat::lossyQuality), (std::vector<int32_t>{3, 4}));
    EXPECT_EQ(codesWhere(&OutputFormat::cmykCanvas), (std::vector<int32_t>{13}));
    EXPECT_EQ(codesWhere(&OutputFormat::copiesMetadata),
              (std::vector<int32_t>{1, 2, 3, 4, 7, 10, 13}));
    EXPECT_EQ(codesWhere(&OutputFormat::lzw), (std::vector<int32_t>{10, 13, 23}));
    for (int32_t code : {15, 16, 17, 20, 22}) EXPECT_EQ(FormatForCode(code).saver, Saver::None);
}

TEST(FormatTable, CodesWithoutARowWriteJpeg) {
    for (int32_t code : {24, 29, 99, 1000, -1}) {
        OutputFormat row = FormatForCode(code);
        EXPECT_EQ(row.code, code);
        EXPECT_EQ(row.saver, Saver::Jpeg);
        EXPECT_TRUE(row.lossyQuality);
        EXPECT_FALSE(row.copiesMetadata);
        EXPECT_EQ(GetImageExtension(code), "jpg");
    }
    EXPECT_EQ(FormatForCode(kWebp).saver, Saver::Webp);
    EXPECT_EQ(GetImageExtension(kHeif), "heic");
    EXPECT_EQ(GetImageExtension(kAvif), "avif");
    EXPECT_EQ(GetImageExtension(kJpegXl), "jxl");
}

// The formats of today follow the codes stored before them; the menu shows the common ones first
// and every row something writes.
TEST(FormatTable, MenuListsCommonTypesFirst) {
    EXPECT_EQ(kWebp, 25);
    EXPECT_EQ(kJpegXl, 28);
    std::vector<int32_t> menu = MenuOutputTypes();
    const std::vector<int32_t> first = {kKeep, kJpeg, kPng, kWebp, kAvif, kHeif, kJpegXl};
    ASSERT_GT(menu.size(), first.size());
    EXPECT_EQ(std::vector<int32_t>(menu.begin(), menu.begin() + 7), first);
    EXPECT_EQ(menu.back(), kJpegHidden);
    for (const OutputFormat& row : OutputFormats()) {
        bool listed = std::count(menu.begin(), menu.end(), row.code) == 1;
        EXPECT_EQ(listed, row.code == kKeep || row.saver != Saver::None) << row.code;
    }
    EXPECT_EQ(OutputTypeForChoice("webp"), kWebp);
    EXPECT_EQ(OutputTypeForChoice("avif"), kAvif);
    EXPECT_EQ(OutputTypeForChoice("heic"), kHeif);
    EXPECT_EQ(OutputTypeForChoice("jxl"), kJpegXl);
}

// Everyone asks the table: the quality setting, JPEG data and the command-line names.
TEST(FormatTable, QuestionsAreAnsweredByTheRows) {
    for (int32_t code : {0, 3, 4, 24, 29, kWebp, kHeif, kAvif, kJpegXl})
        EXPECT_TRUE(TakesQuality(code));
    for (int32_t code : {1, 2, 5, 7, 10, 13, 23}) EXPECT_FALSE(TakesQuality(code)) << code;
    for (int32_t code : {4, 24, 29, 99}) EXPECT_TRUE(WritesJpeg(code)) << code;
    for (int32_t code : {0, 3, 7, 10, kWebp, kJpegXl}) EXPECT_FALSE(WritesJpeg(code)) << code;
    EXPECT_EQ(OutputTypeForChoice("jpg"), kJpeg);
    EXPECT_EQ(OutputTypeForChoice("jpeg"), kJpeg);
    EXPECT_EQ(OutputTypeForChoice("cmyk-tiff"), kCmykTiff);
    EXPECT_EQ(OutputTypeForChoice("keep"), kKeep);
    EXPECT_FALSE(OutputTypeForChoice(""));
    EXPECT_FALSE(OutputTypeForChoice("jpe"));
    // Every row's code is unique and the menu rows come in code order.
    std::vector<int32_t> codes;
    for (const OutputFormat& row : OutputFormats()) codes.push_back(row.code);
    EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end()));
    EXPECT_EQ(std::adjacent_find(codes.begin(), codes.end()), codes.end());
}

std::string Bytes(std::initializer_list<int> bytes) {
    std::string out;
    for (int b : bytes) out.push_back(static_cast<char>(b));
    return out;
}

std::string Padded(std::string head, size_t size = 64) {
    head.resize(std::max(size, head.size()), '\0');
    return head;
}

// A Targa header: true colour, 24 bits, 4 × 3 pixels.
std::string TargaHeader() {
    return Padded(Bytes({0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 3, 0, 24, 0}));
}

// A version 2 PICT behind its 512-byte application header.
std::string PictFile() {
    std::string file(512, '\0');
    file += Bytes({0, 0, 0, 0, 0, 0, 0, 3, 0, 4, 0x00, 0x11, 0x02, 0xFF, 0x0C, 0x00});
    return Padded(file, 600);
}

std::string FtypBox(std::string major, std::vector<std::string> compatible) {
    std::string box = Bytes({0, 0, 0, static_cast<int>(16 + 4 * compatible.size())}) + "ftyp" +
                      major + Bytes({0, 0, 0, 0});
    for (const std::string& brand : compatible) box += brand;
    return Padded(box);
}

TEST(OutputTypeOfFile, DetectsByContentNeverByName) {
    TempDir dir;
    vips::VImage pattern = test::MakePattern(8, 6, 3);
    test::SaveImage(pattern, dir / "real.jpeg", "jpegsave");
    test::SaveImage(pattern, dir / "real.tif", "tiffsave");
    test::SaveImage(pattern, dir / "bigtiff.tif", "tiffsave",
                    vips::VImage::option()->set("bigtiff", true));
    test::SaveImage(pattern, dir / "png-named.jpg", "pngsave");
    test::SaveImage(pattern, dir / "real.gif", "gifsave");
    test::SaveImage(pattern, dir / "real.jp2", "jp2ksave");
    test::SaveImage(pattern, dir / "real.webp", "webpsave");
    test::SaveImage(pattern, dir / "real.jxl", "jxlsave");

    struct Case {
        const char* name;
        std::optional<std::string> bytes;  // none: the file was made above
        int32_t expected;
    };
    const Case cases[] = {
        {"real.jpeg", std::nullopt, kJpeg},
        {"real.tif", std::nullopt, kTiff},
        {"bigtiff.tif", std::nullopt, kTiff},
        {"big-endian.tiff", Padded(std::string("MM\0*", 4)), kTiff},
        {"png-named.jpg", std::nullopt, kPng},
        {"real.gif", std::nullopt, kGif},
        {"real.jp2", std::nullopt, kJpeg2000},
        {"codestream.j2k", Padded(Bytes({0xFF, 0x4F, 0xFF, 0x51})), kJpeg2000},
        {"real.webp", std::nullopt, kWebp},
        {"real.jxl", std::nullopt, kJpegXl},
        {"v3.bmp", Padded(Bytes({'B', 'M', 0x46, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0})),
         kBmp},
        {"text.bmp", Padded("BMW is not a bitmap"), 0},
        {"layers.psd", Padded(std::string("8BPS\0\x01", 6)), kPhotoshop},
        {"scene.exr", Padded(Bytes({0x76, 0x2F, 0x31, 0x01})), kOpenExr},
        {"image.tga", TargaHeader(), kTarga},
        {"image.TGA", TargaHeader(), kTarga},
        {"image.dat", TargaHeader(), 0},  // no signature: only a Targa name counts
        {"noise.tga", Padded(Bytes({0, 0, 77, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 3, 0, 24, 0})), 0},
        {"app.icns", Padded(Bytes({'i', 'c', 'n', 's', 0, 0, 0, 64})), kIcns},
        {"photo.sgi", Padded(Bytes({0x01, 0xDA, 0, 1, 0, 3, 0, 4, 0, 3, 0, 3})), kSgi},
        {"icon.ico",
         Padded(Bytes({0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0, 0x68, 4, 0, 0, 22, 0, 0, 0})),
         kIco},
        {"cursor.cur", Padded(Bytes({0, 0, 2, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0})), 0},
        {"mask.xbm", "#define mask_width 8\n#define mask_height 2\n", kXbm},
        {"header.h", "#define VERSION 2\n", 0},
        {"drawing.pict", PictFile(), kPict},
        {"drawing.bin", PictFile(), 0},
        {"photo.heic", FtypBox("heic", {"mif1", "heic"}), kHeif},
        {"photo.avif", FtypBox("avif", {"mif1", "miaf"}), kAvif},
        {"generic.heif", FtypBox("mif1", {"mif1", "avif"}), kAvif},
        {"generic2.heif", FtypBox("mif1", {"mif1", "heic"}), kHeif},
        {"movie.mp4", FtypBox("isom", {"isom", "mp41"}), 0},
        {"bare.jxl", Padded(Bytes({0xFF, 0x0A, 0xFA, 0x1F})), kJpegXl},
        {"boxed.jxl", Padded(std::string("\0\0\0\x0CJXL \r\n\x87\n", 12)), kJpegXl},
        {"notes.txt", "plain text, not an image", 0},
        {"empty.jpg", std::string(), 0},
        {"short.png", "\x89PN", 0},
    };
    for (const Case& c : cases) {
        if (c.bytes) test::WriteFile(dir / c.name, *c.bytes);
        EXPECT_EQ(OutputTypeOfFile(dir / c.name), c.expected) << c.name;
    }
}

TEST(OutputTypeOfFile, NothingForWhatIsNotARegularFile) {
    TempDir dir;
    EXPECT_EQ(OutputTypeOfFile(dir / "missing.jpg"), 0);
    EXPECT_EQ(OutputTypeOfFile(dir.path()), 0);
    // A FIFO must not block the caller.
    ASSERT_EQ(mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
    EXPECT_EQ(OutputTypeOfFile(dir / "pipe.jpg"), 0);
}

TEST(ResolveKeptFormat, KeepsTheSourceExtensionOnlyWhenItFitsTheContent) {
    TempDir dir;
    vips::VImage pattern = test::MakePattern(8, 6, 3);
    test::SaveImage(pattern, dir / "scan.TIFF", "tiffsave");
    test::SaveImage(pattern, dir / "photo.JPEG", "jpegsave");
    test::SaveImage(pattern, dir / "photo.jpg", "pngsave");
    test::SaveImage(pattern, dir / "noext", "pngsave");
    test::SaveImage(pattern, dir / "holiday.webp", "webpsave");
    test::SaveImage(pattern, dir / "codestream.j2k", "jp2ksave");
    test::WriteFile(dir / "drawing.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>");
    test::WriteFile(dir / "mask.XBM", "#define mask_width 8\n#define mask_height 2\n");

    struct Case {
        const char* name;
        int32_t code;
        const char* extension;
    };
    const Case cases[] = {
        {"scan.TIFF", kTiff, "TIFF"},
        {"photo.JPEG", kJpeg, "JPEG"},
        {"photo.jpg", kPng, "png"},  // a PNG under a JPEG name stays PNG, named as one
        {"noext", kPng, "png"},
        {"holiday.webp", kWebp, "webp"},
        {"codestream.j2k", kJpeg2000, "jp2"},  // what is written is a boxed .jp2 file
        {"drawing.svg", kJpeg, "jpg"},         // nothing here writes SVG: JPEG, named as one
        {"missing.png", kJpeg, "jpg"},
        {"mask.XBM", kXbm, "XBM"},
    };
    for (const Case& c : cases) {
        KeptFormat kept = ResolveKeptFormat(dir / c.name);
        EXPECT_EQ(kept.code, c.code) << c.name;
        EXPECT_EQ(kept.extension, c.extension) << c.name;
    }

    KeptFormat chosen = ResolveOutputFormat(kPng, dir / "scan.TIFF");
    EXPECT_EQ(chosen.code, kPng);
    EXPECT_EQ(chosen.extension, "png");
    KeptFormat kept = ResolveOutputFormat(kKeep, dir / "scan.TIFF");
    EXPECT_EQ(kept.code, kTiff);
    EXPECT_EQ(kept.extension, "TIFF");
}

}  // namespace
}  // namespace tamsel
