// How the list's cells are drawn: the thumbnails in a column of one width, so that the names line
// up; the name whole over its folder, which gives way in the middle of its path; the result's
// outcome and size change first, the rest elided after them.
#pragma once

#include <QStyledItemDelegate>

namespace tamsel::gui {

/// The image table's delegate. GUI thread.
class ImageListDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    /// Thumbnails are drawn centred in a square of `side` pixels.
    ImageListDelegate(int side, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

    /// The lines of a path cell as drawn in `width` pixels: the name elided at its end only when
    /// it alone is wider, the folder elided in its middle.
    static QStringList FitPathLines(const QString& text, const QFontMetrics& metrics, int width);

  private:
    int side_;
};

}  // namespace tamsel::gui
