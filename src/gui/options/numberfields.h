// Number fields: line edits (and an editable combo box) that correct their text as the user types
// and when editing ends, and the steppers beside the counter fields.
#pragma once

#include <QWidget>
#include <cstdint>
#include <optional>
#include <string>

#include "tamsel/batch/numbertext.h"

class QComboBox;
class QLineEdit;
class QToolButton;

namespace tamsel::gui {

/// A typed number read in the session's notation, in the form the core reads and the settings
/// files keep: the locale's decimal separator becomes a point (a point is taken too where it is
/// not the locale's group separator), and group separators in their places ("1,500" in English,
/// "1.500" in German) are dropped. Nothing when the text holds a group separator out of place:
/// such a text is never turned into another number.
std::optional<std::string> ReadTypedNumber(const QString& text);
/// The field's text as ReadTypedNumber reads it; a refused text is given with only its decimal
/// separator changed, so that the core refuses or reads no more than its leading digits.
std::string NumberFromFieldText(const QString& text);
/// A number in the core's form as a field shows it: with the locale's decimal separator.
QString FieldTextFromNumber(const std::string& number);
/// Marks a field whose text is refused (a red frame and a description a screen reader reads),
/// or clears the mark; a marked field stops a conversion before it starts.
void MarkRefused(QLineEdit* field, bool refused);
bool IsMarkedRefused(const QLineEdit* field);

/// The number behaviour of one field; a child of the field. It corrects what the user types
/// (text set by the program is left as it is), so it must be attached before anything else
/// listens to the field's textEdited: the listeners after it find the corrected text. GUI thread.
class NumberField : public QObject {
    Q_OBJECT
  public:
    /// Makes the line edit (or the combo box's editor) a number field of that kind. Decimal kinds
    /// take the point and the locale's separator; a combo box's list never completes what is
    /// typed (30 stays 30, though 300 is in the list).
    static NumberField* Attach(QLineEdit* field, NumberFieldKind kind);
    static NumberField* Attach(QComboBox* field, NumberFieldKind kind);

    QLineEdit* field() const { return field_; }

  signals:
    /// Editing ended and the text was corrected (after the field's text was set).
    void correctedAtEnd(const QString& text);

  private:
    NumberField(QLineEdit* field, NumberFieldKind kind);
    void TextEdited();
    void EditingFinished();

    QLineEdit* field_;
    NumberFieldKind kind_;
};

/// Up and down arrows that step a whole number within a range, like a spin box without its text.
/// The value set by the program is held to the range silently; a step by the user is reported
/// by stepped(). GUI thread.
class Stepper : public QWidget {
    Q_OBJECT
  public:
    Stepper(int64_t minimum, int64_t maximum, QWidget* parent = nullptr);

    int64_t value() const { return value_; }
    void setValue(int64_t value);
    int64_t minimum() const { return minimum_; }
    int64_t maximum() const { return maximum_; }
    /// Steps by the given count, as the arrows and the arrow keys do, and reports it.
    void StepBy(int64_t steps);

  signals:
    void stepped(qint64 value);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void UpdateButtons();

    int64_t minimum_;
    int64_t maximum_;
    int64_t value_;
    QToolButton* up_;
    QToolButton* down_;
};

}  // namespace tamsel::gui
