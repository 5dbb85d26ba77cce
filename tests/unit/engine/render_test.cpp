// End-to-end conversions, checked by decoding the outputs: sizes, orientation, colour spaces,
// alpha, depth, sharpening and print size.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/internal.h"
#include "engine_test_support.h"

namespace tamsel::test {
namespace {

using vips::VImage;

class EngineRender : public ::testing::Test {
  protected:
    TempDir dir;
};

// A pattern without any dark sample, so that a black edge stands out.
VImage Bright(int width, int height, int bands = 3) {
    return (MakePattern(width, height, bands) * 0.5 + 100)
        .cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set(
            "interpretation", bands <= 2 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB));
}

VImage Lanczos(const VImage& image, int width, int height) {
    return image.resize(double(width) / image.width(),
                        VImage::option()->set("vscale", double(height) / image.height()));
}

TEST_F(EngineRender, EachScaleOptionGivesItsSizeAndPixels) {
    const VImage source = Bright(400, 300);
    SavePng(source, dir / "src.png");
    struct Case {
        const char* name;
        ImageConversion request;
        int width, height;
        VImage expected;
    };
    ImageConversion upsampled = Request(2, 2, 800, 800);
    upsampled.resizeOptions.allowUpsampling = 1;
    const Case cases[] = {
        {"fit width", Request(0, 2, 200, 0), 200, 150, Lanczos(source, 200, 150)},
        {"fit height", Request(1, 2, 0, 150), 200, 150, Lanczos(source, 200, 150)},
        {"fit rectangle", Request(2, 2, 200, 200), 200, 150, Lanczos(source, 200, 150)},
        {"centre crop", Request(3, 2, 100, 50), 100, 50, source.extract_area(150, 125, 100, 50)},
        {"stretch", Request(4, 2, 100, 100), 100, 100, Lanczos(source, 100, 100)},
        {"fill", Request(5, 2, 200, 200), 267, 200, Lanczos(source, 267, 200)},
        // 267 − 200 = 67 columns to cut: round(33.5) = 34 on the left.
        {"fill and crop", Request(6, 2, 200, 200), 200, 200,
         Lanczos(source, 267, 200).extract_area(34, 0, 200, 200)},
        {"percent", Request(0, 1, 50, 0), 200, 150, Lanczos(source, 200, 150)},
        {"no upsampling", Request(2, 2, 800, 800), 400, 300, source},
        {"upsampling", upsampled, 800, 600, Lanczos(source, 800, 600)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VImage out = Convert(dir / "src.png", dir / "out.png", c.request);
        ASSERT_EQ(out.width(), c.width);
        ASSERT_EQ(out.height(), c.height);
        EXPECT_EQ(out.bands(), 3);
        EXPECT_LE(MaxDifference(out, c.expected), 1.0);
    }
}

// Every width from 1 to 200: the exact size and no black column or row at any edge.
TEST_F(EngineRender, FitWidthSweepHasExactSizesAndNoBlackEdges) {
    SavePng(Bright(257, 131), dir / "src.png");
    for (int width = 1; width <= 200; ++width) {
        SCOPED_TRACE(width);
        VImage out = Convert(dir / "src.png", dir / "out.png", Request(0, 2, width, 0));
        const int height = std::max(1, static_cast<int>(std::nearbyint(131.0 * width / 257)));
        ASSERT_EQ(out.width(), width);
        ASSERT_EQ(out.height(), height);
        EXPECT_GT(out.extract_area(0, 0, 1, height).min(), 60);
        EXPECT_GT(out.extract_area(width - 1, 0, 1, height).min(), 60);
        EXPECT_GT(out.extract_area(0, 0, width, 1).min(), 60);
        EXPECT_GT(out.extract_area(0, height - 1, width, 1).min(), 60);
    }
}

TEST_F(EngineRender, FillAndCropSweepHasExactSizesAndNoBlackEdges) {
    SavePng(Bright(97, 61), dir / "src.png");
    for (int side = 1; side <= 60; side += 3) {
        for (int other : {side, side / 2 + 1, side * 3 / 2}) {
            SCOPED_TRACE(std::to_string(side) + " × " + std::to_string(other));
            ImageConversion request = Request(6, 2, side, other);
            request.resizeOptions.allowUpsampling = 1;
            VImage out = Convert(dir / "src.png", dir / "out.png", request);
            ASSERT_EQ(out.width(), side);
            ASSERT_EQ(out.height(), other);
            EXPECT_GT(out.min(), 60);
        }
    }
}

// JPEG and WebP sources shrink while decoding; the result is still the exact size and close to
// a full decode scaled down.
TEST_F(EngineRender, ShrinkOnLoadKeepsTheExactSize) {
    const VImage source = Bright(1200, 900);
    SaveImage(source, dir / "big.jpg", "jpegsave", VImage::option()->set("Q", 98));
    SaveImage(source, dir / "big.webp", "webpsave", VImage::option()->set("lossless", true));
    for (const char* file : {"big.jpg", "big.webp"}) {
        const VImage decoded = Load(dir / file);
        for (int width : {70, 149, 250, 600}) {
            SCOPED_TRACE(std::string(file) + " to " + std::to_string(width));
            VImage out = Convert(dir / file, dir / "out.png", Request(0, 2, width, 0));
            const int height = static_cast<int>(std::nearbyint(900.0 * width / 1200));
            ASSERT_EQ(out.width(), width);
            ASSERT_EQ(out.height(), height);
            EXPECT_LE(MaxDifference(out, Lanczos(decoded, width, height)), 8.0);
        }
    }
}

// The exact 8-bit reduction against the library's float reduction of the same samples, for
// every band count it takes, odd ratios, one axis at a time, and reductions to a single row or
// column: the rounding apart, they differ only by the library's own placing of its weights at
// a fixed number of sub-pixel positions (under a level).
TEST_F(EngineRender, ExactEightBitReductionMatchesAFloatReduction) {
    struct Case {
        int bands, width, height;
    };
    for (const Case& c : std::vector<Case>{Case{1, 97, 61}, Case{2, 50, 50}, Case{3, 129, 43},
                                           Case{4, 211, 30}, Case{3, 257, 45}, Case{3, 83, 173},
                                           Case{3, 1, 173}, Case{1, 31, 1}, Case{3, 19, 7}}) {
        SCOPED_TRACE(std::to_string(c.bands) + " bands to " + std::to_string(c.width) + "x" +
                     std::to_string(c.height));
        // Noise: any difference in where the output samples sit or how they are weighted shows.
        std::vector<VImage> planes;
        for (int b = 0; b < c.bands; ++b)
            planes.push_back(VImage::gaussnoise(
                257, 173,
                VImage::option()->set("mean", 128.0)->set("sigma", 60.0)->set("seed", b + 1)));
        const VImage source = VImage::bandjoin(planes).cast(VIPS_FORMAT_UCHAR);
        ASSERT_TRUE(engine::CanReduceExactly(source, c.width, c.height));
        const VImage exact = engine::ReduceExactly(source, c.width, c.height);
        ASSERT_EQ(exact.width(), c.width);
        ASSERT_EQ(exact.height(), c.height);
        ASSERT_EQ(exact.bands(), c.bands);
        ASSERT_EQ(exact.format(), VIPS_FORMAT_UCHAR);
        const VImage reference =
            source.cast(VIPS_FORMAT_FLOAT)
                .resize(double(c.width) / source.width(),
                        VImage::option()
                            ->set("vscale", double(c.height) / source.height())
                            ->set("kernel", static_cast<int>(VIPS_KERNEL_LANCZOS3))
                            ->set("gap", 0.0))
                .extract_area(0, 0, c.width, c.height);
        EXPECT_LE(MaxDifference(exact, reference), 1.5);
        EXPECT_LE((exact.cast(VIPS_FORMAT_FLOAT) - reference).abs().avg(), 0.3);
    }
    // Not for enlargements, coded samples or more than four bands.
    const VImage rgb = MakePattern(40, 30, 3).cast(VIPS_FORMAT_UCHAR);
    EXPECT_FALSE(engine::CanReduceExactly(rgb, 40, 30));
    EXPECT_FALSE(engine::CanReduceExactly(rgb, 80, 20));
    EXPECT_FALSE(engine::CanReduceExactly(rgb.cast(VIPS_FORMAT_USHORT), 20, 15));
    EXPECT_FALSE(engine::CanReduceExactly(
        VImage::black(40, 30, VImage::option()->set("bands", 5)).cast(VIPS_FORMAT_UCHAR), 20, 15));
}

// A zone plate: grey 128 + 120 cos(π f r² / R), with r the distance from the centre and R the
// distance to a corner, so that its frequency rises from 0 in the centre to 0.5 cycles per
// pixel in the corners. Computed here, sample by sample.
struct ZonePlate {
    int width, height;
    double cx() const { return (width - 1) / 2.0; }
    double cy() const { return (height - 1) / 2.0; }
    double R() const { return std::hypot(cx(), cy()); }
    double At(double x, double y) const {
        const double dx = x - cx(), dy = y - cy();
        return 128.0 + 120.0 * std::cos(M_PI * 0.5 * (dx * dx + dy * dy) / R());
    }
    // Its frequency on one axis at a source coordinate, in cycles per pixel.
    double Frequency(double offset) const { return 0.5 * std::abs(offset) / R(); }
    VImage Image() const {
        std::vector<unsigned char> samples(static_cast<size_t>(width) * height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                samples[static_cast<size_t>(y) * width + x] =
                    static_cast<unsigned char>(std::lround(At(x, y)));
        // The library wraps the samples without copying them: write the chart to a file
        // format of its own while they are alive.
        VImage grey = VImage::new_from_memory(samples.data(), samples.size(), width, height, 1,
                                              VIPS_FORMAT_UCHAR)
                          .copy()
                          .write(VImage::new_memory());
        return VImage::bandjoin({grey, grey, grey})
            .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    }
};

// A reduction of the zone plate: where the chart is finer than the output can show (its
// frequency 1.5 times the output's limit on either axis) it must come out flat grey, not as
// false rings; where it is coarse (below half that limit) it must keep its contrast. The
// JPEG is decoded at a reduced size first, the PNG is not; a box average before the Lanczos
// step, or a decode scaled too close to the output size, leaves rings of 3 to 5 levels, and
// the image library's own 8-bit Lanczos step about 0.6; these reductions leave about 0.15,
// and the coarse rings within 1.1 (JPEG) and 1.4 (PNG).
TEST_F(EngineRender, ZonePlateReducesWithoutFalsePatternsOrLostContrast) {
    const ZonePlate chart{2400, 1600};
    const VImage image = chart.Image();
    SaveImage(image, dir / "chart.jpg", "jpegsave", VImage::option()->set("Q", 95));
    SavePng(image, dir / "chart.png");
    for (const char* file : {"chart.jpg", "chart.png"}) {
        SCOPED_TRACE(file);
        VImage out = Convert(dir / file, dir / "out.png", Request(2, 2, 320, 320));
        ASSERT_EQ(out.width(), 320);
        ASSERT_EQ(out.height(), 213);
        VImage grey = out.extract_band(0).cast(VIPS_FORMAT_DOUBLE).copy_memory();
        size_t bytes = 0;
        void* memory = grey.write_to_memory(&bytes);
        std::vector<double> px(static_cast<double*>(memory),
                               static_cast<double*>(memory) + bytes / sizeof(double));
        g_free(memory);
        const double sx = double(chart.width) / out.width();
        const double sy = double(chart.height) / out.height();
        std::vector<double> stop;
        double passError = 0;
        int passCount = 0;
        for (int y = 5; y < out.height() - 5; ++y) {
            for (int x = 5; x < out.width() - 5; ++x) {
                const double xs = (x + 0.5) * sx - 0.5, ys = (y + 0.5) * sy - 0.5;
                // The chart's frequency here in cycles per output pixel; the output's limit is 0.5.
                const double fx = chart.Frequency(xs - chart.cx()) * sx;
                const double fy = chart.Frequency(ys - chart.cy()) * sy;
                const double v = px[static_cast<size_t>(y) * out.width() + x];
                if (fx > 0.75 || fy > 0.75) stop.push_back(v);
                if (fx < 0.25 && fy < 0.25) {
                    passError += std::pow(v - chart.At(xs, ys), 2);
                    ++passCount;
                }
            }
        }
        ASSERT_GT(stop.size(), 1000u);
        ASSERT_GT(passCount, 100);
        double mean = 0, variance = 0;
        for (double v : stop) mean += v / stop.size();
        for (double v : stop) variance += (v - mean) * (v - mean) / stop.size();
        EXPECT_LE(std::sqrt(variance), 0.3) << "false patterns where the output should be flat";
        EXPECT_LE(std::sqrt(passError / passCount), 2.5) << "the coarse rings lost contrast";
    }
}

TEST_F(EngineRender, TinySourcesScaleUpToTheExactSize) {
    ImageConversion request = Request(4, 2, 50, 30);
    request.resizeOptions.allowUpsampling = 1;
    for (int width : {1, 2}) {
        SCOPED_TRACE(width);
        const VImage source =
            VImage::black(width, 1)
                .bandjoin_const({0, 0})
                .linear({1, 1, 1}, {200, 120, 40})
                .cast(VIPS_FORMAT_UCHAR)
                .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
        SavePng(source, dir / "tiny.png");
        VImage out = Convert(dir / "tiny.png", dir / "out.png", request);
        ASSERT_EQ(out.width(), 50);
        ASSERT_EQ(out.height(), 30);
        // A flat colour stays flat: no dark edges from the kernel running off the source.
        EXPECT_EQ(MaxDifference(out, VImage::black(50, 30).bandjoin_const({0, 0}).linear(
                                         {1, 1, 1}, {200, 120, 40})),
                  0.0);
    }
}

// The stored pixels of a source whose orientation o turns them into `upright`.
VImage StoredFor(const VImage& upright, int orientation) {
    switch (orientation) {
        case 2:
            return upright.fliphor();
        case 3:
            return upright.rot180();
        case 4:
            return upright.flipver();
        case 5:
            return upright.rot90().fliphor();  // transpose
        case 6:
            return upright.rot270();  // shown turned a quarter clockwise
        case 7:
            return upright.rot90().fliphor().rot180();  // transverse
        case 8:
            return upright.rot90();  // shown turned a quarter anticlockwise
        default:
            return upright;
    }
}

TEST_F(EngineRender, EveryOrientationComesOutUpright) {
    // Four quadrants of different colours make every flip and turn visible.
    const VImage upright = Bright(48, 32);
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        VImage stored = StoredFor(upright, orientation).copy();
        stored.set("orientation", orientation);
        SaveImage(stored, dir / "src.tif", "tiffsave");

        // Same size: the pixels must match exactly.
        VImage same = Convert(dir / "src.tif", dir / "same.png", Request(2, 2, 48, 32));
        EXPECT_EQ(MaxDifference(same, upright), 0.0);

        // Scaled: the size as displayed, the content the scaled upright pattern.
        VImage half = Convert(dir / "src.tif", dir / "half.png", Request(0, 2, 24, 0));
        ASSERT_EQ(half.width(), 24);
        ASSERT_EQ(half.height(), 16);
        EXPECT_LE(MaxDifference(half, Lanczos(upright, 24, 16)), 2.0);

        // Resampling off: the source's pixels, upright.
        ImageConversion keep = Request(0, 3, 1, 0);
        keep.resizeOptions.resample = 0;
        VImage kept = Convert(dir / "src.tif", dir / "kept.png", keep);
        EXPECT_EQ(MaxDifference(kept, upright), 0.0);
    }
}

TEST_F(EngineRender, TurnedJpegIsWrittenUprightWithOrientationOne) {
    MakeJpegWithExif(dir / "cam.jpg", 400, 300, 6);
    ImageConversion request = Request(0, 2, 150, 0, output_type::kJpeg);
    request.conversionOptions.preserveMetadata = 1;
    VImage out = Convert(dir / "cam.jpg", dir / "out.jpg", request);
    EXPECT_EQ(out.width(), 150);
    EXPECT_EQ(out.height(), 200);
    if (out.get_typeof("orientation") != 0) {
        EXPECT_EQ(out.get_int("orientation"), 1);
    }
}

TEST_F(EngineRender, AlphaIsKeptAndTransparentColourDoesNotBleed) {
    // Left half: fully transparent red. Right half: opaque green.
    VImage left =
        VImage::black(32, 32).bandjoin_const({0, 0, 0}).linear({1, 1, 1, 1}, {255, 0, 0, 0});
    VImage right =
        VImage::black(32, 32).bandjoin_const({0, 0, 0}).linear({1, 1, 1, 1}, {0, 255, 0, 255});
    VImage source = left.join(right, VIPS_DIRECTION_HORIZONTAL)
                        .cast(VIPS_FORMAT_UCHAR)
                        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    SavePng(source, dir / "src.png");
    VImage out = Convert(dir / "src.png", dir / "out.png", Request(0, 2, 21, 0));
    ASSERT_EQ(out.bands(), 4);
    ASSERT_EQ(out.width(), 21);
    // Every pixel that shows anything is green: no red from the transparent half.
    VImage visible = out[3] > 0;
    EXPECT_EQ((visible & (out[0] > 2)).max(), 0);
    EXPECT_EQ(out.extract_area(0, 0, 8, out.height())[3].max(), 0);     // still transparent
    EXPECT_EQ(out.extract_area(13, 0, 8, out.height())[3].min(), 255);  // still opaque
}

TEST_F(EngineRender, PaletteBecomesRgbWithAlphaOnlyWhereThePaletteHadTransparency) {
    SaveImage(Bright(40, 30), dir / "opaque.png", "pngsave",
              VImage::option()->set("palette", true));
    SaveImage(Bright(40, 30, 4), dir / "clear.png", "pngsave",
              VImage::option()->set("palette", true));
    VImage opaque = Convert(dir / "opaque.png", dir / "opaque-out.png", Request(0, 2, 20, 0));
    EXPECT_EQ(opaque.bands(), 3);
    EXPECT_EQ(opaque.interpretation(), VIPS_INTERPRETATION_sRGB);
    VImage clear = Convert(dir / "clear.png", dir / "clear-out.png", Request(0, 2, 20, 0));
    EXPECT_EQ(clear.bands(), 4);
}

// Grey with transparency keeps it wherever the format holds alpha, resized or not, and is put
// on white (never black) where it does not, like colour.
TEST_F(EngineRender, GreyWithAlphaKeepsItsAlphaOrLandsOnWhite) {
    VImage source = Bright(40, 30, 2);
    // A fully transparent corner whose grey is dark: it must not show through anywhere.
    source =
        source.insert(VImage::black(10, 10, VImage::option()->set("bands", 2))
                          .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W)),
                      0, 0);
    SavePng(source, dir / "src.png");
    const VImage onWhite =
        source.flatten(VImage::option()->set("background", std::vector<double>{255.0}));
    struct Case {
        const char* name;
        ImageConversion request;
        const char* output;
        bool alpha;
    };
    const Case cases[] = {
        {"png, same size", Request(2, 1, 100, 100, output_type::kKeep), "same.png", true},
        {"png, resized", Request(0, 2, 20, 0), "half.png", true},
        {"tiff", Request(0, 1, 100, 0, output_type::kTiff), "out.tif", true},
        {"jpeg", Request(0, 1, 100, 0, output_type::kJpeg), "out.jpg", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VImage out = Convert(dir / "src.png", dir / c.output, c.request);
        if (c.alpha) {
            ASSERT_TRUE(out.has_alpha());
            // The transparent corner stays transparent (but for the kernel's ripple).
            EXPECT_LE(out[out.bands() - 1].extract_area(0, 0, 3, 3).max(), 2.0);
            if (out.width() == source.width()) {
                VImage grey = out.bands() == 2 ? out : out.colourspace(VIPS_INTERPRETATION_B_W);
                EXPECT_LE(MaxDifference(grey, source), 1.0);
            }
        } else {
            EXPECT_FALSE(out.has_alpha());
            VImage grey = out.bands() == 1 ? out : out.colourspace(VIPS_INTERPRETATION_B_W);
            EXPECT_GE(grey.extract_area(0, 0, 8, 8).min(), 250.0);  // white, not black
            EXPECT_LE(MaxDifference(grey, onWhite.cast(VIPS_FORMAT_UCHAR)), 8.0);  // lossy
        }
    }
}

TEST_F(EngineRender, SixteenBitTiffStaysSixteenBit) {
    VImage source = (MakePattern(64, 48) * 257)
                        .cast(VIPS_FORMAT_USHORT)
                        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16));
    SaveImage(source, dir / "src.tif", "tiffsave");
    VImage out =
        Convert(dir / "src.tif", dir / "out.tif", Request(0, 2, 32, 0, output_type::kTiff));
    EXPECT_EQ(out.format(), VIPS_FORMAT_USHORT);
    EXPECT_EQ(out.bands(), 3);
    EXPECT_EQ(out.width(), 32);
    EXPECT_LE(MaxDifference(out, Lanczos(source, 32, 24)), 2.0);
}

TEST_F(EngineRender, CmykTiffIsEightBitCmykWithItsProfile) {
    SavePng(Bright(40, 30), dir / "rgb.png");
    SavePng(Bright(40, 30, 4), dir / "rgba.png");
    VImage cmyk =
        Convert(dir / "rgb.png", dir / "cmyk.tif", Request(0, 2, 20, 0, output_type::kCmykTiff));
    EXPECT_EQ(cmyk.bands(), 4);
    EXPECT_EQ(cmyk.format(), VIPS_FORMAT_UCHAR);
    EXPECT_EQ(cmyk.interpretation(), VIPS_INTERPRETATION_CMYK);
    EXPECT_NE(cmyk.get_typeof(VIPS_META_ICC_NAME), 0u);
    EXPECT_EQ(cmyk.width(), 20);

    // Transparency travels as a fifth channel.
    VImage masked =
        Convert(dir / "rgba.png", dir / "cmyka.tif", Request(0, 2, 20, 0, output_type::kCmykTiff));
    EXPECT_EQ(masked.bands(), 5);
    EXPECT_EQ(masked.interpretation(), VIPS_INTERPRETATION_CMYK);
    EXPECT_LE(MaxDifference(masked[4], Lanczos(Bright(40, 30, 4), 20, 15)[3]), 2.0);

    // Resampling off still renders the CMYK canvas, at the source's size.
    ImageConversion keep = Request(0, 3, 1, 0, output_type::kCmykTiff);
    keep.resizeOptions.resample = 0;
    VImage kept = Convert(dir / "rgb.png", dir / "kept.tif", keep);
    EXPECT_EQ(kept.bands(), 4);
    EXPECT_EQ(kept.width(), 40);
}

TEST_F(EngineRender, CmykWithAlphaIsRgbForJpegAndStaysCmykForTiff) {
    VImage source = Bright(40, 30, 4)
                        .bandjoin(Bright(40, 30, 1))
                        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_CMYK));
    SaveImage(source, dir / "src.tif", "tiffsave");
    VImage jpeg =
        Convert(dir / "src.tif", dir / "out.jpg", Request(0, 2, 20, 0, output_type::kJpeg));
    EXPECT_EQ(jpeg.bands(), 3);
    EXPECT_EQ(jpeg.interpretation(), VIPS_INTERPRETATION_sRGB);
    // Sharpening a CMYK canvas keeps it CMYK.
    ImageConversion sharp = Request(0, 2, 20, 0, output_type::kTiff);
    sharp.resizeOptions.sharpen = 1;
    VImage tiff = Convert(dir / "src.tif", dir / "out.tif", sharp);
    EXPECT_EQ(tiff.bands(), 5);
    EXPECT_EQ(tiff.interpretation(), VIPS_INTERPRETATION_CMYK);
    EXPECT_EQ(tiff.format(), VIPS_FORMAT_UCHAR);
}

TEST_F(EngineRender, SharpeningKeepsGreyGreyAndRaisesEdgeContrast) {
    // A soft vertical edge.
    VImage edge = (VImage::xyz(64, 16)[0] > 31)
                      .ifthenelse(200, 50)
                      .cast(VIPS_FORMAT_UCHAR)
                      .gaussblur(1.5)
                      .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W));
    SavePng(edge, dir / "grey.png");
    ImageConversion plain = Request(0, 2, 48, 0);
    ImageConversion sharp = plain;
    sharp.resizeOptions.sharpen = 1;
    VImage soft = Convert(dir / "grey.png", dir / "soft.png", plain);
    VImage crisp = Convert(dir / "grey.png", dir / "crisp.png", sharp);
    ASSERT_EQ(crisp.bands(), 1);
    EXPECT_EQ(crisp.interpretation(), VIPS_INTERPRETATION_B_W);
    // Across the edge the steepest step is steeper.
    auto steepest = [](const VImage& image) {
        VImage row = image.extract_area(0, 6, image.width(), 1).cast(VIPS_FORMAT_FLOAT);
        return (row.extract_area(1, 0, row.width() - 1, 1) -
                row.extract_area(0, 0, row.width() - 1, 1))
            .abs()
            .max();
    };
    EXPECT_GT(steepest(crisp), steepest(soft));
    // Flat areas stay as they were.
    EXPECT_LE(MaxDifference(crisp.extract_area(0, 0, 8, 12), soft.extract_area(0, 0, 8, 12)), 1);

    SavePng(Bright(40, 30), dir / "rgb.png");
    VImage colour = Convert(dir / "rgb.png", dir / "rgb-out.png", sharp);
    EXPECT_EQ(colour.bands(), 3);
}

TEST_F(EngineRender, ResampleOffKeepsPixelsAndSetsThePrintResolution) {
    const VImage source = Bright(300, 200);
    SavePng(source.copy(VImage::option()->set("xres", 300 / 25.4)->set("yres", 300 / 25.4)),
            dir / "scan.png");
    struct Case {
        double inches;
        double dpi;
    } cases[] = {{1.0, 300.0}, {2.0, 150.0}, {0.5, 600.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inches);
        ImageConversion request = Request(0, 3, c.inches, 0);
        request.resizeOptions.resample = 0;
        VImage out = Convert(dir / "scan.png", dir / "out.png", request);
        EXPECT_EQ(MaxDifference(out, source), 0.0);
        EXPECT_NEAR(out.xres() * 25.4, c.dpi, 0.5);
        EXPECT_NEAR(out.yres() * 25.4, c.dpi, 0.5);
    }
}

TEST_F(EngineRender, RequestedResolutionIsWritten) {
    SavePng(Bright(100, 80), dir / "src.png");
    ImageConversion request = Request(0, 3, 0.5, 0);
    request.resizeOptions.requestedResolution = 100;
    VImage out = Convert(dir / "src.png", dir / "out.png", request);
    EXPECT_EQ(out.width(), 50);  // half an inch at 100 dpi
    EXPECT_NEAR(out.xres() * 25.4, 100, 0.5);
}

}  // namespace
}  // namespace tamsel::test
