// The selected image as the current settings will write it: the run's own conversion, made on a
// worker thread whenever the selection or a setting changes, with the output's exact size.
#pragma once

#include <QImage>
#include <QWidget>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "tamsel/batch/preview.h"
#include "tamsel/options/options.h"

class QLabel;
class QPushButton;
class QProgressBar;
class QTimer;

namespace tamsel::gui {

/// Owns its worker thread: a newer request supersedes the one waiting, and a result that is no
/// longer wanted is dropped; destroying the pane (or Stop) waits for the conversion under way.
/// Unless noted, methods run on the GUI thread.
class PreviewPane : public QWidget {
    Q_OBJECT
  public:
    explicit PreviewPane(QWidget* parent = nullptr);
    ~PreviewPane() override;

    /// Shows what the options make of the file, after a short pause in which further changes
    /// replace this one; an empty path shows nothing.
    void Show(const std::filesystem::path& file, const BatchOptions& options);
    void Stop();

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
        std::filesystem::path file;
        BatchOptions options;
        ImageConversion request;
    };
    struct Done {
        ConversionPreview preview;
        QImage original;
        QString originalText;
    };
    void Start();
    void Work();  // worker thread
    void Present(uint64_t generation, const Done& done);
    void ShowProblem(const QString& text);
    void UpdateImage();
    void resizeEvent(QResizeEvent* event) override;

    QLabel* image_ = nullptr;
    QLabel* originalInfo_ = nullptr;
    QLabel* resultInfo_ = nullptr;
    QPushButton* original_ = nullptr;
    QProgressBar* busy_ = nullptr;
    QTimer* pause_ = nullptr;
    QImage originalImage_;
    QImage resultImage_;
    ConversionPreview preview_;
    std::filesystem::path file_;
    BatchOptions options_;
    uint64_t wanted_ = 0;  // the latest request
    uint64_t shown_ = 0;   // the request on show

    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<Job> next_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tamsel::gui
