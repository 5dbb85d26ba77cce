// One signal for a change of any option control.
#include "shell/optionwatcher.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QWidget>

namespace tamsel::gui {

// Connects the value signals of the controls found under the panel to one argument-free signal, so
// a listener reads the new state from the controls themselves; being the panel's child, the
// watcher is destroyed with it.
OptionWatcher::OptionWatcher(QWidget* panel) : QObject(panel) {
    // The search is recursive but runs just once, so a control added to the panel later is not
    // heard.
    for (QWidget* control : panel->findChildren<QWidget*>()) {
        if (auto* combo = qobject_cast<QComboBox*>(control)) {
            connect(combo, &QComboBox::currentIndexChanged, this, &OptionWatcher::changed);
            // Typed text need not change the index; picking another entry in an editable menu can
            // emit both signals.
            connect(combo, &QComboBox::editTextChanged, this, &OptionWatcher::changed);
        } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
            // The line edit inside an editable menu is heard through its menu.
            if (!qobject_cast<QComboBox*>(edit->parentWidget()))
                connect(edit, &QLineEdit::textChanged, this, &OptionWatcher::changed);
        } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
            // Switching between two exclusive radio buttons toggles both, so changed fires twice.
            if (button->isCheckable())
                connect(button, &QAbstractButton::toggled, this, &OptionWatcher::changed);
        } else if (auto* slider = qobject_cast<QAbstractSlider*>(control)) {
            connect(slider, &QAbstractSlider::valueChanged, this, &OptionWatcher::changed);
        } else if (auto* spin = qobject_cast<QSpinBox*>(control)) {
            connect(spin, &QSpinBox::valueChanged, this, &OptionWatcher::changed);
        }
    }
}

}  // namespace tamsel::gui
