// The preview pane: the run's conversion of one file on a worker, shown with its exact size.
#include "shell/previewpane.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <system_error>

#include "shell/texts.h"
#include "tamsel/batch/run.h"
#include "tamsel/encode/formats.h"
#include "tamsel/engine/engine.h"
#include "tamsel/imagelist/thumbnails.h"
#include "tamsel/util/units.h"

namespace tamsel::gui {
namespace {

// The largest side the preview decodes for display: at least this much, so that a pane made
// larger shows the same images sharp, at most the pane's size on a large screen.
constexpr int kDisplayBox = 800;
constexpr int kLargestDisplayBox = 2048;

// The largest side to decode at for a pane of `room` device pixels.
int DisplayBox(QSize room) {
    return std::clamp(std::max(room.width(), room.height()), kDisplayBox, kLargestDisplayBox);
}

// Whether an image decoded into a box of that side was made smaller to fit it.
bool Reduced(const QImage& image, int box) {
    return !image.isNull() && std::max(image.width(), image.height()) >= box;
}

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

std::string CameraRawKind(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (extension.empty()) {
        //% "Camera RAW"
        return qtTrId("CameraRawKindUnnamed").toStdString();
    }
    //% "%1 (camera RAW)"
    return qtTrId("CameraRawKind").arg(QString::fromStdString(extension)).toStdString();
}

PreviewPane::PreviewPane(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("previewPane"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    image_ = new QLabel(this);
    image_->setObjectName(QStringLiteral("previewImage"));
    image_->setAlignment(Qt::AlignCenter);
    //% "Preview"
    image_->setAccessibleName(qtTrId("PreviewImageAccessibleName"));
    image_->setMinimumSize(64, 64);
    image_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    layout->addWidget(image_, 1);
    auto* row = new QHBoxLayout;
    auto* facts = new QVBoxLayout;
    originalInfo_ = new QLabel(this);
    originalInfo_->setObjectName(QStringLiteral("previewOriginalLabel"));
    originalInfo_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    originalInfo_->setFocusPolicy(Qt::NoFocus);  // selectable text, not a stop of the Tab order
    resultInfo_ = new QLabel(this);
    resultInfo_->setObjectName(QStringLiteral("previewResultLabel"));
    resultInfo_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    resultInfo_->setFocusPolicy(Qt::NoFocus);  // selectable text, not a stop of the Tab order
    resultInfo_->setWordWrap(true);
    // Long facts wrap within the pane and never ask the window for more width.
    for (QLabel* label : {originalInfo_, resultInfo_}) {
        label->setWordWrap(true);
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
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
    // Dragging the splitter resizes the pane at every step: the images are fitted again once
    // it rests.
    settle_ = new QTimer(this);
    settle_->setSingleShot(true);
    settle_->setInterval(100);
    connect(settle_, &QTimer::timeout, this, &PreviewPane::RoomChanged);

    thread_ = std::thread([this] { Work(); });
    ShowProblem({});
}

PreviewPane::~PreviewPane() {
    Stop();
}

void PreviewPane::Stop() {
    pause_->stop();
    settle_->stop();
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        next_.reset();
    }
    cancel_ = true;
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void PreviewPane::Show(const ImageListItem& item, const BatchOptions& options) {
    item_ = item;
    options_ = options;
    ++wanted_;
    busy_->setVisible(true);
    pause_->start();
}

void PreviewPane::Start() {
    const uint64_t generation = wanted_;
    if (item_.ImageURL.empty()) {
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
    const QSize room = Room();
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        next_ = Job{generation, item_, options_, check.checked->request, DisplayBox(room)};
        room_ = room;
        ratio_ = devicePixelRatioF();
    }
    wake_.notify_one();
}

QSize PreviewPane::Room() const {
    const qreal ratio = devicePixelRatioF();
    return QSize(static_cast<int>(image_->width() * ratio),
                 static_cast<int>(image_->height() * ratio));
}

void PreviewPane::DevicePixelRatioChanged() {
    settle_->start();
}

void PreviewPane::RoomChanged() {
    const QSize room = Room();
    const qreal ratio = devicePixelRatioF();
    bool remake = false;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        room_ = room;
        ratio_ = ratio;
        // A preview on its way is fitted to the new size when it is done; one on show is
        // fitted again.
        if (busy() || !fittable_ || (room == fittedRoom_ && ratio == fittedRatio_)) return;
        // Grown past the size the images were decoded at, where decoding at a larger size gives
        // more pixels: they are made again (the ones on show stay until then).
        remake = reduced_ && DisplayBox(room) > decodedBox_;
        if (!remake) refit_ = true;
    }
    if (!remake) {
        wake_.notify_one();
        return;
    }
    ++wanted_;
    busy_->setVisible(true);
    Start();
}

PreviewPane::Fitted PreviewPane::Fit(const Held& held) {
    QSize room;
    qreal ratio = 1.0;
    {
        std::lock_guard lock(mutex_);
        room = room_;
        ratio = ratio_;
    }
    auto fit = [&](const QImage& image) {
        if (image.isNull() || room.isEmpty()) return QImage();
        // Never enlarged: the pixels of a small output are shown as they are.
        const bool larger = image.width() > room.width() || image.height() > room.height();
        QImage fitted =
            (larger ? image.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation) : image)
                .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        fitted.setDevicePixelRatio(ratio);
        return fitted;
    };
    return Fitted{fit(held.original), fit(held.result), room, ratio};
}

void PreviewPane::Work() {
    // The source is read in a worker process of this thread's own; so is its conversion.
    ContainedThumbnailMaker original(&cancel_);
    // A newer request, or the pane going, gives up the conversion under way.
    auto superseded = [this] {
        std::lock_guard lock(mutex_);
        return stopping_ || next_.has_value();
    };
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || next_.has_value() || refit_; });
            if (stopping_) return;
            const bool refit = refit_;
            refit_ = false;
            if (!next_) {
                // Only the size changed: the images on show are fitted again.
                if (!refit || held_.generation == 0) continue;
                lock.unlock();
                QMetaObject::invokeMethod(
                    this,
                    [this, generation = held_.generation, images = Fit(held_)] {
                        PresentFitted(generation, images);
                    },
                    Qt::QueuedConnection);
                continue;
            }
            job = std::move(*next_);
            next_.reset();
        }
        Held held;
        held.generation = job.generation;
        Done done;
        const std::filesystem::path& file = job.item.ImageURL;
        std::error_code error;
        const uint64_t bytes = std::filesystem::file_size(file, error);
        // The size and resolution as the list read them; the type from the first bytes, and a
        // camera RAW file by its kind, whatever container it uses (a DNG is a TIFF).
        const int32_t type = OutputTypeOfFile(file);
        std::string kind = type != 0 ? FormatForCode(type).name : "";
        if (job.item.CameraRaw) kind = CameraRawKind(file);
        done.originalText =
            Facts(static_cast<int>(job.item.Width), static_cast<int>(job.item.Height),
                  job.item.Resolution, kind.c_str(), error ? 0 : bytes);
        if (Result<ThumbnailImage> image = original.Make(file, job.displayBox, job.request.limits))
            held.original = ToQImage(*image);
        if (superseded()) continue;  // the loop's top ends it or takes the newer request
        done.preview = PreviewConversion(file, job.options, job.request, job.displayBox, {},
                                         job.item.CameraRaw, superseded);
        if (superseded()) continue;
        held.result = ToQImage(done.preview.image);
        done.preview.image = {};  // shown as the fitted copy only
        held_ = std::move(held);
        done.images = Fit(held_);
        done.displayBox = job.displayBox;
        done.reduced =
            Reduced(held_.original, job.displayBox) || Reduced(held_.result, job.displayBox);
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
    originalImage_ = done.images.original;
    resultImage_ = done.images.result;
    fittedRoom_ = done.images.room;
    fittedRatio_ = done.images.ratio;
    fittable_ = true;
    decodedBox_ = done.displayBox;
    reduced_ = done.reduced;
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
    // The pane changed its size (or the screen its pixel ratio) while the preview was made.
    if (fittedRoom_ != Room() || fittedRatio_ != devicePixelRatioF()) settle_->start();
}

void PreviewPane::PresentFitted(uint64_t generation, const Fitted& images) {
    if (generation != shown_ || busy()) return;  // another preview is on show or on its way
    originalImage_ = images.original;
    resultImage_ = images.result;
    fittedRoom_ = images.room;
    fittedRatio_ = images.ratio;
    UpdateImage();
    if (fittedRoom_ != Room() || fittedRatio_ != devicePixelRatioF()) settle_->start();
}

void PreviewPane::ShowProblem(const QString& text) {
    preview_ = {};
    originalImage_ = {};
    resultImage_ = {};
    fittable_ = false;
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
    // Already fitted and in the screen's own format: the pixmap shares the image's pixels.
    image_->setPixmap(QPixmap::fromImage(image));
}

void PreviewPane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    settle_->start();
}

}  // namespace tamsel::gui
