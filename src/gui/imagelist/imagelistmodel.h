// The image list as the table's model: the entries, their two columns and the sort rules.
#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <vector>

#include "tamsel/batch/run.h"
#include "tamsel/imagelist/imagelist.h"

namespace tamsel::gui {

class ThumbnailLoader;

/// Rows are list entries in list order. All methods run on the GUI thread.
class ImageListModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column { kPathColumn = 0, kSizeColumn = 1, kResultColumn = 2 };
    /// The path of a row's file, for any column (the sort key and what tests compare).
    static constexpr int kPathRole = Qt::UserRole + 1;

    explicit ImageListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    /// Rows can be dragged; cells are never edited.
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    const std::vector<ImageListItem>& items() const { return items_; }
    /// The entries' files, in row order.
    std::vector<std::filesystem::path> Paths() const;
    /// The entries at the given rows, in ascending row order (rows out of range are ignored).
    std::vector<ImageListItem> ItemsAt(std::vector<int> rows) const;

    /// Inserts a block at position (the end when the list became shorter); returns where it went.
    int InsertBlock(std::vector<ImageListItem> block, int position);
    void RemoveRows(std::vector<int> rows);
    /// Puts the same entries as the rows from `first` on hold in the block's order (an added
    /// block whose rows came in scan order, once it is sorted). False, and nothing changes, when
    /// the rows hold other entries.
    bool ReorderBlock(int first, std::vector<ImageListItem> block);
    /// Moves the entries at `rows` as one block to just above `dropRow` (numbered before the
    /// move); returns the rows the block now occupies.
    RowBlock MoveRows(const std::vector<size_t>& rows, int dropRow);
    void Clear();

    /// Rows show thumbnails from this loader (a thumbnail, a neutral icon when the file cannot
    /// be read, nothing while it is made); it hears of rows added and removed.
    void SetThumbnails(ThumbnailLoader* loader);

    /// What a run did to the rows it converted: each result goes to the row of its source, and
    /// rows the run left out keep theirs (converting the failed rows again keeps the others').
    /// Adding or removing rows, and ClearResults (a setting changed), drop them all.
    void SetResults(const RunSummary& summary);
    void ClearResults();
    /// After an undo: rows whose output is gone lose their result; rows whose output the undo
    /// left (each line of `kept` starts with the path of a file it left and a colon) say so.
    void UndoneResults(const std::vector<std::string>& kept);
    /// Why the undo left the row's output, or nothing.
    QString NotUndoneAt(int row) const;
    /// The row's result, or null when it has none.
    const FileResult* ResultAt(int row) const;
    /// The rows whose last result is a failure, ascending.
    std::vector<int> FailedRows() const;
    bool hasResults() const { return !results_.isEmpty(); }

    /// A header click: sorts the whole list by that column in that direction. The size column
    /// cycles width ascending, width descending, height ascending, height descending as the
    /// header flips its direction on every click.
    void SortByColumn(int column, bool ascending);
    /// Orders a newly added block the way the list is currently sorted (nothing when unsorted).
    void SortNewBlock(std::vector<ImageListItem>& block) const;

    int sortColumn() const { return sortColumn_; }
    bool sortAscending() const { return sortAscending_; }
    bool sortedByWidthFlag() const { return sortedByWidth_; }

  private:
    void SortItems(std::vector<ImageListItem>& items, int column, bool ascending,
                   SizeKey key) const;

    void ThumbnailsArrived();

    std::vector<ImageListItem> items_;
    QHash<QString, FileResult> results_;  // by source path
    QHash<QString, QString> notUndone_;   // by source path: why the undo left its output
    ThumbnailLoader* thumbnails_ = nullptr;
    int sortColumn_ = -1;  // -1: the table has no sort order yet
    bool sortAscending_ = true;
    bool sortedByWidth_ = true;
};

}  // namespace tamsel::gui
