// Tests of rows moved by a drag within the list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tamsel/imagelist/imagelist.h"

namespace tamsel {
namespace {

std::vector<ImageListItem> List(const std::string& names) {
    std::vector<ImageListItem> list;
    for (char c : names) list.push_back({std::string("/p/") + c + ".jpg", std::nullopt, 4, 3, 72});
    return list;
}

std::string Names(const std::vector<ImageListItem>& list) {
    std::string names;
    for (const ImageListItem& item : list) names += item.ImageURL.stem().string();
    return names;
}

TEST(MoveRows, BlockLandsAboveTheDropRowCountedBeforeTheMove) {
    struct Case {
        std::vector<size_t> rows;
        size_t drop;
        std::string order;
        size_t first;
    };
    const Case cases[] = {
        // Rows 1 and 3 dropped above row 4: two of the block lay above it, so it lands at 2.
        {{1, 3}, 4, "acbde", 2},
        {{3, 1}, 4, "acbde", 2},      // the block keeps list order whatever order the rows came
        {{0}, 5, "bcdea", 4},         // below the last row
        {{4}, 0, "eabcd", 0},         // above the first row
        {{2}, 2, "abcde", 2},         // onto its own place
        {{2}, 3, "abcde", 2},         // just below itself
        {{0, 1, 2}, 1, "abcde", 0},   // into its own middle
        {{1, 1, 3}, 99, "acebd", 3},  // duplicates and a drop past the end
        {{1, 7}, 0, "bacde", 0},      // rows past the end are not there to move
    };
    for (const Case& c : cases) {
        std::vector<ImageListItem> list = List("abcde");
        const RowBlock block = MoveRows(list, c.rows, c.drop);
        EXPECT_EQ(Names(list), c.order) << "drop " << c.drop;
        EXPECT_EQ(block.first, c.first) << "drop " << c.drop;
    }
}

TEST(MoveRows, NothingToMoveChangesNothing) {
    std::vector<ImageListItem> list = List("abc");
    const RowBlock block = MoveRows(list, {}, 1);
    EXPECT_EQ(Names(list), "abc");
    EXPECT_EQ(block.count, 0u);
    std::vector<ImageListItem> empty;
    EXPECT_EQ(MoveRows(empty, {0}, 0).count, 0u);
}

TEST(MoveRows, EqualEntriesMoveByTheirOwnRow) {
    // The same file added twice: dragging the second copy to the top moves that copy, so the
    // two copies end up next to each other.
    std::vector<ImageListItem> list = List("aba");
    const std::vector<size_t> rows = LocateDraggedRows(list, {list[2]}, {2});
    ASSERT_EQ(rows, std::vector<size_t>{2});
    MoveRows(list, rows, 0);
    EXPECT_EQ(Names(list), "aab");
}

TEST(LocateDraggedRows, FollowsEntriesWhenTheListChangedDuringTheDrag) {
    std::vector<ImageListItem> list = List("abcd");
    const std::vector<ImageListItem> dragged = {list[1], list[3]};
    // Unchanged list: the rows as they were.
    EXPECT_EQ(LocateDraggedRows(list, dragged, {1, 3}), (std::vector<size_t>{1, 3}));
    // A row was inserted at the top meanwhile: the entries are found where they are now.
    list.insert(list.begin(), List("x").front());
    EXPECT_EQ(LocateDraggedRows(list, dragged, {1, 3}), (std::vector<size_t>{2, 4}));
    // One of them was removed: only the other is left to move.
    list.erase(list.begin() + 4);
    EXPECT_EQ(LocateDraggedRows(list, dragged, {1, 3}), (std::vector<size_t>{2}));
    // Two equal entries dragged never stand for one row twice.
    std::vector<ImageListItem> twins = List("aa");
    EXPECT_EQ(LocateDraggedRows(twins, {twins[0], twins[1]}, {5, 6}), (std::vector<size_t>{0, 1}));
}

}  // namespace
}  // namespace tamsel
