// The preview pane: the run's conversion of one file on a worker, shown with its exact size.
#include "shell/previewpane.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <system_error>

#include "shell/texts.h"
#include "tamsel/batch/run.h"
#include "tamsel/encode/formats.h"
#include "tamsel/engine/engine.h"
#include "tamsel/util/units.h"

namespace tamsel::gui {
namespace {

constexpr int kDisplayBox = 800;  // the largest side the preview decodes for display

QImage ToQImage(const ThumbnailImage& image) {
    if (image.width < 1 || image.height < 1) return {};
    return QImage(image.rgba.data(), image.width, image.height, image.width * 4,
                  QImage::Format_RGBA8888)
        .copy();
}

// "4000 × 3000 pixels · 300 dpi · JPEG · 3.2 MB (3215342 bytes)"
QString Facts(int width, int height, double dpi, const char* format, uint64_t bytes) {
    QStringList parts;
    if (width > 0 && height > 0) {
        //% "%1 × %2 pixels"
        parts << qtTrId("PreviewPixels").arg(width).arg(height);
    }
    if (dpi > 0) {
        //% "%1 dpi"
        parts << qtTrId("PreviewResolution").arg(std::lround(dpi));
    }
    if (format && *format) parts << QString::fromUtf8(format);
    //% "%1 (%2 bytes)"
    parts << qtTrId("PreviewBytes")
                 .arg(QString::fromStdString(ReadableByteSize(bytes)))
                 .arg(static_cast<qulonglong>(bytes));
    return parts.join(QStringLiteral(" · "));
}

}  // namespace

PreviewPane::PreviewPane(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("previewPane"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    image_ = new QLabel(this);
    image_->setObjectName(QStringLiteral("previewImage"));
    image_->setAlignment(Qt::AlignCenter);
    image_->setMinimumSize(64, 64);
    image_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    layout->addWidget(image_, 1);
    auto* row = new QHBoxLayout;
    auto* facts = new QVBoxLayout;
    originalInfo_ = new QLabel(this);
    originalInfo_->setObjectName(QStringLiteral("previewOriginalLabel"));
    originalInfo_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    resultInfo_ = new QLabel(this);
    resultInfo_->setObjectName(QStringLiteral("previewResultLabel"));
    resultInfo_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    resultInfo_->setWordWrap(true);
    facts->addWidget(originalInfo_);
    facts->addWidget(resultInfo_);
    row->addLayout(facts, 1);
    busy_ = new QProgressBar(this);
    busy_->setObjectName(QStringLiteral("previewBusyIndicator"));
    busy_->setRange(0, 0);
    busy_->setTextVisible(false);
    busy_->setMaximumWidth(60);
    busy_->setVisible(false);
    row->addWidget(busy_);
    //% "Original"
    original_ = new QPushButton(qtTrId("PreviewOriginalButton"), this);
    original_->setObjectName(QStringLiteral("previewOriginalButton"));
    original_->setCheckable(true);
    //% "Shows the image as it is now instead of as it will be written"
    original_->setToolTip(qtTrId("PreviewOriginalToolTip"));
    row->addWidget(original_);
    layout->addLayout(row);
    connect(original_, &QPushButton::toggled, this, &PreviewPane::UpdateImage);

    // Typing a width changes the settings at every key: the preview waits for a pause.
    pause_ = new QTimer(this);
    pause_->setSingleShot(true);
    pause_->setInterval(250);
    connect(pause_, &QTimer::timeout, this, &PreviewPane::Start);

    thread_ = std::thread([this] { Work(); });
    ShowProblem({});
}

PreviewPane::~PreviewPane() {
    Stop();
}

void PreviewPane::Stop() {
    pause_->stop();
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        next_.reset();
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void PreviewPane::Show(const std::filesystem::path& file, const BatchOptions& options) {
    file_ = file;
    options_ = options;
    ++wanted_;
    busy_->setVisible(true);
    pause_->start();
}

void PreviewPane::Start() {
    const uint64_t generation = wanted_;
    if (file_.empty()) {
        //% "Select an image to see it as it will be written."
        ShowProblem(qtTrId("PreviewNothingSelected"));
        shown_ = generation;
        busy_->setVisible(false);
        emit previewShown();
        return;
    }
    // Settings a run would refuse are shown as the run would refuse them.
    const RequestCheck check = IsConversionOptionsValid(options_);
    if (!check.ok()) {
        ShowProblem(QString::fromStdString(check.problem->message));
        shown_ = generation;
        busy_->setVisible(false);
        emit previewShown();
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        next_ = Job{generation, file_, options_, check.checked->request};
    }
    wake_.notify_one();
}

void PreviewPane::Work() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || next_.has_value(); });
            if (stopping_) return;
            job = std::move(*next_);
            next_.reset();
        }
        Done done;
        std::error_code error;
        const uint64_t bytes = std::filesystem::file_size(job.file, error);
        if (Result<SourceHeader> header = ReadSourceHeader(job.file, job.request.limits)) {
            const bool turned = header->orientation >= 5;
            const int32_t type = OutputTypeOfFile(job.file);
            done.originalText =
                Facts(turned ? header->height : header->width,
                      turned ? header->width : header->height, header->horizontalDpi,
                      type != 0 ? FormatForCode(type).name : "", error ? 0 : bytes);
            if (Result<ThumbnailImage> image =
                    MakeThumbnail(job.file, kDisplayBox, job.request.limits))
                done.original = ToQImage(*image);
        } else {
            done.originalText = Facts(0, 0, 0, "", error ? 0 : bytes);
        }
        {
            // A newer request is waiting: this one is no longer wanted.
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            if (next_) continue;
        }
        done.preview = PreviewConversion(job.file, job.options, job.request, kDisplayBox);
        QMetaObject::invokeMethod(
            this,
            [this, generation = job.generation, done = std::move(done)] {
                Present(generation, done);
            },
            Qt::QueuedConnection);
    }
}

void PreviewPane::Present(uint64_t generation, const Done& done) {
    if (generation != wanted_) return;  // superseded while it was made
    shown_ = generation;
    busy_->setVisible(false);
    preview_ = done.preview;
    originalImage_ = done.original;
    resultImage_ = ToQImage(preview_.image);
    //% "Original: %1"
    originalInfo_->setText(qtTrId("PreviewOriginalFacts").arg(done.originalText));
    if (preview_.ok) {
        //% "Result: %1"
        resultInfo_->setText(
            qtTrId("PreviewResultFacts")
                .arg(Facts(preview_.width, preview_.height, preview_.horizontalDpi,
                           FormatForCode(preview_.writtenType).name, preview_.bytes)));
    } else {
        //% "Cannot be converted: %1"
        resultInfo_->setText(qtTrId("PreviewFailed").arg(ReasonText(preview_.error)));
    }
    original_->setEnabled(true);
    UpdateImage();
    emit previewShown();
}

void PreviewPane::ShowProblem(const QString& text) {
    preview_ = {};
    originalImage_ = {};
    resultImage_ = {};
    originalInfo_->clear();
    resultInfo_->setText(text);
    original_->setEnabled(false);
    UpdateImage();
}

void PreviewPane::UpdateImage() {
    const QImage& image = original_->isChecked() ? originalImage_ : resultImage_;
    if (image.isNull()) {
        image_->clear();
        return;
    }
    const QSize room = image_->size();
    QImage shown = image;
    if (image.width() > room.width() || image.height() > room.height())
        shown = image.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    image_->setPixmap(QPixmap::fromImage(shown));
}

void PreviewPane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    UpdateImage();
}

}  // namespace tamsel::gui
