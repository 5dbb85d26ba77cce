// tamsel-batch -j: several images at once give the report and the files of one at a time.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "images.h"
#include "testsupport.h"

extern char** environ;

namespace tamsel::test {
namespace {

struct Outcome {
    int exit = -1;
    std::string out;
    std::string err;
};

Outcome RunTool(const std::vector<std::string>& arguments, const TempDir& scratch) {
    const std::filesystem::path outFile = scratch / "stdout.txt", errFile = scratch / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<char*> argv{const_cast<char*>(TAMSEL_BATCH_PATH)};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    Outcome o;
    if (posix_spawn(&pid, TAMSEL_BATCH_PATH, &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        o.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    o.out = ReadFile(outFile);
    o.err = ReadFile(errFile);
    return o;
}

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
        Outcome o = RunTool({in.string(), "-o", out.string(), "-j", jobs, "-t", "png", "--flat",
                             "--optimize", "none", "--json"},
                            scratch);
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
    EXPECT_EQ(reports[0],
              "converted x.png\nconverted x 1.png\nfailed x 2.png\nconverted x 2.png\n"
              "converted y.png\n");
}

TEST(CliJobs, RefusesCountsOutsideTheRange) {
    TempDir scratch, work;
    MakeJpegWithExif(work / "a.jpg", 20, 10);
    for (const std::string bad : {"-1", "65", "two", ""}) {
        Outcome o = RunTool(
            {(work / "a.jpg").string(), "-o", (work / "out").string(), "--jobs", bad}, scratch);
        EXPECT_EQ(o.exit, 2) << bad;
        EXPECT_NE(o.err.find("--jobs"), std::string::npos) << o.err;
    }
    EXPECT_FALSE(std::filesystem::exists(work / "out"));
}

}  // namespace
}  // namespace tamsel::test
