// The tool runner, tool lookup, argument lists and scratch files of the optimizer workers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "optimize/agents.h"
#include "testsupport.h"

namespace tamsel {
namespace {

using test::Lines;
using test::ReadFile;
using test::ScopedEnv;
using test::TempDir;

// The fake tool takes its orders from the environment variable TAMSEL_FAKE_TOOL: "exit=7" must
// come back as status 7, and "log=PATH" writes the received arguments to a file, one per line and
// argument zero first.
const std::filesystem::path kFakeTool = TAMSEL_FAKE_TOOL;
const std::filesystem::path kSpacedFakeTool = TAMSEL_FAKE_TOOL_SPACED;

TEST(LaunchTask, ReturnsTheExitStatusOrMinusOne) {
    // 255 and -1 have to stay apart: 255 is a real exit status, while -1 stands for a tool that
    // crashed or could not be started.
    const std::pair<std::string, int> cases[] = {
        {"exit=0", 0},     {"exit=1", 1}, {"exit=7", 7},
        {"exit=255", 255}, {"crash", -1}, {"stdin", 0},  // standard input is /dev/null
    };
    for (const auto& [script, expected] : cases) {
        ScopedEnv env("TAMSEL_FAKE_TOOL", script);
        EXPECT_EQ(LaunchTask(kFakeTool, {"Tool"}), expected) << script;
    }
    TempDir dir;
    // Three paths that cannot be executed: a missing file, a folder and an empty path. They give
    // -1 like a crash does, so a caller needs no separate error path.
    EXPECT_EQ(LaunchTask(dir / "missing-tool", {"Tool"}), -1);
    EXPECT_EQ(LaunchTask(dir.path(), {"Tool"}), -1);
    EXPECT_EQ(LaunchTask({}, {"Tool"}), -1);
}

TEST(LaunchTask, PassesEveryArgumentVerbatimWithoutAShell) {
    TempDir dir;
    // Argument zero is part of the list, and the empty string must arrive as an argument of its
    // own. A shell would run "$(touch pwned)" and leave a file in the working directory, which the
    // last check looks for.
    const std::vector<std::string> arguments{"PngCrush",   "two words", "",      "$(touch pwned)",
                                             "; rm -rf x", "-m5.jpg",   "'\"*?", "Ünïcødé"};
    for (const auto& tool : {kFakeTool, kSpacedFakeTool}) {
        ScopedEnv env("TAMSEL_FAKE_TOOL", "log=" + (dir / "args").string());
        ASSERT_EQ(LaunchTask(tool, arguments), 0) << tool;
        EXPECT_EQ(Lines(ReadFile(dir / "args")), arguments) << tool;
    }
    EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST(LaunchTask, KillsAToolThatRunsPastItsTimeLimit) {
    TempDir dir;
    ScopedEnv env("TAMSEL_FAKE_TOOL", "leftover,hang");
    const auto start = std::chrono::steady_clock::now();
    ToolRun run = RunTool(kFakeTool, {"JpegOptim", (dir / "x.jpg").string()}, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    // The status alone does not tell a timeout from a crash, as both give -1; timedOut makes the
    // difference.
    EXPECT_EQ(run.status, -1);
    EXPECT_TRUE(run.timedOut);
    // This has to hold before the next check, because kill() takes zero and negative numbers as
    // process groups. Signal 0 sends nothing and would still find a zombie, so -1 shows that the
    // runner waited for its child.
    EXPECT_GT(run.pid, 0);
    EXPECT_EQ(kill(run.pid, 0), -1);  // reaped, not left running
}

TEST(FindExecutable, SearchesOnlyAbsolutePathEntries) {
    TempDir dir;
    std::filesystem::create_directories(dir / "bin");
    std::filesystem::copy_file(kFakeTool, dir / "bin" / "fake-optimizer");
    test::WriteFile(dir / "bin" / "not-executable", "data");
    // The same folder as dir / "bin", spelt relative to the working directory, so this entry would
    // lead to the tool if relative entries were searched.
    const std::string cwdEntry = std::filesystem::relative(dir / "bin").string();

    // The empty entry, the relative one and "." come before the absolute one, so the search has to
    // pass over them and go on.
    ScopedEnv path("PATH", ":" + cwdEntry + ":.:" + (dir / "bin").string());
    EXPECT_EQ(FindExecutable("fake-optimizer"), dir / "bin" / "fake-optimizer");
    EXPECT_EQ(FindExecutable("not-executable"), std::filesystem::path());
    EXPECT_EQ(FindExecutable("no-such-tool"), std::filesystem::path());
    EXPECT_EQ(FindExecutable(kSpacedFakeTool.string()), kSpacedFakeTool);

    ScopedEnv relativeOnly("PATH", ".:" + cwdEntry);
    EXPECT_EQ(FindExecutable("fake-optimizer"), std::filesystem::path());
}

TEST(ToolArguments, AreExactAndUseAbsolutePaths) {
    const std::filesystem::path scratch = "/tmp/tamsel.JPEGOptimAgent.1.2.temp";
    EXPECT_EQ(JpegOptimArguments(false, scratch),
              (std::vector<std::string>{"JpegOptim", "-q", "--", scratch.string()}));
    EXPECT_EQ(JpegOptimArguments(true, scratch),
              (std::vector<std::string>{"JpegOptim", "--strip-all", "--keep-icc", "-q", "--",
                                        scratch.string()}));
    // Input first, then output. After argument zero and three options they stand at indexes 4 and
    // 5, which the checks below rely on.
    EXPECT_EQ(PngCrushArguments("/out/a b.png", "/tmp/s.temp"),
              (std::vector<std::string>{"PngCrush", "-try10", "-q", "-reduce", "/out/a b.png",
                                        "/tmp/s.temp"}));
    // A relative name that looks like an option reaches the tool as an absolute path.
    auto arguments = PngCrushArguments("-m5.png", "-o.png");
    EXPECT_EQ(arguments[4], (std::filesystem::current_path() / "-m5.png").string());
    EXPECT_EQ(arguments[5], (std::filesystem::current_path() / "-o.png").string());
    EXPECT_EQ(JpegOptimArguments(false, "-m5.jpg").back(),
              (std::filesystem::current_path() / "-m5.jpg").string());
}

TEST(FileByteSize, IsZeroForMissingEmptyAndNonFiles) {
    TempDir dir;
    test::WriteFile(dir / "five", "12345");
    test::WriteFile(dir / "empty", "");
    // Zero means both "empty" and "no such file"; a caller cannot tell them apart from the size.
    EXPECT_EQ(File::fileByteSize(dir / "five"), 5u);
    EXPECT_EQ(File::fileByteSize(dir / "empty"), 0u);
    EXPECT_EQ(File::fileByteSize(dir / "missing"), 0u);
    EXPECT_EQ(File::fileByteSize(dir.path()), 0u);
}

// The two numbers of a scratch name "tamsel.<class>.<mix>.<counter>.temp".
std::pair<uint32_t, uint32_t> NumbersOf(const std::filesystem::path& scratch) {
    std::string name = scratch.stem().string();  // without ".temp"
    // Searching from the right needs no knowledge of the class name. In
    // "tamsel.JPEGOptimAgent.beef.1000" the dots are found at 26 and 21, which gives 0xbeef and
    // 0x1000.
    const size_t counterDot = name.rfind('.'), mixDot = name.rfind('.', counterDot - 1);
    return {static_cast<uint32_t>(
                std::stoul(name.substr(mixDot + 1, counterDot - mixDot - 1), nullptr, 16)),
            static_cast<uint32_t>(std::stoul(name.substr(counterDot + 1), nullptr, 16))};
}
uint32_t CounterOf(const std::filesystem::path& scratch) {
    return NumbersOf(scratch).second;
}

TEST(TempPath, NamesAreExclusiveCountedAndSeededByTheProcessId) {
    EXPECT_EQ(TempFileName("JPEGOptimAgent", 0xbeef, 0x1000),
              "tamsel.JPEGOptimAgent.beef.1000.temp");
    EXPECT_EQ(TempFileName("VexPngCrushAgent", 0, 0xffffffff),
              "tamsel.VexPngCrushAgent.0.ffffffff.temp");

    TempDir dir;
    ScopedEnv tmp("TMPDIR", dir.path().string());
    File job(dir / "out.jpg");
    JPEGOptimAgent first(job, 100, false, {});
    JPEGOptimAgent second(job, 100, false, {});

    auto a = first.tempPath();
    auto b = second.tempPath();
    ASSERT_TRUE(a.ok() && b.ok()) << a.message() << b.message();
    EXPECT_EQ(a->path().parent_path(), dir.path());
    EXPECT_NE(a->path(), b->path());
    // Two agents draw from one counter, so their names differ even when class and job are the
    // same.
    EXPECT_EQ(CounterOf(b->path()), CounterOf(a->path()) + 1);
    // The shift gives neighbouring process ids starting points 4096 apart: 5 starts at 20480 and 6
    // at 24576. The subtraction below is unsigned, so a counter before the seed wraps to a huge
    // number and fails too.
    const uint32_t seed = static_cast<uint32_t>(getpid()) << 12;
    EXPECT_LT(CounterOf(a->path()) - seed, 1000u);  // this process's sequence, near its start
    EXPECT_TRUE(a->path().filename().string().starts_with("tamsel.JPEGOptimAgent."));

    struct stat info {};
    ASSERT_EQ(stat(a->path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A name already taken (by anything) is skipped, never opened.
    const std::string taken =
        TempFileName("JPEGOptimAgent", NumbersOf(a->path()).first, CounterOf(b->path()) + 1);
    test::WriteFile(dir / taken, "someone else's");
    auto c = first.tempPath();
    ASSERT_TRUE(c.ok());
    // With a at n and b at n + 1, the planted file holds n + 2, so the next free name is n + 3.
    // The collision needs the first agent to use the same mix number again.
    EXPECT_EQ(CounterOf(c->path()), CounterOf(b->path()) + 2);
    EXPECT_EQ(ReadFile(dir / taken), "someone else's");

    // Scratch files remove themselves.
    const auto path = a->path();
    { auto moved = std::move(*a); }
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace tamsel
