// Undo that always works: a replacing run killed after any step of its journal is undone to the
// original bytes, an undo killed half-way leaves no name empty, a Trash folder another user owns
// is never used, a tampered journal is refused whole, and no output is written through a link
// planted below the destination.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "safety_support.h"
#include "tamsel/batch/journal.h"

namespace tamsel::test {
namespace {

// Every entry below root: the bytes of a file, the target of a link, or "folder".
std::map<std::string, std::string> Tree(const fs::path& root) {
    std::map<std::string, std::string> tree;
    if (!fs::exists(root)) return tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = entry.path().lexically_relative(root).string();
        if (entry.is_symlink())
            tree[name] = "link " + fs::read_symlink(entry.path()).string();
        else if (entry.is_directory())
            tree[name] = "folder";
        else
            tree[name] = ReadFile(entry.path());
    }
    return tree;
}

class Undo : public ::testing::Test {
  protected:
    void SetUp() override {
        home = work.path() / "home";
        fs::create_directories(home);
        setup.env["HOME"] = home.string();
        setup.env["XDG_STATE_HOME"] = (home / "state").string();
        setup.env["XDG_DATA_HOME"] = (home / "data").string();
        setup.env["TAMSEL_TEST_KILL_AFTER_STEP"] = std::nullopt;
        setup.env["TAMSEL_TEST_KILL_AFTER_UNDO_STEP"] = std::nullopt;
    }

    fs::path Journals() const { return home / "state" / "tamsel" / "runs"; }
    fs::path Trash() const { return home / "data" / "Trash"; }

    BatchRun Batch(const std::vector<std::string>& args, const BatchSetup& with) {
        return RunBatchTool(args, scratch.path(), with);
    }
    BatchRun Batch(const std::vector<std::string>& args) { return Batch(args, setup); }

    // Undo in this process, as the tool does it.
    Result<UndoReport> UndoNewest() { return UndoRun(Journals(), {}); }

    TempDir work, scratch;
    fs::path home;
    BatchSetup setup;
    ScopedEnv dataHome{"XDG_DATA_HOME", (work.path() / "home" / "data").string()};
};

TEST_F(Undo, AReplacingRunKilledAfterAnyStepOfItsJournalIsUndoneToTheOriginalBytes) {
    const fs::path in = work / "in", out = work / "out";
    for (int i = 0; i < 8; ++i)
        SaveImage(MakePattern(16 + i, 12), in / ("p" + std::to_string(i) + ".png"), "pngsave");
    // Five outputs replace files (one of them a link), three are new.
    for (int i = 0; i < 4; ++i)
        WriteFile(out / ("p" + std::to_string(i) + ".png"), "original " + std::to_string(i));
    fs::create_symlink(work / "elsewhere.png", out / "p4.png");
    WriteFile(out / "notes.txt", "not the run's");
    const auto pristine = Tree(out);

    for (const std::vector<std::string>& mode :
         {std::vector<std::string>{"-j", "2"}, {"-j", "2", "--in-process"}}) {
        SCOPED_TRACE(mode.size() == 2 ? "worker processes" : "threads");
        std::vector<std::string> args = {in.string(), "-o", out.string(), "--existing", "replace"};
        args.insert(args.end(), mode.begin(), mode.end());

        // The whole run, to count its steps: its journal has a line for each after the first.
        fs::remove_all(home);
        BatchRun whole = Batch(args);
        ASSERT_EQ(whole.exit, 0) << whole.err;
        ASSERT_EQ(FolderNames(Journals()).size(), 1u);
        const size_t steps = Lines(ReadFile(Journals() / FolderNames(Journals())[0])).size() - 1;
        EXPECT_EQ(steps, 1u + 5 + 8 + 1);  // the Trash, 5 set aside, 8 published, the end
        ASSERT_TRUE(UndoNewest());
        ASSERT_EQ(Tree(out), pristine);

        for (size_t kill = 1; kill <= steps; ++kill) {
            SCOPED_TRACE("killed after step " + std::to_string(kill));
            fs::remove_all(home);
            BatchSetup killed = setup;
            killed.env["TAMSEL_TEST_KILL_AFTER_STEP"] = std::to_string(kill);
            EXPECT_EQ(Batch(args, killed).signal, SIGKILL);
            Result<UndoReport> undone = UndoNewest();
            ASSERT_TRUE(undone) << undone.message();
            EXPECT_TRUE(undone->problems.empty()) << undone->problems[0];
            EXPECT_TRUE(undone->keptChanged.empty()) << undone->keptChanged[0];
            EXPECT_EQ(Tree(out), pristine);
            EXPECT_EQ(FolderNames(Trash() / "files"), std::vector<std::string>{});
            EXPECT_EQ(FolderNames(Trash() / "info"), std::vector<std::string>{});
            EXPECT_FALSE(UndoNewest());  // marked undone: nothing left
            fs::remove_all(out);
            fs::create_directories(out);
            for (const auto& [name, content] : pristine) {
                if (content.rfind("link ", 0) == 0)
                    fs::create_symlink(content.substr(5), out / name);
                else
                    WriteFile(out / name, content);
            }
        }
    }
}

// SIGTERM at any step: the run stops, and its report names every file it wrote (each output
// that differs from what was there), as converted; undo then gives back the original bytes.
TEST_F(Undo, AReplacingRunStoppedBySigtermReportsEveryFileItWrote) {
    const fs::path in = work / "in", out = work / "out";
    for (int i = 0; i < 6; ++i)
        SaveImage(MakePattern(16 + i, 12), in / ("p" + std::to_string(i) + ".png"), "pngsave");
    for (int i = 0; i < 6; ++i)
        WriteFile(out / ("p" + std::to_string(i) + ".png"), "original " + std::to_string(i));
    const auto pristine = Tree(out);
    const std::vector<std::string> args = {in.string(), "-o",     out.string(), "--existing",
                                           "replace",   "--json", "-j",         "2"};
    // The Trash, 6 set aside, 6 published: a stop after every other step.
    for (size_t step = 1; step <= 13; step += 2) {
        SCOPED_TRACE("SIGTERM after step " + std::to_string(step));
        fs::remove_all(home);
        BatchSetup stopped = setup;
        stopped.env["TAMSEL_TEST_KILL_AFTER_STEP"] = std::to_string(step);
        stopped.env["TAMSEL_TEST_KILL_SIGNAL"] = std::to_string(SIGTERM);
        BatchRun run = Batch(args, stopped);
        EXPECT_EQ(run.exit, 128 + SIGTERM) << run.err;
        std::set<std::string> reported, written;
        for (const auto& entry : nlohmann::json::parse(run.out))
            if (entry["status"] == "converted")
                reported.insert(fs::path(entry["output"].get<std::string>()).filename());
        for (const auto& [name, content] : Tree(out))
            if (pristine.at(name) != content) {
                written.insert(name);
                EXPECT_TRUE(RunProgram({"identify", (out / name).string()})) << name;
            }
        EXPECT_EQ(reported, written);
        Result<UndoReport> undone = UndoNewest();
        ASSERT_TRUE(undone) << undone.message();
        EXPECT_EQ(undone->restored, written.size());
        EXPECT_EQ(Tree(out), pristine);
        EXPECT_EQ(FolderNames(Trash() / "files"), std::vector<std::string>{});
    }
}

TEST_F(Undo, AnUndoKilledHalfWayLeavesNoNameEmptyAndIsFinishedByTheNext) {
    const fs::path in = work / "in", out = work / "out";
    for (int i = 0; i < 6; ++i)
        SaveImage(MakePattern(16, 12 + i), in / ("p" + std::to_string(i) + ".png"), "pngsave");
    for (int i = 0; i < 4; ++i)
        WriteFile(out / ("p" + std::to_string(i) + ".png"), "original " + std::to_string(i));
    const auto pristine = Tree(out);
    const std::vector<std::string> args = {in.string(), "-o", out.string(), "--existing",
                                           "replace"};
    for (size_t kill : {1, 3, 5}) {
        SCOPED_TRACE("undo killed after step " + std::to_string(kill));
        fs::remove_all(home);
        ASSERT_EQ(Batch(args).exit, 0);
        BatchSetup killed = setup;
        killed.env["TAMSEL_TEST_KILL_AFTER_UNDO_STEP"] = std::to_string(kill);
        EXPECT_EQ(Batch({"--undo"}, killed).signal, SIGKILL);
        // Each replaced name holds its original or the run's complete output.
        for (int i = 0; i < 4; ++i) {
            const fs::path name = out / ("p" + std::to_string(i) + ".png");
            ASSERT_TRUE(fs::exists(name)) << name;
            if (ReadFile(name) != pristine.at(name.filename().string())) {
                EXPECT_TRUE(RunProgram({"identify", name.string()})) << name;
            }
        }
        BatchRun again = Batch({"--undo"});
        EXPECT_EQ(again.exit, 0) << again.err;
        EXPECT_EQ(Tree(out), pristine);
        EXPECT_EQ(FolderNames(Trash() / "files"), std::vector<std::string>{});
    }
}

// A Trash folder on another volume is used only when the freedesktop rules let this user own it;
// otherwise the entry fails, the file stays as it is, and nothing is given to another user.
TEST_F(Undo, AVolumeTrashThisUserDoesNotOwnIsNeverUsed) {
    const fs::path volume = work / "volume";
    std::optional<Tmpfs> mounted = Tmpfs::Mount(volume, 8 << 20);
    if (!mounted) GTEST_SKIP() << "no right to mount a file system here";
    const std::string uid = std::to_string(getuid());
    const fs::path out = volume / "out";
    SaveImage(MakePattern(16, 12), work / "in" / "x.png", "pngsave");

    struct Case {
        const char* name;
        std::function<void()> plant;
        bool replaced;   // the entry replaces the file
        fs::path trash;  // where the file goes then
    };
    const fs::path own = volume / (".Trash-" + uid), shared = volume / ".Trash";
    const std::vector<Case> cases = {
        {"a .Trash-UID of another user, open to all",
         [&] {
             fs::create_directories(own);
             chmod(own.c_str(), 0777);
             ASSERT_EQ(chown(own.c_str(), 4242, 4242), 0);
         },
         false,
         {}},
        {"a .Trash-UID of this user's, open to all",
         [&] {
             fs::create_directories(own);
             chmod(own.c_str(), 0777);
         },
         false,
         {}},
        {"a .Trash-UID that is a link to a folder of this user's",
         [&] {
             fs::create_directories(volume / "mine");
             chmod((volume / "mine").c_str(), 0700);
             fs::create_directory_symlink(volume / "mine", own);
         },
         false,
         {}},
        {"nothing yet: a .Trash-UID is made, mode 0700", [] {}, true, own},
        {"a .Trash without the sticky bit: not used", [&] { fs::create_directories(shared); }, true,
         own},
        {"a shared .Trash with the sticky bit",
         [&] {
             fs::create_directories(shared);
             chmod(shared.c_str(), 01777);
         },
         true, shared / uid},
        {"a shared .Trash whose folder for this user belongs to another",
         [&] {
             fs::create_directories(shared / uid);
             chmod(shared.c_str(), 01777);
             ASSERT_EQ(chown((shared / uid).c_str(), 4242, 4242), 0);
         },
         true, own},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name : {".Trash", ".Trash-0", "mine", "out"})
            fs::remove_all(volume / name);
        fs::remove_all(own);
        fs::remove_all(home);
        WriteFile(out / "x.png", "the original");
        c.plant();
        BatchRun run = Batch({(work / "in" / "x.png").string(), "-o", out.string(), "--existing",
                              "replace", "--json"});
        const nlohmann::json report = nlohmann::json::parse(run.out);
        ASSERT_EQ(report.size(), 1u) << run.out;
        if (!c.replaced) {
            EXPECT_EQ(report[0]["status"], "failed");
            EXPECT_NE(report[0]["error"].get<std::string>().find("nothing was replaced"),
                      std::string::npos)
                << report[0]["error"];
            EXPECT_EQ(ReadFile(out / "x.png"), "the original");
            if (fs::is_directory(own) && !fs::is_symlink(own)) {
                EXPECT_EQ(FolderNames(own / "files"), std::vector<std::string>{});
            }
            EXPECT_EQ(FolderNames(volume / "mine"), std::vector<std::string>{});
            continue;
        }
        EXPECT_EQ(report[0]["status"], "converted") << report[0]["error"];
        struct stat st {};
        ASSERT_EQ(lstat(c.trash.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, getuid());
        if (c.trash == own) {
            EXPECT_EQ(st.st_mode & 07777, 0700u);
        }
        EXPECT_EQ(ReadFile(c.trash / "files" / "x.png"), "the original");
        Result<UndoReport> undone = UndoNewest();
        ASSERT_TRUE(undone) << undone.message();
        EXPECT_EQ(undone->restored, 1u);
        EXPECT_EQ(ReadFile(out / "x.png"), "the original");
    }
}

// A journal is outside input: one that names a file outside the run's destination, or a Trash
// entry outside the Trash folders it recorded, is refused before anything is touched.
TEST_F(Undo, ATamperedJournalIsRefusedWhole) {
    const fs::path out = work / "out";
    SaveImage(MakePattern(16, 12), work / "in" / "x.png", "pngsave");
    SaveImage(MakePattern(16, 12), work / "in" / "y.png", "pngsave");
    WriteFile(out / "y.png", "the original");
    const fs::path victim = work / "victim.png";
    WriteFile(victim, "someone's file");
    // The victim's own hash: a hash check alone would let undo remove it.
    const std::string hash = Lines(*RunProgram({"sha256sum", victim.string()}))[0].substr(0, 64);
    ASSERT_EQ(Batch({(work / "in").string(), "-o", out.string(), "--existing", "replace"}).exit, 0);
    const fs::path journal = Journals() / FolderNames(Journals())[0];
    const std::string text = ReadFile(journal);
    const auto after = Tree(out);
    const std::string trash = Trash().string();

    const std::vector<std::pair<const char*, std::string>> tampered = {
        {"an output outside the destination", R"({"publish":{"path":")" + victim.string() +
                                                  R"(","size":14,"sha256":")" + hash + R"("}})"},
        {"an output reached through ..", R"({"publish":{"path":")" +
                                             (out / ".." / "victim.png").string() +
                                             R"(","size":14,"sha256":")" + hash + R"("}})"},
        {"a Trash entry outside the Trash",
         R"({"aside":{"path":")" + (out / "x.png").string() + R"(","size":14,"sha256":")" + hash +
             R"(","trashed":")" + victim.string() + R"(","trash_info":")" + trash +
             R"(/info/x.png.trashinfo"}})"},
        {"a Trash folder that is none", R"({"trash":")" + work.path().string() + R"("})"},
        {"an unknown step", R"({"remove":")" + victim.string() + R"("})"},
    };
    for (const auto& [name, line] : tampered) {
        SCOPED_TRACE(name);
        // In the middle of the journal, where a run never leaves a line cut short.
        const size_t second = text.find('\n') + 1;
        WriteFile(journal, text.substr(0, second) + line + "\n" + text.substr(second));
        Result<UndoReport> undone = UndoNewest();
        ASSERT_FALSE(undone);
        EXPECT_NE(undone.message().find("damaged journal"), std::string::npos) << undone.message();
        EXPECT_EQ(ReadFile(victim), "someone's file");
        EXPECT_EQ(Tree(out), after);
    }
    // A last line cut short is a step whose change never happened: the rest is undone.
    WriteFile(journal, text + R"({"publish":{"path":")");
    Result<UndoReport> undone = UndoNewest();
    ASSERT_TRUE(undone) << undone.message();
    EXPECT_EQ(ReadFile(out / "y.png"), "the original");
    EXPECT_FALSE(fs::exists(out / "x.png"));
    EXPECT_FALSE(UndoNewest());  // marked undone after the cut line, which is gone
}

// The destination may be a link (the user named it), but below it no folder link is followed:
// neither in a direct run nor in one from a plan made before the link was planted.
TEST_F(Undo, NoOutputIsWrittenThroughAFolderLinkBelowTheDestination) {
    const fs::path in = work / "in", elsewhere = work / "elsewhere", real = work / "real";
    SaveImage(MakePattern(16, 12), in / "sub" / "a.png", "pngsave");
    SaveImage(MakePattern(16, 12), in / "b.png", "pngsave");
    fs::create_directories(elsewhere);
    fs::create_directories(real);
    const fs::path dest = work / "dest";
    fs::create_directory_symlink(real, dest);
    const fs::path plan = work / "plan.json";
    BatchRun planned =
        Batch({in.string(), "-o", dest.string(), "--plan", plan.string(), "--dry-run"});
    ASSERT_EQ(planned.exit, 0) << planned.err;
    fs::create_directory_symlink(elsewhere, real / "sub");

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{in.string(), "-o", dest.string(), "--json"},
          {"--from-plan", plan.string(), "--json"}}) {
        SCOPED_TRACE(args[0]);
        fs::remove(real / "b.png");
        BatchRun run = Batch(args);
        EXPECT_EQ(run.exit, 1) << run.err;
        const nlohmann::json report = nlohmann::json::parse(run.out);
        ASSERT_EQ(report.size(), 2u) << run.out;
        std::map<std::string, nlohmann::json> bySource;
        for (const auto& entry : report) bySource[entry["source"]] = entry;
        EXPECT_EQ(bySource[(in / "b.png").string()]["status"], "converted");
        const nlohmann::json& linked = bySource[(in / "sub" / "a.png").string()];
        EXPECT_EQ(linked["status"], "failed");
        EXPECT_NE(linked["error"].get<std::string>().find("symbolic link"), std::string::npos)
            << linked["error"];
        EXPECT_EQ(FolderNames(elsewhere), std::vector<std::string>{});
        EXPECT_TRUE(fs::exists(real / "b.png"));
    }
}

}  // namespace
}  // namespace tamsel::test
