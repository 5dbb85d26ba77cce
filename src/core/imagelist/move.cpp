// Rows moved within the list by a drag: where the block lands and which rows it takes.
#include <algorithm>

#include "tamsel/imagelist/imagelist.h"

namespace tamsel {

// Reorders the list for a drag, and finds dragged entries again when their rows may have shifted.
// LocateDraggedRows matches entries by equality and returns distinct, ascending rows that MoveRows
// can take as they are. MoveRows rebuilds the list and returns where the block starts and its
// length.
RowBlock MoveRows(std::vector<ImageListItem>& list, std::vector<size_t> rows, size_t dropRow) {
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // Sorted order lets one cut drop every row past the end; with those or duplicates left in, the
    // reserve size below could wrap around.
    rows.erase(std::lower_bound(rows.begin(), rows.end(), list.size()), rows.end());
    dropRow = std::min(dropRow, list.size());
    if (rows.empty()) return {dropRow, 0};

    // The drop row counts the moved rows above it; without them the block goes that much higher.
    const size_t above =
        static_cast<size_t>(std::lower_bound(rows.begin(), rows.end(), dropRow) - rows.begin());
    // Rows 1 and 3 of A B C D E dropped at 4: both lie above, so the target is 2, giving A C B D
    // E.
    const size_t target = dropRow - above;

    std::vector<ImageListItem> block;
    std::vector<ImageListItem> rest;
    block.reserve(rows.size());
    rest.reserve(list.size() - rows.size());
    auto next = rows.begin();
    for (size_t i = 0; i < list.size(); ++i) {
        if (next != rows.end() && *next == i) {
            block.push_back(std::move(list[i]));
            ++next;
        } else {
            rest.push_back(std::move(list[i]));
        }
    }
    rest.insert(rest.begin() + static_cast<std::ptrdiff_t>(target),
                std::make_move_iterator(block.begin()), std::make_move_iterator(block.end()));
    list = std::move(rest);
    return {target, rows.size()};
}

std::vector<size_t> LocateDraggedRows(const std::vector<ImageListItem>& list,
                                      const std::vector<ImageListItem>& dragged,
                                      const std::vector<size_t>& rows) {
    std::vector<bool> taken(list.size(), false);
    std::vector<size_t> found;
    std::vector<const ImageListItem*> moved;  // entries whose row no longer holds them
    for (size_t i = 0; i < dragged.size(); ++i) {
        const size_t row = i < rows.size() ? rows[i] : list.size();
        if (row < list.size() && !taken[row] && list[row] == dragged[i]) {
            taken[row] = true;
            found.push_back(row);
        } else {
            moved.push_back(&dragged[i]);
        }
    }
    // Searched only after entries still in place have claimed their rows, so an equal duplicate
    // cannot take one. An entry without a free match is left out.
    for (const ImageListItem* item : moved) {
        for (size_t row = 0; row < list.size(); ++row) {
            if (!taken[row] && list[row] == *item) {
                taken[row] = true;
                found.push_back(row);
                break;
            }
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace tamsel
