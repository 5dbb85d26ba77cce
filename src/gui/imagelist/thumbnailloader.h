// Thumbnails of the list's files, looked up and made on worker threads of their own: rows on
// screen first, the others after them, never on the GUI thread.
#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "tamsel/batch/request.h"
#include "tamsel/imagelist/thumbnails.h"

class QTimer;

namespace tamsel::gui {

/// Owns its worker threads: destroying it (or Stop) drops what is queued and waits for the
/// thumbnails being made. Unless noted, methods run on the GUI thread.
class ThumbnailLoader : public QObject {
    Q_OBJECT
  public:
    enum class State { Missing, Pending, Ready, Failed };

    /// Thumbnails from the desktop's cache under `root` (the default when empty), made to fit
    /// `display` (in the list's own pixels) on a screen of that device pixel ratio: the images
    /// hold display × ratio device pixels, in the format the screen draws without converting.
    ThumbnailLoader(QSize display, qreal devicePixelRatio, std::filesystem::path root = {},
                    QObject* parent = nullptr);
    ~ThumbnailLoader() override;

    /// A file's state; queued first in line when it is missing or waiting (a row on screen asks).
    /// The image is set when ready, and while waiting when there is one of the previous screen's
    /// size to show until the new one comes.
    State Thumbnail(const QString& path, QImage* image);
    /// Queues files behind the ones on screen (rows just added).
    void Request(const std::vector<std::filesystem::path>& files);
    /// Queues files first in line, in this order (rows about to be on screen).
    void RequestFirst(const std::vector<std::filesystem::path>& files);
    /// The screen's device pixel ratio changed: the thumbnails of these files are made again at
    /// its own pixels (from the cache's large entries when the rows need more than 128 device
    /// pixels), in this order behind the rows on screen; every other file is forgotten. The images
    /// on show stay until their new ones come. Nothing happens when the size stays the same.
    void SetDevicePixelRatio(qreal ratio, const std::vector<std::filesystem::path>& files);
    /// Forgets every file not among these (rows removed): their waiting work is dropped.
    void Retain(const std::vector<std::filesystem::path>& files);
    /// Drops everything waiting and joins the workers; nothing more is made.
    void Stop();
    /// The pixel limit that sources are held to.
    void SetLimits(const EngineLimits& limits);
    /// Files queued or being made.
    int pendingCount() const { return pending_; }

  signals:
    /// Some thumbnails arrived (announced at most every few dozen milliseconds).
    void thumbnailsReady();
    /// Nothing is queued or being made any more.
    void idle();

  private:
    struct Entry {
        State state = State::Missing;
        QImage image;
    };
    void Enqueue(const std::string& file, bool urgent);
    void Work();  // worker thread
    void Deliver(const QString& path, const QImage& image, bool failed, uint64_t generation);

    const QSize logical_;  // the list's own pixels
    ThumbnailCache cache_;
    QHash<QString, Entry> entries_;
    int pending_ = 0;
    QTimer* announce_ = nullptr;

    // Shared with the workers.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::string> urgent_;          // newest first
    std::deque<std::string> background_;      // oldest first
    std::unordered_set<std::string> queued_;  // waiting and not taken by a worker
    EngineLimits limits_;
    QSize display_;            // device pixels
    qreal ratio_;              //
    ThumbnailFlavor flavor_;   // the cache's size that holds display_
    uint64_t generation_ = 0;  // one more at every change of size: older work is dropped
    bool stopping_ = false;
    std::atomic<bool> cancel_{false};  // ends the waits for thumbnails being made
    std::vector<std::thread> threads_;
};

}  // namespace tamsel::gui
