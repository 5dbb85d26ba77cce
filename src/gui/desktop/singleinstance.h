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

    /// The server name: per user and per settings folder, so separate settings (and tests) never
    /// meet.
    static QString ServerName();
    /// Hands the paths to a running instance; false when none answers.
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
