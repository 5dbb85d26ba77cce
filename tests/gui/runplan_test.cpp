// Window tests of a run's plan: the summary before replacing or numbering, skipping what is
// there, and Edit ▸ Undo Conversion.
// The image library's headers come before Qt's, whose "signals" keyword they would trip on.
#include "images.h"
#include "testsupport.h"
#include "windowtest.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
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

        // Replacing, continued: the older file goes to the Trash, and undo brings it back.
        alerts_.clear();
        Find<QCheckBox>(window, "overwriteExistingCheckButton")->setChecked(true);
        Run(window);
        QCOMPARE(alerts_.size(), size_t(2));  // the plan, then the run's end
        QCOMPARE(alerts_[0].message, QString("1 file will be replaced"));
        QCOMPARE(tamsel::test::Load(out / "a.png").width(), 16);
        alerts_.clear();
        window.findChild<QAction*>("undoConversionMenuItem")->trigger();
        QCOMPARE(tamsel::test::ReadFile(out / "a.png"), std::string("older a"));
        QVERIFY(!fs::exists(out / "b.png"));
        QCOMPARE(alerts_.size(), size_t(2));  // asked, then told
        QCOMPARE(alerts_[1].message, QString("Removed: 2. Put back: 1."));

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
};

QTEST_MAIN(RunPlanTest)
#include "runplan_test.moc"
