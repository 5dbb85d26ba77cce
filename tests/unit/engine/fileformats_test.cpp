// Files as other programs read and write them: Targa row order, JPEG 2000 codestreams with
// several resolution levels, JPEG XL from its reference encoder, grey with alpha. Fixtures come
// from other tools or are built byte by byte here; outputs are read back with ImageMagick,
// GraphicsMagick and exiftool.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "engine_test_support.h"

namespace tamsel::test {
namespace {

using vips::VImage;
namespace fs = std::filesystem;

class FileFormats : public ::testing::Test {
  protected:
    TempDir dir;
};

// An uncompressed 24-bit Targa of an 8-bit RGB image, built byte by byte, with its rows stored
// from the top or from the bottom and the header's origin bit saying which.
std::string HandMadeTarga(const VImage& rgb, bool bottomUp) {
    const int w = rgb.width(), h = rgb.height();
    std::string out = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    out += {static_cast<char>(w & 0xFF),
            static_cast<char>(w >> 8),
            static_cast<char>(h & 0xFF),
            static_cast<char>(h >> 8),
            24,
            static_cast<char>(bottomUp ? 0x00 : 0x20)};
    size_t length = 0;
    void* memory = rgb.write_to_memory(&length);
    const auto* p = static_cast<const unsigned char*>(memory);
    for (int row = 0; row < h; ++row) {
        const int y = bottomUp ? h - 1 - row : row;
        for (int x = 0; x < w; ++x) {
            const unsigned char* px = p + (static_cast<size_t>(y) * w + x) * 3;
            out += {static_cast<char>(px[2]), static_cast<char>(px[1]), static_cast<char>(px[0])};
        }
    }
    g_free(memory);
    return out;
}

// Decodes a file with ImageMagick ("convert") or GraphicsMagick ("gm convert") into a PNG and
// loads that; fails the test when the reader is missing or refuses the file.
VImage ReadWith(const std::vector<std::string>& reader, const fs::path& file, const fs::path& png) {
    std::vector<std::string> args = reader;
    args.push_back(file.string());
    args.push_back("png:" + png.string());
    EXPECT_TRUE(RunProgram(args)) << reader[0] << " could not read " << file;
    return fs::exists(png) ? Load(png) : VImage::black(1, 1);
}

// ImageMagick and GraphicsMagick.
const std::vector<std::vector<std::string>> kTargaReaders = {{"convert"}, {"gm", "convert"}};

TEST_F(FileFormats, TargaSourcesOfEitherOriginReadUpright) {
    const VImage pattern = MakePattern(40, 30);
    WriteFile(dir / "top.tga", HandMadeTarga(pattern, false));
    WriteFile(dir / "bottom.tga", HandMadeTarga(pattern, true));
    SavePng(pattern, dir / "pattern.png");
    // GraphicsMagick stores Targa rows from the bottom up, the format's usual order.
    ASSERT_TRUE(
        RunProgram({"gm", "convert", (dir / "pattern.png").string(), (dir / "gm.tga").string()}));
    for (const char* name : {"top.tga", "bottom.tga", "gm.tga"}) {
        SCOPED_TRACE(name);
        VImage out = Convert(dir / name, dir / (std::string(name) + ".png"), Request(0, 1, 100, 0));
        EXPECT_EQ(MaxDifference(out, pattern), 0.0);
    }
}

TEST_F(FileFormats, TargaOutputsReadUprightInTwoIndependentReaders) {
    for (int bands : {1, 3, 4}) {
        SCOPED_TRACE(bands);
        const VImage pattern = MakePattern(40, 30, bands);
        const fs::path source = dir / ("src" + std::to_string(bands) + ".png");
        const fs::path output = dir / ("out" + std::to_string(bands) + ".tga");
        SavePng(pattern, source);
        ConversionResult result = ConvertImageFormatFromURL(
            source, output, Request(0, 1, 100, 0, output_type::kTarga), {});
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(OutputTypeOfFile(output), output_type::kTarga);
        for (const auto& reader : kTargaReaders) {
            SCOPED_TRACE(reader.back());
            VImage read = ReadWith(reader, output, dir / (reader[0] + ".png"));
            ASSERT_EQ(read.width(), 40);
            ASSERT_EQ(read.height(), 30);
            // Readers may add an opaque alpha or widen grey to RGB: compare what was written.
            if (bands == 1 && read.bands() >= 3) read = read[0];
            if (read.bands() > bands && bands != 1)
                read = read.extract_band(0, VImage::option()->set("n", bands));
            if (bands == 1 && read.bands() == 2) read = read[0];
            EXPECT_EQ(MaxDifference(read, pattern), 0.0);
        }
    }
}

// A camera JPEG turned by both its EXIF and its XMP orientation (6: turn 90° clockwise), with
// camera, location and caption data; made with exiftool.
fs::path TurnedPhotoWithMetadata(const TempDir& dir) {
    const fs::path photo = dir / "turned.jpg";
    SaveImage(MakePattern(40, 30), photo, "jpegsave");
    EXPECT_TRUE(
        RunProgram({"exiftool", "-q", "-overwrite_original", "-EXIF:Orientation#=6",
                    "-XMP-tiff:Orientation#=6", "-Make=TamselCam", "-Model=T1", "-Artist=Ann",
                    "-Copyright=Tamsel 2026", "-GPSLatitude=48.8584", "-GPSLatitudeRef=N",
                    "-IPTC:Keywords=harbour", "-XMP-dc:Title=Harbour", photo.string()}));
    return photo;
}

TEST_F(FileFormats, EveryOrientationRecordOfAnUprightOutputSaysNormal) {
    const fs::path photo = TurnedPhotoWithMetadata(dir);
    for (int32_t type : {output_type::kJpeg, output_type::kPng, output_type::kTiff}) {
        const OutputFormat row = FormatForCode(type);
        SCOPED_TRACE(row.name);
        ImageConversion request = Request(0, 1, 100, 0, type);
        request.conversionOptions.preserveMetadata = 1;
        const fs::path out = dir / (std::string("upright.") + row.extension);
        VImage image = Convert(photo, out, request);
        EXPECT_EQ(image.width(), 30);  // turned
        std::optional<std::vector<std::string>> tags =
            ExifTool(out, {"XMP-tiff:Orientation", "XMP-dc:Title"});
        ASSERT_TRUE(tags);
        EXPECT_EQ(*tags, (std::vector<std::string>{"1", "Harbour"}));
    }
}

TEST_F(FileFormats, OutputsCarryTheirPrintResolution) {
    SavePng(MakePattern(40, 30), dir / "src.png");
    const auto convert = [&](int32_t type) {
        ImageConversion request = Request(0, 1, 100, 0, type);
        request.resizeOptions.requestedResolution = 300;
        const fs::path out = dir / (std::string("dpi.") + FormatForCode(type).extension);
        ConversionResult result = ConvertImageFormatFromURL(dir / "src.png", out, request, {});
        EXPECT_TRUE(result.ok) << result.error;
        return out;
    };
    auto numbers = [](const fs::path& file, const std::vector<std::string>& tags) {
        std::vector<double> values;
        for (const std::string& v : ExifTool(file, tags).value_or(std::vector<std::string>{}))
            values.push_back(v == "-" ? 0.0 : std::stod(v));
        values.resize(tags.size());
        return values;
    };
    for (int32_t type : {output_type::kJpeg, output_type::kBmp}) {
        SCOPED_TRACE(FormatForCode(type).name);
        const fs::path out = convert(type);
        // JFIF holds dots per inch, BMP whole pixels per metre.
        const double scale = type == output_type::kJpeg ? 1.0 : 0.0254;
        const std::vector<std::string> tags =
            type == output_type::kJpeg
                ? std::vector<std::string>{"JFIF:XResolution", "JFIF:YResolution"}
                : std::vector<std::string>{"PixelsPerMeterX", "PixelsPerMeterY"};
        for (double value : numbers(out, tags)) EXPECT_NEAR(value * scale, 300.0, 0.02);
        // ImageMagick agrees.
        std::optional<std::string> im =
            RunProgram({"identify", "-units", "PixelsPerInch", "-format", "%x %y", out.string()});
        ASSERT_TRUE(im);
        EXPECT_NEAR(std::stod(*im), 300.0, 0.5);
    }
    // JPEG 2000: grid points per 10^-unit metres, capture and default display resolution.
    const fs::path jp2 = convert(output_type::kJpeg2000);
    for (const char* box : {"Capture", "Display"}) {
        for (const char* axis : {"X", "Y"}) {
            SCOPED_TRACE(std::string(box) + axis);
            const std::string tag = std::string(box) + axis + "Resolution";
            std::vector<double> v = numbers(jp2, {tag, tag + "Unit"});
            EXPECT_NEAR(v[0] * std::pow(10.0, v[1]) * 0.0254, 300.0, 0.02);
        }
    }
}

// Camera, authorship, exposure, location and keywords as exiftool reads them back.
const std::vector<std::string> kOriginTags = {
    "IFD0:Make",       "IFD0:Model",           "IFD0:Artist",
    "IFD0:Copyright",  "ExifIFD:ExposureTime", "GPS:GPSLatitudeRef",
    "GPS:GPSLatitude", "IPTC:Keywords"};
const std::vector<std::string> kOriginValues = {"TamselCam", "T1", "Ann",     "Tamsel 2026",
                                                "0.01",      "N",  "48.8584", "harbour"};

fs::path TaggedPhoto(const fs::path& file) {
    if (file.extension() == ".tif")
        SaveImage(MakePattern(40, 30), file, "tiffsave");
    else
        SaveImage(MakePattern(40, 30), file, "jpegsave");
    EXPECT_TRUE(RunProgram({"exiftool", "-q", "-overwrite_original", "-Make=TamselCam", "-Model=T1",
                            "-Artist=Ann", "-Copyright=Tamsel 2026", "-ExposureTime=0.01",
                            "-GPSLatitude=48.8584", "-GPSLatitudeRef=N", "-IPTC:Keywords=harbour",
                            file.string()}));
    return file;
}

TEST_F(FileFormats, TiffSourcesAndOutputsKeepCameraLocationAndAuthorship) {
    const fs::path tiff = TaggedPhoto(dir / "tagged.tif");
    const fs::path jpeg = TaggedPhoto(dir / "tagged.jpg");
    struct Case {
        fs::path source;
        int32_t type;
    };
    const Case cases[] = {{tiff, output_type::kJpeg},
                          {tiff, output_type::kPng},
                          {tiff, output_type::kTiff},
                          {tiff, output_type::kCmykTiff},
                          {jpeg, output_type::kTiff}};
    int n = 0;
    for (const Case& c : cases) {
        const OutputFormat row = FormatForCode(c.type);
        SCOPED_TRACE(c.source.filename().string() + " to " + row.name);
        ImageConversion request = Request(0, 1, 50, 0, c.type);
        request.conversionOptions.preserveMetadata = 1;
        const fs::path out = dir / ("out" + std::to_string(++n) + "." + row.extension);
        ConversionResult result = ConvertImageFormatFromURL(c.source, out, request, {});
        ASSERT_TRUE(result.ok) << result.error;
        std::vector<std::string> tags = kOriginTags, expected = kOriginValues;
        if (c.type == output_type::kPng) {  // PNG has no place for IPTC
            tags.pop_back();
            expected.pop_back();
        }
        EXPECT_EQ(ExifTool(out, tags).value_or(std::vector<std::string>{}), expected);
        // The pixels are still the file's: a reader of the whole file agrees on the size.
        std::optional<std::string> size =
            RunProgram({"identify", "-format", "%w %h", out.string()});
        EXPECT_EQ(size.value_or(""), "20 15");
        // Without the metadata option none of it is copied.
        request.conversionOptions.preserveMetadata = 0;
        ASSERT_TRUE(ConvertImageFormatFromURL(c.source, out, request, {}).ok);
        EXPECT_EQ(ExifTool(out, {"IFD0:Make", "GPS:GPSLatitude"}),
                  (std::vector<std::string>{"-", "-"}));
    }
}

TEST_F(FileFormats, PhotoshopOutputsKeepDepthResolutionAndMetadata) {
    const fs::path photo = TaggedPhoto(dir / "tagged.jpg");
    ASSERT_TRUE(RunProgram(
        {"exiftool", "-q", "-overwrite_original", "-XMP-dc:Title=Harbour", photo.string()}));
    // Samples that 8 bits cannot hold, so that no reader takes them for 8-bit ones.
    const VImage sixteen =
        (MakePattern(40, 30) * 256 + 77)
            .cast(VIPS_FORMAT_USHORT)
            .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16));
    SavePng(sixteen, dir / "sixteen.png");
    struct Case {
        fs::path source;
        int depth;
    };
    for (const Case& c : {Case{photo, 8}, Case{dir / "sixteen.png", 16}}) {
        SCOPED_TRACE(c.source.filename().string());
        ImageConversion request = Request(0, 1, 100, 0, output_type::kPhotoshop);
        request.conversionOptions.preserveMetadata = 1;
        request.resizeOptions.requestedResolution = 300;
        const fs::path out = dir / (c.source.stem().string() + ".psd");
        ConversionResult result = ConvertImageFormatFromURL(c.source, out, request, {});
        ASSERT_TRUE(result.ok) << result.error;
        std::vector<std::string> values =
            ExifTool(out, {"Photoshop:XResolution", "Photoshop:YResolution", "BitDepth"})
                .value_or(std::vector<std::string>{});
        EXPECT_EQ(values, (std::vector<std::string>{"300", "300", std::to_string(c.depth)}));
        std::optional<std::string> im = RunProgram(
            {"identify", "-units", "PixelsPerInch", "-format", "%x %z %w %h", out.string()});
        EXPECT_EQ(im.value_or(""), "300 " + std::to_string(c.depth) + " 40 30");
        // ImageMagick sees the same pixels as the source's decoder (GraphicsMagick has no
        // Photoshop reader here).
        const VImage reference = Load(c.source);
        VImage read = ReadWith({"convert"}, out, dir / "psd.png");
        if (read.bands() > 3) read = read.extract_band(0, VImage::option()->set("n", 3));
        EXPECT_EQ(read.format(), reference.format());
        EXPECT_EQ(MaxDifference(read, reference), 0.0);
    }
    const fs::path psd = dir / "tagged.psd";
    std::vector<std::string> tags = kOriginTags, expected = kOriginValues;
    tags.push_back("XMP-dc:Title");
    expected.push_back("Harbour");
    EXPECT_EQ(ExifTool(psd, tags).value_or(std::vector<std::string>{}), expected);
}

// A JPEG 2000 codestream with five resolution levels, as cameras and scanners write them, made
// by the reference encoder; converted whole and reduced.
TEST_F(FileFormats, JpegTwoThousandCodestreamsWithSeveralResolutionsConvertExactly) {
    const VImage pattern = MakePattern(300, 200);
    SaveImage(pattern, dir / "pattern.ppm", "ppmsave");
    const fs::path j2k = dir / "levels.j2k";
    ASSERT_TRUE(RunProgram(
        {"opj_compress", "-i", (dir / "pattern.ppm").string(), "-o", j2k.string(), "-n", "5"}));
    ASSERT_EQ(OutputTypeOfFile(j2k), output_type::kJpeg2000);
    // The reference decoder's pixels (the codestream is lossless).
    ASSERT_TRUE(
        RunProgram({"opj_decompress", "-i", j2k.string(), "-o", (dir / "reference.png").string()}));
    const VImage reference = Load(dir / "reference.png");
    ASSERT_EQ(MaxDifference(reference, pattern), 0.0);
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        VImage whole = Convert(j2k, dir / "whole.png", Request(0, 1, 100, 0));
        EXPECT_EQ(MaxDifference(whole, reference), 0.0);
        VImage reduced = Convert(j2k, dir / "reduced.png", Request(0, 2, 75, 0));
        ASSERT_EQ(reduced.width(), 75);
        ASSERT_EQ(reduced.height(), 50);
        EXPECT_LE(MaxDifference(reduced, Convert(dir / "reference.png", dir / "ref-reduced.png",
                                                 Request(0, 2, 75, 0))),
                  2.0);
    }
    // The same image placed off the origin of its tile grid (an image offset, as some scanners
    // and the format's test sets write): the library's reader returns misplaced tiles and
    // unwritten memory there, so the file fails with a reason and nothing is written.
    const fs::path offset = dir / "offset.j2k";
    ASSERT_TRUE(RunProgram({"opj_compress", "-i", (dir / "pattern.ppm").string(), "-o",
                            offset.string(), "-n", "5", "-d", "7,5"}));
    for (int32_t type : {output_type::kPng, output_type::kKeep}) {
        ConversionResult result =
            ConvertImageFormatFromURL(offset, dir / "offset.out", Request(0, 1, 100, 0, type), {});
        EXPECT_FALSE(result.ok);
        EXPECT_NE(result.error.find("JPEG 2000"), std::string::npos) << result.error;
        EXPECT_FALSE(fs::exists(dir / "offset.out"));
    }
}

// OpenEXR holds linear light. A file ImageMagick wrote from an sRGB picture (converting it, as
// renderers write linear light) reads back as that picture; ours hold linear light too (as
// ImageMagick reads them) and read back as what was written, an opaque alpha opaque.
TEST_F(FileFormats, OpenExrFilesHoldLinearLightBothWays) {
    const VImage pattern = MakePattern(48, 32);
    SaveImage(pattern, dir / "pattern.png", "pngsave");
    ASSERT_TRUE(RunProgram({"convert", (dir / "pattern.png").string(), "-colorspace", "RGB",
                            (dir / "theirs.exr").string()}));
    VImage fromTheirs = Convert(dir / "theirs.exr", dir / "theirs.png", Request(0, 1, 100, 0));
    ASSERT_EQ(fromTheirs.format(), VIPS_FORMAT_USHORT);
    EXPECT_LE(MaxDifference((fromTheirs / 257.0).cast(VIPS_FORMAT_UCHAR), pattern), 1.0);

    const VImage withAlpha = pattern.bandjoin(VImage::black(48, 32) + 255).cast(VIPS_FORMAT_UCHAR);
    SaveImage(withAlpha, dir / "alpha.png", "pngsave");
    ConversionResult written = ConvertImageFormatFromURL(
        dir / "alpha.png", dir / "ours.exr", Request(0, 1, 100, 0, output_type::kOpenExr), {});
    ASSERT_TRUE(written.ok) << written.error;
    // ImageMagick sees linear light in it: converted to sRGB, the pattern again.
    ASSERT_TRUE(RunProgram({"convert", (dir / "ours.exr").string(), "-colorspace", "sRGB", "-depth",
                            "8", "png:" + (dir / "ours-read.png").string()}));
    const VImage read = Load(dir / "ours-read.png");
    EXPECT_LE(MaxDifference(read.extract_band(0, VImage::option()->set("n", 3)), pattern), 2.0);
    for (int32_t type : {output_type::kPng, output_type::kJpeg}) {
        SCOPED_TRACE(type);
        VImage back = Convert(dir / "ours.exr", dir / "back.out", Request(0, 1, 100, 0, type));
        if (back.format() == VIPS_FORMAT_USHORT) {
            ASSERT_EQ(back.bands(), 4);
            EXPECT_EQ(back.extract_band(3).min(), 65535.0);
            back = (back.extract_band(0, VImage::option()->set("n", 3)) / 257.0)
                       .cast(VIPS_FORMAT_UCHAR);
        }
        EXPECT_LE(MaxDifference(back, pattern), type == output_type::kPng ? 1.0 : 24.0);
    }
}

// CMYK Photoshop headers that promise more than the file holds fail as damaged at once, before
// anything of the promised size is allocated: plain and packed data, and sides beyond the format's
// bounds whose product would wrap.
TEST_F(FileFormats, CmykPhotoshopFilesPromisingMoreThanTheyHoldFailAtOnce) {
    auto header = [](uint16_t version, uint32_t height, uint32_t width, uint16_t compression) {
        std::string b = "8BPS";
        auto put = [&b](uint64_t v, int size) {
            for (int i = size - 1; i >= 0; --i) b += static_cast<char>(v >> (8 * i) & 0xFF);
        };
        put(version, 2);
        put(0, 6);
        put(4, 2);  // channels
        put(height, 4);
        put(width, 4);
        put(8, 2);                     // depth
        put(4, 2);                     // CMYK
        put(0, 4);                     // colour mode data
        put(0, 4);                     // image resources
        put(0, version == 2 ? 8 : 4);  // layers
        put(compression, 2);
        return b + std::string(64, '\0');
    };
    struct Case {
        const char* name;
        std::string bytes;
    };
    for (const Case& c : {Case{"plain.psd", header(1, 16000, 16000, 0)},
                          Case{"packed.psd", header(1, 16000, 16000, 1)},
                          Case{"wrapping.psb", header(2, 0xFFFFFFFF, 0xFFFFFFFF, 0)}}) {
        SCOPED_TRACE(c.name);
        WriteFile(dir / c.name, c.bytes);
        ConversionResult result =
            ConvertImageFormatFromURL(dir / c.name, dir / "out.png", Request(0, 1, 100, 0), {});
        EXPECT_FALSE(result.ok);
        EXPECT_NE(result.error.find("damaged image"), std::string::npos) << result.error;
        EXPECT_FALSE(fs::exists(dir / "out.png"));
    }
}

// JPEG XL files as the reference encoder writes them, a bare codestream and one in the container,
// with and without alpha: read exactly as the reference decoder reads them (they are lossless),
// kept as JPEG XL.
TEST_F(FileFormats, JpegXlSourcesReadAsTheReferenceDecoderReadsThem) {
    const VImage rgb = MakePattern(90, 60);
    const VImage rgba = rgb.bandjoin(MakePattern(90, 60, 1));
    SaveImage(rgb, dir / "rgb.png", "pngsave");
    SaveImage(rgba, dir / "rgba.png", "pngsave");
    struct Case {
        const char* source;
        const char* name;
        bool container;
        int bands;
    };
    for (const Case& c :
         {Case{"rgb.png", "bare.jxl", false, 3}, Case{"rgb.png", "boxed.jxl", true, 3},
          Case{"rgba.png", "alpha.jxl", false, 4}}) {
        SCOPED_TRACE(c.name);
        const fs::path jxl = dir / c.name;
        ASSERT_TRUE(RunProgram({"cjxl", "-q", "100", "--container", c.container ? "1" : "0",
                                (dir / c.source).string(), jxl.string()}));
        ASSERT_EQ(OutputTypeOfFile(jxl), output_type::kJpegXl);
        Result<SourceHeader> header = ReadSourceHeader(jxl);
        ASSERT_TRUE(header) << header.message();
        EXPECT_EQ(header->width, 90);
        EXPECT_EQ(header->height, 60);
        const fs::path reference = dir / (std::string(c.name) + ".ref.png");
        ASSERT_TRUE(RunProgram({"djxl", jxl.string(), reference.string()}));
        const VImage expected = Load(reference);
        ASSERT_EQ(expected.bands(), c.bands);
        const VImage png = Convert(jxl, dir / "out.png", Request(0, 1, 100, 0));
        EXPECT_EQ(png.bands(), c.bands);
        EXPECT_EQ(MaxDifference(png, expected), 0.0);
        ConversionResult kept = ConvertImageFormatFromURL(
            jxl, dir / "kept.jxl", Request(0, 1, 100, 0, output_type::kKeep), {});
        ASSERT_TRUE(kept.ok) << kept.error;
        EXPECT_EQ(kept.writtenType, output_type::kJpegXl);
    }
}

// The mean absolute difference of two images of the same size and bands.
double MeanDifference(const VImage& a, const VImage& b) {
    return (a.cast(VIPS_FORMAT_DOUBLE) - b.cast(VIPS_FORMAT_DOUBLE)).abs().avg();
}

// TIFF files with alpha as ImageMagick writes them: CIELab at 8 and 16 bits, and 32-bit floats,
// whose alpha runs from 0 to 1. The alpha comes out as it went in; Lab colour as ImageMagick
// reads it (converters from Lab differ by many levels in a few saturated colours). Float colour is
// taken for linear light (as renderers write it; ImageMagick writes its sRGB numbers), so only
// its alpha is compared.
TEST_F(FileFormats, LabAndFloatTiffSourcesKeepTheirAlpha) {
    const VImage rgba = MakePattern(48, 32, 4);
    SavePng(rgba, dir / "rgba.png");
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool colour;
    };
    const Case cases[] = {
        {"lab8.tif", {"-colorspace", "Lab", "-depth", "8"}, true},
        {"lab16.tif", {"-colorspace", "Lab", "-depth", "16"}, true},
        {"float.tif", {"-define", "quantum:format=floating-point", "-depth", "32"}, false},
    };
    const auto rgb = [](const VImage& image) {
        return image.extract_band(0, VImage::option()->set("n", 3));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path tiff = dir / c.name;
        std::vector<std::string> args = {"convert", (dir / "rgba.png").string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(tiff.string());
        ASSERT_TRUE(RunProgram(args));
        VImage out = Convert(tiff, dir / "out.png", Request(0, 1, 100, 0));
        ASSERT_EQ(out.bands(), 4);
        if (out.format() == VIPS_FORMAT_USHORT) out = out / 257.0;
        EXPECT_LE(MaxDifference(out[3], rgba[3]), 1.0);
        VImage reduced = Convert(tiff, dir / "reduced.png", Request(0, 1, 50, 0));
        if (reduced.format() == VIPS_FORMAT_USHORT) reduced = reduced / 257.0;
        const VImage reducedReference =
            Convert(dir / "rgba.png", dir / "ref-reduced.png", Request(0, 1, 50, 0));
        EXPECT_LE(MaxDifference(reduced[3], reducedReference[3]), 1.0);
        if (!c.colour) continue;
        ASSERT_TRUE(RunProgram({"convert", tiff.string(), "-colorspace", "sRGB", "-depth", "8",
                                "png:" + (dir / "im.png").string()}));
        const VImage im = Load(dir / "im.png");
        EXPECT_LE(MeanDifference(rgb(out), rgb(im)), 1.5);
    }
}

// A CMYK JPEG separated for a press by ImageMagick (inverted samples under an Adobe marker, as
// Photoshop writes them) with that press's profile embedded: its colours come through that
// profile, as ImageMagick's colour-managed reading shows them, kept whole or reduced. (The
// built-in press profile puts them off by 16 levels on average.)
TEST_F(FileFormats, CmykJpegsShowTheirColoursThroughTheirOwnProfile) {
    const std::string profiles = "/usr/share/color/icc/ghostscript/";
    SavePng(MakePattern(48, 32), dir / "rgb.png");
    const fs::path cmyk = dir / "cmyk.jpg";
    ASSERT_TRUE(
        RunProgram({"convert", (dir / "rgb.png").string(), "-profile", profiles + "srgb.icc",
                    "-profile", profiles + "default_cmyk.icc", "-quality", "95", cmyk.string()}));
    ASSERT_TRUE(RunProgram({"convert", cmyk.string(), "-profile", profiles + "srgb.icc",
                            "png:" + (dir / "reference.png").string()}));
    const VImage reference = Load(dir / "reference.png");
    const VImage whole = Convert(cmyk, dir / "whole.png", Request(0, 1, 100, 0));
    ASSERT_EQ(whole.bands(), 3);
    EXPECT_LE(MeanDifference(whole, reference), 1.5);
    const VImage reduced = Convert(cmyk, dir / "reduced.png", Request(0, 1, 50, 0));
    EXPECT_LE(MeanDifference(reduced, Convert(dir / "reference.png", dir / "ref-reduced.png",
                                              Request(0, 1, 50, 0))),
              1.5);
}

// CMYK Photoshop files as ImageMagick writes them, at 8 and 16 bits and with transparency
// (which made the image library's fallback loader abort): inks and transparency come through as
// ImageMagick reads them (a TIFF keeps them), and so do camera and caption data from exiftool.
TEST_F(FileFormats, CmykPhotoshopSourcesKeepTheirInksTransparencyAndMetadata) {
    SavePng(MakePattern(48, 32), dir / "rgb.png");
    SavePng(MakePattern(48, 32, 4), dir / "rgba.png");
    const VImage reducedAlpha =
        Convert(dir / "rgba.png", dir / "rgba-reduced.png", Request(0, 1, 50, 0))[3];
    struct Case {
        const char* source;
        const char* name;
        const char* depth;
        int bands;
    };
    for (const Case& c :
         {Case{"rgb.png", "cmyk8.psd", "8", 4}, Case{"rgb.png", "cmyk16.psd", "16", 4},
          Case{"rgba.png", "cmyka.psd", "8", 5}}) {
        SCOPED_TRACE(c.name);
        const fs::path psd = dir / c.name;
        ASSERT_TRUE(RunProgram({"convert", (dir / c.source).string(), "-colorspace", "CMYK",
                                "-depth", c.depth, psd.string()}));
        ASSERT_TRUE(RunProgram({"exiftool", "-q", "-overwrite_original", "-Make=TamselCam",
                                "-XMP-dc:Title=Harbour", "-IPTC:Keywords=harbour", psd.string()}));
        // ImageMagick's reading of the merged image.
        ASSERT_TRUE(
            RunProgram({"convert", psd.string() + "[0]", (dir / "reference.tif").string()}));
        const VImage reference = Load(dir / "reference.tif");
        ImageConversion request = Request(0, 1, 100, 0, output_type::kTiff);
        request.conversionOptions.preserveMetadata = 1;
        const fs::path tiff = dir / "out.tif";
        const VImage kept = Convert(psd, tiff, request);
        EXPECT_EQ(kept.interpretation(), VIPS_INTERPRETATION_CMYK);
        ASSERT_EQ(kept.bands(), c.bands);
        EXPECT_EQ(MaxDifference(kept, reference), 0.0);
        EXPECT_EQ(ExifTool(tiff, {"IFD0:Make", "XMP-dc:Title", "IPTC:Keywords"}),
                  (std::vector<std::string>{"TamselCam", "Harbour", "harbour"}));
        // A reduced PNG: RGB, with the transparency.
        const VImage png = Convert(psd, dir / "out.png", Request(0, 1, 50, 0));
        ASSERT_EQ(png.bands(), c.bands - 1);
        if (c.bands == 5) {
            EXPECT_LE(MaxDifference(png[3], reducedAlpha), 1.0);
        }
    }
}

// Metadata in containers whose loader hides it: a HEIC file made by libheif's encoder from a
// camera JPEG with EXIF and XMP (the packet travels as a MIME item), and a JPEG 2000 file from
// the reference encoder given an XMP box by exiftool. It all reaches the outputs.
TEST_F(FileFormats, HeicAndJpegTwoThousandSourcesKeepTheirXmp) {
    const fs::path photo = TaggedPhoto(dir / "tagged.jpg");
    ASSERT_TRUE(RunProgram(
        {"exiftool", "-q", "-overwrite_original", "-XMP-dc:Title=Harbour", photo.string()}));
    const fs::path heic = dir / "tagged.heic";
    ASSERT_TRUE(RunProgram({"heif-enc", "-q", "90", "-o", heic.string(), photo.string()}));
    SaveImage(MakePattern(40, 30), dir / "pattern.ppm", "ppmsave");
    const fs::path jp2 = dir / "tagged.jp2";
    ASSERT_TRUE(RunProgram(
        {"opj_compress", "-i", (dir / "pattern.ppm").string(), "-o", jp2.string(), "-n", "3"}));
    ASSERT_TRUE(RunProgram(
        {"exiftool", "-q", "-overwrite_original", "-XMP-dc:Title=Harbour", jp2.string()}));
    struct Case {
        fs::path source;
        std::vector<std::string> tags, values;
    };
    const Case cases[] = {
        {heic, {"IFD0:Make", "IFD0:Artist", "XMP-dc:Title"}, {"TamselCam", "Ann", "Harbour"}},
        {jp2, {"XMP-dc:Title"}, {"Harbour"}},
    };
    for (const Case& c : cases) {
        for (int32_t type : {output_type::kJpeg, output_type::kPng}) {
            const OutputFormat row = FormatForCode(type);
            SCOPED_TRACE(c.source.filename().string() + " to " + row.name);
            ImageConversion request = Request(0, 1, 100, 0, type);
            request.conversionOptions.preserveMetadata = 1;
            const fs::path out = dir / (std::string("out.") + row.extension);
            ConversionResult result = ConvertImageFormatFromURL(c.source, out, request, {});
            ASSERT_TRUE(result.ok) << result.error;
            EXPECT_EQ(ExifTool(out, c.tags), c.values);
        }
    }
}

// Wide-gamut pixels in JPEG 2000 files with the profile in their header: written by the engine,
// and made by the reference encoder with exiftool adding the profile. Converted, they keep their
// colours: read through the profile, they are the sRGB picture they were made from. A profile
// of the wrong colour space for the bands is not applied.
// An AVIF whose main brand is an image sequence's (an animation) and which holds a still image
// as well converts that still image, as an animated GIF converts its first frame.
TEST_F(FileFormats, AvifSequencesConvertTheirStillImage) {
    const VImage picture = MakePattern(64, 48);
    SaveImage(picture, dir / "still.avif", "heifsave",
              VImage::option()->set("compression", "av1")->set("lossless", true));
    std::string bytes = ReadFile(dir / "still.avif");
    ASSERT_EQ(bytes.substr(4, 8), "ftypavif");
    bytes.replace(8, 4, "avis");
    WriteFile(dir / "animated.avif", bytes);
    ConversionResult result = ConvertImageFormatFromURL(
        dir / "animated.avif", dir / "out.png", Request(2, 2, 100, 100, output_type::kPng), {});
    ASSERT_TRUE(result.ok) << result.error;
    const VImage out = Load(dir / "out.png");
    EXPECT_EQ(out.width(), 64);
    EXPECT_EQ(out.height(), 48);
    EXPECT_LE(MaxDifference(out.cast(VIPS_FORMAT_UCHAR), Load(dir / "still.avif")), 2);
}

TEST_F(FileFormats, JpegTwoThousandSourcesAreReadThroughTheirProfile) {
    const VImage srgb = MakePattern(40, 30);
    const VImage p3 = srgb.icc_transform("p3", VImage::option()->set("input_profile", "srgb"));
    ASSERT_GT(MaxDifference(p3, srgb), 20);
    SaveImage(p3, dir / "p3.tif", "tiffsave");
    size_t length = 0;
    const void* data = p3.get_blob(VIPS_META_ICC_NAME, &length);
    std::string icc(static_cast<const char*>(data), length);
    WriteFile(dir / "p3.icc", icc);
    std::string grey = icc;
    grey.replace(16, 4, "GRAY");
    WriteFile(dir / "grey.icc", grey);

    ImageConversion toJp2 = Request(0, 1, 100, 0, output_type::kJpeg2000);
    toJp2.conversionOptions.compressionQuality = 1.0;
    toJp2.conversionOptions.preserveMetadata = 1;
    // (Written files are read back by other readers: the test's own reader refuses JPEG 2000.)
    ASSERT_TRUE(ConvertImageFormatFromURL(dir / "p3.tif", dir / "ours.jp2", toJp2, {}).ok);
    // The raw P3 numbers without a profile, given one by exiftool.
    const VImage raw = p3.copy();
    raw.remove(VIPS_META_ICC_NAME);
    SaveImage(raw, dir / "raw.ppm", "ppmsave");
    for (const char* name : {"outside.jp2", "mismatched.jp2"}) {
        const fs::path file = dir / name;
        ASSERT_TRUE(RunProgram(
            {"opj_compress", "-i", (dir / "raw.ppm").string(), "-o", file.string(), "-n", "3"}));
        const fs::path profile = dir / (name[0] == 'o' ? "p3.icc" : "grey.icc");
        ASSERT_TRUE(RunProgram({"exiftool", "-q", "-overwrite_original",
                                "-ICC_Profile<=" + profile.string(), file.string()}));
        ASSERT_EQ(ExifTool(file, {"ICC_Profile:ColorSpaceData"}),
                  (std::vector<std::string>{name[0] == 'o' ? "RGB" : "GRAY"}));
    }
    struct Case {
        const char* source;
        bool managed;  // whether the profile applies
    };
    for (const Case& c :
         {Case{"ours.jp2", true}, Case{"outside.jp2", true}, Case{"mismatched.jp2", false}}) {
        // PNG carries the profile with the pixels; Targa holds sRGB pixels only.
        for (int32_t type : {output_type::kPng, output_type::kTarga}) {
            const OutputFormat row = FormatForCode(type);
            SCOPED_TRACE(std::string(c.source) + " to " + row.name);
            const fs::path out = dir / (std::string("out.") + row.extension);
            const fs::path png = dir / "decoded.png";
            fs::remove(png);
            ASSERT_TRUE(
                ConvertImageFormatFromURL(dir / c.source, out, Request(0, 1, 100, 0, type), {}).ok);
            // Read back by ImageMagick, then seen as a colour-managed viewer shows it.
            const VImage decoded = ReadWith({"convert"}, out, png);
            const VImage shown = decoded.icc_transform(
                "srgb", VImage::option()->set("embedded", true)->set("input_profile", "srgb"));
            if (c.managed) {
                EXPECT_LE(MaxDifference(shown, srgb), 8);
            } else {
                EXPECT_EQ(decoded.get_typeof(VIPS_META_ICC_NAME), 0u);
                EXPECT_LE(MaxDifference(decoded, raw), 1);
            }
        }
    }
}

// Exif in JPEG 2000 sources: a JPEG tagged by exiftool written as JPEG 2000 by the engine, and a
// file of the reference encoder given the same tags by exiftool (a sideways orientation among
// them). Converted to JPEG, the camera tags are there and the picture stands upright.
TEST_F(FileFormats, JpegTwoThousandSourcesKeepTheirExif) {
    const VImage pattern = MakePattern(40, 30);
    SaveImage(pattern, dir / "photo.jpg", "jpegsave", VImage::option()->set("Q", 98));
    ASSERT_TRUE(RunProgram({"exiftool", "-q", "-overwrite_original", "-Model=Harbour Cam",
                            "-DateTimeOriginal=2021:05:06 07:08:09", "-Orientation#=6",
                            (dir / "photo.jpg").string()}));
    ImageConversion keep = Request(0, 1, 100, 0, output_type::kJpeg2000);
    keep.conversionOptions.compressionQuality = 1.0;
    keep.conversionOptions.preserveMetadata = 1;
    ASSERT_TRUE(ConvertImageFormatFromURL(dir / "photo.jpg", dir / "ours.jp2", keep, {}).ok);
    SaveImage(pattern, dir / "pattern.ppm", "ppmsave");
    ASSERT_TRUE(RunProgram({"opj_compress", "-i", (dir / "pattern.ppm").string(), "-o",
                            (dir / "outside.jp2").string(), "-n", "3"}));
    ASSERT_TRUE(RunProgram({"exiftool", "-q", "-overwrite_original", "-tagsfromfile",
                            (dir / "photo.jpg").string(), "-Model", "-DateTimeOriginal",
                            "-Orientation", (dir / "outside.jp2").string()}));
    ASSERT_EQ(ExifTool(dir / "outside.jp2", {"Orientation"}), std::vector<std::string>{"6"});
    const VImage upright = pattern.rot90();
    for (const char* source : {"ours.jp2", "outside.jp2"}) {
        SCOPED_TRACE(source);
        ImageConversion request = Request(0, 1, 100, 0, output_type::kJpeg);
        request.conversionOptions.preserveMetadata = 1;
        const fs::path out = dir / "out.jpg";
        const VImage got = Convert(dir / source, out, request);
        EXPECT_EQ(ExifTool(out, {"IFD0:Model", "ExifIFD:DateTimeOriginal", "IFD0:Orientation"}),
                  (std::vector<std::string>{"Harbour Cam", "2021:05:06 07:08:09", "1"}));
        ASSERT_EQ(got.width(), upright.width());
        ASSERT_EQ(got.height(), upright.height());
        EXPECT_LT((got - upright).abs().avg(), 6.0);
    }
}

// Damaged profile and Exif boxes: lengths past the end of the file, shorter than a box header,
// or a profile that says it is longer than its box. Each file converts without what is damaged,
// or fails with a reason; nothing crashes or reads beyond the file.
TEST_F(FileFormats, DamagedJpegTwoThousandMetadataBoxesAreLeftOut) {
    SaveImage(MakePattern(40, 30), dir / "pattern.ppm", "ppmsave");
    const fs::path good = dir / "good.jp2";
    ASSERT_TRUE(RunProgram(
        {"opj_compress", "-i", (dir / "pattern.ppm").string(), "-o", good.string(), "-n", "3"}));
    const VImage p3 =
        MakePattern(8, 8).icc_transform("p3", VImage::option()->set("input_profile", "srgb"));
    size_t length = 0;
    const void* data = p3.get_blob(VIPS_META_ICC_NAME, &length);
    WriteFile(dir / "p3.icc", std::string(static_cast<const char*>(data), length));
    ASSERT_TRUE(RunProgram({"exiftool", "-q", "-overwrite_original", "-Model=Harbour Cam",
                            "-ICC_Profile<=" + (dir / "p3.icc").string(), good.string()}));
    const std::string bytes = ReadFile(good);
    const size_t colr = bytes.find("colr");
    const size_t exif = bytes.find("JpgTiffExif->JP2");
    ASSERT_NE(colr, std::string::npos);
    ASSERT_NE(exif, std::string::npos);
    struct Case {
        const char* name;
        size_t at;  // where four bytes are overwritten
        std::string with;
    };
    const Case cases[] = {
        {"colr past the end", colr - 4, "\x7F\xFF\xFF\xF0"},
        {"colr too short", colr - 4, std::string("\0\0\0\x05", 4)},
        {"profile longer than its box", colr + 7, "\x00\x7F\xFF\xFF"},
        {"exif past the end", exif - 8, "\x7F\xFF\xFF\xF0"},
        {"exif too short", exif - 8, std::string("\0\0\0\x10", 4)},
        {"exif not a TIFF", exif + 16, "JUNK"},
        {"exif first directory past the end", exif + 20, "\x7F\xFF\xFF\xF0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string damaged = bytes;
        damaged.replace(c.at, 4, c.with);
        const fs::path file = dir / "damaged.jp2";
        WriteFile(file, damaged);
        for (int32_t type : {output_type::kPng, output_type::kJpeg}) {
            ImageConversion request = Request(0, 1, 100, 0, type);
            request.conversionOptions.preserveMetadata = 1;
            const fs::path out = dir / (std::string("out.") + FormatForCode(type).extension);
            const ConversionResult result = ConvertImageFormatFromURL(file, out, request, {});
            if (result.ok) {
                EXPECT_EQ(Load(out).width(), 40);
            } else {
                EXPECT_FALSE(result.error.empty());
            }
        }
    }
}

}  // namespace
}  // namespace tamsel::test
