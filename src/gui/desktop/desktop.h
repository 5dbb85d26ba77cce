// The desktop's file manager and notifications.
#pragma once

#include <QString>

namespace tamsel::gui {

/// Shows the file selected in the file manager (org.freedesktop.FileManager1, running or started
/// by the bus), or opens its folder when there is none or it refuses. Never waits for it.
void RevealFile(const QString& path);
/// Opens a folder in the file manager.
void OpenFolder(const QString& path);
/// Posts a desktop notification (org.freedesktop.Notifications); nothing when no notification
/// service runs or can be started by the bus. Never waits for the service.
void PostNotification(const QString& title, const QString& body);

}  // namespace tamsel::gui
