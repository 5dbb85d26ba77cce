// Hears every change the user makes to the option controls, whichever control it is.
#pragma once

#include <QObject>

class QWidget;

namespace tamsel::gui {

/// Watches the controls inside a panel. GUI thread.
class OptionWatcher : public QObject {
    Q_OBJECT
  public:
    explicit OptionWatcher(QWidget* panel);

  signals:
    /// A menu, field, box, slider or button in the panel changed its value.
    void changed();
};

}  // namespace tamsel::gui
