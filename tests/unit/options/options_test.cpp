// Tests of the option defaults, the general settings file and the size presets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>

#include "tamsel/encode/formats.h"
#include "tamsel/options/options.h"
#include "testsupport.h"

namespace tamsel {
namespace {

using test::TempDir;

// Points the preference folder at a fresh temporary folder for one test.
class ConfigHome {
  public:
    // The old value is copied before setenv runs, since the pointer from getenv may not survive
    // the change. The members are constructed before this body, so the temporary folder already
    // has its path.
    ConfigHome() {
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_ = old;
        setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
    }
    // A variable that was unset is unset again instead of being left empty, which is why the old
    // value is optional. The members are destroyed after this body, so the variable stops naming
    // the temporary folder before that object goes.
    ~ConfigHome() {
        if (old_)
            setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }
    // Preference files are kept in this subfolder of the configuration folder. The call builds the
    // path and does not create it.
    std::filesystem::path folder() const { return dir_ / "tamsel"; }

  private:
    TempDir dir_;
    std::optional<std::string> old_;
};

// Leaves out qualityEnabled, because that depends on whether the source held "ImageQuality" and
// not on a fixed default. Tests that care check it themselves.
void ExpectDefaults(const BatchOptions& o) {
    EXPECT_EQ(o.scaleType, 0);
    EXPECT_EQ(o.sizeUnit, 1);
    EXPECT_EQ(o.width, "100");
    EXPECT_EQ(o.height, "");
    EXPECT_EQ(o.presetIndex, 0);
    EXPECT_EQ(o.outputType, 0);
    // This is 0.8 in single precision, written out as a double. The comparison is exact, so a
    // plain 0.8 would fail here.
    EXPECT_EQ(o.quality, 0.800000011920929);
    EXPECT_EQ(o.optimization, 1);
    EXPECT_TRUE(o.addRecursively);
    EXPECT_TRUE(o.maintainDirectory);
    EXPECT_FALSE(o.overwrite);
    EXPECT_TRUE(o.metadata);
    EXPECT_FALSE(o.preserveCreationDate);
    EXPECT_TRUE(o.preserveModificationDate);
    EXPECT_TRUE(o.useAsDestinationFolder);
    EXPECT_FALSE(o.doNotShowAlert);
    EXPECT_FALSE(o.doNotShowPngAlert);
    EXPECT_FALSE(o.destinationURL);
}

TEST(GeneralOptions, NoFileGivesTheDefaults) {
    ConfigHome home;
    BatchOptions loaded = LoadGeneralOptions();
    ExpectDefaults(loaded);
    EXPECT_TRUE(loaded.qualityEnabled);
    // Loading must not write: reading missing preferences leaves no file behind.
    EXPECT_FALSE(std::filesystem::exists(home.folder() / "org.tamsel.Tamsel-Pref.plist"));
    // An absent dictionary is the same case as an absent file. A dictionary that exists but lacks
    // keys differs from it in the quality switch, as the next test shows.
    ExpectDefaults(OptionsFromGeneralPreferences(std::nullopt));
}

TEST(GeneralOptions, OnlyThePngAlertKey) {
    BatchOptions o =
        OptionsFromGeneralPreferences(PrefDictionary{{"DoNotShowPNGOptimizationAlert", 1}});
    EXPECT_TRUE(o.doNotShowPngAlert);
    EXPECT_FALSE(o.doNotShowAlert);
    // A file without "ImageQuality" disables the slider; everything else keeps its default.
    EXPECT_FALSE(o.qualityEnabled);
    // The one field that was meant to differ is put back, so the shared check can cover the
    // others.
    o.doNotShowPngAlert = false;
    ExpectDefaults(o);
}

TEST(GeneralOptions, ImageTypeWithoutQualityDisablesQuality) {
    // The quality number still falls back to its default although the control is off, so code that
    // reads it finds a usable value.
    BatchOptions o = OptionsFromGeneralPreferences(PrefDictionary{{"ImageType", 4}});
    EXPECT_EQ(o.outputType, 4);
    EXPECT_FALSE(o.qualityEnabled);
    EXPECT_EQ(o.quality, 0.800000011920929);
}

// Today's output types and the largest file size come back from the settings file; codes past
// the table stay refused.
TEST(GeneralOptions, TodaysTypesAndTheSizeLimitRoundTrip) {
    BatchOptions o;
    o.outputType = output_type::kJpegXl;
    // 204800 is 200 × 1024, a byte count that has to come back exactly.
    o.maxBytes = 204800;
    BatchOptions back = OptionsFromGeneralPreferences(GeneralPreferencesFromOptions(o, true, true));
    EXPECT_EQ(back.outputType, output_type::kJpegXl);
    EXPECT_EQ(back.maxBytes, 204800u);
    EXPECT_EQ(OptionsFromGeneralPreferences(PrefDictionary{{"ImageType", 29}}).outputType, 0);
    // A negative limit gives 0 instead of wrapping round to a huge unsigned number.
    EXPECT_EQ(OptionsFromGeneralPreferences(PrefDictionary{{"MaxFileBytes", -1}}).maxBytes, 0u);
}

// The answer to a taken name has a key of its own; files that only know the old switch keep
// their meaning, and the old switch is written as before.
TEST(GeneralOptions, ExistingFilesKeepsTheOldSwitchMeaningful) {
    struct Case {
        // What the settings file holds, followed by the choice and the old switch that reading it
        // must give.
        PrefDictionary stored;
        int32_t existing;
        bool overwrite;
    };
    // The newer key wins when both are stored: switch 0 with choice 2 means skip, which the switch
    // alone could not express. With just the old switch, 1 means replace, and with neither key a
    // taken name gets a number.
    const std::vector<Case> cases = {
        {{}, existing_files::kNumber, false},
        {{{"OverWriteFile", 1}}, existing_files::kReplace, true},
        {{{"OverWriteFile", 0}, {"ExistingFiles", 2}}, existing_files::kSkip, false},
        {{{"OverWriteFile", 1}, {"ExistingFiles", 1}}, existing_files::kReplace, true},
        {{{"ExistingFiles", 7}}, existing_files::kNumber, false},  // not a choice: the default
    };
    for (const Case& c : cases) {
        const BatchOptions o = OptionsFromGeneralPreferences(c.stored);
        EXPECT_EQ(o.existing, c.existing);
        EXPECT_EQ(o.overwrite, c.overwrite);
        // The options just read are written again, so both keys must agree in the file. The old
        // switch is 1 for replace and 0 for numbering and for skipping.
        const PrefDictionary written = GeneralPreferencesFromOptions(o, false, false);
        EXPECT_EQ(std::get<int64_t>(written.at("ExistingFiles").value), c.existing);
        EXPECT_EQ(std::get<int64_t>(written.at("OverWriteFile").value), c.overwrite ? 1 : 0);
    }
}

TEST(GeneralOptions, ValuesOfOtherKindsAreRead) {
    // Values are converted to the kind the option needs: the string "7" becomes the number 7, 1.0
    // turns a switch on, true counts as 1, and the number 3 becomes the text "3". The destination
    // is raw data and is taken over byte for byte.
    BatchOptions o = OptionsFromGeneralPreferences(PrefDictionary{
        {"ImageType", "7"},
        {"ImageQuality", 0.5},
        {"MetaData", false},
        {"OverWriteFile", 1.0},
        {"NameType", true},
        {"Lead0", 3},
        {"StartFrom", "42"},
        {"Prefix", "trip-"},
        {"DestinationURL", PrefData{1, 2, 3}},
    });
    EXPECT_EQ(o.outputType, 7);
    EXPECT_EQ(o.quality, 0.5);
    EXPECT_TRUE(o.qualityEnabled);
    EXPECT_FALSE(o.metadata);
    EXPECT_TRUE(o.overwrite);
    EXPECT_EQ(o.nameType, 1);
    EXPECT_EQ(o.lead0, "3");
    EXPECT_EQ(o.startFrom, "42");
    EXPECT_EQ(o.prefix, "trip-");
    EXPECT_EQ(o.suffix, "");
    // Stops the test here if the value is missing, because the next line dereferences the
    // optional.
    ASSERT_TRUE(o.destinationURL);
    EXPECT_EQ(*o.destinationURL, (PrefData{1, 2, 3}));
}

TEST(GeneralOptions, InvalidValuesGiveThatKeysDefault) {
    // A default-constructed object is the yardstick, so the expectations below follow the defaults
    // if those change.
    const BatchOptions defaults;
    // The rows sit at or just past the limits, or have the wrong kind. 2147483648 is one more than
    // a signed 32-bit integer holds, 2.5 is a number but no valid code, and NaN would slip through
    // a check made of plain less-than and greater-than tests.
    struct Case {
        const char* key;
        PrefValue value;
    } cases[] = {
        {"ImageType", 29},  // past the last code
        {"ImageType", -1},
        {"ImageType", 2.5},
        {"ImageType", "jpeg"},
        {"NameType", 3},
        {"NameType", -1},
        {"ImageQuality", 1.5},
        {"ImageQuality", -0.1},
        {"ImageQuality", std::nan("")},
        {"ImageQuality", "x"},
        {"OptimizationType", 4},
        {"NumberType", 0},
        {"NumberType", 4},
        {"Lead0", "10"},
        {"Lead0", "two"},
        {"Lead0", ""},
        {"StartFrom", "-1"},
        {"StartFrom", "2147483648"},
        {"MetaData", "maybe"},
        {"DestinationURL", "/tmp"},
        {"PresetIndex", 1e12},
    };
    for (const Case& c : cases) {
        // A valid quality is present in every row, as it would be in a settings file, so the key
        // under test is the one thing wrong with the dictionary.
        PrefDictionary dict{{c.key, c.value}, {"ImageQuality", 0.800000011920929}};
        // When the key under test is the quality itself, the list above names it twice. Assigning
        // it afterwards makes sure that the bad value is the one in place.
        if (std::string(c.key) == "ImageQuality") dict[c.key] = c.value;
        BatchOptions o = OptionsFromGeneralPreferences(dict);
        SCOPED_TRACE(c.key);
        // All ten fields are compared in every row, so a bad value that spills over into another
        // option is caught as well.
        EXPECT_EQ(o.outputType, defaults.outputType);
        EXPECT_EQ(o.nameType, defaults.nameType);
        EXPECT_EQ(o.quality, defaults.quality);
        EXPECT_EQ(o.optimization, defaults.optimization);
        EXPECT_EQ(o.numberType, defaults.numberType);
        EXPECT_EQ(o.lead0, defaults.lead0);
        EXPECT_EQ(o.startFrom, defaults.startFrom);
        EXPECT_EQ(o.metadata, defaults.metadata);
        EXPECT_EQ(o.destinationURL, defaults.destinationURL);
        EXPECT_EQ(o.presetIndex, defaults.presetIndex);
    }
}

TEST(GeneralOptions, DisabledFieldsAreNotWritten) {
    BatchOptions o;
    o.nameType = 1;
    o.prefix = "new";
    // Set but not in use with name type 1. The text must stay out of the dictionary now and appear
    // further down, once the name type needs it.
    o.suffix = "unused";
    o.numberType = 2;
    PrefDictionary d = GeneralPreferencesFromOptions(o, true, true);
    EXPECT_EQ(PrefString(d, "Prefix"), "new");
    EXPECT_FALSE(d.count("Suffix"));  // the suffix field is in use for prefix-and-suffix only
    EXPECT_EQ(PrefNumber(d, "NumberType"), 2.0);
    // Number type 2 is stored without its leading zeros and start value, while type 3 below brings
    // both with it.
    EXPECT_FALSE(d.count("Lead0"));
    EXPECT_FALSE(d.count("StartFrom"));
    EXPECT_FALSE(d.count("DestinationURL"));

    // Name type 2 uses prefix and suffix together, so the suffix set at the start is written now.
    // The leading zeros and start value were not set in this test, so the "0" and "1" found below
    // are their defaults.
    o.nameType = 2;
    o.numberType = 3;
    o.destinationURL = PrefData{9};
    d = GeneralPreferencesFromOptions(o, true, true);
    EXPECT_EQ(PrefString(d, "Suffix"), "unused");
    EXPECT_EQ(PrefString(d, "Lead0"), "0");
    EXPECT_EQ(PrefString(d, "StartFrom"), "1");
    EXPECT_TRUE(d.count("DestinationURL"));

    // With both flags off, the naming and numbering keys are left out although the options still
    // hold values for them.
    d = GeneralPreferencesFromOptions(o, false, false);
    for (const char* key : {"Prefix", "Suffix", "NumberType", "Lead0", "StartFrom"}) {
        EXPECT_FALSE(d.count(key)) << key;
    }
    // These keys are written whatever the two flags say, the name type included. The strings must
    // match the stored keys letter for letter, because the file is read back by the same spelling.
    for (const char* key :
         {"PresetIndex", "AddRecusrsively", "MaintainDirectory", "MetaData", "OverWriteFile",
          "PrsereveCreationDate", "PrsereveModificaionDate", "UseAsDestinationFolder",
          "DoNotShowAlert", "DoNotShowPNGOptimizationAlert", "NameType", "OptimizationType",
          "ImageType", "ImageQuality"}) {
        EXPECT_TRUE(d.count(key)) << key;
    }
    // Switches go into the general settings as integers and the quality as a floating-point
    // number. Preset records differ: their switches are stored as real booleans, which
    // RecordRoundTrip checks.
    EXPECT_TRUE(std::holds_alternative<int64_t>(d.at("MetaData").value));
    EXPECT_TRUE(std::holds_alternative<double>(d.at("ImageQuality").value));
}

TEST(GeneralOptions, RoundTripThroughTheFile) {
    ConfigHome home;
    BatchOptions o;
    o.outputType = 7;
    // Compared exactly after loading, so the number must be written with enough digits to give
    // back the same double.
    o.quality = 0.35;
    o.optimization = 3;
    // Prefix and suffix are both in use with this type. If one were out of use, it would not be
    // written and could not come back.
    o.nameType = 2;
    o.prefix = "a_";
    o.suffix = "_b";
    // Number type 1 keeps leading zeros and a start value, so "2" and "7" must survive, neither of
    // which is the default.
    o.numberType = 1;
    o.lead0 = "2";
    o.startFrom = "7";
    // The switches set from here on are the opposite of their defaults, so a key that is lost on
    // the way shows up as a wrong value.
    o.addRecursively = false;
    o.overwrite = true;
    o.preserveCreationDate = true;
    o.preserveModificationDate = false;
    o.doNotShowAlert = true;
    // A zero byte, the highest byte and a line feed, which data handled as text would be likely to
    // damage.
    o.destinationURL = PrefData{0, 255, 10};
    ASSERT_TRUE(SaveGeneralOptions(o));

    BatchOptions back = LoadGeneralOptions();
    EXPECT_EQ(back.outputType, 7);
    EXPECT_EQ(back.quality, 0.35);
    EXPECT_TRUE(back.qualityEnabled);
    EXPECT_EQ(back.optimization, 3);
    EXPECT_EQ(back.nameType, 2);
    EXPECT_EQ(back.prefix, "a_");
    EXPECT_EQ(back.suffix, "_b");
    EXPECT_EQ(back.numberType, 1);
    EXPECT_EQ(back.lead0, "2");
    EXPECT_EQ(back.startFrom, "7");
    EXPECT_FALSE(back.addRecursively);
    EXPECT_TRUE(back.overwrite);
    EXPECT_TRUE(back.preserveCreationDate);
    EXPECT_FALSE(back.preserveModificationDate);
    EXPECT_TRUE(back.doNotShowAlert);
    EXPECT_EQ(back.destinationURL, o.destinationURL);
}

TEST(GeneralOptions, DamagedFileGivesTheDefaults) {
    ConfigHome home;
    // The text breaks off inside a key, so nothing can be taken from it. Loading must fall back as
    // a whole and not report an error.
    test::WriteFile(home.folder() / "org.tamsel.Tamsel-Pref.plist", "<plist><dict><key>ImageType");
    ExpectDefaults(LoadGeneralOptions());
}

TEST(ScaleTitles, OldTitlesMigrateIgnoringCase) {
    struct Case {
        std::optional<std::string> stored;
        std::string expected;
    } cases[] = {
        {std::nullopt, "Fit to Rectangle"}, {"", "Fit to Rectangle"},
        {"by max", "Fit to Rectangle"},     {"By Width", "Fit to Width"},
        {"BY HEIGHT", "Fit to Height"},     {"none", "Stretch to Fill Rectangle"},
        {"Fill and Crop", "Fill and Crop"}, {"Something Else", "Something Else"},
    };
    // The old titles are matched without regard to case, while a title the table does not know
    // passes through unchanged. No stored title, or an empty one, gives "Fit to Rectangle".
    for (const Case& c : cases) EXPECT_EQ(GetOldScaleTypeAsNew(c.stored), c.expected);
    // Scale types run from 0 to 6 and size units from 1 to 6. Titles and tags have to map both
    // ways, because presets store the title and the options hold the tag.
    for (int32_t tag = 0; tag <= 6; ++tag) EXPECT_EQ(ScaleTypeForTitle(ScaleTypeTitle(tag)), tag);
    for (int32_t tag = 1; tag <= 6; ++tag) EXPECT_EQ(SizeUnitForTitle(SizeUnitTitle(tag)), tag);
    EXPECT_EQ(ScaleTypeForTitle("Sideways"), std::nullopt);
    // An unknown tag gives an empty string and not a null pointer, so the result can be used as
    // text directly.
    EXPECT_STREQ(SizeUnitTitle(7), "");
}

TEST(Presets, FixedSizeWhileInPercent) {
    ConfigHome home;
    // The separator may be a small x, a multiplication sign or a capital X with spaces round it.
    // The second literal is split because the hex escape would otherwise take the digits of "1080"
    // as part of itself.
    for (const char* name : {"1920x1080",
                             "1920\xC3\x97"
                             "1080",
                             "1920 X 1080"}) {
        BatchOptions o;
        // Both are turned on first, so that finding them off below proves that the preset clears
        // them.
        o.sharpen = true;
        o.setResolution = true;
        ASSERT_TRUE(ApplyPreset(name, o)) << name;
        EXPECT_EQ(o.sizeUnit, 2);
        EXPECT_EQ(o.scaleType, 2);
        EXPECT_EQ(o.width, "1920");
        EXPECT_EQ(o.height, "1080");
        EXPECT_TRUE(o.resample);
        EXPECT_TRUE(o.upsample);
        EXPECT_FALSE(o.sharpen);
        EXPECT_FALSE(o.setResolution);
        EXPECT_EQ(o.presetIndex, 9);
    }
    // A zero or negative side, a missing side, a third side and text without a size are refused.
    // The width is checked afterwards, because a failed call must not leave a half-applied preset.
    for (const char* bad : {"0x5", "12x", "x12", "-5x5", "5x5x5", "big", ""}) {
        BatchOptions o;
        EXPECT_FALSE(ApplyPreset(bad, o)) << bad;
        EXPECT_EQ(o.width, "100");
    }
    ASSERT_EQ(FixedPresets().size(), 7u);
    EXPECT_EQ(FixedPresets()[2].width, 800);
}

TEST(Presets, UserPresetFromTheFile) {
    ConfigHome home;
    // The three records cover an old scale title, a record that lacks a width, and a name that
    // reads like a fixed size. Their PresetIndex values give the order 0, 1, 2, which differs from
    // the order in which they are written here.
    PrefDictionary file{
        {"Print", PrefDictionary{{"PresetIndex", 1},
                                 {"ScaleOption", "by max"},
                                 {"InputType", "Inches"},
                                 {"Width", "5"},
                                 {"Height", "7"},
                                 {"Upscaling", true},
                                 {"ResolutionFlag", true},
                                 {"ResolutionValue", "300"}}},
        {"Tall", PrefDictionary{{"PresetIndex", 0},
                                {"ScaleOption", "Fit to Height"},
                                {"InputType", "Pixels"},
                                {"Height", "500"},
                                {"Resample", true}}},
        {"800x600", PrefDictionary{{"PresetIndex", 2},
                                   {"InputType", "Percent"},
                                   {"Width", "50"},
                                   {"Height", "50"},
                                   {"ScaleOption", "Stretch to Fill Rectangle"}}},
    };
    // ApplyPreset looks user presets up in this file, so it has to be in place before the first
    // call.
    ASSERT_TRUE(WritePreferenceDictionary(file, kPresetPreferenceFile));

    BatchOptions o;
    // The record has no key for sharpening. Starting with it on shows that a missing box is turned
    // off and does not keep its earlier state.
    o.sharpen = true;
    ASSERT_TRUE(ApplyPreset("Print", o));
    // The stored "by max" is an old title. It is translated to "Fit to Rectangle" first and then
    // to tag 2.
    EXPECT_EQ(o.scaleType, 2);
    EXPECT_EQ(o.sizeUnit, 3);
    EXPECT_EQ(o.width, "5");
    EXPECT_EQ(o.height, "7");
    EXPECT_FALSE(o.resample);  // missing: off
    EXPECT_TRUE(o.upsample);
    EXPECT_FALSE(o.sharpen);
    EXPECT_TRUE(o.setResolution);
    EXPECT_EQ(o.resolution, "300");
    // User presets count from 11 in the combined index: "Print" has PresetIndex 1 and gives 12,
    // and "Tall" below has 0 and gives 11.
    EXPECT_EQ(o.presetIndex, 12);

    // Without a width, the width field is what the scale type left: out of use, empty.
    BatchOptions tall;
    tall.width = "1200";
    ASSERT_TRUE(ApplyPreset("Tall", tall));
    EXPECT_EQ(tall.scaleType, 1);
    EXPECT_EQ(tall.width, "");
    EXPECT_EQ(tall.height, "500");
    EXPECT_EQ(tall.presetIndex, 11);

    // A preset saved under a size-like name is the user's, not the fixed size.
    BatchOptions named;
    ASSERT_TRUE(ApplyPreset("800x600", named));
    // The fixed size would give scale type 2, pixels and a width of 800. Stretching, percent and
    // 50 can come from nowhere but the user's record, so names from the file are looked up before
    // sizes are read.
    EXPECT_EQ(named.scaleType, 4);
    EXPECT_EQ(named.sizeUnit, 1);
    EXPECT_EQ(named.width, "50");

    BatchOptions missing;
    Status s = ApplyPreset("Nope", missing);
    EXPECT_FALSE(s);
    // The message has to name the preset that was asked for.
    EXPECT_NE(s.message().find("Nope"), std::string::npos);

    Result<PrefDictionary> read = ReadPreferenceDictionary(kPresetPreferenceFile);
    ASSERT_TRUE(read);
    EXPECT_EQ(UserPresetNames(*read), (std::vector<std::string>{"Tall", "Print", "800x600"}));
}

TEST(Presets, RecordRoundTrip) {
    ConfigHome home;
    BatchOptions o;
    ASSERT_TRUE(ApplyPreset("1024x768", o));
    // Changed after the preset was applied, so the record must be built from the options as they
    // stand and not from the preset's own values.
    o.sharpen = true;
    o.resolution = "240";
    PrefDictionary record = PresetRecordFromOptions(o);
    EXPECT_EQ(PrefString(record, "ScaleOption"), "Fit to Rectangle");
    EXPECT_EQ(PrefString(record, "InputType"), "Pixels");
    // A boolean here, where the general settings would store an integer.
    EXPECT_TRUE(std::holds_alternative<bool>(record.at("Resample").value));

    // Starts from the defaults, so the values that differ from them, such as the width 1024, must
    // have come from the record.
    BatchOptions back;
    ApplyPresetRecord(record, back);
    EXPECT_EQ(back.scaleType, o.scaleType);
    EXPECT_EQ(back.sizeUnit, o.sizeUnit);
    EXPECT_EQ(back.width, o.width);
    EXPECT_EQ(back.height, o.height);
    EXPECT_EQ(back.resample, o.resample);
    EXPECT_EQ(back.upsample, o.upsample);
    EXPECT_EQ(back.sharpen, o.sharpen);
    EXPECT_EQ(back.setResolution, o.setResolution);
    EXPECT_EQ(back.resolution, o.resolution);

    BatchOptions byWidth;  // fit to width: the height field is out of use and not stored
    // The default options fit to width, and a record stores just the size fields that its scale
    // type uses.
    PrefDictionary widthOnly = PresetRecordFromOptions(byWidth);
    EXPECT_TRUE(widthOnly.count("Width"));
    EXPECT_FALSE(widthOnly.count("Height"));
}

TEST(Presets, NamesInIndexOrder) {
    PrefDictionary file{
        {"c", PrefDictionary{{"PresetIndex", 0}}},
        {"a", PrefDictionary{{"PresetIndex", 2}}},
        {"b", PrefDictionary{{"PresetIndex", 1}}},
        {"unnumbered", PrefDictionary{}},
        {"not a preset", "text"},
    };
    // Names are sorted by their stored index, so "c" with 0 comes before "a" with 2. A record
    // without an index goes last, and an entry that is not a dictionary is no preset.
    EXPECT_EQ(UserPresetNames(file), (std::vector<std::string>{"c", "b", "a", "unnumbered"}));
    EXPECT_TRUE(UserPresetNames({}).empty());
}

TEST(Presets, SavedIndexIsRestoredAtLoad) {
    ConfigHome home;
    // One user preset with index 0, which makes 11 the one valid saved index for user presets in
    // this test.
    ASSERT_TRUE(WritePreferenceDictionary({{"Mine", PrefDictionary{{"PresetIndex", 0},
                                                                   {"ScaleOption", "Fit to Width"},
                                                                   {"InputType", "Pixels"},
                                                                   {"Width", "640"},
                                                                   {"Resample", true}}}},
                                          kPresetPreferenceFile));
    // Index 9 is a fixed size and 11 the user preset. Index 7 belongs to no preset, 12 would need
    // a second user preset, and -3 is out of range, so these three fall back to index 0 and the
    // default width.
    struct Case {
        int64_t saved;
        int64_t expectedIndex;
        const char* expectedWidth;
    } cases[] = {
        {9, 9, "1920"}, {11, 11, "640"}, {7, 0, "100"}, {12, 0, "100"}, {-3, 0, "100"},
    };
    for (const Case& c : cases) {
        // The general file holds nothing but the index. A width of 1920 or 640 after loading
        // therefore means that the preset itself was applied again.
        ASSERT_TRUE(WritePreferenceDictionary({{"PresetIndex", c.saved}}, kGeneralPreferenceFile));
        BatchOptions o = LoadGeneralOptions();
        EXPECT_EQ(o.presetIndex, c.expectedIndex) << c.saved;
        EXPECT_EQ(o.width, c.expectedWidth) << c.saved;
    }
}

}  // namespace
}  // namespace tamsel
