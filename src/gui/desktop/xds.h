// Direct save (XdndDirectSave0): a file manager on X11 names the folder that rows dropped on it
// should be converted into.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

namespace tamsel::gui {

/// The drag type a direct-save drop target asks for, and the window property it answers in.
inline constexpr char kDirectSaveType[] = "XdndDirectSave0";

/// True where direct save can work: an X11 session.
bool DirectSaveAvailable();

/// Offers `fileName` as the name to save under, once the drag has started (X11 only).
void BeginDirectSave(const QString& fileName);
/// What the drop target wrote back: the URI of the file to save, empty when nothing was written.
QByteArray ReadDirectSaveAnswer();
/// Removes the offer from the drag's window.
void EndDirectSave();

/// The folder the answer names: a local file: URI (no host, "localhost" or this machine) whose
/// folder exists and can be written. Nothing for anything else.
std::optional<QString> DirectSaveFolder(const QByteArray& uri);

/// Replaces the reading of the drop target's answer (tests).
void SetDirectSaveAnswerForTesting(std::function<QByteArray()> answer);

}  // namespace tamsel::gui
