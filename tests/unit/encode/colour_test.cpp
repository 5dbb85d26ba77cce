// Colours for the web: wide-gamut sources converted to sRGB agree with an independent colour
// manager, look alike whatever profile they came with, and carry a compact sRGB profile.
#include <gtest/gtest.h>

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

// Adobe RGB (1998) and sRGB as another colour system ships them.
const fs::path kAdobeRgb = "/usr/share/color/icc/ghostscript/a98.icc";
const fs::path kSrgb = "/usr/share/color/icc/ghostscript/srgb.icc";

// The largest and the mean colour difference (CIEDE2000) of two RGB images read as sRGB.
struct Difference {
    double largest, mean;
};
Difference DeltaE(const VImage& a, const VImage& b) {
    auto lab = [](VImage image) {
        image = image.extract_band(0, VImage::option()->set("n", 3));
        const VipsInterpretation type = image.format() == VIPS_FORMAT_USHORT
                                            ? VIPS_INTERPRETATION_RGB16
                                            : VIPS_INTERPRETATION_sRGB;
        return image.copy(VImage::option()->set("interpretation", static_cast<int>(type)))
            .colourspace(VIPS_INTERPRETATION_LAB);
    };
    const VImage d = lab(a).dE00(lab(b));
    return {d.max(), d.avg()};
}

std::string ProfileOf(const VImage& image) {
    if (image.get_typeof(VIPS_META_ICC_NAME) == 0) return {};
    size_t length = 0;
    const void* data = image.get_blob(VIPS_META_ICC_NAME, &length);
    return std::string(static_cast<const char*>(data), length);
}

class ColourTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(kAdobeRgb) || !fs::exists(kSrgb))
            GTEST_SKIP() << "the colour profiles of libgs-common are not installed";
        if (!test::RunProgram({"convert", "-version"})) GTEST_SKIP() << "no ImageMagick";
        // Saturated colours of the sRGB gamut in 16 bits: every corner of the cube is in it.
        srgb_ = (test::MakePattern(48, 32, 3).cast(VIPS_FORMAT_USHORT) * 257)
                    .cast(VIPS_FORMAT_USHORT)
                    .copy(VImage::option()->set("interpretation",
                                                static_cast<int>(VIPS_INTERPRETATION_RGB16)));
    }

    // The sRGB pattern in the colour space of a profile, carrying it, as a 16-bit TIFF.
    VImage Source(const std::string& profile, const std::string& name) {
        VImage image =
            srgb_.icc_transform(profile.c_str(), VImage::option()
                                                     ->set("input_profile", "srgb")
                                                     ->set("intent", VIPS_INTENT_RELATIVE)
                                                     ->set("depth", 16));
        const fs::path path = dir_ / name;
        test::SaveImage(image, path, "tiffsave");
        return test::Load(path);
    }

    // What ImageMagick (through its own colour management) makes of a source in sRGB.
    VImage Reference(const fs::path& source, const std::string& name) {
        const fs::path out = dir_ / name;
        EXPECT_TRUE(test::RunProgram({"convert", source.string(), "-intent", "Relative", "-profile",
                                      kSrgb.string(), out.string()}));
        return test::Load(out);
    }

    EncodeJob Job(const VImage& image, int32_t code, const std::string& name) {
        EncodeJob job;
        job.image = image;
        job.outputType = code;
        job.quality = 1.0;
        job.colour = output_colour::kSrgb;
        job.destination = dir_ / name;
        return job;
    }

    TempDir dir_;
    VImage srgb_;
};

TEST_F(ColourTest, WideGamutSourcesBecomeTheSrgbAnIndependentColourManagerMakes) {
    struct Case {
        const char* name;
        std::string profile;
    };
    const Case cases[] = {{"p3", "p3"}, {"adobe", kAdobeRgb.string()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VImage source = Source(c.profile, std::string(c.name) + ".tif");
        ASSERT_EQ(source.format(), VIPS_FORMAT_USHORT);
        const VImage reference =
            Reference(dir_ / (std::string(c.name) + ".tif"), std::string(c.name) + "-ref.tif");
        ASSERT_EQ(reference.format(), VIPS_FORMAT_USHORT);
        // Read as sRGB, the source's own numbers are far off: a viewer without colour
        // management would show them washed out.
        EXPECT_GT(DeltaE(source, reference).largest, 3);

        // 16-bit PNG: the samples keep their precision; 8-bit lossless WebP: the last step
        // rounds.
        for (int32_t code : {kPng, kWebp}) {
            EncodeJob job = Job(source, code, std::string(c.name) + "." + GetImageExtension(code));
            ASSERT_TRUE(WriteOutputImage(job).ok());
            const VImage out = test::Load(job.destination);
            EXPECT_EQ(out.format(), code == kPng ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR);
            // libvips has lcms precalculate its 16-bit transforms on its usual grid, ImageMagick
            // on a finer one: they differ by up to 0.9 (near the corners of the gamut), 0.05 on
            // average, below what the eye tells apart.
            const Difference d = DeltaE(out, reference);
            EXPECT_LT(d.largest, 1.0) << code;
            EXPECT_LT(d.mean, 0.2) << code;
            // The pattern came from sRGB: both sources give it back.
            EXPECT_LT(DeltaE(out, srgb_).largest, 1.5) << code;
            // The profile says so.
            EXPECT_EQ(ProfileOf(out), encode::CompactSrgbProfile());
        }
    }
}

// The compact profile is an sRGB display profile under a kilobyte to another reader, and a
// colour-managed reader applying it gives the pixels back as a full sRGB profile describes them,
// to a fraction of an 8-bit level.
TEST_F(ColourTest, TheCompactProfileIsSrgb) {
    const std::string& profile = encode::CompactSrgbProfile();
    EXPECT_LT(profile.size(), 1024u);
    const fs::path file = dir_ / "compact.icc";
    test::WriteFile(file, profile);
    auto tags = ExifTool(file, {"ProfileDescription", "ProfileClass", "ColorSpaceData",
                                "ProfileConnectionSpace", "Warning"});
    ASSERT_TRUE(tags);
    EXPECT_EQ(*tags, (std::vector<std::string>{"sRGB", "mntr", "RGB", "XYZ", "-"}));
    const VImage managed = srgb_.icc_transform(
        kSrgb.c_str(),
        VImage::option()->set("input_profile", file.c_str())->set("depth", 16)->set("intent", 1));
    EXPECT_LE(test::MaxDifference(managed, srgb_), 0.3 * 257);
}

// Grey stays grey (on the sRGB curve, without a profile), CMYK becomes sRGB for the web except
// where CMYK is the format chosen, and pixels without a profile are taken as sRGB already.
TEST_F(ColourTest, GreyCmykAndUnprofiledSources) {
    const VImage grey = srgb_.colourspace(VIPS_INTERPRETATION_GREY16);
    EncodeJob greyJob = Job(grey, kPng, "grey.png");
    ASSERT_TRUE(WriteOutputImage(greyJob).ok());
    const VImage greyOut = test::Load(greyJob.destination);
    EXPECT_EQ(greyOut.bands(), 1);
    EXPECT_EQ(ProfileOf(greyOut), "");

    const VImage cmyk = test::MakePattern(48, 32, 3).colourspace(VIPS_INTERPRETATION_CMYK);
    EncodeJob web = Job(cmyk, kJpeg, "cmyk.jpg");
    ASSERT_TRUE(WriteOutputImage(web).ok());
    EXPECT_EQ(test::Load(web.destination).bands(), 3);
    EncodeJob press = Job(cmyk, kCmykTiff, "cmyk.tif");
    ASSERT_TRUE(WriteOutputImage(press).ok());
    EXPECT_EQ(test::Load(press.destination).interpretation(), VIPS_INTERPRETATION_CMYK);

    const VImage plain = test::MakePattern(48, 32, 3);
    EncodeJob plainJob = Job(plain, kPng, "plain.png");
    ASSERT_TRUE(WriteOutputImage(plainJob).ok());
    const VImage plainOut = test::Load(plainJob.destination);
    EXPECT_EQ(test::MaxDifference(plainOut, plain), 0);
    EXPECT_EQ(ProfileOf(plainOut), encode::CompactSrgbProfile());
}

}  // namespace
}  // namespace tamsel::engine
