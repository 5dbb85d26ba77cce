// The window as one door of a run: every option it has controls for comes back from the controls
// as it went in, in an English and a German session, and a German session starts with the
// quality the settings file holds and saves it unchanged.
#include "windowtest.h"

#include <QLocale>
#include <QSlider>
#include <clocale>
#include <map>
#include <string>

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

std::string Text(const tamsel::PrefValue& v) {
    if (auto* b = std::get_if<bool>(&v.value)) return *b ? "true" : "false";
    if (auto* i = std::get_if<int64_t>(&v.value)) return std::to_string(*i);
    if (auto* d = std::get_if<double>(&v.value)) return QString::number(*d, 'g', 17).toStdString();
    if (auto* s = std::get_if<std::string>(&v.value)) return '"' + *s + '"';
    return "?";
}

// Options of the command line alone (no control, nothing stored), and the preset menu's index,
// which names a size the window then applies.
bool WindowHas(const OptionSpec& spec) {
    return spec.get && spec.set && spec.kind != OptionKind::Data && spec.id != OptionId::Preset &&
           spec.id != OptionId::PresetIndex && spec.id != OptionId::InProcess;
}

std::map<std::string, std::string> Record(const BatchOptions& o) {
    std::map<std::string, std::string> record;
    for (const OptionSpec& spec : tamsel::OptionTable())
        if (WindowHas(spec)) record[spec.name] = Text(StoredValue(spec, spec.get(o)));
    return record;
}

std::vector<OptionValue> Spread(const OptionSpec& spec) {
    std::vector<OptionValue> values;
    switch (spec.kind) {
        case OptionKind::Switch:
            return {true, false};
        case OptionKind::Integer:
            for (int64_t n : {spec.low, spec.high, spec.low + (spec.high - spec.low) / 3}) {
                if (spec.storedAsText)
                    values.emplace_back(std::to_string(n));
                else
                    values.emplace_back(n);
            }
            return values;
        case OptionKind::Percent:
            return {spec.low / 100.0, spec.high / 100.0, 0.37, 0.800000011920929};
        case OptionKind::Choice:
            for (const tamsel::OptionChoice& c : spec.choices) values.emplace_back(int64_t{c.code});
            return values;
        case OptionKind::Size:
            return {std::string("1"), std::string("0.5"), std::string("12345.678")};
        case OptionKind::Text:
            if (spec.id == OptionId::MaxBytes)
                return {std::string(), std::string("1"), std::string("1572864")};
            return {std::string(), std::string("a name"), std::string("Bild \xc3\xbc 1,5")};
        case OptionKind::Data:
            return {};
    }
    return values;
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
            for (const OptionValue& value : Spread(spec)) {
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
