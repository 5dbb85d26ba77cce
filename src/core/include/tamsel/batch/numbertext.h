// The texts of the window's number fields: how they are corrected while the user types and when
// editing ends, and how the counter fields keep their steppers in step.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tamsel {

/// The four kinds of number field.
enum class NumberFieldKind {
    Size,         ///< width and height: a decimal number, not negative
    Resolution,   ///< dots per inch: a whole number, at least 1
    ZeroCount,    ///< the counter's leading zeros: a whole number, not negative
    StartNumber,  ///< the counter's first value: decimal form accepted (single precision), not
                  ///< negative; read as a whole number
};

/// The text after a change made by typing. Empty text and text that scans are kept (a negative
/// number too: the end of editing corrects it), and so is the start of a number still being typed
/// ("-", ".", "2e-"). Anything else becomes its leading value, held to the kind's least value:
/// 0, or 1 for the resolution. Numbers are written as plain digits with a point.
std::string CorrectWhileTyping(NumberFieldKind kind, std::string_view text);

/// The text when editing ends: a number below the kind's least value becomes that value ("0" or
/// "1"); an empty resolution becomes "1", other empty fields stay empty. Text that is not a whole
/// number first gets the typing correction, unfinished starts included.
std::string CorrectAtEndOfEditing(NumberFieldKind kind, std::string_view text);

/// A field's text read as a whole number, exactly as a run reads the zero count and the start
/// number: the decimal value with the fraction dropped ("1.5" is 1, "1e3" is 1000).
int64_t FieldIntegerValue(std::string_view text);

/// The zero count stays below 10, the start number below 2^31.
inline constexpr int64_t kZeroCountLimit = 10;
inline constexpr int64_t kStartNumberLimit = 2147483648;

/// What a text change of a counter field does with the field's stepper.
struct CounterFieldSync {
    enum class Action {
        None,        ///< empty text: the stepper keeps its value
        SetStepper,  ///< the stepper takes `value`
        ResetField,  ///< the field takes the stepper's value back (`value`)
    };
    Action action = Action::None;
    int64_t value = 0;
};
/// A value below the limit goes to the stepper (a negative one as 0, where the stepper stops);
/// one at or above it is replaced by the stepper's current value.
CounterFieldSync SyncCounterField(std::string_view text, int64_t limit, int64_t stepperValue);

}  // namespace tamsel
