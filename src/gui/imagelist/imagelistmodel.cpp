// The table model over the image list; the orderings themselves are the core's.
#include "imagelist/imagelistmodel.h"

#include <algorithm>

namespace tamsel::gui {

ImageListModel::ImageListModel(QObject* parent) : QAbstractTableModel(parent) {}

int ImageListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

int ImageListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 2;
}

QVariant ImageListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const ImageListItem& item = items_[static_cast<size_t>(index.row())];
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        if (index.column() == kPathColumn) return QString::fromStdString(item.ImageURL.native());
        if (index.column() == kSizeColumn) {
            return QString::asprintf("%.0f x %.0f", static_cast<double>(item.Width),
                                     static_cast<double>(item.Height));
        }
    }
    if (role == Qt::TextAlignmentRole && index.column() == kSizeColumn) {
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    }
    return {};
}

QVariant ImageListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    if (section == kPathColumn) {
        //% "File"
        return qtTrId("ImageURLColumnTitle");
    }
    if (section == kSizeColumn) {
        //% "Size"
        return qtTrId("SizeColumnTitle");
    }
    return {};
}

Qt::ItemFlags ImageListModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    if (index.isValid()) flags |= Qt::ItemIsDragEnabled;
    return flags;
}

std::vector<ImageListItem> ImageListModel::ItemsAt(std::vector<int> rows) const {
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    std::vector<ImageListItem> result;
    for (int row : rows) {
        if (row >= 0 && row < rowCount()) result.push_back(items_[static_cast<size_t>(row)]);
    }
    return result;
}

int ImageListModel::InsertBlock(std::vector<ImageListItem> block, int position) {
    position = std::clamp(position, 0, rowCount());
    if (block.empty()) return position;
    beginInsertRows({}, position, position + static_cast<int>(block.size()) - 1);
    items_.insert(items_.begin() + position, std::make_move_iterator(block.begin()),
                  std::make_move_iterator(block.end()));
    endInsertRows();
    return position;
}

void ImageListModel::RemoveRows(std::vector<int> rows) {
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // From the bottom up, so the rows still to go keep their numbers.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        if (*it < 0 || *it >= rowCount()) continue;
        beginRemoveRows({}, *it, *it);
        items_.erase(items_.begin() + *it);
        endRemoveRows();
    }
}

RowBlock ImageListModel::MoveRows(const std::vector<size_t>& rows, int dropRow) {
    emit layoutAboutToBeChanged();
    const RowBlock block =
        tamsel::MoveRows(items_, rows, static_cast<size_t>(std::max(0, dropRow)));
    emit layoutChanged();
    return block;
}

void ImageListModel::Clear() {
    beginResetModel();
    items_.clear();
    endResetModel();
}

void ImageListModel::SortItems(std::vector<ImageListItem>& items, int column, bool ascending,
                               SizeKey key) const {
    if (column == kPathColumn) {
        std::stable_sort(items.begin(), items.end(), [&](const auto& a, const auto& b) {
            return CompareItemPaths(a, b, ascending) < 0;
        });
    } else if (column == kSizeColumn) {
        // Equal non-zero sizes never compare as "same", which is not a strict weak order; the
        // order among them is left to the sort, so give it one it can rely on.
        std::stable_sort(items.begin(), items.end(), [&](const auto& a, const auto& b) {
            return CompareItemSizes(a, b, key, ascending) < 0 &&
                   CompareItemSizes(b, a, key, ascending) > 0;
        });
    }
}

void ImageListModel::SortByColumn(int column, bool ascending) {
    if (column != kPathColumn && column != kSizeColumn) return;
    SizeKey key = SizeKey::Width;
    if (column == kSizeColumn) {
        // The dimension follows the flag as it was; every descending request flips it, so four
        // clicks run through width up, width down, height up, height down.
        key = sortedByWidth_ ? SizeKey::Width : SizeKey::Height;
        if (!ascending) sortedByWidth_ = !sortedByWidth_;
    }
    sortColumn_ = column;
    sortAscending_ = ascending;
    emit layoutAboutToBeChanged();
    SortItems(items_, column, ascending, key);
    emit layoutChanged();
}

void ImageListModel::SortNewBlock(std::vector<ImageListItem>& block) const {
    if (sortColumn_ < 0 || block.empty()) return;
    // Between requests the list is sorted by width exactly when the flag equals the direction.
    const SizeKey key = sortedByWidth_ == sortAscending_ ? SizeKey::Width : SizeKey::Height;
    SortItems(block, sortColumn_, sortAscending_, key);
}

}  // namespace tamsel::gui
