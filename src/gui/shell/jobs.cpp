// Jobs on worker threads, one at a time.
#include "shell/jobs.h"

#include <QCoreApplication>
#include <QThread>
#include <chrono>

#include "tamsel/batch/journal.h"

namespace tamsel::gui {

void RunOnGuiThreadAndWait(const std::function<void()>& fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(
        app, [&fn] { fn(); }, Qt::BlockingQueuedConnection);
}

void Job::OnGuiThread(const std::function<void()>& fn) {
    if (stopping_ && *stopping_) return;
    // The closing window may have begun after the call was queued: look again when it runs.
    RunOnGuiThreadAndWait([this, &fn] {
        if (!(stopping_ && *stopping_)) fn();
    });
}

JobQueue::JobQueue(QObject* parent) : QObject(parent) {}

JobQueue::~JobQueue() {
    Shutdown();
}

void JobQueue::Enqueue(std::unique_ptr<Job> job) {
    if (stopping_) return;
    waiting_.push_back(std::move(job));
    if (!current_) StartNext();
}

void JobQueue::CancelCurrent() {
    if (current_) current_->Cancel();
}

void JobQueue::Shutdown() {
    if (stopping_.exchange(true)) return;
    waiting_.clear();
    if (!current_) return;
    current_->Cancel();
    // The worker may be waiting for this thread right now; events are served until it ends. The
    // finished handler sees stopping_ and leaves the queue alone, so nothing here changes under
    // this loop.
    QThread* thread = thread_;
    while (!thread->wait(10)) QCoreApplication::processEvents();
    delete thread;
    thread_ = nullptr;
    current_.reset();
}

void JobQueue::StartNext() {
    if (waiting_.empty() || stopping_) return;
    current_ = std::move(waiting_.front());
    waiting_.pop_front();
    current_->stopping_ = &stopping_;
    Job* job = current_.get();
    thread_ = QThread::create([job] { job->Work(); });
    connect(thread_, &QThread::finished, this, [this] {
        if (stopping_) return;  // Shutdown owns the thread now
        thread_->deleteLater();
        thread_ = nullptr;
        current_.reset();
        emit jobFinished();
        StartNext();
        if (!current_) emit idle();
    });
    thread_->start();
}

AddJob::AddJob(std::vector<std::filesystem::path> paths, bool recursive,
               std::vector<std::filesystem::path> skipped, AddHooks hooks)
    : paths_(std::move(paths)),
      recursive_(recursive),
      skipped_(std::move(skipped)),
      hooks_(std::move(hooks)) {}

namespace {
using Clock = std::chrono::steady_clock;
// How often adding shows its counts.
constexpr auto kReportEvery = std::chrono::milliseconds(40);
}  // namespace

void AddJob::Work() {
    OnGuiThread([this] { hooks_.started(paths_.size()); });
    // Every hand-over to the GUI thread costs both threads a wake-up: the counts go in batches.
    struct Reporter : ScanObserver {
        AddJob* job;
        int64_t seen = 0, accepted = 0;
        std::vector<ImageListItem> fresh;  // accepted since the last hand-over
        bool early = true;
        Clock::time_point next = Clock::now() + kReportEvery;
        void OnEntrySeen() override {
            ++seen;
            Report(false);
        }
        void OnAccepted(const ImageListItem& item) override {
            ++accepted;
            if (job->hooks_.rows) fresh.push_back(item);
            if (early && job->hooks_.accepted)
                job->OnGuiThread([&] { early = job->hooks_.accepted(item.ImageURL); });
            Report(false);
        }
        void OnSlowFile(const std::filesystem::path& file) override {
            if (!job->hooks_.slowFile) return;
            Report(true);
            const QString name = QString::fromStdString(file.filename().native());
            job->OnGuiThread([&] { job->hooks_.slowFile(name); });
        }
        void Report(bool now) {
            if (seen == 0 && accepted == 0) return;
            if (!now && Clock::now() < next) return;
            job->OnGuiThread([this] {
                job->hooks_.progress(seen, accepted);
                if (!fresh.empty()) job->hooks_.rows(std::exchange(fresh, {}));
            });
            seen = accepted = 0;
            next = Clock::now() + kReportEvery;
        }
    } reporter;
    reporter.job = this;
    std::vector<ImageListItem> found =
        ScanPaths(paths_, recursive_, &cancelFlag(), &reporter, skipped_);
    reporter.Report(true);
    OnGuiThread([&] { hooks_.finished(std::move(found), IsCancelled()); });
}

RunJob::RunJob(std::vector<ImageListItem> items, BatchOptions options,
               std::filesystem::path destination, RunHooks hooks)
    : items_(std::move(items)),
      options_(std::move(options)),
      destination_(std::move(destination)),
      hooks_(std::move(hooks)) {}

void RunJob::Work() {
    std::optional<ImageConversion> request;
    OnGuiThread([&] { request = hooks_.prepare(options_); });
    if (!request) return;
    // The plan first: nothing is written before the user has seen what would be replaced.
    const RunPlan plan = MakeRunPlan(items_, options_, *request, destination_);
    bool confirmed = true;
    if (hooks_.confirmPlan) OnGuiThread([&] { confirmed = hooks_.confirmPlan(plan); });
    if (!confirmed) return;
    OnGuiThread([this] { hooks_.started(items_.size()); });
    struct Reporter : RunObserver {
        RunJob* job;
        void OnEntryStarted(size_t, size_t, const std::filesystem::path& source) override {
            const QString name = QString::fromStdString(source.filename().native());
            job->OnGuiThread([&] { job->hooks_.fileStarted(name); });
        }
        bool IsCancelled() override { return job->IsCancelled(); }
    } reporter;
    reporter.job = this;
    // Kept for Edit ▸ Undo Conversion; a run whose journal cannot be written still runs.
    Result<RunJournal> journal = RunJournal::Begin(RunJournalFolder(), plan);
    const RunSummary summary =
        RunPlannedBatch(plan, {}, *request, reporter, {}, journal ? &*journal : nullptr);
    if (journal) journal->End(summary.cancelled);
    OnGuiThread([&] { hooks_.finished(summary, IsCancelled()); });
}

UndoJob::UndoJob(std::filesystem::path journals, UndoHooks hooks)
    : journals_(std::move(journals)), hooks_(std::move(hooks)) {}

void UndoJob::Work() {
    OnGuiThread([this] { hooks_.started(); });
    const Result<UndoReport> report = UndoRun(journals_, {});
    OnGuiThread([&] { hooks_.finished(report); });
}

}  // namespace tamsel::gui
