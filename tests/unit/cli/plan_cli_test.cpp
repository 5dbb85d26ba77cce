// tamsel-batch with plans: a dry run writes nothing, skip resumes a killed run, shards under GNU
// parallel write what one run writes, and undo gives back what a run replaced.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "batchtool.h"
#include "images.h"
#include "testsupport.h"

namespace tamsel::test {
namespace {

namespace fs = std::filesystem;

// Every file below root by name, with its pixels as ImageMagick sees them (a hash of the
// decoded pixels) for images, and the bytes for anything else.
std::map<std::string, std::string> Files(const fs::path& root) {
    std::map<std::string, std::string> files;
    if (!fs::exists(root)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = entry.path().lexically_relative(root).string();
        if (!entry.is_regular_file()) {
            files[name] = "folder";
            continue;
        }
        std::optional<std::string> pixels =
            RunProgram({"identify", "-format", "%wx%h %x %#", entry.path().string()});
        files[name] = pixels ? *pixels : "bytes " + ReadFile(entry.path());
    }
    return files;
}

// Bytes and modification times of everything below root.
std::map<std::string, std::string> Tree(const fs::path& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        ::lstat(entry.path().c_str(), &st);
        tree[entry.path().lexically_relative(root).string()] =
            std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) +
            (entry.is_regular_file() ? ReadFile(entry.path()) : "");
    }
    return tree;
}

// How many entries of a --json report have each status.
std::map<std::string, size_t> Statuses(const std::string& report) {
    std::map<std::string, size_t> counts;
    for (const auto& entry : nlohmann::json::parse(report)) ++counts[entry["status"]];
    return counts;
}

class PlanCli : public ::testing::Test {
  protected:
    // One name in many folders (numbered outputs, as the run is flat), and a broken file.
    void MakeSources(int count, int width = 60) {
        for (int i = 0; i < count; ++i)
            MakeJpegWithExif(in / ("f" + std::to_string(i)) / "x.jpg", width + 10 * i, 40);
        MakeJpegWithExif(in / "sub" / "deep" / "y.jpg", 50, 30);
        MakeJpegWithExif(work / "whole.jpg", 400, 300);
        const std::string jpeg = ReadFile(work / "whole.jpg");
        WriteFile(in / "broken.jpg", jpeg.substr(0, jpeg.size() / 2));  // fails past its header
        fs::remove(work / "whole.jpg");
    }
    std::vector<std::string> Args(const fs::path& out, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {in.string(), "-o",         out.string(), "-t",
                                         "png",       "--optimize", "none",       "--flat"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    BatchRun Batch(const std::vector<std::string>& args) {
        return RunBatchTool(args, scratch.path(), setup);
    }

    TempDir scratch, work, home;
    const fs::path in = work / "in";
    BatchSetup setup = [this] {
        BatchSetup s;
        s.env = {{"XDG_STATE_HOME", (home / "state").string()},
                 {"XDG_DATA_HOME", (home / "data").string()}};
        return s;
    }();
};

TEST_F(PlanCli, ADryRunWritesNothingAndPrintsThePlan) {
    MakeSources(4);
    const fs::path out = work / "out";
    fs::create_directories(out);
    WriteFile(out / "x.png", "an older file");
    const auto before = Tree(work.path());  // 4 x.jpg, y.jpg and the broken file

    BatchRun text = Batch(Args(out, {"--dry-run"}));
    EXPECT_EQ(text.exit, 0) << text.err;
    EXPECT_EQ(Lines(text.out).size(), 6u) << text.out;
    EXPECT_NE(text.out.find("renamed "), std::string::npos) << text.out;
    EXPECT_NE(text.err.find("nothing written"), std::string::npos) << text.err;

    BatchRun json = Batch(Args(out, {"--dry-run", "--json", "--overwrite"}));
    EXPECT_EQ(json.exit, 0) << json.err;
    const nlohmann::json plan = nlohmann::json::parse(json.out);
    EXPECT_EQ(plan["version"], 2);
    EXPECT_EQ(plan["summary"]["replace"], 1);
    EXPECT_EQ(plan["entries"].size(), 6u);
    EXPECT_EQ(Tree(work.path()), before);      // byte for byte, dates too
    EXPECT_FALSE(fs::exists(home / "state"));  // no journal either

    // A plan that names files outside the destination is refused before anything is written.
    nlohmann::json hostile = plan;
    hostile["entries"][0]["folder"] = "../escaped";
    WriteFile(work / "hostile.json", hostile.dump());
    BatchRun refused = Batch({"--from-plan", (work / "hostile.json").string()});
    EXPECT_EQ(refused.exit, 2);
    EXPECT_NE(refused.err.find("outside the destination"), std::string::npos) << refused.err;
    EXPECT_EQ(Tree(work.path()).size(), before.size() + 1);  // the plan file only
}

// A run killed half-way, run again with skip, ends as one uninterrupted run: the same names and
// pixels, nothing converted twice, a leftover temporary not taken for an output.
TEST_F(PlanCli, SkipResumesAKilledRun) {
    MakeSources(12, 400);
    const fs::path whole = work / "whole", resumed = work / "resumed";
    EXPECT_EQ(Batch(Args(whole, {"-j", "1"})).exit, 1);  // the broken file

    {
        BatchProcess run(Args(resumed, {"-j", "1"}), scratch.path(), setup);
        for (int i = 0; i < 2000 && run.Running(); ++i) {
            if (fs::exists(resumed) && FolderNames(resumed).size() >= 4) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        run.Kill();
        run.Wait();
    }
    // What a kill in the middle of publishing leaves: a hidden temporary under the next name.
    WriteFile(resumed / ".x 5.png.tmp-AbC123", "half a file");
    const size_t before = FolderNames(resumed).size();
    EXPECT_LT(before, 14u) << "the run ended before it was killed";

    BatchRun again = Batch(Args(resumed, {"-j", "2", "--existing", "skip", "--json"}));
    EXPECT_EQ(again.exit, 1) << again.err;
    EXPECT_EQ(Statuses(again.out)["skipped"], before - 1);  // nothing converted twice
    fs::remove(resumed / ".x 5.png.tmp-AbC123");
    EXPECT_EQ(Files(resumed), Files(whole));

    // Once more: nothing left to do.
    BatchRun idle = Batch(Args(resumed, {"--existing", "skip", "--json"}));
    EXPECT_EQ(Statuses(idle.out)["converted"], 0u);
    EXPECT_EQ(Files(resumed), Files(whole));
}

TEST_F(PlanCli, FourShardsUnderGnuParallelWriteWhatOneRunWrites) {
    if (!RunProgram({"parallel", "--version"})) GTEST_SKIP() << "GNU parallel is not installed";
    MakeSources(9);
    const fs::path one = work / "one", sharded = work / "sharded";
    fs::create_directories(sharded);
    WriteFile(sharded / "x.png", "taken before the run");
    fs::create_directories(one);
    WriteFile(one / "x.png", "taken before the run");
    EXPECT_EQ(Batch(Args(one)).exit, 1);

    const fs::path plan = work / "plan.json";
    EXPECT_EQ(Batch(Args(sharded, {"--dry-run", "--plan", plan.string()})).exit, 0);
    BatchSetup parallel = setup;
    parallel.program = "/usr/bin/parallel";
    BatchRun shards = RunBatchTool({"--will-cite", TAMSEL_BATCH_PATH, "--from-plan", plan.string(),
                                    "--shard", "{}/4", ":::", "0", "1", "2", "3"},
                                   scratch.path(), parallel);
    EXPECT_EQ(shards.exit, 1) << shards.err;  // one shard has the broken file
    EXPECT_EQ(Files(sharded), Files(one));

    // A shard run again with skip does nothing.
    const auto done = Files(sharded);
    BatchRun again =
        Batch({"--from-plan", plan.string(), "--shard", "2/4", "--existing", "skip", "--json"});
    EXPECT_EQ(Statuses(again.out)["converted"], 0u) << again.err;
    EXPECT_EQ(Statuses(again.out)["skipped"], 3u) << again.out;  // entries 2, 6 and 10
    EXPECT_EQ(Files(sharded), done);
}

// The same run through every door that runs a plan: a direct run, the plan a dry run writes run
// with --from-plan, and four shards of it under GNU parallel write the same files, with resize,
// resolution, format, quality, size limit, naming and mirrored sub-folders that are not the
// defaults, into destinations that do not exist yet.
TEST_F(PlanCli, EveryDoorWritesWhatTheDirectRunWrites) {
    if (!RunProgram({"parallel", "--version"})) GTEST_SKIP() << "GNU parallel is not installed";
    for (const char* folder : {"a", "b", "b/deep"}) {
        MakeJpegWithExif(in / folder / "x.jpg", 640, 480);
        MakeJpegWithExif(in / folder / "y.jpg", 480, 640);
    }
    MakeJpegWithExif(in / "x.jpg", 800, 600);
    const std::vector<std::string> options = {
        "--scale",     "fit",     "--unit",     "px",         "--width",  "200",        "--height",
        "150",         "--dpi",   "150",        "-t",         "jpeg",     "-q",         "65",
        "--max-bytes", "6K",      "--prefix",   "p-",         "--suffix", "-s",         "--counter",
        "before",      "--zeros", "3",          "--start",    "7",        "--optimize", "none",
        "--colour",    "srgb",    "--metadata", "no-location"};
    auto run = [&](const fs::path& out, std::vector<std::string> extra) {
        std::vector<std::string> args = {in.string(), "-o", out.string()};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), extra.begin(), extra.end());
        return Batch(args);
    };
    const fs::path direct = work / "direct", replayed = work / "replayed",
                   sharded = work / "sharded";
    ASSERT_EQ(run(direct, {}).exit, 0);
    const auto expected = Files(direct);
    ASSERT_EQ(expected.size(), 10u);  // 7 files and 3 folders
    // Sub-folders mirrored, the counter in list order after the top folder's file.
    ASSERT_TRUE(expected.count("b/deep/0013p-y-s.jpg")) << ::testing::PrintToString(expected);
    EXPECT_EQ(expected.at("a/0008p-x-s.jpg").substr(0, 12), "200x150 150 ");
    EXPECT_EQ(expected.at("a/0009p-y-s.jpg").substr(0, 12), "112x150 150 ");
    EXPECT_LE(fs::file_size(direct / "0007p-x-s.jpg"), 6u * 1024);

    // The dry run's plan names the mirrored folders as the direct run writes them.
    const fs::path plan = work / "plan.json", plan4 = work / "plan4.json";
    ASSERT_EQ(run(replayed, {"--dry-run", "--plan", plan.string()}).exit, 0);
    EXPECT_FALSE(fs::exists(replayed));
    ASSERT_EQ(Batch({"--from-plan", plan.string()}).exit, 0);
    EXPECT_EQ(Files(replayed), expected);

    ASSERT_EQ(run(sharded, {"--dry-run", "--plan", plan4.string()}).exit, 0);
    BatchSetup parallel = setup;
    parallel.program = "/usr/bin/parallel";
    BatchRun shards = RunBatchTool({"--will-cite", TAMSEL_BATCH_PATH, "--from-plan", plan4.string(),
                                    "--shard", "{}/4", ":::", "0", "1", "2", "3"},
                                   scratch.path(), parallel);
    EXPECT_EQ(shards.exit, 0) << shards.err;
    EXPECT_EQ(Files(sharded), expected);
}

// A plan that cannot be read whole is refused before anything is written, naming what is wrong.
TEST_F(PlanCli, ADamagedPlanIsRefusedWholeWithTheKey) {
    MakeJpegWithExif(in / "a" / "x.jpg", 64, 48);
    const fs::path out = work / "out", plan = work / "plan.json";
    ASSERT_EQ(Batch(Args(out, {"--dry-run", "--plan", plan.string()})).exit, 0);
    const std::string good = ReadFile(plan);
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
        return text;
    };
    const struct {
        std::string text;
        const char* named;
    } cases[] = {
        {replaced("\"maxBytes\": \"\"", "\"maxBytes\": \"12Q\""), "maxBytes"},
        {replaced("\"maxBytes\": \"\"", "\"maxBytes\": 12"), "maxBytes"},
        {replaced("\"quality\":", "\"qualty\": 1, \"quality\":"), "qualty"},
        {replaced("\"width\": \"100\"", "\"width\": \"-3\""), "width"},
        {replaced("\"outputType\": 7", "\"outputType\": 15"), "outputType"},
        {replaced("\"sharpen\": 0,", ""), "sharpen"},
        {replaced("\"destination\":", "\"destination\": \"/tmp\", \"destination\":"),
         "destination"},
        {replaced("\"index\": 0,", "\"index\": 0, \"index\": 0,"), "index"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        WriteFile(plan, c.text);
        BatchRun run = Batch({"--from-plan", plan.string()});
        EXPECT_EQ(run.exit, 2);
        EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST_F(PlanCli, UndoPutsBackWhatTheRunReplacedAndLeavesLaterWorkAlone) {
    MakeSources(3);
    const fs::path out = work / "out";
    fs::create_directories(out);
    const std::string original = ReadFile(in / "f0" / "x.jpg");  // a real picture, replaced
    WriteFile(out / "x.png", original);
    WriteFile(out / "y.png", "older y");
    const auto before = Tree(out);

    BatchRun run = Batch(Args(out, {"--overwrite"}));
    EXPECT_EQ(run.exit, 1) << run.err;
    EXPECT_NE(ReadFile(out / "x.png"), original);
    ASSERT_TRUE(fs::exists(out / "x 1.png"));
    // Later work on one output.
    WriteFile(out / "x 1.png", ReadFile(out / "x 1.png") + "edited");

    BatchRun list = Batch({"--list-runs"});
    EXPECT_EQ(Lines(list.out).size(), 1u) << list.out;
    EXPECT_NE(list.out.find("2 replaced"), std::string::npos) << list.out;

    BatchRun undo = Batch({"--undo"});
    EXPECT_EQ(undo.exit, 0) << undo.err;
    EXPECT_NE(undo.err.find("x 1.png: left alone"), std::string::npos) << undo.err;
    EXPECT_EQ(ReadFile(out / "x.png"), original);  // byte for byte from the Trash
    EXPECT_EQ(ReadFile(out / "y.png"), "older y");
    auto after = Tree(out);
    EXPECT_TRUE(after.count("x 1.png"));
    after.erase("x 1.png");
    EXPECT_EQ(after, before);  // dates too
    EXPECT_TRUE(FolderNames(home / "data" / "Trash" / "files").empty());

    EXPECT_EQ(Batch({"--undo"}).exit, 1);  // nothing left to undo

    // A damaged journal is refused whole.
    BatchRun second = Batch(Args(out, {"--overwrite"}));
    const auto written = Tree(out);
    for (const fs::path& journal : fs::directory_iterator(home / "state" / "tamsel" / "runs")) {
        const std::string text = ReadFile(journal);
        if (text.find("\"undone\"") != std::string::npos) continue;
        // A step cut short in the middle (a run only ever cuts its last line short).
        const size_t second = text.find('\n') + 1;
        WriteFile(journal, text.substr(0, second) + "{\"publish\":{\"pa\n" + text.substr(second));
    }
    BatchRun refused = Batch({"--undo"});
    EXPECT_EQ(refused.exit, 1);
    EXPECT_NE(refused.err.find("damaged journal"), std::string::npos) << refused.err;
    EXPECT_EQ(Tree(out), written);
}

// A symbolic link under an output's name is replaced as a file would be: the link itself goes
// to the Trash and comes back on undo; what it points to is never written through or lost.
TEST_F(PlanCli, AReplacedSymbolicLinkGoesToTheTrashAsTheLinkAndComesBack) {
    MakeSources(1);
    const fs::path out = work / "out", target = work / "target.png", gone = work / "gone.png";
    fs::create_directories(out);
    WriteFile(target, "what the link points to");
    fs::create_symlink(target, out / "x.png");
    fs::create_symlink(gone, out / "y.png");  // points nowhere

    BatchRun run = Batch(Args(out, {"--overwrite", "--json"}));
    EXPECT_EQ(run.exit, 1) << run.err;  // the broken file
    EXPECT_EQ(Statuses(run.out)["converted"], 2u) << run.out;
    for (const char* name : {"x.png", "y.png"}) {
        EXPECT_FALSE(fs::is_symlink(out / name)) << name;
        EXPECT_TRUE(RunProgram({"identify", (out / name).string()})) << name;
    }
    EXPECT_EQ(ReadFile(target), "what the link points to");
    EXPECT_FALSE(fs::exists(gone));
    const fs::path trash = home / "data" / "Trash" / "files";
    EXPECT_EQ(fs::read_symlink(trash / "x.png"), target);
    EXPECT_EQ(fs::read_symlink(trash / "y.png"), gone);

    BatchRun undo = Batch({"--undo"});
    EXPECT_EQ(undo.exit, 0) << undo.err;
    EXPECT_EQ(fs::read_symlink(out / "x.png"), target);
    EXPECT_EQ(fs::read_symlink(out / "y.png"), gone);
    EXPECT_EQ(ReadFile(target), "what the link points to");
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_TRUE(FolderNames(trash).empty());
}

}  // namespace
}  // namespace tamsel::test
