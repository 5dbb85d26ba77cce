// One run whatever the door: every option of the table, set to values across its range, comes
// back as the same record from command-line flags, from a settings file written in one language's
// session and read in another's, and from a plan file.
#include <gtest/gtest.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "arguments.h"
#include "optionspread.h"
#include "tamsel/batch/plan.h"
#include "tamsel/options/options.h"
#include "tamsel/options/optiontable.h"
#include "tamsel/util/preferences.h"
#include "tamsel/util/units.h"

namespace tamsel::test {
namespace {

// The sessions a settings file is written and read in.
constexpr const char* kLocales[] = {"C", "en_US.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8"};

// Restores the C locale however a test ends.
struct LocaleGuard {
    ~LocaleGuard() { std::setlocale(LC_ALL, "C"); }
};

// The record as the options the filter picks hold it.
std::map<std::string, std::string> Record(const BatchOptions& o,
                                          const std::function<bool(const OptionSpec&)>& which) {
    return OptionRecord(o, which);
}

// The command line's flags for one value, as a user types them.
std::vector<std::string> Flags(const OptionSpec& spec, const OptionValue& value) {
    if (spec.kind == OptionKind::Switch) {
        const char* flag = std::get<bool>(value.value) ? spec.flag : spec.negation;
        if (!flag) return {};
        return {std::string("--") + flag};
    }
    if (!spec.flag) return {};
    return {std::string("--") + spec.flag, FormatOptionValue(spec, value)};
}

const std::vector<std::string> kBase = {"in.jpg", "-o",      "out", "--scale",  "fit", "--unit",
                                        "px",     "--width", "40",  "--height", "30"};

TEST(Doors, FlagsSettingsAndPlansGiveBackTheRecordThatWentIn) {
    LocaleGuard guard;
    for (const char* locale : kLocales)
        ASSERT_TRUE(std::setlocale(LC_ALL, locale)) << locale << " is not installed";
    std::setlocale(LC_ALL, "C");

    size_t tried = 0;
    for (const OptionSpec& spec : OptionTable()) {
        if (!spec.get || !spec.set || spec.kind == OptionKind::Data) continue;
        for (const OptionValue& value : Spread(spec)) {
            SCOPED_TRACE(std::string(spec.name) + " = " + FormatOptionValue(spec, value));
            ++tried;

            // (a) Flags: the parser applies them as the table says. The command line gives
            // qualities in whole percent. Where the box of kBase does not go with the value (a
            // percent unit, no resampling), one side of fit to width does.
            const auto* fraction = std::get_if<double>(&value.value);
            const bool wholePercent = !fraction || std::round(*fraction * 100) / 100 == *fraction;
            std::vector<std::string> flags = Flags(spec, value);
            if (!flags.empty() && spec.id != OptionId::Preset && wholePercent) {
                bool taken = false;
                for (std::vector<std::string> args :
                     {kBase, std::vector<std::string>{"in.jpg", "-o", "out", "--scale", "fit-width",
                                                      "--width", "40"}}) {
                    const cli::ParseOutcome base = cli::ParseCommandLine(args);
                    ASSERT_TRUE(base.commandLine) << base.error;
                    BatchOptions in = base.commandLine->options;
                    ASSERT_TRUE((spec.apply ? spec.apply : spec.set)(in, value));
                    args.insert(args.end(), flags.begin(), flags.end());
                    const cli::ParseOutcome parsed = cli::ParseCommandLine(args);
                    if (!parsed.commandLine) continue;
                    taken = true;
                    EXPECT_EQ(Record(parsed.commandLine->options, [](auto&) { return true; }),
                              Record(in, [](auto&) { return true; }));
                    break;
                }
                EXPECT_TRUE(taken) << "the command line refuses it with either box";
            }

            // (b) A settings file written in one session's language and read in another's.
            if (spec.settingsKey) {
                BatchOptions in;
                in.nameType = name_type::kPrefixSuffix;  // every rename field is written
                ASSERT_TRUE(spec.set(in, value));
                const auto stored = [](const OptionSpec& s) { return s.settingsKey != nullptr; };
                for (const char* writer : kLocales) {
                    std::setlocale(LC_ALL, writer);
                    Result<std::string> bytes =
                        SerializePropertyList(GeneralPreferencesFromOptions(in, true, true));
                    ASSERT_TRUE(bytes);
                    for (const char* reader : kLocales) {
                        std::setlocale(LC_ALL, reader);
                        Result<PrefDictionary> read = ParsePropertyList(*bytes);
                        ASSERT_TRUE(read);
                        EXPECT_EQ(Record(OptionsFromGeneralPreferences(*read), stored),
                                  Record(in, stored))
                            << writer << " → " << reader;
                    }
                }
                std::setlocale(LC_ALL, "C");
            }

            // (c) A plan file, written in a German session.
            if (StoredInRuns(spec)) {
                RunPlan plan;
                plan.destination = "/srv/out";
                ASSERT_TRUE(spec.set(plan.options, value));
                std::setlocale(LC_ALL, "de_DE.UTF-8");
                Result<RunPlan> back = PlanFromJson(PlanToJson(plan));
                std::setlocale(LC_ALL, "C");
                ASSERT_TRUE(back) << back.message();
                EXPECT_EQ(Record(back->options, StoredInRuns), Record(plan.options, StoredInRuns));
            }
        }
    }
    EXPECT_GT(tried, 100u);
}

// Numbers the core writes as text read back the same in every session.
TEST(Doors, StoredNumbersDoNotFollowTheSessionsLanguage) {
    LocaleGuard guard;
    for (const char* locale : kLocales) {
        ASSERT_TRUE(std::setlocale(LC_ALL, locale)) << locale;
        SCOPED_TRACE(locale);
        EXPECT_EQ(ParseByteSize("1.5M"), std::optional<uint64_t>(1572864));
        EXPECT_EQ(ParseByteSize("1.K"), std::optional<uint64_t>(1024));
        EXPECT_EQ(ParseByteSize("1,5M"), std::nullopt);
        EXPECT_EQ(FormatOptionValue(Option(OptionId::Quality), OptionValue(0.375)), "37.5");
        Result<PrefDictionary> read = ParsePropertyList(
            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>ImageQuality</key>"
            "<real>0.8000000119</real></dict></plist>");
        ASSERT_TRUE(read);
        EXPECT_NEAR(OptionsFromGeneralPreferences(*read).quality, 0.8, 1e-6);
    }
}

}  // namespace
}  // namespace tamsel::test
