// The window as one door of a run: every option it has controls for comes back from the controls
// as it went in, in an English and a German session, and a German session starts with the
// quality the settings file holds and saves it unchanged.
#include "windowtest.h"

#include <QLocale>
#include <QSlider>
#include <clocale>
#include <map>
#include <string>

#include "optionspread.h"
#include "tamsel/options/options.h"
#include "tamsel/options/optiontable.h"
#include "tamsel/util/preferences.h"

using tamsel::BatchOptions;
using tamsel::OptionId;
using tamsel::OptionKind;
using tamsel::OptionSpec;
using tamsel::OptionValue;
using tamsel::gui::MainWindow;
using tamsel::test::Find;

namespace {

// Options of the command line alone (no control, nothing stored), and the preset menu's index,
// which names a size the window then applies.
bool WindowHas(const OptionSpec& spec) {
    return spec.get && spec.set && spec.kind != OptionKind::Data && spec.id != OptionId::Preset &&
           spec.id != OptionId::PresetIndex && spec.id != OptionId::InProcess;
}

std::map<std::string, std::string> Record(const BatchOptions& o) {
    return tamsel::test::OptionRecord(o, WindowHas);
}

// Every field in use: prefix and suffix with a counter before the name, fit to a rectangle in
// pixels.
BatchOptions Base() {
    BatchOptions o;
    o.nameType = tamsel::name_type::kPrefixSuffix;
    o.numberType = tamsel::counter_position::kBefore;
    o.scaleType = tamsel::scale_type::kFitToRectangle;
    o.sizeUnit = tamsel::size_unit::kPixels;
    o.width = "640";
    o.height = "480";
    return o;
}

BatchOptions OneSide() {
    BatchOptions o = Base();
    o.scaleType = tamsel::scale_type::kFitToWidth;
    o.sizeUnit = tamsel::size_unit::kPercent;
    o.width = "50";
    o.height.clear();
    return o;
}

}  // namespace

class DoorsTest : public QObject, tamsel::test::WindowTestState {
    Q_OBJECT

  private slots:
    void initTestCase() { StartSuite(); }
    void init() { StartTest(); }
    void cleanup() {
        QLocale::setDefault(QLocale::c());
        std::setlocale(LC_ALL, "C");
    }

    void controlsGiveBackTheRecordThatWentIn_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << "en_US";
        QTest::newRow("German") << "de_DE";
    }
    void controlsGiveBackTheRecordThatWentIn() {
        QFETCH(QString, language);
        QLocale::setDefault(QLocale(language));
        MainWindow window;
        window.show();
        window.ApplyOptionsToControls(Base());
        QCOMPARE(Record(window.OptionsFromControls()), Record(Base()));
        for (const OptionSpec& spec : tamsel::OptionTable()) {
            if (!WindowHas(spec)) continue;
            for (const OptionValue& value : tamsel::test::Spread(spec)) {
                const std::string what =
                    std::string(spec.name) + " = " + FormatOptionValue(spec, value);
                // Where the rectangle does not go with the value (a percent unit), one side of
                // fit to width does, as in the window.
                bool cameBack = false;
                for (BatchOptions in : {Base(), OneSide()}) {
                    QVERIFY(spec.set(in, value));
                    window.ApplyOptionsToControls(in);
                    const BatchOptions out = window.OptionsFromControls();
                    if (Record(out)[spec.name] != Record(in)[spec.name]) continue;
                    cameBack = true;
                    // What the box's rules change beside it (a side a scale type does not use)
                    // stays changed the next time round.
                    window.ApplyOptionsToControls(out);
                    QVERIFY2(Record(window.OptionsFromControls()) == Record(out), what.c_str());
                    break;
                }
                QVERIFY2(cameBack, what.c_str());
            }
        }
    }

    void aGermanSessionStartsWithTheStoredQuality() {
        BatchOptions stored;
        stored.quality = 0.800000011920929;
        QVERIFY(tamsel::SaveGeneralOptions(stored));
        std::setlocale(LC_ALL, "de_DE.UTF-8");
        QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
        {
            MainWindow window;
            window.show();
            QCOMPARE(Find<QSlider>(window, "imageQualitySlider")->value(), 80);
            QCOMPARE(window.OptionsFromControls().quality, stored.quality);
            window.close();  // saves the settings
        }
        std::setlocale(LC_ALL, "C");
        QCOMPARE(tamsel::LoadGeneralOptions().quality, stored.quality);
    }
};

QTEST_MAIN(DoorsTest)
#include "doors_test.moc"
