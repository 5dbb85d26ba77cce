// Decompression bombs: sources declaring more pixels than the limit are refused from their
// header, quickly and with little memory, with the file and its size in the report, and the
// files after them still convert.
#include <gtest/gtest.h>

#include "safety_support.h"
#include "tamsel/batch/run.h"
#include "tamsel/engine/engine.h"
#include "tamsel/imagelist/imagelist.h"
#include "tamsel/options/options.h"

namespace tamsel::test {
namespace {

// A small real JPEG whose frame header is made to declare width × height.
std::string JpegClaiming(const fs::path& scratch, uint16_t width, uint16_t height) {
    SaveImage(MakePattern(16, 16), scratch / "small.jpg", "jpegsave");
    std::string jpeg = ReadFile(scratch / "small.jpg");
    const size_t sof = jpeg.find("\xFF\xC0");
    EXPECT_NE(sof, std::string::npos);
    jpeg[sof + 5] = char(height >> 8), jpeg[sof + 6] = char(height & 0xFF);
    jpeg[sof + 7] = char(width >> 8), jpeg[sof + 8] = char(width & 0xFF);
    return jpeg;
}

// A grey, uncompressed TIFF declaring width × height in one strip, with a stub of pixel data.
std::string TiffClaiming(uint32_t width, uint32_t height) {
    auto le16 = [](uint32_t v) { return std::string{char(v), char(v >> 8)}; };
    auto le32 = [&](uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); };
    struct Entry {
        uint16_t tag, type;
        uint32_t value;
    };
    const Entry entries[] = {{256, 4, width}, {257, 4, height}, {258, 3, 8},
                             {259, 3, 1},     {262, 3, 1},      {273, 4, 0},
                             {277, 3, 1},     {278, 4, height}, {279, 4, 1000}};
    const uint32_t data = 8 + 2 + 12 * std::size(entries) + 4;
    std::string tiff = "II*" + std::string(1, '\0') + le32(8) + le16(std::size(entries));
    for (const Entry& e : entries) {
        const uint32_t value = e.tag == 273 ? data : e.value;
        tiff += le16(e.tag) + le16(e.type) + le32(1) +
                (e.type == 3 ? le16(value) + le16(0) : le32(value));
    }
    return tiff + le32(0) + std::string(1000, '\0');
}

class PixelLimit : public ::testing::Test {
  protected:
    void SetUp() override {
        WriteFile(in / "1-png.png", PngClaiming(100000, 100000));
        WriteFile(in / "2-jpeg.jpg", JpegClaiming(scratch.path(), 64250, 64250));
        WriteFile(in / "3-tiff.tif", TiffClaiming(1000000, 1000000));
        // Below the limit, but its data ends long before the rows it promises.
        WriteFile(in / "4-lies.png", PngClaiming(16000, 16000));
        SaveImage(MakePattern(64, 48), in / "5-good.png", "pngsave");
    }
    TempDir scratch, work;
    fs::path in = work / "in", out = work / "out";
};

TEST_F(PixelLimit, HostileSizesAreRefusedFromTheHeaderAndTheRestConverts) {
    // What converting one small image costs, to measure the others against.
    BatchRun baseline = RunBatchTool({(in / "5-good.png").string(), "-o", (work / "base").string()},
                                     scratch.path());
    ASSERT_EQ(baseline.exit, 0) << baseline.err;

    BatchRun run = RunBatchTool({in.string(), "-o", out.string(), "-t", "png"}, scratch.path());
    EXPECT_EQ(run.exit, 1);
    const struct {
        const char* file;
        const char* reason;
    } refused[] = {
        {"1-png.png", "image too large: 100000 × 100000 pixels exceeds the limit of 268402689"},
        {"2-jpeg.jpg", "image too large: 64250 × 64250 pixels exceeds the limit of 268402689"},
        {"3-tiff.tif", "image too large: 1000000 × 1000000 pixels exceeds the limit of 268402689"},
        {"4-lies.png", "damaged image"},
    };
    for (const auto& r : refused) {
        const std::string line = "tamsel-batch: failed " + (in / r.file).string() + ": " + r.reason;
        EXPECT_NE(run.err.find(line), std::string::npos) << line << "\n" << run.err;
    }
    EXPECT_EQ(FolderNames(out), std::vector<std::string>{"5-good.png"});
    EXPECT_EQ(Load(out / "5-good.png").width(), 64);
    // Generous ceilings a decode of any of them would blow far past (refusing takes milliseconds
    // and no memory to speak of); the benchmarks measure the real cost.
    EXPECT_LT(run.seconds, 10.0);
    EXPECT_LT(run.maxRssKiB, baseline.maxRssKiB + 1024 * 1024) << "KiB";
}

TEST_F(PixelLimit, TheLimitIsASetting) {
    const std::string good = (in / "5-good.png").string();
    BatchRun lowered =
        RunBatchTool({good, "-o", out.string(), "--max-pixels", "3000"}, scratch.path());
    EXPECT_EQ(lowered.exit, 1);
    EXPECT_NE(lowered.err.find("image too large: 64 × 48 pixels exceeds the limit of 3000"),
              std::string::npos)
        << lowered.err;
    BatchRun raised =
        RunBatchTool({good, "-o", out.string(), "--max-pixels", "3072"}, scratch.path());
    EXPECT_EQ(raised.exit, 0) << raised.err;

    // The list shows a source too large to convert with its size; only converting refuses it.
    std::optional<ProbeResult> probe = ProbeImageFile(in / "1-png.png");
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->width, 100000);
    ImageConversion request;
    request.limits.maxPixels = 10000;
    EXPECT_EQ(ReadSourceHeader(in / "5-good.png", request.limits).value().width, 64);
    request.limits.maxPixels = 3000;
    EXPECT_FALSE(ReadSourceHeader(in / "5-good.png", request.limits).ok());

    // The window's runs take the limit from the general settings; a value that is not a limit
    // gives the default.
    const std::pair<PrefValue, uint64_t> stored[] = {
        {int64_t{3000}, 3000},
        {int64_t{2000000000000}, kDefaultMaxPixels},
        {int64_t{-5}, kDefaultMaxPixels},
        {int64_t{0}, kDefaultMaxPixels},
    };
    for (const auto& [value, limit] : stored) {
        const BatchOptions options =
            OptionsFromGeneralPreferences(PrefDictionary{{"MaxImagePixels", value}});
        RequestCheck check = IsConversionOptionsValid(options);
        ASSERT_TRUE(check.ok());
        EXPECT_EQ(check.checked->request.limits.maxPixels, limit);
        EXPECT_EQ(OptionsFromGeneralPreferences(GeneralPreferencesFromOptions(options, true, true))
                      .maxPixels,
                  options.maxPixels);
    }
}

}  // namespace
}  // namespace tamsel::test
