// tamsel: the desktop application.
#include <QApplication>
#include <QIcon>
#include <clocale>

#include "desktop/rating.h"
#include "desktop/singleinstance.h"
#include "shell/mainwindow.h"
#include "tamsel/batch/run.h"
#include "tamsel/engine/engine.h"
#include "tamsel/util/worker.h"

int main(int argc, char** argv) {
    // The window's runs convert in workers: forked from a copy of this program made here, before
    // any thread starts, or this program started again as one.
    if (std::optional<int> worker = tamsel::RunAsWorkerIfAsked(argc, argv)) return *worker;
    // A second start hands its files to the window that is already open before it starts
    // anything of its own: no fork server, no engine, no connection to the display.
    const QStringList paths = tamsel::gui::SingleInstance::PathsFromArguments(argc, argv);
    if (tamsel::gui::SingleInstance::SendToRunningInstance(paths)) return 0;
    // The fork server loads the image library for the workers while the window starts.
    tamsel::PrepareWorkers();
    // Before any thread starts (Qt starts some with the application object): the allocator for
    // runs of one worker per core, then the engine, which changes the environment.
    tamsel::TuneAllocatorForBatches(0);
    const tamsel::Status started = tamsel::InitializeEngine(argv[0]);
    QApplication app(argc, argv);
    // Qt takes the session's locale for the C library too; numbers the core reads and writes
    // (settings, plans, journals) are always in the C notation. Typed numbers are read with
    // QLocale, which does not depend on this.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName(QStringLiteral("Tamsel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tamsel"));
    QApplication::setApplicationVersion(QStringLiteral(TAMSEL_VERSION));  // the build's
    QApplication::setDesktopFileName(QStringLiteral("org.tamsel.Tamsel"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/tamsel.svg")));

    tamsel::gui::InstallTranslations();
    if (!started) qWarning("tamsel: %s", started.message().c_str());
    tamsel::gui::MainWindow window;
    tamsel::gui::SingleInstance instance;
    QObject::connect(&instance, &tamsel::gui::SingleInstance::pathsReceived, &window,
                     [&window](const QStringList& handed) {
                         window.OpenFiles(handed);
                         window.raise();
                         window.activateWindow();
                     });
    instance.Listen();
    window.show();
    window.rateApplicationObject()->applicationLaunched();
    if (!paths.isEmpty()) window.OpenFiles(paths);
    return QApplication::exec();
}
