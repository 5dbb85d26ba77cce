// Window tests: the real main window driven by its object names, offscreen.
#include "windowtest.h"

#include <QAction>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>

#include "desktop/singleinstance.h"

using tamsel::gui::MainWindow;
using tamsel::gui::ShownAlert;
using tamsel::test::FileNames;
using tamsel::test::Find;
using tamsel::test::SelectData;
namespace fs = std::filesystem;

namespace {

std::vector<int> SelectedRows(MainWindow& window) {
    return tamsel::test::SelectedRows(*Find<QTableView>(window, "imageListTable"));
}

void ClickHeader(MainWindow& window, int section) {
    QHeaderView* header = Find<QTableView>(window, "imageListTable")->horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(section) + 4, 4));
}

}  // namespace

class MainWindowTest : public QObject, tamsel::test::WindowTestState {
    Q_OBJECT

  private:
    std::unique_ptr<MainWindow> NewWindow() {
        auto window = std::make_unique<MainWindow>();
        window->show();
        return window;
    }
    // Adds and waits for the worker (it signals when the last worker is done).
    void Add(MainWindow& window, const QStringList& paths, bool recursive = true) {
        QSignalSpy done(&window, &MainWindow::addFinished);
        window.AddPaths(paths, recursive);
        QVERIFY(done.wait(20000));
    }
    void Run(MainWindow& window, const char* button = "convertAllButton") {
        QSignalSpy done(&window, &MainWindow::addFinished);
        Find<QPushButton>(window, button)->click();
        QVERIFY(done.wait(60000));
    }
    QString Image(const char* name, int width, int height) {
        const fs::path path = files_->path() / name;
        fs::create_directories(path.parent_path());
        tamsel::test::SaveImage(tamsel::test::MakePattern(width, height), path,
                                path.extension() == ".png" ? "pngsave" : "jpegsave");
        return QString::fromStdString(path.native());
    }
    void UseDestination(MainWindow& window, const fs::path& folder) {
        fs::create_directories(folder);
        window.SetDestinationURL(QString::fromStdString(folder.native()));
        Find<QCheckBox>(window, "useAsDestinationFolderCheckBox")->setChecked(true);
    }

  private slots:
    void initTestCase() { StartSuite(); }
    void init() { StartTest(); }

    void firstLaunchHasTheDefaultsAndNoCommands() {
        auto window = NewWindow();
        QCOMPARE(Find<QLabel>(*window, "totalFileCountLabelOutlet")->text(), QString("0 image"));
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
        QCOMPARE(o.quality, 0.800000011920929);
        QCOMPARE(o.optimization, 1);
        QVERIFY(o.addRecursively && o.maintainDirectory && !o.overwrite && o.metadata);
        QVERIFY(!o.preserveCreationDate && o.preserveModificationDate);
        QVERIFY(!Find<QCheckBox>(*window, "preserveModifiedDateCheckButton")->isEnabled());
        QVERIFY(o.useAsDestinationFolder && !o.doNotShowAlert && !o.doNotShowPngAlert);
        QVERIFY(!Find<QCheckBox>(*window, "useAsDestinationFolderCheckBox")->isEnabled());
    }

    void addingAFolderInsertsASortedSelectedBlock() {
        auto window = NewWindow();
        Add(*window, {Image("first.jpg", 8, 8)});
        // Sorted by name, descending: the new block is sorted among itself and goes at the end.
        ClickHeader(*window, 0);
        ClickHeader(*window, 0);
        Image("trip/a2.jpg", 8, 8);
        Image("trip/a10.jpg", 8, 8);
        Image("trip/deeper/b.png", 8, 8);
        tamsel::test::WriteFile(files_->path() / "trip/empty.jpg", "");
        tamsel::test::WriteFile(files_->path() / "trip/notes.txt", "not an image");
        Add(*window, {QString::fromStdString((files_->path() / "trip").native())});
        QCOMPARE(FileNames(*window), QStringList({"first.jpg", "b.png", "a10.jpg", "a2.jpg"}));
        QCOMPARE(SelectedRows(*window), std::vector<int>({1, 2, 3}));
        QCOMPARE(Find<QLabel>(*window, "totalFileCountLabelOutlet")->text(), QString("4 images"));
        QVERIFY(Find<QAction>(*window, "convertMenuItem")->isEnabled());
        QVERIFY(!Find<QAction>(*window, "ShowInFinderMenuItem")->isEnabled());  // three selected
        // Without sub-folders only the folder's own images come.
        window->findChild<QAction*>("removeAllToolbarItem")->trigger();
        Add(*window, {QString::fromStdString((files_->path() / "trip").native())}, false);
        QCOMPARE(window->model()->rowCount(), 2);
        QCOMPARE(Find<QLabel>(*window, "totalFileCountLabelOutlet")->text(), QString("2 images"));
    }

    void sizeHeaderCyclesThroughWidthAndHeight() {
        auto window = NewWindow();
        Add(*window, {Image("a.jpg", 30, 10), Image("b.jpg", 20, 40), Image("c.jpg", 10, 20)});
        const QStringList expected[] = {
            {"c.jpg", "b.jpg", "a.jpg"},  // width ascending
            {"a.jpg", "b.jpg", "c.jpg"},  // width descending
            {"a.jpg", "c.jpg", "b.jpg"},  // height ascending
            {"b.jpg", "c.jpg", "a.jpg"},  // height descending
            {"c.jpg", "b.jpg", "a.jpg"},  // width ascending again
        };
        for (const QStringList& order : expected) {
            ClickHeader(*window, 1);
            QCOMPARE(FileNames(*window), order);
        }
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
        QCOMPARE(SelectedRows(*window), std::vector<int>({2}));
        QVERIFY(Find<QAction>(*window, "ShowInFinderMenuItem")->isEnabled());  // exactly one

        table->clearSelection();  // nothing selected: nothing goes, the last row is selected
        Find<QAction>(*window, "removeMenuItem")->trigger();
        QCOMPARE(window->model()->rowCount(), 3);
        QCOMPARE(SelectedRows(*window), std::vector<int>({2}));

        select({1, 2});  // the last two of three
        Find<QAction>(*window, "removeContextMenuItem")->trigger();
        QCOMPARE(SelectedRows(*window), std::vector<int>({0}));

        Find<QAction>(*window, "removeAllMenuItem")->trigger();
        QCOMPARE(window->model()->rowCount(), 0);
        QVERIFY(!Find<QPushButton>(*window, "convertAllButton")->isEnabled());
        QCOMPARE(Find<QLabel>(*window, "totalFileCountLabelOutlet")->text(), QString("0 image"));
    }

    void convertAllWritesEveryFileIntoTheDestination() {
        auto window = NewWindow();
        Add(*window, {Image("pics/one.jpg", 64, 48), Image("pics/sub/two.png", 40, 40)});
        window->findChild<QAction*>("removeAllToolbarItem")->trigger();
        Add(*window, {QString::fromStdString((files_->path() / "pics").native())});
        const fs::path out = files_->path() / "out";
        UseDestination(*window, out);
        SelectData(Find<QComboBox>(*window, "destImageTypePopUpButton"), 7);  // PNG
        SelectData(Find<QComboBox>(*window, "OptimizationPopupOutlet"), 0);
        Find<QLineEdit>(*window, "widthTextField")->setText("50");
        Run(*window);

        vips::VImage one = tamsel::test::Load(out / "one.png");
        QCOMPARE(one.width(), 32);
        QCOMPARE(one.height(), 24);
        QCOMPARE(tamsel::test::Load(out / "sub" / "two.png").width(), 20);  // folders mirrored
        QCOMPARE(alerts_.size(), size_t(1));
        QCOMPARE(alerts_[0].title, QString("2 images converted."));
        QVERIFY(alerts_[0].details.isEmpty());
        QCOMPARE(alerts_[0].buttons, QStringList({"OK", "Open Destination"}));
        QVERIFY(alerts_[0].accessory);
    }

    void failedEntriesAreReportedWithTheirReasons() {
        auto window = NewWindow();
        const QString broken = Image("broken.jpg", 16, 16);
        Add(*window, {Image("good.jpg", 16, 16), broken});
        tamsel::test::WriteFile(broken.toStdString(), "this is no longer a JPEG");
        UseDestination(*window, files_->path() / "out");
        Find<QCheckBox>(*window, "doNotShowAlertCheckBox")->setChecked(true);
        Run(*window);
        QCOMPARE(window->lastRunSummary().failed, size_t(1));
        // Suppressed messages are for runs that went well: this one is shown.
        QCOMPARE(alerts_.size(), size_t(1));
        QCOMPARE(alerts_[0].title, QString("1 of 2 images converted, 1 failed."));
        QCOMPARE(alerts_[0].details.size(), 1);
        QVERIFY(alerts_[0].details[0].startsWith(broken + ": "));
        QVERIFY(alerts_[0].details[0].size() > broken.size() + 2);  // with its reason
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
        QMetaObject::Connection hook =
            connect(bar, &QProgressBar::valueChanged, cancel, [&](int value) {
                if (value == 3) cancel->click();
            });
        Run(*window);
        disconnect(hook);
        QVERIFY(window->lastRunSummary().cancelled);
        // Entries already under way finish (a run may convert several at once); no new one
        // starts.
        const size_t converted = window->lastRunSummary().converted;
        QVERIFY(converted >= 2 && converted < 5);
        QVERIFY(fs::exists(out / "c1.jpg") && fs::exists(out / "c2.jpg"));
        QVERIFY(!fs::exists(out / "c5.jpg"));
        QVERIFY(alerts_.empty());  // no completion alert after a cancel
        QVERIFY(cancel->isEnabled());
    }

    void pngWarningAndInvalidValuesStopTheRun() {
        auto window = NewWindow();
        Add(*window, {Image("p.jpg", 16, 16)});
        const fs::path out = files_->path() / "out";
        UseDestination(*window, out);
        SelectData(Find<QComboBox>(*window, "destImageTypePopUpButton"), 7);
        SelectData(Find<QComboBox>(*window, "OptimizationPopupOutlet"), 2);

        answers_ = {0};  // Cancel
        Run(*window);
        QCOMPARE(alerts_.size(), size_t(1));
        QCOMPARE(alerts_[0].title, QString("PNG files will be optimized."));
        QVERIFY(!fs::exists(out / "p.png"));

        // Ticked and confirmed: this run goes ahead and the next one is not warned.
        tamsel::gui::SetAlertResponderForTesting([this](const ShownAlert& alert) {
            if (alert.accessory) alert.accessory->setChecked(true);
            alerts_.push_back(alert);
            return 1;
        });
        alerts_.clear();
        Run(*window);
        QVERIFY(Find<QCheckBox>(*window, "doNotShowPNGOptimizationAlertCheckBox")->isChecked());
        QVERIFY(fs::exists(out / "p.png"));
        init();  // plain responder again (same window)
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config_->path().native()));

        // Invalid width: discarded, the field has the focus, nothing runs.
        fs::remove(out / "p.png");
        auto* width = Find<QLineEdit>(*window, "widthTextField");
        width->setText("abc");
        answers_ = {0};  // Discard
        Run(*window);
        QCOMPARE(alerts_.size(), size_t(1));
        QCOMPARE(alerts_[0].title, QString("“abc” is not a valid size."));
        QCOMPARE(alerts_[0].buttons, QStringList({"OK", "Discard"}));
        QCOMPARE(width->text(), QString());
        QCOMPARE(window->focusWidget(), width);
        QVERIFY(!fs::exists(out / "p.png"));

        // Resolution above 3000, answered OK: the text stays.
        width->setText("100");
        Find<QCheckBox>(*window, "resolutionCheckBox")->setChecked(true);
        Find<QComboBox>(*window, "resolutionComboBoxOutlet")->setCurrentText("3001");
        alerts_.clear();
        Run(*window);
        QCOMPARE(alerts_.size(), size_t(1));
        QCOMPARE(alerts_[0].title, QString("The resolution 3001 is too high."));
        QCOMPARE(Find<QComboBox>(*window, "resolutionComboBoxOutlet")->currentText(),
                 QString("3001"));
        QVERIFY(!fs::exists(out / "p.png"));
    }

    void cancelledFolderChooserStartsNothing() {
        auto window = NewWindow();
        Add(*window, {Image("x.jpg", 8, 8)});
        QSignalSpy runs(window.get(), &MainWindow::runFinished);
        Find<QPushButton>(*window, "convertAllButton")->click();  // the chooser answers nothing
        QVERIFY(!window->IsBusy());
        QCOMPARE(runs.count(), 0);
        QVERIFY(alerts_.empty());
    }

    void settingsAndDestinationSurviveARelaunch() {
        const fs::path out = files_->path() / "kept";
        {
            auto window = NewWindow();
            UseDestination(*window, out);
            SelectData(Find<QComboBox>(*window, "destImageTypePopUpButton"), 4);
            Find<QCheckBox>(*window, "overwriteExistingCheckButton")->setChecked(true);
            Find<QAbstractButton>(*window, "renamePrefixRadio")->click();
            Find<QLineEdit>(*window, "fileNameTextField")->setText("web-");
            Find<QCheckBox>(*window, "doNotShowPNGOptimizationAlertCheckBox")->setChecked(true);
            Find<QSpinBox>(*window, "conversionJobsSpinBox")->setValue(3);
            window->close();
        }
        // A setting without a control, set by hand, stays as it is.
        tamsel::BatchOptions stored = tamsel::LoadGeneralOptions();
        QCOMPARE(stored.jobs, 3);
        stored.maxPixels = 5000;
        QVERIFY(tamsel::SaveGeneralOptions(stored).ok());
        {
            auto window = NewWindow();
            const tamsel::BatchOptions o = window->OptionsFromControls();
            QCOMPARE(o.outputType, 4);
            QVERIFY(o.overwrite && o.doNotShowPngAlert && !o.doNotShowAlert);
            QCOMPARE(o.nameType, 2);
            QCOMPARE(o.prefix, std::string("web-"));
            QCOMPARE(o.jobs, 3);
            QCOMPARE(o.maxPixels, uint64_t{5000});
            QCOMPARE(Find<QLineEdit>(*window, "destinationPathTextField")->text(),
                     QString::fromStdString(out.native()));
            QVERIFY(Find<QCheckBox>(*window, "useAsDestinationFolderCheckBox")->isEnabled());
            QVERIFY(Find<QPushButton>(*window, "openDestinationButton")->isEnabled());
            window->close();
        }
        QCOMPARE(tamsel::LoadGeneralOptions().maxPixels, uint64_t{5000});
        fs::remove_all(out);
        auto window = NewWindow();
        QVERIFY(!window->destinationFolder());
        QVERIFY(!Find<QCheckBox>(*window, "useAsDestinationFolderCheckBox")->isEnabled());
        QVERIFY(!Find<QPushButton>(*window, "openDestinationButton")->isEnabled());
    }

    void aSecondStartHandsOverItsPaths() {
        auto window = NewWindow();
        tamsel::gui::SingleInstance instance;
        QVERIFY(instance.Listen());
        connect(&instance, &tamsel::gui::SingleInstance::pathsReceived, window.get(),
                &MainWindow::OpenFiles);
        const QString image = Image("handed.jpg", 8, 8);
        QSignalSpy added(window.get(), &MainWindow::addFinished);
        QProcess second;
        second.start(QStringLiteral(TAMSEL_GUI_PATH), {image});
        // The second start talks to this event loop, so wait by spinning it.
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 20000);
        QCOMPARE(second.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(added.count() > 0, 20000);
        QCOMPARE(FileNames(*window), QStringList({"handed.jpg"}));
    }
};

QTEST_MAIN(MainWindowTest)
#include "mainwindow_test.moc"
