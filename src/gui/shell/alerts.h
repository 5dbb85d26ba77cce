// Blocking alert sheets: callable from any thread, answered on the GUI thread.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

class QCheckBox;
class QDialog;
class QWidget;

namespace tamsel::gui {

/// The icon of an alert: a warning asks or warns, information tells what went well.
enum class AlertStyle { Warning, Informational, Critical };

/// One line of a list of files shown in an alert (the failures of a run): the file's name, its
/// folder and what went wrong.
struct AlertDetail {
    QString name;
    QString folder;
    QString reason;
};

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
/// below the message as a list of files with their folders and reasons, in a dialog the user
/// can make larger; the buttons stay at the bottom.
int RunAlertSheetWithAccessoryView(const QString& title, const QString& message,
                                   const QString& defaultButton, const QString& alternateButton,
                                   const QString& otherButton, QWidget* window,
                                   QCheckBox* accessory, const QList<AlertDetail>& details = {},
                                   AlertStyle style = AlertStyle::Warning);

/// What an alert shows, for tests that answer it.
struct ShownAlert {
    QString title;
    QString message;
    QStringList buttons;  ///< default, alternate, other (only those that exist)
    QList<AlertDetail> details;
    AlertStyle style = AlertStyle::Warning;
    QCheckBox* accessory = nullptr;  ///< the check box inside the alert, or null
    QDialog* box = nullptr;          ///< the alert itself, built but not shown
};
/// Replaces the user (tests): the responder sees each alert and returns the code of the button
/// it presses; it may tick the accessory first. An empty function restores the real alerts.
/// Runs on the GUI thread.
void SetAlertResponderForTesting(std::function<int(const ShownAlert&)> responder);

}  // namespace tamsel::gui
