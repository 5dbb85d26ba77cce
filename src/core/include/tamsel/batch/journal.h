// The run journal: what a run created and which files it replaced (kept in the Trash), written
// ahead of every change, so that the run can be undone after a kill at any moment and without
// destroying work done since.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tamsel/batch/plan.h"
#include "tamsel/batch/run.h"
#include "tamsel/util/status.h"
#include "tamsel/util/util.h"

namespace tamsel {

/// Where journals live: $XDG_STATE_HOME/tamsel/runs, else ~/.local/state/tamsel/runs.
std::filesystem::path RunJournalFolder();

/// How many journals are kept; older ones are removed when a run begins.
inline constexpr size_t kKeptJournals = 50;

/// A file as the journal knows it: enough to tell whether it changed since. A replaced symbolic
/// link is kept as the link itself: its size and hash are those of the path it holds.
struct JournalFile {
    std::filesystem::path path;
    uint64_t size = 0;
    int64_t mtimeNs = 0;
    std::string sha256;  ///< of the content (of a link: of its target path), lower-case hex
    bool link = false;   ///< a symbolic link, not a regular file
    /// For a replaced file: where it goes in the Trash (the file under files/, and its
    /// .trashinfo under info/).
    std::filesystem::path trashed;
    std::filesystem::path trashInfo;
};

/// The size and content hash of an open file, read from its start; nothing when it cannot be read.
struct ContentPrint {
    uint64_t size = 0;
    std::string sha256;
};
std::optional<ContentPrint> PrintOfOpenFile(int fd);

/// The Trash folder a file on that path goes to, by the freedesktop rules, made when missing: the
/// home Trash when the file shares its volume (a folder of the user's, not a link); else the
/// volume's $topdir/.Trash/$uid when $topdir/.Trash is a real folder with the sticky bit, else
/// $topdir/.Trash-$uid when it is a real folder of the user's with mode 0700 (made so when
/// missing). Any other case is an error with the reason.
Result<std::filesystem::path> TrashFolderFor(const std::filesystem::path& path);

/// The journal of one run, one line per step appended as the run goes (JSON Lines): each change
/// is recorded, and the record on disk, before it is made. An output is recorded as about to be
/// published under its name (size and content hash) before its rename; a file to be replaced as
/// going to the Trash under a given name before its Trash entry is made. Undo then finds every
/// change the run may have made, and treats one that did not happen as nothing to do.
class RunJournal : public RunRecorder {
  public:
    /// Starts the journal of a run of the plan in folder (created when missing), and prunes the
    /// journals beyond the newest kKeptJournals. The journal is locked while the run lasts.
    static Result<RunJournal> Begin(const std::filesystem::path& folder, const RunPlan& plan);

    RunJournal(RunJournal&&) = default;
    RunJournal& operator=(RunJournal&&) = default;

    /// Gives the file a second name in the freedesktop Trash (files/ and info/ of the Trash
    /// folder TrashFolderFor chooses) after recording its size, date and content hash and its
    /// Trash name; the file keeps its place until its replacement is renamed over it. A symbolic
    /// link goes to the Trash as the link; what it points to is not touched.
    Result<std::filesystem::path> SetAside(const std::filesystem::path& path) override;
    void PutBack(const std::filesystem::path& path) override;
    Status Publishing(const std::filesystem::path& output, uint64_t size,
                      const std::string& sha256) override;
    Status Sync() override;
    void Written(const std::filesystem::path& output, const std::filesystem::path& source) override;
    /// The run is over (cancelled or not).
    void End(bool cancelled);

    const std::string& Id() const { return id_; }
    const std::filesystem::path& File() const { return file_; }

  private:
    RunJournal() = default;
    // Appends one step; with sync set, waits until it is on disk.
    Status Append(const std::string& line, bool sync);
    // Makes room (written zeros) for that many more bytes.
    Status MakeRoom(size_t bytes);

    std::string id_;
    std::filesystem::path file_;
    std::filesystem::path destination_;
    UniqueFd fd_;
    std::unique_ptr<std::mutex> mutex_;
    std::vector<JournalFile> replaced_;           ///< set aside and not put back
    std::vector<std::filesystem::path> trashes_;  ///< Trash folders recorded
    bool dirty_ = false;                          ///< steps not synced yet
    off_t end_ = 0;                               ///< where the next step goes
    size_t room_ = 0;                             ///< the file's length, zeros after end_
    uint64_t steps_ = 0;
    uint64_t killAfter_ = 0;  ///< tests: the process signals itself after that many steps
    int killSignal_ = 9;      ///< SIGKILL
};

/// One journal, as --list-runs shows it.
struct RunRecord {
    std::string id;
    std::string started;
    std::filesystem::path destination;
    std::string state;  ///< running (killed or still going), finished, cancelled, undone
    size_t created = 0;
    size_t replaced = 0;
    bool damaged = false;  ///< the journal cannot be read; never undone
};

/// The journals in folder, newest first.
std::vector<RunRecord> ListRunJournals(const std::filesystem::path& folder);

/// What an undo did.
struct UndoReport {
    std::string id;
    size_t removed = 0;   ///< outputs removed (those a replaced file came back over too)
    size_t restored = 0;  ///< replaced files put back from the Trash
    /// Files left alone for good, each with why: outputs changed since the run, and replaced files
    /// no longer in the Trash as they went there.
    std::vector<std::string> keptChanged;
    /// What could not be undone this time (the run stays to be undone again), each with why.
    std::vector<std::string> problems;
};

/// Undoes the run with that id, or the newest run not undone yet when id is empty. A replaced
/// file comes back by being renamed from the Trash over the output (once the output is checked
/// to be the one the run wrote), so the name is never empty; a created output is removed when it
/// is unchanged (size and content hash). Undo acts only below the run's destination and in the
/// Trash folders it recorded, and opens no link on the way: a damaged journal, or one naming
/// anything else, is refused whole before anything is touched. The run is marked undone only
/// when nothing is left to do; otherwise undo can be run again.
Result<UndoReport> UndoRun(const std::filesystem::path& folder, const std::string& id);

}  // namespace tamsel
