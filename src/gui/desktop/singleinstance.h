// One window per user and settings folder: a second start hands its paths to the first.
#pragma once

#include <QObject>
#include <QStringList>

class QLocalServer;

namespace tamsel::gui {

class SingleInstance : public QObject {
    Q_OBJECT
  public:
    explicit SingleInstance(QObject* parent = nullptr);

    /// The socket's path: in the session's runtime folder ($XDG_RUNTIME_DIR), else in a folder
    /// of this user's own under /tmp, never under $TMPDIR (each process points that at a folder
    /// of its own); one per settings folder, so separate settings (and tests) never meet. Empty
    /// when no folder is safe to use: then every start opens its window.
    static QString ServerName();
    /// The files named on the command line, made absolute: the arguments without the toolkit's
    /// options and their values, and without any other argument that starts with '-'. Needs no
    /// application object.
    static QStringList PathsFromArguments(int argc, char** argv);
    /// Hands the paths to a running instance; false when none answers. Needs no application
    /// object and starts no thread.
    static bool SendToRunningInstance(const QStringList& paths);
    /// Starts listening (removing a server left behind by a crashed instance).
    bool Listen();

  signals:
    /// Paths handed over by a second start. GUI thread.
    void pathsReceived(const QStringList& paths);

  private:
    QLocalServer* server_ = nullptr;
};

}  // namespace tamsel::gui
