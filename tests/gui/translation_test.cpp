// The window in German: the user's language chosen from the environment, as a desktop session
// sets it, reaches the texts the window shows.
// libvips (through GLib) comes before Qt, whose keyword macros its headers would trip over.
#include "images.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTranslator>
#include <QXmlStreamReader>
#include <map>
#include <memory>

#include "shell/alerts.h"
#include "shell/mainwindow.h"
#include "shell/texts.h"
#include "tamsel/engine/engine.h"
#include "testsupport.h"

using tamsel::gui::MainWindow;
namespace fs = std::filesystem;

namespace {

struct Message {
    QString source;
    QString translation;  ///< the numerus forms joined by newlines for a counted text
    QStringList forms;    ///< a counted text's forms (singular first), else empty
    bool finished = false;
};

// The messages of a translation file by id.
std::map<QString, Message> ReadTranslations(const QString& name) {
    std::map<QString, Message> messages;
    QFile file(QStringLiteral(TAMSEL_TRANSLATIONS_DIR "/") + name);
    if (!file.open(QIODevice::ReadOnly)) return messages;
    QXmlStreamReader xml(&file);
    QString id;
    bool counted = false;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        if (xml.name() == QStringLiteral("message")) {
            id = xml.attributes().value(QStringLiteral("id")).toString();
            counted = xml.attributes().value(QStringLiteral("numerus")) == QStringLiteral("yes");
        } else if (xml.name() == QStringLiteral("source")) {
            messages[id].source = xml.readElementText();
        } else if (xml.name() == QStringLiteral("translation")) {
            const QString type = xml.attributes().value(QStringLiteral("type")).toString();
            messages[id].finished = type.isEmpty();
            if (!counted) messages[id].translation = xml.readElementText();
        } else if (xml.name() == QStringLiteral("numerusform")) {
            messages[id].forms << xml.readElementText();
            messages[id].translation = messages[id].forms.join(QLatin1Char('\n'));
        }
    }
    return xml.hasError() ? std::map<QString, Message>() : messages;
}

QStringList Placeholders(const QString& text) {
    static const QRegularExpression placeholder(QStringLiteral("%[1-9]"));
    QStringList found;
    for (const auto& match : placeholder.globalMatch(text)) found << match.captured();
    found.removeDuplicates();
    found.sort();
    return found;
}

}  // namespace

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

    void theFormsSpeakGerman() {
        MainWindow window;
        window.show();
        // Labels, buttons, boxes, menus and the toolbar of the window, the preferences and the
        // progress sheet: all come from the forms by id.
        const struct {
            const char* object;
            const char* property;
            const char* german;
        } cases[] = {
            {"widthLabel", "text", "&Breite:"},
            {"heightLabel", "text", "&Höhe:"},
            {"resolutionCheckBox", "text", "A&uflösung"},
            {"resizeBox", "title", "Größe ändern"},
            {"convertAllButton", "text", "A&lle konvertieren"},
            {"addToolbarItem", "text", "Hinzufügen"},
            {"removeAllContextMenuItem", "text", "&Alle entfernen"},
            {"fileMenu", "title", "&Datei"},
            {"preferencesMenuItem", "text", "&Einstellungen…"},
            {"preferencesDialog", "windowTitle", "Einstellungen"},
            {"useAsDestinationFolderCheckBox", "text", "Immer in diesen Ordner konvertieren"},
            {"exportProgressSheet", "windowTitle", "In Arbeit"},
            {"cancelButton", "text", "Abbrechen"},
        };
        for (const auto& c : cases) {
            QObject* object = window.findChild<QObject*>(QString::fromUtf8(c.object));
            QVERIFY2(object, c.object);
            QCOMPARE(object->property(c.property).toString(), QString::fromUtf8(c.german));
        }
        // Shortcuts stay as they are.
        QCOMPARE(window.findChild<QAction*>(QStringLiteral("convertAllMenuItem"))->shortcut(),
                 QKeySequence(QStringLiteral("Ctrl+Shift+R")));
        // Menus filled by the code: the titles are German, the tags the same as in English.
        auto* scale = window.findChild<QComboBox*>(QStringLiteral("scaleProprtionallyPopupOutlet"));
        QCOMPARE(scale->itemText(scale->findData(0)), QStringLiteral("An Breite anpassen"));
        auto* unit = window.findChild<QComboBox*>(QStringLiteral("sizeFormatTypePopupButton"));
        QCOMPARE(unit->itemText(unit->findData(2)), QStringLiteral("Pixel"));
    }

    void everyTextHasItsGermanTranslation() {
        const auto english = ReadTranslations(QStringLiteral("tamsel_en.ts"));
        const auto german = ReadTranslations(QStringLiteral("tamsel_de.ts"));
        QVERIFY(english.size() > 100);
        QTranslator englishQm;
        QVERIFY(englishQm.load(QStringLiteral(":/i18n/tamsel_en.qm")));
        QTranslator germanQm;
        QVERIFY(germanQm.load(QStringLiteral(":/i18n/tamsel_de.qm")));
        for (const auto& [id, message] : english) {
            const QByteArray key = id.toUtf8();
            // The English texts are the sources the code and the forms give; a counted text has
            // its singular and plural ("1 image", "2 images").
            if (message.forms.isEmpty()) {
                QCOMPARE(englishQm.translate(nullptr, key.constData()), message.source);
            } else {
                QVERIFY2(message.source.contains(QStringLiteral("%n")), key.constData());
                QCOMPARE(message.forms.size(), 2);
                QCOMPARE(englishQm.translate(nullptr, key.constData(), nullptr, 1),
                         message.forms[0]);
                QCOMPARE(englishQm.translate(nullptr, key.constData(), nullptr, 2),
                         message.forms[1]);
                QVERIFY2(message.forms[0] != message.forms[1], key.constData());
            }
            const auto it = german.find(id);
            QVERIFY2(it != german.end(), key.constData());
            QVERIFY2(it->second.finished && !it->second.translation.isEmpty(), key.constData());
            QCOMPARE(it->second.source, message.source);
            if (it->second.forms.isEmpty()) {
                QCOMPARE(germanQm.translate(nullptr, key.constData()), it->second.translation);
            } else {
                QCOMPARE(germanQm.translate(nullptr, key.constData(), nullptr, 1),
                         it->second.forms.front());
                QCOMPARE(germanQm.translate(nullptr, key.constData(), nullptr, 2),
                         it->second.forms.back());
            }
            // A translation may leave a plural ending out, but never brings a placeholder of its
            // own.
            for (const QString& placeholder : Placeholders(it->second.translation)) {
                QVERIFY2(Placeholders(message.source).contains(placeholder), key.constData());
            }
        }
        QCOMPARE(german.size(), english.size());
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
