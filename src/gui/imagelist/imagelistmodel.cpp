// The table model over the image list; the orderings themselves are the core's.
#include "imagelist/imagelistmodel.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QStyle>
#include <algorithm>

#include "imagelist/thumbnailloader.h"
#include "shell/texts.h"
#include "tamsel/util/units.h"

namespace tamsel::gui {

// Presents the image list as a three-column table and keeps run results and thumbnails in step
// with it. Results and undo leftovers are keyed by path text, not row, so sorting and moving rows
// leave them valid, while inserting or removing rows drops them all. Every change to the entries
// is wrapped in the matching begin/end or layout signals, so views never read a half-changed list.
// SortByColumn records the column, direction and size dimension, from which SortNewBlock later
// works out how to order a further block.
ImageListModel::ImageListModel(QObject* parent) : QAbstractTableModel(parent) {}

int ImageListModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells in a table have no children.
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

int ImageListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 3;
}

namespace {

QString Path(const std::filesystem::path& path) {
    return QString::fromStdString(path.native());
}

QString ResultText(const FileResult& result) {
    if (result.state == FileResult::State::Failed) {
        //% "Failed: %1"
        return qtTrId("ResultFailed").arg(ReasonText(result.error));
    }
    // Every state other than Failed and Converted reads as skipped, here and in the tooltip.
    if (result.state != FileResult::State::Converted) {
        //% "Skipped"
        return qtTrId("ResultSkipped");
    }
    // What matters most comes first, the size change; the output's name after it is what gives
    // way in a narrow column (the tooltip has it all).
    QString change = QString::fromStdString(ByteChangeText(result.bytesBefore, result.bytesAfter));
    if (result.qualityUsed > 0) {
        //% "%1 at quality %2"
        change = qtTrId("ResultAtQuality").arg(change).arg(result.qualityUsed);
    }
    //% "%1 · %2"
    return qtTrId("ResultConverted").arg(change, Path(result.output.filename()));
}

QString ResultToolTip(const FileResult& result) {
    if (result.state == FileResult::State::Failed) {
        //% "Not converted: %1"
        return qtTrId("ResultFailedToolTip").arg(ReasonText(result.error));
    }
    if (result.state != FileResult::State::Converted) {
        // A skipped file's note, when there is one, replaces the general word.
        return result.note.empty() ? qtTrId("ResultSkipped") : QString::fromStdString(result.note);
    }
    //% "Converted to %1\n%2 bytes before, %3 bytes after (%4)"
    QString text =
        qtTrId("ResultConvertedToolTip")
            .arg(Path(result.output))
            .arg(result.bytesBefore)
            .arg(result.bytesAfter)
            .arg(QString::fromStdString(ByteChangeText(result.bytesBefore, result.bytesAfter)));
    if (result.qualityUsed > 0) {
        //% "Quality %1, chosen to keep the file within the largest file size"
        text += QLatin1Char('\n') + qtTrId("ResultQualityToolTip").arg(result.qualityUsed);
    }
    if (!result.optimization.warning.empty())
        text += QLatin1Char('\n') + QString::fromStdString(result.optimization.warning);
    if (!result.note.empty()) text += QLatin1Char('\n') + QString::fromStdString(result.note);
    return text;
}

}  // namespace

QVariant ImageListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const ImageListItem& item = items_[static_cast<size_t>(index.row())];
    const QString path = Path(item.ImageURL);
    // Answered before the column checks, so a cell in any column gives its row's path.
    if (role == kPathRole) return path;
    if (index.column() == kPathColumn) {
        // The name over its folder; the whole path when the pointer rests on it.
        if (role == Qt::DisplayRole) {
            return Path(item.ImageURL.filename()) + QLatin1Char('\n') +
                   Path(item.ImageURL.parent_path());
        }
        if (role == Qt::ToolTipRole) return path;
        if (role == Qt::DecorationRole && thumbnails_) {
            QImage image;
            if (thumbnails_->Thumbnail(path, &image) == ThumbnailLoader::State::Failed)
                return QApplication::style()->standardIcon(QStyle::SP_FileIcon);
            // Ready, or the previous screen's size until the new one comes.
            if (!image.isNull()) return image;
            // No picture yet: the cell stays bare until ThumbnailsArrived announces the column
            // again.
            return {};
        }
    }
    if (index.column() == kResultColumn) {
        auto it = results_.constFind(path);
        // A row without a result shows nothing, even before the undo leftovers are looked at.
        if (it == results_.constEnd()) return {};
        const auto kept = notUndone_.constFind(path);
        // An output the undo left behind takes over text, tooltip and icon, hiding the result that
        // is still stored.
        if (kept != notUndone_.constEnd()) {
            //% "Not undone"
            if (role == Qt::DisplayRole) return qtTrId("ResultNotUndone");
            //% "The undo left this output: %1"
            if (role == Qt::ToolTipRole) return qtTrId("ResultNotUndoneToolTip").arg(*kept);
            if (role == Qt::DecorationRole)
                return QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
            return {};
        }
        if (role == Qt::DisplayRole) return ResultText(*it);
        if (role == Qt::ToolTipRole) return ResultToolTip(*it);
        if (role == Qt::DecorationRole && it->state == FileResult::State::Failed)
            return QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
        return {};
    }
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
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
    if (section == kResultColumn) {
        //% "Result"
        return qtTrId("ResultColumnTitle");
    }
    return {};
}

Qt::ItemFlags ImageListModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    // The view starts drags only from items with this flag. No drop flag is added, because
    // ImageTableView decides about drops itself.
    if (index.isValid()) flags |= Qt::ItemIsDragEnabled;
    return flags;
}

// Returns the entries in list order, whatever order the rows came in: {4, 1, 4, 99} on a list of
// five gives entries 1 and 4. ImageTableView::CreateDragData filters its row numbers the same way,
// which keeps rows and entries paired by index.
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
    // A position past the end appends: 99 on a list of five becomes 5, and that is the value
    // returned.
    position = std::clamp(position, 0, rowCount());
    // An empty block would announce a range whose last row lies before its first; leaving here
    // also keeps the results.
    if (block.empty()) return position;
    // The last row is inclusive: three entries at position 2 are announced as rows 2 to 4.
    beginInsertRows({}, position, position + static_cast<int>(block.size()) - 1);
    std::vector<std::filesystem::path> added;
    // The paths are copied now because the insertion below moves the entries out of the block.
    for (const ImageListItem& item : block) added.push_back(item.ImageURL);
    items_.insert(items_.begin() + position, std::make_move_iterator(block.begin()),
                  std::make_move_iterator(block.end()));
    endInsertRows();
    ClearResults();
    if (thumbnails_) thumbnails_->Request(added);
    return position;
}

bool ImageListModel::ReorderBlock(int first, std::vector<ImageListItem> block) {
    // The sign is tested first, since a negative number would wrap when added to the unsigned
    // size. On five entries, first 3 with a block of three reaches 6 and is refused.
    if (first < 0 || first + block.size() > items_.size()) return false;
    std::vector<std::filesystem::path> now, wanted;
    for (size_t i = 0; i < block.size(); ++i) {
        now.push_back(items_[static_cast<size_t>(first) + i].ImageURL);
        wanted.push_back(block[i].ImageURL);
    }
    std::sort(now.begin(), now.end());
    std::sort(wanted.begin(), wanted.end());
    // The block must hold the same paths as the rows it replaces, duplicates included. Otherwise
    // the list is left untouched; this is what lets the results and thumbnails stay as they are.
    if (now != wanted) return false;
    emit layoutAboutToBeChanged();
    std::move(block.begin(), block.end(), items_.begin() + first);
    emit layoutChanged();
    return true;
}

void ImageListModel::RemoveRows(std::vector<int> rows) {
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // From the bottom up, so the rows still to go keep their numbers.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        // Rows out of range are passed over, but the results are cleared below even when nothing
        // was removed.
        if (*it < 0 || *it >= rowCount()) continue;
        beginRemoveRows({}, *it, *it);
        items_.erase(items_.begin() + *it);
        endRemoveRows();
    }
    ClearResults();
    // Runs after the removals, so the loader is given only the paths still listed.
    if (thumbnails_) thumbnails_->Retain(Paths());
}

RowBlock ImageListModel::MoveRows(const std::vector<size_t>& rows, int dropRow) {
    emit layoutAboutToBeChanged();
    // A negative drop row is raised to 0, as it would turn into a huge unsigned number. Persistent
    // indexes are not remapped, so a caller that wants the selection to follow uses the returned
    // block, as ImageTableView::dropEvent does.
    const RowBlock block =
        tamsel::MoveRows(items_, rows, static_cast<size_t>(std::max(0, dropRow)));
    emit layoutChanged();
    return block;
}

void ImageListModel::Clear() {
    beginResetModel();
    items_.clear();
    // Cleared inside the reset, so no separate dataChanged is needed. The sort column and
    // direction survive, and SortNewBlock still follows them for the next block.
    results_.clear();
    notUndone_.clear();
    endResetModel();
    if (thumbnails_) thumbnails_->Retain({});
}

std::vector<std::filesystem::path> ImageListModel::Paths() const {
    std::vector<std::filesystem::path> paths;
    paths.reserve(items_.size());
    for (const ImageListItem& item : items_) paths.push_back(item.ImageURL);
    return paths;
}

void ImageListModel::SetThumbnails(ThumbnailLoader* loader) {
    thumbnails_ = loader;
    // Connected before the request, so no arrival can be missed. The loader must not be null, as
    // it is used at once.
    connect(loader, &ThumbnailLoader::thumbnailsReady, this, &ImageListModel::ThumbnailsArrived);
    loader->Request(Paths());
}

void ImageListModel::ThumbnailsArrived() {
    // The view repaints only the rows on screen.
    if (!items_.empty())
        emit dataChanged(index(0, kPathColumn), index(rowCount() - 1, kPathColumn),
                         {Qt::DecorationRole});
}

void ImageListModel::SetResults(const RunSummary& summary) {
    for (const FileResult& result : summary.results) {
        // Results add to those of earlier runs: a source seen again gets the newer result and
        // loses its undo mark, and other sources keep theirs.
        results_.insert(Path(result.source), result);
        notUndone_.remove(Path(result.source));
    }
    if (!items_.empty())
        emit dataChanged(index(0, kResultColumn), index(rowCount() - 1, kResultColumn));
}

void ImageListModel::ClearResults() {
    // Checking one table is enough: undo marks are only made for paths that have a result, and go
    // when that result goes.
    if (results_.isEmpty()) return;
    results_.clear();
    notUndone_.clear();
    if (!items_.empty())
        emit dataChanged(index(0, kResultColumn), index(rowCount() - 1, kResultColumn));
}

// Sorts the converted results after an undo into three: named in `kept`, so marked as not undone;
// output gone, so the result is dropped; output still there but not named, so left alone. Failed
// and skipped results stay.
void ImageListModel::UndoneResults(const std::vector<std::string>& kept) {
    for (auto it = results_.begin(); it != results_.end();) {
        if (it->state != FileResult::State::Converted || it->output.empty()) {
            ++it;
            continue;
        }
        // The colon ends the path: for "/a/b.jpg" a line starting "/a/b.jpg:" matches, while one
        // starting "/a/b.jpg2:" does not.
        const std::string prefix = it->output.string() + ":";
        auto line = std::find_if(kept.begin(), kept.end(), [&](const std::string& l) {
            return l.compare(0, prefix.size(), prefix) == 0;
        });
        if (line != kept.end()) {
            notUndone_.insert(it.key(), QString::fromStdString(*line));
            ++it;
            continue;
        }
        std::error_code error;
        // Only a definite absence counts as undone. When the check itself fails, for instance in a
        // folder that cannot be read, the result is kept.
        if (!std::filesystem::exists(it->output, error) && !error) {
            notUndone_.remove(it.key());
            // erase already returns the next entry, so this branch must not advance again.
            it = results_.erase(it);
        } else {
            ++it;  // an output of another run: this undo did not concern it
        }
    }
    if (!items_.empty())
        emit dataChanged(index(0, kResultColumn), index(rowCount() - 1, kResultColumn));
}

QString ImageListModel::NotUndoneAt(int row) const {
    if (row < 0 || row >= rowCount()) return {};
    // Empty both for a row out of range and for a row with no undo mark.
    return notUndone_.value(Path(items_[static_cast<size_t>(row)].ImageURL));
}

const FileResult* ImageListModel::ResultAt(int row) const {
    if (row < 0 || row >= rowCount()) return nullptr;
    auto it = results_.constFind(Path(items_[static_cast<size_t>(row)].ImageURL));
    // The pointer leads into the stored results, so use it before they next change. Rows with the
    // same path share one result.
    return it == results_.constEnd() ? nullptr : &*it;
}

std::vector<int> ImageListModel::FailedRows() const {
    std::vector<int> rows;
    // Walks rows instead of results, so the numbers ascend and results whose source is no longer
    // listed are ignored.
    for (int row = 0; row < rowCount(); ++row) {
        const FileResult* result = ResultAt(row);
        if (result && result->state == FileResult::State::Failed) rows.push_back(row);
    }
    return rows;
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
            // Both directions must agree before one entry goes first. If two equal widths compare
            // as -1 either way, the second test fails both times, so they count as equal and the
            // stable sort keeps their order.
            return CompareItemSizes(a, b, key, ascending) < 0 &&
                   CompareItemSizes(b, a, key, ascending) > 0;
        });
    }
}

void ImageListModel::SortByColumn(int column, bool ascending) {
    // A request for the result column changes neither the order nor the remembered sort.
    if (column != kPathColumn && column != kSizeColumn) return;
    SizeKey key = SizeKey::Width;
    if (column == kSizeColumn) {
        // The dimension follows the flag as it was; every descending request flips it, so four
        // clicks run through width up, width down, height up, height down.
        key = sortedByWidth_ ? SizeKey::Width : SizeKey::Height;
        // Flipped after the key was read: with the flag true, a descending request still sorts by
        // width, and the next ascending one sorts by height.
        if (!ascending) sortedByWidth_ = !sortedByWidth_;
    }
    sortColumn_ = column;
    sortAscending_ = ascending;
    emit layoutAboutToBeChanged();
    SortItems(items_, column, ascending, key);
    emit layoutChanged();
}

void ImageListModel::SortNewBlock(std::vector<ImageListItem>& block) const {
    // A negative column means there is no sort to follow, so the block keeps the order it came in.
    if (sortColumn_ < 0 || block.empty()) return;
    // Between requests the list is sorted by width exactly when the flag equals the direction.
    const SizeKey key = sortedByWidth_ == sortAscending_ ? SizeKey::Width : SizeKey::Height;
    // Width descending leaves the flag false and the direction false, which are equal, so width is
    // used again; height ascending leaves false and true, so height. For the path column the key
    // has no effect.
    SortItems(block, sortColumn_, sortAscending_, key);
}

}  // namespace tamsel::gui
