// The resize box's rules: scale types, unit conversions, resampling, presets and quality.
#include "tamsel/options/resizecontrols.h"

#include <gtest/gtest.h>

#include <limits>

namespace tamsel {
namespace {

// A 4000 × 3000 photo at 300 dpi.
const std::optional<CurrentImage> kPhoto = CurrentImage{4000, 3000, 300};
// Empty, for the rules that work without a picture. They assume 800 × 600 pixels at 72 dpi.
const std::optional<CurrentImage> kNoImage;

// The preset index is set to a wrong value first, so the reset has to clear it for the comparisons
// with this box to hold.
ResizeControls Defaults() {
    ResizeControls c;
    c.presetIndex = 4;
    DefaultResizeOption(c);
    return c;
}

// Fit to width in pixels with the given width.
ResizeControls FitWidthPixels(const std::string& width, const std::optional<CurrentImage>& image) {
    ResizeControls c = Defaults();
    // The unit has to change before the text is written. The other way round, the given width
    // would be taken as a percentage and converted.
    ChangeSizeUnit(c, 2, image);
    c.widthText = width;
    return c;
}

TEST(ResizeArithmetic, UnitsConvertThroughPixelsAndFormatPerUnit) {
    struct Case {
        int32_t unit;
        double value;
        double pixels;  // of a 4000-pixel side at 300 dpi
        const char* shown;
    };
    // Each row is one unit code. Half of 4000 is 2000 pixels, 6.67 inches at 300 dpi are 2001, and
    // 2.54 centimetres, 25.4 millimetres and 72 points are one inch each, or 300 pixels.
    const Case cases[] = {
        {1, 50, 2000, "50.00"}, {2, 2000, 2000, "2000"}, {3, 6.67, 2001, "6.67"},
        {4, 2.54, 300, "2.54"}, {5, 25.4, 300, "25.40"}, {6, 72, 300, "72.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unit);
        EXPECT_NEAR(*SizeToPixels(c.unit, c.value, 4000, 300), c.pixels, 1e-9);
        EXPECT_NEAR(*PixelsToSize(c.unit, c.pixels, 4000, 300), c.value, 1e-9);
        EXPECT_EQ(FormatSizeForUnit(c.unit, c.value), c.shown);
    }
    // The valid codes are 1 to 6. The codes just outside give an empty optional from all four
    // functions, so callers have to check before they dereference.
    for (int32_t unit : {0, 7, -1}) {
        EXPECT_FALSE(SizeToPixels(unit, 1, 4000, 300));
        EXPECT_FALSE(PixelsToSize(unit, 1, 4000, 300));
        EXPECT_FALSE(FormatSizeForUnit(unit, 1));
        EXPECT_FALSE(DefaultSizeTexts(unit));
    }
    // Pixels are shown without decimals, so 1999.5 becomes "2000".
    EXPECT_EQ(FormatSizeForUnit(2, 1999.5), "2000");
    // A tiny negative number rounds to zero and must not be shown as "-0.00".
    EXPECT_EQ(FormatSizeForUnit(3, -0.001), "0.00");
    EXPECT_FALSE(FormatSizeForUnit(2, std::numeric_limits<double>::infinity()));
    // A field holds single precision: 6.67 reads back slightly above, which rounds up to 2001.
    EXPECT_EQ(SizeFieldNumber("6.67"), static_cast<double>(6.67f));
    // Text that is no number counts as zero and is not reported as an error.
    EXPECT_EQ(SizeFieldNumber("abc"), 0.0);
}

TEST(ResizeArithmetic, UnitChangeWithAnImageConvertsTheFieldsInUse) {
    struct Case {
        int32_t unit;
        const char* width;
    };
    // From 2000 pixels of a 4000-pixel side: 2000 / 4000 is 50 percent, 2000 / 300 is 6.67 inches,
    // and that unrounded quotient times 2.54, 25.4 and 72 gives the other three.
    const Case cases[] = {{1, "50.00"}, {3, "6.67"}, {4, "16.93"}, {5, "169.33"}, {6, "480.00"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.unit);
        ResizeControls c = FitWidthPixels("2000", kPhoto);
        // Changing the unit by hand means the box no longer matches its preset, so the index must
        // drop to 0.
        c.presetIndex = 3;
        ChangeSizeUnit(c, k.unit, kPhoto);
        EXPECT_EQ(c.widthText, k.width);
        EXPECT_EQ(c.heightText, "");  // fit to width leaves the height alone
        EXPECT_EQ(c.unitTag, k.unit);
        EXPECT_EQ(c.currentSizeFormatType, k.unit);
        EXPECT_EQ(c.presetIndex, 0);
    }
    // Conversions chain through the displayed text: 2000 px → 6.67 in → 2001 px.
    ResizeControls c = FitWidthPixels("2000", kPhoto);
    ChangeSizeUnit(c, 3, kPhoto);
    ChangeSizeUnit(c, 2, kPhoto);
    EXPECT_EQ(c.widthText, "2001");
    // Fit to height converts only the height, every other type both.
    c = FitWidthPixels("2000", kPhoto);
    // Fit to rectangle needs a height, which follows from the photo's proportions: 2000 × 3000 /
    // 4000 is 1500.
    ChangeScaleType(c, 2, kPhoto);
    ASSERT_EQ(c.heightText, "1500");
    ChangeSizeUnit(c, 3, kPhoto);
    EXPECT_EQ(c.widthText, "6.67");
    EXPECT_EQ(c.heightText, "5.00");
    ChangeScaleType(c, 1, kPhoto);
    // This is not a number, so a conversion of the unused field would replace it and be noticed.
    c.widthText = "untouched";
    ChangeSizeUnit(c, 2, kPhoto);
    EXPECT_EQ(c.widthText, "untouched");
    EXPECT_EQ(c.heightText, "1500");
}

TEST(ResizeArithmetic, UnitChangeWithoutAnImageShowsEightHundredBySixHundred) {
    struct Case {
        int32_t unit;
        const char* width;
        const char* height;
    };
    // The assumed 800 × 600 at 72 dpi: 800 / 72 is 11.11 inches, 600 / 72 is 8.33, and the metric
    // values follow from the unrounded inches. In points the numbers equal the pixels, and percent
    // shows 100 for both sides.
    const Case cases[] = {{1, "100", "100"},
                          {3, "11.11", "8.33"},
                          {4, "28.22", "21.17"},
                          {5, "282.22", "211.67"},
                          {6, "800", "600"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.unit);
        ResizeControls c = FitWidthPixels("1234", kNoImage);
        // Fit to rectangle has both fields in use, so both are replaced by the unit change.
        ChangeScaleType(c, 2, kNoImage);
        c.heightText = "999";  // typed values are discarded
        ChangeSizeUnit(c, k.unit, kNoImage);
        EXPECT_EQ(c.widthText, k.width);
        EXPECT_EQ(c.heightText, k.height);
    }
    // An image that cannot be measured with counts as none.
    ResizeControls c = FitWidthPixels("1234", kNoImage);
    // A width of zero allows no proportion or percentage. The fields therefore show the assumed
    // size, 800 / 72, and not a division by zero.
    ChangeSizeUnit(c, 3, CurrentImage{0, 3000, 300});
    EXPECT_EQ(c.widthText, "11.11");
}

TEST(ResizeArithmetic, SameOrUnknownTagChangesNothing) {
    ResizeControls c = FitWidthPixels("2000", kPhoto);
    // A preset index other than 0 would be reset if the change ran, so it helps to show that the
    // call returned early.
    c.presetIndex = 5;
    // The whole box is compared with this copy, which covers the enabled flags and the remembered
    // tags as well as the texts.
    const ResizeControls before = c;
    ChangeScaleType(c, 0, kPhoto);
    EXPECT_EQ(c, before);
    ChangeSizeUnit(c, 2, kPhoto);
    EXPECT_EQ(c, before);
    // An unknown unit is ignored with and without an image, since the two cases convert in
    // different ways.
    for (int32_t unit : {0, 7}) {
        ChangeSizeUnit(c, unit, kPhoto);
        ChangeSizeUnit(c, unit, kNoImage);
        EXPECT_EQ(c, before);
    }
    ChangeScaleType(c, 7, kPhoto);
    ChangeScaleType(c, -1, kPhoto);
    EXPECT_EQ(c, before);
}

TEST(ResizeScale, LeavingFitToWidthCarriesTheValueThroughTheProportions) {
    ResizeControls c = FitWidthPixels("1200", kPhoto);
    ChangeScaleType(c, 2, kPhoto);
    EXPECT_EQ(c.widthText, "1200");
    // 1200 × 3000 / 4000 is 900.
    EXPECT_EQ(c.heightText, "900");
    EXPECT_TRUE(c.heightEnabled && c.heightLabelEnabled && c.widthEnabled);
    EXPECT_TRUE(c.lockClosed && c.lockLinesShown);
    EXPECT_FALSE(c.widthShowsAuto || c.heightShowsAuto);
    // These arrays are indexed by tag, so entry 1 is percent, which fit to rectangle does not
    // offer.
    EXPECT_FALSE(c.unitItemEnabled[1]);
    EXPECT_EQ(c.currentScaleOption, 2);

    // Fit to height into fit to width: the width follows from the height.
    c = FitWidthPixels("1200", kPhoto);
    ChangeScaleType(c, 1, kPhoto);
    EXPECT_EQ(c.heightText, "900");
    // The width is out of use after the change, so its text is cleared and the field shows that it
    // is worked out automatically.
    EXPECT_EQ(c.widthText, "");
    EXPECT_TRUE(c.heightEnabled && c.heightLabelEnabled);
    EXPECT_FALSE(c.widthEnabled || c.widthLabelEnabled);
    EXPECT_TRUE(c.widthShowsAuto);
    EXPECT_FALSE(c.heightShowsAuto);
    c.heightText = "1500";
    ChangeScaleType(c, 0, kPhoto);
    // 1500 × 4000 / 3000 is 2000. The height typed last is what counts, not the 1200 the box
    // started with.
    EXPECT_EQ(c.widthText, "2000");
    EXPECT_FALSE(c.heightEnabled);

    // Without an image, or in percent, the text moves as it is.
    c = FitWidthPixels("1200", kNoImage);
    // Without proportions there is nothing to calculate with, so the number itself is carried over
    // into the height.
    ChangeScaleType(c, 1, kNoImage);
    EXPECT_EQ(c.heightText, "1200");
    c = Defaults();
    c.widthText = "40";
    // The box is in percent here, and 40 percent of the width goes with 40 percent of the height,
    // so no conversion is needed even with a photo.
    ChangeScaleType(c, 1, kPhoto);
    EXPECT_EQ(c.heightText, "40");
}

TEST(ResizeScale, LockAndPercentFollowTheScaleType) {
    struct Case {
        int32_t scale;
        bool lock;
        bool percent;
    };
    // The lock stands for kept proportions and is open for types 3 and 4. Percent is offered by
    // types 0, 1, 3 and 4 and taken away by 2, 5 and 6.
    const Case cases[] = {{0, true, true},  {1, true, true},  {2, true, false}, {3, false, true},
                          {4, false, true}, {5, true, false}, {6, true, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.scale);
        // Starts in pixels, so that taking percent away changes just the menu entry and does not
        // also convert the fields.
        ResizeControls c = FitWidthPixels("800", kNoImage);
        ChangeScaleType(c, 2, kNoImage);  // from a type that takes percent away
        ChangeScaleType(c, k.scale, kNoImage);
        EXPECT_EQ(c.lockClosed, k.lock);
        EXPECT_EQ(c.lockLinesShown, k.lock);
        EXPECT_EQ(c.unitItemEnabled[1], k.percent);
    }
}

TEST(ResizeScale, TypesWithoutPercentSwitchToPixels) {
    // With an image the percentages convert; without one the fields show 800 × 600.
    ResizeControls c = Defaults();
    c.widthText = "50";
    // 50 percent of 4000 is 2000, and the photo's proportions give 1500 for the height.
    ChangeScaleType(c, 2, kPhoto);
    EXPECT_EQ(c.unitTag, 2);
    EXPECT_EQ(c.currentSizeFormatType, 2);
    EXPECT_EQ(c.widthText, "2000");
    EXPECT_EQ(c.heightText, "1500");
    EXPECT_FALSE(c.unitItemEnabled[1]);
    ChangeScaleType(c, 0, kPhoto);
    EXPECT_TRUE(c.unitItemEnabled[1]);
    // Percent can be chosen again, but the unit stays at pixels, because returning to it is left
    // to the user.
    EXPECT_EQ(c.unitTag, 2);

    c = Defaults();
    ChangeScaleType(c, 6, kNoImage);
    EXPECT_EQ(c.widthText, "800");
    EXPECT_EQ(c.heightText, "600");
    EXPECT_EQ(c.unitTag, 2);
}

TEST(ResizeResample, TurningItOffLeavesOnlyPrintSizes) {
    ResizeControls c = FitWidthPixels("800", kNoImage);
    ChangeScaleType(c, 2, kNoImage);
    c.upsample = c.sharpen = c.setResolution = true;
    // The resolution field depends on the box and on whether that box is enabled, so it has to be
    // refreshed after the flag was set directly. Otherwise the check below would see the old
    // state.
    SetResolution(c, false);
    ASSERT_TRUE(c.resolutionEnabled);
    c.presetIndex = 4;

    // Without resampling the pixel count cannot change. Fit to rectangle therefore falls back to
    // fit to width and pixels to centimetres: 800 / 72 × 2.54 is 28.22.
    ChangeResample(c, false, kNoImage);
    EXPECT_EQ(c.scaleTag, 0);
    EXPECT_EQ(c.currentScaleOption, 0);
    EXPECT_EQ(c.unitTag, 4);
    EXPECT_EQ(c.widthText, "28.22");
    EXPECT_FALSE(c.presetMenuEnabled);
    EXPECT_EQ(c.presetIndex, 0);
    EXPECT_FALSE(c.unitItemEnabled[2]);
    // Types 2 to 6 are closed, which leaves fit to width and fit to height as choices.
    for (int32_t scale = 2; scale <= 6; ++scale) EXPECT_FALSE(c.scaleItemEnabled[scale]);
    EXPECT_TRUE(c.scaleItemEnabled[0] && c.scaleItemEnabled[1]);
    EXPECT_FALSE(c.upsampleEnabled || c.sharpenEnabled || c.setResolutionEnabled);
    EXPECT_FALSE(c.resolutionEnabled);
    EXPECT_TRUE(c.upsample && c.sharpen && c.setResolution);  // states are kept

    // Turning it on again opens the menus and boxes but keeps the scale type and unit chosen in
    // between.
    ChangeResample(c, true, kNoImage);
    EXPECT_TRUE(c.presetMenuEnabled && c.unitItemEnabled[2] && c.scaleItemEnabled[2]);
    EXPECT_TRUE(c.upsampleEnabled && c.sharpenEnabled && c.setResolutionEnabled);
    EXPECT_TRUE(c.resolutionEnabled);
    EXPECT_EQ(c.unitTag, 4);  // nothing switches back

    // In percent and fit to height, only the boxes go.
    c = Defaults();
    ChangeScaleType(c, 1, kNoImage);
    ChangeResample(c, false, kNoImage);
    EXPECT_EQ(c.scaleTag, 1);
    EXPECT_EQ(c.unitTag, 1);
}

TEST(ResizeResolution, FollowsTheEnabledBoxAndMarksEditsCustom) {
    ResizeControls c = Defaults();
    EXPECT_FALSE(c.resolutionEnabled);
    c.presetIndex = 3;
    c.setResolution = true;
    // With false the call refreshes the field and leaves the preset alone. With true it also
    // counts as a change by the user and sets the preset index to 0.
    SetResolution(c, false);
    EXPECT_TRUE(c.resolutionEnabled);
    EXPECT_EQ(c.presetIndex, 3);
    SetResolution(c, true);
    EXPECT_EQ(c.presetIndex, 0);
    // The box stays ticked but can no longer be used, and that alone is enough to disable the
    // resolution field.
    c.setResolutionEnabled = false;
    SetResolution(c, false);
    EXPECT_FALSE(c.resolutionEnabled);
}

TEST(ResizeDefaults, FitToWidthAtOneHundredPercent) {
    // The box is first moved away from the defaults in scale, unit, texts, boxes and preset, so
    // each value checked below has to be set by the reset.
    ResizeControls c = FitWidthPixels("1200", kPhoto);
    ChangeScaleType(c, 2, kPhoto);
    c.resample = false;
    c.upsample = c.sharpen = c.setResolution = true;
    c.resolutionText = "300";
    c.presetIndex = 9;
    DefaultResizeOption(c);
    EXPECT_EQ(c.scaleTag, 0);
    EXPECT_EQ(c.unitTag, 1);
    EXPECT_EQ(c.widthText, "100");
    EXPECT_EQ(c.heightText, "");
    EXPECT_FALSE(c.heightEnabled || c.heightLabelEnabled);
    EXPECT_TRUE(c.heightShowsAuto);
    EXPECT_FALSE(c.widthShowsAuto);
    EXPECT_FALSE(c.upsample || c.sharpen || c.setResolution || c.resolutionEnabled);
    EXPECT_EQ(c.resolutionText, "72");
    EXPECT_EQ(c.presetIndex, 0);
    EXPECT_EQ(c.currentScaleOption, 0);
    EXPECT_EQ(c.currentSizeFormatType, 1);
    EXPECT_FALSE(c.resample);  // the resample box is not touched

    // Restoring default options gives the same box.
    EXPECT_EQ(ResizeControlsFromOptions(BatchOptions()), Defaults());
}

TEST(ResizeDefaults, RestoredOptionsEnableWhatTheirScaleTypeUses) {
    BatchOptions o;
    o.scaleType = 2;
    o.sizeUnit = 2;
    o.width = "640";
    o.height = "480";
    o.presetIndex = 12;
    ResizeControls c = ResizeControlsFromOptions(o);
    EXPECT_EQ(c.widthText, "640");
    EXPECT_EQ(c.heightText, "480");
    EXPECT_TRUE(c.widthEnabled && c.heightEnabled && c.heightLabelEnabled);
    // Restoring applies the menu rules too: fit to rectangle takes percent away even though the
    // options came from storage.
    EXPECT_FALSE(c.unitItemEnabled[1]);
    EXPECT_EQ(c.presetIndex, 12);
    // Both size texts are still in the options. Fit to height then keeps 480 and disables the
    // width.
    o.scaleType = 1;
    c = ResizeControlsFromOptions(o);
    EXPECT_EQ(c.heightText, "480");
    EXPECT_FALSE(c.widthEnabled);
    EXPECT_TRUE(c.widthShowsAuto);
    // Without resampling nothing needs pixels, and no preset is in use.
    o.resample = false;
    c = ResizeControlsFromOptions(o);
    EXPECT_FALSE(c.presetMenuEnabled || c.unitItemEnabled[2]);
    // The options still say 12, but the preset menu is disabled without resampling, so the index
    // is dropped.
    EXPECT_EQ(c.presetIndex, 0);
}

TEST(ResizePresets, FixedSizesSetPixelsWithoutConverting) {
    ResizeControls c = Defaults();
    // The box is in percent, and 37 percent of the photo would be 1480 pixels. The preset must
    // write its own 1920 instead of converting what is there.
    c.widthText = "37";
    ASSERT_TRUE(ApplyFixedPresetToControls(c, 9, kPhoto));
    EXPECT_EQ(c.unitTag, 2);
    EXPECT_EQ(c.widthText, "1920");
    EXPECT_EQ(c.heightText, "1080");
    EXPECT_EQ(c.scaleTag, 2);
    EXPECT_EQ(c.currentScaleOption, 2);
    EXPECT_TRUE(c.resample && c.upsample && !c.sharpen && !c.setResolution);
    EXPECT_TRUE(c.heightEnabled);
    EXPECT_EQ(c.presetIndex, 9);
    const ResizeControls before = c;
    // None of these is a fixed size: 11 is where user presets begin, and 7 and 10 belong to no
    // size. The call reports false and leaves the box as it was.
    for (int index : {0, 1, 7, 10, 11, -1}) {
        EXPECT_FALSE(ApplyFixedPresetToControls(c, index, kPhoto));
        EXPECT_EQ(c, before);
    }
}

TEST(ResizePresets, RecordsRoundTripAndOldTitlesStillApply) {
    ResizeControls saved = FitWidthPixels("640", kNoImage);
    ChangeScaleType(saved, 4, kNoImage);
    // Written over the height that the scale change left, so the record holds a 640 × 480 that
    // does not follow from any proportions.
    saved.heightText = "480";
    saved.sharpen = true;
    saved.resolutionText = "150";
    const PrefDictionary record = PresetRecordFromControls(saved);
    EXPECT_EQ(PrefString(record, "ScaleOption"), "Stretch to Fill Rectangle");
    EXPECT_EQ(PrefString(record, "InputType"), "Pixels");

    ResizeControls c = Defaults();
    // Applied to a box in percent and with a photo present, where switching the unit would convert
    // the texts. The stored 640 and 480 still have to come out unchanged.
    ApplyPresetRecordToControls(c, record, kPhoto);
    EXPECT_EQ(c.scaleTag, 4);
    EXPECT_EQ(c.unitTag, 2);
    EXPECT_EQ(c.widthText, "640");
    EXPECT_EQ(c.heightText, "480");
    EXPECT_TRUE(c.sharpen && c.resample && !c.upsample);
    EXPECT_EQ(c.resolutionText, "150");
    EXPECT_FALSE(c.lockClosed);

    // A fit-to-width preset has no height; its stored scale title may be an old one.
    ResizeControls width = Defaults();
    const PrefDictionary widthOnly = PresetRecordFromControls(width);
    EXPECT_EQ(widthOnly.count("Height"), 0u);
    // Goes to the box that the first record left at type 4 with 640 × 480, not to a fresh one,
    // which is why 640 is still there afterwards.
    ApplyPresetRecordToControls(
        c, PrefDictionary{{"ScaleOption", "by max"}, {"InputType", "Pixels"}}, kNoImage);
    EXPECT_EQ(c.scaleTag, 2);
    EXPECT_EQ(c.widthText, "640");  // no "Width": left as the scale type set it
    EXPECT_FALSE(c.resample);       // missing boxes are off
}

TEST(ResizePresets, ProposedNameAvoidsTakenTitles) {
    ResizeControls c = FitWidthPixels("800", kNoImage);
    ChangeScaleType(c, 2, kNoImage);
    // The decimals are cut off for the name, so 600.7 gives 600 and is not rounded up.
    c.heightText = "600.7";
    EXPECT_EQ(ProposedPresetName(c, "Pixels", {}), "800 × 600 (Pixels)");
    // The plain name and "New 1" are both taken, so the counter moves on to 2.
    EXPECT_EQ(ProposedPresetName(c, "Pixels", {"800 × 600 (Pixels)", "800 × 600 (Pixels) New 1"}),
              "800 × 600 (Pixels) New 2");
    EXPECT_EQ(ProposedPresetName(Defaults(), "Percent", {"x"}), "100 (Percent)");
    ChangeScaleType(c, 1, kNoImage);
    // Just the field in use goes into the name, here the height, as it was the width for the
    // default box above.
    EXPECT_EQ(ProposedPresetName(c, "Pixels", {}), "600 (Pixels)");
}

TEST(ResizePresets, IndicesStayDenseOnSaveReplaceAndRemove) {
    auto record = [](int64_t index) { return PrefDictionary{{"PresetIndex", index}}; };
    // Reads the index from inside the stored record. std::get throws if the entry is not a
    // dictionary, so the helper is meant for entries that are presets.
    auto index = [](const PrefDictionary& file, const char* name) {
        return PrefNumber(std::get<PrefDictionary>(file.at(name).value), "PresetIndex");
    };
    PrefDictionary file{{"b", record(0)}, {"a", record(1)}, {"note", "not a preset"}};
    // Two presets hold 0 and 1, so the new one gets 2. The plain text entry "note" is not counted.
    EXPECT_EQ(StorePreset(file, "c", {}), 2);
    EXPECT_EQ(index(file, "c"), 2);
    // The new record carries no index. Storing it under an existing name gives it the old one, so
    // the preset keeps its place in the menu.
    EXPECT_EQ(StorePreset(file, "b", {{"Width", "1"}}), 0);  // replaced in place
    EXPECT_EQ(index(file, "b"), 0);
    EXPECT_TRUE(HasPreset(file, "b") && !HasPreset(file, "note") && !HasPreset(file, "x"));

    // Those behind the removed preset move up, so "c" goes from 2 to 1 and no gap is left.
    EXPECT_TRUE(RemovePreset(file, "a"));
    EXPECT_EQ(index(file, "b"), 0);
    EXPECT_EQ(index(file, "c"), 1);
    EXPECT_FALSE(RemovePreset(file, "a"));
    // An entry that is not a preset is neither removed nor renumbered, and it is still in the file
    // at the end.
    EXPECT_FALSE(RemovePreset(file, "note"));
    EXPECT_EQ(UserPresetNames(file), (std::vector<std::string>{"b", "c"}));
    EXPECT_TRUE(file.count("note"));

    // A file with gaps and repeats is numbered again in its order.
    PrefDictionary gaps{{"x", record(5)}, {"y", record(5)}, {"z", record(2)}};
    StorePreset(gaps, "new", {});
    EXPECT_EQ(UserPresetNames(gaps), (std::vector<std::string>{"z", "x", "y", "new"}));
    EXPECT_EQ(index(gaps, "y"), 2);
    EXPECT_EQ(index(gaps, "new"), 3);
}

TEST(ResizeQuality, EnabledForJpegFamilyAndKeep) {
    // Type 0 is the default output type, so the quality can be set before another type is chosen.
    for (int32_t type : {0, 3, 4, 24}) EXPECT_TRUE(QualityEnabledForOutputType(type)) << type;
    for (int32_t type : {1, 2, 7, 10, 13, 23})
        EXPECT_FALSE(QualityEnabledForOutputType(type)) << type;
    // The label is the stored fraction times 100 and is not rounded here, so the single-precision
    // remainder is still visible.
    EXPECT_DOUBLE_EQ(QualityLabelValue(0.800000011920929), 80.0000011920929);
}

}  // namespace
}  // namespace tamsel
