// Window tests: the real main window driven by its object names, offscreen.
#include "tamsel/encode/formats.h"
#include "windowtest.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDataStream>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocalSocket>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSplitter>
#include <QTreeWidget>
#include <QWheelEvent>

#include "desktop/singleinstance.h"
#include "imagelist/listdelegate.h"
#include "shell/previewpane.h"
#include "shell/texts.h"

using tamsel::gui::MainWindow;
using tamsel::gui::ShownAlert;
using tamsel::test::FileNames;
using tamsel::test::Find;
using tamsel::test::SelectData;
namespace fs = std::filesystem;

namespace {

// The qualified call picks the helper of the same name that takes a table. Tests go through this
// wrapper so that they need not name the table themselves.
std::vector<int> SelectedRows(MainWindow& window) {
    return tamsel::test::SelectedRows(*Find<QTableView>(window, "imageListTable"));
}

// Mouse events of a header belong to its viewport, and sectionViewportPosition gives x in that
// widget's coordinates. Four pixels in from the left and top land inside the section, so the click
// sorts by that column as a user's click would.
void ClickHeader(MainWindow& window, int section) {
    QHeaderView* header = Find<QTableView>(window, "imageListTable")->horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(section) + 4, 4));
}

}  // namespace

// Each private slot below is one test, which Qt Test finds through the meta-object and calls by
// itself. The usual path is NewWindow, Image to write files, Add, UseDestination, Run, then checks
// on alerts_, lastRunSummary or the written files. The members files_, config_, alerts_ and
// answers_ come from WindowTestState. One object serves the whole suite, so QObject stays the
// first base, as moc requires, and tests pass nothing on to each other.
class MainWindowTest : public QObject, tamsel::test::WindowTestState {
    Q_OBJECT

  private:
    // Carries the outcome of checks made inside an alert responder out to the test. QVERIFY
    // returns without a value, so it cannot stand in a lambda that has to return an answer.
    bool verified_ = false;
    // The window belongs to the test and goes with the pointer. It reads the stored settings when
    // it is built, so closing one and calling this again within a test amounts to a relaunch. It
    // is shown because layout sizes, focus and isVisible() mean little on a hidden window.
    std::unique_ptr<MainWindow> NewWindow() {
        auto window = std::make_unique<MainWindow>();
        window->show();
        return window;
    }
    // Adds and waits for the worker (it signals when the last worker is done).
    void Add(MainWindow& window, const QStringList& paths, bool recursive = true) {
        // The spy has to exist before the work starts. wait() succeeds only when the signal comes
        // while it spins the event loop, so this helper suits work that ends on a worker and not a
        // call that is over at once. A failed QVERIFY returns from the helper alone; the calling
        // test goes on, though it is marked as failed.
        QSignalSpy done(&window, &MainWindow::addFinished);
        window.AddPaths(paths, recursive);
        QVERIFY(done.wait(20000));
    }
    // A run ends with the same signal as an add, since it counts as work in the same queue. Tests
    // read alerts_ and lastRunSummary() straight after this returns. It does not fit a click that
    // queues nothing, such as one stopped by an invalid size: wait() would run into its 60
    // seconds.
    void Run(MainWindow& window, const char* button = "convertAllButton") {
        QSignalSpy done(&window, &MainWindow::addFinished);
        Find<QPushButton>(window, button)->click();
        QVERIFY(done.wait(60000));
    }
    // Writes a patterned image below the test's folder and returns its full path. The name may
    // hold sub-folders, which are made first. The extension picks the encoder: ".png" gives a PNG,
    // whatever else gives a JPEG, so a name such as "x.tif" would hold JPEG data.
    QString Image(const char* name, int width, int height) {
        const fs::path path = files_->path() / name;
        fs::create_directories(path.parent_path());
        tamsel::test::SaveImage(tamsel::test::MakePattern(width, height), path,
                                path.extension() == ".png" ? "pngsave" : "jpegsave");
        return QString::fromStdString(path.native());
    }
    // The order matters: a destination that does not exist is not used, so the folder is made
    // first, and the check box is disabled until a destination is set, so it is ticked last.
    void UseDestination(MainWindow& window, const fs::path& folder) {
        fs::create_directories(folder);
        window.SetDestinationURL(QString::fromStdString(folder.native()));
        Find<QCheckBox>(window, "useAsDestinationFolderCheckBox")->setChecked(true);
    }

  private slots:
    // Qt Test calls initTestCase once before the first test and init before each one; both names
    // are fixed by the framework.
    void initTestCase() { StartSuite(); }
    void init() { StartTest(); }

    void firstLaunchHasTheDefaultsAndNoCommands() {
        auto window = NewWindow();
        QCOMPARE(Find<QLabel>(*window, "totalFileCountLabelOutlet")->text(), QString("0 images"));
        // The list is empty, so the commands that need rows or a selection are off. The name is
        // passed as the message, because otherwise a failure would not say which of the eight
        // actions it was.
        for (const char* name : {"convertToolbarItem", "convertAllToolbarItem", "removeToolbarItem",
                                 "removeAllToolbarItem", "removeMenuItem", "selectAllMenuItem",
                                 "ShowInFinderMenuItem", "ResizeContextMenuItem"}) {
            QVERIFY2(!Find<QAction>(*window, name)->isEnabled(), name);
        }
        QVERIFY(!Find<QPushButton>(*window, "convertButton")->isEnabled());
        QVERIFY(Find<QAction>(*window, "addFolderMenuItem")->isEnabled());
        QVERIFY(Find<QAction>(*window, "selectDestMenuItem")->isEnabled());
        const tamsel::BatchOptions o = window->OptionsFromControls();
        QCOMPARE(o.scaleType, 0);
        QCOMPARE(o.sizeUnit, 1);
        QCOMPARE(o.width, std::string("100"));
        QVERIFY(!Find<QLineEdit>(*window, "heightTextField")->isEnabled());
        QCOMPARE(o.outputType, 0);
        // This is 0.8 held as a float and widened to double. QCOMPARE allows doubles a relative
        // difference of about 1e-12, while plain 0.8 is off by about 1.5e-8, so the shorter number
        // would fail here.
        QCOMPARE(o.quality, 0.800000011920929);
        QCOMPARE(o.optimization, 1);
        QVERIFY(o.addRecursively && o.maintainDirectory && !o.overwrite && o.metadata);
        QVERIFY(!o.preserveCreationDate && o.preserveModificationDate);
        // Value and control are separate matters: the modification date reads as kept above while
        // its box cannot be changed. The destination option below is the same, on by default but
        // locked as long as no folder is chosen.
        QVERIFY(!Find<QCheckBox>(*window, "preserveModifiedDateCheckButton")->isEnabled());
        QVERIFY(o.useAsDestinationFolder && !o.doNotShowAlert && !o.doNotShowPngAlert);
        QVERIFY(!Find<QCheckBox>(*window, "useAsDestinationFolderCheckBox")->isEnabled());
        // Metadata is kept whole and colours as they come; the location can be left out only
        // of metadata that is kept.
        QVERIFY(!o.withoutLocation);
        QCOMPARE(o.outputColour, tamsel::output_colour::kKeep);
        auto* location = Find<QCheckBox>(*window, "removeLocationCheckButton");
        QVERIFY(location->isEnabled());
        // Metadata was found on above, so this one click turns it off, and the location box must
        // follow at once.
        Find<QCheckBox>(*window, "preserveMetadataCheckButton")->click();
        QVERIFY(!location->isEnabled());
    }

    void addingAFolderInsertsASortedSelectedBlock() {
        auto window = NewWindow();
        Add(*window, {Image("first.jpg", 8, 8)});
        // Sorted by name, descending: the new block is sorted among itself and goes at the end.
        ClickHeader(*window, 0);
        // The first click sorts ascending, the second turns it to descending.
        ClickHeader(*window, 0);
        Image("trip/a2.jpg", 8, 8);
        Image("trip/a10.jpg", 8, 8);
        Image("trip/deeper/b.png", 8, 8);
        // Neither an empty file with an image's extension nor a text file gets a row. Of the five
        // files under trip three come in, which makes 4 images with first.jpg.
        tamsel::test::WriteFile(files_->path() / "trip/empty.jpg", "");
        tamsel::test::WriteFile(files_->path() / "trip/notes.txt", "not an image");
        Add(*window, {QString::fromStdString((files_->path() / "trip").native())});
        // Numbers in names compare as numbers: 2 is less than 10, so descending gives a10 before
        // a2. Comparing character by character would put "a1" below "a2" and turn these two round.
        QCOMPARE(FileNames(*window), QStringList({"first.jpg", "b.png", "a10.jpg", "a2.jpg"}));
        // The selection is the new block alone; first.jpg in row 0 is not part of it.
        QCOMPARE(SelectedRows(*window), std::vector<int>({1, 2, 3}));
        QCOMPARE(Find<QLabel>(*window, "totalFileCountLabelOutlet")->text(), QString("4 images"));
        QVERIFY(Find<QAction>(*window, "convertMenuItem")->isEnabled());
        QVERIFY(!Find<QAction>(*window, "ShowInFinderMenuItem")->isEnabled());  // three selected
        // Without sub-folders only the folder's own images come.
        window->findChild<QAction*>("removeAllToolbarItem")->trigger();
        // The folder itself holds a2.jpg and a10.jpg; b.png lies in deeper and stays out, hence
        // two rows.
        Add(*window, {QString::fromStdString((files_->path() / "trip").native())}, false);
        QCOMPARE(window->model()->rowCount(), 2);
        QCOMPARE(Find<QLabel>(*window, "totalFileCountLabelOutlet")->text(), QString("2 images"));
    }

    void sizeHeaderCyclesThroughWidthAndHeight() {
        auto window = NewWindow();
        // The sizes are chosen so that the four orders all differ: widths 30, 20, 10 and heights
        // 10, 40, 20 for a, b, c. A step that is skipped or repeated therefore shows up as a wrong
        // order.
        Add(*window, {Image("a.jpg", 30, 10), Image("b.jpg", 20, 40), Image("c.jpg", 10, 20)});
        const QStringList expected[] = {
            {"c.jpg", "b.jpg", "a.jpg"},  // width ascending
            {"a.jpg", "b.jpg", "c.jpg"},  // width descending
            {"a.jpg", "c.jpg", "b.jpg"},  // height ascending
            {"b.jpg", "c.jpg", "a.jpg"},  // height descending
            {"c.jpg", "b.jpg", "a.jpg"},  // width ascending again
        };
        for (const QStringList& order : expected) {
            // Section 1 is the size column. Each pass clicks once more, so the fifth row of the
            // table proves that the cycle closes after four clicks.
            ClickHeader(*window, 1);
            QCOMPARE(FileNames(*window), order);
        }
        // After the fifth click the narrowest image is on top, c.jpg with width 10 and height 20.
        // The text puts the width first.
        QCOMPARE(window->model()->data(window->model()->index(0, 1)).toString(),
                 QString("10 x 20"));
    }

    void removeKeepsASensibleSelection() {
        auto window = NewWindow();
        QStringList five;
        for (const char* name : {"0.jpg", "1.jpg", "2.jpg", "3.jpg", "4.jpg"}) {
            five << Image(name, 4, 4);
        }
        Add(*window, five);
        auto* table = Find<QTableView>(*window, "imageListTable");
        // Select adds to what is already selected, so the old selection is cleared first. Rows
        // widens the index in column 0 to its whole row, as a click on the list would.
        auto select = [&](std::initializer_list<int> rows) {
            table->clearSelection();
            for (int row : rows) {
                table->selectionModel()->select(
                    window->model()->index(row, 0),
                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
            }
        };
        select({2, 3});
        Find<QAction>(*window, "removeToolbarItem")->trigger();
        QCOMPARE(FileNames(*window), QStringList({"0.jpg", "1.jpg", "4.jpg"}));
        // Rows 2 and 3 went, 4.jpg moved up into row 2, and that row is selected. The rule is to
        // stay where the first removed row was.
        QCOMPARE(SelectedRows(*window), std::vector<int>({2}));
        QVERIFY(Find<QAction>(*window, "ShowInFinderMenuItem")->isEnabled());  // exactly one

        table->clearSelection();  // nothing selected: nothing goes, the last row is selected
        Find<QAction>(*window, "removeMenuItem")->trigger();
        QCOMPARE(window->model()->rowCount(), 3);
        QCOMPARE(SelectedRows(*window), std::vector<int>({2}));

        select({1, 2});  // the last two of three
        Find<QAction>(*window, "removeContextMenuItem")->trigger();
        // Rows 1 and 2 were the end of the list, so nothing moved up into row 1 and the selection
        // falls back to the last row left, row 0.
        QCOMPARE(SelectedRows(*window), std::vector<int>({0}));

        Find<QAction>(*window, "removeAllMenuItem")->trigger();
        QCOMPARE(window->model()->rowCount(), 0);
        QVERIFY(!Find<QPushButton>(*window, "convertAllButton")->isEnabled());
        QCOMPARE(Find<QLabel>(*window, "totalFileCountLabelOutlet")->text(), QString("0 images"));
    }

    void convertAllWritesEveryFileIntoTheDestination() {
        auto window = NewWindow();
        Add(*window, {Image("pics/one.jpg", 64, 48), Image("pics/sub/two.png", 40, 40)});
        // The single files are taken out again and their folder is added in their place. What is
        // converted then comes from a folder, and its sub-folder is expected again below the
        // destination.
        window->findChild<QAction*>("removeAllToolbarItem")->trigger();
        Add(*window, {QString::fromStdString((files_->path() / "pics").native())});
        const fs::path out = files_->path() / "out";
        UseDestination(*window, out);
        SelectData(Find<QComboBox>(*window, "destImageTypePopUpButton"), 7);  // PNG
        // PNG with optimization 2 asks before the run, as pngWarningAndInvalidValuesStopTheRun
        // shows. With 0 there is no question, so the completion alert is the only one counted
        // below.
        SelectData(Find<QComboBox>(*window, "OptimizationPopupOutlet"), 0);
        // With the default scale and unit the number is a percentage: 50 turns 64 × 48 into 32 ×
        // 24, and the width of 40 into 20. The height field is disabled in that mode, so the
        // height follows.
        Find<QLineEdit>(*window, "widthTextField")->setText("50");
        Run(*window);

        vips::VImage one = tamsel::test::Load(out / "one.png");
        QCOMPARE(one.width(), 32);
        QCOMPARE(one.height(), 24);
        QCOMPARE(tamsel::test::Load(out / "sub" / "two.png").width(), 20);  // folders mirrored
        QCOMPARE(alerts_.size(), size_t(1));
        QCOMPARE(alerts_[0].title, QString("2 images converted."));
        QCOMPARE(alerts_[0].style, tamsel::gui::AlertStyle::Informational);
        QVERIFY(alerts_[0].details.isEmpty());
        QCOMPARE(alerts_[0].buttons, QStringList({"OK", "Open Destination"}));
        QVERIFY(alerts_[0].accessory);
    }

    void failedEntriesAreReportedWithTheirReasons() {
        auto window = NewWindow();
        const QString broken = Image("broken.jpg", 16, 16);
        Add(*window, {Image("good.jpg", 16, 16), broken});
        // The file is spoilt only after it was added. A file that cannot be read as an image gets
        // no row when it is added, so spoiling it earlier would leave the run nothing to fail on.
        tamsel::test::WriteFile(broken.toStdString(), "this is no longer a JPEG");
        UseDestination(*window, files_->path() / "out");
        Find<QCheckBox>(*window, "doNotShowAlertCheckBox")->setChecked(true);
        Run(*window);
        QCOMPARE(window->lastRunSummary().failed, size_t(1));
        // Suppressed messages are for runs that went well: this one is shown.
        QCOMPARE(alerts_.size(), size_t(1));
        QCOMPARE(alerts_[0].title, QString("1 of 2 images converted, 1 failed."));
        QCOMPARE(alerts_[0].style, tamsel::gui::AlertStyle::Warning);
        QCOMPARE(alerts_[0].details.size(), 1);
        const tamsel::gui::AlertDetail& failure = alerts_[0].details[0];
        QCOMPARE(failure.name, QString("broken.jpg"));
        QCOMPARE(failure.folder, QString::fromStdString(files_->path().native()));
        // The kind of reason is ours, in the user's language; the decoder's detail follows.
        QVERIFY2(failure.reason.startsWith("Damaged image: ") ||
                     failure.reason.startsWith("Cannot read the file: "),
                 qPrintable(failure.reason));
        // ReasonText swaps a known beginning for the wording shown to the user and keeps the
        // detail after it. Text it does not know comes back unchanged, so a new reason is still
        // shown.
        QCOMPARE(tamsel::gui::ReasonText("output too large: 90000 × 90000 pixels"),
                 QString("Result too large: 90000 × 90000 pixels"));
        QCOMPARE(tamsel::gui::ReasonText("something new"), QString("something new"));
    }

    void theFailureReportIsAResizableListWithButtonsBelow() {
        // This takes the place of the responder that records alerts, so it has to fill alerts_
        // itself. It is called while the run reports its failure, when the dialog exists and can
        // be measured; the returned number is the answer to the alert.
        tamsel::gui::SetAlertResponderForTesting([this](const ShownAlert& alert) {
            alerts_.push_back(alert);
            QDialog* dialog = alert.box;
            // Geometry is real only once the dialog is shown and laid out.
            dialog->show();
            auto* list = dialog->findChild<QTreeWidget*>("alertDetailsList");
            auto* buttons = dialog->findChild<QDialogButtonBox*>();
            // Without the list or the buttons verified_ stays false, so the test fails at its last
            // line instead of following a null pointer.
            if (!list || !buttons) return 1;
            // Larger by the user's hand; the list takes the room and never scrolls sideways.
            const int before = list->width();
            dialog->resize(dialog->width() + 200, dialog->height() + 100);
            // The new size reaches the list through the layout, which needs its events handled
            // before the width is read again.
            QCoreApplication::processEvents();
            // One file failed, so one top-level row is expected. The buttons have to start below
            // the list's lower edge, which is compared in the dialog's own coordinates.
            verified_ = list->width() > before &&
                        list->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff &&
                        list->wordWrap() && list->topLevelItemCount() == 1 &&
                        buttons->geometry().top() > list->geometry().bottom();
            return 1;
        });
        auto window = NewWindow();
        const QString broken = Image("cut.jpg", 16, 16);
        Add(*window, {broken});
        tamsel::test::WriteFile(broken.toStdString(), "not a JPEG");
        UseDestination(*window, files_->path() / "out");
        Run(*window);
        QCOMPARE(alerts_.size(), size_t(1));
        QVERIFY(verified_);
    }

    void cancelStopsBetweenEntries() {
        auto window = NewWindow();
        QStringList five;
        for (const char* name : {"c1.jpg", "c2.jpg", "c3.jpg", "c4.jpg", "c5.jpg"}) {
            five << Image(name, 16, 16);
        }
        Add(*window, five);
        const fs::path out = files_->path() / "out";
        UseDestination(*window, out);
        // The bar moves on the GUI thread while the worker waits: at its third step (start,
        // entry 1, entry 2) the second entry is about to be converted.
        auto* bar = Find<QProgressBar>(*window, "conversionProgressIndicator");
        auto* cancel = Find<QPushButton>(*window, "cancelButton");
        // The lambda holds the local variable cancel by reference. The connection is therefore cut
        // right after the run, before that variable goes out of scope and while the bar may still
        // change.
        QMetaObject::Connection hook =
            connect(bar, &QProgressBar::valueChanged, cancel, [&](int value) {
                // Comparing with exactly 3 clicks on that step alone; later moves of the bar do
                // not click again.
                if (value == 3) cancel->click();
            });
        Run(*window);
        disconnect(hook);
        QVERIFY(window->lastRunSummary().cancelled);
        // Entries already under way finish (a run may convert several at once); no new one
        // starts.
        const size_t converted = window->lastRunSummary().converted;
        // Entry 1 is done and entry 2 is certain to be finished when the click comes, so at least
        // two are converted. Several may be under way at once, which leaves the fate of c3 and c4
        // open; c5 is the one that must not be there.
        QVERIFY(converted >= 2 && converted < 5);
        QVERIFY(fs::exists(out / "c1.jpg") && fs::exists(out / "c2.jpg"));
        QVERIFY(!fs::exists(out / "c5.jpg"));
        // No completion alert after a cancel: one that says how far it got.
        QCOMPARE(alerts_.size(), size_t(1));
        QVERIFY(alerts_[0].title.startsWith("Cancelled after "));
        // The button must not stay disabled from the click, or the next run could not be
        // cancelled.
        QVERIFY(cancel->isEnabled());
    }

    void pngWarningAndInvalidValuesStopTheRun() {
        auto window = NewWindow();
        Add(*window, {Image("p.jpg", 16, 16)});
        const fs::path out = files_->path() / "out";
        UseDestination(*window, out);
        SelectData(Find<QComboBox>(*window, "destImageTypePopUpButton"), 7);
        SelectData(Find<QComboBox>(*window, "OptimizationPopupOutlet"), 2);

        // answers_ holds what the responder gives back for the alerts to come. Refusing the
        // warning still ends through the worker's signal, so Run can be used here.
        answers_ = {0};  // Cancel
        Run(*window);
        QCOMPARE(alerts_.size(), size_t(1));
        QCOMPARE(alerts_[0].title, QString("PNG files will be optimized."));
        QVERIFY(!fs::exists(out / "p.png"));

        // Ticked and confirmed: this run goes ahead and the next one is not warned.
        tamsel::gui::SetAlertResponderForTesting([this](const ShownAlert& alert) {
            // Each alert that has a box gets it ticked, so the one at the end of the run too and
            // not just the PNG warning. Alerts without a box carry null here.
            if (alert.accessory) alert.accessory->setChecked(true);
            alerts_.push_back(alert);
            return 1;
        });
        alerts_.clear();
        Run(*window);
        QVERIFY(Find<QCheckBox>(*window, "doNotShowPNGOptimizationAlertCheckBox")->isChecked());
        QVERIFY(fs::exists(out / "p.png"));
        // Runs StartTest again while the window lives on. It also empties alerts_, which the count
        // of one alert below relies on.
        init();  // plain responder again (same window)
        // Settings are looked up below XDG_CONFIG_HOME, so it is pointed at the folder config_
        // holds after the call above.
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config_->path().native()));

        // Invalid width: discarded, the field has the focus, nothing runs.
        fs::remove(out / "p.png");
        auto* width = Find<QLineEdit>(*window, "widthTextField");
        width->setText("abc");
        // The settings are checked before any work is queued: nothing to wait for.
        answers_ = {0};  // Discard
        Find<QPushButton>(*window, "convertAllButton")->click();
        QCOMPARE(alerts_.size(), size_t(1));
        QCOMPARE(alerts_[0].title, QString("“abc” is not a valid size."));
        // The answer 0 given above means Discard, which is second in this list, so answers are
        // codes and not positions among the buttons.
        QCOMPARE(alerts_[0].buttons, QStringList({"OK", "Discard"}));
        QCOMPARE(width->text(), QString());
        // focusWidget() of the window is the child that last took the focus in it, so this holds
        // even when the window is not the active one.
        QCOMPARE(window->focusWidget(), width);
        QVERIFY(!fs::exists(out / "p.png"));

        // Resolution above 3000, answered OK: the text stays.
        width->setText("100");
        Find<QCheckBox>(*window, "resolutionCheckBox")->setChecked(true);
        Find<QComboBox>(*window, "resolutionComboBoxOutlet")->setCurrentText("3001");
        alerts_.clear();
        Find<QPushButton>(*window, "convertAllButton")->click();
        QCOMPARE(alerts_.size(), size_t(1));
        QCOMPARE(alerts_[0].title, QString("The resolution 3001 is too high."));
        QCOMPARE(Find<QComboBox>(*window, "resolutionComboBoxOutlet")->currentText(),
                 QString("3001"));
        QVERIFY(!fs::exists(out / "p.png"));
    }

    void cancelledFolderChooserStartsNothing() {
        auto window = NewWindow();
        Add(*window, {Image("x.jpg", 8, 8)});
        // No destination is set, so the button asks for a folder before anything else. The checks
        // follow the click directly, since nothing was queued that could still finish later; no
        // alert may come either, as closing the chooser is no error.
        QSignalSpy runs(window.get(), &MainWindow::runFinished);
        Find<QPushButton>(*window, "convertAllButton")->click();  // the chooser answers nothing
        QVERIFY(!window->IsBusy());
        QCOMPARE(runs.count(), 0);
        QVERIFY(alerts_.empty());
    }

    void settingsAndDestinationSurviveARelaunch() {
        const fs::path out = files_->path() / "kept";
        {
            // The block ends the window's life before the settings are read back, so what is
            // compared below comes from the disk and not from a window still open.
            auto window = NewWindow();
            UseDestination(*window, out);
            SelectData(Find<QComboBox>(*window, "destImageTypePopUpButton"), 4);
            Find<QCheckBox>(*window, "overwriteExistingCheckButton")->setChecked(true);
            Find<QAbstractButton>(*window, "renamePrefixRadio")->click();
            Find<QLineEdit>(*window, "fileNameTextField")->setText("web-");
            Find<QCheckBox>(*window, "doNotShowPNGOptimizationAlertCheckBox")->setChecked(true);
            Find<QSpinBox>(*window, "conversionJobsSpinBox")->setValue(3);
            Find<QCheckBox>(*window, "rawDevelopCheckBox")->setChecked(true);
            window->close();
        }
        // A setting without a control, set by hand, stays as it is.
        tamsel::BatchOptions stored = tamsel::LoadGeneralOptions();
        QCOMPARE(stored.jobs, 3);
        QVERIFY(stored.rawDevelop);
        // No control shows this value, so the window has to carry it along from loading to saving.
        // It is checked twice: in the options of the next window, and on disk after that window
        // has closed and saved.
        stored.maxPixels = 5000;
        QVERIFY(tamsel::SaveGeneralOptions(stored).ok());
        {
            auto window = NewWindow();
            const tamsel::BatchOptions o = window->OptionsFromControls();
            QCOMPARE(o.outputType, 4);
            QVERIFY(o.overwrite && o.doNotShowPngAlert && !o.doNotShowAlert);
            // 2 is what the prefix radio button stands for; the text field then holds the prefix,
            // not a new name.
            QCOMPARE(o.nameType, 2);
            QCOMPARE(o.prefix, std::string("web-"));
            QCOMPARE(o.jobs, 3);
            QVERIFY(o.rawDevelop);
            QCOMPARE(o.maxPixels, uint64_t{5000});
            QCOMPARE(Find<QLineEdit>(*window, "destinationPathTextField")->text(),
                     QString::fromStdString(out.native()));
            QVERIFY(Find<QCheckBox>(*window, "useAsDestinationFolderCheckBox")->isEnabled());
            QVERIFY(Find<QPushButton>(*window, "openDestinationButton")->isEnabled());
            window->close();
        }
        QCOMPARE(tamsel::LoadGeneralOptions().maxPixels, uint64_t{5000});
        // From here on the stored path points nowhere. The window that opens and closes in this
        // state must leave the path in the settings, because the last window expects to find it
        // again.
        fs::remove_all(out);
        {
            // A folder that is not there (a drive not attached) is not used, but the window
            // says so and keeps it for when it is back.
            auto window = NewWindow();
            QVERIFY(!window->destinationFolder());
            QVERIFY(!Find<QCheckBox>(*window, "useAsDestinationFolderCheckBox")->isEnabled());
            QVERIFY(!Find<QPushButton>(*window, "openDestinationButton")->isEnabled());
            auto* note = Find<QLabel>(*window, "destinationMissingLabel");
            QVERIFY(note->isVisible());
            QVERIFY(note->text().contains(QString::fromStdString(out.native())));
            window->close();
        }
        fs::create_directories(out);
        auto window = NewWindow();
        QCOMPARE(window->destinationFolder(), std::optional<fs::path>(out));
        // Plain findChild gives null for a name that does not exist. With the folder back, the
        // note must not merely be hidden; it must not be there at all.
        QVERIFY(!window->findChild<QLabel*>("destinationMissingLabel"));
    }

    void theWindowKeepsItsSizeAndSplit() {
        QList<int> sizes, listSizes;
        {
            auto window = NewWindow();
            window->resize(1000, 640);
            auto* splitter = Find<QSplitter>(*window, "mainSplitter");
            // The two sizes and the handle add up to the full width, so the splitter has no reason
            // to share out a difference. The sizes are still read back afterwards, as it may
            // correct them to the panes' minimum.
            splitter->setSizes({300, splitter->width() - 300 - splitter->handleWidth()});
            sizes = splitter->sizes();
            // The list above the preview, split far from its first proportions.
            auto* list = Find<QSplitter>(*window, "listSplitter");
            list->setSizes({120, list->height() - 120 - list->handleWidth()});
            listSizes = list->sizes();
            window->close();
        }
        auto window = NewWindow();
        QCOMPARE(window->size(), QSize(1000, 640));
        QCOMPARE(Find<QSplitter>(*window, "mainSplitter")->sizes(), sizes);
        QCOMPARE(Find<QSplitter>(*window, "listSplitter")->sizes(), listSizes);
    }

    void theOptionsFitALaptopScreen() {
        // 1366 × 768 less a window manager's title bar: every option box shows without
        // scrolling.
        auto window = NewWindow();
        window->resize(1366, 720);
        QCoreApplication::processEvents();
        auto* pane = Find<QScrollArea>(*window, "optionsScrollArea");
        // The message gives the height needed and the height there is, so whoever adds an option
        // sees by how many pixels it overflows.
        QVERIFY2(!pane->verticalScrollBar()->isVisible(),
                 qPrintable(QStringLiteral("the options need %1 pixels, the pane has %2")
                                .arg(pane->widget()->minimumSizeHint().height())
                                .arg(pane->viewport()->height())));
    }

    void maximizedTheListTakesTheSpareWidthAndTheSplitStays() {
        auto window = NewWindow();
        window->resize(1920, 1050);
        QCoreApplication::processEvents();
        auto* list = Find<QWidget>(*window, "listPanel");
        auto* options = Find<QScrollArea>(*window, "optionsScrollArea");
        QVERIFY2(
            list->width() > options->width(),
            qPrintable(QString("list %1, options %2").arg(list->width()).arg(options->width())));
        // Fields and menus no wider than what they hold.
        QVERIFY(Find<QLineEdit>(*window, "widthTextField")->width() < 200);
        for (QComboBox* combo : options->findChildren<QComboBox*>())
            QVERIFY2(combo->width() <= 400, qPrintable(combo->objectName()));
        // Rows with long names and folders, a selection and its preview leave the split alone.
        auto* splitter = Find<QSplitter>(*window, "mainSplitter");
        // Taken before the rows exist. The long name and the deep folder would widen the list if
        // their size hints reached the splitter.
        const QList<int> sizes = splitter->sizes();
        const QString deep = "a-folder-with-a-rather-long-name/and-another-one-below-it/and-more";
        Add(*window,
            {Image(qPrintable(deep + "/a-photo-with-a-long-long-long-file-name.jpg"), 64, 48),
             Image("short.jpg", 16, 16)});
        auto* pane = Find<tamsel::gui::PreviewPane>(*window, "previewPane");
        // Adding selects the new rows, which may start a preview. Both waits let it finish, so a
        // picture that arrives late is included in the comparison of sizes.
        QTRY_VERIFY_WITH_TIMEOUT(!pane->busy(), 20000);
        Find<QTableView>(*window, "imageListTable")->selectRow(1);
        QTRY_VERIFY_WITH_TIMEOUT(!pane->busy(), 20000);
        QCoreApplication::processEvents();
        QCOMPARE(splitter->sizes(), sizes);
    }

    void theFolderLineGivesWayInTheMiddleOfThePath() {
        const QFontMetrics metrics(QApplication::font());
        const QString folder = "/home/someone/Pictures/2024/holiday/by-the-sea/day-three";
        // The room is measured in the font in use, not in fixed pixels, so the outcome does not
        // hang on the machine's fonts. The folder has 56 characters against a width of 30 times
        // "x", so it has to be shortened.
        const int width = metrics.horizontalAdvance("x") * 30;
        const QStringList lines =
            tamsel::gui::ImageListDelegate::FitPathLines("beach.jpg\n" + folder, metrics, width);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], QString("beach.jpg"));  // the name whole
        // 0x2026 is the ellipsis. Both ends of the path survive, the root and the last folder, as
        // those tell folders apart best.
        QVERIFY2(lines[1].contains(QChar(0x2026)) && lines[1].startsWith("/home") &&
                     lines[1].endsWith("three"),
                 qPrintable(lines[1]));
        QVERIFY(metrics.horizontalAdvance(lines[1]) <= width);
    }

    void theHiddenJpegTypeIsNeverOffered() {
        auto window = NewWindow();
        auto* types = Find<QComboBox>(*window, "destImageTypePopUpButton");
        QCOMPARE(types->findData(tamsel::output_type::kJpegHidden), -1);
        types->setFocus();
        // The End key goes to the last entry that can be chosen, so an unwanted entry at the end
        // of the list would be reached this way even if a search by data missed it.
        QTest::keyClick(types, Qt::Key_End);
        QVERIFY(types->currentData().toInt() != tamsel::output_type::kJpegHidden);
        // Settings that chose it show it, and keep it, until another type is chosen.
        tamsel::BatchOptions options = window->OptionsFromControls();
        options.outputType = tamsel::output_type::kJpegHidden;
        // Stored settings may hold the hidden type. Applying them adds an entry for it, so reading
        // the controls back does not change it silently; choosing 7 afterwards takes that entry
        // away again.
        window->ApplyOptionsToControls(options);
        QCOMPARE(window->OptionsFromControls().outputType, tamsel::output_type::kJpegHidden);
        SelectData(types, 7);
        QCOMPARE(types->findData(tamsel::output_type::kJpegHidden), -1);
    }

    void theKeyboardComesBackAfterEveryAdd() {
        auto window = NewWindow();
        QApplication::setActiveWindow(window.get());
        // The application has a focus widget only while one of its windows is active, so without
        // this wait the checks below could fail for a reason that has nothing to do with adding.
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QLineEdit* width = Find<QLineEdit>(*window, "widthTextField");
        width->setFocus();
        // Several adds in a row, each with a file of its own, since losing the focus may not show
        // on the first.
        for (int i = 0; i < 4; ++i) {
            Add(*window, {Image(qPrintable(QString("quick%1.jpg").arg(i)), 4, 4)});
            QCOMPARE(QApplication::activeWindow(), window.get());
            QCOMPARE(QApplication::focusWidget(), width);
            QCOMPARE(QGuiApplication::focusWindow(), window->windowHandle());
        }
        // Keys typed into the window reach the field.
        width->selectAll();
        // The keys go to the window and not to the field, so they arrive only if the window passes
        // them to its focus widget. With the text selected, "4" replaces it and "2" is appended,
        // which gives "42".
        QTest::keyClick(QGuiApplication::focusWindow(), '4');
        QTest::keyClick(QGuiApplication::focusWindow(), '2');
        QCOMPARE(width->text(), QString("42"));
    }

    void theWheelScrollsThePaneOverControlsWithoutTheKeyboard() {
        auto window = NewWindow();
        window->resize(900, 360);  // the options scroll
        QCoreApplication::processEvents();
        auto* pane = Find<QScrollArea>(*window, "optionsScrollArea");
        QScrollBar* bar = pane->verticalScrollBar();
        // The pane needs something to scroll, or the checks on the bar's value could not hold.
        QVERIFY(bar->maximum() > 0);
        auto wheel = [](QWidget* target) {
            const QPointF at(4, 4);
            // An angle of -120 is one notch of a usual wheel, turned towards the user. An event
            // that the control does not accept travels on to its parents, which is how it gets to
            // the scroll area.
            QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(target, &event);
        };
        for (const char* name : {"destImageTypePopUpButton", "OptimizationPopupOutlet",
                                 "scaleProprtionallyPopupOutlet", "sizeFormatTypePopupButton",
                                 "imageDimentionsPopupOutlet", "imageQualitySlider"}) {
            auto* control = Find<QWidget>(*window, name);
            const tamsel::BatchOptions before = window->OptionsFromControls();
            bar->setValue(0);
            // Takes the keyboard away from the controls; a control that has it keeps the wheel for
            // itself, as the end of this test shows.
            window->setFocus();
            wheel(control);
            QVERIFY2(bar->value() > 0, name);
            const tamsel::BatchOptions after = window->OptionsFromControls();
            QVERIFY2(after.outputType == before.outputType &&
                         after.optimization == before.optimization &&
                         after.scaleType == before.scaleType && after.sizeUnit == before.sizeUnit &&
                         after.quality == before.quality && after.presetIndex == before.presetIndex,
                     name);
        }
        // With the keyboard, the wheel is the control's.
        auto* type = Find<QComboBox>(*window, "destImageTypePopUpButton");
        const int index = type->currentIndex();
        type->setFocus();
        bar->setValue(0);
        // The first entry is current here, so one notch down has a next entry to move to. The bar
        // staying at 0 shows that the pane did not scroll as well.
        wheel(type);
        QVERIFY(type->currentIndex() != index);
        QCOMPARE(bar->value(), 0);
    }

    void closingWhileAnAddWaitsBehindARunLeavesCleanly() {
        auto window = NewWindow();
        QStringList many;
        for (int i = 0; i < 6; ++i) many << Image(qPrintable(QString("m%1.jpg").arg(i)), 256, 256);
        Add(*window, many);
        UseDestination(*window, files_->path() / "out");
        // The click is not waited for, so the run is still going when the two adds queue up behind
        // it.
        Find<QPushButton>(*window, "convertAllButton")->click();
        window->AddPaths(many, false);
        window->AddPaths({Image("late.jpg", 8, 8)}, false);
        QVERIFY(window->IsBusy());
        // There is no check after this: the test passes if the destructor neither hangs nor
        // crashes. It is called by hand while the images and the destination still exist.
        window.reset();  // cancels the run, drops the adds, waits for the worker
    }

    void commonOutputTypesComeFirstAndTheRestByName() {
        auto window = NewWindow();
        auto* types = Find<QComboBox>(*window, "destImageTypePopUpButton");
        QCOMPARE(types->itemData(0).toInt(), 0);
        QCOMPARE(types->itemData(1).toInt(), 4);  // JPEG
        QCOMPARE(types->itemData(2).toInt(), 7);  // PNG
        // After JPEG and PNG the other types of today, then the rest by name.
        QStringList rest;
        for (int i = 3; i < types->count(); ++i) {
            // A separator has no data, and toInt() on that would give 0, which is a real type
            // code. It is turned into -1 and left out below.
            const int code = types->itemData(i).isValid() ? types->itemData(i).toInt() : -1;
            // The hidden JPEG entry stays last; it is not shown.
            if (code >= 0 && !tamsel::IsCommonOutputType(code) &&
                code != tamsel::output_type::kJpegHidden)
                rest << types->itemText(i);
        }
        QStringList sorted = rest;
        std::sort(sorted.begin(), sorted.end(),
                  [](const QString& a, const QString& b) { return a.localeAwareCompare(b) < 0; });
        QCOMPARE(rest, sorted);
        // An empty or very short list would count as sorted, so the order means something only
        // with enough entries.
        QVERIFY(rest.size() > 8);
        // The settings keep the codes.
        SelectData(types, 7);
        QCOMPARE(window->OptionsFromControls().outputType, 7);
    }

    void theMainFieldsAreNamedForScreenReaders() {
        auto window = NewWindow();
        const std::pair<const char*, const char*> named[] = {
            {"widthTextField", "Width"},
            {"heightTextField", "Height"},
            {"scaleProprtionallyPopupOutlet", "Scale"},
            {"sizeFormatTypePopupButton", "Unit"},
            {"destImageTypePopUpButton", "Save as"},
            {"imageQualitySlider", "Quality"},
            {"OptimizationPopupOutlet", "Optimize"},
            {"fileNameTextField", "Name or prefix"},
            {"zeroPaddingNumberField", "Leading zeros"},
            {"resolutionComboBoxOutlet", "Resolution"},
        };
        for (const auto& [name, accessible] : named) {
            QCOMPARE(Find<QWidget>(*window, name)->accessibleName(), QString(accessible));
        }
        // What a screen reader says for a field is its label's words.
        QAccessibleInterface* width =
            QAccessible::queryAccessibleInterface(Find<QWidget>(*window, "widthTextField"));
        QCOMPARE(width->text(QAccessible::Name), QString("Width"));
        QVERIFY(!Find<QWidget>(*window, "imageListTable")->accessibleName().isEmpty());
        // The labels' mnemonics move the keyboard to their fields.
        QCOMPARE(Find<QLabel>(*window, "widthLabel")->buddy(),
                 Find<QWidget>(*window, "widthTextField"));
        // An ampersand marks the letter that works with Alt. Menus without a title, separators and
        // actions without text have nothing to mark and are passed over.
        for (QMenu* menu : Find<QMenuBar>(*window, "mainMenuBar")->findChildren<QMenu*>()) {
            if (menu->title().isEmpty()) continue;
            QVERIFY2(menu->title().contains('&'), qPrintable(menu->title()));
            for (QAction* action : menu->actions()) {
                if (action->isSeparator() || action->text().isEmpty()) continue;
                QVERIFY2(action->text().contains('&'), qPrintable(action->text()));
            }
        }
    }

    void aSecondStartsFilesLeaveOutTheToolkitsOptions() {
        // Read before there is an application object to remove the toolkit's options: their
        // values are no files, whichever spelling the option has.
        std::vector<QByteArray> arguments = {
            "tamsel",   "-platform", "offscreen", "a.jpg", "--style", "fusion",  "-reverse",
            "/x/b.jpg", "-title",    "t.jpg",     "-x",    "c d.jpg", "-display"};
        std::vector<char*> argv;
        // These pointers lead into the byte arrays above, so arguments must stay unchanged as long
        // as argv is in use.
        for (QByteArray& argument : arguments) argv.push_back(argument.data());
        const QStringList paths = tamsel::gui::SingleInstance::PathsFromArguments(
            static_cast<int>(argv.size()), argv.data());
        // Relative names are resolved against the current folder of the process that was started,
        // as the first window may have another one. The program's own name is no path to open.
        QCOMPARE(paths, QStringList({QDir::current().absoluteFilePath("a.jpg"), "/x/b.jpg",
                                     QDir::current().absoluteFilePath("c d.jpg")}));
    }

    void aSecondStartHandsOverItsPaths() {
        // This process started the engine as main does (StartSuite), and the engine gave it a
        // temporary folder of its own; a second start has another one.
        auto window = NewWindow();
        tamsel::gui::SingleInstance instance;
        QVERIFY(instance.Listen());
        connect(&instance, &tamsel::gui::SingleInstance::pathsReceived, window.get(),
                &MainWindow::OpenFiles);
        const QString image = Image("handed.jpg", 8, 8);
        tamsel::test::TempDir otherTemp;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The two processes have different temporary folders, so they meet only if the server's
        // name does not depend on TMPDIR.
        environment.insert("TMPDIR", QString::fromStdString(otherTemp.path().native()));
        QSignalSpy added(window.get(), &MainWindow::addFinished);
        QProcess second;
        second.setProcessEnvironment(environment);
        second.start(QStringLiteral(TAMSEL_GUI_PATH), {image});
        // The second start talks to this event loop, so wait by spinning it.
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 20000);
        QCOMPARE(second.exitCode(), 0);
        // The add may be over already while the loop above waits for the process, so the signals
        // are counted; QSignalSpy::wait() would look only for a further one.
        QTRY_VERIFY_WITH_TIMEOUT(added.count() > 0, 20000);
        QCOMPARE(FileNames(*window), QStringList({"handed.jpg"}));
    }

    void aHandOverThatStopsHalfWayIsClosed() {
        tamsel::gui::SingleInstance instance;
        QVERIFY(instance.Listen());
        QSignalSpy received(&instance, &tamsel::gui::SingleInstance::pathsReceived);
        QLocalSocket client;
        client.connectToServer(tamsel::gui::SingleInstance::ServerName());
        QVERIFY(client.waitForConnected(5000));
        // A header that promises 100 bytes, and 10 of them.
        QByteArray half;
        QDataStream header(&half, QIODevice::WriteOnly);
        // The stream writes the number as four bytes, the highest first. The ten bytes are
        // appended directly, since the stream would put a length of its own before them; 14 bytes
        // go out in all.
        header << quint32(100);
        half += QByteArray(10, 'x');
        client.write(half);
        QVERIFY(client.waitForBytesWritten(5000));
        // The window closes the connection after its time limit (3 s), and takes nothing.
        QTRY_VERIFY_WITH_TIMEOUT(client.state() == QLocalSocket::UnconnectedState, 8000);
        QCOMPARE(received.count(), 0);
    }

    void aSecondProgramHandsOverToTheFirst() {
        // Both started as a user starts them: the second hands its file over and ends.
        QProcess first;
        first.start(QStringLiteral(TAMSEL_GUI_PATH), {});
        const QString socket = tamsel::gui::SingleInstance::ServerName();
        // The name is an absolute path, so the socket can be waited for as a file; once it exists,
        // the first program is ready to be found.
        QVERIFY(socket.startsWith('/'));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket), 20000);
        QProcess second;
        second.start(QStringLiteral(TAMSEL_GUI_PATH), {Image("second.jpg", 8, 8)});
        // Blocking is fine here, unlike in aSecondStartHandsOverItsPaths, because the listener
        // runs in a process of its own. The second is killed before QVERIFY, which would return
        // from the test on failure.
        const bool ended = second.waitForFinished(20000);
        if (!ended) second.kill();
        QVERIFY(ended);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(first.state(), QProcess::Running);
        // A polite request first, and kill only if the program is still there after ten seconds,
        // so that no window outlives the suite and holds the socket.
        first.terminate();
        if (!first.waitForFinished(10000)) first.kill();
    }
};

// Supplies main() with a QApplication and runs the tests. The class is declared in a .cpp file, so
// the output of moc has to be included below it.
QTEST_MAIN(MainWindowTest)
#include "mainwindow_test.moc"
