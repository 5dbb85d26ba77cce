// The plan of a run: it names what the run then does, writes nothing itself, survives its file
// exactly, and plan files that are not ours or reach outside the destination are refused.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "images.h"
#include "tamsel/batch/plan.h"
#include "tamsel/batch/run.h"
#include "tamsel/encode/formats.h"
#include "tamsel/engine/engine.h"
#include "tamsel/imagelist/imagelist.h"
#include "testsupport.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Follows a run plan through its life. MakeRunPlan decides an action and output for each list
// item, RunPlannedBatch carries the decisions out, and the plan can go to a JSON file and back in
// between. SkipFinishedEntries marks entries already done when a run is resumed, and ShardEntries
// divides the entries among several jobs. The tests compare plan, results and folder contents,
// using picture widths to tell which source a file came from.
class Quiet : public RunObserver {};

// Every path below root with its bytes and modification time: what "unchanged" means.
std::map<std::string, std::string> Tree(const fs::path& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // lstat describes a symbolic link itself, so swapping or touching a link shows up even
        // when its target stays the same.
        struct stat st {};
        ::lstat(entry.path().c_str(), &st);
        // Nanoseconds are included so that a rewrite within the same second is still noticed.
        std::string state =
            std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " ";
        if (entry.is_regular_file()) state += test::ReadFile(entry.path());
        // Folders are entered too, with their time alone, so a newly made empty folder also makes
        // two snapshots differ.
        tree[entry.path().lexically_relative(root).string()] = state;
    }
    return tree;
}

// The engine has to be up before any picture is made, and a failed assertion in SetUp keeps the
// test body from running.
class Plan : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(InitializeEngine()); }

    // The width serves as the source's mark; the height is the same for all of them.
    fs::path Source(const fs::path& path, int width) {
        fs::create_directories(path.parent_path());
        test::SaveImage(test::MakePattern(width, 12), path, "pngsave");
        return path;
    }
    // The size given here is what the list claims and need not match the file. The plan works from
    // the claim, which lets a small picture stand in for an oversized one.
    static ImageListItem Item(const fs::path& file, std::optional<fs::path> parent = {},
                              float width = 0, float height = 0) {
        return ImageListItem{file, std::move(parent), width, height, 72};
    }
    static ImageConversion Request(const BatchOptions& options) {
        RequestCheck check = IsConversionOptionsValid(options);
        EXPECT_TRUE(check.ok());
        return check.checked->request;
    }

    TempDir src, dst;
};

// Every action kind, and the run doing exactly what its plan says, entry by entry.
TEST_F(Plan, TheRunDoesWhatThePlanSays) {
    const fs::path pics = src / "Pics";
    // The order matters: the first two items compete for x.png, item 3 has no file, and item 4
    // claims 5000 by 5000 pixels although its picture is 23 wide.
    const std::vector<ImageListItem> items = {
        Item(Source(pics / "x.png", 20), pics),
        Item(Source(src / "b" / "x.png", 21)),
        Item(Source(pics / "deep" / "y.png", 22), pics),
        Item(src / "missing.png"),
        Item(Source(src / "huge.png", 23), {}, 5000, 5000),
        Item(Source(src / "z.png", 25)),
    };
    struct Case {
        const char* name;
        int32_t existing;
        int32_t outputType;
        std::vector<PlanAction> actions;
        std::vector<std::string> outputs;  // relative; empty for failures
    };
    using A = PlanAction;
    // x.png, x 1.png and z.png are taken beforehand. Numbering therefore gives the first two items
    // x 2 and x 3. When replacing, item 0 claims x.png, so item 1 may not write it as well and
    // moves past the existing x 1 to x 2. When skipping, item 0 still claims x.png, so item 1 is
    // matched against x 1.png, finds it there and is skipped too.
    const std::vector<Case> cases = {
        {"number",
         existing_files::kNumber,
         7,
         {A::Renamed, A::Renamed, A::Create, A::Fail, A::Fail, A::Renamed},
         {"x 2.png", "x 3.png", "deep/y.png", "", "", "z 1.png"}},
        {"replace",
         existing_files::kReplace,
         7,
         {A::Replace, A::Renamed, A::Create, A::Fail, A::Fail, A::Replace},
         {"x.png", "x 2.png", "deep/y.png", "", "", "z.png"}},
        {"skip",
         existing_files::kSkip,
         7,
         {A::Skip, A::Skip, A::Create, A::Fail, A::Fail, A::Skip},
         {"x.png", "x 1.png", "deep/y.png", "", "", "z.png"}},
        {"cannot write",
         existing_files::kNumber,
         output_type::kCameraRaw,
         {A::Fail, A::Fail, A::Fail, A::Fail, A::Fail, A::Fail},
         {"", "", "", "", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir out;
        // Taken before the run: x.png, x 1.png and z.png.
        for (const char* name : {"x.png", "x 1.png", "z.png"})
            test::SaveImage(test::MakePattern(5, 5), out / name, "pngsave");
        BatchOptions o;
        o.outputType = c.outputType;
        o.optimization = 0;
        // Item 4 claims 25,000,000 pixels, well over this limit. The items listed with a size of 0
        // are not refused for it.
        o.maxPixels = 1'000'000;
        o.existing = c.existing;
        // Kept in agreement with existing, so that the two options do not ask for different
        // things.
        o.overwrite = c.existing == existing_files::kReplace;
        const ImageConversion request = Request(o);
        // Made while the folder holds only the three old files. The run below gets this plan and
        // not the items, so it has to follow these decisions.
        const RunPlan plan = MakeRunPlan(items, o, request, out.path());
        ASSERT_EQ(plan.entries.size(), items.size());
        for (size_t i = 0; i < items.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(plan.entries[i].action, c.actions[i]);
            if (!c.outputs[i].empty()) {
                EXPECT_EQ(plan.entries[i].Output().lexically_relative(out.path()), c.outputs[i]);
            }
        }
        // Checked in every case, including the one whose format cannot be written: a missing file
        // and an oversized picture must still be named as the reason there.
        EXPECT_NE(plan.entries[3].reason.find("No such file"), std::string::npos);
        EXPECT_NE(plan.entries[4].reason.find("limit"), std::string::npos);

        Quiet quiet;
        // With an empty second argument the whole plan is run, one result for each entry.
        const RunSummary summary = RunPlannedBatch(plan, {}, request, quiet);
        ASSERT_EQ(summary.results.size(), items.size());
        for (size_t i = 0; i < items.size(); ++i) {
            SCOPED_TRACE(i);
            const PlanEntry& e = plan.entries[i];
            const FileResult& r = summary.results[i];
            switch (e.action) {
                case A::Fail:
                    EXPECT_EQ(r.state, FileResult::State::Failed);
                    // The run must report the plan's own wording, so a preview and the run's
                    // result read the same.
                    EXPECT_EQ(r.error, e.reason);
                    break;
                case A::Skip:
                    EXPECT_EQ(r.state, FileResult::State::Skipped);
                    EXPECT_EQ(test::Load(e.Output()).width(), 5);  // untouched
                    break;
                // Create, Replace and Renamed all end in a converted file at the planned path.
                default:
                    EXPECT_EQ(r.state, FileResult::State::Converted) << r.error;
                    EXPECT_EQ(r.output, e.Output());
                    // The sources at 0, 1, 2 and 5 are 20 plus their index wide, so the width
                    // proves that the right source was written. Item 4 breaks that pattern but
                    // fails in every case and never gets here.
                    EXPECT_EQ(test::Load(e.Output()).width(), 20 + static_cast<int>(i));
            }
        }
    }
}

// "Keep the format" writes camera RAW files as JPEG. The listing's header reader notes which
// files are RAW (a DNG is a TIFF to look at); the plan goes by that and opens no file to tell.
TEST_F(Plan, KeptRawFilesArePlannedAsJpegByWhatTheListingFound) {
    test::MakeDng(src / "photo.dng");
    // Multiplying by 257 spreads 8-bit values over the full 16-bit range, since 255 * 257 = 65535.
    // The result is an ordinary 16-bit TIFF, which must not be taken for a RAW file.
    test::SaveImage((test::MakePattern(40, 30, 1) * 257).cast(VIPS_FORMAT_USHORT), src / "scan.tif",
                    "tiffsave");
    std::vector<ImageListItem> items;
    for (const char* name : {"photo.dng", "scan.tif"}) {
        // Built by the real listing code and not by hand, because this is the step that fills in
        // CameraRaw.
        std::optional<ImageListItem> item = MakeImageListItem(src / name, std::nullopt);
        ASSERT_TRUE(item) << name;
        items.push_back(*item);
    }
    EXPECT_TRUE(items[0].CameraRaw);
    EXPECT_FALSE(items[1].CameraRaw);
    BatchOptions o;
    o.outputType = output_type::kKeep;
    const RunPlan plan = MakeRunPlan(items, o, Request(o), dst.path());
    ASSERT_EQ(plan.entries.size(), 2u);
    EXPECT_EQ(plan.entries[0].Output().filename(), "photo.jpg");
    EXPECT_EQ(plan.entries[1].Output().filename(), "scan.tif");
    // An entry that says otherwise is believed (the TIFF inside): the file is not opened again.
    items[0].CameraRaw = false;
    EXPECT_EQ(MakeRunPlan(items, o, Request(o), dst.path()).entries[0].Output().filename(),
              "photo.tif");
}

// Planning looks and writes nothing: the destination tree stays as it was, byte for byte, and
// mirrored folders are not made.
TEST_F(Plan, PlanningWritesNothing) {
    // Item 0 needs the mirrored folder a, which the destination lacks, so planning that created
    // folders would be caught.
    const fs::path pics = src / "Pics";
    const std::vector<ImageListItem> items = {Item(Source(pics / "a" / "x.png", 20), pics),
                                              Item(Source(pics / "x.png", 21), pics)};
    test::SaveImage(test::MakePattern(5, 5), dst / "x.png", "pngsave");
    // Taken after the existing x.png is saved, so that file is part of what has to stay the same.
    const auto before = Tree(dst.path());
    for (int32_t existing :
         {existing_files::kNumber, existing_files::kReplace, existing_files::kSkip}) {
        BatchOptions o;
        o.outputType = 7;
        o.existing = existing;
        o.overwrite = existing == existing_files::kReplace;
        const RunPlan plan = MakeRunPlan(items, o, Request(o), dst.path());
        // The folder a does not exist yet, so its x.png is free and keeps the plain name under all
        // three policies.
        EXPECT_EQ(plan.entries[0].Output(), dst / "a" / "x.png");
        EXPECT_EQ(Tree(dst.path()), before);
    }
}

// Resuming a replacing plan: a symbolic link still under the output's name is the file to be
// replaced, whatever it points to; once an output has taken the name the entry is done.
TEST_F(Plan, ResumingKnowsALinkToBeReplacedByItsOwnInode) {
    const std::vector<ImageListItem> items = {Item(Source(src / "x.png", 20))};
    // Kept outside the destination, so the link's target is a different file from both the source
    // and the output.
    const fs::path pointed = Source(src / "pointed.png", 5);
    fs::create_symlink(pointed, dst / "x.png");
    BatchOptions o;
    o.outputType = 7;
    o.overwrite = true;
    RunPlan plan = MakeRunPlan(items, o, Request(o), dst.path());
    ASSERT_EQ(plan.entries[0].action, PlanAction::Replace);
    // The list holds the indexes of the entries to look at. The link is still the one seen when
    // the plan was made, so the entry remains to be done.
    SkipFinishedEntries(plan, {0});
    EXPECT_EQ(plan.entries[0].action, PlanAction::Replace);

    // Saved under another name and then renamed, because rename replaces the link itself, while
    // writing to x.png directly would follow the link and change pointed.png.
    Source(dst / "new.png", 20);
    fs::rename(dst / "new.png", dst / "x.png");
    // The name now belongs to a different file from the one recorded in the plan, which is how the
    // entry is known to be finished.
    SkipFinishedEntries(plan, {0});
    EXPECT_EQ(plan.entries[0].action, PlanAction::Skip);
}

// A plan file gives back the plan exactly, options and odd names included.
TEST_F(Plan, ThePlanFileGivesThePlanBack) {
    // The byte 0xff is not valid UTF-8, which JSON text requires, so the name has to be encoded in
    // some way to survive. The percent sign and the line break must come through that encoding
    // unchanged as well.
    const std::string odd = std::string("na\xff%me\n");
    const std::vector<ImageListItem> items = {Item(Source(src / (odd + ".png"), 20)),
                                              Item(Source(src / "b.png", 21))};
    BatchOptions o;
    o.outputType = 7;
    o.quality = 0.55;
    o.nameType = name_type::kPrefixSuffix;
    // Looks like an encoded space but is plain text, so reading the plan must not decode it.
    o.prefix = "p%20_";
    o.jobs = 3;
    o.existing = existing_files::kSkip;
    const RunPlan plan = MakeRunPlan(items, o, Request(o), dst.path());
    const fs::path file = dst / "plan.json";
    // Written into the destination only after the plan is made, so the file has no part in
    // choosing the names.
    ASSERT_TRUE(WritePlanFile(plan, file));
    Result<RunPlan> read = ReadPlanFile(file);
    ASSERT_TRUE(read) << read.message();
    EXPECT_EQ(read->destination, plan.destination);
    EXPECT_EQ(read->options.quality, o.quality);
    EXPECT_EQ(read->options.prefix, o.prefix);
    EXPECT_EQ(read->options.jobs, 3);
    EXPECT_EQ(ExistingFilesPolicy(read->options), existing_files::kSkip);
    ASSERT_EQ(read->entries.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(read->entries[i].source, plan.entries[i].source);
        EXPECT_EQ(read->entries[i].Output(), plan.entries[i].Output());
        EXPECT_EQ(read->entries[i].action, plan.entries[i].action);
        EXPECT_EQ(read->entries[i].counter, plan.entries[i].counter);
    }
    EXPECT_EQ(read->entries[0].Output().filename(), "p%20_" + odd + "1.png");  // counter 1
}

TEST(PlanFile, RefusesWhatIsNotOneOfOurPlans) {
    // FOLDER and BASE are placeholders that each test plan fills in; the rest is a valid entry.
    const std::string entry =
        R"({"index":0,"source":"/s/a.png","action":"create","counter":1,"folder":"FOLDER",)"
        R"("base":"BASE","extension":"png","number":0})";
    // Every option, as a plan holds them.
    RunPlan empty;
    empty.destination = "/d";
    // Taken from a plan that was really written out, so the template follows the set of options
    // without being edited by hand.
    const std::string options = nlohmann::json::parse(PlanToJson(empty))["options"].dump();
    // extra is pasted in straight after the first entry, so it has to bring its own leading comma.
    const auto plan = [&](std::string folder, std::string base, std::string extra = "") {
        std::string e = entry;
        e.replace(e.find("FOLDER"), 6, folder);
        e.replace(e.find("BASE"), 4, base);
        return R"({"format":"tamsel-run-plan","version":2,"destination":"/d","options":)" +
               options + R"(,"entries":[)" + e + extra + "]}";
    };
    // The template has to be accepted as it stands; otherwise the refusals below could come from a
    // mistake in it.
    ASSERT_TRUE(PlanFromJson(plan("sub", "a"))) << PlanFromJson(plan("sub", "a")).message();
    const std::string good = plan("sub", "a");
    // Each text is wrong in one way. The deep one nests 100,000 arrays, which the reader has to
    // turn down with an ordinary error instead of running out of stack. "sub/../.." starts inside
    // the destination and still ends above it.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"not JSON", "hello"},
        {"truncated", good.substr(0, good.size() / 2)},
        {"another program's", R"({"format":"other","version":1})"},
        {"another version", R"({"format":"tamsel-run-plan","version":1,"entries":[]})"},
        {"deep", std::string(100000, '[') + std::string(100000, ']')},
        {"up and out", plan("../elsewhere", "a")},
        {"up inside", plan("sub/../..", "a")},
        {"absolute folder", plan("/etc", "a")},
        {"slash in the name", plan("", "../a")},
        {"dot name", plan("", "..")},
        {"two entries one output", plan(
                                       "sub", "a",
                                       "," +
                                           [&] {
                                               std::string e = entry;
                                               e.replace(e.find("FOLDER"), 6, "sub");
                                               e.replace(e.find("BASE"), 4, "a");
                                               // The second entry gets an index of its own, so the
                                               // shared output is what remains to be refused.
                                               e.replace(e.find("\"index\":0"), 9, "\"index\":1");
                                               return e;
                                           }())},
        {"relative destination",
         R"({"format":"tamsel-run-plan","version":2,"destination":"d","entries":[]})"},
    };
    for (const auto& [name, text] : bad) {
        Result<RunPlan> read = PlanFromJson(text);
        EXPECT_FALSE(read) << name;
        if (!read) {
            EXPECT_FALSE(read.message().empty()) << name;
        }
    }

    // One file spelled two ways is still one output; a destination's trailing slash is no part
    // of its outputs' names.
    std::string second = entry;
    second.replace(second.find("FOLDER"), 6, "a/b");
    second.replace(second.find("BASE"), 4, "x");
    second.replace(second.find("\"index\":0"), 9, "\"index\":1");
    // a//b and a/b name the same folder, so both entries would write a/b/x.png.
    EXPECT_FALSE(PlanFromJson(plan("a//b", "x", "," + second)));
    std::string slashed = plan("a//b", "x");
    // Replaces the first "/d" in the text, which is the destination, as it comes before the
    // options and entries.
    slashed.replace(slashed.find("\"/d\""), 4, "\"/d/\"");
    Result<RunPlan> read = PlanFromJson(slashed);
    ASSERT_TRUE(read) << read.message();
    // Both the destination's trailing slash and the doubled one in the folder are gone from the
    // path.
    EXPECT_EQ(read->entries[0].Output().string(), "/d/a/b/x.png");
}

TEST(PlanFile, ShardsTakeEveryNthEntryAndAutoReadsTheSchedulersIndex) {
    RunPlan plan;
    plan.entries.resize(10);
    // Shard numbers count from 0, so shard 2 of 4 takes entries 2 and 6; the next would be 10,
    // past the end of the ten.
    Result<Shard> shard = ParseShard("2/4");
    ASSERT_TRUE(shard);
    EXPECT_EQ(ShardEntries(plan, *shard), (std::vector<size_t>{2, 6}));
    // Static, so that the lambda can read them without a capture and sees each new value set
    // between the calls.
    static const char* slurm = nullptr;
    static const char* kubernetes = nullptr;
    const auto env = [](const char* name) -> const char* {
        return std::string(name) == "SLURM_ARRAY_TASK_ID"    ? slurm
               : std::string(name) == "JOB_COMPLETION_INDEX" ? kubernetes
                                                             : nullptr;
    };
    kubernetes = "3";
    EXPECT_EQ(ParseShard("auto/4", env)->index, 3u);
    // Kubernetes' variable is still set to 3 here, so the result of 1 shows that Slurm's index
    // comes first when both exist.
    slurm = "1";
    EXPECT_EQ(ParseShard("auto/4", env)->index, 1u);
    // Out of range for 4 shards, which allow 0 to 3. The valid Kubernetes index is not used in its
    // place.
    slurm = "4";
    EXPECT_FALSE(ParseShard("auto/4", env));
    // The index must be a number below the count, so 4/4 and 0/0 fail, as do a missing count, a
    // sign and stray letters.
    for (const char* wrong : {"4/4", "1", "a/2", "0/0", "-1/3", "1/x", "auto/4x"})
        EXPECT_FALSE(ParseShard(wrong, env)) << wrong;
}

}  // namespace
}  // namespace tamsel
