// The window's thumbnails, measured: a folder added to the window offscreen, the time from the add
// until every row on screen has its thumbnail and until all have one, the GUI thread's longest
// stall, its longest and busiest events and the peak memory. Prints "key=value" figures for
// bench/thumbnails. libvips (through GLib) comes before Qt, whose keyword macros its headers
// would trip over.
#include "tamsel/engine/engine.h"

#include <sys/resource.h>
#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "imagelist/imagelistmodel.h"
#include "imagelist/thumbnailloader.h"
#include "shell/mainwindow.h"
#include "tamsel/util/worker.h"

namespace {

double ThreadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Times every event the GUI thread handles: the longest, in wall time and in the thread's own CPU
// time, tells work on the GUI thread (both long) from a thread that waited for a core (wall only).
class TimedApplication : public QApplication {
  public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        if (depth_++ > 0 || !clock_.isValid()) {
            const bool done = QApplication::notify(receiver, event);
            --depth_;
            return done;
        }
        const qint64 started = clock_.nsecsElapsed();
        const double cpu = ThreadCpuMs();
        const int type = event->type();
        const char* name = receiver->metaObject()->className();
        const bool done = QApplication::notify(receiver, event);
        --depth_;
        const double wall = (clock_.nsecsElapsed() - started) / 1e6;
        if (wall > longestWall_) {
            longestWall_ = wall;
            longestCpu_ = ThreadCpuMs() - cpu;
            longestType_ = type;
            longestReceiver_ = name;
        }
        if (const double used = ThreadCpuMs() - cpu; used > busiestCpu_) {
            busiestCpu_ = used;
            busiestType_ = type;
            busiestReceiver_ = name;
        }
        return done;
    }
    void Start() { clock_.start(); }
    void Print() const {
        std::printf(
            "event_wall_ms=%.0f event_cpu_ms=%.0f event_type=%d event_receiver=%s "
            "busiest_event_cpu_ms=%.0f busiest_event_type=%d busiest_event_receiver=%s\n",
            longestWall_, longestCpu_, longestType_, longestReceiver_.c_str(), busiestCpu_,
            busiestType_, busiestReceiver_.c_str());
    }

  private:
    QElapsedTimer clock_;
    int depth_ = 0;
    double longestWall_ = 0, longestCpu_ = 0, busiestCpu_ = 0;
    int longestType_ = 0, busiestType_ = 0;
    std::string longestReceiver_ = "-", busiestReceiver_ = "-";
};

}  // namespace

int main(int argc, char** argv) {
    // As the window does: header reading and thumbnails in worker processes of this program.
    if (std::optional<int> worker = tamsel::RunAsWorkerIfAsked(argc, argv)) return *worker;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    TimedApplication app(argc, argv);
    if (!tamsel::InitializeEngine(argv[0])) return 1;
    tamsel::gui::InstallTranslations();
    tamsel::gui::MainWindow window;
    window.resize(1280, 800);
    window.show();
    auto* table = window.findChild<QTableView*>(QStringLiteral("imageListTable"));
    auto* loader = window.findChild<tamsel::gui::ThumbnailLoader*>();
    if (!table || !loader) return 1;

    // The event loop's latency: a timer due every 5 ms, and how late it comes.
    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = 0, longestStall = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longestStall = std::max(longestStall, now - lastTick - 5);
        lastTick = now;
    });

    qint64 added = -1, visible = -1, all = -1;
    auto rowsOnScreenReady = [&] {
        const int rows = window.model()->rowCount();
        if (rows == 0) return false;
        const int first = std::max(0, table->rowAt(0));
        int last = table->rowAt(table->viewport()->height() - 1);
        if (last < 0) last = rows - 1;
        for (int row = first; row <= last; ++row) {
            QImage image;
            const QString path = QString::fromStdString(
                window.model()->items()[static_cast<size_t>(row)].ImageURL.native());
            const auto state = loader->Thumbnail(path, &image);
            if (state != tamsel::gui::ThumbnailLoader::State::Ready &&
                state != tamsel::gui::ThumbnailLoader::State::Failed)
                return false;
        }
        return true;
    };
    // Rows come in while the scan goes on: when the first ones are there, and when the list's
    // screen is full.
    qint64 firstRows = -1, screenful = -1;
    QObject::connect(window.model(), &QAbstractItemModel::rowsInserted, [&] {
        if (!clock.isValid()) return;
        if (firstRows < 0) firstRows = clock.elapsed();
        const int rowHeight = std::max(1, table->verticalHeader()->defaultSectionSize());
        const int onScreen = table->viewport()->height() / rowHeight;
        if (screenful < 0 && window.model()->rowCount() >= onScreen) screenful = clock.elapsed();
    });
    QObject::connect(&window, &tamsel::gui::MainWindow::addFinished, [&] {
        if (added < 0) added = clock.elapsed();
    });
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // The rows on screen may have their thumbnails before the scan ends.
        if (visible < 0 && (screenful >= 0 || added >= 0) && rowsOnScreenReady())
            visible = clock.elapsed();
        if (added < 0) return;
        if (all < 0 && loader->pendingCount() == 0 && visible >= 0) all = clock.elapsed();
        if (all >= 0) app.quit();
    });
    // The window is shown and painted once (fonts loaded and all) before the clock starts.
    QTimer::singleShot(500, [&] {
        clock.restart();
        app.Start();
        lastTick = 0;
        ticker.start();
        poll.start();
        window.AddPaths({QString::fromLocal8Bit(argv[1])}, true);
    });
    app.exec();
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    // The worker processes that made the thumbnails, once they have ended: the largest of them.
    loader->Stop();
    struct rusage workers {};
    getrusage(RUSAGE_CHILDREN, &workers);
    std::printf(
        "rows=%d first_rows_ms=%lld screenful_ms=%lld added_ms=%lld visible_ms=%lld all_ms=%lld "
        "stall_ms=%lld maxrss_kb=%ld worker_maxrss_kb=%ld\n",
        window.model()->rowCount(), static_cast<long long>(firstRows),
        static_cast<long long>(screenful), static_cast<long long>(added),
        static_cast<long long>(visible), static_cast<long long>(all),
        static_cast<long long>(longestStall), usage.ru_maxrss, workers.ru_maxrss);
    app.Print();
    return 0;
}
