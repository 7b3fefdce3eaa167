// The view of a monitor's table and the line of counters above it. The view repaints only the
// cells a model signals as changed, whatever the range; the counters line changes its text
// without asking the window to lay itself out again.
#pragma once

#include <array>

#include <QFont>
#include <QLabel>
#include <QStyledItemDelegate>
#include <QTableView>

class TMonitorTableModel;

// One cell, read and written through the model (the alias column takes text; the others are the
// monitor's). Used as `view->item(row, column)->text()`.
class TMonitorCell {
public:
    TMonitorCell(QAbstractItemModel* model, int row, int column) : Model(model), Row(row), Column(column) {}
    QString text() const;
    void setText(const QString& text);
    QModelIndex index() const { return Model->index(Row, Column); }
    TMonitorCell* operator->() { return this; }
    const TMonitorCell* operator->() const { return this; }

private:
    QAbstractItemModel* Model;
    int Row;
    int Column;
};

class TMonitorTableView : public QTableView {
    Q_OBJECT

public:
    explicit TMonitorTableView(QWidget* parent = nullptr);

    int rowCount() const;
    TMonitorCell item(int row, int column) const;
    QRect visualItemRect(const TMonitorCell& cell) const { return visualRect(cell.index()); }

protected:
    // Qt repaints the whole viewport for a range of more than one cell; this repaints the
    // range's cells that are in sight.
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
};

// A line of text of one fixed height that takes the width it is given: a new text repaints the
// line and nothing else (a label in a layout has the whole window laid out again for each).
class TFixedLine : public QWidget {
    Q_OBJECT

public:
    explicit TFixedLine(QWidget* parent = nullptr);
    QLabel* Label() const { return Text; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* Text;
};

// Paints a text cell as the style's item delegate does (panel, selection, text colour, margins,
// elision, focus frame) without the style's two text layouts per cell. Cells with a check box or
// an icon, and text that does not fit on one line, go to the style's own painting.
class TMonitorCellDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    // Whether the text surely fits the width, from the advances of its Latin-1 characters (cached
    // for the font); measuring each cell's text would shape it once more.
    bool Fits(const QString& text, const QFont& font, int width) const;

    mutable QFont AdvancesFont;
    mutable std::array<qreal, 256> Advances{};
};
