// What assistive technology reads of the window's own widgets: the steppers as spin buttons with
// their value, named after the field they step.
#pragma once

namespace tamsel::gui {

/// The property of a stepper that holds the field it steps (a QWidget*): the stepper is labelled
/// by that field's label.
inline constexpr char kSteppedFieldProperty[] = "tamselSteppedField";

/// Registers the accessible interfaces of the window's own widget classes. GUI thread, once.
void InstallAccessibleInterfaces();

}  // namespace tamsel::gui
