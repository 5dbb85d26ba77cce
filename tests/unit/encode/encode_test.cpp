// The writer: every writable format decoded back, quality, metadata, depth and safe replacement.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "images.h"
#include "tamsel/encoder.h"
#include "tamsel/formats.h"
#include "testsupport.h"

namespace tamsel::engine {
namespace {

using namespace output_type;
using test::TempDir;
using vips::VImage;
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Helpers

std::vector<std::string> FolderEntries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The colour bands (and alpha, when asked) at 8 bits, for comparing with 8-bit references.
VImage EightBit(VImage image) {
    if (image.format() == VIPS_FORMAT_USHORT)
        return image.cast(VIPS_FORMAT_UCHAR, VImage::option()->set("shift", true));
    return image.format() == VIPS_FORMAT_UCHAR ? image : image.cast(VIPS_FORMAT_UCHAR);
}

VImage OnWhite(const VImage& rgba) {
    return rgba.flatten(VImage::option()->set("background", std::vector<double>{255, 255, 255}))
        .cast(VIPS_FORMAT_UCHAR);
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

// Runs a tool with an argument vector and returns what it printed, or nothing when it is not
// installed or fails.
std::optional<std::string> RunTool(std::vector<std::string> args) {
    int pipefd[2];
    if (pipe(pipefd) != 0) return std::nullopt;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipefd[1], 1);
        close(pipefd[0]);
        close(pipefd[1]);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(pipefd[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = read(pipefd[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

// Tag values as exiftool prints them with -s3 -n, one line each.
std::optional<std::vector<std::string>> ExifTool(const fs::path& file,
                                                 std::vector<std::string> tags) {
    std::vector<std::string> args = {"exiftool", "-s3", "-n", "-f"};
    for (const std::string& t : tags) args.push_back("-" + t);
    args.push_back(file.string());
    std::optional<std::string> out = RunTool(args);
    if (!out) return std::nullopt;
    std::vector<std::string> lines;
    for (size_t start = 0; start < out->size();) {
        size_t end = out->find('\n', start);
        lines.push_back(out->substr(start, end - start));
        start = end == std::string::npos ? out->size() : end + 1;
    }
    return lines;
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
    int bands;         // of the input: 3 RGB, 4 RGBA
    double tolerance;  // largest difference of a decoded sample; < 0: pixels not compared
};

std::string CaseName(const ::testing::TestParamInfo<FormatCase>& info) {
    return std::string(FormatForCode(info.param.code).extension) + "_" +
           std::to_string(info.param.code) + (info.param.bands == 4 ? "_rgba" : "_rgb");
}

class WritesFormat : public EncodeTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(WritesFormat, DecodesAsThatFormatWithTheSameSizeAndPixels) {
    const FormatCase& c = GetParam();
    const OutputFormat row = FormatForCode(c.code);
    VImage input = test::MakePattern(37, 23, c.bands);
    EncodeJob job = Job(input, c.code, std::string("out.") + row.extension);
    Status status = WriteOutputImage(job);
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(FolderEntries(dir_.path()), std::vector<std::string>{job.destination.filename()});

    if (c.code == kFax) {
        // Raw Group 3 data has no header to decode a size from; it starts with an end-of-line
        // code (eleven zero bits and a one).
        std::string bytes = test::ReadFile(job.destination);
        ASSERT_GE(bytes.size(), 2u);
        EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 0);
        EXPECT_EQ(static_cast<uint8_t>(bytes[1]) >> 4, 1);
        return;
    }
    int32_t detected = c.code == kTiffNoMetadata      ? kTiff
                       : c.code >= 24 && c.code < 100 ? kJpeg
                                                      : c.code;
    EXPECT_EQ(OutputTypeOfFile(job.destination), detected);

    VImage decoded = test::Load(job.destination);
    EXPECT_EQ(decoded.width(), input.width());
    EXPECT_EQ(decoded.height(), input.height());
    const bool alphaExpected = c.bands == 4 && row.keepsAlpha;
    if (alphaExpected) {
        EXPECT_TRUE(decoded.has_alpha());
    } else if (decoded.has_alpha()) {
        // Some readers always add an alpha channel; it must be opaque then.
        EXPECT_EQ(EightBit(decoded[decoded.bands() - 1]).min(), 255.0);
    }
    if (c.tolerance < 0) return;
    VImage reference = input.bands() == 4 && !row.keepsAlpha ? OnWhite(input) : input;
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
    ::testing::Values(FormatCase{kPhotoshop, 3, 0}, FormatCase{kPhotoshop, 4, 0},
                      FormatCase{kGif, 3, 48}, FormatCase{kGif, 4, -1},
                      FormatCase{kJpeg2000, 3, 12}, FormatCase{kJpeg2000, 4, 12},
                      FormatCase{kJpeg, 3, 24}, FormatCase{kJpeg, 4, 24},
                      FormatCase{kOpenExr, 3, 1}, FormatCase{kOpenExr, 4, 1},
                      FormatCase{kPng, 3, 0}, FormatCase{kPng, 4, 0}, FormatCase{kTarga, 3, 0},
                      FormatCase{kTarga, 4, 0}, FormatCase{kTiff, 3, 0}, FormatCase{kTiff, 4, 0},
                      FormatCase{kBmp, 3, 0}, FormatCase{kBmp, 4, 0}, FormatCase{kSgi, 3, 0},
                      FormatCase{kSgi, 4, 0}, FormatCase{kPict, 3, 0}, FormatCase{kPict, 4, 0},
                      FormatCase{kIco, 3, 0}, FormatCase{kIco, 4, 0}, FormatCase{kXbm, 3, -1},
                      FormatCase{kXbm, 4, -1}, FormatCase{kFax, 3, -1}, FormatCase{kFax, 4, -1},
                      FormatCase{kTiffNoMetadata, 4, 0}, FormatCase{kJpegHidden, 3, 24},
                      FormatCase{31, 4, 24}, FormatCase{kWebp, 3, 24}, FormatCase{kWebp, 4, 24},
                      FormatCase{kHeif, 3, 24}, FormatCase{kHeif, 4, 24}, FormatCase{kAvif, 3, 24},
                      FormatCase{kAvif, 4, 24}),
    CaseName);

}  // namespace
}  // namespace tamsel::engine
