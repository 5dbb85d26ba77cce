// Size arithmetic: units, resolution, canvas and draw rectangle for every scale option.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "tamsel/engine/geometry.h"
#include "tamsel/util/units.h"

namespace tamsel {
namespace {

// The tables pass bare numbers; the case names tell them apart. Scale types are 0 fit width, 1 fit
// height, 2 fit, 3 centre crop, 4 stretch, 5 fill, 6 fill and crop. Units are 1 percent, 2 pixels,
// 3 inches, 4 centimetres, 5 millimetres, 6 points.
ImageResizeOptions Options(int32_t scaleType, int32_t unit, double width, double height,
                           bool upsampling = false, int64_t resolution = 0) {
    ImageResizeOptions o;
    o.scaleType = scaleType;
    // Centre crop and stretch go in with the aspect flag off, all other types with it on, so no
    // table row here tries another pairing.
    o.keepAspectRatio = (scaleType == 3 || scaleType == 4) ? 0 : 1;
    // Resampling is on for every case built here; the print-size tests switch it off on their own
    // copy afterwards.
    o.resample = 1;
    o.allowUpsampling = upsampling ? 1 : 0;
    o.sizeUnit = unit;
    o.requestedWidth = width;
    o.requestedHeight = height;
    o.requestedResolution = resolution;
    return o;
}

TEST(GeometryUnits, InchesCentimetresMillimetresAndAnythingElse) {
    EXPECT_DOUBLE_EQ(UnitToPoints(3, 1.0), 72.0);
    EXPECT_DOUBLE_EQ(UnitToPoints(4, 2.54), 72.0);
    EXPECT_DOUBLE_EQ(UnitToPoints(5, 25.4), 72.0);
    EXPECT_DOUBLE_EQ(UnitToPoints(9, 2.0), 144.0);  // unknown units count as inches
}

TEST(GeometryResolution, RequestedWinsOtherwiseTheSourcesOwn) {
    ImageResizeOptions o;
    o.requestedResolution = 300;
    // The source's two values differ so that a result with swapped or merged axes would fail
    // below.
    OutputResolution r = FixOutputResolution(o, 72, 96);
    EXPECT_EQ(r.horizontal, 300);
    EXPECT_EQ(r.vertical, 300);
    // Zero means that no resolution was asked for, and each axis then falls back to its own source
    // value.
    o.requestedResolution = 0;
    r = FixOutputResolution(o, 72, 96);
    EXPECT_EQ(r.horizontal, 72);
    EXPECT_EQ(r.vertical, 96);
}

struct Case {
    const char* name;
    ImageResizeOptions options;
    double W, H, dpi;
    // The canvas is the output size, while the rectangle is where the whole scaled source lands on
    // it. A crop makes the rectangle larger than the canvas and its offset negative: 4000 × 3000
    // filling 800 × 800 scales by 800/3000 to 1067 × 800, so x is (800 - 1067) / 2 = -133.5,
    // rounded to -134.
    uint32_t canvasWidth, canvasHeight;
    DrawRect rect;
};

class PlanCase : public ::testing::TestWithParam<Case> {};

TEST_P(PlanCase, CanvasAndDrawRectangle) {
    const Case& c = GetParam();
    Result<Geometry> g = PlanConversion(c.options, c.W, c.H, c.dpi, c.dpi);
    // The checks below read through g, so a failed plan has to end the test here, with its
    // message.
    ASSERT_TRUE(g.ok()) << g.message();
    EXPECT_EQ(g->action, Geometry::Action::Render);
    EXPECT_EQ(g->canvasWidth, c.canvasWidth);
    EXPECT_EQ(g->canvasHeight, c.canvasHeight);
    EXPECT_EQ(g->rect.x, c.rect.x);
    EXPECT_EQ(g->rect.y, c.rect.y);
    EXPECT_EQ(g->rect.width, c.rect.width);
    EXPECT_EQ(g->rect.height, c.rect.height);
}

// One case a line, as a table reads: name, options (scale, unit, width, height, upsampling,
// resolution), the source's width, height and dpi, then the canvas and the draw rectangle.
// clang-format off
const Case kPlanCases[] = {
    {"FitRectangle", Options(2, 2, 800, 800), 4000, 3000, 72, 800, 600, {0, 0, 800, 600}},
    {"FillCoversTheBox", Options(5, 2, 800, 800), 4000, 3000, 72, 1067, 800, {0, 0, 1067, 800}},
    // round(133.5) = 134: halves go to even.
    {"FillAndCropCentres", Options(6, 2, 800, 800), 4000, 3000, 72, 800, 800, {-134, 0, 1067, 800}},
    {"FillCropPortrait", Options(6, 2, 800, 800), 3000, 4000, 72, 800, 800, {0, -134, 800, 1067}},
    {"CentreCrop", Options(3, 2, 800, 600), 4000, 3000, 72, 800, 600, {-1600, -1200, 4000, 3000}},
    {"CentreCropWideBox", Options(3, 2, 800, 200), 400, 300, 72, 400, 200, {0, -50, 400, 300}},
    {"CentreCropOddMargin", Options(3, 2, 2, 2), 5, 5, 72, 2, 2, {-2, -2, 5, 5}},
    {"NoUpsamplingKeepsSource", Options(2, 2, 800, 800), 400, 300, 72, 400, 300, {0, 0, 400, 300}},
    {"UpsamplingAllowed", Options(2, 2, 800, 800, true), 400, 300, 72, 800, 600, {0, 0, 800, 600}},
    // The width would grow, so nothing changes although the height would shrink.
    {"StretchWithoutUpsampling", Options(4, 2, 500, 200), 400, 300, 72, 400, 300, {0, 0, 400, 300}},
    {"StretchUpsampled", Options(4, 2, 500, 200, true), 400, 300, 72, 500, 200, {0, 0, 500, 200}},
    {"StretchDown", Options(4, 2, 200, 100), 400, 300, 72, 200, 100, {0, 0, 200, 100}},
    {"PercentHalvesToEven", Options(0, 1, 50, 0), 1001, 500, 72, 500, 250, {0, 0, 500, 250}},
    {"FitHeight", Options(1, 2, 0, 300), 4000, 3000, 72, 400, 300, {0, 0, 400, 300}},
    // Fit to width scales by the width even when a height comes along.
    {"FitWidthIgnoresHeight", Options(0, 2, 800, 100), 4000, 3000, 72, 800, 600, {0, 0, 800, 600}},
    {"InchesAt300Dpi", Options(0, 3, 2, 0, false, 300), 3000, 2000, 72, 600, 400, {0, 0, 600, 400}},
    {"CentimetresAtSourceDpi", Options(0, 4, 2.54, 0), 3000, 2000, 300, 300, 200, {0, 0, 300, 200}},
    {"Millimetres", Options(0, 5, 25.4, 0), 3000, 2000, 300, 300, 200, {0, 0, 300, 200}},
    {"Points", Options(0, 6, 72, 0), 3000, 2000, 300, 300, 200, {0, 0, 300, 200}},
    // A one-pixel strip keeps its row instead of rounding to nothing.
    {"ThinStripKeepsOneRow", Options(0, 1, 50, 0), 10000, 1, 72, 5000, 1, {0, 0, 5000, 1}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Geometry, PlanCase, ::testing::ValuesIn(kPlanCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ComputeGeometry takes the target size and the resolution as arguments of their own, so a row can
// put NaN, infinity or a zero resolution there whatever its options hold. Every row uses a 4000 ×
// 3000 source. The 5e7 row allows upsampling, since otherwise the source size would be kept and
// the limit never reached.
TEST(ComputeGeometry, RefusesTargetsThatGiveNoImage) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Bad {
        ImageResizeOptions options;
        double a, b;
        OutputResolution res;
    } cases[] = {
        {Options(2, 2, 0, 0), 0, 0, {}},      // factor 0
        {Options(6, 2, 800, 0), 800, 0, {}},  // fill and crop to no height
        {Options(4, 2, 0, 100, true), 0, 100, {}}, {Options(2, 2, -5, 10), -5, 10, {}},
        {Options(2, 2, 0, 0), nan, 10, {}},        {Options(2, 2, 0, 0), inf, 10, {}},
        {Options(2, 2, 0, 0), 800, 800, {0, 72}},   // no resolution
        {Options(2, 2, 0, 0, true), 5e7, 5e7, {}},  // beyond any canvas
    };
    for (const Bad& c : cases) {
        Result<Geometry> g = ComputeGeometry(c.options, 4000, 3000, c.a, c.b, c.res);
        // The rows have no names, so the target size in the output identifies the one that failed.
        EXPECT_FALSE(g.ok()) << c.a << " × " << c.b;
        EXPECT_FALSE(g.message().empty());
    }
}

TEST(ComputeGeometry, SharpenTravelsAndResolutionIsTheFixedOne) {
    ImageResizeOptions o = Options(2, 2, 100, 100);
    o.sharpen = 1;
    // The options ask for no resolution, so 300 and 150 can only come from the last argument;
    // unequal values also show that the axes stay apart.
    Result<Geometry> g = ComputeGeometry(o, 400, 300, 100, 100, {300, 150});
    ASSERT_TRUE(g.ok());
    EXPECT_TRUE(g->sharpen);
    EXPECT_EQ(g->resolution.horizontal, 300);
    EXPECT_EQ(g->resolution.vertical, 150);
}

TEST(GeometryDrawRect, TopDownMeasuresFromTheTopEdge) {
    DrawRect r{0, -134, 800, 1067};
    // The rectangle's y counts from the bottom edge. From the top it is the canvas height less y
    // less the rectangle's height: 800 + 134 - 1067 = -133.
    EXPECT_EQ(r.TopDown(800), -133);  // 134 rows cut at the bottom, 133 at the top
}

struct PrintCase {
    const char* name;
    ImageResizeOptions options;
    double W, H, dpiH, dpiV;
    // The expected value is the starting dpi times the present printed size over the asked one.
    // 3000 pixels at 300 dpi print 10 inches wide; asking for 5 gives 300 × 10 / 5 = 600.
    double expectH, expectV;
};

class PrintSize : public ::testing::TestWithParam<PrintCase> {};

TEST_P(PrintSize, KeepsPixelsAndPrintsAtTheAskedSize) {
    const PrintCase& c = GetParam();
    ImageResizeOptions o = c.options;
    // Without resampling the requested size changes only the resolution, never the pixel count,
    // which is why the canvas must equal the source below.
    o.resample = 0;
    Result<Geometry> g = PlanConversion(o, c.W, c.H, c.dpiH, c.dpiV);
    ASSERT_TRUE(g.ok()) << g.message();
    EXPECT_EQ(g->action, Geometry::Action::KeepPixels);
    EXPECT_EQ(g->canvasWidth, c.W);
    EXPECT_EQ(g->canvasHeight, c.H);
    EXPECT_FALSE(g->sharpen);
    // The resolution comes out of a division, so it is compared with a small tolerance.
    EXPECT_NEAR(g->resolution.horizontal, c.expectH, 1e-9);
    EXPECT_NEAR(g->resolution.vertical, c.expectV, 1e-9);
}

// Percent and pixel targets work as ratios too: 50 % and 1500 of 3000 pixels both halve the width
// and double 300 dpi to 600. One factor serves both axes, so 300 by 150 becomes 600 by 300.
INSTANTIATE_TEST_SUITE_P(
    Geometry, PrintSize,
    ::testing::Values(
        PrintCase{"SeventyTwoDpiTenInches", Options(0, 3, 10, 0), 720, 540, 72, 72, 72, 72},
        // The scan already prints at 10 inches: its 300 dpi stay.
        PrintCase{"ScanKeepsItsResolution", Options(0, 3, 10, 0), 3000, 2000, 300, 300, 300, 300},
        PrintCase{"HalfTheWidthDoublesTheDpi", Options(0, 3, 5, 0), 3000, 2000, 300, 300, 600, 600},
        PrintCase{"PercentScalesTheDpi", Options(0, 1, 50, 0), 3000, 2000, 300, 300, 600, 600},
        PrintCase{"HeightOnlyDrivesBothAxes", Options(1, 3, 0, 5), 3000, 2000, 200, 200, 400, 400},
        PrintCase{"OtherAxisFollowsByTheSameRatio", Options(0, 3, 5, 0), 3000, 2000, 300, 150, 600,
                  300},
        PrintCase{"RequestedResolutionIsTheStart", Options(0, 3, 5, 0, false, 100), 1000, 800, 72,
                  72, 200, 200},
        PrintCase{"Pixels", Options(0, 2, 1500, 0), 3000, 2000, 300, 300, 600, 600}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GeometryPrintSize, ZeroTargetFailsInsteadOfDividingByZero) {
    ImageResizeOptions o = Options(0, 3, 0, 0);
    o.resample = 0;
    // The asked width is the divisor of the new resolution, so zero has to be refused before it is
    // used.
    EXPECT_FALSE(PlanConversion(o, 3000, 2000, 300, 300).ok());
    o.requestedWidth = -2;
    EXPECT_FALSE(PlanConversion(o, 3000, 2000, 300, 300).ok());
}

TEST(ByteSize, ReadsSizesAsPeopleWriteThem) {
    struct Case {
        const char* text;
        // Empty means the text was refused, which differs from a valid size of 0.
        std::optional<uint64_t> bytes;
    };
    // A bare letter or KiB counts in 1024s, KB and MB in 1000s, and case does not matter: 1.5M is
    // 1.5 × 1048576 = 1572864. A fraction needs a unit, as there is no half byte, and a product
    // beyond 64 bits is refused instead of wrapping.
    const Case cases[] = {
        {"200000", 200000},
        {"200K", 204800},
        {"200k", 204800},
        {"200 KiB", 204800},
        {"200KB", 200000},
        {"1.5M", 1572864},
        {"2MB", 2000000},
        {"1G", 1073741824},
        {"0", 0},
        {"", std::nullopt},
        {"K", std::nullopt},
        {"12Q", std::nullopt},
        {"-5K", std::nullopt},
        {"1.5", std::nullopt},
        {"1..5K", std::nullopt},
        {"99999999999G", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseByteSize(c.text), c.bytes) << c.text;
    // The wording of ByteSizeText is left open here; what counts is that parsing its text gives
    // back the exact number of bytes.
    for (uint64_t bytes : {0ull, 1ull, 1000ull, 204800ull, 3145728ull, 1572864ull})
        EXPECT_EQ(ParseByteSize(ByteSizeText(bytes)).value_or(0), bytes) << bytes;
}

TEST(ByteSizes, ReadForPeopleWithTheSaving) {
    struct Case {
        uint64_t bytes;
        const char* text;
    };
    // These texts use 1000s, unlike the bare letters of the parser. The unit is chosen after
    // rounding: 999950 would read 1000.0 kB, so it moves up to 1.0 MB, while 999949 stays at 999.9
    // kB.
    const Case cases[] = {
        {0, "0 bytes"},      {1, "1 byte"},        {999, "999 bytes"}, {1000, "1.0 kB"},
        {1234567, "1.2 MB"}, {999949, "999.9 kB"}, {999950, "1.0 MB"}, {2500000000, "2.5 GB"},
    };
    for (const Case& c : cases) EXPECT_EQ(ReadableByteSize(c.bytes), c.text) << c.bytes;
    // The expected texts hold a true minus sign and a no-break space before the percent sign; a
    // plain hyphen or space would not match. The change is relative to the first size: 720000 of
    // 1000000 is 72 %.
    EXPECT_EQ(ByteChangeText(1000000, 280000), "1.0 MB \u2192 280.0 kB (\u221272\u00a0%)");
    EXPECT_EQ(ByteChangeText(1000, 1160), "1.0 kB \u2192 1.2 kB (+16\u00a0%)");
    // With a first size of 0 there is nothing to divide by, so the change reads as ±0.
    EXPECT_EQ(ByteChangeText(0, 500), "0 bytes \u2192 500 bytes (\u00b10\u00a0%)");
    EXPECT_DOUBLE_EQ(SavingPercent(200, 50), 75.0);
}

}  // namespace
}  // namespace tamsel
