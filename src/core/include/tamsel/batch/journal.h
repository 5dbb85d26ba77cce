// The run journal: what a run created and which files it replaced (moved to the Trash), kept so
// that the run can be undone without destroying work done since.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tamsel/batch/plan.h"
#include "tamsel/batch/run.h"
#include "tamsel/util/status.h"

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
    /// For a replaced file: where it went in the Trash (the file under files/, and its
    /// .trashinfo under info/).
    std::filesystem::path trashed;
    std::filesystem::path trashInfo;
};

/// The journal of one run, written as the run goes: each change replaces the whole journal file
/// atomically, and a file is recorded as set aside before its replacement is written, so that a
/// run killed at any moment leaves a journal that undoes what it did.
class RunJournal : public RunRecorder {
  public:
    /// Starts the journal of a run of the plan in folder (created when missing), and prunes the
    /// journals beyond the newest kKeptJournals.
    static Result<RunJournal> Begin(const std::filesystem::path& folder, const RunPlan& plan);

    RunJournal(RunJournal&&) = default;
    RunJournal& operator=(RunJournal&&) = default;

    /// Gives the file a second name in the freedesktop Trash (files/ and info/ of its volume's
    /// Trash) after recording its size, date and content hash; the file keeps its place until
    /// its replacement is renamed over it. The journal names the Trash entry. A symbolic link
    /// goes to the Trash as the link; what it points to is not touched.
    Result<std::filesystem::path> SetAside(const std::filesystem::path& path) override;
    /// The file was not replaced after all: its Trash entry goes again.
    void PutBack(const std::filesystem::path& path) override;
    void Written(const std::filesystem::path& output, const std::filesystem::path& source) override;
    /// The run is over (cancelled or not): the journal is written a last time.
    void End(bool cancelled);

    const std::string& Id() const { return id_; }
    const std::filesystem::path& File() const { return file_; }

  private:
    RunJournal() = default;
    Status Save();
    void SaveSoon();

    std::string id_;
    std::filesystem::path file_;
    std::filesystem::path destination_;
    std::string started_;
    std::string state_ = "running";
    std::vector<JournalFile> created_;
    std::vector<JournalFile> replaced_;
    int64_t lastSaveNs_ = 0;
    size_t unsaved_ = 0;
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
    size_t removed = 0;   ///< outputs removed
    size_t restored = 0;  ///< replaced files put back from the Trash
    /// Outputs left alone because they changed after the run, or are gone; and replaced files
    /// that could not go back (their name is taken); each with why.
    std::vector<std::string> keptChanged;
    std::vector<std::string> problems;
};

/// Undoes the run with that id, or the newest run not undone yet when id is empty: removes the
/// outputs unchanged since the run (size, modification time and content hash), and puts the
/// replaced files back from the Trash byte for byte. A damaged journal refuses the whole undo
/// before anything is touched. An output whose replaced file is no longer in the Trash as it
/// went there stays, and is reported.
Result<UndoReport> UndoRun(const std::filesystem::path& folder, const std::string& id);

}  // namespace tamsel
