// The window in German: the user's language chosen from the environment, as a desktop session
// sets it, reaches the texts the window shows.
// libvips (through GLib) comes before Qt, whose keyword macros its headers would trip over.
#include "images.h"

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <memory>

#include "alerts.h"
#include "mainwindow.h"
#include "tamsel/engine.h"
#include "testsupport.h"
#include "texts.h"

using tamsel::gui::MainWindow;
namespace fs = std::filesystem;

class TranslationTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<tamsel::test::TempDir> config_;
    std::unique_ptr<tamsel::test::TempDir> files_;
    std::vector<QString> alertTitles_;

  private slots:
    void initTestCase() {
        tamsel::gui::InstallTranslations();
        QVERIFY(tamsel::InitializeEngine().ok());
        config_ = std::make_unique<tamsel::test::TempDir>();
        files_ = std::make_unique<tamsel::test::TempDir>();
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config_->path().native()));
        tamsel::gui::SetAlertResponderForTesting([this](const tamsel::gui::ShownAlert& alert) {
            alertTitles_.push_back(alert.title);
            return tamsel::gui::kAlertDefault;
        });
    }

    void theWindowSpeaksGerman() {
        MainWindow window;
        window.show();
        auto* label = window.findChild<QLabel*>(QStringLiteral("totalFileCountLabelOutlet"));
        QVERIFY(label);
        QCOMPARE(label->text(), QString::fromUtf8("Bilder: 0"));
        auto* table = window.findChild<QTableView*>(QStringLiteral("imageListTable"));
        QCOMPARE(table->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Datei"));
        QCOMPARE(table->model()->headerData(1, Qt::Horizontal).toString(),
                 QString::fromUtf8("Größe"));

        // The count has no plural ending in German; the ending argument goes unused.
        const fs::path a = files_->path() / "a.png";
        const fs::path b = files_->path() / "b.png";
        tamsel::test::SaveImage(tamsel::test::MakePattern(4, 4), a, "pngsave");
        tamsel::test::SaveImage(tamsel::test::MakePattern(4, 4), b, "pngsave");
        QSignalSpy done(&window, &MainWindow::addFinished);
        window.AddPaths({QString::fromStdString(a.native()), QString::fromStdString(b.native())},
                        false);
        QVERIFY(done.wait(20000));
        QCOMPARE(label->text(), QString::fromUtf8("Bilder: 2"));

        // Turning replacement on asks, in German; the default answer keeps files safe.
        auto* overwrite =
            window.findChild<QCheckBox*>(QStringLiteral("overwriteExistingCheckButton"));
        overwrite->click();
        QCOMPARE(alertTitles_.size(), size_t(1));
        QCOMPARE(alertTitles_.front(), QString::fromUtf8("Vorhandene Dateien ersetzen?"));
        QVERIFY(!overwrite->isChecked());
    }

    void formatsFillOnlyThePlaceholdersTheyHave() {
        using tamsel::gui::FillFormat;
        const QStringList args = {QStringLiteral("7"), QStringLiteral("s"), QStringLiteral("50%2")};
        QCOMPARE(FillFormat(QStringLiteral("%1 image%2"), args), QStringLiteral("7 images"));
        QCOMPARE(FillFormat(QStringLiteral("Bilder: %1"), args), QStringLiteral("Bilder: 7"));
        // An argument holding a placeholder is not filled again; unknown ones stay as written.
        QCOMPARE(FillFormat(QStringLiteral("%3 · %1 · %9 · 100%"), args),
                 QStringLiteral("50%2 · 7 · %9 · 100%"));
    }
};

int main(int argc, char** argv) {
    // As a German desktop session starts its programs.
    qputenv("LANGUAGE", "de");
    qputenv("LANG", "de_DE.UTF-8");
    qunsetenv("LC_ALL");
    qunsetenv("LC_MESSAGES");
    QApplication app(argc, argv);
    TranslationTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "translation_test.moc"
