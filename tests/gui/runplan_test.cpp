// Window tests of a run's plan: the summary before replacing or numbering, skipping what is
// there, and Edit ▸ Undo Conversion on a worker, never at the same time as a run.
// The image library's headers come before Qt's, whose "signals" keyword they would trip on.
#include "images.h"
#include "testsupport.h"
#include "windowtest.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace fs = std::filesystem;
using tamsel::gui::MainWindow;
using tamsel::test::Find;
using tamsel::test::SelectData;

class RunPlanTest : public QObject, tamsel::test::WindowTestState {
    Q_OBJECT

  private:
    fs::path Image(const char* name) {
        const fs::path path = files_->path() / "in" / name;
        fs::create_directories(path.parent_path());
        tamsel::test::SaveImage(tamsel::test::MakePattern(16, 12), path, "jpegsave");
        return path;
    }
    void Run(MainWindow& window) {
        QSignalSpy done(&window, &MainWindow::addFinished);
        Find<QPushButton>(window, "convertAllButton")->click();
        QVERIFY(done.wait(60000));
    }

  private slots:
    void initTestCase() { StartSuite(); }
    void init() { StartTest(); }

    void thePlanIsShownBeforeReplacingAndTheRunCanBeUndone() {
        MainWindow window;
        window.show();
        {
            QSignalSpy added(&window, &MainWindow::addFinished);
            window.AddPaths({QString::fromStdString(Image("a.jpg").native()),
                             QString::fromStdString(Image("b.jpg").native())},
                            true);
            QVERIFY(added.wait(20000));
        }
        const fs::path out = files_->path() / "out";
        fs::create_directories(out);
        tamsel::test::WriteFile(out / "a.png", "older a");
        window.SetDestinationURL(QString::fromStdString(out.native()));
        Find<QCheckBox>(window, "useAsDestinationFolderCheckBox")->setChecked(true);
        SelectData(Find<QComboBox>(window, "destImageTypePopUpButton"), 7);  // PNG
        SelectData(Find<QComboBox>(window, "OptimizationPopupOutlet"), 0);

        // A name is taken: the sheet says so before anything is written; Cancel writes nothing.
        answers_ = {0};
        Run(window);
        QCOMPARE(alerts_.size(), size_t(1));
        QCOMPARE(alerts_[0].title, QString("Some outputs are there already."));
        QCOMPARE(alerts_[0].message, QString("1 output gets a numbered name"));
        QCOMPARE(alerts_[0].details.size(), 1);
        QCOMPARE(alerts_[0].details[0].name, QString("a 1.png"));
        QCOMPARE(alerts_[0].details[0].reason, QString("a.png is taken"));
        QCOMPARE(tamsel::test::FolderNames(out), std::vector<std::string>{"a.png"});

        // Replacing, continued: the older file goes to the Trash, and undo brings it back. Undo
        // is off while the run goes on, and converting while the undo goes on: what each alert
        // found is kept as (Undo enabled, Convert All enabled).
        QAction* undo = window.findChild<QAction*>("undoConversionMenuItem");
        auto* convertAll = Find<QPushButton>(window, "convertAllButton");
        std::vector<std::pair<bool, bool>> enabled;
        tamsel::gui::SetAlertResponderForTesting([&](const tamsel::gui::ShownAlert& alert) {
            alerts_.push_back(alert);
            alerts_.back().box = nullptr;
            enabled.emplace_back(undo->isEnabled(), convertAll->isEnabled());
            return 1;
        });
        alerts_.clear();
        Find<QCheckBox>(window, "overwriteExistingCheckButton")->setChecked(true);
        Run(window);
        QCOMPARE(alerts_.size(), size_t(2));  // the plan, then the run's end
        QCOMPARE(alerts_[0].message, QString("1 file will be replaced"));
        QCOMPARE(tamsel::test::Load(out / "a.png").width(), 16);
        using Enabled = std::vector<std::pair<bool, bool>>;
        QCOMPARE(enabled, (Enabled{{false, true}, {false, true}}));
        QVERIFY(undo->isEnabled());

        // The undo runs on a worker: the window is back before it has, and busy until it has.
        alerts_.clear();
        enabled.clear();
        QSignalSpy undone(&window, &MainWindow::addFinished);
        undo->trigger();
        QVERIFY(window.IsBusy());
        QVERIFY(!undo->isEnabled() && !convertAll->isEnabled());
        QVERIFY(undone.wait(20000));
        QCOMPARE(tamsel::test::ReadFile(out / "a.png"), std::string("older a"));
        QVERIFY(!fs::exists(out / "b.png"));
        QCOMPARE(alerts_.size(), size_t(2));  // asked, then told
        QCOMPARE(alerts_[1].message, QString("Removed: 2. Put back: 1."));
        QCOMPARE(enabled, (Enabled{{true, true}, {false, false}}));
        QVERIFY(undo->isEnabled() && convertAll->isEnabled());

        // Skipping what is there: no sheet for a plan without replacements or numbered names.
        alerts_.clear();
        Find<QCheckBox>(window, "skipExistingCheckButton")->setChecked(true);
        QVERIFY(!Find<QCheckBox>(window, "overwriteExistingCheckButton")->isChecked());
        Run(window);
        QCOMPARE(alerts_.size(), size_t(1));  // the run's end only
        QCOMPARE(window.lastRunSummary().skipped, size_t(1));
        QCOMPARE(window.lastRunSummary().converted, size_t(1));
        QCOMPARE(tamsel::test::ReadFile(out / "a.png"), std::string("older a"));
        QVERIFY(fs::exists(out / "b.png"));
    }

    // With templates the sheet lists every output where it will go, before anything is written.
    void theSheetShowsWhereTemplatesPutTheOutputs() {
        MainWindow window;
        window.show();
        {
            QSignalSpy added(&window, &MainWindow::addFinished);
            window.AddPaths({QString::fromStdString(Image("a.jpg").native())}, true);
            QVERIFY(added.wait(20000));
        }
        const fs::path out = files_->path() / "out";
        fs::create_directories(out);
        window.SetDestinationURL(QString::fromStdString(out.native()));
        Find<QCheckBox>(window, "useAsDestinationFolderCheckBox")->setChecked(true);
        SelectData(Find<QComboBox>(window, "destImageTypePopUpButton"), 7);  // PNG
        SelectData(Find<QComboBox>(window, "OptimizationPopupOutlet"), 0);
        Find<QLineEdit>(window, "nameTemplateTextField")->setText("{name}-{camera|none}");
        Find<QLineEdit>(window, "folderTemplateTextField")->setText("{camera|none}/{width}");
        answers_ = {0};  // Cancel: nothing is written
        Run(window);
        QCOMPARE(alerts_.size(), size_t(1));
        QCOMPARE(alerts_[0].title, QString("The outputs will be named and filed from the photos."));
        QCOMPARE(alerts_[0].message,
                 QString("1 output will be created as the templates name them"));
        QCOMPARE(alerts_[0].details.size(), 1);
        QCOMPARE(alerts_[0].details[0].name, QString("a-none.png"));
        QVERIFY2(alerts_[0].details[0].folder.endsWith(QStringLiteral("out/none/16")),
                 qPrintable(alerts_[0].details[0].folder));
        QVERIFY(tamsel::test::FolderNames(out).empty());
    }
};

QTEST_MAIN(RunPlanTest)
#include "runplan_test.moc"
