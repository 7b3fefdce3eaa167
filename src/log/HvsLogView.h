// The log view (the main window's CommunicationLog): a virtualized scroll area that paints only
// the visible paragraphs straight from its item list. Nothing is laid out whole: a paragraph
// index (first item, top pixel) is kept up to date as items are appended and trimmed, so a
// million items open and scroll at once. Lines do not wrap; a horizontal scroll bar shows
// what is wider than the window.
#pragma once

#include "HvsLogDocument.h"

#include <QAbstractScrollArea>

#include <functional>
#include <vector>

class QMimeData;
class QPainter;

// A place in the item list: an item (counted from the first item the view ever held, so a
// trim does not move it) and a character offset inside it.
struct TLogPos {
    std::int64_t Item = 0;
    int Offset = 0;
    auto operator<=>(const TLogPos&) const = default;
};

class THvsLogView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit THvsLogView(QWidget* parent = nullptr);
    ~THvsLogView() override;

    // The style sheet is the owner's (the main window's RVStyle1); without one the view uses its
    // own copy of RVStyle1Sheet(). The sheet must outlive the view or be reset.
    void SetStyleSheet(TLogStyleSheet* sheet);
    TLogStyleSheet& Style();

    // The document. After changing Items() other than through the calls below, call Format().
    const TLogItemList& Items() const { return Doc; }
    TLogItemList& Items() { return Doc; }
    int ItemCount() const { return int(Doc.size()); }

    void AddText(const QString& text, int textStyle, int firstParaStyle, int furtherParaStyle);
    void DeleteFirstItems(int count);   // incremental, keeps the index
    void Clear();                       // empties the document
    // The paragraph index is kept up to date by the calls above, so Format() only refreshes
    // the scroll bars and repaints; Rebuild() indexes the whole list again after Items() was
    // changed directly or the style sheet grew.
    void Format();
    void Rebuild();

    // Scroll positions in pixels.
    int VScrollStep() const;
    void ScrollTo(std::int64_t y);   // clamped to the end
    int DocumentHeight() const;

    // Selection over items; SelectItems(a, b) selects from the start of item a to the start of b.
    void SelectItems(int first, int pastLast);
    void SelectAll();
    bool SelectionExists() const;
    TLogItemList SelectedItems() const;
    // Copies of the items from the start of item first to the start of item pastLast.
    TLogItemList CopyItems(int first, int pastLast) const;
    QString SelectedText() const;

    // Puts the selection on the clipboard as plain text, RTF and the native format.
    void CopySelection();
    // The clipboard data of an item list (the MIME types below).
    static QMimeData* MimeFor(const TLogItemList& items, const TLogStyleSheet& sheet);

    // Called by the context menu's "&Copy"; the owner of the view sets it (the log document's
    // Copy). Without it the view copies itself.
    std::function<void()> OnCopyCommand;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void contextMenuEvent(QContextMenuEvent*) override;

private:
    struct TPara {
        std::int64_t FirstItem;   // absolute item number
        std::int64_t Top;         // absolute pixel
        int Height;
    };
    int ItemHeight(const TLogItem& item) const;
    int StyleHeight(int style) const;
    const QFont& StyleFont(int style) const;
    void ResetStyleCache() const;
    void AppendIndex(std::size_t fromIndex);
    void UpdateScrollBars();
    std::size_t ParaAtY(std::int64_t y) const;     // index into Paras
    std::size_t ParaEnd(std::size_t para) const;   // index into Doc past the paragraph's items
    TLogPos HitTest(const QPoint& viewportPoint) const;
    std::int64_t ContentY(int viewportY) const;
    void ClampSelection();
    TLogItemList ItemsBetween(TLogPos from, TLogPos to) const;
    int ItemLength(const TLogItem& item) const;
    // One paragraph: its items measured, placed by its alignment, then painted one by one.
    void PaintPara(QPainter& p, std::size_t para, int top);
    struct TRun;
    // The items' places and widths from the paragraph's left; the highest ascent of its text.
    int MeasureRuns(std::size_t first, std::size_t end, std::vector<TRun>& runs, int& ascent) const;
    int AlignmentShift(std::size_t first, int width) const;
    void PaintTable(QPainter& p, const TLogItem& item, int x, int top, int width, bool selected) const;
    void PaintText(QPainter& p, const TLogItem& item, int x, int top, int height, int ascent, int width, int selFrom,
                   int selTo) const;
    void CopyOrCommand();

    TLogItemList Doc;
    std::deque<TPara> Paras;
    std::int64_t ItemBase = 0;   // absolute number of Doc[0]
    TLogStyleSheet OwnSheet;
    TLogStyleSheet* Sheet = nullptr;
    mutable std::vector<QFont> Fonts;
    mutable std::vector<int> Heights;
    mutable std::vector<int> Ascents;
    int WidestSeen = 0;
    TLogPos SelAnchor, SelCaret;
    bool Selecting = false;
    static constexpr int Margin = 4;
    static constexpr int CellWidth = 160;
};

// MIME type of the native format on the clipboard.
inline constexpr const char* LogNativeMime = "application/x-wirecheck-richview";
