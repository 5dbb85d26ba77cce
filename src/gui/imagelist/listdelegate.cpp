// The image table's cells.
#include "imagelist/listdelegate.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPainter>

#include "imagelist/imagelistmodel.h"

namespace tamsel::gui {

// Draws the cells of the image table. The style paints the size and result columns whole; for the
// path column it paints the background, selection and focus, and the thumbnail or icon and the
// text are then drawn over that. What to draw is asked of the model through the index on every
// paint, so the delegate keeps no state beyond the side of the thumbnail square.
ImageListDelegate::ImageListDelegate(int side, QObject* parent)
    : QStyledItemDelegate(parent), side_(side) {}

// Each line is cut on its own: a name that fits stays whole however long the folder under it is,
// and a cut folder keeps both its start and its end.
QStringList ImageListDelegate::FitPathLines(const QString& text, const QFontMetrics& metrics,
                                            int width) {
    QStringList lines = text.split(QLatin1Char('\n'));
    if (lines.isEmpty()) return lines;
    lines[0] = metrics.elidedText(lines[0], Qt::ElideRight, width);
    for (qsizetype i = 1; i < lines.size(); ++i)
        lines[i] = metrics.elidedText(lines[i], Qt::ElideMiddle, width);
    return lines;
}

void ImageListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    if (index.column() == ImageListModel::kResultColumn) {
        // The outcome and the size change come first: what gives way is the rest.
        opt.textElideMode = Qt::ElideRight;
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
        return;
    }
    if (index.column() != ImageListModel::kPathColumn) {
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
        return;
    }
    // The background, selection and focus as the style draws them; the thumbnail and the text
    // here.
    // The model's own text: the style's copy has its line breaks turned into line separators.
    const QString text = index.data(Qt::DisplayRole).toString();
    // Saved before the option is emptied for the style, because the icon branch below still needs
    // it.
    const QIcon icon = opt.icon;
    opt.text.clear();
    opt.icon = QIcon();
    opt.features &= ~QStyleOptionViewItem::HasDecoration;
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    constexpr int kMargin = 4;
    // With a side of 48 in a row 60 high, the square starts 4 pixels from the left and 6 from the
    // top.
    const QRect square(opt.rect.left() + kMargin, opt.rect.top() + (opt.rect.height() - side_) / 2,
                       side_, side_);
    const QVariant decoration = index.data(Qt::DecorationRole);
    if (decoration.canConvert<QImage>() && !decoration.value<QImage>().isNull()) {
        const QImage image = decoration.value<QImage>();
        // Device-independent size, so a high-resolution image is measured in the same units as the
        // square. An image of 96 by 48 in a side of 48 shrinks to 48 by 24 and sits 12 below the
        // square's top; a smaller one is centred without being enlarged.
        QSizeF size = image.deviceIndependentSize();
        if (size.width() > side_ || size.height() > side_)
            size.scale(side_, side_, Qt::KeepAspectRatio);
        const QRectF target(square.left() + (side_ - size.width()) / 2.0,
                            square.top() + (side_ - size.height()) / 2.0, size.width(),
                            size.height());
        painter->save();
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawImage(target, image);
        painter->restore();
    } else if (!icon.isNull()) {
        // A quarter is taken off each edge, so a side of 48 leaves a 24 pixel icon in the middle.
        icon.paint(painter, square.adjusted(side_ / 4, side_ / 4, -side_ / 4, -side_ / 4));
    } else if (decoration.canConvert<QIcon>()) {
        decoration.value<QIcon>().paint(
            painter, square.adjusted(side_ / 4, side_ / 4, -side_ / 4, -side_ / 4));
    }

    // The text starts at the same place whether or not there is a thumbnail: with a side of 48 and
    // a cell at 0, the square ends at pixel 51 and the text begins at 59.
    const QRect textRect =
        opt.rect.adjusted(square.right() - opt.rect.left() + 2 * kMargin, 0, -kMargin, 0);
    if (textRect.width() <= 0) return;
    const QFontMetrics metrics(opt.font);
    const QStringList lines = FitPathLines(text, metrics, textRect.width());
    const bool selected = opt.state & QStyle::State_Selected;
    const QPalette::ColorGroup group = !(opt.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (opt.state & QStyle::State_Active) ? QPalette::Normal
                                                                            : QPalette::Inactive;
    painter->save();
    painter->setFont(opt.font);
    painter->setPen(
        opt.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip,
                      lines.join(QLatin1Char('\n')));
    painter->restore();
}

}  // namespace tamsel::gui
