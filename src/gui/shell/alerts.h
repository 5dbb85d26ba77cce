// Blocking alert sheets: callable from any thread, answered on the GUI thread.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QCheckBox;
class QMessageBox;
class QWidget;

namespace tamsel::gui {

/// Return codes of an alert.
inline constexpr int kAlertDefault = 1;
inline constexpr int kAlertAlternate = 0;
inline constexpr int kAlertOther = -1;

/// Shows a window-modal alert on window (the active window when null) and returns the pressed
/// button: 1 default, 0 alternate, −1 other. Empty button texts mean no such button (the default
/// button always exists). The message is shown as plain text, never interpreted. From another
/// thread the call waits until the GUI thread has the answer.
int RunAlertSheet(const QString& title, const QString& message, const QString& defaultButton,
                  const QString& alternateButton, const QString& otherButton, QWidget* window);

/// The same with a check box as accessory: the alert shows a check box with its text and state,
/// and the state the user leaves it in is given back to it. details, when not empty, are shown
/// below the message in a scrollable read-only list.
int RunAlertSheetWithAccessoryView(const QString& title, const QString& message,
                                   const QString& defaultButton, const QString& alternateButton,
                                   const QString& otherButton, QWidget* window,
                                   QCheckBox* accessory, const QStringList& details = {});

/// What an alert shows, for tests that answer it.
struct ShownAlert {
    QString title;
    QString message;
    QStringList buttons;  ///< default, alternate, other (only those that exist)
    QStringList details;
    QCheckBox* accessory = nullptr;  ///< the check box inside the alert, or null
    QMessageBox* box = nullptr;      ///< the alert itself, built but not shown
};
/// Replaces the user (tests): the responder sees each alert and returns the code of the button
/// it presses; it may tick the accessory first. An empty function restores the real alerts.
/// Runs on the GUI thread.
void SetAlertResponderForTesting(std::function<int(const ShownAlert&)> responder);

}  // namespace tamsel::gui
