// Outputs without the location: photos whose GPS, XMP and IPTC location exiftool wrote, converted
// to every format that carries metadata, keep everything but where they were taken.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "engine_test_support.h"

namespace tamsel::test {
namespace {

namespace fs = std::filesystem;
using namespace output_type;

// Texts that only the location fields of the fixtures hold.
const char* const kPlaceTexts[] = {"Lindenhof", "Zurich", "Pfalzgasse", "Switzerland"};

// The fixture's metadata, written by exiftool: the location in every place a file keeps it,
// and what must stay (copyright, author, caption, keywords, dates, camera).
const std::vector<std::string> kTagging = {
    "-GPSLatitude=47.3727", "-GPSLatitudeRef=N", "-GPSLongitude=8.5408", "-GPSLongitudeRef=E",
    "-GPSAltitude=428", "-XMP-exif:GPSLatitude=47.3727 N", "-XMP-exif:GPSLongitude=8.5408 E",
    "-XMP-photoshop:City=Zurich", "-XMP-photoshop:State=Zurich Canton",
    "-XMP-photoshop:Country=Switzerland", "-XMP-iptcCore:Location=Lindenhof",
    "-XMP-iptcCore:CountryCode=CH", "-XMP-iptcExt:LocationShownCity=Zurich",
    "-XMP-iptcExt:LocationCreatedSublocation=Pfalzgasse", "-IPTC:City=Zurich",
    "-IPTC:Sub-location=Lindenhof", "-IPTC:Province-State=Zurich Canton",
    "-IPTC:Country-PrimaryLocationName=Switzerland", "-IPTC:Country-PrimaryLocationCode=CHE",
    "-IPTC:ContentLocationName=Pfalzgasse",
    // What stays.
    "-EXIF:Copyright=Ada Example 2026", "-EXIF:Artist=Ada Example", "-Make=TamselCam", "-Model=T1",
    "-DateTimeOriginal=2026:05:04 03:02:01", "-XMP-dc:Rights=Ada Example 2026",
    "-XMP-dc:Creator=Ada Example", "-XMP-dc:Description=Lime trees", "-XMP-dc:Subject=trees",
    "-IPTC:CopyrightNotice=Ada Example 2026", "-IPTC:By-line=Ada Example",
    "-IPTC:Caption-Abstract=Lime trees", "-IPTC:Keywords=trees"};

// A tag name of the location.
bool IsLocationTag(const std::string& name) {
    static const std::regex kLocation("GPS|City|Sub-?location|Province|State|Country|Location",
                                      std::regex::icase);
    return std::regex_search(name, kLocation);
}

// Tags of many files from one exiftool run: file → "Group:Tag" → value. What describes the file
// rather than the picture (its name, size, dates, the format's own structure) is left out.
std::map<std::string, std::map<std::string, std::string>> Tags(const std::vector<fs::path>& files) {
    std::vector<std::string> args = {"exiftool", "-a", "-G1", "-s", "-n", "-charset", "UTF8"};
    for (const fs::path& f : files) args.push_back(f.string());
    std::map<std::string, std::map<std::string, std::string>> tags;
    const std::optional<std::string> out = RunProgram(args);
    EXPECT_TRUE(out) << "exiftool failed";
    if (!out) return tags;
    static const std::regex kLine(R"(^\[([^\]]+)\]\s+(\S+)\s*: ?(.*)$)");
    static const std::regex kDescribesTheFile(
        "^(ExifTool|System|File|Composite|ICC.*|JFIF|PNG|PNG-.*|RIFF|QuickTime|Meta|JUMBF|"
        "Jpeg2000|JXL|Photoshop|IFD1|PSD)$");
    std::string file = files.size() == 1 ? files[0].string() : "";
    for (const std::string& line : Lines(*out)) {
        if (line.rfind("======== ", 0) == 0) {
            file = line.substr(9);
            continue;
        }
        std::smatch m;
        if (!std::regex_match(line, m, kLine) || std::regex_match(m[1].str(), kDescribesTheFile))
            continue;
        tags[file][m[1].str() + ":" + m[2].str()] = m[3].str();
    }
    return tags;
}

class LocationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!RunProgram({"exiftool", "-ver"})) GTEST_SKIP() << "exiftool is not installed";
    }

    // A small picture of the format, tagged by exiftool.
    fs::path Tagged(const std::string& name, const char* saver) {
        const fs::path path = dir / name;
        SaveImage(MakePattern(40, 30), path, saver);
        std::vector<std::string> args = {"exiftool", "-q", "-overwrite_original"};
        args.insert(args.end(), kTagging.begin(), kTagging.end());
        args.push_back(path.string());
        EXPECT_TRUE(RunProgram(args)) << name;
        return path;
    }

    fs::path ConvertTo(const fs::path& source, int32_t type, int32_t mode, int32_t colour = 0) {
        ImageConversion request = Request(0, 1, 100, 0, type);
        request.conversionOptions.preserveMetadata = mode == metadata_mode::kStrip ? 0 : 1;
        request.conversionOptions.withoutLocation = mode == metadata_mode::kNoLocation ? 1 : 0;
        request.conversionOptions.outputColour = colour;
        const fs::path out = dir / (source.stem().string() + "-" + std::to_string(mode) + "-" +
                                    std::to_string(colour) + "." + GetImageExtension(type));
        const ConversionResult result = ConvertImageFormatFromURL(source, out, request, {});
        EXPECT_TRUE(result.ok) << out << ": " << result.error;
        return out;
    }

    TempDir dir;
};

TEST_F(LocationTest, EveryFormatKeepsAllButTheLocation) {
    const fs::path photo = Tagged("photo.jpg", "jpegsave");
    const int32_t types[] = {kJpeg, kPng,    kTiff,      kWebp,    kAvif,
                             kHeif, kJpegXl, kPhotoshop, kJpeg2000};
    std::vector<fs::path> files = {photo};
    for (int32_t type : types) {
        // The colour choice changes nothing of the metadata.
        files.push_back(ConvertTo(photo, type, metadata_mode::kKeep));
        files.push_back(ConvertTo(photo, type, metadata_mode::kNoLocation, output_colour::kSrgb));
    }
    auto tags = Tags(files);
    // The fixture holds the location in all three kinds of metadata.
    for (const char* tag : {"GPS:GPSLatitude", "XMP-photoshop:City", "IPTC:City",
                            "XMP-iptcExt:LocationShownCity", "IPTC:ContentLocationName"})
        EXPECT_EQ(tags[photo.string()].count(tag), 1u) << tag;

    for (size_t i = 1; i < files.size(); i += 2) {
        const std::string kept = files[i].string(), private_ = files[i + 1].string();
        SCOPED_TRACE(private_);
        // Outputs with everything carry the location (else the test proves nothing) …
        bool keptLocation = false;
        for (const auto& [tag, value] : tags[kept]) keptLocation |= IsLocationTag(tag);
        EXPECT_TRUE(keptLocation);
        // … the others no tag of it, nor any of its texts anywhere in the file …
        for (const auto& [tag, value] : tags[private_]) EXPECT_FALSE(IsLocationTag(tag)) << tag;
        const std::string bytes = ReadFile(files[i + 1]);
        for (const char* text : kPlaceTexts) EXPECT_EQ(bytes.find(text), std::string::npos) << text;
        // … and every other tag as it was.
        std::map<std::string, std::string> expected;
        for (const auto& [tag, value] : tags[kept])
            if (!IsLocationTag(tag)) expected[tag] = value;
        EXPECT_EQ(tags[private_], expected);
        EXPECT_EQ(tags[private_]["IFD0:Copyright"], "Ada Example 2026");
        EXPECT_EQ(tags[private_]["IFD0:Artist"], "Ada Example");
        EXPECT_EQ(tags[private_]["ExifIFD:DateTimeOriginal"], "2026:05:04 03:02:01");
    }
}

// Sources of other kinds carry the location elsewhere: a TIFF in its own tags (and IPTC and XMP),
// a PNG in text chunks of raw profiles where exiftool puts IPTC. Stripping metadata still takes
// it all.
TEST_F(LocationTest, TiffAndPngSourcesLoseTheirLocationToo) {
    const fs::path tiff = Tagged("scan.tif", "tiffsave");
    const fs::path png = Tagged("shot.png", "pngsave");
    std::vector<fs::path> files;
    for (const fs::path& source : {tiff, png}) {
        files.push_back(ConvertTo(source, kJpeg, metadata_mode::kNoLocation));
        files.push_back(ConvertTo(source, kPng, metadata_mode::kNoLocation));
        files.push_back(ConvertTo(source, kTiff, metadata_mode::kStrip));
    }
    auto tags = Tags(files);
    for (const fs::path& file : files) {
        SCOPED_TRACE(file);
        for (const auto& [tag, value] : tags[file.string()])
            EXPECT_FALSE(IsLocationTag(tag)) << tag;
        const std::string bytes = ReadFile(file);
        for (const char* text : kPlaceTexts) EXPECT_EQ(bytes.find(text), std::string::npos) << text;
        const bool stripped = file.stem().string().find("-1-") != std::string::npos;
        EXPECT_EQ(tags[file.string()]["IFD0:Copyright"], stripped ? "" : "Ada Example 2026");
    }
}

}  // namespace
}  // namespace tamsel::test
