// Window tests: what the list, the preview and the alerts say stays true to the files after
// Remove All, a second run of the failed rows, an undo and a cancel; the checks and the folder
// chooser of a run come in the right order.
#include "windowtest.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>

#include <cmath>
#include "shell/previewpane.h"
#include "tamsel/encode/formats.h"
#include "tamsel/util/units.h"

using tamsel::gui::ImageListModel;
using tamsel::gui::MainWindow;
using tamsel::test::Find;
using tamsel::test::SelectData;
namespace fs = std::filesystem;
using State = tamsel::FileResult::State;

// Each test makes its own window and its own images. The images lie below files_, and alerts are
// collected in alerts_ instead of waiting for a user. QObject comes first among the bases because
// moc requires it.
class ResultsTest : public QObject, tamsel::test::WindowTestState {
    Q_OBJECT

  private:
    std::unique_ptr<MainWindow> NewWindow() {
        auto window = std::make_unique<MainWindow>();
        window->show();
        return window;
    }
    void Add(MainWindow& window, const QStringList& paths) {
        // Set up before the paths are added, so that the signal cannot be missed. On a timeout the
        // test is marked as failed, but the caller still goes on.
        QSignalSpy done(&window, &MainWindow::addFinished);
        window.AddPaths(paths, true);
        QVERIFY(done.wait(20000));
    }
    // Presses the button (or triggers the action) and waits until the work it started is done.
    void Press(MainWindow& window, const char* name) {
        // The window reports the end of a conversion or an undo with the same signal as the end of
        // an add. The call must really start work: where a click is refused, the wait would run
        // its full 60 seconds and fail, so such a test clicks the button directly.
        QSignalSpy done(&window, &MainWindow::addFinished);
        // A push button with the name is preferred; findChild() gives null if there is none, and
        // the name is then taken as that of an action.
        if (auto* button = window.findChild<QPushButton*>(name)) {
            button->click();
        } else {
            Find<QAction>(window, name)->trigger();
        }
        QVERIFY(done.wait(60000));
    }
    // Writes a real JPEG of the given size and returns its path in the form AddPaths() takes. A
    // small size keeps the tests quick.
    QString Image(const char* name, int width, int height) {
        const fs::path path = files_->path() / name;
        tamsel::test::SaveImage(tamsel::test::MakePattern(width, height), path, "jpegsave");
        return QString::fromStdString(path.native());
    }
    // Gives the run a fixed destination, so that it need not ask for a folder. Tests about the
    // folder chooser leave this call out.
    void UseDestination(MainWindow& window, const fs::path& folder) {
        fs::create_directories(folder);
        window.SetDestinationURL(QString::fromStdString(folder.native()));
        Find<QCheckBox>(window, "useAsDestinationFolderCheckBox")->setChecked(true);
    }
    // The text shown in the result column; a row without a result gives an empty string.
    static QString ResultText(MainWindow& window, int row) {
        return window.model()
            ->data(window.model()->index(row, ImageListModel::kResultColumn))
            .toString();
    }

  private slots:
    void initTestCase() { StartSuite(); }
    void init() { StartTest(); }

    void rowsComeInWhileTheScanGoesOn() {
        auto window = NewWindow();
        // Many small files (links to one): the scan hands its rows over several times.
        const fs::path folder = files_->path() / "many";
        fs::create_directories(folder);
        // Just one image is encoded and the rest are hard links to it, which is much quicker than
        // writing 400 files. Hard links need source and target on the same file system, which
        // holds as both lie below files_.
        const QString one = Image("one.jpg", 8, 8);
        constexpr int kFiles = 400;
        for (int i = 0; i < kFiles; ++i)
            fs::create_hard_link(one.toStdString(), folder / ("p" + std::to_string(i) + ".jpg"));
        auto* sheet = Find<QDialog>(*window, "exportProgressSheet");
        auto* cancel = Find<QPushButton>(*window, "addCancelButton");
        // The locals below are filled by the slot while rows arrive. The state at that moment is
        // what matters, and it can no longer be read once Add() has returned.
        int handOvers = 0;
        bool sheetSeen = false, cancelHidden = false;
        connect(window->model(), &QAbstractItemModel::rowsInserted, this, [&] {
            ++handOvers;
            // Both flags latch: one hand-over with the sheet open or the cancel button missing is
            // enough to fail the test, even if later ones are in order.
            sheetSeen = sheetSeen || sheet->isVisible();
            cancelHidden = cancelHidden || !cancel->isVisible();
        });
        // Sorted by name, descending: the rows come in scan order and take the list's order at
        // the end.
        window->model()->SortByColumn(ImageListModel::kPathColumn, false);
        Add(*window, {QString::fromStdString(folder.native())});
        QCOMPARE(window->model()->rowCount(), kFiles);
        // The number of hand-overs is left open, but there has to be one: without any, the two
        // flags would keep their starting values and the next checks would pass without having
        // looked at anything.
        QVERIFY(handOvers >= 1);
        QVERIFY(!sheetSeen);  // the window stays the user's while rows come in
        QVERIFY(!cancelHidden);
        // The button belongs to the scan and has to go when the scan ends.
        QVERIFY(!cancel->isVisible());
        // Comparing each row with the one before it is enough to prove the whole order. The false
        // asks for descending order, as set above, and equal neighbours are allowed.
        const auto& items = window->model()->items();
        for (size_t i = 1; i < items.size(); ++i)
            QVERIFY(tamsel::CompareItemPaths(items[i - 1], items[i], false) <= 0);
    }

    void removeAllClearsThePreview() {
        auto window = NewWindow();
        auto* pane = Find<tamsel::gui::PreviewPane>(*window, "previewPane");
        QSignalSpy shown(pane, &tamsel::gui::PreviewPane::previewShown);
        Add(*window, {Image("one.jpg", 32, 24)});
        // The preview is made in the background, so the test polls. A pane that is not busy may
        // simply not have begun yet, which is why a good preview is asked for too.
        QTRY_VERIFY_WITH_TIMEOUT(!pane->busy() && pane->preview().ok, 20000);
        Find<QAction>(*window, "removeAllMenuItem")->trigger();
        // First waits for the pane to come to rest, then looks at the preview: work still under
        // way for the removed image must not put it back.
        QTRY_VERIFY_WITH_TIMEOUT(!pane->busy(), 5000);
        QVERIFY(!pane->preview().ok);
        QCOMPARE(Find<QLabel>(*window, "previewOriginalLabel")->text(), QString());
        QVERIFY(!Find<QPushButton>(*window, "previewOriginalButton")->isEnabled());
    }

    void thePreviewStatesWhatTheFilesSay() {
        auto window = NewWindow();
        auto* pane = Find<tamsel::gui::PreviewPane>(*window, "previewPane");
        // A WebP states its resolution only in its Exif block: 300 dpi, as the source had it.
        const fs::path photo = files_->path() / "photo.jpg";
        tamsel::test::MakeJpegWithExif(photo, 40, 30);
        // The metadata option and the output type are set before the file is added, so the preview
        // is made with both. The resolution travels in the Exif block, so it depends on metadata
        // being kept.
        Find<QCheckBox>(*window, "preserveMetadataCheckButton")->setChecked(true);
        SelectData(Find<QComboBox>(*window, "destImageTypePopUpButton"),
                   tamsel::output_type::kWebp);
        Add(*window, {QString::fromStdString(photo.native())});
        QTRY_VERIFY_WITH_TIMEOUT(!pane->busy() && pane->preview().ok, 20000);
        QCOMPARE(pane->preview().writtenType, tamsel::output_type::kWebp);
        // Rounded because a resolution that has been converted between units need not be exactly
        // 300. lround() returns a long, and QCOMPARE wants both sides of one type, hence 300L.
        QCOMPARE(std::lround(pane->preview().horizontalDpi), 300L);
        QVERIFY2(Find<QLabel>(*window, "previewResultLabel")->text().contains("300 dpi"),
                 qPrintable(Find<QLabel>(*window, "previewResultLabel")->text()));

        // A camera RAW file is named by its kind, not by its container.
        Find<QAction>(*window, "removeAllMenuItem")->trigger();
        const fs::path raw = files_->path() / "camera.dng";
        tamsel::test::MakeDng(raw);
        Add(*window, {QString::fromStdString(raw.native())});
        QTRY_VERIFY_WITH_TIMEOUT(!pane->busy() && pane->preview().ok, 30000);
        // Taken out first so that a failure can print the whole label. The separators are part of
        // the search, so the kind has to fill its own section of the text.
        const QString original = Find<QLabel>(*window, "previewOriginalLabel")->text();
        QVERIFY2(original.contains(" · DNG (camera RAW) · "), qPrintable(original));
    }

    void convertingTheFailedRowsAgainKeepsTheOthersResults() {
        auto window = NewWindow();
        // Written as a valid JPEG so that it is accepted into the list. Its content is replaced
        // after the add, which makes it fail in the conversion.
        const QString broken = Image("b.jpg", 16, 16);
        Add(*window, {Image("a.jpg", 40, 30), broken});
        tamsel::test::WriteFile(broken.toStdString(), "not a JPEG any more");
        UseDestination(*window, files_->path() / "out");
        Press(*window, "convertAllButton");
        // Rows count from 0, so this is b.jpg; a.jpg has been converted.
        QCOMPARE(window->model()->FailedRows(), std::vector<int>{1});
        // A copy, not the pointer: the second run works on the model's results, and the comparison
        // below needs the state from before it.
        const tamsel::FileResult first = *window->model()->ResultAt(0);

        // Mended, the failed file converts; the row that converted before keeps its result, and
        // the totals count both.
        tamsel::test::SaveImage(tamsel::test::MakePattern(24, 24), broken.toStdString(),
                                "jpegsave");
        Press(*window, "convertFailedAgainButton");
        // The summary covers the last run alone, which had just the failed row to do. The list, in
        // contrast, holds results from both runs.
        QCOMPARE(window->lastRunSummary().results.size(), size_t(1));
        const tamsel::FileResult* a = window->model()->ResultAt(0);
        const tamsel::FileResult* b = window->model()->ResultAt(1);
        // ResultAt() gives null for a row without a result, so this guards the accesses below.
        QVERIFY(a && b);
        QCOMPARE(a->state, State::Converted);
        QCOMPARE(a->output, first.output);
        QCOMPARE(b->state, State::Converted);
        QVERIFY(window->model()->FailedRows().empty());
        // Adds up both rows, although the last run converted one of them. A label built from the
        // run's summary alone would leave out a.jpg.
        const std::string total =
            tamsel::ByteChangeText(a->bytesBefore + b->bytesBefore, a->bytesAfter + b->bytesAfter);
        QCOMPARE(Find<QLabel>(*window, "runBytesLabel")->text(),
                 QString("Converted: %1").arg(QString::fromStdString(total)));
    }

    void undoClearsTheResultsOfTheRowsItUndid() {
        // Journals of this test's own: the run undone is the one made here.
        tamsel::test::TempDir state;
        // The environment belongs to the whole process, so the value is put back by a guard: a
        // failing QVERIFY returns early and would skip a plain line at the end. Locals are
        // destroyed in reverse order, so the window goes first, then the variable is restored, and
        // the folder is removed last.
        const QByteArray shared = qgetenv("XDG_STATE_HOME");
        qputenv("XDG_STATE_HOME", QByteArray::fromStdString(state.path().native()));
        const auto restore = qScopeGuard([&] { qputenv("XDG_STATE_HOME", shared); });
        auto window = NewWindow();
        Add(*window, {Image("a.jpg", 40, 30), Image("b.jpg", 30, 40)});
        const fs::path out = files_->path() / "out";
        UseDestination(*window, out);
        Press(*window, "convertAllButton");
        QVERIFY(fs::exists(out / "a.jpg") && fs::exists(out / "b.jpg"));
        // The user changed one output since: the undo leaves it, and its row says so.
        tamsel::test::SaveImage(tamsel::test::MakePattern(8, 8), out / "b.jpg", "jpegsave");
        // Leaves out the alerts of the conversion, so that what is collected from here on comes
        // from the undo.
        alerts_.clear();
        Press(*window, "undoConversionMenuItem");  // the confirmation is answered with Undo
        QVERIFY(!fs::exists(out / "a.jpg"));
        QVERIFY(fs::exists(out / "b.jpg"));
        // The output of row 0 is gone, and its result has to go with it; otherwise the list would
        // still speak of a file that no longer exists.
        QVERIFY(!window->model()->ResultAt(0));
        QCOMPARE(ResultText(*window, 0), QString());
        QCOMPARE(ResultText(*window, 1), QString("Not undone"));
        // The cell just says that the row was not undone; the reason is in its tooltip, which has
        // to name the file that was kept.
        const QString why =
            window->model()
                ->data(window->model()->index(1, ImageListModel::kResultColumn), Qt::ToolTipRole)
                .toString();
        QVERIFY2(why.contains("b.jpg"), qPrintable(why));
    }

    void aCancelledRunSaysHowFarItGot() {
        auto window = NewWindow();
        QStringList five;
        for (const char* name : {"c1.jpg", "c2.jpg", "c3.jpg", "c4.jpg", "c5.jpg"})
            five << Image(name, 16, 16);
        Add(*window, five);
        UseDestination(*window, files_->path() / "out");
        auto* bar = Find<QProgressBar>(*window, "conversionProgressIndicator");
        auto* cancel = Find<QPushButton>(*window, "cancelButton");
        QMetaObject::Connection hook =
            connect(bar, &QProgressBar::valueChanged, cancel, [&](int value) {
                // Cancels from within the run, when the progress reaches 3 of the 5 images. Tying
                // the click to the progress and not to a timer keeps the test independent of the
                // speed of the machine.
                if (value == 3) cancel->click();
            });
        Press(*window, "convertAllButton");
        // The run is over, so later changes of the bar must not press the button again.
        disconnect(hook);
        const tamsel::RunSummary& summary = window->lastRunSummary();
        QVERIFY(summary.cancelled);
        // Built from the summary and not from the 3 above, so the test does not depend on how many
        // images were finished when the click took effect. With 3 converted it reads “Cancelled
        // after 3 of 5”.
        const QString title = QString("Cancelled after %1 of 5").arg(summary.converted);
        // Checked first because the lines below read alerts_[0].
        QCOMPARE(alerts_.size(), size_t(1));
        QCOMPARE(alerts_[0].title, title);
        QVERIFY2(
            alerts_[0].message.startsWith(QString("%1 images written (").arg(summary.converted)),
            qPrintable(alerts_[0].message));
        // The line below the list says it too, until the results go.
        QVERIFY(Find<QLabel>(*window, "runBytesLabel")->text().startsWith(title + " · "));
    }

    void sizesAreCheckedBeforeTheDestinationIsAskedFor() {
        auto window = NewWindow();
        Add(*window, {Image("a.jpg", 40, 30)});
        int asked = 0;
        // Counts the calls and returns an empty path, so nothing is chosen. No destination has
        // been set in this window, so a run that got past the size check would have to ask.
        MainWindow::SetFolderChooserForTesting([&](QWidget*, const QString&, const QString&) {
            ++asked;
            return QString();
        });
        Find<QLineEdit>(*window, "widthTextField")->setText("0");
        // A direct click, not Press(): the run is refused and no end of work is signalled. The
        // alert is already expected when click() returns.
        Find<QPushButton>(*window, "convertAllButton")->click();
        QCOMPARE(alerts_.size(), size_t(1));
        QCOMPARE(alerts_[0].title, QString("“0” is not a valid size."));
        QCOMPARE(asked, 0);
    }

    void theDestinationChooserOpensAtTheLastDestination() {
        auto window = NewWindow();
        Add(*window, {Image("a.jpg", 40, 30)});
        const QString first = QString::fromStdString((files_->path() / "first").native());
        fs::create_directories(first.toStdString());
        QStringList starts;
        // Records the folder the chooser is told to open at, then chooses the same folder each
        // time.
        MainWindow::SetFolderChooserForTesting([&](QWidget*, const QString&, const QString& start) {
            starts << start;
            return first;
        });
        Press(*window, "convertAllButton");
        // The second run asks again, now starting at the folder chosen in the first. Where the
        // very first chooser opened is not checked, since no destination had been chosen by then.
        Press(*window, "convertAllButton");
        QCOMPARE(starts.size(), 2);
        QCOMPARE(starts[1], first);
        // And at the next start of the program.
        window->close();
        // The new window is built before the assignment destroys the old one. What it should
        // remember therefore has to be stored by the time close() returns, not in the old window's
        // destructor.
        window = NewWindow();
        Add(*window, {Image("b.jpg", 40, 30)});
        Press(*window, "convertAllButton");
        QCOMPARE(starts.size(), 3);
        // The third start comes from the new window, which has had no destination chosen in it, so
        // the folder can only come from stored settings.
        QCOMPARE(starts[2], first);
    }
};

// Runs the tests under a QApplication, as widgets need one. The moc code is included below because
// the class is declared in this .cpp file.
QTEST_MAIN(ResultsTest)
#include "results_test.moc"
