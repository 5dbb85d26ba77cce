// tamsel-batch -j: several images at once give the report and the files of one at a time.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "batchtool.h"
#include "images.h"
#include "testsupport.h"

namespace tamsel::test {
namespace {

TEST(CliJobs, SeveralAtOnceReportAndWriteWhatOneAtATimeDoes) {
    TempDir scratch, work;
    const auto in = work / "in";
    // Same names in several folders, a failure among them, and a sub-folder to mirror.
    MakeJpegWithExif(in / "a" / "x.jpg", 300, 200);
    MakeJpegWithExif(in / "b" / "x.jpg", 60, 40);
    MakeJpegWithExif(work / "whole.jpg", 400, 300);
    const std::string jpeg = ReadFile(work / "whole.jpg");
    WriteFile(in / "c" / "x.jpg", jpeg.substr(0, jpeg.size() / 2));  // fails past its header
    MakeJpegWithExif(in / "d" / "x.jpg", 50, 30);
    MakeJpegWithExif(in / "sub" / "deep" / "y.jpg", 40, 30);
    std::vector<std::string> reports;
    for (const std::string jobs : {"1", "3"}) {
        const auto out = work / ("out" + jobs);
        BatchRun o = RunBatchTool({in.string(), "-o", out.string(), "-j", jobs, "-t", "png",
                                   "--flat", "--optimize", "none", "--json"},
                                  scratch.path());
        EXPECT_EQ(o.exit, 1) << o.err;  // the broken file
        std::string report;
        for (const auto& entry : nlohmann::json::parse(o.out)) {
            std::string output = entry["output"];
            if (!output.empty()) output = std::filesystem::path(output).lexically_relative(out);
            report += entry["status"].get<std::string>() + " " + output + "\n";
            if (entry["status"] == "converted") {
                EXPECT_GT(Load(out / output).width(), 0) << output;
            }
        }
        reports.push_back(report);
    }
    EXPECT_EQ(reports[0], reports[1]);
    // Names are planned before the run: the broken file's name stays unused.
    EXPECT_EQ(reports[0],
              "converted x.png\nconverted x 1.png\nfailed x 2.png\nconverted x 3.png\n"
              "converted y.png\n");
}

TEST(CliJobs, RefusesCountsOutsideTheRange) {
    TempDir scratch, work;
    MakeJpegWithExif(work / "a.jpg", 20, 10);
    for (const std::string bad : {"-1", "65", "two", ""}) {
        BatchRun o =
            RunBatchTool({(work / "a.jpg").string(), "-o", (work / "out").string(), "--jobs", bad},
                         scratch.path());
        EXPECT_EQ(o.exit, 2) << bad;
        EXPECT_NE(o.err.find("--jobs"), std::string::npos) << o.err;
    }
    EXPECT_FALSE(std::filesystem::exists(work / "out"));
}

}  // namespace
}  // namespace tamsel::test
