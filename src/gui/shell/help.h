// Opening web pages and the user manual with the desktop's default handlers.
#pragma once

#include <QString>
#include <QUrl>
#include <functional>

class QWidget;

namespace tamsel::gui {

/// Opens a URL with the desktop's default handler (browser, viewer). GUI thread.
bool OpenUrl(const QUrl& url);
/// Replaces the desktop (tests): the opener sees every URL that would open. An empty function
/// restores the desktop.
void SetUrlOpenerForTesting(std::function<bool(const QUrl&)> opener);

/// A web address from the settings as a URL: only http and https addresses count.
QUrl WebAddress(const QString& address);

/// Writes the manual shipped with the application to the user's cache folder (replacing an
/// older copy in one step) and returns its path; empty when it cannot be written.
QString WriteUserManual();

/// Opens the manual with the default viewer; an alert on window says when it cannot.
void UserManualHelpAction(QWidget* window);
/// Opens the support page in the default browser.
void ContactSupportAction(const QUrl& supportPage);

}  // namespace tamsel::gui
