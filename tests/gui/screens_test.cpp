// The window moved to a screen of another device pixel ratio: the rows' thumbnails and the
// preview are made for the new screen's pixels. The offscreen platform is given two screens, the
// second one dense.
#include "tamsel/imagelist/thumbnails.h"
#include "windowtest.h"

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QSignalSpy>

#include "imagelist/thumbnailloader.h"
#include "shell/previewpane.h"

using tamsel::gui::ImageListModel;
using tamsel::gui::MainWindow;
using tamsel::test::Find;
namespace fs = std::filesystem;

namespace {

constexpr double kDenseRatio = 2.5;

// Two screens side by side, the first at one device pixel per pixel, the second at kDenseRatio.
std::string ScreensConfiguration() {
    return R"({"synchronousWindowSystemEvents": false, "windowFrameMargins": false,
               "screens": [
                 {"name": "plain", "x": 0, "y": 0, "width": 1600, "height": 1000,
                  "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
                 {"name": "dense", "x": 1600, "y": 0, "width": 1600, "height": 1000,
                  "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": )" +
           std::to_string(kDenseRatio) + "}]}";
}

}  // namespace

class ScreensTest : public QObject, tamsel::test::WindowTestState {
    Q_OBJECT

  private:
    std::unique_ptr<tamsel::test::TempDir> cache_;
    fs::path Root() const { return cache_->path() / "thumbnails"; }

    static QImage Thumbnail(MainWindow& window) {
        return window.model()
            ->data(window.model()->index(0, ImageListModel::kPathColumn), Qt::DecorationRole)
            .value<QImage>();
    }

  private slots:
    void initTestCase() {
        StartSuite();
        QCOMPARE(QGuiApplication::screens().size(), 2);
    }
    void init() {
        StartTest();
        cache_ = std::make_unique<tamsel::test::TempDir>();
        qputenv("XDG_CACHE_HOME", QByteArray::fromStdString(cache_->path().native()));
    }

    void aWindowMovedToADenseScreenRemakesThumbnailsAndPreview() {
        const fs::path photo = files_->path() / "photo.jpg";
        tamsel::test::SaveImage(tamsel::test::MakePattern(1200, 900), photo, "jpegsave");
        MainWindow window;
        window.resize(900, 700);
        window.show();
        QCOMPARE(window.devicePixelRatioF(), 1.0);
        QSignalSpy added(&window, &MainWindow::addFinished);
        window.AddPaths({QString::fromStdString(photo.native())}, true);
        QVERIFY(added.wait(20000));
        tamsel::test::WaitForThumbnails(window);
        QCOMPARE(Thumbnail(window).size(), QSize(64, 48));
        auto* pane = window.findChild<tamsel::gui::PreviewPane*>();
        QVERIFY(pane);
        QTRY_VERIFY_WITH_TIMEOUT(!pane->busy() && pane->preview().ok, 30000);
        auto* image = Find<QLabel>(window, "previewImage");
        QTRY_COMPARE_WITH_TIMEOUT(image->pixmap().devicePixelRatio(), 1.0, 10000);

        // The dense screen: 64-pixel rows need 160 device pixels, more than the cache's normal
        // size holds, so the large entry is made and the rows get images of the screen's pixels.
        window.move(1700, 100);
        QTRY_COMPARE_WITH_TIMEOUT(window.screen()->name(), QStringLiteral("dense"), 10000);
        QCOMPARE(window.devicePixelRatioF(), kDenseRatio);
        tamsel::test::WaitForThumbnails(window);
        const QImage dense = Thumbnail(window);
        QCOMPARE(dense.size(), QSize(160, 120));
        QCOMPARE(dense.devicePixelRatio(), kDenseRatio);
        const std::string entry = tamsel::ThumbnailEntryName(tamsel::ThumbnailFileUri(photo));
        QVERIFY(fs::exists(Root() / "large" / entry));
        QVERIFY(fs::exists(Root() / "normal" / entry));

        // The preview is fitted for the new screen: drawn at its ratio, within the room.
        QTRY_COMPARE_WITH_TIMEOUT(image->pixmap().devicePixelRatio(), kDenseRatio, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!pane->busy(), 30000);
        const QSize shown = image->pixmap().deviceIndependentSize().toSize();
        QVERIFY(shown.width() <= image->width() && shown.height() <= image->height());

        // And back: the normal entry serves the plain screen again.
        window.move(100, 100);
        QTRY_COMPARE_WITH_TIMEOUT(window.screen()->name(), QStringLiteral("plain"), 10000);
        tamsel::test::WaitForThumbnails(window);
        QCOMPARE(Thumbnail(window).size(), QSize(64, 48));
        QCOMPARE(Thumbnail(window).devicePixelRatio(), 1.0);
    }
};

int main(int argc, char** argv) {
    tamsel::test::TempDir folder;
    const fs::path config = folder.path() / "screens.json";
    tamsel::test::WriteFile(config, ScreensConfiguration());
    qputenv("QT_QPA_PLATFORM",
            QByteArray("offscreen:configfile=") + QByteArray::fromStdString(config.native()));
    QApplication app(argc, argv);
    ScreensTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "screens_test.moc"
