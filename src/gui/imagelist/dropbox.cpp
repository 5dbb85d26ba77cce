// The folder drop box: only a single existing folder is accepted while dragging.
#include "imagelist/dropbox.h"

#include <QDragEnterEvent>
#include <QFileInfo>
#include <QMimeData>

namespace tamsel::gui {

// Takes a single local folder dropped on a group box and emits folderDropped with its absolute
// path and the box's type. Enter, move and drop events each run Accepts, which asks the optional
// allow_ callback and then AcceptableFolder; no drag state is kept, so every event looks at the
// disk again.
DragAndDropCommonFolderController::DragAndDropCommonFolderController(QWidget* parent)
    : QGroupBox(parent) {
    setAcceptDrops(true);
}

QString DragAndDropCommonFolderController::AcceptableFolder(const QMimeData* data) {
    if (!data || !data->hasUrls()) return {};
    const QList<QUrl> urls = data->urls();
    // Two folders dropped together are refused as a whole instead of taking the first.
    if (urls.size() != 1 || !urls.front().isLocalFile()) return {};
    const QString path = urls.front().toLocalFile();
    // isDir is false for a plain file and for a path that no longer exists, so both give an empty
    // string.
    return QFileInfo(path).isDir() ? QFileInfo(path).absoluteFilePath() : QString();
}

bool DragAndDropCommonFolderController::Accepts(const QMimeData* data) const {
    // With no callback set, dragging is allowed; a callback that refuses spares the folder check.
    return (!allow_ || allow_()) && !AcceptableFolder(data).isEmpty();
}

void DragAndDropCommonFolderController::dragEnterEvent(QDragEnterEvent* event) {
    if (Accepts(event->mimeData())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void DragAndDropCommonFolderController::dragMoveEvent(QDragMoveEvent* event) {
    if (Accepts(event->mimeData())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void DragAndDropCommonFolderController::dropEvent(QDropEvent* event) {
    // Checked again: the folder may have gone while the drag was on its way.
    const QString folder =
        Accepts(event->mimeData()) ? AcceptableFolder(event->mimeData()) : QString();
    if (folder.isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    emit folderDropped(folder, boxType_);
}

}  // namespace tamsel::gui
