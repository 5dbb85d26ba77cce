// The table's path and size orderings of list entries.
#include <algorithm>

#include "tamsel/imagelist/imagelist.h"
#include "tamsel/util/util.h"

namespace tamsel {

int CompareItemPaths(const ImageListItem& a, const ImageListItem& b, bool ascending) {
    // Entries without a path go last whichever the direction.
    const bool aMissing = a.ImageURL.empty(), bMissing = b.ImageURL.empty();
    if (aMissing || bMissing) return aMissing == bMissing ? 0 : (aMissing ? 1 : -1);
    int r = CompareFileNames(a.ImageURL.parent_path().native(), b.ImageURL.parent_path().native());
    if (r == 0)
        r = CompareFileNames(a.ImageURL.filename().native(), b.ImageURL.filename().native());
    return ascending ? r : -r;
}

int CompareItemSizes(const ImageListItem& a, const ImageListItem& b, SizeKey key, bool ascending) {
    const float x = key == SizeKey::Width ? a.Width : a.Height;
    const float y = key == SizeKey::Width ? b.Width : b.Height;
    if (x != 0 && y != 0) {
        // Equal sizes are never "same": the first compared counts as the smaller. That makes this
        // a three-way answer for one pair, not an ordering a sort algorithm may rely on.
        const int c = x > y ? 1 : -1;
        return ascending ? c : -c;
    }
    if (x != 0) return -1;  // unknown sizes go last in both directions
    return y != 0 ? 1 : 0;
}

void SortItemsByPath(std::vector<ImageListItem>& items, bool ascending) {
    // The path comparison is a total order (names equal but for case still differ), so it is a
    // valid ordering for the sort.
    std::stable_sort(items.begin(), items.end(),
                     [ascending](const ImageListItem& a, const ImageListItem& b) {
                         return CompareItemPaths(a, b, ascending) < 0;
                     });
}

}  // namespace tamsel
