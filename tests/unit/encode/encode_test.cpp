// The writer: every writable format decoded back, quality, metadata, depth and safe replacement.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "encode/encoder.h"
#include "encode/writers.h"
#include "images.h"
#include "tamsel/encode/formats.h"
#include "testsupport.h"

namespace tamsel::engine {
namespace {

using namespace output_type;
using test::ExifTool;
using test::TempDir;
using vips::VImage;
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Helpers

// The colour bands (and alpha, when asked) at 8 bits, for comparing with 8-bit references.
VImage EightBit(VImage image) {
    if (image.format() == VIPS_FORMAT_USHORT)
        return image.cast(VIPS_FORMAT_UCHAR, VImage::option()->set("shift", true));
    return image.format() == VIPS_FORMAT_UCHAR ? image : image.cast(VIPS_FORMAT_UCHAR);
}

VImage OnWhite(const VImage& withAlpha) {
    std::vector<double> white(withAlpha.bands() - 1, 255.0);
    return withAlpha.flatten(VImage::option()->set("background", white)).cast(VIPS_FORMAT_UCHAR);
}

// The first IFD of a TIFF file: tag → values (SHORT, LONG and RATIONAL as numbers).
std::map<int, std::vector<double>> ReadTiffTags(const fs::path& path) {
    std::string f = test::ReadFile(path);
    bool little = f.compare(0, 2, "II") == 0;
    auto u16 = [&](size_t i) -> uint32_t {
        uint8_t a = f[i], b = f[i + 1];
        return little ? a | b << 8 : a << 8 | b;
    };
    auto u32 = [&](size_t i) -> uint32_t {
        return little ? u16(i) | u16(i + 2) << 16 : u16(i) << 16 | u16(i + 2);
    };
    std::map<int, std::vector<double>> tags;
    size_t ifd = u32(4);
    for (uint32_t n = 0, count = u16(ifd); n < count; ++n) {
        size_t entry = ifd + 2 + 12 * n;
        int tag = u16(entry), type = u16(entry + 2);
        uint32_t values = u32(entry + 4);
        std::vector<double>& out = tags[tag];
        for (uint32_t v = 0; v < values && v < 8; ++v) {
            if (type == 3)
                out.push_back(u16(values <= 2 ? entry + 8 + 2 * v : u32(entry + 8) + 2 * v));
            if (type == 4) out.push_back(u32(values == 1 ? entry + 8 : u32(entry + 8) + 4 * v));
            if (type == 5) {
                size_t at = u32(entry + 8) + 8 * v;
                out.push_back(1.0 * u32(at) / u32(at + 4));
            }
        }
    }
    return tags;
}

class EncodeTest : public ::testing::Test {
  protected:
    EncodeJob Job(VImage image, int32_t code, const std::string& name) {
        EncodeJob job;
        job.image = std::move(image);
        job.outputType = code;
        job.quality = 0.8;
        job.resolution = {72.0, 72.0};
        job.destination = dir_ / name;
        return job;
    }

    TempDir dir_;
};

// ---------------------------------------------------------------------------------------------
// Every writable format

struct FormatCase {
    int32_t code;
    int bands;         // of the input: 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA
    double tolerance;  // largest difference of a decoded sample; < 0: pixels not compared
};

std::string CaseName(const ::testing::TestParamInfo<FormatCase>& info) {
    static const char* const kBands[] = {"", "grey", "greyalpha", "rgb", "rgba"};
    return std::string(FormatForCode(info.param.code).extension) + "_" +
           std::to_string(info.param.code) + "_" + kBands[info.param.bands];
}

class WritesFormat : public EncodeTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(WritesFormat, DecodesAsThatFormatWithTheSameSizeAndPixels) {
    const FormatCase& c = GetParam();
    const OutputFormat row = FormatForCode(c.code);
    VImage input = test::MakePattern(37, 23, c.bands);
    EncodeJob job = Job(input, c.code, std::string("out.") + row.extension);
    Status status = WriteOutputImage(job);
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(test::FolderNames(dir_.path()), std::vector<std::string>{job.destination.filename()});

    if (c.code == kFax) {
        // Raw Group 3 data has no header to decode a size from; it starts with an end-of-line
        // code (eleven zero bits and a one).
        std::string bytes = test::ReadFile(job.destination);
        ASSERT_GE(bytes.size(), 2u);
        EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 0);
        EXPECT_EQ(static_cast<uint8_t>(bytes[1]) >> 4, 1);
        return;
    }
    int32_t detected = c.code == kTiffNoMetadata                     ? kTiff
                       : c.code == kJpegHidden || c.code > kLastCode ? kJpeg
                                                                     : c.code;
    EXPECT_EQ(OutputTypeOfFile(job.destination), detected);

    VImage decoded = test::Load(job.destination);
    EXPECT_EQ(decoded.width(), input.width());
    EXPECT_EQ(decoded.height(), input.height());
    const bool alphaExpected = input.has_alpha() && row.keepsAlpha;
    if (alphaExpected) {
        EXPECT_TRUE(decoded.has_alpha());
    } else if (decoded.has_alpha()) {
        // Some readers always add an alpha channel; it must be opaque then.
        EXPECT_EQ(EightBit(decoded[decoded.bands() - 1]).min(), 255.0);
    }
    if (c.tolerance < 0) return;
    VImage reference = input.has_alpha() && !row.keepsAlpha ? OnWhite(input) : input;
    // OpenEXR decodes as linear light.
    VImage got = EightBit(decoded.interpretation() == VIPS_INTERPRETATION_scRGB
                              ? decoded.colourspace(VIPS_INTERPRETATION_sRGB)
                              : decoded);
    if (got.bands() > reference.bands())
        got = got.extract_band(0, VImage::option()->set("n", reference.bands()));
    EXPECT_LE(test::MaxDifference(got, reference), c.tolerance);
}

// Tolerances: 0 for lossless formats. Lossy ones at quality 0.8 on this smooth pattern stay
// within a few levels; GIF quantises to a palette with dithering.
INSTANTIATE_TEST_SUITE_P(
    AllWritable, WritesFormat,
    ::testing::Values(
        FormatCase{kPhotoshop, 3, 0}, FormatCase{kPhotoshop, 4, 0}, FormatCase{kGif, 3, 48},
        FormatCase{kGif, 4, -1}, FormatCase{kJpeg2000, 3, 12}, FormatCase{kJpeg2000, 4, 12},
        FormatCase{kJpeg, 3, 24}, FormatCase{kJpeg, 4, 24}, FormatCase{kOpenExr, 3, 1},
        FormatCase{kOpenExr, 4, 1}, FormatCase{kPng, 3, 0}, FormatCase{kPng, 4, 0},
        FormatCase{kTarga, 3, 0}, FormatCase{kTarga, 4, 0}, FormatCase{kTiff, 3, 0},
        FormatCase{kTiff, 4, 0}, FormatCase{kBmp, 3, 0}, FormatCase{kBmp, 4, 0},
        FormatCase{kSgi, 3, 0}, FormatCase{kSgi, 4, 0}, FormatCase{kPict, 3, 0},
        FormatCase{kPict, 4, 0}, FormatCase{kIco, 3, 0}, FormatCase{kIco, 4, 0},
        // ImageMagick's bilevel writers take a second each: one case apiece.
        FormatCase{kXbm, 4, -1}, FormatCase{kFax, 4, -1}, FormatCase{kTiffNoMetadata, 4, 0},
        FormatCase{kJpegHidden, 3, 24}, FormatCase{31, 4, 24}, FormatCase{kWebp, 3, 24},
        FormatCase{kWebp, 4, 24}, FormatCase{kHeif, 3, 24}, FormatCase{kHeif, 4, 24},
        FormatCase{kAvif, 3, 24}, FormatCase{kAvif, 4, 24}, FormatCase{kJpegXl, 3, 48},
        FormatCase{kJpegXl, 4, 48}, FormatCase{kPng, 1, 0}, FormatCase{kPng, 2, 0},
        FormatCase{kJpeg, 2, 24}, FormatCase{kBmp, 2, 0}, FormatCase{kTiff, 2, 0},
        FormatCase{kGif, 1, 48}),
    CaseName);

TEST_F(EncodeTest, OnePixelImagesAreWrittenInEveryFormat) {
    std::vector<int32_t> codes;
    for (int32_t code = 1; code <= kLastCode; ++code) {
        if (FormatForCode(code).saver != Saver::None) codes.push_back(code);
    }
    for (int32_t code : codes) {
        // ImageMagick's bilevel writers take a second each; one image does for them.
        for (int bands :
             code == kXbm || code == kFax ? std::vector<int>{4} : std::vector<int>{3, 4}) {
            std::string name = "tiny" + std::to_string(code) + "-" + std::to_string(bands) + "." +
                               GetImageExtension(code);
            Status status = WriteOutputImage(Job(test::MakePattern(1, 1, bands), code, name));
            EXPECT_TRUE(status.ok()) << name << ": " << status.message();
            if (code != kFax && code != kIcns && code != kPdf && status.ok()) {
                VImage decoded = test::Load(dir_ / name);
                EXPECT_EQ(decoded.width(), 1) << name;
                EXPECT_EQ(decoded.height(), 1) << name;
            }
        }
    }
}

TEST_F(EncodeTest, ImagesReadTopToBottomOnlyAreWrittenInEveryFormat) {
    // The engine hands over pipelines straight from a decoder that reads its file once, in order.
    test::SaveImage(test::MakePattern(300, 200, 4), dir_ / "source.png", "pngsave");
    for (int32_t code : {kPhotoshop, kGif, kJpeg2000, kJpeg, kOpenExr, kIcns, kPng, kPdf, kTiff,
                         kCmykTiff, kIco, kWebp}) {
        VImage sequential = VImage::new_from_file(
            (dir_ / "source.png").c_str(),
            VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("revalidate", true));
        if (code == kIco) sequential = sequential.crop(0, 0, 200, 200);
        std::string name = "seq." + GetImageExtension(code);
        Status status = WriteOutputImage(Job(sequential, code, name));
        EXPECT_TRUE(status.ok()) << name << ": " << status.message();
    }
}

// ---------------------------------------------------------------------------------------------
// Quality

TEST_F(EncodeTest, QualityReachesLossyFormatsOnly) {
    VImage input = test::MakePattern(96, 64, 3) + test::MakePattern(64, 96, 3).rot90();
    input = input.cast(VIPS_FORMAT_UCHAR)
                .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    auto write = [&](int32_t code, double quality, const std::string& name) {
        EncodeJob job = Job(input, code, name);
        job.quality = quality;
        EXPECT_TRUE(WriteOutputImage(job).ok()) << name;
        return job.destination;
    };
    auto size = [](const fs::path& p) { return fs::file_size(p); };

    EXPECT_LT(size(write(kJpeg, 0.10, "q10.jpg")) * 2, size(write(kJpeg, 0.95, "q95.jpg")));
    EXPECT_LT(size(write(kJpeg2000, 0.10, "q10.jp2")) * 2, size(write(kJpeg2000, 0.95, "q95.jp2")));
    // Quality means nothing to PNG: both files are the lossless image.
    fs::path low = write(kPng, 0.10, "q10.png"), high = write(kPng, 0.95, "q95.png");
    EXPECT_EQ(test::MaxDifference(test::Load(low), input), 0);
    EXPECT_EQ(test::ReadFile(low), test::ReadFile(high));
    // Full quality of a format with a lossless mode is lossless.
    EXPECT_EQ(test::MaxDifference(test::Load(write(kJpeg2000, 1.0, "full.jp2")), input), 0);
    EXPECT_EQ(test::MaxDifference(test::Load(write(kWebp, 1.0, "full.webp")), input), 0);
}

// "Keep the format" of a HEIF or AVIF photo at the default quality: near the size its camera
// wrote (here: the library's own defaults for such files), not several times larger.
TEST_F(EncodeTest, HeifAndAvifAtTheDefaultQualityStayNearACameraFilesSize) {
    // Photo-like: smooth shapes with grain.
    VImage input = (test::MakePattern(256, 192, 3) * 0.8 +
                    VImage::gaussnoise(256, 192, VImage::option()->set("sigma", 12.0)) - 40)
                       .cast(VIPS_FORMAT_UCHAR)
                       .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    for (int32_t code : {kHeif, kAvif}) {
        const OutputFormat row = FormatForCode(code);
        SCOPED_TRACE(row.name);
        const auto compression =
            code == kAvif ? VIPS_FOREIGN_HEIF_COMPRESSION_AV1 : VIPS_FOREIGN_HEIF_COMPRESSION_HEVC;
        const fs::path camera = dir_ / (std::string("camera.") + row.extension);
        try {
            input.heifsave(camera.c_str(), VImage::option()->set("compression", compression));
        } catch (const vips::VError&) {
            GTEST_SKIP() << "no encoder for " << row.name;
        }
        EncodeJob job = Job(input, code, std::string("kept.") + row.extension);
        job.quality = 0.8;
        ASSERT_TRUE(WriteOutputImage(job).ok());
        const double ratio =
            static_cast<double>(fs::file_size(job.destination)) / fs::file_size(camera);
        EXPECT_LT(ratio, 1.8);
        EXPECT_GT(ratio, 0.5);
    }
}

// ---------------------------------------------------------------------------------------------
// Metadata and resolution

class MetadataTest : public EncodeTest {
  protected:
    void SetUp() override {
        if (!test::RunProgram({"exiftool", "-ver"})) GTEST_SKIP() << "exiftool is not installed";
        // A camera photo: EXIF with a maker and orientation 6, GPS, an ICC profile, 300 dpi.
        test::MakeJpegWithExif(dir_ / "plain.jpg", 40, 30, 6);
        test::SaveImage(test::Load(dir_ / "plain.jpg"), dir_ / "camera.jpg", "jpegsave",
                        VImage::option()->set("profile", "srgb"));
        ASSERT_TRUE(
            test::RunProgram({"exiftool", "-q", "-overwrite_original", "-GPSLatitude=48.8584",
                              "-GPSLatitudeRef=N", (dir_ / "camera.jpg").string()}));
        source_ = test::Load(dir_ / "camera.jpg");
        ASSERT_EQ(source_.get_int("orientation"), 6);
    }

    VImage source_;
};

TEST_F(MetadataTest, JpegCopiesExifAndGpsOnlyWhenAskedAndAlwaysKeepsTheProfile) {
    struct Case {
        int32_t code;
        bool preserve;
        bool copied;
    };
    for (const Case& c :
         {Case{kJpeg, true, true}, Case{kJpeg, false, false}, Case{kJpegHidden, true, false}}) {
        std::string name = "out-" + std::to_string(c.code) + (c.preserve ? "-kept.jpg" : ".jpg");
        SCOPED_TRACE(name);
        EncodeJob job = Job(source_, c.code, name);
        job.preserveMetadata = c.preserve;
        job.resolution = {150.0, 120.0};
        ASSERT_TRUE(WriteOutputImage(job).ok());
        auto tags = ExifTool(job.destination,
                             {"EXIF:Make", "GPS:GPSLatitude", "ICC_Profile:ProfileDescription",
                              "EXIF:Orientation", "EXIF:XResolution", "EXIF:YResolution",
                              "EXIF:ResolutionUnit", "JFIF:XResolution", "JFIF:ResolutionUnit"});
        ASSERT_TRUE(tags);
        ASSERT_EQ(tags->size(), 9u);
        EXPECT_EQ((*tags)[0], c.copied ? "TamselTest" : "-");
        if (c.copied) {
            EXPECT_NEAR(std::stod((*tags)[1]), 48.8584, 1e-3);
        } else {
            EXPECT_EQ((*tags)[1], "-");
        }
        EXPECT_EQ((*tags)[2], "sRGB");
        EXPECT_EQ((*tags)[3], "1");
        EXPECT_EQ((*tags)[4], "150");
        EXPECT_EQ((*tags)[5], "120");
        EXPECT_EQ((*tags)[6], "2");  // inches
        if ((*tags)[7] != "-") {     // a JFIF header, where there is one, agrees
            EXPECT_EQ((*tags)[7], "150");
            EXPECT_EQ((*tags)[8], "1");  // dots per inch
        }
        EXPECT_EQ(test::Load(job.destination).get_int("orientation"), 1);
    }
}

// JPEG 2000 and JPEG XL carry their Exif in a box of their own, rebuilt for the output: its
// resolution is the one written, not the source's 300 dpi.
TEST_F(MetadataTest, ExifBoxesCarryTheResolutionWritten) {
    for (int32_t code : {kJpeg2000, kJpegXl}) {
        SCOPED_TRACE(code);
        EncodeJob job = Job(source_, code, code == kJpeg2000 ? "out.jp2" : "out.jxl");
        job.resolution = {150.0, 120.0};
        job.preserveMetadata = true;
        ASSERT_TRUE(WriteOutputImage(job).ok());
        EXPECT_EQ(ExifTool(job.destination, {"EXIF:Make", "EXIF:XResolution", "EXIF:YResolution",
                                             "EXIF:ResolutionUnit"}),
                  (std::vector<std::string>{"TamselTest", "150", "120", "2"}));
    }
}

TEST_F(MetadataTest, OtherFormatsCopyExifOnlyWhereTheRowSaysSo) {
    struct Case {
        int32_t code;
        bool preserve;
        bool copied;
    };
    const Case cases[] = {{kPng, true, true},  {kPng, false, false}, {kWebp, true, true},
                          {kHeif, true, true}, {kGif, false, false}, {kTarga, true, false}};
    for (const Case& c : cases) {
        std::string name = "meta" + std::to_string(&c - cases) + "." + GetImageExtension(c.code);
        SCOPED_TRACE(name);
        EncodeJob job = Job(source_, c.code, name);
        job.preserveMetadata = c.preserve;
        ASSERT_TRUE(WriteOutputImage(job).ok());
        VImage decoded = test::Load(job.destination);
        bool hasMake = decoded.get_typeof("exif-ifd0-Make") != 0;
        EXPECT_EQ(hasMake, c.copied);
        if (c.copied && decoded.get_typeof(VIPS_META_ORIENTATION)) {  // no tag also means upright
            EXPECT_EQ(decoded.get_int(VIPS_META_ORIENTATION), 1);
        }
        // The profile travels with the pixels wherever the format can hold one.
        if (c.code != kGif && c.code != kTarga) {
            EXPECT_NE(decoded.get_typeof(VIPS_META_ICC_NAME), 0u);
        }
    }
}

TEST_F(MetadataTest, TiffTagsAreLzwInchesTheNewResolutionAndOrientationOne) {
    for (int32_t code : {kTiff, kCmykTiff, kTiffNoMetadata}) {
        SCOPED_TRACE(code);
        EncodeJob job = Job(source_, code, "out-" + std::to_string(code) + ".tif");
        job.preserveMetadata = true;
        job.resolution = {300.0, 240.0};
        ASSERT_TRUE(WriteOutputImage(job).ok());
        auto tags = ReadTiffTags(job.destination);
        EXPECT_EQ(tags[259], std::vector<double>{5});  // LZW
        EXPECT_EQ(tags[317], std::vector<double>{2});  // horizontal differencing
        EXPECT_EQ(tags[296], std::vector<double>{2});  // inches
        EXPECT_EQ(tags[274], std::vector<double>{1});  // upright
        ASSERT_EQ(tags[282].size(), 1u);
        EXPECT_NEAR(tags[282][0], 300.0, 0.01);
        EXPECT_NEAR(tags[283][0], 240.0, 0.01);
        EXPECT_EQ(tags[262], std::vector<double>{code == kCmykTiff ? 5.0 : 2.0});
        EXPECT_EQ(tags.count(34675), 1u) << "ICC profile";  // kept even without metadata
    }
}

// JPEG 2000 keeps the camera data in the boxes other readers look in: the Exif block (upright)
// and the XMP packet, only when asked; the profile always. The file still decodes elsewhere, and
// a size limit counts those boxes.
TEST_F(MetadataTest, Jpeg2000CarriesExifAndXmpInItsBoxes) {
    const fs::path tagged = dir_ / "tagged.jpg";
    fs::copy_file(dir_ / "camera.jpg", tagged);
    ASSERT_TRUE(test::RunProgram({"exiftool", "-q", "-overwrite_original", "-Model=Harbour Cam",
                                  "-DateTimeOriginal=2021:06:05 04:03:02", "-XMP-dc:Title=Harbour",
                                  "-XMP-tiff:Orientation#=6", tagged.string()}));
    const VImage source = test::Load(tagged);
    struct Case {
        const char* name;
        bool preserve;
        uint64_t maxBytes;
    };
    for (const Case& c : {Case{"kept.jp2", true, 0}, Case{"plain.jp2", false, 0},
                          Case{"limited.jp2", true, 11500}}) {
        SCOPED_TRACE(c.name);
        EncodeJob job = Job(source, kJpeg2000, c.name);
        job.preserveMetadata = c.preserve;
        job.maxBytes = c.maxBytes;
        const Status status = WriteOutputImage(job);
        ASSERT_TRUE(status.ok()) << status.message();
        if (c.maxBytes > 0) {
            EXPECT_LE(fs::file_size(job.destination), c.maxBytes);
        }
        // A Warning names a box exiftool finds wrong. The latitude is compared apart.
        auto tags =
            ExifTool(job.destination,
                     {"XMP-dc:Title", "EXIF:Model", "EXIF:DateTimeOriginal", "EXIF:Orientation",
                      "XMP-tiff:Orientation", "EXIF:ExifImageWidth", "EXIF:ExifImageHeight",
                      "ICC_Profile:ProfileDescription", "Warning", "GPS:GPSLatitude"});
        ASSERT_TRUE(tags);
        ASSERT_EQ(tags->size(), 10u);
        const std::string latitude = tags->back();
        tags->pop_back();
        if (c.preserve) {
            EXPECT_EQ(*tags,
                      (std::vector<std::string>{"Harbour", "Harbour Cam", "2021:06:05 04:03:02",
                                                "1", "1", "40", "30", "sRGB", "-"}));
            EXPECT_NEAR(std::stod(latitude), 48.8584, 1e-3);
        } else {
            EXPECT_EQ(*tags,
                      (std::vector<std::string>{"-", "-", "-", "-", "-", "-", "-", "sRGB", "-"}));
            EXPECT_EQ(latitude, "-");
        }
        // The reference decoder reads the file: its size and pixels.
        const fs::path png = dir_ / (std::string(c.name) + ".png");
        ASSERT_TRUE(test::RunProgram(
            {"opj_decompress", "-quiet", "-i", job.destination.string(), "-o", png.string()}));
        const VImage decoded = test::Load(png);
        EXPECT_EQ(decoded.width(), 40);
        EXPECT_EQ(decoded.height(), 30);
        EXPECT_LE(
            test::MaxDifference(decoded.extract_band(0, VImage::option()->set("n", 3)), source),
            48);
    }
}

// Files of the reference encoder, one of them with a codestream box that runs to the end of the
// file (its length 0), as other writers make them: the XMP box follows a codestream given its
// length, and the file still decodes. A bare codestream has no boxes and stays as it is.
TEST_F(EncodeTest, Jpeg2000MetadataBoxesFollowAnyCodestreamBox) {
    test::SaveImage(test::MakePattern(24, 16, 3), dir_ / "pattern.ppm", "ppmsave");
    const std::string xmp =
        R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/)"
        R"(22-rdf-syntax-ns#"><rdf:Description xmlns:dc="http://purl.org/dc/elements/1.1/">)"
        R"(<dc:title><rdf:Alt><rdf:li xml:lang="x-default">Harbour</rdf:li></rdf:Alt>)"
        R"(</dc:title></rdf:Description></rdf:RDF></x:xmpmeta>)";
    for (const char* name : {"sized.jp2", "open.jp2", "bare.j2k"}) {
        SCOPED_TRACE(name);
        const fs::path made = dir_ / name;
        ASSERT_TRUE(test::RunProgram({"opj_compress", "-i", (dir_ / "pattern.ppm").string(), "-o",
                                      made.string(), "-n", "3"}));
        std::string bytes = test::ReadFile(made);
        if (std::string_view(name) == "open.jp2") {
            const size_t codestream = bytes.rfind("jp2c");
            ASSERT_NE(codestream, std::string::npos);
            bytes.replace(codestream - 4, 4, std::string(4, '\0'));
        }
        const std::string written = encode::WithJp2Metadata(bytes, "", 3, "", xmp);
        if (std::string_view(name) == "bare.j2k") {
            EXPECT_EQ(written, bytes);
            continue;
        }
        const fs::path out = dir_ / (std::string("xmp-") + name);
        test::WriteFile(out, written);
        auto tags = ExifTool(out, {"XMP-dc:Title", "Warning"});
        ASSERT_TRUE(tags);
        EXPECT_EQ(*tags, (std::vector<std::string>{"Harbour", "-"}));
        const fs::path png = dir_ / (std::string(name) + ".png");
        ASSERT_TRUE(
            test::RunProgram({"opj_decompress", "-quiet", "-i", out.string(), "-o", png.string()}));
        EXPECT_EQ(test::MaxDifference(test::Load(png), test::MakePattern(24, 16, 3)), 0);
    }
}

TEST_F(EncodeTest, UnusableResolutionFallsBackTo72) {
    EncodeJob job = Job(test::MakePattern(8, 8, 3), kTiff, "out.tif");
    job.resolution = {0.0, std::nan("")};
    ASSERT_TRUE(WriteOutputImage(job).ok());
    auto tags = ReadTiffTags(job.destination);
    EXPECT_NEAR(tags[282][0], 72.0, 0.01);
    EXPECT_NEAR(tags[283][0], 72.0, 0.01);
}

// ---------------------------------------------------------------------------------------------
// Colour spaces and depths

TEST_F(EncodeTest, CmykTiffHasFourInksAndAnExtraAlphaChannel) {
    VImage rgb = test::MakePattern(30, 20, 3), rgba = test::MakePattern(30, 20, 4);
    VImage cmyk = rgb.colourspace(VIPS_INTERPRETATION_CMYK);
    struct Case {
        VImage input;
        int bands;
    };
    const Case cases[] = {{rgb, 4}, {rgba, 5}, {cmyk, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bands);
        // One name each: libvips caches a load by its file name.
        EncodeJob job = Job(c.input, kCmykTiff, "cmyk" + std::to_string(&c - cases) + ".tif");
        ASSERT_TRUE(WriteOutputImage(job).ok());
        VImage decoded = test::Load(job.destination);
        EXPECT_EQ(decoded.interpretation(), VIPS_INTERPRETATION_CMYK);
        EXPECT_EQ(decoded.bands(), c.bands);
        EXPECT_EQ(decoded.format(), VIPS_FORMAT_UCHAR);
        if (c.bands == 5) {
            EXPECT_EQ(ReadTiffTags(job.destination)[338].size(), 1u);  // extra sample: alpha
            EXPECT_EQ(test::MaxDifference(decoded[4], rgba[3]), 0);
        }
    }
    // CMYK pixels that arrive as CMYK are written as they are.
    EXPECT_EQ(test::MaxDifference(test::Load(dir_ / "cmyk2.tif"), cmyk), 0);
}

TEST_F(EncodeTest, CmykGoesToRgbForFormatsWithoutInks) {
    VImage cmyk = test::MakePattern(30, 20, 3).colourspace(VIPS_INTERPRETATION_CMYK);
    ASSERT_TRUE(cmyk.get_typeof(VIPS_META_ICC_NAME) != 0);
    EncodeJob png = Job(cmyk, kPng, "out.png");
    ASSERT_TRUE(WriteOutputImage(png).ok());
    VImage decoded = test::Load(png.destination);
    EXPECT_EQ(decoded.bands(), 3);
    // The CMYK profile would misdescribe RGB pixels.
    EXPECT_EQ(decoded.get_typeof(VIPS_META_ICC_NAME), 0u);
    // The colours are those of a colour-managed reader going through the attached CMYK profile
    // (the library's own colour-space route lands up to 20 levels away in saturated corners).
    const VImage managed = cmyk.icc_transform(
        "srgb", VImage::option()->set("input_profile", "cmyk")->set("embedded", true));
    EXPECT_LE(test::MaxDifference(decoded, managed), 1);

    EncodeJob jpeg = Job(cmyk, kJpeg, "out.jpg");
    ASSERT_TRUE(WriteOutputImage(jpeg).ok());
    EXPECT_EQ(test::Load(jpeg.destination).interpretation(), VIPS_INTERPRETATION_CMYK);
}

TEST_F(EncodeTest, WideGamutPixelsBecomeSrgbWhereTheFileCannotCarryTheProfile) {
    VImage srgb = test::MakePattern(30, 20, 3);
    VImage p3 = srgb.icc_transform("p3", VImage::option()->set("input_profile", "srgb"));
    ASSERT_GT(test::MaxDifference(p3, srgb), 20);  // the pattern's saturated corners move
    // The profile goes with the pixels where the file holds one...
    EncodeJob png = Job(p3, kPng, "p3.png");
    ASSERT_TRUE(WriteOutputImage(png).ok());
    VImage decoded = test::Load(png.destination);
    EXPECT_EQ(test::MaxDifference(decoded, p3), 0);
    EXPECT_NE(decoded.get_typeof(VIPS_META_ICC_NAME), 0u);
    // ...JPEG 2000 holds one of primaries and curves, as this one is: the reference decoder
    // applies it and gives the sRGB colours back (the pixels are lossless at quality 100).
    EncodeJob jp2 = Job(p3, kJpeg2000, "p3.jp2");
    jp2.quality = 1.0;
    ASSERT_TRUE(WriteOutputImage(jp2).ok());
    EXPECT_EQ(test::MaxDifference(test::Load(jp2.destination), p3), 0);
    auto profile = ExifTool(jp2.destination, {"ICC_Profile:ColorSpaceData", "Warning"});
    ASSERT_TRUE(profile);
    EXPECT_EQ(*profile, (std::vector<std::string>{"RGB", "-"}));
    const fs::path managed = dir_ / "p3-managed.png";
    ASSERT_TRUE(test::RunProgram(
        {"opj_decompress", "-quiet", "-i", jp2.destination.string(), "-o", managed.string()}));
    EXPECT_LE(test::MaxDifference(test::Load(managed), srgb), 8);
    // ...elsewhere the pixels are converted to what readers assume: sRGB. Two 8-bit colour
    // conversions (to P3 and back) cost a few levels even in a lossless format. The same
    // profile said to be a printer's is not one JPEG 2000 may carry.
    VImage printer = p3.copy();
    size_t length = 0;
    const void* data = printer.get_blob(VIPS_META_ICC_NAME, &length);
    std::string icc(static_cast<const char*>(data), length);
    ASSERT_GT(icc.size(), 128u);
    icc.replace(12, 4, "prtr");
    vips_image_set_blob_copy(printer.get_image(), VIPS_META_ICC_NAME, icc.data(), icc.size());
    struct Case {
        int32_t code;
        VImage input;
        double tolerance;
    };
    for (const Case& c : {Case{kTarga, p3, 8}, Case{kGif, p3, 48}, Case{kJpeg2000, printer, 16}}) {
        EncodeJob job = Job(c.input, c.code, "p3-srgb." + GetImageExtension(c.code));
        ASSERT_TRUE(WriteOutputImage(job).ok());
        VImage got = test::Load(job.destination);
        auto profile = ExifTool(job.destination, {"ICC_Profile:ProfileDescription"});
        ASSERT_TRUE(profile);
        EXPECT_EQ(*profile, std::vector<std::string>{"-"}) << c.code;
        EXPECT_LE(
            test::MaxDifference(EightBit(got).extract_band(0, VImage::option()->set("n", 3)), srgb),
            c.tolerance)
            << c.code;
    }
}

TEST_F(EncodeTest, SixteenBitStaysWhereTheFormatHoldsItAndIsScaledElsewhere) {
    VImage eight = test::MakePattern(30, 20, 4);
    // Low bytes that 8 bits cannot hold (some readers report values that fit 8 bits as 8-bit),
    // small enough that shifting and rounding to 8 bits agree.
    VImage low = (VImage::xyz(30, 20)[0] * 5 + VImage::xyz(30, 20)[1] * 3) % 128;
    VImage sixteen = (eight.cast(VIPS_FORMAT_USHORT) * 256 + low)
                         .cast(VIPS_FORMAT_USHORT)
                         .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16));
    VImage sixteenRgb = sixteen.extract_band(0, VImage::option()->set("n", 3));
    struct Deep {
        int32_t code;
        VImage input;
    };
    for (const Deep& c : {Deep{kPng, sixteen}, Deep{kTiff, sixteen}, Deep{kJpeg2000, sixteen},
                          Deep{kSgi, sixteenRgb}, Deep{kPhotoshop, sixteenRgb}}) {
        EncodeJob job = Job(c.input, c.code, "deep." + GetImageExtension(c.code));
        job.quality = 1.0;  // lossless JPEG 2000
        ASSERT_TRUE(WriteOutputImage(job).ok());
        VImage decoded = test::Load(job.destination);
        EXPECT_EQ(decoded.format(), VIPS_FORMAT_USHORT) << c.code;
        EXPECT_EQ(test::MaxDifference(decoded, c.input), 0) << c.code;
    }
    // 8-bit formats get the top byte, not a clipped cast (which would turn it all white).
    VImage eightRgb = eight.extract_band(0, VImage::option()->set("n", 3));
    for (int32_t code : {kGif, kBmp, kTarga}) {
        EncodeJob job = Job(sixteenRgb, code, "shallow." + GetImageExtension(code));
        ASSERT_TRUE(WriteOutputImage(job).ok());
        VImage decoded = EightBit(test::Load(job.destination));
        EXPECT_LE(
            test::MaxDifference(decoded.extract_band(0, VImage::option()->set("n", 3)), eightRgb),
            code == kGif ? 48 : 0)
            << code;
    }
    VImage linear =
        eight.extract_band(0, VImage::option()->set("n", 3)).colourspace(VIPS_INTERPRETATION_scRGB);
    EncodeJob floating = Job(linear, kTiff, "float.tif");
    ASSERT_TRUE(WriteOutputImage(floating).ok());
    EXPECT_EQ(test::Load(floating.destination).format(), VIPS_FORMAT_FLOAT);
    EncodeJob jpeg = Job(linear, kJpeg, "float.jpg");
    ASSERT_TRUE(WriteOutputImage(jpeg).ok());
    EXPECT_LE(test::MaxDifference(test::Load(jpeg.destination),
                                  eight.extract_band(0, VImage::option()->set("n", 3))),
              24);
}

TEST_F(EncodeTest, StaleSourceLayoutDoesNotSplitTheImageIntoPages) {
    VImage image = test::MakePattern(20, 40, 3).copy();
    image.set("page-height", 10);  // left over from a 4-frame animation
    for (int32_t code : {kGif, kTiff, kWebp}) {
        EncodeJob job = Job(image, code, "pages." + GetImageExtension(code));
        ASSERT_TRUE(WriteOutputImage(job).ok());
        VImage all = VImage::new_from_file(job.destination.c_str(), VImage::option()->set("n", -1));
        EXPECT_EQ(all.height(), 40) << code;
        EXPECT_EQ(all.get_typeof("n-pages") ? all.get_int("n-pages") : 1, 1) << code;
    }
}

// ---------------------------------------------------------------------------------------------
// Formats of our own: Apple icon and PDF

struct IconElement {
    std::string type;
    std::string png;
};

std::vector<IconElement> ReadIcns(const std::string& file) {
    auto be32 = [&](size_t i) {
        return uint32_t(uint8_t(file[i])) << 24 | uint32_t(uint8_t(file[i + 1])) << 16 |
               uint32_t(uint8_t(file[i + 2])) << 8 | uint32_t(uint8_t(file[i + 3]));
    };
    std::vector<IconElement> elements;
    EXPECT_EQ(file.substr(0, 4), "icns");
    EXPECT_EQ(be32(4), file.size());
    for (size_t at = 8; at + 8 <= file.size();) {
        uint32_t length = be32(at + 4);
        EXPECT_GE(length, 8u);
        if (length < 8 || at + length > file.size()) break;
        elements.push_back({file.substr(at, 4), file.substr(at + 8, length - 8)});
        at += length;
    }
    return elements;
}

TEST_F(EncodeTest, AppleIconHoldsAPngForEverySizeUpToTheImage) {
    struct Case {
        int width, height;
        std::vector<std::string> types;
    };
    const Case cases[] = {
        {300, 200, {"icp4", "icp5", "icp6", "ic07", "ic08"}},
        {64, 64, {"icp4", "icp5", "icp6"}},
        {10, 7, {"icp4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        EncodeJob job = Job(test::MakePattern(c.width, c.height, 3), kIcns, "app.icns");
        ASSERT_TRUE(WriteOutputImage(job).ok());
        EXPECT_EQ(OutputTypeOfFile(job.destination), kIcns);
        std::vector<IconElement> elements = ReadIcns(test::ReadFile(job.destination));
        std::vector<std::string> types;
        for (const IconElement& e : elements) {
            types.push_back(e.type);
            VImage png = VImage::new_from_buffer(e.png.data(), e.png.size(), "");
            int size = std::map<std::string, int>{
                {"icp4", 16}, {"icp5", 32}, {"icp6", 64}, {"ic07", 128}, {"ic08", 256}}[e.type];
            EXPECT_EQ(png.width(), size);
            EXPECT_EQ(png.height(), size);
            EXPECT_EQ(png.bands(), 4);
            // A wide image is centred: transparent above and below, opaque in the middle.
            if (c.width > c.height && size >= 32) {
                EXPECT_EQ(png[3].getpoint(size / 2, 0)[0], 0);
                EXPECT_EQ(png[3].getpoint(size / 2, size / 2)[0], 255);
            }
        }
        EXPECT_EQ(types, c.types);
    }
}

TEST_F(EncodeTest, PdfIsOnePageOfThePrintSize) {
    VImage input = test::MakePattern(200, 100, 3);
    EncodeJob job = Job(input, kPdf, "page.pdf");
    job.resolution = {144.0, 144.0};
    ASSERT_TRUE(WriteOutputImage(job).ok());
    std::string pdf = test::ReadFile(job.destination);
    EXPECT_EQ(pdf.substr(0, 5), "%PDF-");
    std::regex page(R"(/Type\s*/Page[^s])");
    EXPECT_EQ(
        std::distance(std::sregex_iterator(pdf.begin(), pdf.end(), page), std::sregex_iterator()),
        1);
    std::smatch box;
    ASSERT_TRUE(std::regex_search(pdf, box,
                                  std::regex(R"(/MediaBox\s*\[\s*0\s+0\s+([0-9.]+)\s+([0-9.]+))")));
    EXPECT_NEAR(std::stod(box[1]), 100.0, 0.01);
    EXPECT_NEAR(std::stod(box[2]), 50.0, 0.01);
    // Rendered back at the same resolution, the page is the image.
    VImage rendered = VImage::pdfload(job.destination.c_str(), VImage::option()->set("dpi", 144.0));
    EXPECT_EQ(rendered.width(), 200);
    EXPECT_EQ(rendered.height(), 100);
    EXPECT_LE(test::MaxDifference(rendered.extract_band(0, VImage::option()->set("n", 3)), input),
              2);
}

// ---------------------------------------------------------------------------------------------
// Failures and replacement

TEST_F(EncodeTest, CodesNothingWritesFailWithoutAFile) {
    test::WriteFile(dir_ / "existing.ai", "previous contents");
    struct Case {
        int32_t code;
        const char* message;
    };
    for (const Case& c : {Case{kIllustrator, "cannot write Illustrator files"},
                          Case{kMacPaint, "cannot write MacPaint files"},
                          Case{kQuickTime, "cannot write QuickTime image files"},
                          Case{kFlashPix, "cannot write FlashPix files"},
                          Case{kCameraRaw, "cannot write camera raw files"}}) {
        Status status = WriteOutputImage(Job(test::MakePattern(8, 8, 3), c.code, "existing.ai"));
        EXPECT_FALSE(status.ok());
        EXPECT_EQ(status.message(), c.message);
    }
    EXPECT_FALSE(WriteOutputImage(Job(test::MakePattern(8, 8, 3), kKeep, "existing.ai")).ok());
    EXPECT_EQ(test::FolderNames(dir_.path()), std::vector<std::string>{"existing.ai"});
    EXPECT_EQ(test::ReadFile(dir_ / "existing.ai"), "previous contents");
}

TEST_F(EncodeTest, ReplacesAnExistingFileOnlyWithACompleteOne) {
    test::WriteFile(dir_ / "out.png", "previous contents");
    ASSERT_TRUE(WriteOutputImage(Job(test::MakePattern(12, 9, 3), kPng, "out.png")).ok());
    EXPECT_EQ(test::Load(dir_ / "out.png").width(), 12);

    // Failures after the temporary file exists: the encoder refuses the image.
    std::string before = test::ReadFile(dir_ / "out.png");
    VImage tooWide = VImage::black(70000, 2, VImage::option()->set("bands", 3));
    Status jpeg = WriteOutputImage(Job(tooWide, kJpeg, "out.png"));
    EXPECT_FALSE(jpeg.ok());
    EXPECT_EQ(jpeg.message().rfind("cannot write JPEG: ", 0), 0u) << jpeg.message();
    Status icon = WriteOutputImage(Job(test::MakePattern(300, 20, 4), kIco, "out.png"));
    EXPECT_FALSE(icon.ok());
    EXPECT_NE(icon.message().find("256"), std::string::npos) << icon.message();
    EXPECT_EQ(test::ReadFile(dir_ / "out.png"), before);
    EXPECT_EQ(test::FolderNames(dir_.path()), std::vector<std::string>{"out.png"});
}

TEST_F(EncodeTest, MissingOrReadOnlyFolderFailsCleanly) {
    Status missing = WriteOutputImage(Job(test::MakePattern(8, 8, 3), kPng, "no/such/out.png"));
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(missing.message().rfind("cannot write PNG: ", 0), 0u) << missing.message();
    EXPECT_FALSE(fs::exists(dir_ / "no"));

    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    fs::create_directory(dir_ / "locked");
    test::WriteFile(dir_ / "locked" / "out.png", "previous contents");
    fs::permissions(dir_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(WriteOutputImage(Job(test::MakePattern(8, 8, 3), kPng, "locked/out.png")).ok());
    fs::permissions(dir_ / "locked", fs::perms::owner_all);
    EXPECT_EQ(test::ReadFile(dir_ / "locked" / "out.png"), "previous contents");
    EXPECT_EQ(test::FolderNames(dir_ / "locked"), std::vector<std::string>{"out.png"});
}

TEST_F(EncodeTest, AppliesTheAttributeSetBeforeTheRename) {
    EncodeJob job = Job(test::MakePattern(8, 8, 3), kJpeg, "dated.jpg");
    AttributeSet set;
    set.creationDate = {1000000000, 0};
    set.modificationDate = FileTime{1234567890, 500};
    job.attributes = set;
    ASSERT_TRUE(WriteOutputImage(job).ok());
    struct stat st {};
    ASSERT_EQ(stat(job.destination.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
    EXPECT_EQ(st.st_mtim.tv_nsec, 500);
}

TEST_F(EncodeTest, NamesThatLookLikeOptionsOrFormatPrefixesAreJustNames) {
    // libvips and ImageMagick give meaning to "[...]" and "fmt:" in file names; the writer never
    // hands them a name.
    for (const char* name : {"x.png[compression=9]", "png:evil.bmp", "-rf.tga", "photo[0].psd"}) {
        int32_t code = std::string(name).find(".tga") != std::string::npos   ? kTarga
                       : std::string(name).find(".psd") != std::string::npos ? kPhotoshop
                       : std::string(name).find(".bmp") != std::string::npos ? kBmp
                                                                             : kPng;
        ASSERT_TRUE(WriteOutputImage(Job(test::MakePattern(8, 8, 3), code, name)).ok()) << name;
        EXPECT_TRUE(fs::is_regular_file(dir_ / name)) << name;
    }
    EXPECT_EQ(test::FolderNames(dir_.path()).size(), 4u);
}

// ---------------------------------------------------------------------------------------------
// Today's formats, read back by their own reference decoders

// The decoder each new format ships with, turning the file into a PNG.
std::optional<std::vector<std::string>> ReferenceDecoder(int32_t code, const fs::path& in,
                                                         const fs::path& png) {
    switch (code) {
        case kWebp:
            return std::vector<std::string>{"dwebp", "-quiet", in.string(), "-o", png.string()};
        case kAvif:
        case kHeif:
            return std::vector<std::string>{"heif-convert", in.string(), png.string()};
        case kJpegXl:
            return std::vector<std::string>{"djxl", in.string(), png.string()};
        default:
            return std::nullopt;
    }
}

const int32_t kTodaysFormats[] = {kWebp, kAvif, kHeif, kJpegXl};

TEST_F(EncodeTest, TodaysFormatsDecodeWithTheirReferenceDecoders) {
    struct Case {
        int32_t code;
        double quality;
        double tolerance;  // largest difference of any sample, alpha included
    };
    // Quality 100 is lossless where the format has a lossless mode; HEIC has none here.
    // Lossless AVIF goes through YCbCr (the saver cannot choose the identity matrix): within a
    // level.
    const Case cases[] = {{kWebp, 0.8, 40},   {kWebp, 1.0, 0},  {kAvif, 0.8, 40},
                          {kAvif, 1.0, 1},    {kHeif, 0.8, 40}, {kHeif, 1.0, 24},
                          {kJpegXl, 0.8, 40}, {kJpegXl, 1.0, 0}};
    const VImage input = test::MakePattern(64, 48, 4);
    for (const Case& c : cases) {
        std::string name = "out" + std::to_string(&c - cases) + "." + GetImageExtension(c.code);
        SCOPED_TRACE(name);
        EncodeJob job = Job(input, c.code, name);
        job.quality = c.quality;
        WriteOutcome outcome;
        Status status = WriteOutputImage(job, &outcome);
        ASSERT_TRUE(status.ok()) << status.message();
        EXPECT_EQ(outcome.quality, static_cast<int>(std::lround(c.quality * 100)));
        EXPECT_EQ(OutputTypeOfFile(job.destination), c.code);
        const fs::path png = dir_ / (name + ".png");
        auto decoder = ReferenceDecoder(c.code, job.destination, png);
        ASSERT_TRUE(decoder);
        ASSERT_TRUE(test::RunProgram(*decoder)) << (*decoder)[0] << " cannot read the file";
        VImage decoded = test::Load(png);
        EXPECT_EQ(decoded.width(), input.width());
        EXPECT_EQ(decoded.height(), input.height());
        ASSERT_TRUE(decoded.has_alpha());
        EXPECT_LE(test::MaxDifference(EightBit(decoded), input), c.tolerance);
    }
}

TEST_F(MetadataTest, TodaysFormatsCarryTheProfileAndTheCameraData) {
    for (int32_t code : kTodaysFormats) {
        for (bool preserve : {true, false}) {
            std::string name = "meta-" + std::to_string(code) + (preserve ? "-kept." : ".") +
                               GetImageExtension(code);
            SCOPED_TRACE(name);
            EncodeJob job = Job(source_, code, name);
            job.preserveMetadata = preserve;
            ASSERT_TRUE(WriteOutputImage(job).ok());
            // A Warning names a block that is not where or as the format has it (an Exif chunk
            // that starts with a JPEG segment's name, say).
            auto tags = ExifTool(job.destination, {"ProfileDescription", "Make", "GPSLatitude",
                                                   "ImageWidth", "ImageHeight", "Warning"});
            ASSERT_TRUE(tags);
            ASSERT_EQ(tags->size(), 6u);
            EXPECT_EQ((*tags)[5], "-");
            if (code == kJpegXl) {
                // The profile lies inside the codestream, where only the decoder sees it.
                const fs::path png = dir_ / (name + ".png");
                ASSERT_TRUE(test::RunProgram(*ReferenceDecoder(code, job.destination, png)));
                auto profile = ExifTool(png, {"ProfileDescription"});
                ASSERT_TRUE(profile);
                EXPECT_NE(profile->at(0), "-") << "no ICC profile";
            } else {
                EXPECT_NE((*tags)[0], "-") << "no ICC profile";
            }
            const bool copied = preserve && FormatForCode(code).copiesMetadata;
            EXPECT_EQ((*tags)[1] != "-", copied) << (*tags)[1];
            EXPECT_EQ((*tags)[2] != "-", copied) << (*tags)[2];
            EXPECT_EQ((*tags)[3], "40");
            EXPECT_EQ((*tags)[4], "30");
        }
    }
}

// ---------------------------------------------------------------------------------------------
// A largest file size

// A photograph-like picture: smooth shading with noise that grows from none at the top (a clear
// sky) to strong at the bottom (foliage), so that no few rows stand for the whole.
VImage Photo(int width, int height) {
    VImage rows = VImage::xyz(width, height).extract_band(1).cast(VIPS_FORMAT_FLOAT) / height;
    VImage noise = VImage::gaussnoise(width, height, VImage::option()->set("sigma", 24.0)) * rows;
    return (test::MakePattern(width, height, 3).cast(VIPS_FORMAT_FLOAT) +
            VImage::bandjoin(std::vector<VImage>{noise, noise, noise}))
        .cast(VIPS_FORMAT_UCHAR);
}

// Width and height of a file as a decoder other than ours reads it.
std::string DecodedSize(int32_t code, const fs::path& file, const fs::path& scratch) {
    fs::path read = file;
    if (auto decoder = ReferenceDecoder(code, file, scratch)) {
        if (!test::RunProgram(*decoder)) return "(unreadable)";
        read = scratch;
    }
    return test::RunProgram({"identify", "-format", "%w %h", read.string()})
        .value_or("(unreadable)");
}

// A larger photograph-like picture: a fractal surface (detail at every scale, as in nature) over
// the colour pattern, with some grain.
VImage Landscape(int width, int height) {
    // Seeded, so that every run sees the same picture.
    VImage surface = VImage::gaussnoise(width, height, VImage::option()->set("seed", 7))
                         .freqmult(VImage::mask_fractal(width, height, 2.5));
    const double low = surface.min(), high = surface.max();
    VImage grey = (surface - low) * (200.0 / std::max(high - low, 1e-9));
    VImage grain =
        VImage::gaussnoise(width, height, VImage::option()->set("sigma", 4.0)->set("seed", 11));
    return (test::MakePattern(width, height, 3).cast(VIPS_FORMAT_FLOAT) * 0.3 + grey + grain)
        .cast(VIPS_FORMAT_UCHAR);
}

TEST_F(EncodeTest, SizeLimitPicksTheHighestQualityThatFits) {
    struct Picture {
        const char* name;
        VImage image;
        size_t xmpBytes;  // metadata the file carries besides its pixels
    };
    // The small picture is searched with whole encodes; the large one through a sample of its
    // rows, with a large XMP packet that the sample does not hold.
    const Picture pictures[] = {{"small", Photo(200, 150), 0},
                                {"large", Landscape(640, 512), 20000}};
    // The limits are parts of the file the requested quality makes (of its pixels' part). JPEG XL
    // at its lowest quality is still half its size at 90 on a noisy picture. With the JPEG
    // optimizer to come, the size that counts is the one it leaves. The sample's arithmetic is
    // the same for every format: the large picture shows it with the fast ones. HEIC goes
    // through the same saver as AVIF (and its encoder starts slowly).
    struct Case {
        int32_t code;
        double part;
        bool optimized = false;
        bool large = false;
    };
    const Case cases[] = {{kJpeg, 0.6},
                          {kJpeg, 0.25},
                          {kJpeg, 0.6, true},
                          {kWebp, 0.5},
                          {kWebp, 0.8},
                          {kAvif, 0.5},
                          {kJpegXl, 0.7},
                          {kJpeg2000, 0.5},
                          {kJpeg, 0.6, false, true},
                          {kJpeg, 0.6, true, true},
                          {kWebp, 0.5, false, true}};
    for (const Picture& picture : pictures) {
        VImage image = picture.image.copy();
        if (picture.xmpBytes > 0) {
            std::string xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><!--" +
                              std::string(picture.xmpBytes, 'x') + "--></x:xmpmeta>";
            vips_image_set_blob_copy(image.get_image(), VIPS_META_XMP_NAME, xmp.data(), xmp.size());
        }
        for (const Case& c : cases) {
            if (c.large != (picture.xmpBytes > 0)) continue;
            std::string name = std::string(picture.name) + std::to_string(&c - cases) + "." +
                               GetImageExtension(c.code);
            SCOPED_TRACE(name);
            EncodeJob job = Job(image, c.code, name);
            job.quality = 0.9;
            job.preserveMetadata = true;
            job.jpegOptimized = c.optimized;
            // The final size of a file at a quality, the optimizer's work included.
            auto sizeAt = [&](int quality) {
                EncodeJob at = Job(image, c.code, "q" + std::to_string(quality) + "-" + name);
                at.quality = quality / 100.0;
                at.preserveMetadata = true;
                EXPECT_TRUE(WriteOutputImage(at).ok());
                if (c.optimized) {
                    EXPECT_TRUE(test::RunProgram({"jpegoptim", "-q", at.destination.string()}));
                }
                const uint64_t bytes = fs::file_size(at.destination);
                fs::remove(at.destination);
                return bytes;
            };
            // A part of the pixels' bytes: the metadata always takes its own.
            const uint64_t limit =
                static_cast<uint64_t>(picture.xmpBytes + (sizeAt(90) - picture.xmpBytes) * c.part);
            job.maxBytes = limit;
            WriteOutcome outcome;
            Status status = WriteOutputImage(job, &outcome);
            ASSERT_TRUE(status.ok()) << status.message();
            EXPECT_LE(fs::file_size(job.destination), limit);
            ASSERT_GE(outcome.quality, 1);
            EXPECT_LT(outcome.quality, 90);
            // The quality written is the one reported: its file is the one written.
            EXPECT_EQ(sizeAt(outcome.quality), fs::file_size(job.destination));
            if (picture.xmpBytes == 0) {
                // Whole encodes: exactly the best.
                EXPECT_GT(sizeAt(outcome.quality + 1), limit);
            } else {
                // Through the sample: the best or the one below it, for the encode at the
                // requested quality, at most two more near the answer and the sample's share
                // (the search of whole encodes alone took seven). JPEG's bytes follow its
                // tables' factor so closely that the first guess is the answer: one more.
                EXPECT_GT(sizeAt(std::min(90, outcome.quality + 2)), limit);
                EXPECT_LE(outcome.searchCost, c.code == kJpeg ? 3.0 : 4.0);
            }
            EXPECT_EQ(DecodedSize(c.code, job.destination, dir_ / (name + ".png")),
                      std::to_string(image.width()) + " " + std::to_string(image.height()));
        }
    }
}

// The search encodes the pixels several times and cuts its sample from them, while the engine
// hands over pipelines straight from a decoder that reads its file once, in order.
TEST_F(EncodeTest, SizeLimitReadsAnImageReadTopToBottomOnlyOnce) {
    test::SaveImage(Landscape(640, 600), dir_ / "source.png", "pngsave");
    auto load = [&] {
        return VImage::new_from_file((dir_ / "source.png").c_str(),
                                     VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
    };
    for (int32_t code : {kJpeg, kWebp, kJpegXl}) {
        const std::string extension = GetImageExtension(code);
        SCOPED_TRACE(extension);
        EncodeJob plain = Job(load(), code, "plain." + extension);
        ASSERT_TRUE(WriteOutputImage(plain).ok());
        EncodeJob job = Job(load(), code, "sized." + extension);
        job.maxBytes = fs::file_size(plain.destination) * 6 / 10;
        WriteOutcome outcome;
        Status status = WriteOutputImage(job, &outcome);
        ASSERT_TRUE(status.ok()) << status.message();
        EXPECT_LE(fs::file_size(job.destination), job.maxBytes);
        EXPECT_LT(outcome.quality, 80);
        EXPECT_GT(outcome.searchCost, 2.0);  // the requested quality, a sample, another quality
        EXPECT_EQ(DecodedSize(code, job.destination, dir_ / ("sized-" + extension + ".png")),
                  "640 600");
    }
}

// The lowest qualities make the smallest files in every format (JPEG XL's encoder refuses the
// distance libvips makes of a quality under 5 and would write its large default instead).
TEST_F(EncodeTest, LowestQualitiesMakeSmallFiles) {
    const VImage photo = test::MakePattern(160, 120, 3);
    for (int32_t code : {kJpeg, kWebp, kAvif, kHeif, kJpegXl}) {
        SCOPED_TRACE(code);
        uint64_t sizes[2] = {};
        for (double quality : {0.01, 0.9}) {
            EncodeJob job = Job(photo, code,
                                "q" + std::to_string(quality) + "-" + std::to_string(code) + "." +
                                    GetImageExtension(code));
            job.quality = quality;
            ASSERT_TRUE(WriteOutputImage(job).ok());
            sizes[quality > 0.5] = fs::file_size(job.destination);
        }
        EXPECT_LT(sizes[0], sizes[1]);
    }
}

TEST_F(EncodeTest, SizeLimitKeepsTheRequestedQualityWhenItFits) {
    EncodeJob job = Job(test::MakePattern(64, 48, 3), kWebp, "fits.webp");
    job.quality = 0.75;
    job.maxBytes = 1 << 20;
    WriteOutcome outcome;
    ASSERT_TRUE(WriteOutputImage(job, &outcome).ok());
    EXPECT_EQ(outcome.quality, 75);
}

TEST_F(EncodeTest, SizeLimitThatNothingMeetsWritesNoFile) {
    struct Case {
        int32_t code;
        int width;  // 640: large enough to be searched through a sample
        const char* reason;
    };
    // Quality formats try down to the lowest quality, which is encoded whole before the file
    // fails; the others are only measured.
    for (const Case& c :
         {Case{kJpeg, 200, "even the lowest quality makes "},
          Case{kJpeg, 640, "even the lowest quality makes "}, Case{kAvif, 200, "even the lowest"},
          Case{kPng, 200, "over the limit of 200 bytes"},
          Case{kTiff, 200, "over the limit of 200 bytes"}}) {
        SCOPED_TRACE(std::to_string(c.code) + " " + std::to_string(c.width));
        EncodeJob job = Job(test::MakePattern(c.width, c.width * 3 / 4, 3), c.code,
                            "too-big." + GetImageExtension(c.code));
        job.maxBytes = 200;
        Status status = WriteOutputImage(job);
        ASSERT_FALSE(status.ok());
        EXPECT_NE(status.message().find(c.reason), std::string::npos) << status.message();
        EXPECT_TRUE(test::FolderNames(dir_.path()).empty());
    }
}

}  // namespace
}  // namespace tamsel::engine
