// Accessible interfaces for the window's own widget classes.
#include "shell/accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>

#include "options/numberfields.h"

namespace tamsel::gui {
namespace {

// A stepper is a spin button without its text: a screen reader says its name, its value and its
// range, and the arrow keys change it.
class StepperAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
  public:
    explicit StepperAccessible(Stepper* stepper)
        : QAccessibleWidget(stepper, QAccessible::SpinBox) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return QString::number(stepper()->value());
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return QVariant::fromValue(stepper()->value()); }
    void setCurrentValue(const QVariant& value) override {
        stepper()->StepBy(value.toLongLong() - stepper()->value());
    }
    QVariant maximumValue() const override { return QVariant::fromValue(stepper()->maximum()); }
    QVariant minimumValue() const override { return QVariant::fromValue(stepper()->minimum()); }
    QVariant minimumStepSize() const override { return 1; }

    // Labelled by the label of the field it steps, as the field is.
    QList<std::pair<QAccessibleInterface*, QAccessible::Relation>> relations(
        QAccessible::Relation match) const override {
        auto found = QAccessibleWidget::relations(match);
        if (!(match & QAccessible::Label)) return found;
        const auto* field = qvariant_cast<QWidget*>(stepper()->property(kSteppedFieldProperty));
        if (!field || !field->parentWidget()) return found;
        for (QLabel* label : field->parentWidget()->findChildren<QLabel*>()) {
            if (label->buddy() == field)
                found.prepend({QAccessible::queryAccessibleInterface(label), QAccessible::Label});
        }
        return found;
    }

  private:
    Stepper* stepper() const { return static_cast<Stepper*>(widget()); }
};

QAccessibleInterface* Factory(const QString& className, QObject* object) {
    if (className == QLatin1String(Stepper::staticMetaObject.className())) {
        if (auto* stepper = qobject_cast<Stepper*>(object)) return new StepperAccessible(stepper);
    }
    return nullptr;
}

}  // namespace

void InstallAccessibleInterfaces() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(Factory);
}

}  // namespace tamsel::gui
