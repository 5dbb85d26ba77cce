// Window tests of the number fields, the rename box, the rating button and the help actions:
// typed by QTest into the real window, the store lookup answered by a server on this machine.
#include "windowtest.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

#include "desktop/rating.h"
#include "options/numberfields.h"
#include "shell/help.h"
#include "tamsel/util/preferences.h"

using tamsel::gui::MacAppStoreRating;
using tamsel::gui::MainWindow;
using tamsel::gui::Stepper;
using tamsel::test::Find;
using tamsel::test::SelectData;

namespace {

// Replaces the field's text by typing, as the user would.
void Retype(QLineEdit* field, const QString& keys) {
    // Typing inserts at the cursor, so the old text has to go first. With empty keys the field is
    // simply left empty, which some rows rely on.
    field->clear();
    // The keys arrive one at a time, so a field reacts to every text on the way: "12" is first
    // seen as "1". Several expected values below depend on that.
    QTest::keyClicks(field, keys);
}

// Answers every request with one prepared HTTP response and remembers the request line.
class LookupServer : public QObject {
  public:
    // The whole response is put together once. Content-Length is taken from the body, so a test
    // can pass a body of any length, and "Connection: close" matches the disconnect after the
    // answer.
    LookupServer(QByteArray status, QByteArray body) {
        response_ = "HTTP/1.1 " + status +
                    "\r\nContent-Type: application/json\r\nContent-Length: " +
                    QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        // Without a port argument the system picks a free one, so tests do not collide over a
        // fixed number. url() can only be asked after this call.
        server_.listen(QHostAddress::LocalHost);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is drained until
            // it returns null.
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                    // A request can arrive in pieces, so the bytes are collected until the blank
                    // line that ends the header. The buffer is not emptied between connections, so
                    // request_ stays the first request line: use one server object for each
                    // lookup.
                    received_ += socket->readAll();
                    if (!received_.contains("\r\n\r\n")) return;
                    request_ = received_.left(received_.indexOf("\r\n"));
                    socket->write(response_);
                    // Closes only after the pending bytes of the response have been written.
                    socket->disconnectFromHost();
                });
            }
        });
    }
    QUrl url() const {
        // The path is part of what the lookup test expects in the request line, so both change
        // together.
        return QUrl(QStringLiteral("http://127.0.0.1:%1/lookup").arg(server_.serverPort()));
    }
    QByteArray request() const { return request_; }

  private:
    QTcpServer server_;
    QByteArray response_;
    QByteArray received_;
    QByteArray request_;
};

// A port on this machine where nobody listens.
QUrl ClosedPortUrl() {
    // Listening makes the system assign a free port; closing the probe then gives it up, so a
    // connection to it is refused. The port must be read before close(), as a server that is not
    // listening reports 0.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return QUrl(QStringLiteral("http://127.0.0.1:%1/lookup").arg(port));
}

}  // namespace

// Qt Test calls each private slot as a test, with init() before and cleanup() after it; a slot
// ending in _data supplies the rows for the test of the same name. Tests share no window: each
// builds its own and drives it through object names, while the two hooks set in init() collect
// opened addresses and alerts in the members below.
class FieldsTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<tamsel::test::TempDir> home_;
    // Addresses the application asked to open, in order. The hook only records them, so no browser
    // starts.
    QList<QUrl> opened_;
    // Titles of the alerts shown, in order; the tests look for the refused text in the title.
    QStringList alerts_;

    // Settings files and the default locale have to be in place before this call, since the tests
    // expect the new window to pick them up.
    std::unique_ptr<MainWindow> NewWindow() {
        auto window = std::make_unique<MainWindow>();
        window->show();
        return window;
    }
    // List entries without files behind them: the rename box only reads their names.
    void FillList(MainWindow& window, const QStringList& names) {
        // The block goes in at row 0 with its order kept, so the first name is row 0 on an empty
        // list. The rename tests count on this, because the row number goes into the counter.
        std::vector<tamsel::ImageListItem> items;
        for (const QString& name : names) {
            tamsel::ImageListItem item;
            item.ImageURL = std::filesystem::path("/photos") / name.toStdString();
            items.push_back(item);
        }
        window.model()->InsertBlock(std::move(items), 0);
    }
    void SelectRow(MainWindow& window, int row) {
        QTableView* table = Find<QTableView>(window, "imageListTable");
        // Makes the row current and replaces any earlier selection, so exactly one row is
        // selected. The index comes straight from window.model(), which is valid only as long as
        // the table shows that model without a proxy in between.
        table->selectionModel()->setCurrentIndex(
            window.model()->index(row, 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    QString Example(MainWindow& window) {
        // The example is carried by the tool tip of the rename box; it is plain "Rename" while no
        // row is selected.
        return Find<QGroupBox>(window, "RenameBoxOutlet")->toolTip();
    }

  private slots:
    // Runs once before all tests, so the translations are installed before the first window builds
    // its texts.
    void initTestCase() { tamsel::gui::InstallTranslations(); }
    void init() {
        // A new folder for each test, with the XDG variables pointing into it, keeps settings
        // written by one test away from the next and away from the user's own configuration.
        home_ = std::make_unique<tamsel::test::TempDir>();
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((*home_ / "config").native()));
        qputenv("XDG_CACHE_HOME", QByteArray::fromStdString((*home_ / "cache").native()));
        opened_.clear();
        alerts_.clear();
        // Returning true reports the address as opened, so the application takes its success path.
        tamsel::gui::SetUrlOpenerForTesting([this](const QUrl& url) {
            opened_ << url;
            return true;
        });
        // Answers at once with the default button, so an alert cannot hold up the test waiting for
        // a click.
        tamsel::gui::SetAlertResponderForTesting([this](const tamsel::gui::ShownAlert& alert) {
            alerts_ << alert.title;
            return tamsel::gui::kAlertDefault;
        });
    }
    // The opener captures this object, so it is taken out after each test, including one that
    // failed halfway.
    void cleanup() { tamsel::gui::SetUrlOpenerForTesting({}); }

    // Correction has two stages. While typing, characters that cannot belong to a number are
    // dropped at once, as in "12abc" to "12"; a text that is still out of range, such as "-5" or a
    // resolution of "0", is left alone until Return and only then becomes 0 or 1.
    void numberFieldsCorrectTheirTextWhileTypingAndWhenEditingEnds() {
        auto window = NewWindow();
        // The menu entry, the check box and the radio button are set so that the fields below
        // accept input; the loop checks this for each of them.
        SelectData(Find<QComboBox>(*window, "scaleProprtionallyPopupOutlet"), 2);
        Find<QCheckBox>(*window, "resolutionCheckBox")->setChecked(true);
        Find<QRadioButton>(*window, "renameNewRadio")->click();
        // An editable combo box does its typing in an inner line edit, and it completes from its
        // list by default, hence the row for "30".
        QLineEdit* resolution = Find<QComboBox>(*window, "resolutionComboBoxOutlet")->lineEdit();
        // "typed" is the text right after the last key, "ended" the text after Return.
        struct Case {
            QLineEdit* field;
            const char* keys;
            const char* typed;
            const char* ended;
        } cases[] = {
            {Find<QLineEdit>(*window, "widthTextField"), "12abc", "12", "12"},
            {Find<QLineEdit>(*window, "widthTextField"), "abc", "0", "0"},
            {Find<QLineEdit>(*window, "heightTextField"), "-5", "-5", "0"},
            {Find<QLineEdit>(*window, "heightTextField"), "7.25", "7.25", "7.25"},
            {resolution, "0", "0", "1"},
            {resolution, "x", "1", "1"},
            {resolution, "30", "30", "30"},  // not completed from the list's 300
            {resolution, "", "", "1"},
            {Find<QLineEdit>(*window, "zeroPaddingNumberField"), "3x", "3", "3"},
            {Find<QLineEdit>(*window, "startDigitNumberField"), "1.5", "1.5", "1.5"},
        };
        // All rows use one window and run in order. The 3 and the 1.5 left by the last two rows
        // are needed by the example after the loop.
        for (const Case& c : cases) {
            // A disabled field ignores keys, and the text comparison would then fail without
            // showing why.
            QVERIFY2(c.field->isEnabled(), qPrintable(c.field->objectName()));
            Retype(c.field, QString::fromLatin1(c.keys));
            QCOMPARE(c.field->text(), QString::fromLatin1(c.typed));
            // Return ends the editing without moving the focus, which sets off the final
            // correction.
            QTest::keyClick(c.field, Qt::Key_Return);
            QCOMPARE(c.field->text(), QString::fromLatin1(c.ended));
        }
        // 1.5 stays in the field; the run reads the start number as 1 (3 zeros typed above).
        Find<QLineEdit>(*window, "fileNameTextField")->setText(QStringLiteral("N"));
        FillList(*window, {QStringLiteral("a.jpg")});
        SelectRow(*window, 0);
        // The options carry the start number as the text stands; only making the name cuts it to
        // 1, which three leading zeros turn into 0001.
        QCOMPARE(window->OptionsFromControls().startFrom, std::string("1.5"));
        QCOMPARE(Example(*window), QStringLiteral("Rename (example: N0001.jpg)"));
    }

    // A group separator counts only when exactly three digits follow it, so German "1.500" is 1500
    // while "12.5" is refused instead of being guessed as 125 or 12.5. The inches column does not
    // depend on what was typed: 800 / 72 gives 11.11 in every accepted row.
    void decimalNumbersAreReadInTheSessionsNotation_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");  // what the record gets; empty: refused and marked
        QTest::addColumn<QString>("inches");  // 800 pixels at 72 dpi shown in inches
        QTest::newRow("German comma") << "de_DE"
                                      << "12,5"
                                      << "12.5"
                                      << "11,11";
        QTest::newRow("German groups") << "de_DE"
                                       << "1.500"
                                       << "1500"
                                       << "11,11";
        QTest::newRow("German point") << "de_DE"
                                      << "12.5"
                                      << ""
                                      << "";
        QTest::newRow("French comma") << "fr_FR"
                                      << "12,5"
                                      << "12.5"
                                      << "11,11";
        // The point is not the French group separator, so it has no second meaning and is accepted
        // as a decimal point beside the comma.
        QTest::newRow("French point") << "fr_FR"
                                      << "12.5"
                                      << "12.5"
                                      << "11,11";
        QTest::newRow("English point") << "en_US"
                                       << "1.5"
                                       << "1.5"
                                       << "11.11";
        QTest::newRow("English groups") << "en_US"
                                        << "1,500"
                                        << "1500"
                                        << "11.11";
        // Both separators in one number: the comma groups the thousands, the point starts the
        // fraction.
        QTest::newRow("English groups and point") << "en_US"
                                                  << "12,345.5"
                                                  << "12345.5"
                                                  << "11.11";
        QTest::newRow("English comma") << "en_US"
                                       << "1,5"
                                       << ""
                                       << "";
        // Two digits after the comma are neither a full group nor an English fraction. The same
        // text appears on the way to "1,500", so being refused is a passing state while the user
        // types.
        QTest::newRow("English comma at the end") << "en_US"
                                                  << "1,50"
                                                  << ""
                                                  << "";
    }
    void decimalNumbersAreReadInTheSessionsNotation() {
        QFETCH(QString, language);
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QFETCH(QString, inches);
        // The default constructor of QLocale copies the current default, so "before" holds the
        // locale to go back to. The destructor restores it even when a failed check leaves the
        // function early; otherwise the locale would leak into later tests.
        struct RestoreLocale {
            QLocale before;
            ~RestoreLocale() { QLocale::setDefault(before); }
        } restore;
        QLocale::setDefault(QLocale(language));
        auto window = NewWindow();
        SelectData(Find<QComboBox>(*window, "scaleProprtionallyPopupOutlet"), 2);
        QLineEdit* width = Find<QLineEdit>(*window, "widthTextField");
        // Typed key by key: the field never turns a separator into a different number.
        Retype(width, typed);
        // The text is compared before and after Return: a refused number is marked but never
        // rewritten, so the user can see and mend what was typed.
        QCOMPARE(width->text(), typed);
        QTest::keyClick(width, Qt::Key_Return);
        QCOMPARE(width->text(), typed);
        // An empty "stored" column doubles as the expectation that the field is marked.
        QCOMPARE(tamsel::gui::IsMarkedRefused(width), stored.isEmpty());
        if (stored.isEmpty()) {
            // The run stops before it starts, naming the text.
            FillList(*window, {QStringLiteral("a.jpg")});
            window->ConvertItemsInto(window->model()->items(), home_->path());
            // The alert may come only after the event loop has run, so the check is repeated until
            // it arrives or the time is up.
            QTRY_COMPARE(alerts_.size(), qsizetype{1});
            QVERIFY2(alerts_[0].contains(typed), qPrintable(alerts_[0]));
            // A refused row has no number to store or convert, so the rest applies to accepted
            // rows only.
            return;
        }
        // The options hold numbers in one form whatever the locale, with a point and no groups:
        // German "12,5" becomes "12.5" and English "12,345.5" becomes "12345.5".
        QCOMPARE(window->OptionsFromControls().width, stored.toStdString());
        // Numbers the window computes are shown in the locale's form, and read back as numbers.
        SelectData(Find<QComboBox>(*window, "sizeFormatTypePopupButton"), 3);
        QCOMPARE(width->text(), inches);
        // The value is read back from the shown text, so it has the two decimals of the display,
        // not the full 11.111 of the division, and a German "11,11" returns as "11.11".
        QCOMPARE(window->OptionsFromControls().width, std::string("11.11"));
    }

    // Field and stepper hold the same number twice. An accepted text moves the stepper, a click on
    // the stepper rewrites the field, and the stepper's value is what a rejected text falls back
    // to.
    void counterFieldsAndTheirSteppersStayInStep() {
        auto window = NewWindow();
        Find<QRadioButton>(*window, "renameNewRadio")->click();
        SelectData(Find<QComboBox>(*window, "addNumberPopupButton"), 3);
        auto* zeros = Find<QLineEdit>(*window, "zeroPaddingNumberField");
        auto* zeroStepper = Find<Stepper>(*window, "zeroPaddingStepper");
        Retype(zeros, QStringLiteral("7"));
        QCOMPARE(zeroStepper->value(), int64_t{7});
        // 12 is too many zeros: typing "1" set the stepper, "12" gets the stepper's value back.
        Retype(zeros, QStringLiteral("12"));
        QCOMPARE(zeros->text(), QStringLiteral("1"));
        QCOMPARE(zeroStepper->value(), int64_t{1});
        // Clearing the field leaves the stepper alone.
        zeros->end(false);
        // With the cursor at the end and nothing selected, one Backspace removes the single digit.
        QTest::keyClick(zeros, Qt::Key_Backspace);
        QCOMPARE(zeros->text(), QString());
        QCOMPARE(zeroStepper->value(), int64_t{1});
        // The empty field does not count as 0: the step starts from the 1 the stepper kept and
        // gives 2.
        QTest::mouseClick(zeroStepper->findChild<QWidget*>(QStringLiteral("up")), Qt::LeftButton);
        QCOMPARE(zeros->text(), QStringLiteral("2"));

        auto* start = Find<QLineEdit>(*window, "startDigitNumberField");
        auto* startStepper = Find<Stepper>(*window, "startDigitStepper");
        // This is one above the largest 32-bit signed number. The first nine digits are accepted
        // and set the stepper to 214748364; the tenth goes over the limit, so that value is put
        // back.
        Retype(start, QStringLiteral("2147483648"));
        QCOMPARE(start->text(), QStringLiteral("214748364"));
        QCOMPARE(startStepper->value(), int64_t{214748364});
        // The same length with a last digit of 7 is exactly the limit and is accepted.
        Retype(start, QStringLiteral("2147483647"));
        QCOMPARE(startStepper->value(), int64_t{2147483647});
        startStepper->StepBy(1);  // at the top: nothing changes
        QCOMPARE(start->text(), QStringLiteral("2147483647"));

        // Stored values reach the steppers.
        tamsel::BatchOptions options = window->OptionsFromControls();
        options.lead0 = "4";
        options.startFrom = "30";
        // The way back, from options to fields, must move the steppers too, or the next click
        // would step from an old value.
        window->ApplyOptionsToControls(options);
        QCOMPARE(zeroStepper->value(), int64_t{4});
        QCOMPARE(startStepper->value(), int64_t{30});
    }

    // A bare letter counts in powers of 1024 and a letter with B in powers of 1000: 1.5M is 1.5 x
    // 1024 x 1024 = 1572864, while 300KB is 300000. Empty is accepted as 0. Refused are a fraction
    // without a unit, an unfinished "1.", an unknown unit and a product too large for 64 bits, as
    // 99999999999 x 2^30 is about 1.07 x 10^20.
    void theSizeLimitReadsWhatTheCommandLineReads() {
        // Each row sets its own default locale; this puts the first one back once, at the end of
        // the test or at a failed check.
        struct RestoreLocale {
            QLocale before;
            ~RestoreLocale() { QLocale::setDefault(before); }
        } restore;
        const struct {
            const char* language;
            const char* typed;
            uint64_t bytes;  // 0 with refused: marked, and the run stops
            bool refused;
        } cases[] = {
            {"en_US", "1.5M", 1572864, false},
            {"en_US", "300KB", 300000, false},
            {"en_US", "", 0, false},
            {"de_DE", "1,5M", 1572864, false},
            {"en_US", "1.5", 0, true},
            {"en_US", "1.", 0, true},
            {"en_US", "99999999999G", 0, true},
            {"en_US", "12Q", 0, true},
        };
        for (const auto& c : cases) {
            QLocale::setDefault(QLocale(QString::fromLatin1(c.language)));
            auto window = NewWindow();
            auto* field = Find<QLineEdit>(*window, "maxBytesTextField");
            Retype(field, QString::fromLatin1(c.typed));
            // No Return is sent here: the mark has to be right as soon as the last key is typed.
            QVERIFY2(tamsel::gui::IsMarkedRefused(field) == c.refused, c.typed);
            if (!c.refused) {
                QCOMPARE(window->OptionsFromControls().maxBytes, c.bytes);
                continue;
            }
            // init() empties the list only between tests, and each refused row must count its own
            // single alert.
            alerts_.clear();
            FillList(*window, {QStringLiteral("a.jpg")});
            window->ConvertItemsInto(window->model()->items(), home_->path());
            QTRY_COMPARE(alerts_.size(), qsizetype{1});
            QVERIFY2(alerts_[0].contains(QString::fromLatin1(c.typed)), qPrintable(alerts_[0]));
        }
    }

    // The rename box shows the result of the template for the selected row, and an unknown field
    // name is treated like a refused number: marked in the field and stopped when a run is
    // started.
    void nameTemplatesShowTheirExampleAndMarkWhatDoesNotRead() {
        auto window = NewWindow();
        auto* name = Find<QLineEdit>(*window, "nameTemplateTextField");
        auto* folders = Find<QLineEdit>(*window, "folderTemplateTextField");
        FillList(*window, {QStringLiteral("IMG_7.jpg")});
        SelectRow(*window, 0);
        Retype(name, QStringLiteral("{name}-{camera|no camera}-{counter}"));
        // {name} is the file name without its extension, the text after the bar stands in because
        // this entry has no camera data, and the counter of the first row is 1. The extension is
        // added by itself.
        QCOMPARE(Example(*window), QStringLiteral("Rename (example: IMG_7-no camera-1.jpg)"));
        QVERIFY(!tamsel::gui::IsMarkedRefused(name));
        QCOMPARE(window->OptionsFromControls().nameTemplate,
                 std::string("{name}-{camera|no camera}-{counter}"));

        // A field that does not exist is marked, says why, and stops the run before it starts.
        Retype(folders, QStringLiteral("{date:%Y}/{shutter}"));
        QVERIFY(tamsel::gui::IsMarkedRefused(folders));
        // The tool tip names the field that failed, {shutter}, although the {date:%Y} before it is
        // fine.
        QVERIFY(folders->toolTip().contains(QStringLiteral("{shutter}")));
        window->ConvertItemsInto(window->model()->items(), home_->path());
        QTRY_COMPARE(alerts_.size(), qsizetype{1});
        // Mending the text takes the mark away without Return or a new run.
        Retype(folders, QStringLiteral("{date:%Y}"));
        QVERIFY(!tamsel::gui::IsMarkedRefused(folders));
    }

    // The name field is on in every mode but keep, the suffix only in prefix mode. The counter
    // controls need both a mode that changes names and a position other than 2, which stands for
    // no counter.
    void renameControlsAreEnabledByModeAndCounterPosition() {
        auto window = NewWindow();
        auto* name = Find<QLineEdit>(*window, "fileNameTextField");
        auto* suffix = Find<QLineEdit>(*window, "suffixTextField");
        auto* counter = Find<QComboBox>(*window, "addNumberPopupButton");
        // These four are switched together, so one expected value in each row covers them all.
        QWidget* counterControls[] = {Find<QLineEdit>(*window, "zeroPaddingNumberField"),
                                      Find<Stepper>(*window, "zeroPaddingStepper"),
                                      Find<QLineEdit>(*window, "startDigitNumberField"),
                                      Find<Stepper>(*window, "startDigitStepper")};
        struct Case {
            const char* radio;
            int position;
            bool name, suffix, counterMenu, counterControls;
            const char* namePlaceholder;
            const char* suffixPlaceholder;
        } cases[] = {
            {"renameKeepRadio", 3, false, false, false, false, "", ""},
            {"renameNewRadio", 3, true, false, true, true, "Type new filename", ""},
            {"renameNewRadio", 2, true, false, true, false, "Type new filename", ""},
            {"renamePrefixRadio", 2, true, true, true, false, "Add prefix to filename",
             "Add suffix to filename"},
            {"renamePrefixRadio", 1, true, true, true, true, "Add prefix to filename",
             "Add suffix to filename"},
            {"renameKeepRadio", 1, false, false, false, false, "", ""},
        };
        for (const Case& c : cases) {
            // The position is set before the mode, at times while the menu is still disabled by
            // the row before, so the click alone must bring every control into line with both.
            SelectData(counter, c.position);
            Find<QRadioButton>(*window, c.radio)->click();
            // All rows share the same check lines, so the message has to say which mode and
            // position failed.
            const QByteArray what = QByteArray(c.radio) + " " + QByteArray::number(c.position);
            QVERIFY2(name->isEnabled() == c.name, what.constData());
            QVERIFY2(suffix->isEnabled() == c.suffix, what.constData());
            QVERIFY2(counter->isEnabled() == c.counterMenu, what.constData());
            for (QWidget* w : counterControls) {
                QVERIFY2(w->isEnabled() == c.counterControls,
                         (what + " " + w->objectName().toLatin1()).constData());
            }
            QCOMPARE(name->placeholderText(), QString::fromLatin1(c.namePlaceholder));
            QCOMPARE(suffix->placeholderText(), QString::fromLatin1(c.suffixPlaceholder));
        }

        // Mode 2 to mode 1 keeps both texts; the suffix field is only disabled.
        Find<QRadioButton>(*window, "renamePrefixRadio")->click();
        Retype(name, QStringLiteral("pre"));
        Retype(suffix, QStringLiteral("suf"));
        Find<QRadioButton>(*window, "renameNewRadio")->click();
        QCOMPARE(name->text(), QStringLiteral("pre"));
        QCOMPARE(suffix->text(), QStringLiteral("suf"));
        QVERIFY(!suffix->isEnabled());

        // Settings that keep the names leave the counter controls off, whatever the position.
        tamsel::BatchOptions options = window->OptionsFromControls();
        // Position 1 alone would switch the counter controls on, as a row above shows; name type 0
        // has to win. Here the two values come in through the options and not through clicks.
        options.nameType = 0;
        options.numberType = 1;
        window->ApplyOptionsToControls(options);
        for (QWidget* w : counterControls) QVERIFY(!w->isEnabled());
    }

    // Each step changes one input and reads the example again, so a control that fails to refresh
    // it is found at its own line. Later steps build on the texts left by earlier ones.
    void renameExampleFollowsEveryChange() {
        auto window = NewWindow();
        QCOMPARE(Example(*window), QStringLiteral("Rename"));
        FillList(*window,
                 {QStringLiteral("a.jpg"), QStringLiteral("b.tif"), QStringLiteral("IMG.jpg")});
        SelectRow(*window, 2);
        QCOMPARE(Example(*window), QStringLiteral("Rename (example: IMG.jpg)"));

        SelectData(Find<QComboBox>(*window, "destImageTypePopUpButton"), 4);  // not the example's
        Find<QRadioButton>(*window, "renamePrefixRadio")->click();
        SelectData(Find<QComboBox>(*window, "addNumberPopupButton"), 3);
        Retype(Find<QLineEdit>(*window, "zeroPaddingNumberField"), QStringLiteral("1"));
        Retype(Find<QLineEdit>(*window, "startDigitNumberField"), QStringLiteral("9"));
        QTest::keyClicks(Find<QLineEdit>(*window, "fileNameTextField"), QStringLiteral("x"));
        // The counter is the start number plus the row: 9 + 2 = 11. One leading zero means a width
        // of two digits, which 11 already fills, so no zero shows.
        QCOMPARE(Example(*window), QStringLiteral("Rename (example: xIMG11.jpg)"));
        QTest::keyClicks(Find<QLineEdit>(*window, "suffixTextField"), QStringLiteral("_s"));
        // The suffix goes between the old name and the counter.
        QCOMPARE(Example(*window), QStringLiteral("Rename (example: xIMG_s11.jpg)"));

        QTest::mouseClick(
            Find<Stepper>(*window, "zeroPaddingStepper")->findChild<QWidget*>(QStringLiteral("up")),
            Qt::LeftButton);
        // Two leading zeros make the width three, so 11 becomes 011. The click changes the field
        // from code, and the example must follow that as well as typing.
        QCOMPARE(Example(*window), QStringLiteral("Rename (example: xIMG_s011.jpg)"));
        SelectRow(*window, 1);
        // Row 1 gives 9 + 1 = 10, padded to 010, and the extension comes from that row's own file.
        QCOMPARE(Example(*window), QStringLiteral("Rename (example: xb_s010.tif)"));

        // A new name without a counter: the same name with the file's extension on every row.
        Find<QRadioButton>(*window, "renameNewRadio")->click();
        SelectData(Find<QComboBox>(*window, "addNumberPopupButton"), 2);
        // The suffix field still holds "_s", but it plays no part in this mode.
        QCOMPARE(Example(*window), QStringLiteral("Rename (example: x.tif)"));
        Find<QRadioButton>(*window, "renameKeepRadio")->click();
        QCOMPARE(Example(*window), QStringLiteral("Rename (example: b.tif)"));

        // This empties the selection but leaves the current row as it is, so the example has to
        // follow the selection and not the current row.
        Find<QTableView>(*window, "imageListTable")->clearSelection();
        QCOMPARE(Example(*window), QStringLiteral("Rename"));
    }

    // An id of 0 means that no store entry was found. The rows pair good and bad bodies with a
    // status, to show that an identifier is taken only from a successful answer that parses as
    // JSON and names this application.
    void lookupFindsTheStoreIdentifier_data() {
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<quint64>("id");
        QTest::newRow("match") << QByteArray("200 OK")
                               << QByteArray(
                                      "{\"resultCount\":1,\"results\":[{\"trackName\":\"Tamsel\","
                                      "\"bundleId\":\"org.tamsel.Tamsel\",\"trackId\":123}]}")
                               << quint64(123);
        // Here the pair stands in the top object without a results list, with spaces and a line
        // break, and no comma follows the number.
        QTest::newRow("trackId is the last member")
            << QByteArray("200 OK")
            << QByteArray("{\"bundleId\": \"org.tamsel.Tamsel\",\n \"trackId\": 456\n}")
            << quint64(456);
        QTest::newRow("another application")
            << QByteArray("200 OK")
            << QByteArray("{\"results\":[{\"bundleId\":\"org.other.App\",\"trackId\":789}]}")
            << quint64(0);
        QTest::newRow("no match") << QByteArray("200 OK")
                                  << QByteArray("{\"resultCount\":0,\"results\":[]}") << quint64(0);
        // The right bundle and a number are in the text, so a plain text search would find them;
        // as the whole is not valid JSON, nothing may be taken from it.
        QTest::newRow("not JSON") << QByteArray("200 OK")
                                  << QByteArray("\"bundleId\":\"org.tamsel.Tamsel\",\"trackId\":1,")
                                  << quint64(0);
        // The body would give 123; the status alone makes it count as no answer.
        QTest::newRow("server error")
            << QByteArray("500 Internal Server Error")
            << QByteArray("{\"bundleId\":\"org.tamsel.Tamsel\",\"trackId\":123}") << quint64(0);
    }
    void lookupFindsTheStoreIdentifier() {
        QFETCH(QByteArray, status);
        QFETCH(QByteArray, body);
        QFETCH(quint64, id);
        // Declared before the rating object, so it is destroyed after it and the lookup never
        // outlives its server.
        LookupServer server(status, body);
        MacAppStoreRating rating(server.url(), QUrl(QStringLiteral("https://store.example/")));
        rating.setAppStoreCountry(QStringLiteral("DE"));
        // The spy is connected before the lookup starts, so the signal cannot be missed.
        QSignalSpy finished(&rating, &MacAppStoreRating::lookupFinished);
        rating.applicationLaunched();
        QVERIFY(finished.wait(20000));
        // Country and bundle identifier travel as query items, in this order, after the path of
        // the given address.
        QCOMPARE(server.request(),
                 QByteArray("GET /lookup?country=DE&bundleId=org.tamsel.Tamsel HTTP/1.1"));
        QCOMPARE(rating.appStoreID(), id);
        // With a known id the page is the store address plus app/id and the number; the slash
        // ending the base address is not doubled. With 0 the action does nothing.
        rating.RateApplicationAction();
        if (id == 0) {
            QVERIFY(opened_.isEmpty());
        } else {
            QCOMPARE(opened_,
                     QList<QUrl>{QUrl(QStringLiteral("https://store.example/app/id%1").arg(id))});
        }
    }

    void lookupWithoutAnswerOrOverPlainHttpLeavesTheButtonInert() {
        for (const QUrl& url : {ClosedPortUrl(), QUrl(QStringLiteral("http://example.org/lookup")),
                                QUrl(QStringLiteral("ftp://127.0.0.1/lookup"))}) {
            MacAppStoreRating rating(url, QUrl(QStringLiteral("https://store.example")));
            QSignalSpy finished(&rating, &MacAppStoreRating::lookupFinished);
            rating.applicationLaunched();
            // The signal may already have been sent inside applicationLaunched(), and wait() sees
            // only later ones, so the count is looked at first.
            QVERIFY2(finished.count() == 1 || finished.wait(20000), qPrintable(url.toString()));
            QCOMPARE(rating.appStoreID(), quint64(0));
            rating.RateApplicationAction();
            QVERIFY2(opened_.isEmpty(), qPrintable(url.toString()));
        }
    }

    // Calls the parser directly, without a network. A track id may be a number or a string of
    // digits; a fraction, a negative number or a missing member gives 0, and so does a results
    // member that is not a list or an answer whose top level is a list. Text inside a description
    // that looks like a member must not be mistaken for one.
    void lookupAnswerIsReadAsJson() {
        const QString us = QStringLiteral("org.tamsel.Tamsel");
        struct Case {
            const char* json;
            quint64 id;
        } cases[] = {
            {"{\"results\":[{\"bundleId\":\"org.tamsel.Tamsel\",\"trackId\":\"321\"}]}", 321},
            {"{\"results\":[{\"bundleId\":\"org.tamsel.Tamsel\",\"trackId\":1.5}]}", 0},
            {"{\"results\":[{\"bundleId\":\"org.tamsel.Tamsel\",\"trackId\":-4}]}", 0},
            {"{\"results\":[{\"bundleId\":\"org.tamsel.Tamsel\"}]}", 0},
            {"{\"results\":{\"bundleId\":\"org.tamsel.Tamsel\",\"trackId\":2}}", 0},
            {"{\"description\":\"a, \\\"bundleId\\\": "
             "x\",\"bundleId\":\"org.tamsel.Tamsel\",\"trackId\":7}",
             7},
            {"{\"results\":[{\"bundleId\":\"org.tamsel.Tamsel\",\"trackId\":9007199254740993}]}",
             9007199254740993},
            {"[{\"bundleId\":\"org.tamsel.Tamsel\",\"trackId\":1}]", 0},
            {"", 0},
        };
        // The id 9007199254740993 is 2^53 + 1, which a double cannot hold, so this row fails if
        // the number is ever read through floating point.
        for (const Case& c : cases) {
            QCOMPARE(tamsel::gui::StoreIdentifierFromLookup(QByteArray(c.json), us), c.id);
        }
    }

    void theRatingButtonIsShownOnlyWhenTheStoreKnowsTheApplication() {
        for (const auto& [body, shown] :
             {std::pair<QByteArray, bool>{
                  "{\"results\":[{\"bundleId\":\"org.tamsel.Tamsel\",\"trackId\":42}]}", true},
              std::pair<QByteArray, bool>{"{\"resultCount\":0,\"results\":[]}", false}}) {
            LookupServer server("200 OK", body);
            // The lookup address is an entry of the settings file, so the test can lead the
            // window's own rating object to the local server. It must be written before the window
            // is built.
            tamsel::PrefDictionary settings{{"LookupURL", server.url().toString().toStdString()}};
            QVERIFY(
                tamsel::WritePreferenceDictionary(settings, tamsel::kGeneralPreferenceFile).ok());
            auto window = NewWindow();
            QAction* rating = Find<QAction>(*window, "ratingToolbarItem");
            // The action starts hidden and only a lookup that finds an id shows it; an answer
            // without a match leaves it hidden.
            QVERIFY(!rating->isVisible());  // no inert button while the lookup runs
            QSignalSpy finished(window->rateApplicationObject(),
                                &MacAppStoreRating::lookupFinished);
            window->rateApplicationObject()->applicationLaunched();
            QVERIFY(finished.wait(20000));
            QCOMPARE(rating->isVisible(), shown);
        }
    }

    // The test starts no lookup, so the id is still 0 and the action has no page to open.
    void ratingBeforeTheLookupHasEndedOpensNothing() {
        auto window = NewWindow();
        QCOMPARE(window->rateApplicationObject()->appStoreID(), quint64(0));
        Find<QAction>(*window, "ratingToolbarItem")->trigger();
        QVERIFY(opened_.isEmpty());
    }

    void helpOpensTheManualAndTheSupportPage() {
        auto window = NewWindow();
        Find<QAction>(*window, "helpMenuItemOutlet")->trigger();
        QCOMPARE(opened_.size(), 1);
        // The manual is a file on this machine, so it can be read here and checked for its
        // contents.
        QVERIFY(opened_[0].isLocalFile());
        QFile manual(opened_[0].toLocalFile());
        QVERIFY(manual.open(QIODevice::ReadOnly));
        const QByteArray text = manual.readAll();
        QVERIFY(text.contains("<title>Tamsel User Manual</title>"));
        // Every box of the window is described.
        for (const char* topic : {"Fit to Rectangle", "Millimetres", "Leading zeros", "Optimize",
                                  "Keep the folder structure", "Preset", "tamsel-batch"}) {
            // A topic may stand in the manual as written on the control or in lower case within a
            // sentence.
            QVERIFY2(text.contains(topic) || text.contains(QByteArray(topic).toLower()), topic);
        }
        QVERIFY(alerts_.isEmpty());

        Find<QAction>(*window, "contactSupportMenuItem")->trigger();
        // With no SupportURL in the settings this built-in address is used. last() is needed
        // because the manual's address is still in the list.
        QCOMPARE(opened_.last(), QUrl(QStringLiteral("https://tamsel.org/support")));
    }

    void webAddressesComeFromTheSettings() {
        tamsel::PrefDictionary settings{{"SupportURL", "https://help.example/tamsel"}};
        QVERIFY(tamsel::WritePreferenceDictionary(settings, tamsel::kGeneralPreferenceFile).ok());
        auto window = NewWindow();
        Find<QAction>(*window, "contactSupportMenuItem")->trigger();
        QCOMPARE(opened_, QList<QUrl>{QUrl(QStringLiteral("https://help.example/tamsel"))});
        // The window keeps the entries when it writes its settings.
        window->close();
        // Reads the file again instead of asking the window, so the check covers what closing
        // really wrote: an entry the user added by hand has to survive.
        const auto stored = tamsel::ReadPreferenceDictionary(tamsel::kGeneralPreferenceFile);
        QVERIFY(stored.ok());
        QVERIFY(tamsel::PrefString(*stored, "SupportURL") == "https://help.example/tamsel");
    }
};

// Creates the QApplication that the widgets need and runs the slots. The generated meta-object
// code is included below because the class with Q_OBJECT is defined in this source file and not in
// a header.
QTEST_MAIN(FieldsTest)
#include "fields_test.moc"
