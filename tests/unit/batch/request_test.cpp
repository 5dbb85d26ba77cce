// The request a run is made with, and the checks that refuse a run before it starts.
#include <gtest/gtest.h>

#include "tamsel/batch/run.h"
#include "util/textnumber.h"

namespace tamsel {
namespace {

// Checks how typed text turns into numbers and how BatchOptions turn into the request of a run.
// The first test covers the two number readers, whose rules decide later what counts as a positive
// size. Each later test fills a BatchOptions, hands it to IsConversionOptionsValid and reads one
// side of the answer: checked, with the request and the warning flag, or problem, with the field
// and its text. No pictures are opened and the tests share no state.
TEST(TextNumbers, ReadLikeAFieldDoes) {
    // Reading stops at the first character that does not fit: "12abc" gives 12, "1,5" gives 1, and
    // "1e" gives 1 because the exponent has no digits. Hexadecimal is not read, so "0x10" stops
    // after its 0. The words nan and inf give 0, which the size checks then refuse.
    struct Case {
        const char* text;
        double value;
    } cases[] = {{"12", 12}, {"12abc", 12}, {"abc", 0}, {"", 0},    {"  1.5e2", 150},
                 {"-3", -3}, {".5", 0.5},   {"nan", 0}, {"inf", 0}, {"+7", 7},
                 {"1e", 1},  {"0x10", 0},   {"-", 0},   {"1,5", 1}};
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(TextDoubleValue(c.text), c.value) << c.text;
    // The fraction is cut off, not rounded, and a value too large for 64 bits ends at the largest
    // integer instead of wrapping around.
    EXPECT_EQ(TextIntegerValue("72.9"), 72);
    EXPECT_EQ(TextIntegerValue("1e300"), INT64_MAX);
}

TEST(RequestCheck, FillsTheRequestFromTheOptions) {
    BatchOptions o;
    o.outputType = 4;
    o.quality = 1.0;
    o.scaleType = 2;
    o.sizeUnit = 2;
    o.width = "800";
    o.height = "600";
    o.upsample = true;
    o.sharpen = true;
    o.metadata = false;
    RequestCheck check = IsConversionOptionsValid(o);
    // The assertion ends the test here on a refusal, since checked is dereferenced on the next
    // line.
    ASSERT_TRUE(check.ok());
    const ImageConversion& r = check.checked->request;
    EXPECT_EQ(r.conversionEnabled, 1);
    EXPECT_EQ(r.conversionOptions.outputType, 4);
    EXPECT_DOUBLE_EQ(r.conversionOptions.compressionQuality, 1.0);
    EXPECT_EQ(r.conversionOptions.preserveMetadata, 0);
    EXPECT_EQ(r.resizeOptions.scaleType, 2);
    EXPECT_DOUBLE_EQ(r.resizeOptions.requestedWidth, 800);
    EXPECT_DOUBLE_EQ(r.resizeOptions.requestedHeight, 600);
    // No option above asks for this directly; it follows from scale type 2.
    EXPECT_EQ(r.resizeOptions.keepAspectRatio, 1);
    EXPECT_EQ(r.resizeOptions.allowUpsampling, 1);
    EXPECT_EQ(r.resizeOptions.sharpen, 1);
    EXPECT_EQ(r.resizeOptions.sizeUnit, 2);
    EXPECT_EQ(r.resizeOptions.requestedResolution, 0);
}

TEST(RequestCheck, QualityGoesOnlyToFormatsThatUseIt) {
    // These types take the quality through unchanged, 0.5 in and 0.5 out.
    for (int32_t type : {0, 3, 4, 24, 30}) {
        BatchOptions o;
        o.outputType = type;
        o.quality = 0.5;
        EXPECT_DOUBLE_EQ(
            IsConversionOptionsValid(o).checked->request.conversionOptions.compressionQuality, 0.5)
            << type;
    }
    // Quality is left as BatchOptions sets it, and the request must hold 0 for these types.
    for (int32_t type : {1, 2, 7, 10, 13, 23}) {
        BatchOptions o;
        o.outputType = type;
        EXPECT_DOUBLE_EQ(
            IsConversionOptionsValid(o).checked->request.conversionOptions.compressionQuality, 0.0)
            << type;
    }
}

TEST(RequestCheck, ScaleTypeDecidesWhichSizesCountAndKeepAspect) {
    // The same 50 and 40 go in for each scale type. A size the type does not use comes out as 0:
    // type 0 keeps only the width, type 1 only the height. Only types 3 and 4 give up the aspect
    // ratio.
    struct Case {
        int32_t scale;
        bool keep;
        double width, height;
    } cases[] = {{0, true, 50, 0},   {1, true, 0, 40},  {2, true, 50, 40}, {3, false, 50, 40},
                 {4, false, 50, 40}, {5, true, 50, 40}, {6, true, 50, 40}};
    for (const Case& c : cases) {
        BatchOptions o;
        o.scaleType = c.scale;
        o.width = "50";
        o.height = "40";
        o.sharpen = true;
        RequestCheck check = IsConversionOptionsValid(o);
        ASSERT_TRUE(check.ok()) << c.scale;
        const ImageResizeOptions& r = check.checked->request.resizeOptions;
        EXPECT_EQ(r.keepAspectRatio, c.keep ? 1 : 0) << c.scale;
        EXPECT_DOUBLE_EQ(r.requestedWidth, c.width) << c.scale;
        EXPECT_DOUBLE_EQ(r.requestedHeight, c.height) << c.scale;
        // Stretching is never sharpened.
        EXPECT_EQ(r.sharpen, c.scale == 4 ? 0 : 1) << c.scale;
    }
}

TEST(RequestCheck, RefusesSizesThatAreNotPositive) {
    BatchOptions fitWidth;
    fitWidth.width = "";
    fitWidth.height = "junk";  // not examined for fit to width
    RequestCheck a = IsConversionOptionsValid(fitWidth);
    ASSERT_FALSE(a.ok());
    // The scale type was not set, so the default is in force and the width is the size that
    // counts.
    EXPECT_EQ(a.problem->field, RequestProblem::Field::Width);
    EXPECT_EQ(a.problem->text, "");

    BatchOptions box;
    box.scaleType = 2;
    box.width = "800";
    box.height = "0";
    // Both sizes count for type 2. The width passes, so the height is the field reported, with its
    // text as typed.
    RequestCheck b = IsConversionOptionsValid(box);
    ASSERT_FALSE(b.ok());
    EXPECT_EQ(b.problem->field, RequestProblem::Field::Height);
    EXPECT_EQ(b.problem->text, "0");

    BatchOptions fitHeight;
    fitHeight.scaleType = 1;
    fitHeight.width = "-5";  // not examined for fit to height
    fitHeight.height = "nan";
    // "nan" reads as 0 and is refused; the negative width must not be the field named.
    EXPECT_EQ(IsConversionOptionsValid(fitHeight).problem->field, RequestProblem::Field::Height);
}

TEST(RequestCheck, ResolutionUpTo3000AndOnlyWhileResampling) {
    BatchOptions o;
    o.setResolution = true;
    o.resolution = "3000";
    // The limit is inclusive: 3000 passes and 3001 is refused.
    EXPECT_EQ(IsConversionOptionsValid(o).checked->request.resizeOptions.requestedResolution, 3000);
    o.resolution = "3001";
    RequestCheck refused = IsConversionOptionsValid(o);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.problem->field, RequestProblem::Field::Resolution);
    EXPECT_EQ(refused.problem->text, "3001");

    // Without resampling the box is disabled: its value is not used, and up-sampling is allowed.
    o.resample = false;
    // The options still hold 3001, the value refused just above.
    RequestCheck off = IsConversionOptionsValid(o);
    ASSERT_TRUE(off.ok());
    EXPECT_EQ(off.checked->request.resizeOptions.requestedResolution, 0);
    EXPECT_EQ(off.checked->request.resizeOptions.allowUpsampling, 1);
}

TEST(RequestCheck, PngOptimizationWarning) {
    // Types 7 and 0 warn at the higher optimization levels tried here, 2 and 3. Level 1, type 10
    // or the suppress option each keep the flag off. The warning does not refuse the run: checked
    // is filled in either case.
    struct Case {
        int32_t type;
        int32_t optimization;
        bool suppressed;
        bool warn;
    } cases[] = {{7, 2, false, true},
                 {0, 3, false, true},
                 {10, 2, false, false},
                 {7, 1, false, false},
                 {7, 2, true, false}};
    for (const Case& c : cases) {
        BatchOptions o;
        o.outputType = c.type;
        o.optimization = c.optimization;
        o.doNotShowPngAlert = c.suppressed;
        EXPECT_EQ(IsConversionOptionsValid(o).checked->pngOptimizationWarning, c.warn) << c.type;
    }
}

}  // namespace
}  // namespace tamsel
