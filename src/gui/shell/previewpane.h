// The selected image as the current settings will write it: the run's own conversion, made on a
// worker thread whenever the selection or a setting changes, with the output's exact size.
#pragma once

#include <QImage>
#include <QWidget>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "tamsel/batch/preview.h"
#include "tamsel/imagelist/imagelist.h"
#include "tamsel/options/options.h"

class QLabel;
class QPushButton;
class QProgressBar;
class QTimer;

namespace tamsel::gui {

/// A camera RAW file named by its kind, from its extension: "DNG (camera RAW)".
std::string CameraRawKind(const std::filesystem::path& file);

/// Owns its worker thread: a newer request supersedes the one waiting, and a result that is no
/// longer wanted is dropped; destroying the pane (or Stop) waits for the conversion under way.
/// The worker also fits the images to the pane, in device pixels, again whenever the pane's
/// size (or the screen's pixel ratio) settles after a change: the GUI thread only draws them.
/// A pane grown past the size the images were decoded at has them made again at its own size.
/// Unless noted, methods run on the GUI thread.
class PreviewPane : public QWidget {
    Q_OBJECT
  public:
    explicit PreviewPane(QWidget* parent = nullptr);
    ~PreviewPane() override;

    /// Shows what the options make of the list entry's file, after a short pause in which
    /// further changes replace this one; an entry without a path shows nothing. The file is read
    /// in worker processes only: one that crashes its decoder costs its preview.
    void Show(const ImageListItem& item, const BatchOptions& options);
    void Stop();
    /// The screen's device pixel ratio changed: the images are fitted (or made) again for it.
    void DevicePixelRatioChanged();

    /// True from a request until its preview is shown.
    bool busy() const { return wanted_ != shown_; }
    /// The preview on show (tests).
    const ConversionPreview& preview() const { return preview_; }

  signals:
    /// A preview (or the reason there is none) is on show.
    void previewShown();

  private:
    struct Job {
        uint64_t generation = 0;
        ImageListItem item;  // the file, and its size and resolution as listed
        BatchOptions options;
        ImageConversion request;
        int displayBox = 0;  // the largest side the images are decoded at
    };
    // The images as shown: fit into `room` device pixels, ready to draw.
    struct Fitted {
        QImage original;
        QImage result;
        QSize room;
        qreal ratio = 1.0;
    };
    struct Done {
        ConversionPreview preview;
        Fitted images;
        QString originalText;
        int displayBox = 0;
        bool reduced = false;  // an image was made smaller to fit the box
    };
    // The decoded images of the last preview, kept by the worker to fit them again.
    struct Held {
        uint64_t generation = 0;
        QImage original;
        QImage result;
    };
    void Start();
    void Work();                   // worker thread
    Fitted Fit(const Held& held);  // worker thread
    void Present(uint64_t generation, const Done& done);
    void PresentFitted(uint64_t generation, const Fitted& images);
    void ShowProblem(const QString& text);
    void UpdateImage();
    QSize Room() const;
    void RoomChanged();
    void resizeEvent(QResizeEvent* event) override;

    QLabel* image_ = nullptr;
    QLabel* originalInfo_ = nullptr;
    QLabel* resultInfo_ = nullptr;
    QPushButton* original_ = nullptr;
    QProgressBar* busy_ = nullptr;
    QTimer* pause_ = nullptr;
    QTimer* settle_ = nullptr;  // a resize is over when this runs out
    QImage originalImage_;      // fitted to fittedRoom_
    QImage resultImage_;
    QSize fittedRoom_;
    qreal fittedRatio_ = 1.0;
    bool fittable_ = false;  // the worker holds the images on show
    int decodedBox_ = 0;     // the largest side the images on show were decoded at
    bool reduced_ = false;   // and they were made smaller to fit it
    ConversionPreview preview_;
    ImageListItem item_;
    BatchOptions options_;
    uint64_t wanted_ = 0;  // the latest request
    uint64_t shown_ = 0;   // the request on show

    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<Job> next_;
    bool refit_ = false;  // the images on show are wanted at a new size
    QSize room_;          // device pixels the images fit into
    qreal ratio_ = 1.0;   // device pixels per pixel of the pane
    bool stopping_ = false;
    std::atomic<bool> cancel_{false};  // ends the wait for a file being read
    Held held_;                        // worker thread only
    std::thread thread_;
};

}  // namespace tamsel::gui
