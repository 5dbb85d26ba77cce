// The option table drives everything: for every option, --help shows its default and range, the
// parser takes exactly its range and choices, and the settings files keep it under its key.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "arguments.h"
#include "batchtool.h"
#include "tamsel/options/options.h"
#include "tamsel/options/optiontable.h"
#include "tamsel/util/units.h"
#include "testsupport.h"

namespace tamsel::test {
namespace {

// Help text with every run of white space made one space, so wrapped lines read as one.
std::string Flattened(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Only spaces and newlines count as white space here; a tab is copied as it is. Leading
        // space is dropped because out is still empty, while a run at the end leaves one space: "
        // a\n   b " becomes "a b ".
        bool space = c == ' ' || c == '\n';
        if (space && (out.empty() || out.back() == ' ')) continue;
        out += space ? ' ' : c;
    }
    return out;
}

// A command line that fixes the size, so that every other option can be tried on its own.
std::vector<std::string> Line(std::vector<std::string> extra) {
    // The extra arguments come last, so an option under test that repeats one of these, such as
    // --width or the destination, has to win over the earlier value for its check to pass.
    std::vector<std::string> args = {"in.jpg", "-o", "out", "--width", "40", "--height", "30"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// The value goes in as an argument of its own, not joined with "=", so "" and "-3" reach the
// parser as they are. The entry must have a flag: a null one cannot be joined to the string.
cli::ParseOutcome Parse(const OptionSpec& spec, const std::string& value) {
    return cli::ParseCommandLine(Line({std::string("--") + spec.flag, value}));
}

// Values are compared as the text the option prints for them, so both sides of a check go through
// the same formatter and a failure shows readable values.
std::string Shown(const OptionSpec& spec, const OptionValue& v) {
    return FormatOptionValue(spec, v);
}

// Flags that run something else than a conversion of paths: tested with their own lines.
bool OtherCommand(const OptionSpec& spec) {
    return spec.id == OptionId::FromPlan || spec.id == OptionId::Shard ||
           spec.id == OptionId::Undo || spec.id == OptionId::ListRuns;
}

// Options that may lack a getter and setter, because their result need not land in BatchOptions.
// One that has a settings or preset key still needs both.
bool FrontEndOnly(const OptionSpec& spec) {
    return spec.id == OptionId::Destination || spec.id == OptionId::Json ||
           spec.id == OptionId::Help || spec.id == OptionId::Version ||
           spec.id == OptionId::Preset || spec.id == OptionId::DryRun ||
           spec.id == OptionId::PlanFile || OtherCommand(spec);
}

TEST(OptionTable, OneEntryPerOptionInIdOrder) {
    // insert().second is false for a value already in the set, which is how each duplicate shows
    // up.
    std::set<std::string> names, keys, flags;
    std::set<char> shortFlags;
    size_t index = 0;
    for (const OptionSpec& spec : OptionTable()) {
        SCOPED_TRACE(spec.name);
        // The id doubles as the position in the table: the third entry must have id 2. Adding an
        // option means giving the enumerator and the entry the same place.
        EXPECT_EQ(static_cast<size_t>(spec.id), index++);
        // Compares addresses, so Option() has to return the table's own entry and not an equal
        // copy.
        EXPECT_EQ(&Option(spec.id), &spec);
        EXPECT_TRUE(names.insert(spec.name).second);
        if (spec.settingsKey) {
            EXPECT_TRUE(keys.insert(spec.settingsKey).second);
        }
        // Flags and negations share one set, so the negation of one option cannot be the flag of
        // another either. Either may be null.
        for (const char* flag : {spec.flag, spec.negation}) {
            if (flag) {
                EXPECT_TRUE(flags.insert(flag).second) << flag;
            }
        }
        if (spec.shortFlag) {
            EXPECT_TRUE(shortFlags.insert(spec.shortFlag).second);
        }
        EXPECT_FALSE(std::string(spec.help).empty());
        // Everything but the front end's own flags reaches the option record.
        if (!FrontEndOnly(spec)) {
            EXPECT_TRUE(spec.get && spec.set);
        }
        // The round trip test below calls get and set on every entry with a key without checking
        // them first, so this holds for the front end's options too.
        if (spec.settingsKey || spec.presetKey) {
            EXPECT_TRUE(spec.get && spec.set);
        }
    }
    // The keys stored files use, spelled as they always were.
    for (const char* key : {"AddRecusrsively", "PrsereveCreationDate", "PrsereveModificaionDate",
                            "ImageType", "ImageQuality", "OptimizationType", "ConversionJobs",
                            "MaxImagePixels", "Lead0", "StartFrom", "DestinationURL"}) {
        // keys holds the settings keys alone, so a name found only as a preset key does not count.
        // Correcting a spelling in the table would fail here, as files already stored would no
        // longer match.
        EXPECT_TRUE(keys.count(key)) << key;
    }
}

TEST(OptionTable, HelpShowsEveryFlagWithItsDefaultAndRange) {
    const std::string help = Flattened(cli::HelpText());
    for (const OptionSpec& spec : OptionTable()) {
        // An entry with neither flag exists for storage only and has nothing to show in the help.
        if (!spec.flag && !spec.negation) continue;
        SCOPED_TRACE(spec.name);
        for (const char* flag : {spec.flag, spec.negation}) {
            if (flag) {
                EXPECT_NE(help.find(std::string("--") + flag), std::string::npos);
            }
        }
        // Both sides are flattened, so the column at which the help wraps does not matter.
        EXPECT_NE(help.find(Flattened(FullHelp(spec))), std::string::npos);
        if (spec.get || spec.defaultNote) {
            EXPECT_NE(help.find("default: " + DefaultText(spec)), std::string::npos);
        }
        // The range, like the default above, is searched for unflattened: a line break or double
        // space in its text could never match the flattened help.
        if (!RangeText(spec).empty()) {
            EXPECT_NE(help.find(RangeText(spec)), std::string::npos);
        }
    }
    // The defaults are the record's.
    EXPECT_EQ(DefaultText(Option(OptionId::Quality)), "80");
    EXPECT_EQ(DefaultText(Option(OptionId::ScaleType)), "fit-width");
    EXPECT_EQ(DefaultText(Option(OptionId::Width)), "100");
    EXPECT_EQ(DefaultText(Option(OptionId::Metadata)), "off");  // --strip is off
    EXPECT_EQ(DefaultText(Option(OptionId::MaxPixels)), "0");
}

TEST(OptionTable, TheParserTakesExactlyTheRangeAndTheChoices) {
    for (const OptionSpec& spec : OptionTable()) {
        if (!spec.flag && !spec.negation) continue;
        // These do not yield an ordinary conversion command line, so the checks on the parsed
        // record do not apply to them.
        if (spec.id == OptionId::Help || spec.id == OptionId::Version || OtherCommand(spec))
            continue;
        SCOPED_TRACE(spec.name);
        // ASSERT_TRUE leaves only this lambda, so the values after a failing one are still tried.
        // An option without a getter is checked for acceptance alone.
        auto accepted = [&](const std::string& value, const OptionValue& expected) {
            cli::ParseOutcome o = Parse(spec, value);
            ASSERT_TRUE(o.commandLine) << value << ": " << o.error;
            if (spec.get) {
                EXPECT_EQ(Shown(spec, spec.get(o.commandLine->options)), Shown(spec, expected))
                    << value;
            }
        };
        // A refusal must also name the flag in its message, so that the user can tell which
        // argument was wrong.
        auto refused = [&](const std::string& value) {
            cli::ParseOutcome o = Parse(spec, value);
            EXPECT_FALSE(o.commandLine) << value;
            EXPECT_NE(o.error.find(spec.flag), std::string::npos) << o.error;
        };
        switch (spec.kind) {
            case OptionKind::Switch:
                for (bool on : {true, false}) {
                    // A switch may have just one of the two spellings. Whichever exists must set
                    // the value it stands for: the flag reads back as true, the negation as false.
                    const char* flag = on ? spec.flag : spec.negation;
                    if (!flag) continue;
                    cli::ParseOutcome o = cli::ParseCommandLine(Line({std::string("--") + flag}));
                    ASSERT_TRUE(o.commandLine) << flag << ": " << o.error;
                    if (spec.get) {
                        EXPECT_EQ(Shown(spec, spec.get(o.commandLine->options)),
                                  Shown(spec, OptionValue(on)));
                    }
                    // A switch takes no value, so even a harmless looking "=1" is refused.
                    EXPECT_FALSE(
                        cli::ParseCommandLine(Line({std::string("--") + flag + "=1"})).commandLine);
                }
                break;
            case OptionKind::Integer:
                // Both bounds are inclusive. For a range of 1 to 64, 1 and 64 pass while 0 and 65
                // are refused. With a low bound of 0 the refused value is "-1", which must be
                // reported against this flag.
                accepted(std::to_string(spec.low), OptionValue(spec.low));
                accepted(std::to_string(spec.high), OptionValue(spec.high));
                refused(std::to_string(spec.low - 1));
                refused(std::to_string(spec.high + 1));
                refused("1.5");
                refused("many");
                refused("");
                break;
            case OptionKind::Percent:
                // The command line takes whole percents and the record holds a fraction: 80
                // becomes 0.8. Dividing by 100.0 keeps the fraction that an integer division would
                // drop.
                accepted(std::to_string(spec.low), OptionValue(spec.low / 100.0));
                accepted(std::to_string(spec.high), OptionValue(spec.high / 100.0));
                refused(std::to_string(spec.low - 1));
                refused(std::to_string(spec.high + 1));
                refused("high");
                break;
            case OptionKind::Choice:
                for (const OptionChoice& c : spec.choices)
                    accepted(c.name, OptionValue(int64_t{c.code}));
                // The loop runs one past each end, so the codes just outside the range are tried
                // as well.
                for (int64_t code = spec.low - 1; code <= spec.high + 1; ++code) {
                    // Codes of formats nothing writes (Illustrator, MacPaint, QuickTime,
                    // FlashPix, camera RAW) are names only.
                    const bool unwritten = spec.id == OptionId::OutputType &&
                                           std::set<int64_t>{15, 16, 17, 20, 22}.count(code);
                    // A number passes only if the option takes codes at all, the code is in range
                    // and it is a format that can be written. For an option without codes each
                    // number tried must be refused.
                    if (spec.codesAccepted && code >= spec.low && code <= spec.high && !unwritten)
                        accepted(std::to_string(code), OptionValue(code));
                    else
                        refused(std::to_string(code));
                }
                refused("bogus");
                refused("");
                break;
            case OptionKind::Size:
                // Sizes stay text in the record, so a fraction is kept as typed. The refused list
                // includes "nan" and "inf", which common number parsers accept, and "12px", a
                // number with a tail.
                accepted("12.5", OptionValue(std::string("12.5")));
                for (const char* bad : {"0", "-3", "abc", "", "nan", "inf", "12px"}) refused(bad);
                break;
            case OptionKind::Text:
                if (spec.id == OptionId::Preset) {
                    accepted("1280x720", OptionValue(std::string("1280x720")));
                    // Checked without refused(), so the message for an unknown preset need not
                    // contain the flag.
                    EXPECT_FALSE(Parse(spec, "no such preset").commandLine);
                } else if (spec.id == OptionId::Destination) {
                    // The destination is a field of the command line itself and not of its
                    // options, so it is read from there.
                    EXPECT_EQ(Parse(spec, "elsewhere").commandLine->destination, "elsewhere");
                    refused("");
                } else if (spec.id == OptionId::MaxBytes) {
                    // K is 1024 bytes: 200 * 1024 = 204800, held as decimal text. A size of 0 is
                    // held as empty text, and fractions are refused even with no suffix.
                    accepted("200K", OptionValue(std::string("204800")));
                    accepted("0", OptionValue(std::string()));
                    for (const char* bad : {"abc", "-3", "12Q", "1.5"}) refused(bad);
                } else {
                    accepted("any text", OptionValue(std::string("any text")));
                }
                break;
            case OptionKind::Data:
                // Flagless entries were skipped above, so this is reached only if an option
                // holding raw bytes is given a flag.
                ADD_FAILURE() << "stored bytes have no flag";
                break;
        }
    }
}

// A value of the option other than its default, within its range.
OptionValue Sample(const OptionSpec& spec) {
    // Needs a getter, which the first test demands of each entry with a key.
    const OptionValue standard = spec.get(BatchOptions{});
    switch (spec.kind) {
        case OptionKind::Switch:
            return !std::get<bool>(standard.value);
        case OptionKind::Integer: {
            // The || binds tighter than the ?:, so either condition picks "7". Such options hold
            // their number as text and need a string here, not an integer.
            std::string text = spec.storedAsText || spec.id == OptionId::Resolution ? "7" : "";
            if (!text.empty()) return text;
            // The upper bound serves as the sample unless it is 0, when the lower one is used.
            return spec.high == 0 ? spec.low : spec.high;
        }
        case OptionKind::Percent:
            return 0.25;
        case OptionKind::Choice:
            for (const OptionChoice& c : spec.choices) {
                // The codes are compared as bare numbers, so the two constants are passed over in
                // every choice option, whatever the number means there. If no choice is left, the
                // upper bound is used.
                if (c.code != std::get<int64_t>(standard.value) &&
                    c.code != scale_type::kFitToWidth && c.code != counter_position::kNone)
                    return int64_t{c.code};
            }
            return spec.high;
        case OptionKind::Size:
            // Differs from the 640 and 480 the round trip test sets, so a size that was never
            // replaced is noticed.
            return std::string("320");
        case OptionKind::Text:
            // A byte limit is sampled in the form the parser stores for 200K, since it is not free
            // text.
            return std::string(spec.id == OptionId::MaxBytes ? "204800" : "sample");
        case OptionKind::Data:
            return PrefData{1, 2, 3};
    }
    return {};
}

TEST(OptionTable, StoredOptionsRoundTripUnderTheirKeys) {
    for (const OptionSpec& spec : OptionTable()) {
        if (!spec.settingsKey && !spec.presetKey) continue;
        SCOPED_TRACE(spec.name);
        const OptionValue value = Sample(spec);
        // A sample equal to the default would prove nothing: a value lost on the way would read
        // back as the default and still match.
        ASSERT_NE(Shown(spec, value), Shown(spec, spec.get(BatchOptions{})));

        // Rename fields in use, and a box with both sides, so that every field is written.
        BatchOptions options;
        options.nameType = name_type::kPrefixSuffix;
        options.scaleType = scale_type::kFitToRectangle;
        options.sizeUnit = size_unit::kPixels;
        options.width = "640";
        options.height = "480";
        // Set after the fields above so that the option under test wins: for the width, 320
        // replaces 640.
        ASSERT_TRUE(spec.set(options, value));

        if (spec.settingsKey) {
            PrefDictionary written = GeneralPreferencesFromOptions(options, true, true);
            // Checked before the file format is involved, so a key that was never written is told
            // apart from one lost in reading.
            ASSERT_TRUE(written.count(spec.settingsKey));
            // Through the file format and back.
            Result<std::string> bytes = SerializePropertyList(written);
            ASSERT_TRUE(bytes);
            Result<PrefDictionary> read = ParsePropertyList(*bytes);
            ASSERT_TRUE(read);
            BatchOptions back = OptionsFromGeneralPreferences(*read);
            // Only the option under test is compared; the other fields have their own turn in the
            // loop.
            EXPECT_EQ(Shown(spec, spec.get(back)), Shown(spec, value));
        }
        if (spec.presetKey) {
            PrefDictionary record = PresetRecordFromOptions(options);
            ASSERT_TRUE(record.count(spec.presetKey));
            // A fresh record, so the sample can only have come from the preset that is applied
            // onto it.
            BatchOptions back;
            ApplyPresetRecord(record, back);
            EXPECT_EQ(Shown(spec, spec.get(back)), Shown(spec, value));
        }
    }
}

// Sizes on the command line are never made up: what is missing is named, before anything runs.
TEST(OptionTable, SizesAreNeverDefaulted) {
    struct Case {
        std::vector<std::string> args;
        const char* missing;  // nullptr: accepted
    };
    // Fitting to the width, also the default scale, needs --width, and fit-height needs --height.
    // The fit, crop, fill-crop and stretch scales need both sides, which a preset can supply. With
    // no size options at all the line is accepted.
    const Case cases[] = {
        {{"--unit", "px"}, "--width"},
        {{"--unit", "cm", "--scale", "fit-height"}, "--height"},
        {{"--scale", "fit", "--height", "800"}, "--width"},
        {{"--scale", "crop", "--width", "800"}, "--height"},
        {{"--scale", "fill-crop"}, "both"},
        {{"--scale", "stretch", "--unit", "percent", "--width", "50"}, "--height"},
        {{"--unit", "px", "--width", "800"}, nullptr},
        {{"--unit", "px", "--scale", "fit-height", "--height", "600"}, nullptr},
        {{"--scale", "fit", "--preset", "1280x720"}, nullptr},
        {{"--width", "50"}, nullptr},  // percent: the window's own default unit
        {{}, nullptr},
    };
    for (const Case& c : cases) {
        // Line() is not used here because it would supply both sizes.
        std::vector<std::string> args = {"in.jpg", "-o", "out"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        cli::ParseOutcome o = cli::ParseCommandLine(args);
        if (!c.missing) {
            EXPECT_TRUE(o.commandLine) << args.back() << ": " << o.error;
        } else {
            ASSERT_FALSE(o.commandLine) << args.back();
            EXPECT_NE(o.error.find(c.missing), std::string::npos) << o.error;
        }
    }
    TempDir scratch;
    // The same rule through the real program. This test never creates in.jpg, so the complaint
    // about --width also shows that sizes are checked before the input is needed, and the output
    // folder must not appear.
    BatchRun run =
        RunBatchTool({"in.jpg", "-o", (scratch / "out").string(), "--unit", "px"}, scratch.path());
    EXPECT_EQ(run.exit, 2);
    EXPECT_NE(run.err.find("--width is missing"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(scratch / "out"));
}

TEST(OptionTable, MaxPixelsZeroIsTheUsualLimit) {
    cli::ParseOutcome o = cli::ParseCommandLine(Line({"--max-pixels", "0"}));
    ASSERT_TRUE(o.commandLine) << o.error;
    // The record keeps the 0 as given; the parser does not put the actual limit in its place.
    EXPECT_EQ(o.commandLine->options.maxPixels, 0u);
    TempDir scratch;
    BatchRun help = RunBatchTool({"--help"}, scratch.path());
    EXPECT_NE(Flattened(help.out).find("0 is the usual limit"), std::string::npos);
}

}  // namespace
}  // namespace tamsel::test
