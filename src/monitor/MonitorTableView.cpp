#include "MonitorTableView.h"

#include <QAccessible>
#include <QResizeEvent>

QString TMonitorCell::text() const { return Model->data(Model->index(Row, Column), Qt::DisplayRole).toString(); }

void TMonitorCell::setText(const QString& text) { Model->setData(Model->index(Row, Column), text, Qt::EditRole); }

TMonitorTableView::TMonitorTableView(QWidget* parent) : QTableView(parent) {}

int TMonitorTableView::rowCount() const { return model() ? model()->rowCount() : 0; }

TMonitorCell TMonitorTableView::item(int row, int column) const { return TMonitorCell(model(), row, column); }

void TMonitorTableView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles)
{
    if (topLeft == bottomRight || !topLeft.isValid() || !bottomRight.isValid() || state() == EditingState ||
        QAccessible::isActive()) {
        QTableView::dataChanged(topLeft, bottomRight, roles);
        return;
    }
    if (!isVisible())
        return;
    const QRect sight = viewport()->rect();
    const int top = rowViewportPosition(topLeft.row());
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
    Text->setText(QStringLiteral(" "));
    const int height = Text->sizeHint().height();
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    Text->setFixedSize(0, height);
    // Opaque: a new text repaints the label alone, not the window beneath it as well.
    setAutoFillBackground(true);
    Text->setAutoFillBackground(true);
    Text->setAttribute(Qt::WA_OpaquePaintEvent);
}

QSize TFixedLine::sizeHint() const { return QSize(400, height()); }

QSize TFixedLine::minimumSizeHint() const { return QSize(0, height()); }

void TFixedLine::resizeEvent(QResizeEvent* event)
{
    // A label of fixed size never asks its parent for a new layout.
    Text->setFixedSize(event->size());
    QWidget::resizeEvent(event);
}
