// The window's background work: adding files, running a batch and undoing one, each a job with
// its own worker thread and cancel flag. Jobs run one after another (they share the progress
// sheet and its Cancel button); whatever a job shows, it shows through the GUI thread and waits
// for it.
#pragma once

#include <QObject>
#include <QStringList>
#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "tamsel/batch/journal.h"
#include "tamsel/batch/run.h"
#include "tamsel/imagelist/imagelist.h"
#include "tamsel/options/options.h"

class QThread;

namespace tamsel::gui {

/// Runs fn on the GUI thread and returns when it has run: a direct call on the GUI thread, from
/// any other thread a blocking hand-over. The one way this window's workers reach widgets.
void RunOnGuiThreadAndWait(const std::function<void()>& fn);

/// One piece of background work. Created on the GUI thread, handed to a JobQueue.
class Job {
  public:
    virtual ~Job() = default;

    /// Asks the work to stop at its next check. Any thread.
    void Cancel() { cancelled_ = true; }
    bool IsCancelled() const { return cancelled_; }

  protected:
    friend class JobQueue;
    /// The work; runs on the job's worker thread.
    virtual void Work() = 0;
    /// Runs fn on the GUI thread and waits; does nothing once the window is closing (then the
    /// widgets fn would touch may be gone). Worker thread.
    void OnGuiThread(const std::function<void()>& fn);
    std::atomic<bool>& cancelFlag() { return cancelled_; }

  private:
    std::atomic<bool> cancelled_{false};
    std::atomic<bool>* stopping_ = nullptr;  // the queue's, set when the job starts
};

/// Runs jobs one at a time, each on a worker thread of its own, in the order they were queued.
/// GUI thread.
class JobQueue : public QObject {
    Q_OBJECT
  public:
    explicit JobQueue(QObject* parent = nullptr);
    /// Cancels the running job, drops the waiting ones and waits for the worker.
    ~JobQueue() override;

    void Enqueue(std::unique_ptr<Job> job);
    /// Cancels the job that is running (the Cancel button).
    void CancelCurrent();
    /// Stops for good: what is queued is dropped, the running job is cancelled and waited for
    /// (the GUI thread keeps serving it meanwhile, while nothing else runs on the window).
    void Shutdown();
    /// True while a job runs or waits.
    bool IsBusy() const { return current_ != nullptr || !waiting_.empty(); }
    /// True while a job of class T runs or waits.
    template <class T>
    bool Holds() const {
        if (dynamic_cast<const T*>(current_.get())) return true;
        for (const std::unique_ptr<Job>& job : waiting_)
            if (dynamic_cast<const T*>(job.get())) return true;
        return false;
    }

  signals:
    /// A job has ended; idle() follows when no other job waits.
    void jobFinished();
    void idle();

  private:
    void StartNext();

    std::deque<std::unique_ptr<Job>> waiting_;
    std::unique_ptr<Job> current_;
    QThread* thread_ = nullptr;
    std::atomic<bool> stopping_{false};
};

/// What adding shows of its progress; each runs on the GUI thread while the worker waits.
struct AddHooks {
    std::function<void(size_t givenPaths)> started;
    /// Folder entries seen and images accepted since the last call: called now and then (a few
    /// dozen times a second at most, and once at the end), not for every file.
    std::function<void(int64_t seen, int64_t accepted)> progress;
    /// Each image as soon as it is accepted, for as long as this returns true: the rows on
    /// screen can have their thumbnails under way before the scan ends. Optional.
    std::function<bool(const std::filesystem::path& file)> accepted;
    /// Reading this file (its name) has taken more than a second.
    std::function<void(const QString& name)> slowFile;
    /// The images accepted since the last call, in scan order, handed over with the counts: their
    /// rows can be on screen while the scan goes on. Optional; finished gets them all again.
    std::function<void(std::vector<ImageListItem> items)> rows;
    std::function<void(std::vector<ImageListItem> found, bool cancelled)> finished;
};

/// Scans files and folders for images.
class AddJob : public Job {
  public:
    /// `skipped`: folders whose trees are left out of the scan (the destination of earlier runs).
    AddJob(std::vector<std::filesystem::path> paths, bool recursive,
           std::vector<std::filesystem::path> skipped, AddHooks hooks);

  protected:
    void Work() override;

  private:
    std::vector<std::filesystem::path> paths_;
    bool recursive_;
    std::vector<std::filesystem::path> skipped_;
    AddHooks hooks_;
};

/// What a run asks and shows; each runs on the GUI thread while the worker waits.
struct RunHooks {
    /// Checks the options and asks what must be asked; the request to run, or nothing to stop.
    std::function<std::optional<ImageConversion>(const BatchOptions& options)> prepare;
    /// Shown the run's plan before anything is written; false cancels the run.
    std::function<bool(const RunPlan& plan)> confirmPlan;
    std::function<void(size_t total)> started;
    std::function<void(const QString& fileName)> fileStarted;
    std::function<void(const RunSummary& summary, bool cancelled)> finished;
};

/// Converts list entries into a folder.
class RunJob : public Job {
  public:
    RunJob(std::vector<ImageListItem> items, BatchOptions options,
           std::filesystem::path destination, RunHooks hooks);

  protected:
    void Work() override;

  private:
    std::vector<ImageListItem> items_;
    BatchOptions options_;
    std::filesystem::path destination_;
    RunHooks hooks_;
};

/// What undoing shows; each runs on the GUI thread while the worker waits.
struct UndoHooks {
    std::function<void()> started;
    std::function<void(const Result<UndoReport>& report)> finished;
};

/// Undoes the newest run not undone yet, from its journal. It cannot be cancelled: an undo is
/// decided whole before it starts and is quick once decided.
class UndoJob : public Job {
  public:
    UndoJob(std::filesystem::path journals, UndoHooks hooks);

  protected:
    void Work() override;

  private:
    std::filesystem::path journals_;
    UndoHooks hooks_;
};

}  // namespace tamsel::gui
