// Window tests of the resize box, the size presets and the quality controls, driven by object
// names on the real window, offscreen.
#include "windowtest.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QStandardItemModel>

#include "options/presetdialog.h"
#include "options/resizecontroller.h"
#include "tamsel/util/preferences.h"

using tamsel::gui::MainWindow;
using tamsel::gui::PresetDialog;
using tamsel::gui::ResizeController;
using tamsel::gui::ShownAlert;
using tamsel::test::Find;
using tamsel::test::SelectData;
namespace fs = std::filesystem;

namespace {

QComboBox* Combo(QWidget& window, const char* name) {
    return Find<QComboBox>(window, name);
}

// Reads what the field shows, so comparisons made with it cover rounding and formatting as well as
// the value behind the text.
QString Text(QWidget& window, const char* name) {
    return Find<QLineEdit>(window, name)->text();
}

// Chooses a menu item as the user does.
void Choose(QComboBox* combo, int index) {
    // setCurrentIndex() does not emit activated(), which Qt keeps for a choice made by the user.
    // The signal is therefore emitted by hand after the index is set, so that slots on either
    // signal run and already find the new index.
    combo->setCurrentIndex(index);
    emit combo->activated(index);
}

// Looks the item up by its data tag, not by its row. The tag has to be in the menu: for an unknown
// one findData() gives -1 and there is no item to ask. The cast relies on the combo box holding a
// QStandardItemModel, which is Qt's default.
bool ItemEnabled(QComboBox* combo, int tag) {
    auto* model = qobject_cast<QStandardItemModel*>(combo->model());
    return model->item(combo->findData(tag))->isEnabled();
}

bool Locked(QWidget& window) {
    return Find<QLabel>(window, "lockUnlockImageView")->property("locked").toBool();
}

// True when none of the three lines is hidden, so a negated check is already met by a single
// hidden line. isHidden() asks for the widget's own state and does not depend on whether its
// parents are on screen.
bool LinesShown(QWidget& window) {
    for (const char* name : {"lockLinesBox1", "lockLinesBox2", "lockLinesBox3"}) {
        if (Find<QFrame>(window, name)->isHidden()) return false;
    }
    return true;
}

// Reads the names from the menu itself, in menu order, starting behind the built-in entries.
// Without saved presets the loop does not run and the list is empty. The tests below expect the
// first saved preset at index 11 and the second at 12.
QStringList UserPresets(QWidget& window) {
    QComboBox* menu = Combo(window, "imageDimentionsPopupOutlet");
    QStringList names;
    for (int i = tamsel::kFirstUserPresetIndex; i < menu->count(); ++i) {
        names << menu->itemText(i);
    }
    return names;
}

}  // namespace

// Qt Test runs the private slots in the order of their declaration, with init() before each test.
// QObject has to stay the first base class, as moc requires. The second base supplies the shared
// state used below: files_, config_, alerts_ and answers_.
class ResizeTest : public QObject, tamsel::test::WindowTestState {
    Q_OBJECT

  private:
    // The steps for the dialog about to open. InDialog() fills it and the runner installed in
    // init() calls it; while it is empty, a dialog that opens is only checked for being visible.
    std::function<void(PresetDialog&)> inDialog_;

    // The caller owns the window, so it is destroyed at the end of the test's scope. It is shown
    // because the tests also ask what is visible.
    std::unique_ptr<MainWindow> NewWindow() {
        auto window = std::make_unique<MainWindow>();
        window->show();
        return window;
    }
    void Add(MainWindow& window, const QStringList& paths) {
        // The spy has to exist before the paths are added. wait() counts signals that arrive while
        // it runs, so this relies on addFinished coming from the event loop and not from within
        // AddPaths(). A failed QVERIFY leaves just this helper: the test is marked as failed, but
        // its caller carries on.
        QSignalSpy done(&window, &MainWindow::addFinished);
        window.AddPaths(paths, true);
        QVERIFY(done.wait(20000));
    }
    // Opens the preset dialog with the save button; what happens inside is the test's.
    void InDialog(MainWindow& window, std::function<void(PresetDialog&)> steps) {
        // The runner is installed once per test and cannot take arguments from here, so the steps
        // travel through the member. They may refer to locals of the test, because the dialog is
        // run within click() and the member is emptied right afterwards.
        inDialog_ = std::move(steps);
        Find<QPushButton>(window, "savePresetButton")->click();
        inDialog_ = nullptr;
    }
    // Gives the titles in the order the alerts came. They add up over a test, so a test that wants
    // just the later ones clears alerts_ in between.
    QStringList AlertTitles() const {
        QStringList titles;
        for (const ShownAlert& alert : alerts_) titles << alert.title;
        return titles;
    }

  private slots:
    void initTestCase() { StartSuite(); }
    void init() {
        StartTest();
        // Takes the place of the dialog's own modal run: the steps act on the dialog that is
        // already showing, and the runner returns when they are done. A QVERIFY that fails in here
        // ends the lambda, not the test.
        ResizeController::SetPresetDialogRunnerForTesting([this](PresetDialog& dialog) {
            QVERIFY(dialog.isVisible());
            if (inDialog_) inDialog_(dialog);
        });
    }

    void scaleAndUnitConvertThroughTheSelectedImage() {
        auto window = NewWindow();
        const fs::path photo = files_->path() / "photo.jpg";
        // The expected values below follow from this photo: 400 pixels at 300 dpi are 1.33 inches,
        // and the sides are 4 to 3.
        tamsel::test::MakeJpegWithExif(photo, 400, 300);  // 300 dpi
        Add(*window, {QString::fromStdString(photo.native())});
        QCOMPARE(window->model()->rowCount(), 1);
        QComboBox* scale = Combo(*window, "scaleProprtionallyPopupOutlet");
        QComboBox* unit = Combo(*window, "sizeFormatTypePopupButton");
        QLineEdit* width = Find<QLineEdit>(*window, "widthTextField");
        QLineEdit* height = Find<QLineEdit>(*window, "heightTextField");

        // Fit to width: only the width is in use, the lock is closed.
        QVERIFY(width->isEnabled() && !height->isEnabled());
        QVERIFY(!Find<QLabel>(*window, "heightLabel")->isEnabled());
        QCOMPARE(height->placeholderText(), QString("Auto"));
        QVERIFY(Locked(*window) && LinesShown(*window));
        QVERIFY(!Find<QLabel>(*window, "lockUnlockImageView")->pixmap().isNull());

        SelectData(unit, 2);
        QCOMPARE(width->text(), QString("400"));  // 100 percent of the selected photo
        width->setText("200");
        // 200 pixels / 300 dpi = 0.667 inches, shown with two decimals as 0.67.
        SelectData(unit, 3);
        QCOMPARE(width->text(), QString("0.67"));
        // 0.67 × 300 = 201. Converting from the 200 typed before would give 200 again, so this
        // value tells the two ways apart.
        SelectData(unit, 2);
        QCOMPARE(width->text(), QString("201"));  // through the shown text, not the old value
        // 201 of 400 pixels are 50.25 percent, so the rounding of the earlier step is carried on
        // here too.
        SelectData(unit, 1);
        QCOMPARE(width->text(), QString("50.25"));

        // Fit to rectangle has no percent: pixels, the height from the photo's proportions.
        width->setText("40");
        // 40 percent of 400 is 160 pixels, and 160 × 300 / 400 gives the height of 120. The unit
        // changes along with the scale type, because the percent item is disabled for this one.
        SelectData(scale, 2);
        QCOMPARE(unit->currentData().toInt(), 2);
        QCOMPARE(width->text(), QString("160"));
        QCOMPARE(height->text(), QString("120"));
        QVERIFY(height->isEnabled() && Find<QLabel>(*window, "heightLabel")->isEnabled());
        QVERIFY(height->placeholderText().isEmpty());
        QVERIFY(!ItemEnabled(unit, 1));
        QVERIFY(Locked(*window) && LinesShown(*window));

        SelectData(scale, 4);  // stretching gives up the proportions
        QVERIFY(!Locked(*window) && !LinesShown(*window));
        QVERIFY(ItemEnabled(unit, 1));
        QCOMPARE(window->OptionsFromControls().scaleType, 4);

        // Without an image the fields show 800 × 600 pixels at 72 dpi in the new unit.
        Find<QAction>(*window, "removeAllToolbarItem")->trigger();
        // 800 / 72 = 11.11 and 600 / 72 = 8.33 inches. The 160 × 120 of the removed photo has no
        // part in it, as 160 / 72 would be 2.22.
        SelectData(unit, 3);
        QCOMPARE(width->text(), QString("11.11"));
        QCOMPARE(height->text(), QString("8.33"));
    }

    void resampleOffLeavesOnlyPrintSizes() {
        auto window = NewWindow();
        QComboBox* presets = Combo(*window, "imageDimentionsPopupOutlet");
        Choose(presets, 4);  // 800 × 600: fit to rectangle in pixels
        QCOMPARE(Text(*window, "widthTextField"), QString("800"));
        QCOMPARE(Combo(*window, "scaleProprtionallyPopupOutlet")->currentData().toInt(), 2);
        // Ticked beforehand so that the later checks mean something: turning resampling off has to
        // override a resolution that was really asked for.
        Find<QCheckBox>(*window, "resolutionCheckBox")->setChecked(true);
        QVERIFY(Find<QComboBox>(*window, "resolutionComboBoxOutlet")->isEnabled());
        QVERIFY(Find<QLabel>(*window, "resolutionStaticText")->isEnabled());

        // click() also emits clicked(), which setChecked() does not, so this reaches slots on
        // either signal.
        Find<QCheckBox>(*window, "resampleImageCheckButton")->click();
        QComboBox* scale = Combo(*window, "scaleProprtionallyPopupOutlet");
        QComboBox* unit = Combo(*window, "sizeFormatTypePopupButton");
        // Both menus leave the items that are about to be disabled. The width is converted, not
        // reset: 800 pixels / 72 dpi × 2.54 = 28.22 centimetres.
        QCOMPARE(scale->currentData().toInt(), 0);
        QCOMPARE(unit->currentData().toInt(), 4);
        QCOMPARE(Text(*window, "widthTextField"), QString("28.22"));
        QVERIFY(!presets->isEnabled());
        // The size preset is given up as well, so the menu stands at its custom entry while it is
        // disabled.
        QCOMPARE(presets->currentIndex(), 0);
        QVERIFY(!Find<QPushButton>(*window, "savePresetButton")->isEnabled());
        QVERIFY(!Find<QLabel>(*window, "imageDimentionsLabel")->isEnabled());
        QVERIFY(!ItemEnabled(unit, 2) && !ItemEnabled(scale, 2) && !ItemEnabled(scale, 4));
        for (const char* box :
             {"upsampleImageCheckButton", "sharpenImageCheckButton", "resolutionCheckBox"}) {
            QVERIFY2(!Find<QCheckBox>(*window, box)->isEnabled(), box);
        }
        QVERIFY(!Find<QComboBox>(*window, "resolutionComboBoxOutlet")->isEnabled());
        // The resolution box was ticked above, yet the options must not ask for a resolution: what
        // counts is whether the control is in use, not just its tick.
        const tamsel::BatchOptions o = window->OptionsFromControls();
        QVERIFY(!o.resample && !o.setResolution);

        // Turning resampling on again brings the controls back. The resolution list is enabled
        // without a second tick, so the tick made before has to outlast the time the box was
        // disabled.
        Find<QCheckBox>(*window, "resampleImageCheckButton")->click();
        QVERIFY(presets->isEnabled() && ItemEnabled(unit, 2) && ItemEnabled(scale, 2));
        QVERIFY(Find<QComboBox>(*window, "resolutionComboBoxOutlet")->isEnabled());
    }

    void qualityFollowsTheOutputType() {
        auto window = NewWindow();
        const char* controls[] = {"imageQualitySlider", "imageQualityStaticText",
                                  "imageQualityLowStaticText", "imageQualityMediumStaticText",
                                  "imageQualityBestStaticText"};
        QComboBox* type = Combo(*window, "destImageTypePopUpButton");
        QCOMPARE(Find<QLabel>(*window, "imageQualityStaticText")->text(), QString("80 %"));
        // The order makes the controls go off, on, stay on, off and on again, so both directions
        // are covered as well as a change between two types that have a quality.
        for (int tag : {7, 0, 4, 10, 3}) {
            SelectData(type, tag);
            const bool on = tag == 0 || tag == 3 || tag == 4;
            for (const char* name : controls) {
                QVERIFY2(Find<QWidget>(*window, name)->isEnabled() == on, name);
            }
        }
        // The slider works in whole percent and the options in a fraction, so 55 becomes 0.55.
        // QCOMPARE compares doubles with a tolerance, which allows for the division.
        Find<QSlider>(*window, "imageQualitySlider")->setValue(55);
        QCOMPARE(Find<QLabel>(*window, "imageQualityStaticText")->text(), QString("55 %"));
        QCOMPARE(window->OptionsFromControls().quality, 0.55);
    }

    void editsSendThePresetMenuToCustom() {
        auto window = NewWindow();
        QComboBox* presets = Combo(*window, "imageDimentionsPopupOutlet");
        // One entry for each kind of edit. The typed values differ from those of the preset chosen
        // before them (1000 against 1280, 700 against 720), because setting a text that is already
        // there would change nothing.
        const std::function<void()> edits[] = {
            [&] { Find<QLineEdit>(*window, "widthTextField")->setText("1000"); },
            [&] { Find<QLineEdit>(*window, "heightTextField")->setText("700"); },
            [&] { Combo(*window, "resolutionComboBoxOutlet")->setEditText("96"); },
            [&] { Find<QCheckBox>(*window, "sharpenImageCheckButton")->click(); },
            [&] { Find<QCheckBox>(*window, "upsampleImageCheckButton")->click(); },
            [&] { SelectData(Combo(*window, "sizeFormatTypePopupButton"), 3); },
        };
        for (const auto& edit : edits) {
            // The preset is chosen anew for each edit, since the edit before it has sent the menu
            // to 0. Checking for 8 first shows that the preset's own filling of the fields does
            // not count as an edit.
            Choose(presets, 8);  // 1280 × 720
            QCOMPARE(presets->currentIndex(), 8);
            edit();
            QCOMPARE(presets->currentIndex(), 0);
        }
        // A heading chooses nothing.
        const tamsel::BatchOptions before = window->OptionsFromControls();
        // The helper moves the menu onto the heading and reports it as chosen; the width must stay
        // the one read just before.
        Choose(presets, 7);
        QCOMPARE(window->OptionsFromControls().width, before.width);
    }

    void presetsAreSavedReusedAndRemoved() {
        {
            auto window = NewWindow();
            Choose(Combo(*window, "imageDimentionsPopupOutlet"), 4);     // 800 × 600 pixels
            Find<QLineEdit>(*window, "widthTextField")->setText("800");  // custom now
            QString proposal;
            // The dialog proposes a name made of width, height and unit. The proposal is kept in a
            // local and compared after the dialog has gone, so a mismatch there ends the test
            // itself and not just the lambda.
            InDialog(*window, [&](PresetDialog& dialog) {
                proposal = dialog.nameBox()->currentText();
                dialog.saveButton()->click();
                QVERIFY(!dialog.isVisible());
            });
            QCOMPARE(proposal, QString("800 × 600 (Pixels)"));
            QCOMPARE(UserPresets(*window), QStringList({"800 × 600 (Pixels)"}));
            // A saved preset becomes the chosen one at once.
            QCOMPARE(Combo(*window, "imageDimentionsPopupOutlet")->currentIndex(), 11);

            // The refused names keep the dialog open; the replace question can be declined.
            Find<QLineEdit>(*window, "heightTextField")->setText("450");
            // One answer for each of the three alerts expected from this dialog. The replace
            // question comes last, and its answer of 0 leaves the old preset as it was.
            answers_ = {1, 1, 0};
            InDialog(*window, [&](PresetDialog& dialog) {
                // The name box lists the saved presets, one so far, while its text proposes a name
                // for the current size, which is not saved yet.
                QCOMPARE(dialog.nameBox()->count(), 1);
                QCOMPARE(dialog.nameBox()->currentText(), QString("800 × 450 (Pixels)"));
                // An empty name, a built-in one and one already saved. Each has to leave the
                // dialog open, so that the next can be tried in the same dialog.
                for (const QString& name :
                     {QString(), QString("800 × 600"), QString("800 × 600 (Pixels)")}) {
                    dialog.nameBox()->setEditText(name);
                    dialog.saveButton()->click();
                    QVERIFY(dialog.isVisible());
                }
                dialog.nameBox()->setEditText("Wide");
                dialog.saveButton()->click();
            });
            QCOMPARE(
                AlertTitles(),
                QStringList({"Enter a name for the preset.",
                             "“800 × 600” is the name of a built-in size. Choose another name.",
                             "A preset named “800 × 600 (Pixels)” already exists. Do you "
                             "want to replace it?"}));
            // New presets go to the end: Wide, holding 800 × 450, follows the first one and is
            // chosen at 12. The declined replacement has added nothing.
            QCOMPARE(UserPresets(*window), QStringList({"800 × 600 (Pixels)", "Wide"}));
            QCOMPARE(Combo(*window, "imageDimentionsPopupOutlet")->currentIndex(), 12);

            // The same size again is proposed under a new number.
            Find<QLineEdit>(*window, "heightTextField")->setText("600");
            // The plain name for 800 × 600 is taken, so a number is added to keep the proposal
            // free. Cancelling must leave the two presets as they are.
            InDialog(*window, [&](PresetDialog& dialog) {
                QCOMPARE(dialog.nameBox()->currentText(), QString("800 × 600 (Pixels) New 1"));
                dialog.cancelButton()->click();
            });
            QCOMPARE(UserPresets(*window).size(), 2);
            // The height field still shows 600 from the step above. Choosing Wide makes it the
            // preset in use when the window closes, so the 450 found after the relaunch can be
            // traced to it.
            Choose(Combo(*window, "imageDimentionsPopupOutlet"), 12);
            window->close();
        }
        // Drops the alerts of the first window, so that the titles compared below belong to the
        // second one alone.
        alerts_.clear();
        {
            // A relaunch finds the presets and the one in use.
            auto window = NewWindow();
            QCOMPARE(UserPresets(*window), QStringList({"800 × 600 (Pixels)", "Wide"}));
            QComboBox* presets = Combo(*window, "imageDimentionsPopupOutlet");
            QCOMPARE(presets->currentIndex(), 12);
            QCOMPARE(Text(*window, "heightTextField"), QString("450"));
            Choose(presets, 11);
            QCOMPARE(Text(*window, "heightTextField"), QString("600"));
            QCOMPARE(presets->currentIndex(), 11);

            // Removing the first preset moves the next one up and renumbers the file.
            InDialog(*window, [&](PresetDialog& dialog) {
                // With a saved preset in use the dialog opens on that preset's name, which is what
                // the remove button then acts on.
                QCOMPARE(dialog.nameBox()->currentText(), QString("800 × 600 (Pixels)"));
                dialog.removeButton()->click();
                QVERIFY(dialog.isVisible());
                QCOMPARE(dialog.nameBox()->count(), 1);
                // Removing an unknown name is tried in the same dialog: it raises an alert and
                // changes nothing. Cancel afterwards does not bring back the preset already
                // removed.
                dialog.nameBox()->setEditText("Gone");
                dialog.removeButton()->click();
                dialog.cancelButton()->click();
            });
            QCOMPARE(AlertTitles(), QStringList({"Do you want to remove the preset “800 × 600 "
                                                 "(Pixels)”?",
                                                 "There is no preset named “Gone”."}));
            QCOMPARE(UserPresets(*window), QStringList({"Wide"}));
            // The chosen preset is the one removed, so the menu falls back to custom. It does not
            // pass on to Wide, although Wide now stands at the same index 11.
            QCOMPARE(presets->currentIndex(), 0);
            tamsel::Result<tamsel::PrefDictionary> file =
                tamsel::ReadPreferenceDictionary(tamsel::kPresetPreferenceFile);
            // Has to come before file is dereferenced, since a failed read holds no dictionary.
            QVERIFY(file.ok());
            QCOMPARE(file->size(), size_t{1});
            // A reference into file, which therefore has to outlive it. at() and std::get throw if
            // the entry is missing or is not a dictionary.
            const auto& wide = std::get<tamsel::PrefDictionary>(file->at("Wide").value);
            // PresetIndex counts the saved presets from 0. Wide was saved second and has moved up
            // to 0. The height is stored as the text of the field, not as a number.
            QCOMPARE(tamsel::PrefNumber(wide, "PresetIndex"), std::optional<double>(0));
            QCOMPARE(tamsel::PrefString(wide, "Height"), std::optional<std::string>("450"));
        }
    }

    void aPresetThatCannotBeWrittenIsReported() {
        // A folder where the preset file belongs cannot be replaced by a file.
        const fs::path blocked = config_->path() / "tamsel" / "org.tamsel.Tamsel-ResizePref.plist";
        // The inner folder keeps the blocking one from being empty, so it cannot simply be
        // replaced. It has to be there before the dialog tries to save.
        fs::create_directories(blocked / "inside");
        auto window = NewWindow();
        InDialog(*window, [&](PresetDialog& dialog) {
            dialog.nameBox()->setEditText("Kept");
            dialog.saveButton()->click();
            // Unlike a refused name, a failed write closes the dialog. The preset must then not
            // show up in the menu, or it would be gone at the next start.
            QVERIFY(!dialog.isVisible());
        });
        QCOMPARE(AlertTitles(), QStringList({"The presets could not be saved."}));
        QVERIFY(UserPresets(*window).isEmpty());
        QCOMPARE(Combo(*window, "imageDimentionsPopupOutlet")->currentIndex(), 0);
        // The failed save must also leave alone what it found in its way.
        QVERIFY(fs::is_directory(blocked / "inside"));
    }
};

QTEST_MAIN(ResizeTest)
#include "resize_test.moc"
