/*
 * Shows the monitor's table and its counters line with as little repainting as possible. The view
 * turns a changed range into one rectangle clipped to the viewport, and the delegate then paints
 * the cells in it. The delegate draws plain single-line texts itself and leaves the rest to Qt,
 * with Fits deciding from cached character widths whether a text has room. TFixedLine keeps its
 * label at a fixed size so that a new text causes no layout, and TMonitorCell is a short-lived
 * handle that reads and writes through the model.
 */
#include "MonitorTableView.h"

#include <QAccessible>
#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QResizeEvent>
#include <QtMath>

QString TMonitorCell::text() const { return Model->data(Model->index(Row, Column), Qt::DisplayRole).toString(); }

// The model's answer is dropped: where it refuses the edit, as for columns other than the alias,
// the text simply stays.
void TMonitorCell::setText(const QString& text) { Model->setData(Model->index(Row, Column), text, Qt::EditRole); }

TMonitorTableView::TMonitorTableView(QWidget* parent) : QTableView(parent)
{
    setItemDelegate(new TMonitorCellDelegate(this));
}

int TMonitorTableView::rowCount() const { return model() ? model()->rowCount() : 0; }

// The cell uses the model pointer unchecked, so a model must be set before its text or index is
// asked for.
TMonitorCell TMonitorTableView::item(int row, int column) const { return TMonitorCell(model(), row, column); }

void TMonitorTableView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles)
{
    // Qt's own handling stays for a single cell, which it already repaints alone, for an open
    // editor, which it refreshes from the model, and for accessibility clients, which it notifies.
    if (topLeft == bottomRight || !topLeft.isValid() || !bottomRight.isValid() || state() == EditingState ||
        QAccessible::isActive()) {
        QTableView::dataChanged(topLeft, bottomRight, roles);
        return;
    }
    // Nothing is lost by returning: a widget is painted in full when it is shown again.
    if (!isVisible())
        return;
    const QRect sight = viewport()->rect();
    const int top = rowViewportPosition(topLeft.row());
    // One past the last pixel: a last row at 40 that is 20 high gives 60. QRect built from two
    // points includes both corners, hence the -1 on right and bottom below.
    const int bottom = rowViewportPosition(bottomRight.row()) + rowHeight(bottomRight.row());
    if (bottom < 0 || top > sight.bottom())
        return;
    const int left = columnViewportPosition(topLeft.column());
    const int right = columnViewportPosition(bottomRight.column()) + columnWidth(bottomRight.column());
    const QRect changed = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)).intersected(sight);
    if (!changed.isEmpty())
        viewport()->update(changed);
}

TFixedLine::TFixedLine(QWidget* parent) : QWidget(parent), Text(new QLabel(this))
{
    // A blank stands in so that the size hint measures a line of text; the height is then fixed
    // for good.
    Text->setText(QStringLiteral(" "));
    const int height = Text->sizeHint().height();
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    Text->setFixedSize(0, height);
    // Filling its own background makes the label opaque: a new text repaints the label alone,
    // not the window beneath it as well.
    setAutoFillBackground(true);
    Text->setAutoFillBackground(true);
}

QSize TFixedLine::sizeHint() const { return QSize(400, height()); }

QSize TFixedLine::minimumSizeHint() const { return QSize(0, height()); }

void TFixedLine::resizeEvent(QResizeEvent* event)
{
    // A label of fixed size never asks its parent for a new layout.
    Text->setFixedSize(event->size());
    QWidget::resizeEvent(event);
}

void TMonitorCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // The same text margin as Qt's common style: a frame margin of 2 gives 3, leaving 94 of a 100
    // pixel cell for text.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRect textRect = opt.rect.adjusted(margin, 0, -margin, 0);
    // Text that fits on one line is laid out the same wrapped or not; anything else is the style's.
    const QStyleOptionViewItem::ViewItemFeatures plain = QStyleOptionViewItem::HasDisplay |
                                                         QStyleOptionViewItem::WrapText;
    // Any other feature, such as a check box or an icon, goes to the style. Both line breaks are
    // tested, since the option's text may carry a line separator in place of a newline.
    if ((opt.features & ~plain) != QStyleOptionViewItem::None || (opt.state & QStyle::State_Editing) ||
        opt.text.contains(QChar::LineSeparator) || opt.text.contains(u'\n') ||
        !Fits(opt.text, opt.font, textRect.width())) {
        // Passes the untouched option, because the base class fills in its own copy.
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    painter->save();
    painter->setClipRect(opt.rect);
    // Drawn first, as the panel holds the background and selection that the text lies on.
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);
    if (!opt.text.isEmpty()) {
        const QPalette::ColorGroup group = !(opt.state & QStyle::State_Enabled) ? QPalette::Disabled
                                           : (opt.state & QStyle::State_Active) ? QPalette::Normal
                                                                                : QPalette::Inactive;
        painter->setPen(
            opt.palette.color(group, opt.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
        painter->setFont(opt.font);
        // The line's top on whole pixels, where the style's layout puts it.
        const int lineHeight = qCeil(QFontMetricsF(opt.font).height());
        const QRect line = QStyle::alignedRect(opt.direction, opt.displayAlignment & Qt::AlignVertical_Mask,
                                               QSize(textRect.width(), lineHeight), textRect);
        // Swaps left and right for right-to-left layouts, as drawText is given a plain rectangle
        // and absolute alignment.
        const Qt::Alignment across = QStyle::visualAlignment(opt.direction, opt.displayAlignment) &
                                     Qt::AlignHorizontal_Mask;
        painter->drawText(line, int(across | Qt::AlignTop) | Qt::TextSingleLine, opt.text);
    }
    if (opt.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        // Copies only the part common to all style options; the rectangle and state are then
        // adapted to the focus frame.
        focus.QStyleOption::operator=(opt);
        focus.rect = style->subElementRect(QStyle::SE_ItemViewItemFocusRect, &opt, widget);
        focus.state |= QStyle::State_KeyboardFocusChange | QStyle::State_Item;
        const QPalette::ColorGroup frame = opt.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
        focus.backgroundColor = opt.palette.color(frame, opt.state & QStyle::State_Selected ? QPalette::Highlight
                                                                                            : QPalette::Window);
        style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
    }
    painter->restore();
}

bool TMonitorCellDelegate::Fits(const QString& text, const QFont& font, int width) const
{
    // The table holds one font at a time. A zero width for the digit 0 marks it as not yet filled,
    // which matters when the first font asked for equals the default one.
    if (font != AdvancesFont || Advances[u'0'] == 0) {
        AdvancesFont = font;
        const QFontMetricsF metrics(font);
        for (int c = 0; c < 256; ++c)
            Advances[std::size_t(c)] = metrics.horizontalAdvance(QChar(c));
    }
    qreal sum = 0;
    for (QChar c : text) {
        // The table ends at 255; one character beyond it has the whole text measured instead.
        if (c.unicode() >= 256)
            return QFontMetrics(font).horizontalAdvance(text) <= width;
        sum += Advances[c.unicode()];
    }
    // A margin for kerning and rounding; text near the edge is measured whole.
    if (sum + 2 <= width)
        return true;
    return QFontMetrics(font).horizontalAdvance(text) <= width;
}
