// The image table's drags: the rows of a drag travel in its own data object, files come as a
// URI list, and a drop on a file manager's folder arrives through direct save.
#include "imagelist/dragdrop.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QItemSelectionModel>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QUrl>
#include <algorithm>

#include "desktop/xds.h"
#include "imagelist/imagelistmodel.h"

namespace tamsel::gui {

QStringList LocalPathsOf(const QMimeData* data) {
    QStringList paths;
    if (!data || !data->hasUrls()) return paths;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty()) paths << url.toLocalFile();
    }
    return paths;
}

// ---------------------------------------------------------------------------------------------
// Drag data

RowDragMimeData::RowDragMimeData(const QObject* source, std::vector<size_t> rows,
                                 std::vector<ImageListItem> items, bool canReorder, bool directSave)
    : source_(source),
      rows_(std::move(rows)),
      items_(std::move(items)),
      canReorder_(canReorder),
      directSave_(directSave) {}

QStringList RowDragMimeData::formats() const {
    QStringList types;
    if (canReorder_) types << QLatin1String(kRowDragType);
    if (directSave_) types << QLatin1String(kDirectSaveType);
    return types;
}

bool RowDragMimeData::hasFormat(const QString& mimeType) const {
    return formats().contains(mimeType);
}

QVariant RowDragMimeData::retrieveData(const QString& mimeType, QMetaType type) const {
    if (mimeType == QLatin1String(kRowDragType) && canReorder_) return QByteArray();
    if (mimeType != QLatin1String(kDirectSaveType) || !directSave_) return {};
    // The drop target has written the file it wants into the drag's window and now asks whether
    // the save worked: "S" when the rows go to that folder, "E" when they cannot. A target that
    // asks again gets the same answer; one drop starts one run.
    if (!answered_) {
        answered_ = true;
        const std::optional<QString> folder = DirectSaveFolder(ReadDirectSaveAnswer());
        EndDirectSave();
        started_ = folder && folderHandler_ && folderHandler_(*folder);
    }
    return QByteArray(started_ ? "S" : "E");
}

// ---------------------------------------------------------------------------------------------
// The table

ImageTableView::ImageTableView(QWidget* parent) : QTableView(parent) {
    setDragEnabled(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    // The view's own indicator follows the model's drop rules; this table draws its own.
    setDropIndicatorShown(false);
}

void ImageTableView::selectAll() {
    if (!model() || !selectionModel()) return;
    const int rows = model()->rowCount();
    const int lastColumn = model()->columnCount() - 1;
    QItemSelection visible;
    for (int row = 0; row < rows;) {
        if (isRowHidden(row)) {
            ++row;
            continue;
        }
        const int first = row;
        while (row < rows && !isRowHidden(row)) ++row;
        visible.select(model()->index(first, 0), model()->index(row - 1, lastColumn));
    }
    selectionModel()->select(visible, QItemSelectionModel::ClearAndSelect);
}

void ImageTableView::DeselectHiddenRows() {
    if (!model() || !selectionModel()) return;
    const int lastColumn = model()->columnCount() - 1;
    QItemSelection hidden;
    for (const QItemSelectionRange& range : selectionModel()->selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row) {
            if (isRowHidden(row))
                hidden.select(model()->index(row, 0), model()->index(row, lastColumn));
        }
    }
    if (!hidden.isEmpty()) selectionModel()->select(hidden, QItemSelectionModel::Deselect);
}

void ImageTableView::setSelectionModel(QItemSelectionModel* selectionModel) {
    QTableView::setSelectionModel(selectionModel);
    // A range selected with Shift spans the rows hidden inside it.
    if (selectionModel)
        connect(selectionModel, &QItemSelectionModel::selectionChanged, this,
                &ImageTableView::DeselectHiddenRows);
}

DropPosition ImageTableView::DropPositionAt(const QPoint& pos) const {
    const int rows = model() ? model()->rowCount() : 0;
    const int row = rowAt(pos.y());
    if (row < 0) return {rows, false};
    const int top = rowViewportPosition(row);
    const int height = rowHeight(row);
    const int margin = std::clamp(height / 4, 2, 12);
    if (pos.y() - top < margin) return {row, false};
    if (top + height - pos.y() <= margin) return {row + 1, false};
    return {row, true};
}

RowDragMimeData* ImageTableView::CreateDragData(std::vector<int> rows, bool directSave) {
    auto* list = qobject_cast<ImageListModel*>(model());
    if (!list) return nullptr;
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    std::vector<size_t> taken;
    for (int row : rows) {
        if (row >= 0 && row < list->rowCount()) taken.push_back(static_cast<size_t>(row));
    }
    std::vector<ImageListItem> items = list->ItemsAt(rows);
    // Every row at once cannot be reordered; it can still go to a folder.
    const bool canReorder = !taken.empty() && taken.size() < list->items().size();
    auto* data = new RowDragMimeData(this, taken, items, canReorder, directSave && !items.empty());
    QPointer<ImageTableView> self(this);
    data->setFolderHandler([self, items](const QString& folder) {
        if (!self) return false;
        // The run starts once the drop is over, not inside the drag's own event handling.
        QMetaObject::invokeMethod(
            self.data(),
            [self, items, folder] {
                if (self) emit self->rowsDroppedOnFolder(items, folder);
            },
            Qt::QueuedConnection);
        return true;
    });
    return data;
}

void ImageTableView::startDrag(Qt::DropActions) {
    std::vector<int> rows;
    for (const QModelIndex& index : selectionModel()->selectedRows()) rows.push_back(index.row());
    const bool directSave = DirectSaveAvailable();
    RowDragMimeData* data = CreateDragData(rows, directSave);
    if (!data) return;
    if (data->formats().isEmpty()) {
        delete data;
        return;
    }
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    drag->setPixmap(style()->standardIcon(QStyle::SP_FileIcon).pixmap(32));
    if (directSave) {
        // The offered name is the first file's; the run names its outputs as the options say.
        EndDirectSave();
        BeginDirectSave(QString::fromStdString(data->items().front().ImageURL.filename().native()));
    }
    // What the drop did is decided by the drop; nothing is removed here whatever it answers.
    drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
    ShowIndicator(std::nullopt);
}

Qt::DropAction ImageTableView::ActionFor(const QMimeData* data,
                                         const DropPosition& position) const {
    if (const auto* rows = qobject_cast<const RowDragMimeData*>(data);
        rows && rows->source() == this) {
        const bool reorder = rows->hasFormat(QLatin1String(kRowDragType)) && !position.onRow;
        return reorder ? Qt::MoveAction : Qt::IgnoreAction;
    }
    // Files are always copied into the list: a file manager must never take a move as leave to
    // delete the originals.
    return LocalPathsOf(data).isEmpty() ? Qt::IgnoreAction : Qt::CopyAction;
}

void ImageTableView::dragEnterEvent(QDragEnterEvent* event) {
    // Accepted on entry whatever the position, so the moves keep coming to decide per row.
    const auto* rows = qobject_cast<const RowDragMimeData*>(event->mimeData());
    const bool ours =
        rows && rows->source() == this && rows->hasFormat(QLatin1String(kRowDragType));
    if (ours || !LocalPathsOf(event->mimeData()).isEmpty()) {
        event->accept();
        dragMoveEvent(event);
    } else {
        event->ignore();
    }
}

void ImageTableView::dragMoveEvent(QDragMoveEvent* event) {
    // The base class scrolls near the edges; the decision is this table's.
    QTableView::dragMoveEvent(event);
    const DropPosition position = DropPositionAt(event->position().toPoint());
    const Qt::DropAction action = ActionFor(event->mimeData(), position);
    if (action == Qt::IgnoreAction) {
        event->ignore();
        ShowIndicator(std::nullopt);
        return;
    }
    event->setDropAction(action);
    event->accept();
    ShowIndicator(position);
}

void ImageTableView::dragLeaveEvent(QDragLeaveEvent* event) {
    QTableView::dragLeaveEvent(event);
    ShowIndicator(std::nullopt);
}

void ImageTableView::dropEvent(QDropEvent* event) {
    ShowIndicator(std::nullopt);
    const DropPosition position = DropPositionAt(event->position().toPoint());
    const Qt::DropAction action = ActionFor(event->mimeData(), position);
    auto* list = qobject_cast<ImageListModel*>(model());
    if (action == Qt::IgnoreAction || !list) {
        event->ignore();
        return;
    }
    event->setDropAction(action);
    event->accept();
    if (action == Qt::CopyAction) {
        emit filesDropped(LocalPathsOf(event->mimeData()), position.row);
        return;
    }
    // The list may have changed while the drag was on its way; the entries are found again.
    const auto* rows = static_cast<const RowDragMimeData*>(event->mimeData());
    const RowBlock block =
        list->MoveRows(LocateDraggedRows(list->items(), rows->items(), rows->rows()), position.row);
    if (block.count == 0) return;
    const int first = static_cast<int>(block.first);
    const int last = first + static_cast<int>(block.count) - 1;
    selectionModel()->select(QItemSelection(list->index(first, 0), list->index(last, 1)),
                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    selectionModel()->setCurrentIndex(list->index(first, 0), QItemSelectionModel::NoUpdate);
    scrollTo(list->index(first, 0));
    emit rowsMoved(first, static_cast<int>(block.count));
}

void ImageTableView::ShowIndicator(std::optional<DropPosition> position) {
    if (position.has_value() == indicator_.has_value() &&
        (!position || (position->row == indicator_->row && position->onRow == indicator_->onRow))) {
        return;
    }
    indicator_ = position;
    viewport()->update();
}

void ImageTableView::paintEvent(QPaintEvent* event) {
    QTableView::paintEvent(event);
    if (!indicator_ || !model()) return;
    QPainter painter(viewport());
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    const int rows = model()->rowCount();
    if (indicator_->onRow && indicator_->row < rows) {
        const int top = rowViewportPosition(indicator_->row);
        painter.drawRect(QRect(0, top, viewport()->width() - 1, rowHeight(indicator_->row) - 1));
        return;
    }
    int y = 0;
    if (rows > 0) {
        const int row = std::min(indicator_->row, rows - 1);
        y = rowViewportPosition(row) + (indicator_->row >= rows ? rowHeight(row) : 0);
    }
    painter.drawLine(0, y, viewport()->width(), y);
}

}  // namespace tamsel::gui
