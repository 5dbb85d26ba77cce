// Number fields and steppers.
#include "options/numberfields.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>

namespace tamsel::gui {
namespace {

// Size and start number go through the locale: their text is read into the point form, corrected,
// and shown again with the locale's separator. Only these kinds can be refused and marked; any
// other kind is corrected as it stands in the field.
bool IsDecimal(NumberFieldKind kind) {
    return kind == NumberFieldKind::Size || kind == NumberFieldKind::StartNumber;
}

// The text the core corrects: decimal kinds read in the point form.
std::string CoreText(NumberFieldKind kind, const QString& text) {
    return IsDecimal(kind) ? NumberFromFieldText(text) : text.toStdString();
}

// The way back from CoreText. With a decimal comma, "2,5" is corrected as "2.5" and a corrected
// text is shown with its comma again.
QString ShownText(NumberFieldKind kind, const std::string& text) {
    return IsDecimal(kind) ? FieldTextFromNumber(text) : QString::fromStdString(text);
}

}  // namespace

// Only separators are judged here, not whether the rest is a number: letters pass through for the
// core to handle, and an empty text gives an empty string, not a refusal.
std::optional<std::string> ReadTypedNumber(const QString& text) {
    const QLocale locale;
    const QString decimal = locale.decimalPoint();
    QString group = locale.groupSeparator();
    // A narrow or plain no-break space groups in French; a typed plain space counts as one.
    const bool spaceGroups = group == QStringLiteral("\u202f") || group == QStringLiteral("\u00a0");
    // Trimmed first, so that a space at either end is not taken for a group separator where spaces
    // group.
    QString number = text.trimmed();
    if (spaceGroups) {
        number.replace(QStringLiteral("\u202f"), QStringLiteral(" "));
        number.replace(QStringLiteral("\u00a0"), QStringLiteral(" "));
        group = QStringLiteral(" ");
    }
    if (!group.isEmpty() && group != decimal && number.contains(group)) {
        // Grouped digits: 1 to 3 digits, then groups of exactly 3, all before the decimal
        // separator.
        const qsizetype point = number.indexOf(decimal);
        // In English "1,234.5" gives the whole part "1,234" and the parts "1" and "234".
        const QString whole = point < 0 ? number : number.left(point);
        const QStringList parts = whole.split(group);
        // A copy: the sign is left out of the digit count but stays in the result, so "-1,500"
        // becomes "-1500".
        QString first = parts.front();
        if (first.startsWith(QLatin1Char('-')) || first.startsWith(QLatin1Char('+')))
            first.remove(0, 1);
        // Refuses ",500", where no digit leads, and "1234,567", where four do.
        bool placed = !first.isEmpty() && first.size() <= 3;
        for (const QChar c : first) placed = placed && c.isDigit();
        for (qsizetype i = 1; i < parts.size() && placed; ++i) {
            // In English "1,50" fails here: its second group has two digits.
            placed = parts[i].size() == 3;
            for (const QChar c : parts[i]) placed = placed && c.isDigit();
        }
        // A group separator after the decimal one, as in "1.5,000" in English, is refused as well.
        if (!placed || number.mid(whole.size()).contains(group)) return std::nullopt;
        number.remove(group);
    }
    // Must come after the groups are dropped: in German "1.500,5" is "1500,5" by now and becomes
    // "1500.5". The other way round, both separators would be points.
    if (decimal != QStringLiteral(".")) number.replace(decimal, QStringLiteral("."));
    // A comma that is neither the decimal nor the group separator is not a number's.
    if (number.contains(QLatin1Char(','))) return std::nullopt;
    return number.toStdString();
}

// TextEdited and EditingFinished turn away refused decimal text before they get here, so the
// fallback serves other callers.
std::string NumberFromFieldText(const QString& text) {
    if (std::optional<std::string> number = ReadTypedNumber(text)) return *number;
    QString number = text;
    const QString separator = QLocale().decimalPoint();
    if (separator != QStringLiteral(".")) number.replace(separator, QStringLiteral("."));
    return number.toStdString();
}

void MarkRefused(QLineEdit* field, bool refused) {
    // Runs at every change of the text, so the style sheet is touched only when the mark changes.
    // A field never marked has no such property, which reads as false.
    if (IsMarkedRefused(field) == refused) return;
    field->setProperty("refused", refused);
    //% "Not a number in this language's notation"
    field->setAccessibleDescription(refused ? qtTrId("FieldRefusedDescription") : QString());
    // The mark takes the field's whole style sheet, and clearing the mark empties it.
    field->setStyleSheet(refused ? QStringLiteral("QLineEdit { border: 2px solid #c01c28; }")
                                 : QString());
}

bool IsMarkedRefused(const QLineEdit* field) {
    return field->property("refused").toBool();
}

// No group separators are put in, so in German "1234.5" is shown as "1234,5", which
// ReadTypedNumber reads back to the same number.
QString FieldTextFromNumber(const std::string& number) {
    QString text = QString::fromStdString(number);
    const QString separator = QLocale().decimalPoint();
    if (separator != QStringLiteral(".")) text.replace(QLatin1Char('.'), separator);
    return text;
}

NumberField::NumberField(QLineEdit* field, NumberFieldKind kind)
    : QObject(field), field_(field), kind_(kind) {
    connect(field, &QLineEdit::textEdited, this, &NumberField::TextEdited);
    connect(field, &QLineEdit::editingFinished, this, &NumberField::EditingFinished);
    // Text the program sets (restored settings, a preset) is read afresh too.
    connect(field, &QLineEdit::textChanged, this, [this] {
        if (IsDecimal(kind_)) MarkRefused(field_, !ReadTypedNumber(field_->text()));
    });
}

NumberField* NumberField::Attach(QLineEdit* field, NumberFieldKind kind) {
    // The field is the parent and deletes the object, so the caller need not keep the pointer.
    return new NumberField(field, kind);
}

NumberField* NumberField::Attach(QComboBox* field, NumberFieldKind kind) {
    QLineEdit* editor = field->lineEdit();
    // A combo box that is not editable has no line edit: nothing is attached, and the caller gets
    // null.
    if (!editor) return nullptr;
    auto* behaviour = new NumberField(editor, kind);
    // A number typed is a value, not a new entry of the list, nor the start of one.
    field->setInsertPolicy(QComboBox::NoInsert);
    field->setCompleter(nullptr);
    return behaviour;
}

void NumberField::TextEdited() {
    // A group separator out of place is never corrected into another number (the field is
    // marked on every change of its text).
    if (IsDecimal(kind_) && !ReadTypedNumber(field_->text())) return;
    // A number that scans stays as typed, with whichever decimal separator.
    const std::string text = CoreText(kind_, field_->text());
    const std::string corrected = CorrectWhileTyping(kind_, text);
    // Set only when the text differs, because setText moves the cursor to the end. It does not
    // emit textEdited, so this does not call itself again.
    if (corrected != text) field_->setText(ShownText(kind_, corrected));
}

void NumberField::EditingFinished() {
    if (IsDecimal(kind_) && !ReadTypedNumber(field_->text())) return;
    const std::string text = CoreText(kind_, field_->text());
    const std::string corrected = CorrectAtEndOfEditing(kind_, text);
    // No signal when nothing was corrected: listeners have already had this text through
    // textEdited.
    if (corrected == text) return;
    const QString shown = ShownText(kind_, corrected);
    field_->setText(shown);
    emit correctedAtEnd(shown);
}

// A maximum below the minimum is raised to it: a range of 5 to 3 becomes 5 to 5, and both arrows
// stay grey.
Stepper::Stepper(int64_t minimum, int64_t maximum, QWidget* parent)
    : QWidget(parent),
      minimum_(minimum),
      maximum_(std::max(minimum, maximum)),
      value_(minimum),
      up_(new QToolButton(this)),
      down_(new QToolButton(this)) {
    // Reached with Tab only. As the arrows take no focus either, a click on them leaves the cursor
    // in the field beside.
    setFocusPolicy(Qt::TabFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (QToolButton* button : {up_, down_}) {
        button->setAutoRepeat(true);
        button->setFocusPolicy(Qt::NoFocus);
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        layout->addWidget(button);
    }
    // AddStepper in the rename controller finds the arrows by these names.
    up_->setObjectName(QStringLiteral("up"));
    down_->setObjectName(QStringLiteral("down"));
    up_->setArrowType(Qt::UpArrow);
    down_->setArrowType(Qt::DownArrow);
    connect(up_, &QToolButton::clicked, this, [this] { StepBy(1); });
    connect(down_, &QToolButton::clicked, this, [this] { StepBy(-1); });
    UpdateButtons();
}

// Emits nothing, so a field can pass its number on to the stepper without having its own text
// written back.
void Stepper::setValue(int64_t value) {
    value_ = std::clamp(value, minimum_, maximum_);
    UpdateButtons();
}

void Stepper::StepBy(int64_t steps) {
    if (!isEnabled()) return;
    // Clamped before adding: the range is far inside the 64-bit one.
    steps = std::clamp<int64_t>(steps, -(maximum_ - minimum_), maximum_ - minimum_);
    // In a range of 0 to 10, a step of 10 from 8 stops at 10 and reports 10; a further step up
    // changes nothing and reports nothing.
    const int64_t next = std::clamp(value_ + steps, minimum_, maximum_);
    if (next == value_) return;
    setValue(next);
    emit stepped(value_);
}

void Stepper::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Up:
            StepBy(1);
            return;
        case Qt::Key_Down:
            StepBy(-1);
            return;
        case Qt::Key_PageUp:
            StepBy(10);
            return;
        case Qt::Key_PageDown:
            StepBy(-10);
            return;
        default:
            // Other keys go to the base class, which lets the parent have them.
            QWidget::keyPressEvent(event);
    }
}

void Stepper::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    // A purely horizontal scroll is left to the widgets around.
    if (delta == 0) {
        QWidget::wheelEvent(event);
        return;
    }
    // One step for each event, however large its delta. It is accepted even at the end of the
    // range, so that the area around does not start to scroll there.
    StepBy(delta > 0 ? 1 : -1);
    event->accept();
}

void Stepper::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) UpdateButtons();
    QWidget::changeEvent(event);
}

// An arrow is grey at its own end of the range. Must run after each change of the value or of the
// enabled state.
void Stepper::UpdateButtons() {
    up_->setEnabled(isEnabled() && value_ < maximum_);
    down_->setEnabled(isEnabled() && value_ > minimum_);
}

}  // namespace tamsel::gui
