// Thumbnails in the list and the desktop's thumbnail cache they share with file managers, and the
// results of a run shown per row.
#include "tamsel/imagelist/thumbnails.h"
#include "windowtest.h"

#include <sys/prctl.h>
#include <sys/stat.h>
#include <utime.h>

#include <QAction>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QUrl>

#include "imagelist/thumbnailloader.h"
#include "shell/previewpane.h"
#include "tamsel/encode/formats.h"
#include "tamsel/util/worker.h"

using tamsel::ThumbnailCache;
using tamsel::ThumbnailFlavor;
using tamsel::ThumbnailOrigin;
using tamsel::gui::ImageListModel;
using tamsel::gui::MainWindow;
using tamsel::test::Find;
using tamsel::test::SelectData;
namespace fs = std::filesystem;

namespace {

// The cache's rules, worked out here without the code under test: the URI as a URL library
// encodes a local file, and its MD5.
QString ExpectedUri(const fs::path& file) {
    return QString::fromLatin1(
        QUrl::fromLocalFile(QString::fromStdString(file.native())).toEncoded());
}
QString ExpectedName(const fs::path& file) {
    return QString::fromLatin1(
               QCryptographicHash::hash(ExpectedUri(file).toLatin1(), QCryptographicHash::Md5)
                   .toHex()) +
           QStringLiteral(".png");
}

// The text chunks and size of a PNG as ImageMagick reads them: "key: value" lines.
QStringList IdentifyProperties(const fs::path& png) {
    std::optional<std::string> out = tamsel::test::RunProgram(
        {"identify", "-format", "%w %h\n%[Thumb::URI]\n%[Thumb::MTime]\n", png.native()});
    if (!out) return {};
    return QString::fromStdString(*out).split(QLatin1Char('\n'));
}

QString MTimeOf(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return {};
    return QString::number(static_cast<qlonglong>(st.st_mtime));
}

void SetMTime(const fs::path& file, time_t when) {
    struct utimbuf times {
        when, when
    };
    QVERIFY(::utime(file.c_str(), &times) == 0);
}

// A JPEG cut in half: its header reads, its pixels do not.
void MakeTruncatedJpeg(const fs::path& path) {
    tamsel::test::SaveImage(tamsel::test::MakePattern(300, 200), path, "jpegsave");
    std::string bytes = tamsel::test::ReadFile(path);
    tamsel::test::WriteFile(path, bytes.substr(0, bytes.size() / 2));
}

}  // namespace

class ThumbnailsTest : public QObject, tamsel::test::WindowTestState {
    Q_OBJECT

  private:
    std::unique_ptr<tamsel::test::TempDir> cache_;
    fs::path Root() const { return cache_->path() / "thumbnails"; }

    fs::path Jpeg(const char* name, int width, int height) {
        const fs::path path = files_->path() / name;
        tamsel::test::SaveImage(tamsel::test::MakePattern(width, height), path, "jpegsave");
        return path;
    }
    void Add(MainWindow& window, const QStringList& paths) {
        QSignalSpy done(&window, &MainWindow::addFinished);
        window.AddPaths(paths, true);
        QVERIFY(done.wait(20000));
    }
    // Adds good and a damaged JPEG after it; the damaged one's path.
    fs::path AddWithBroken(MainWindow& window, const fs::path& good) {
        const fs::path broken = files_->path() / "broken.jpg";
        MakeTruncatedJpeg(broken);
        Add(window,
            {QString::fromStdString(good.native()), QString::fromStdString(broken.native())});
        return broken;
    }
    // Runs write into a new folder, out, without asking for it.
    fs::path UseOutFolder(MainWindow& window) {
        const fs::path out = files_->path() / "out";
        fs::create_directories(out);
        window.SetDestinationURL(QString::fromStdString(out.native()));
        Find<QCheckBox>(window, "useAsDestinationFolderCheckBox")->setChecked(true);
        return out;
    }
    void Run(MainWindow& window, const char* button) {
        QSignalSpy done(&window, &MainWindow::runFinished);
        Find<QPushButton>(window, button)->click();
        QVERIFY(done.wait(60000));
    }

  private slots:
    void initTestCase() { StartSuite(); }
    void init() {
        StartTest();
        cache_ = std::make_unique<tamsel::test::TempDir>();
        qputenv("XDG_CACHE_HOME", QByteArray::fromStdString(cache_->path().native()));
    }

    void entriesAreNamedAndMarkedAsTheCacheRulesSay() {
        QCOMPARE(tamsel::DefaultThumbnailRoot(), Root());
        // A name that must be escaped: a space, a per cent sign and letters beyond ASCII.
        const fs::path file = Jpeg("Ferien 100% Sonne ü.jpg", 400, 200);
        ThumbnailCache cache(tamsel::DefaultThumbnailRoot(), "tamsel-test");
        QCOMPARE(QString::fromStdString(tamsel::ThumbnailFileUri(file)), ExpectedUri(file));

        tamsel::ThumbnailResult made = cache.Get(file, ThumbnailFlavor::Normal);
        QCOMPARE(int(made.origin), int(ThumbnailOrigin::Made));
        QCOMPARE(made.image.width, 128);
        QCOMPARE(made.image.height, 64);
        const fs::path entry = Root() / "normal" / ExpectedName(file).toStdString();
        QCOMPARE(cache.EntryPath(file, ThumbnailFlavor::Normal), entry);
        QVERIFY(fs::exists(entry));
        struct stat st {};
        QVERIFY(::stat(entry.c_str(), &st) == 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
        QCOMPARE(IdentifyProperties(entry).mid(0, 3),
                 QStringList({"128 64", ExpectedUri(file), MTimeOf(file)}));
        // Nothing but the entry is left in its folder.
        QCOMPARE(tamsel::test::FolderNames(entry.parent_path()),
                 std::vector<std::string>{entry.filename().string()});

        // The size of entry a row needs, in device pixels: 64-pixel rows take large entries
        // on screens over twice as dense.
        const std::pair<int, ThumbnailFlavor> flavors[] = {{64, ThumbnailFlavor::Normal},
                                                           {128, ThumbnailFlavor::Normal},
                                                           {129, ThumbnailFlavor::Large},
                                                           {160, ThumbnailFlavor::Large},
                                                           {512, ThumbnailFlavor::Large}};
        for (const auto& [pixels, flavor] : flavors)
            QCOMPARE(int(tamsel::ThumbnailFlavorFor(pixels)), int(flavor));

        // The large flavour fits 256 pixels; the second look finds the entry.
        tamsel::ThumbnailResult large = cache.Get(file, ThumbnailFlavor::Large);
        QCOMPARE(large.image.width, 256);
        QVERIFY(fs::exists(Root() / "large" / ExpectedName(file).toStdString()));
        QCOMPARE(int(cache.Get(file, ThumbnailFlavor::Normal).origin), int(ThumbnailOrigin::Cache));

        // Upright by the orientation the file states: stored 40 × 20, turned a quarter.
        const fs::path turned = files_->path() / "turned.jpg";
        tamsel::test::MakeJpegWithExif(turned, 40, 20, 6);
        tamsel::ThumbnailResult upright = cache.Get(turned, ThumbnailFlavor::Normal);
        QCOMPARE(upright.image.width, 20);
        QCOMPARE(upright.image.height, 40);
    }

    void anEntryMadeElsewhereIsUsedUntilTheFileChanges() {
        const fs::path file = Jpeg("photo.jpg", 300, 300);
        SetMTime(file, 1700000000);
        // Another program's entry: plain red, 100 × 50, with the keys of this file. ImageMagick
        // reads "%" in a property as an escape of its own.
        auto place = [&](const char* folder) {
            const fs::path entry = Root() / folder / ExpectedName(file).toStdString();
            fs::create_directories(entry.parent_path());
            QString uri = ExpectedUri(file);
            uri.replace(QLatin1Char('%'), QStringLiteral("%%"));
            QVERIFY(tamsel::test::RunProgram(
                {"convert", "-size", "100x50", "xc:red", "-set", "Thumb::URI", uri.toStdString(),
                 "-set", "Thumb::MTime", "1700000000", "PNG24:" + entry.native()}));
        };
        // A large entry serves both sizes (a file manager in a large view keeps only those);
        // a normal one serves its own.
        struct Case {
            const char* folder;
            ThumbnailFlavor wanted;
        };
        for (const Case& c :
             {Case{"large", ThumbnailFlavor::Large}, Case{"large", ThumbnailFlavor::Normal},
              Case{"normal", ThumbnailFlavor::Normal}}) {
            fs::remove_all(Root());
            place(c.folder);
            ThumbnailCache cache(Root(), "tamsel-test");
            tamsel::ThumbnailResult found = cache.Get(file, c.wanted);
            QCOMPARE(int(found.origin), int(ThumbnailOrigin::Cache));
            QCOMPARE(found.image.width, 100);
            QCOMPARE(found.image.height, 50);
            QCOMPARE(int(found.image.rgba[0]), 255);
            QCOMPARE(int(found.image.rgba[1]), 0);
        }
        const fs::path entry = Root() / "normal" / ExpectedName(file).toStdString();
        ThumbnailCache cache(Root(), "tamsel-test");

        // The file changed: a new thumbnail replaces the entry, with the new time.
        SetMTime(file, 1700000100);
        tamsel::ThumbnailResult renewed = cache.Get(file, ThumbnailFlavor::Normal);
        QCOMPARE(int(renewed.origin), int(ThumbnailOrigin::Made));
        QCOMPARE(IdentifyProperties(entry).mid(0, 3),
                 QStringList({"128 128", ExpectedUri(file), QStringLiteral("1700000100")}));
    }

    void anUnreadableFileGetsAFailEntry() {
        const fs::path file = files_->path() / "broken.jpg";
        MakeTruncatedJpeg(file);
        SetMTime(file, 1700000000);
        ThumbnailCache cache(Root(), "tamsel-test");
        tamsel::ThumbnailResult failed = cache.Get(file, ThumbnailFlavor::Normal);
        QCOMPARE(int(failed.origin), int(ThumbnailOrigin::Failed));
        QVERIFY(!failed.error.empty());
        QVERIFY(!fs::exists(cache.EntryPath(file, ThumbnailFlavor::Normal)));
        const fs::path fail = Root() / "fail" / "tamsel-test" / ExpectedName(file).toStdString();
        QCOMPARE(cache.FailEntryPath(file), fail);
        QCOMPARE(IdentifyProperties(fail).mid(1, 2),
                 QStringList({ExpectedUri(file), QStringLiteral("1700000000")}));

        // While the entry matches, the file is not read again: made whole but with its old time,
        // it still counts as failed. With a new time it gets its thumbnail.
        tamsel::test::SaveImage(tamsel::test::MakePattern(30, 30), file, "jpegsave");
        SetMTime(file, 1700000000);
        QCOMPARE(int(cache.Get(file, ThumbnailFlavor::Normal).origin),
                 int(ThumbnailOrigin::Failed));
        SetMTime(file, 1700000200);
        QCOMPARE(int(cache.Get(file, ThumbnailFlavor::Normal).origin), int(ThumbnailOrigin::Made));
    }

    void anUnwritableCacheKeepsThumbnailsInMemory() {
        const fs::path file = Jpeg("photo.jpg", 64, 32);
        tamsel::test::WriteFile(files_->path() / "plain", "a file, not a folder");
        ThumbnailCache cache(files_->path() / "plain" / "thumbnails", "tamsel-test");
        tamsel::ThumbnailResult result = cache.Get(file, ThumbnailFlavor::Normal);
        QCOMPARE(int(result.origin), int(ThumbnailOrigin::Memory));
        QCOMPARE(result.image.width, 64);
        QVERIFY(!cache.writable());
    }

    void aDenseScreenGetsLargeEntriesAtItsOwnPixels() {
        // 64-pixel rows at 2.5 device pixels per pixel need 160: a large entry, written as
        // made, and an image of 160 device pixels ready to draw.
        const fs::path file = Jpeg("photo.jpg", 400, 300);
        tamsel::gui::ThumbnailLoader loader(QSize(64, 64), 2.5, Root());
        QSignalSpy idle(&loader, &tamsel::gui::ThumbnailLoader::idle);
        const QString path = QString::fromStdString(file.native());
        QImage image;
        QCOMPARE(int(loader.Thumbnail(path, &image)),
                 int(tamsel::gui::ThumbnailLoader::State::Pending));
        QVERIFY(idle.wait(20000));
        QCOMPARE(int(loader.Thumbnail(path, &image)),
                 int(tamsel::gui::ThumbnailLoader::State::Ready));
        QCOMPARE(image.size(), QSize(160, 120));
        QCOMPARE(image.devicePixelRatio(), 2.5);
        QCOMPARE(image.format(), QImage::Format_ARGB32_Premultiplied);
        const std::string name = ExpectedName(file).toStdString();
        QCOMPARE(IdentifyProperties(Root() / "large" / name).value(0), QStringLiteral("256 192"));
        QVERIFY(!fs::exists(Root() / "normal" / name));
    }

    void rowsShowThumbnailsNamesAndFolders() {
        MainWindow window;
        window.show();
        const fs::path good = Jpeg("good.jpg", 320, 240);
        AddWithBroken(window, good);
        QCOMPARE(window.model()->rowCount(), 2);
        tamsel::test::WaitForThumbnails(window);

        ImageListModel* model = window.model();
        const QModelIndex first = model->index(0, ImageListModel::kPathColumn);
        QCOMPARE(model->data(first).toString(),
                 QStringLiteral("good.jpg\n") + QString::fromStdString(files_->path().native()));
        QCOMPARE(model->data(first, Qt::ToolTipRole).toString(),
                 QString::fromStdString(good.native()));
        const QVariant thumbnail = model->data(first, Qt::DecorationRole);
        QCOMPARE(thumbnail.typeId(), QMetaType::QImage);
        QCOMPARE(thumbnail.value<QImage>().size(), QSize(64, 48));
        // The broken file: a neutral icon.
        const QVariant icon =
            model->data(model->index(1, ImageListModel::kPathColumn), Qt::DecorationRole);
        QCOMPARE(icon.typeId(), QMetaType::QIcon);
        QVERIFY(!icon.value<QIcon>().isNull());
        // Ours serve the file manager: the entry is in the desktop's cache.
        QVERIFY(fs::exists(Root() / "normal" / ExpectedName(good).toStdString()));
        QVERIFY(fs::exists(Root() / "fail"));
        QVERIFY(Find<QTableView>(window, "imageListTable")->rowHeight(0) >= 64);

        // Rows removed while their thumbnails wait: nothing is left to make.
        QStringList many;
        for (int i = 0; i < 12; ++i) {
            const std::string name = "many" + std::to_string(i) + ".jpg";
            many << QString::fromStdString(Jpeg(name.c_str(), 900, 600).native());
        }
        Add(window, many);
        window.findChild<QAction*>(QStringLiteral("removeAllToolbarItem"))->trigger();
        QCOMPARE(window.findChild<tamsel::gui::ThumbnailLoader*>()->pendingCount(), 0);
    }

    void resultsShowPerRowAndFailedRowsRunAgain() {
        MainWindow window;
        window.show();
        const fs::path good = Jpeg("good.jpg", 320, 240);
        const fs::path broken = AddWithBroken(window, good);
        const fs::path out = UseOutFolder(window);
        SelectData(Find<QComboBox>(window, "destImageTypePopUpButton"), 7);  // PNG
        SelectData(Find<QComboBox>(window, "OptimizationPopupOutlet"), 0);
        QVERIFY(Find<QWidget>(window, "resultsBar")->isHidden());
        Run(window, "convertAllButton");

        ImageListModel* model = window.model();
        const uint64_t before = fs::file_size(good);
        const uint64_t after = fs::file_size(out / "good.png");
        const tamsel::FileResult* converted = model->ResultAt(0);
        QVERIFY(converted);
        QCOMPARE(converted->bytesBefore, before);
        QCOMPARE(converted->bytesAfter, after);
        const QString shown =
            model->data(model->index(0, ImageListModel::kResultColumn)).toString();
        // The size change first (its "%" held by a no-break space), the output's name after it.
        QVERIFY2(shown.endsWith(QStringLiteral(" · good.png")) &&
                     shown.contains(QString::fromUtf8("→")) &&
                     shown.contains(QString::fromUtf8("\u00a0%")),
                 qPrintable(shown));
        const QString tip =
            model->data(model->index(0, ImageListModel::kResultColumn), Qt::ToolTipRole).toString();
        QVERIFY2(tip.contains(QString::number(before)) && tip.contains(QString::number(after)),
                 qPrintable(tip));
        const QString failed =
            model->data(model->index(1, ImageListModel::kResultColumn)).toString();
        QVERIFY2(failed.startsWith(QStringLiteral("Failed: ")), qPrintable(failed));
        QVERIFY(!model->data(model->index(1, ImageListModel::kResultColumn), Qt::ToolTipRole)
                     .toString()
                     .isEmpty());
        // The run's summary gives the bytes before and after.
        QVERIFY(!alerts_.empty());
        QVERIFY2(alerts_.back().message.contains(QString::fromUtf8("→")),
                 qPrintable(alerts_.back().message));
        QVERIFY(!Find<QWidget>(window, "resultsBar")->isHidden());

        // The filter hides the rows that went well.
        QTableView* table = Find<QTableView>(window, "imageListTable");
        Find<QCheckBox>(window, "failedOnlyCheckBox")->setChecked(true);
        QVERIFY(table->isRowHidden(0));
        QVERIFY(!table->isRowHidden(1));

        // Select All takes the rows on show, and a range across a hidden row leaves it out:
        // what acts on the selection acts on what the user sees.
        Find<QAction>(window, "selectAllMenuItem")->trigger();
        QCOMPARE(tamsel::test::SelectedRows(*table), std::vector<int>({1}));
        table->selectionModel()->select(
            QItemSelection(model->index(0, 0), model->index(1, 0)),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        QCOMPARE(tamsel::test::SelectedRows(*table), std::vector<int>({1}));
        Run(window, "convertButton");
        QCOMPARE(window.lastRunSummary().results.size(), size_t(1));
        QCOMPARE(window.lastRunSummary().results[0].source, broken);

        // Converting the failed rows again runs that row alone.
        Run(window, "convertFailedAgainButton");
        QCOMPARE(window.lastRunSummary().results.size(), size_t(1));
        QCOMPARE(window.lastRunSummary().results[0].source, broken);

        // A setting changed: the results are stale and go, and every row shows again.
        Find<QLineEdit>(window, "widthTextField")->setText(QStringLiteral("50"));
        QVERIFY(!model->ResultAt(1));
        QVERIFY(!table->isRowHidden(0));
        QVERIFY(Find<QWidget>(window, "resultsBar")->isHidden());

        // A largest file size chose the quality: the row says which, as the report does.
        Find<QCheckBox>(window, "failedOnlyCheckBox")->setChecked(false);
        SelectData(Find<QComboBox>(window, "destImageTypePopUpButton"), tamsel::output_type::kJpeg);
        Run(window, "convertAllButton");
        QVERIFY(model->ResultAt(0));
        QCOMPARE(model->ResultAt(0)->qualityUsed, 0);
        const uint64_t plain = model->ResultAt(0)->bytesAfter;
        Find<QLineEdit>(window, "maxBytesTextField")->setText(QString::number(plain * 6 / 10));
        Run(window, "convertAllButton");
        const tamsel::FileResult* sized = model->ResultAt(0);
        QVERIFY(sized && sized->qualityUsed > 0 && sized->qualityUsed < 80);
        QVERIFY(sized->bytesAfter <= plain * 6 / 10);
        const QString quality = QString::number(sized->qualityUsed);
        const QString sizedText =
            model->data(model->index(0, ImageListModel::kResultColumn)).toString();
        QVERIFY2(
            sizedText.contains(QStringLiteral(") at quality ") + quality + QStringLiteral(" · ")),
            qPrintable(sizedText));
        QVERIFY(model->data(model->index(0, ImageListModel::kResultColumn), Qt::ToolTipRole)
                    .toString()
                    .contains(QStringLiteral("Quality ") + quality));
    }

    // A file that crashes its decoder costs its thumbnail and its preview, never the window.
    void aCrashingDecoderCostsOnlyThatFilesThumbnailAndPreview() {
        MainWindow window;
        window.show();
        const fs::path good = Jpeg("a.jpg", 60, 40);
        const fs::path bad = Jpeg("crash-on-purpose.jpg", 60, 40);
        Add(window, {QString::fromStdString(good.native()), QString::fromStdString(bad.native())});
        QCOMPARE(window.model()->rowCount(), 2);
        tamsel::test::WaitForThumbnails(window);
        auto* loader = window.findChild<tamsel::gui::ThumbnailLoader*>();
        QImage image;
        using State = tamsel::gui::ThumbnailLoader::State;
        QCOMPARE(loader->Thumbnail(QString::fromStdString(good.native()), &image), State::Ready);
        QCOMPARE(loader->Thumbnail(QString::fromStdString(bad.native()), &image), State::Failed);

        auto* pane = window.findChild<tamsel::gui::PreviewPane*>();
        QTableView* table = Find<QTableView>(window, "imageListTable");
        const int badRow = window.model()->items()[0].ImageURL == bad ? 0 : 1;
        table->selectRow(badRow);
        QTRY_VERIFY_WITH_TIMEOUT(!pane->busy() && !pane->preview().error.empty(), 30000);
        QVERIFY2(
            pane->preview().error.find("the decoder crashed on this file") != std::string::npos,
            pane->preview().error.c_str());
        // What the list read of the file is still shown; its picture is not.
        const QString facts = Find<QLabel>(window, "previewOriginalLabel")->text();
        QVERIFY2(facts.contains(QStringLiteral("60 × 40")), qPrintable(facts));
        // The next file's preview comes as usual.
        table->selectRow(1 - badRow);
        QTRY_VERIFY_WITH_TIMEOUT(!pane->busy() && pane->preview().ok, 30000);
        QCOMPARE(pane->preview().width, 60);
    }

    void thePreviewWeighsExactlyWhatTheRunWrites() {
        MainWindow window;
        window.show();
        const fs::path photo = Jpeg("photo.jpg", 600, 400);
        AddWithBroken(window, photo);
        const fs::path out = UseOutFolder(window);
        // JPEG at half the width, the JPEG optimizer on (as by default).
        SelectData(Find<QComboBox>(window, "destImageTypePopUpButton"), tamsel::output_type::kJpeg);
        SelectData(Find<QComboBox>(window, "OptimizationPopupOutlet"), 1);
        Find<QLineEdit>(window, "widthTextField")->setText(QStringLiteral("50"));
        QTableView* table = Find<QTableView>(window, "imageListTable");
        table->selectRow(0);

        auto* pane = window.findChild<tamsel::gui::PreviewPane*>();
        QVERIFY(pane);
        QTRY_VERIFY_WITH_TIMEOUT(!pane->busy(), 30000);
        const tamsel::ConversionPreview preview = pane->preview();
        QVERIFY2(preview.ok, preview.error.c_str());
        QCOMPARE(preview.width, 300);
        QCOMPARE(preview.height, 200);
        QCOMPARE(preview.writtenType, tamsel::output_type::kJpeg);
        QVERIFY(!Find<QLabel>(window, "previewImage")->pixmap().isNull());
        QVERIFY2(Find<QLabel>(window, "previewResultLabel")
                     ->text()
                     .contains(QString::number(preview.bytes)),
                 qPrintable(Find<QLabel>(window, "previewResultLabel")->text()));

        // The pane made smaller: the images come fitted to it (the original, 600 × 400, is
        // larger than the pane), with no new conversion.
        QSignalSpy converted(pane, &tamsel::gui::PreviewPane::previewShown);
        Find<QPushButton>(window, "previewOriginalButton")->setChecked(true);
        auto* image = Find<QLabel>(window, "previewImage");
        auto* split = Find<QSplitter>(window, "listSplitter");
        split->setSizes({split->height() - 200, 200});
        auto fitted = [image] {
            const QSize shown = image->pixmap().deviceIndependentSize().toSize();
            const QSize room = image->size();
            return !shown.isEmpty() && shown.width() <= room.width() &&
                   shown.height() <= room.height() &&
                   (shown.width() == room.width() || shown.height() == room.height());
        };
        QTRY_VERIFY_WITH_TIMEOUT(fitted(), 10000);
        QVERIFY(image->height() < 400);
        QCOMPARE(converted.count(), 0);
        QVERIFY(!pane->busy());
        Find<QPushButton>(window, "previewOriginalButton")->setChecked(false);

        Run(window, "convertAllButton");
        QCOMPARE(uint64_t(fs::file_size(out / "photo.jpg")), preview.bytes);
        QCOMPARE(window.lastRunSummary().results.size(), size_t(2));
        const std::string runReason = window.lastRunSummary().results[1].error;

        // The damaged file: the reason the run gave.
        table->selectRow(1);
        QTRY_VERIFY_WITH_TIMEOUT(!pane->busy(), 30000);
        QVERIFY(!pane->preview().ok);
        QCOMPARE(pane->preview().error, runReason);
        QVERIFY(Find<QLabel>(window, "previewResultLabel")
                    ->text()
                    .startsWith(QStringLiteral("Cannot be converted: ")));
    }

    void aPaneGrownPastItsImagesHasThemMadeAgain() {
        // Decoded for a small pane at the smallest display size (800 pixels on the longer side);
        // grown to well over that, the pane gets images made again at its own size, not the
        // small ones left as they were (they are never enlarged).
        const fs::path photo = Jpeg("big.jpg", 3000, 2000);
        tamsel::gui::PreviewPane pane;
        pane.resize(400, 300);
        pane.show();
        QSignalSpy shown(&pane, &tamsel::gui::PreviewPane::previewShown);
        pane.Show(tamsel::ImageListItem{photo, std::nullopt, 3000, 2000, 72},
                  tamsel::BatchOptions{});
        QVERIFY(shown.wait(30000));
        QVERIFY2(pane.preview().ok, pane.preview().error.c_str());
        auto* image = Find<QLabel>(pane, "previewImage");
        auto longer = [](QSize size) { return std::max(size.width(), size.height()); };
        QVERIFY(longer(image->pixmap().size()) <= 400);

        pane.resize(1500, 1300);
        QVERIFY(shown.wait(30000));
        QVERIFY(!pane.busy());
        const QSize shownSize = image->pixmap().size();
        QVERIFY2(longer(shownSize) > 1000, qPrintable(QString::number(longer(shownSize))));
        QVERIFY(shownSize.width() <= image->width() && shownSize.height() <= image->height());
        // And the result is still the run's: the preview's own figures did not change.
        QCOMPARE(pane.preview().width, 3000);
        QCOMPARE(pane.preview().height, 2000);
    }
};

namespace {

// A stand-in for a decoder that crashes: this program's thumbnail and conversion workers abort on
// a file whose name holds "crash-on-purpose"; its header reader reads it, so that it is listed.
void CrashOnPurpose(const fs::path& source) {
    char process[17] = {};
    prctl(PR_GET_NAME, process);
    if (std::string_view(process) != "tamsel-probe" &&
        source.filename().native().find("crash-on-purpose") != std::string::npos)
        std::abort();
}

}  // namespace

// The window reads images in worker processes, as the program does.
int main(int argc, char** argv) {
    if (std::optional<int> worker = tamsel::RunAsWorkerIfAsked(argc, argv, CrashOnPurpose))
        return *worker;
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    ThumbnailsTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "thumbnails_test.moc"
