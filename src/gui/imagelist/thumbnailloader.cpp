// Thumbnails on worker threads, handed to the GUI thread as images ready to draw.
#include "imagelist/thumbnailloader.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace tamsel::gui {
namespace {

// Makes thumbnails on worker threads and keeps their state and images for the GUI thread. A
// request creates a pending entry and queues the file as urgent or background; a worker takes it,
// gets the pixels through the cache, scales them and posts the result back, where it is stored and
// announced. The entries and the pending count belong to the GUI thread and are used without a
// lock, while the queues, limits and target size are shared with the workers under the mutex. A
// generation number tells results made for an earlier screen size from current ones.
std::string FailFolderName() {
    const QString version = QCoreApplication::applicationVersion();
    return "tamsel-" + (version.isEmpty() ? std::string("0") : version.toStdString());
}

// Rounded up, so that a fraction never leaves the image a pixel short: 50 at a ratio of 1.25 is
// 62.5 and becomes 63. A ratio of zero or less counts as 1.
QSize DevicePixels(QSize display, qreal ratio) {
    if (ratio <= 0) ratio = 1.0;
    return QSize(static_cast<int>(std::ceil(display.width() * ratio)),
                 static_cast<int>(std::ceil(display.height() * ratio)));
}

}  // namespace

// The flavor is computed from the device pixel size, and members are initialised in the order of
// their declaration, so display_ must be declared before flavor_.
ThumbnailLoader::ThumbnailLoader(QSize display, qreal devicePixelRatio, std::filesystem::path root,
                                 QObject* parent)
    : QObject(parent),
      logical_(display),
      cache_(root.empty() ? DefaultThumbnailRoot() : std::move(root), FailFolderName()),
      display_(DevicePixels(display, devicePixelRatio)),
      ratio_(devicePixelRatio > 0 ? devicePixelRatio : 1.0),
      flavor_(ThumbnailFlavorFor(std::max(display_.width(), display_.height()))) {
    announce_ = new QTimer(this);
    announce_->setSingleShot(true);
    // Results that arrive within 40 ms of the first are announced together, which saves a repaint
    // for each of them.
    announce_->setInterval(40);
    connect(announce_, &QTimer::timeout, this, &ThumbnailLoader::thumbnailsReady);
    // The decoder runs threads of its own; two files at a time keep a small machine busy.
    const int workers = std::clamp(QThread::idealThreadCount(), 1, 4);
    // Started last, because a worker uses the members set up above as soon as it runs.
    for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
}

ThumbnailLoader::~ThumbnailLoader() {
    Stop();
}

// Can be called again: the second call finds no threads and returns. The flag is set under the
// mutex, so a worker about to wait cannot miss it. The joins come after the lock is released,
// since a waking worker needs the mutex to see the flag.
void ThumbnailLoader::Stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ && threads_.empty()) return;
        stopping_ = true;
        cancel_ = true;
        urgent_.clear();
        background_.clear();
        queued_.clear();
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    pending_ = 0;
}

// Applies to files taken from now on; a worker copies the limits when it takes a file, and
// finished thumbnails are not made again.
void ThumbnailLoader::SetLimits(const EngineLimits& limits) {
    std::lock_guard lock(mutex_);
    limits_ = limits;
}

// A file not seen before is queued as urgent, and one still pending is asked for again, which can
// move it to the front. The image is written only when there is one, so the caller's stays
// untouched otherwise. A pending entry can still hand out its image from before a change of
// screen.
ThumbnailLoader::State ThumbnailLoader::Thumbnail(const QString& path, QImage* image) {
    auto it = entries_.find(path);
    if (it == entries_.end()) {
        Enqueue(path.toStdString(), true);
        return State::Pending;
    }
    if (image && !it->image.isNull()) *image = it->image;
    if (it->state == State::Pending) Enqueue(path.toStdString(), true);
    return it->state;
}

// Known files are skipped whatever their state, so passing the whole list again queues just the
// new ones.
void ThumbnailLoader::Request(const std::vector<std::filesystem::path>& files) {
    for (const std::filesystem::path& file : files) {
        if (!entries_.contains(QString::fromStdString(file.native())))
            Enqueue(file.native(), false);
    }
}

// Walked backwards because each file is pushed to the front: for a, b, c it pushes c, b, a, and a
// ends up first.
void ThumbnailLoader::RequestFirst(const std::vector<std::filesystem::path>& files) {
    // The urgent queue is newest first.
    for (auto it = files.rbegin(); it != files.rend(); ++it) Enqueue(it->native(), true);
}

void ThumbnailLoader::Enqueue(const std::string& file, bool urgent) {
    Entry& entry = entries_[QString::fromStdString(file)];
    const bool isNew = entry.state == State::Missing;
    if (isNew) {
        entry.state = State::Pending;
        ++pending_;
    } else if (entry.state != State::Pending) {
        // Ready and failed entries are final here; a change of the pixel ratio is what makes a
        // ready one pending again.
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        // A file a worker has taken is on its way; one still waiting moves to the front when a
        // row on screen asks for it.
        const bool waiting = queued_.contains(file);
        // A new file goes on in either case, but a pending one only when it is still waiting and
        // the request is urgent.
        if (!isNew && (!waiting || !urgent)) return;
        if (urgent) {
            if (!urgent_.empty() && urgent_.front() == file) return;
            urgent_.push_front(file);
            // Repainting asks again and again: drop the stale places now and then.
            if (urgent_.size() > 2 * queued_.size() + 256) {
                std::unordered_set<std::string> seen;
                std::erase_if(urgent_, [&](const std::string& f) {
                    return !queued_.contains(f) || !seen.insert(f).second;
                });
            }
        } else {
            background_.push_back(file);
        }
        queued_.insert(file);
    }
    wake_.notify_one();
}

// The files are the whole list: entries of others are dropped. Failed entries stay as they are,
// and the rest are queued again in list order as background work.
void ThumbnailLoader::SetDevicePixelRatio(qreal ratio,
                                          const std::vector<std::filesystem::path>& files) {
    if (ratio <= 0) ratio = 1.0;
    const QSize display = DevicePixels(logical_, ratio);
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || (display == display_ && ratio == ratio_)) return;
        display_ = display;
        ratio_ = ratio;
        flavor_ = ThumbnailFlavorFor(std::max(display.width(), display.height()));
        // Workers may still be busy at the old size. Their results carry the old number and are
        // dropped on arrival.
        ++generation_;
        urgent_.clear();
        background_.clear();
        queued_.clear();
    }
    QHash<QString, Entry> kept;
    std::vector<std::string> queue;
    pending_ = 0;
    for (const std::filesystem::path& file : files) {
        const QString path = QString::fromStdString(file.native());
        // A path listed twice must count once, or the pending count would never get back to zero.
        if (kept.contains(path)) continue;
        Entry entry = entries_.value(path);
        // A file no decoder can read stays so at any size.
        if (entry.state != State::Failed) {
            // The old image stays in the entry, so a row has something to show until the new one
            // arrives.
            entry.state = State::Pending;
            ++pending_;
            queue.push_back(file.native());
        }
        kept.insert(path, entry);
    }
    entries_ = std::move(kept);
    {
        std::lock_guard lock(mutex_);
        for (std::string& file : queue) {
            queued_.insert(file);
            background_.push_back(std::move(file));
        }
    }
    wake_.notify_all();
    // With nothing to make, no delivery will come to report this.
    if (pending_ == 0) emit idle();
}

// Forgets the files that are not in the list. One a worker has already taken cannot be called
// back; its result finds no entry on arrival and is dropped. The pending count is taken afresh
// from the entries that remain.
void ThumbnailLoader::Retain(const std::vector<std::filesystem::path>& files) {
    QHash<QString, Entry> kept;
    std::unordered_set<std::string> keep;
    for (const std::filesystem::path& file : files) {
        keep.insert(file.native());
        const QString path = QString::fromStdString(file.native());
        auto it = entries_.find(path);
        if (it != entries_.end()) kept.insert(path, *it);
    }
    entries_ = std::move(kept);
    pending_ = 0;
    for (const Entry& entry : entries_)
        if (entry.state == State::Pending) ++pending_;
    {
        std::lock_guard lock(mutex_);
        for (auto it = queued_.begin(); it != queued_.end();) {
            it = keep.contains(*it) ? std::next(it) : queued_.erase(it);
        }
        auto gone = [&](const std::string& f) { return !keep.contains(f); };
        std::erase_if(urgent_, gone);
        std::erase_if(background_, gone);
    }
    if (pending_ == 0) emit idle();
}

void ThumbnailLoader::Work() {
    // Thumbnails are made in a worker process of this thread's own: a file that crashes its
    // decoder costs its thumbnail, never the window.
    ContainedThumbnailMaker maker(&cancel_);
    const ThumbnailMaker make = [&maker](const std::filesystem::path& file, int box,
                                         const EngineLimits& limits) {
        return maker.Make(file, box, limits);
    };
    for (;;) {
        std::string file;
        EngineLimits limits;
        QSize display;
        qreal ratio = 1.0;
        ThumbnailFlavor flavor = ThumbnailFlavor::Normal;
        uint64_t generation = 0;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
            if (stopping_) return;
            // A place in a queue counts only while its file is in queued_, and taking the file
            // removes it there. With a, b, a in the queue, the second a is skipped if nothing has
            // queued it again. Background files are looked at when no urgent one is found.
            while (file.empty() && !urgent_.empty()) {
                std::string next = std::move(urgent_.front());
                urgent_.pop_front();
                if (queued_.erase(next)) file = std::move(next);
            }
            while (file.empty() && !background_.empty()) {
                std::string next = std::move(background_.front());
                background_.pop_front();
                if (queued_.erase(next)) file = std::move(next);
            }
            if (file.empty()) {
                queued_.clear();  // only stale queue entries were left
                continue;
            }
            // Copied under one lock, so that the size, flavor and generation belong together and
            // the slow work below runs without the mutex.
            limits = limits_;
            display = display_;
            ratio = ratio_;
            flavor = flavor_;
            generation = generation_;
        }
        ThumbnailResult result = cache_.Get(file, flavor, limits, make);
        QImage image;
        const bool failed = result.origin == ThumbnailOrigin::Failed;
        if (!failed) {
            // This image only wraps the buffer of the result, which therefore has to live until
            // the scaled copy is made.
            const QImage pixels(result.image.rgba.data(), result.image.width, result.image.height,
                                result.image.width * 4, QImage::Format_RGBA8888);
            // Scaled and converted here, so that drawing the row copies pixels and nothing more.
            // The conversion makes a copy that owns its pixels.
            image = pixels.scaled(display, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
            // Makes the image count in display units: 96 pixels at a ratio of 1.5 are drawn 64
            // wide.
            image.setDevicePixelRatio(ratio);
        }
        // Queued to the thread this object lives in, so that the entries are never touched from a
        // worker.
        QMetaObject::invokeMethod(
            this,
            [this, path = QString::fromStdString(file), image, failed, generation] {
                Deliver(path, image, failed, generation);
            },
            Qt::QueuedConnection);
    }
}

// The generation is read without the lock because it is changed on this same thread.
void ThumbnailLoader::Deliver(const QString& path, const QImage& image, bool failed,
                              uint64_t generation) {
    // Made for the previous screen: the file is queued again at the new size.
    if (generation != generation_) return;
    auto it = entries_.find(path);
    if (it == entries_.end() || it->state != State::Pending) return;  // removed meanwhile
    it->state = failed ? State::Failed : State::Ready;
    it->image = image;
    // Goes together with leaving the pending state, so the count stays equal to the number of
    // pending entries.
    --pending_;
    // A running timer is not restarted; otherwise a steady stream of results would keep putting
    // the announcement off.
    if (!announce_->isActive()) announce_->start();
    if (pending_ == 0) {
        // The last thumbnails are shown before anyone hears that all are there.
        announce_->stop();
        emit thumbnailsReady();
        emit idle();
    }
}

}  // namespace tamsel::gui
