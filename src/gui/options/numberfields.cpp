// Number fields and steppers.
#include "options/numberfields.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>

namespace tamsel::gui {

NumberField::NumberField(QLineEdit* field, NumberFieldKind kind)
    : QObject(field), field_(field), kind_(kind) {
    connect(field, &QLineEdit::textEdited, this, &NumberField::TextEdited);
    connect(field, &QLineEdit::editingFinished, this, &NumberField::EditingFinished);
}

NumberField* NumberField::Attach(QLineEdit* field, NumberFieldKind kind) {
    return new NumberField(field, kind);
}

NumberField* NumberField::Attach(QComboBox* field, NumberFieldKind kind) {
    QLineEdit* editor = field->lineEdit();
    if (!editor) return nullptr;
    auto* behaviour = new NumberField(editor, kind);
    // A number typed is a value, not a new entry of the list.
    field->setInsertPolicy(QComboBox::NoInsert);
    return behaviour;
}

void NumberField::TextEdited() {
    const QString text = field_->text();
    const QString corrected = QString::fromStdString(CorrectWhileTyping(kind_, text.toStdString()));
    if (corrected != text) field_->setText(corrected);
}

void NumberField::EditingFinished() {
    const QString text = field_->text();
    const QString corrected =
        QString::fromStdString(CorrectAtEndOfEditing(kind_, text.toStdString()));
    if (corrected == text) return;
    field_->setText(corrected);
    emit correctedAtEnd(corrected);
}

Stepper::Stepper(int64_t minimum, int64_t maximum, QWidget* parent)
    : QWidget(parent),
      minimum_(minimum),
      maximum_(std::max(minimum, maximum)),
      value_(minimum),
      up_(new QToolButton(this)),
      down_(new QToolButton(this)) {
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
    up_->setObjectName(QStringLiteral("up"));
    down_->setObjectName(QStringLiteral("down"));
    up_->setArrowType(Qt::UpArrow);
    down_->setArrowType(Qt::DownArrow);
    connect(up_, &QToolButton::clicked, this, [this] { StepBy(1); });
    connect(down_, &QToolButton::clicked, this, [this] { StepBy(-1); });
    UpdateButtons();
}

void Stepper::setValue(int64_t value) {
    value_ = std::clamp(value, minimum_, maximum_);
    UpdateButtons();
}

void Stepper::StepBy(int64_t steps) {
    if (!isEnabled()) return;
    // Clamped before adding: the range is far inside the 64-bit one.
    steps = std::clamp<int64_t>(steps, -(maximum_ - minimum_), maximum_ - minimum_);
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
            QWidget::keyPressEvent(event);
    }
}

void Stepper::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    if (delta == 0) {
        QWidget::wheelEvent(event);
        return;
    }
    StepBy(delta > 0 ? 1 : -1);
    event->accept();
}

void Stepper::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) UpdateButtons();
    QWidget::changeEvent(event);
}

void Stepper::UpdateButtons() {
    up_->setEnabled(isEnabled() && value_ < maximum_);
    down_->setEnabled(isEnabled() && value_ > minimum_);
}

}  // namespace tamsel::gui
