// The desktop's file manager and notifications.
#pragma once

#include <QString>

namespace tamsel::gui {

/// Shows the file selected in the file manager (org.freedesktop.FileManager1), or opens its
/// folder when no file manager answers on D-Bus.
void RevealFile(const QString& path);
/// Opens a folder in the file manager.
void OpenFolder(const QString& path);
/// Posts a desktop notification (org.freedesktop.Notifications); nothing when no notification
/// service runs. Never waits for the service.
void PostNotification(const QString& title, const QString& body);

}  // namespace tamsel::gui
