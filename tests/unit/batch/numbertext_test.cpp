// The number fields' corrections while typing and when editing ends, the counter fields' steppers,
// and the rename box's example name.
#include "tamsel/batch/numbertext.h"

#include <gtest/gtest.h>

#include "tamsel/batch/renameexample.h"

namespace tamsel {
namespace {

using Kind = NumberFieldKind;

// Checks the text rules behind the number fields and the rename box, as plain calls on strings. A
// text goes through CorrectWhileTyping first and its result through CorrectAtEndOfEditing, so
// whileTyping is also the input that leads to atEnd. SyncCounterField then decides whether the
// field or its stepper gives way, and RenameExampleName combines the option texts with a file name
// and row number.
struct Case {
    Kind kind;
    const char* text;
    const char* whileTyping;
    const char* atEnd;  // the end of editing after the text was typed and corrected
};

const char* KindName(Kind kind) {
    switch (kind) {
        case Kind::Size:
            return "size";
        case Kind::Resolution:
            return "resolution";
        case Kind::ZeroCount:
            return "zero count";
        case Kind::StartNumber:
            return "start number";
    }
    // Reached by a kind that has no case above. With no default label, compilers can warn when an
    // enumerator is left out of the switch.
    return "?";
}

TEST(NumberFieldText, CorrectedWhileTypingAndWhenEditingEnds) {
    // A text that reads as a number to its last character stays as typed, so 1e3 is kept.
    // Otherwise the number at its start is written out afresh, so 1e3x becomes 1000. Values too
    // large are held to the type's maximum: that of double for sizes, int64_t for resolutions and
    // float for start numbers. 16777217 is 2^24 + 1, which float cannot hold, so it comes back as
    // 16777216.
    const Case cases[] = {
        // Width and height: decimal, not negative.
        {Kind::Size, "12", "12", "12"},
        {Kind::Size, "12abc", "12", "12"},
        {Kind::Size, "abc", "0", "0"},
        {Kind::Size, "-5", "-5", "0"},  // scans: kept until editing ends
        {Kind::Size, "-5x", "0", "0"},
        {Kind::Size, "12.5", "12.5", "12.5"},
        {Kind::Size, "12.5.3", "12.5", "12.5"},
        {Kind::Size, " 7 ", " 7 ", " 7 "},
        {Kind::Size, "1e3", "1e3", "1e3"},
        {Kind::Size, "1e3x", "1000", "1000"},
        {Kind::Size, "1e999x", "1.7976931348623157e+308", "1.7976931348623157e+308"},
        {Kind::Size, "1e-999x", "0", "0"},
        {Kind::Size, "1,5", "1", "1"},
        {Kind::Size, "0x10", "0", "0"},
        {Kind::Size, "nan", "0", "0"},
        {Kind::Size, "", "", ""},
        // The start of a number being typed stays; unfinished at the end it is corrected.
        {Kind::Size, "-", "-", "0"},
        {Kind::Size, ".", ".", "0"},
        {Kind::Size, "-.", "-.", "0"},
        {Kind::Size, "2e", "2e", "2"},
        {Kind::Size, "2.5E-", "2.5E-", "2.5"},
        {Kind::Size, "2e-x", "2", "2"},
        // Resolution: whole, at least 1.
        {Kind::Resolution, "0", "0", "1"},
        {Kind::Resolution, "x", "1", "1"},
        {Kind::Resolution, "300dpi", "300", "300"},
        {Kind::Resolution, "72.5", "72", "72"},
        {Kind::Resolution, "-3", "-3", "1"},
        {Kind::Resolution, "-3x", "1", "1"},
        {Kind::Resolution, "-", "-", "1"},
        {Kind::Resolution, "", "", "1"},
        {Kind::Resolution, "99999999999999999999x", "9223372036854775807", "9223372036854775807"},
        // Zero count: whole, not negative.
        {Kind::ZeroCount, "3x", "3", "3"},
        {Kind::ZeroCount, "-2", "-2", "0"},
        {Kind::ZeroCount, "-2x", "0", "0"},
        {Kind::ZeroCount, "1.5", "1", "1"},
        {Kind::ZeroCount, "12", "12", "12"},  // the upper limit is the stepper's business
        {Kind::ZeroCount, "", "", ""},
        // Start number: decimal form accepted, single precision, not negative.
        {Kind::StartNumber, "1.5", "1.5", "1.5"},
        {Kind::StartNumber, "1.1x", "1.1", "1.1"},
        {Kind::StartNumber, "16777217x", "16777216", "16777216"},
        {Kind::StartNumber, "-0x", "0", "0"},
        {Kind::StartNumber, "-4", "-4", "0"},
        {Kind::StartNumber, "1e99x", "3.4028235e+38", "3.4028235e+38"},
        {Kind::StartNumber, "", "", ""},
    };
    for (const Case& c : cases) {
        const std::string typed = CorrectWhileTyping(c.kind, c.text);
        EXPECT_EQ(typed, c.whileTyping) << KindName(c.kind) << " \"" << c.text << '"';
        // Takes typed and not c.text, because the end of editing sees only what the typing
        // correction left: -5x has already become 0 by then.
        EXPECT_EQ(CorrectAtEndOfEditing(c.kind, typed), c.atEnd)
            << KindName(c.kind) << " \"" << c.text << '"';
        // A corrected text is a fixed point: correcting again changes nothing.
        EXPECT_EQ(CorrectWhileTyping(c.kind, typed), typed) << KindName(c.kind) << " " << typed;
    }
}

TEST(NumberFieldText, CounterFieldsKeepTheirSteppersInStep) {
    using Action = CounterFieldSync::Action;
    struct SyncCase {
        const char* text;
        // The limit itself is still allowed: 9 sets the zero count's stepper, while 10 resets the
        // field.
        int64_t limit;
        Action action;
        int64_t value;
    } cases[] = {
        {"7", kZeroCountLimit, Action::SetStepper, 7},
        {"9", kZeroCountLimit, Action::SetStepper, 9},
        {"10", kZeroCountLimit, Action::ResetField, 4},
        {"12", kZeroCountLimit, Action::ResetField, 4},
        {"-2", kZeroCountLimit, Action::SetStepper, 0},
        {"", kZeroCountLimit, Action::None, 0},
        {"1.5", kStartNumberLimit, Action::SetStepper, 1},
        {"2147483647", kStartNumberLimit, Action::SetStepper, 2147483647},
        {"2147483648", kStartNumberLimit, Action::ResetField, 4},
        {"1e10", kStartNumberLimit, Action::ResetField, 4},
        {"1e3", kStartNumberLimit, Action::SetStepper, 1000},
    };
    for (const SyncCase& c : cases) {
        // The 4 stands for the stepper's present value. A number over the limit puts the field
        // back to 4; one within it moves the stepper, with -2 raised to 0 and 1.5 cut to 1. An
        // empty field changes neither.
        const CounterFieldSync sync = SyncCounterField(c.text, c.limit, 4);
        EXPECT_EQ(sync.action, c.action) << c.text;
        EXPECT_EQ(sync.value, c.value) << c.text;
    }
}

TEST(RenameExample, IsTheNameARunWritesWithTheSourceExtension) {
    struct ExampleCase {
        int32_t mode;
        const char *prefix, *suffix;
        int32_t position;
        // Both are field texts, so they are parsed before use.
        const char *zeros, *start;
        const char* file;
        // Added to the start number to give the counter: start 9 at row 2 gives 11. One leading
        // zero asks for only two digits, so 11 gets none. At the top of int64_t the sum stays at
        // the maximum instead of wrapping.
        int64_t row;
        const char* expected;
    } cases[] = {
        {2, "x", "", 3, "1", "9", "IMG.jpg", 2, "xIMG11.jpg"},
        {1, "Holiday", "", 2, "0", "5", "IMG.jpg", 0, "Holiday.jpg"},
        {1, "Holiday", "", 2, "0", "5", "b.PNG", 3, "Holiday.PNG"},
        {1, "H", "", 1, "2", "1.5", "a.tif", 0, "001H.tif"},  // start read as 1
        {0, "x", "y", 1, "3", "1", "scan.TIFF", 4, "scan.TIFF"},
        {2, "a_", "_b", 1, "2", "7", "photo.png", 1, "008a_photo_b.png"},
        {2, "%d", "", 2, "0", "1", "noext", 0, "%dnoext"},
        {1, "", "", 3, "0", "9223372036854775807", "a.jpg", 5, "9223372036854775807.jpg"},
    };
    for (const ExampleCase& c : cases) {
        // Members not set here keep their defaults, under which the example takes over the
        // source's extension, letter case included.
        BatchOptions o;
        o.nameType = c.mode;
        o.prefix = c.prefix;
        o.suffix = c.suffix;
        o.numberType = c.position;
        o.lead0 = c.zeros;
        o.startFrom = c.start;
        EXPECT_EQ(RenameExampleName(o, c.file, c.row), c.expected) << c.file << " mode " << c.mode;
    }
}

}  // namespace
}  // namespace tamsel
