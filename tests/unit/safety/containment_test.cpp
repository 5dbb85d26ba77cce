// A run that cannot be held up or brought down: SIGTERM and SIGINT end it at once, also while a
// file hangs (the workers and their tools stopped, the temporaries removed, the report of the
// files written so far printed), and paths the system cannot take are errors, not aborts.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "safety_support.h"

namespace tamsel::test {
namespace {

TEST(Signals, EndAHangingRunWithTheReportOfTheFinishedFiles) {
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        TempDir work, scratch;
        // A stand-in pngcrush that says when it has started and then hangs for a minute.
        const fs::path bin = work.path() / "bin", tmp = work.path() / "tmp";
        const fs::path started = work.path() / "started", never = work.path() / "never";
        fs::create_directories(bin);
        fs::create_directories(tmp);
        fs::create_symlink(TAMSEL_STAND_IN_TOOL, bin / "pngcrush");
        SaveImage(MakePattern(64, 48), work.path() / "a.jpg", "jpegsave");
        SaveImage(MakePattern(64, 48), work.path() / "b.png", "pngsave");
        BatchSetup setup;
        setup.env["PATH"] = bin.string() + ":" + std::getenv("PATH");
        setup.env["TMPDIR"] = tmp.string();
        setup.env["TAMSEL_STAND_IN"] = "mark=" + started.string() + ",await=" + never.string();
        setup.env["XDG_STATE_HOME"] = (work.path() / "state").string();
        const fs::path out = work.path() / "out";
        BatchProcess process({(work.path() / "a.jpg").string(), (work.path() / "b.png").string(),
                              "-o", out.string(), "-j", "1", "--optimize", "png", "--json"},
                             scratch.path(), setup);
        ASSERT_TRUE(WaitFor([&] { return fs::exists(started); }, 30.0));
        ASSERT_EQ(kill(process.pid(), signal), 0);
        const BatchRun run = process.Wait();
        EXPECT_EQ(run.exit, 128 + signal) << run.err;
        // The JPEG was finished before the PNG's optimizer hung. The PNG's output was written
        // before its optimizer started: it is complete, and reported as written.
        const nlohmann::json report = nlohmann::json::parse(run.out);
        ASSERT_EQ(report.size(), 2u) << run.out;
        EXPECT_EQ(report[0]["source"], (work.path() / "a.jpg").string());
        EXPECT_EQ(report[0]["status"], "converted");
        EXPECT_EQ(report[1]["source"], (work.path() / "b.png").string());
        EXPECT_EQ(report[1]["status"], "converted");
        EXPECT_EQ(report[1]["output"], (out / "b.png").string());
        EXPECT_NE(report[1]["note"].get<std::string>().find("stopped"), std::string::npos);
        EXPECT_TRUE(RunProgram({"identify", (out / "a.jpg").string()}));
        EXPECT_TRUE(RunProgram({"identify", (out / "b.png").string()}));
        EXPECT_EQ(FolderNames(tmp), std::vector<std::string>{});
        // The journal names both: undo removes them.
        BatchRun undo = RunBatchTool({"--undo"}, scratch.path(), setup);
        EXPECT_EQ(undo.exit, 0) << undo.err;
        EXPECT_EQ(FolderNames(out), std::vector<std::string>{});
    }
}

// Whether the process is gone (or a zombie no one has reaped yet: it runs no more).
bool Gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const size_t close = line.rfind(')');
    return close == std::string::npos || line.substr(close + 2, 1) == "Z";
}

// An optimizer's own child processes end with the run, however the run ends: a signal it handles,
// or SIGKILL, which it cannot.
TEST(Signals, TheOptimizersChildrenEndWithTheRun) {
    for (int signal : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        TempDir work, scratch;
        const fs::path bin = work.path() / "bin", started = work.path() / "started";
        const fs::path child = work.path() / "child", never = work.path() / "never";
        fs::create_directories(bin);
        fs::create_symlink(TAMSEL_STAND_IN_TOOL, bin / "pngcrush");
        SaveImage(MakePattern(64, 48), work.path() / "b.png", "pngsave");
        BatchSetup setup;
        setup.env["PATH"] = bin.string() + ":" + std::getenv("PATH");
        setup.env["XDG_STATE_HOME"] = (work.path() / "state").string();
        setup.env["TAMSEL_STAND_IN"] =
            "spawn=" + child.string() + ",mark=" + started.string() + ",await=" + never.string();
        BatchProcess process({(work.path() / "b.png").string(), "-o",
                              (work.path() / "out").string(), "--optimize", "png"},
                             scratch.path(), setup);
        ASSERT_TRUE(WaitFor([&] { return fs::exists(started) && fs::exists(child); }, 30.0));
        const pid_t helper = std::stoi(ReadFile(child));
        ASSERT_FALSE(Gone(helper));
        ASSERT_EQ(kill(process.pid(), signal), 0);
        process.Wait();
        EXPECT_TRUE(WaitFor([&] { return Gone(helper); }, 10.0));
        if (!Gone(helper)) kill(helper, SIGKILL);
    }
}

TEST(Paths, LongerThanTheSystemTakesAreErrors) {
    TempDir work, scratch;
    SaveImage(MakePattern(32, 24), work.path() / "a.png", "pngsave");
    const std::string deep = (work.path() / std::string(200, 'd')).string();
    std::string tooLong = deep;
    while (tooLong.size() <= 4096) tooLong += "/" + std::string(200, 'x');

    // A destination longer than PATH_MAX: a usage error with the reason.
    BatchRun run = RunBatchTool({(work.path() / "a.png").string(), "-o", tooLong}, scratch.path());
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit, 2);
    EXPECT_NE(run.err.find("cannot write into the destination folder"), std::string::npos)
        << run.err;

    // A source longer than PATH_MAX: that source fails, the others are converted.
    run = RunBatchTool({tooLong + "/b.png", (work.path() / "a.png").string(), "-o",
                        (work.path() / "out").string(), "--json"},
                       scratch.path());
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit, 1);
    const nlohmann::json report = nlohmann::json::parse(run.out);
    ASSERT_EQ(report.size(), 2u) << run.out;
    EXPECT_EQ(report[0]["status"], "failed");
    EXPECT_EQ(report[0]["error"], "File name too long");
    EXPECT_EQ(report[1]["status"], "converted");
}

}  // namespace
}  // namespace tamsel::test
