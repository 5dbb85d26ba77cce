// Drags on the image table: rows moved within it, files and folders dropped on it from a file
// manager, and rows dropped on a file manager's folder, which converts them into that folder.
#pragma once

#include <QMimeData>
#include <QTableView>
#include <functional>
#include <optional>
#include <vector>

#include "tamsel/imagelist/imagelist.h"

namespace tamsel::gui {

/// The type of rows dragged within the table. It carries no data: the rows travel in the drag's
/// own object, so only a drag that started in this table can move rows.
inline constexpr char kRowDragType[] = "application/x-vev-photo";

/// What a drag of table rows carries. GUI thread.
class RowDragMimeData : public QMimeData {
    Q_OBJECT
  public:
    /// `canReorder` is false when every row is dragged (such a drag can only go to a folder);
    /// `directSave` offers the rows to a file manager's folder.
    RowDragMimeData(const QObject* source, std::vector<size_t> rows,
                    std::vector<ImageListItem> items, bool canReorder, bool directSave);

    const QObject* source() const { return source_; }
    const std::vector<size_t>& rows() const { return rows_; }
    const std::vector<ImageListItem>& items() const { return items_; }

    /// Called with the folder a file manager named; answers whether a run was started there.
    using FolderHandler = std::function<bool(const QString& folder)>;
    void setFolderHandler(FolderHandler handler) { folderHandler_ = std::move(handler); }

    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;

  protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

  private:
    const QObject* source_;
    std::vector<size_t> rows_;
    std::vector<ImageListItem> items_;
    bool canReorder_;
    bool directSave_;
    FolderHandler folderHandler_;
    mutable bool answered_ = false;
    mutable bool started_ = false;
};

/// Where a drop lands: above `row` (between rows; the row count is the end), or on `row`.
struct DropPosition {
    int row = 0;
    bool onRow = false;
};

/// The image table. Rows are moved here; the rest is handed on by signals. GUI thread.
class ImageTableView : public QTableView {
    Q_OBJECT
  public:
    explicit ImageTableView(QWidget* parent = nullptr);

    /// The drop position for a point of the viewport: the edges of a row are between rows, its
    /// middle is on it, and below the last row is the end.
    DropPosition DropPositionAt(const QPoint& pos) const;

    /// The drag data for these rows, as a drag of the selection makes it.
    RowDragMimeData* CreateDragData(std::vector<int> rows, bool directSave);

    /// Selects every row on show: rows a filter hides are never selected, so that whatever
    /// acts on the selection acts on what the user sees.
    void selectAll() override;
    /// Takes the hidden rows out of the selection (after rows were hidden).
    void DeselectHiddenRows();
    void setSelectionModel(QItemSelectionModel* selectionModel) override;

  signals:
    /// Rows were moved; `first` and `count` are the rows they now occupy (selected).
    void rowsMoved(int first, int count);
    /// Local files and folders dropped at `row` (the row count for the end).
    void filesDropped(const QStringList& paths, int row);
    /// Rows dropped on a file manager's folder: the entries to convert into it.
    void rowsDroppedOnFolder(const std::vector<ImageListItem>& items, const QString& folder);

  protected:
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    /// The action a drop at `position` would take: Move for rows of this table dropped between
    /// rows, Copy for files, nothing otherwise.
    Qt::DropAction ActionFor(const QMimeData* data, const DropPosition& position) const;
    void ShowIndicator(std::optional<DropPosition> position);

    std::optional<DropPosition> indicator_;
};

/// The local paths of a drop, in its order; nothing when it holds none.
QStringList LocalPathsOf(const QMimeData* data);

}  // namespace tamsel::gui
