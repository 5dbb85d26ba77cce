// tamsel-batch end to end: the real binary on files made by the test.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "batchtool.h"
#include "images.h"
#include "testsupport.h"

namespace tamsel::test {
namespace {

class Cli : public ::testing::Test {
  protected:
    TempDir scratch;
    TempDir work;
    std::filesystem::path in = work / "in";
    std::filesystem::path out = work / "out";
};

TEST_F(Cli, HelpAndVersionWinOverEverything) {
    BatchRun help = RunBatchTool({"--bogus", "x.jpg", "--help"}, scratch.path());
    EXPECT_EQ(help.exit, 0);
    EXPECT_NE(help.out.find("--dest"), std::string::npos);
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 79u) << line;
    BatchRun version = RunBatchTool({"--version"}, scratch.path());
    EXPECT_EQ(version.exit, 0);
    EXPECT_EQ(version.out.rfind("tamsel-batch ", 0), 0u);
}

TEST_F(Cli, RefusesWhatTheWindowWouldRefuse) {
    MakeJpegWithExif(in / "a.jpg", 40, 30);
    const std::string src = (in / "a.jpg").string(), dst = out.string();
    std::vector<std::vector<std::string>> refused = {
        {src},                                                    // no destination
        {"-o", dst},                                              // no input
        {src, "-o", dst, "--frobnicate"},                         // unknown flag
        {src, "-o", dst, "-q", "101"},                            // quality out of range
        {src, "-o", dst, "--scale", "fit", "--unit", "percent"},  // percent with a box
        {src, "-o", dst, "--scale", "fit", "--width", "800"},     // height missing
        {src, "-o", dst, "--width", "0"},                         // width not positive
        {src, "-o", dst, "--no-resample", "--scale", "fit"},      // box without resampling
        {src, "-o", dst, "--dpi", "3001"},                        // resolution above 3000
        {src, "-o", dst, "--zeros", "10"},                        // zeros out of range
        {src, "-o", dst, "--type", "webpp"},                      // no such type
        {src, "-o", dst, "--max-bytes", "12Q"},                   // no such unit
        {src, "-o", dst, "--max-bytes", "-5K"},                   // not a size
    };
    for (const auto& args : refused) {
        BatchRun o = RunBatchTool(args, scratch.path());
        EXPECT_EQ(o.exit, 2) << args.back() << "\n" << o.err;
        EXPECT_FALSE(o.err.empty());
    }
    EXPECT_FALSE(std::filesystem::exists(out)) << "nothing may be written before validation";
}

TEST_F(Cli, ConvertsAFolderMirroredWithAJsonReport) {
    MakeJpegWithExif(in / "b.jpg", 60, 40);
    MakeJpegWithExif(in / "a10.jpg", 60, 40);
    MakeJpegWithExif(in / "a9.jpg", 60, 40);
    MakeJpegWithExif(in / "sub" / "deep.jpg", 30, 20);
    WriteFile(in / "notes.txt", "not an image");
    BatchRun o = RunBatchTool(
        {in.string(), "-o",      out.string(), "-t",       "png", "--scale",    "fit",  "--unit",
         "px",        "--width", "30",         "--height", "30",  "--prefix",   "web-", "--counter",
         "after",     "--zeros", "2",          "--start",  "7",   "--optimize", "none", "--json"},
        scratch.path());
    ASSERT_EQ(o.exit, 0) << o.err;
    nlohmann::json report = nlohmann::json::parse(o.out);
    std::vector<std::string> converted;
    int skipped = 0;
    for (const auto& entry : report) {
        if (entry["status"] == "skipped") {
            ++skipped;
            continue;
        }
        EXPECT_EQ(entry["status"], "converted") << entry.dump();
        EXPECT_GT(entry["bytes_before"].get<uint64_t>(), 0u);
        EXPECT_GT(entry["bytes_after"].get<uint64_t>(), 0u);
        converted.push_back(std::filesystem::path(entry["output"].get<std::string>())
                                .lexically_relative(out)
                                .string());
    }
    EXPECT_EQ(skipped, 1);  // notes.txt
    // Path order: the folder's own files by name (a9 before a10), then the sub-folder.
    std::vector<std::string> expected = {"web-a9007.png", "web-a10008.png", "web-b009.png",
                                         "sub/web-deep010.png"};
    EXPECT_EQ(converted, expected);
    vips::VImage first = Load(out / "web-a9007.png");
    EXPECT_EQ(first.width(), 30);
    EXPECT_EQ(first.height(), 20);
}

// Today's formats by name, and a largest file size: the report says which quality fitted, and a
// file that fits at no quality fails with the reason and leaves nothing behind.
TEST_F(Cli, WritesTodaysFormatsWithinASizeLimit) {
    SaveImage(MakePattern(400, 300, 3), in / "photo.png", "pngsave");
    for (const char* type : {"webp", "avif", "heic", "jxl"}) {
        SCOPED_TRACE(type);
        const std::filesystem::path folder = out / type;
        BatchRun o = RunBatchTool({(in / "photo.png").string(), "-o", folder.string(), "-t", type,
                                   "-q", "95", "--max-bytes", "3K", "--json"},
                                  scratch.path());
        ASSERT_EQ(o.exit, 0) << o.err;
        nlohmann::json report = nlohmann::json::parse(o.out);
        ASSERT_EQ(report.size(), 1u);
        const std::filesystem::path written = report[0]["output"].get<std::string>();
        EXPECT_EQ(written.extension().string(), std::string(".") + type);
        EXPECT_LE(std::filesystem::file_size(written), 3072u);
        ASSERT_TRUE(report[0]["quality"].is_number()) << report.dump();
        EXPECT_LE(report[0]["quality"].get<int>(), 95);
        EXPECT_EQ(Load(written).width(), 400);
    }
    BatchRun tight = RunBatchTool({(in / "photo.png").string(), "-o", (out / "tight").string(),
                                   "-t", "jpeg", "--max-bytes", "100", "--json"},
                                  scratch.path());
    EXPECT_EQ(tight.exit, 1);
    nlohmann::json report = nlohmann::json::parse(tight.out);
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0]["status"], "failed");
    EXPECT_NE(report[0]["error"].get<std::string>().find("even the lowest quality"),
              std::string::npos);
    EXPECT_TRUE(FolderNames(out / "tight").empty());
}

TEST_F(Cli, ReportsFailuresAndGoesOn) {
    // Large enough that half of the file is well past the header.
    MakeJpegWithExif(in / "good.jpg", 400, 300);
    std::string jpeg = ReadFile(in / "good.jpg");
    WriteFile(in / "truncated.jpg", jpeg.substr(0, jpeg.size() / 2));
    WriteFile(in / "zz.jpg", jpeg);
    BatchRun o = RunBatchTool({in.string(), "-o", out.string(), "--json", "--optimize", "none"},
                              scratch.path());
    EXPECT_EQ(o.exit, 1);
    EXPECT_NE(o.err.find("truncated.jpg"), std::string::npos) << o.err;
    nlohmann::json report = nlohmann::json::parse(o.out);
    int failed = 0, converted = 0;
    for (const auto& entry : report) {
        if (entry["status"] == "failed") {
            ++failed;
            EXPECT_FALSE(entry["error"].get<std::string>().empty());
        }
        if (entry["status"] == "converted") ++converted;
    }
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(converted, 2);
    EXPECT_TRUE(std::filesystem::exists(out / "zz.jpg"));
    EXPECT_FALSE(std::filesystem::exists(out / "truncated.jpg"));
}

// Camera RAW files in a folder, in worker processes as a run converts: a damaged one fails with
// its reason, the ones after it convert upright. "Keep the format" writes them as JPEG, named so
// by what the listing's reader found (a DNG is a TIFF to look at).
TEST_F(Cli, CameraRawFilesConvertAndADamagedOneFailsAlone) {
    DngSpec cut;
    cut.declaredHeight = 96;
    MakeDng(in / "a-cut.dng", cut);
    DngSpec sideways;
    sideways.orientation = 6;
    MakeDng(in / "b.dng", sideways);
    MakeDng(in / "c.nef");  // named as another camera's: the content decides
    BatchRun o = RunBatchTool({in.string(), "-o", out.string(), "-t", "keep", "--raw-develop",
                               "--optimize", "none", "--json"},
                              scratch.path());
    EXPECT_EQ(o.exit, 1);
    nlohmann::json report = nlohmann::json::parse(o.out);
    ASSERT_EQ(report.size(), 3u) << o.out;
    EXPECT_EQ(report[0]["status"], "failed");
    EXPECT_NE(report[0]["error"].get<std::string>().find("damaged image"), std::string::npos)
        << report[0].dump();
    EXPECT_NE(o.err.find("a-cut.dng"), std::string::npos) << o.err;
    EXPECT_EQ(report[1]["status"], "converted") << report[1].dump();
    EXPECT_EQ(report[2]["status"], "converted") << report[2].dump();
    EXPECT_EQ(RunProgram({"identify", "-format", "%w %h", (out / "b.jpg").string()}), "48 64");
    EXPECT_EQ(RunProgram({"identify", "-format", "%w %h", (out / "c.jpg").string()}), "64 48");
    EXPECT_FALSE(std::filesystem::exists(out / "a-cut.jpg"));
}

TEST_F(Cli, ADestinationInsideTheAddedFolderIsNotScannedOnTheNextRun) {
    MakeJpegWithExif(in / "a.jpg", 40, 30);
    MakeJpegWithExif(in / "sub" / "b.jpg", 40, 30);
    const std::filesystem::path dest = in / "converted";
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        BatchRun o = RunBatchTool(
            {in.string(), "-o", dest.string(), "-t", "png", "--overwrite", "--optimize", "none"},
            scratch.path());
        EXPECT_EQ(o.exit, 0) << o.err;
    }
    EXPECT_EQ(FolderNames(dest), (std::vector<std::string>{"a.png", "sub"}));
    EXPECT_EQ(FolderNames(dest / "sub"), std::vector<std::string>{"b.png"});
}

TEST_F(Cli, OptimizerProblemsAreWarningsAndItsChatterStaysOut) {
    SaveImage(MakePattern(40, 30), in / "a.png", "pngsave");
    // No optimizer on the PATH: the output is written, converted, and the report says why it
    // was not optimized.
    BatchSetup noTools;
    noTools.env["PATH"] = (work / "empty").string();
    BatchRun missing =
        RunBatchTool({in.string(), "-o", out.string(), "-t", "png", "--optimize", "png", "--json"},
                     scratch.path(), noTools);
    EXPECT_EQ(missing.exit, 0) << missing.err;
    nlohmann::json report = nlohmann::json::parse(missing.out);
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0]["status"], "converted");
    EXPECT_NE(report[0]["warning"].get<std::string>().find("pngcrush is not installed"),
              std::string::npos)
        << report.dump();
    EXPECT_NE(missing.err.find("warning"), std::string::npos) << missing.err;
    EXPECT_NE(missing.err.find("1 with warnings"), std::string::npos) << missing.err;
    EXPECT_TRUE(std::filesystem::exists(out / "a.png"));
    // With the tool there: nothing but what this program says, and no warning.
    BatchRun crushed = RunBatchTool(
        {in.string(), "-o", (work / "out2").string(), "-t", "png", "--optimize", "png", "--json"},
        scratch.path());
    EXPECT_EQ(crushed.exit, 0) << crushed.err;
    EXPECT_EQ(crushed.err, "");
    EXPECT_EQ(nlohmann::json::parse(crushed.out)[0]["warning"], "");
}

TEST_F(Cli, StrippedJpegKeepsItsPrintResolution) {
    SaveImage(MakePattern(40, 30), in / "a.png", "pngsave");
    BatchRun o = RunBatchTool({(in / "a.png").string(), "-o", out.string(), "-t", "jpeg", "--dpi",
                               "300", "--strip", "--optimize", "jpeg"},
                              scratch.path());
    ASSERT_EQ(o.exit, 0) << o.err;
    EXPECT_EQ(ExifTool(out / "a.jpg", {"ResolutionUnit", "XResolution", "YResolution"}),
              (std::vector<std::string>{"1", "300", "300"}));  // 1: dots per inch (JFIF)
}

TEST_F(Cli, NamesAreData) {
    const std::vector<std::string> names = {"-m5.jpg", "photo[1].jpg", "a:b.jpg", "with space.jpg",
                                            "line\nbreak.jpg"};
    std::vector<std::string> args = {"-o", out.string(), "-t", "png", "--optimize", "none", "--"};
    for (const std::string& name : names) {
        MakeJpegWithExif(in / name, 20, 10);
        args.push_back((in / name).string());
    }
    BatchRun o = RunBatchTool(args, scratch.path());
    ASSERT_EQ(o.exit, 0) << o.err;
    for (const std::string& name : names) {
        std::filesystem::path output = out / std::filesystem::path(name).replace_extension(".png");
        ASSERT_TRUE(std::filesystem::exists(output)) << output;
        EXPECT_EQ(Load(output).width(), 20);
    }
}

// Every %XX back to its byte.
std::string Unescape(const std::string& text) {
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            bytes += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            bytes += text[i];
        }
    }
    return bytes;
}

TEST_F(Cli, ReportsCarryNamesExactly) {
    // Not UTF-8, a percent sign, and a name that tries to forge a line of its own.
    const std::string latin1 = "caf\xE9 100%.jpg";
    const std::string forged = "x.jpg\ntamsel-batch: failed /etc/passwd: gone\x1b[2J.jpg";
    MakeJpegWithExif(in / latin1, 20, 10);
    // A damaged JPEG, so that its name appears in a failure.
    MakeJpegWithExif(work / "whole.jpg", 400, 300);
    const std::string whole = ReadFile(work / "whole.jpg");
    WriteFile(in / forged, whole.substr(0, whole.size() / 2) + "\xFF\xD9");
    BatchRun o = RunBatchTool({"-o", out.string(), "-t", "png", "--optimize", "none", "--json",
                               "--", (in / latin1).string(), (in / forged).string()},
                              scratch.path());
    EXPECT_EQ(o.exit, 1);
    nlohmann::json report = nlohmann::json::parse(o.out);
    ASSERT_EQ(report.size(), 2u);
    EXPECT_EQ(Unescape(report[0]["source_escaped"]), (in / latin1).string());
    EXPECT_EQ(Unescape(report[0]["output_escaped"]), (out / "caf\xE9 100%.png").string());
    EXPECT_TRUE(std::filesystem::exists(Unescape(report[0]["output_escaped"])));
    EXPECT_EQ(Unescape(report[1]["source_escaped"]), (in / forged).string());
    // One line for the failure, with the control characters written out.
    std::istringstream lines(o.err);
    int failures = 0;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
        EXPECT_NE(line.rfind("tamsel-batch: failed /etc", 0), 0u) << line;
        if (line.rfind("tamsel-batch: failed ", 0) == 0) {
            ++failures;
            EXPECT_NE(line.find("x.jpg\\x0Atamsel-batch"), std::string::npos) << line;
        }
    }
    EXPECT_EQ(failures, 1) << o.err;
}

// The report lists the files in the order of the paths given, whatever happened to each: a
// skipped file, a missing path and a converted file each stay where they were named.
TEST_F(Cli, JsonEntriesFollowTheArguments) {
    MakeJpegWithExif(in / "first.jpg", 20, 10);
    WriteFile(in / "notes.txt", "not an image");
    MakeJpegWithExif(in / "last.jpg", 20, 10);
    BatchRun o = RunBatchTool(
        {(in / "first.jpg").string(), (in / "notes.txt").string(), (in / "missing.jpg").string(),
         (in / "last.jpg").string(), "-o", out.string(), "--optimize", "none", "--json"},
        scratch.path());
    EXPECT_EQ(o.exit, 1) << o.err;
    nlohmann::json report = nlohmann::json::parse(o.out);
    std::vector<std::string> order;
    for (const auto& entry : report)
        order.push_back(
            std::filesystem::path(entry["source"].get<std::string>()).filename().string() + " " +
            entry["status"].get<std::string>());
    std::vector<std::string> expected = {"first.jpg converted", "notes.txt skipped",
                                         "missing.jpg failed", "last.jpg converted"};
    EXPECT_EQ(order, expected);
}

}  // namespace
}  // namespace tamsel::test
