// What the window tests share: widgets found by their names, the list's file names and selected
// rows, and for every test a fresh settings folder, a folder for its files and answered alerts.
// libvips (through GLib) comes before Qt, whose keyword macros its headers would trip over.
#pragma once

#include "images.h"

#include <QByteArray>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QList>
#include <QSignalSpy>
#include <QStringList>
#include <QTableView>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <memory>
#include <vector>

#include "imagelist/imagelistmodel.h"
#include "imagelist/thumbnailloader.h"
#include "shell/alerts.h"
#include "shell/mainwindow.h"
#include "tamsel/engine/engine.h"
#include "testsupport.h"

namespace tamsel::test {

/// The widget of that class and object name; the test program stops when there is none.
template <class T>
T* Find(QWidget& window, const char* name) {
    T* found = window.findChild<T*>(QString::fromLatin1(name));
    if (!found) qFatal("no %s named %s", T::staticMetaObject.className(), name);
    return found;
}

/// The file names of the list's entries, in list order.
inline QStringList FileNames(const gui::MainWindow& window) {
    QStringList names;
    for (const auto& item : window.model()->items()) {
        names << QString::fromStdString(item.ImageURL.filename().native());
    }
    return names;
}

/// The selected rows of a table, in ascending order.
inline std::vector<int> SelectedRows(QTableView& table) {
    std::vector<int> rows;
    for (const QModelIndex& index : table.selectionModel()->selectedRows()) {
        rows.push_back(index.row());
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

/// Selects the menu item whose data is value.
inline void SelectData(QComboBox* combo, int value) {
    combo->setCurrentIndex(combo->findData(value));
}

/// The state of a window test: a settings folder of its own ($XDG_CONFIG_HOME) and a folder for
/// its files, both new for every test; every alert is recorded and answered with the next of
/// answers_ (1, the default button, when they run out); the folder chooser is cancelled.
class WindowTestState {
  protected:
    /// Once per test program: the texts and the image library.
    static void StartSuite() {
        // Run journals and the Trash of replaced files stay in a folder of the test program's.
        static TempDir state;
        qputenv("XDG_STATE_HOME", QByteArray::fromStdString((state / "state").native()));
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString((state / "data").native()));
        gui::InstallTranslations();
        QVERIFY(InitializeEngine().ok());
    }
    /// Before every test.
    void StartTest() {
        config_ = std::make_unique<TempDir>();
        files_ = std::make_unique<TempDir>();
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config_->path().native()));
        alerts_.clear();
        answers_.clear();
        gui::SetAlertResponderForTesting([this](const gui::ShownAlert& alert) {
            alerts_.push_back(alert);
            alerts_.back().box = nullptr;
            return answers_.isEmpty() ? 1 : answers_.takeFirst();
        });
        gui::MainWindow::SetFolderChooserForTesting(
            [](QWidget*, const QString&, const QString&) { return QString(); });
    }

    std::unique_ptr<TempDir> config_;
    std::unique_ptr<TempDir> files_;
    std::vector<gui::ShownAlert> alerts_;
    QList<int> answers_;  // the buttons pressed, in order; 1 when the list runs out
};

/// Waits until the list's thumbnails are all made (or failed) and the window has heard of them.
inline void WaitForThumbnails(gui::MainWindow& window) {
    auto* loader = window.findChild<gui::ThumbnailLoader*>();
    QVERIFY(loader);
    if (loader->pendingCount() > 0) {
        QSignalSpy idle(loader, &gui::ThumbnailLoader::idle);
        QVERIFY(idle.wait(20000));
    }
    QCoreApplication::processEvents();
}

}  // namespace tamsel::test
