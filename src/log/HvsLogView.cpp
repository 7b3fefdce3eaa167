/*
 * Paints a list of log items in a scroll area and lets mouse and keys select and copy them. Paras
 * indexes the items by paragraph with a top and a height, and painting, hit tests and scrolling go
 * through it. Item numbers in the index and the selection go on counting when items at the front
 * are deleted, so ItemBase is subtracted to reach Doc, and the first paragraph's Top to reach
 * scroll positions. Fonts and heights are cached by style until Rebuild. Adding text extends the
 * index but leaves the scroll range to a later Format or ScrollTo.
 */
#include "HvsLogView.h"

#include "HvsLogNative.h"
#include "HvsRtf.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

THvsLogView::THvsLogView(QWidget* parent) : QAbstractScrollArea(parent), OwnSheet(RVStyle1Sheet()), Sheet(&OwnSheet)
{
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setAutoFillBackground(true);
    QPalette pal = viewport()->palette();
    // The viewport fills itself with its Window colour, so this gives it the background of a text
    // field.
    pal.setColor(QPalette::Window, pal.color(QPalette::Base));
    viewport()->setPalette(pal);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(), qOverload<>(&QWidget::update));
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, viewport(), qOverload<>(&QWidget::update));
}

THvsLogView::~THvsLogView() = default;

void THvsLogView::SetStyleSheet(TLogStyleSheet* sheet)
{
    // A null sheet goes back to the view's own one, so Sheet always points somewhere. A sheet
    // given here is used in place, not copied, and must live as long as the view uses it.
    Sheet = sheet ? sheet : &OwnSheet;
    Rebuild();
}

// A change made to a style through this reference reaches the cached fonts and the paragraph
// heights at the next Rebuild.
TLogStyleSheet& THvsLogView::Style() { return *Sheet; }

// ---- fonts and heights -------------------------------------------------------------------

void THvsLogView::ResetStyleCache() const
{
    // The three caches share the style number as index and are filled together, so they are
    // emptied together too.
    Fonts.clear();
    Heights.clear();
    Ascents.clear();
}

// Gives the font of a style; a number outside the sheet counts as style 0.
const QFont& THvsLogView::StyleFont(int style) const
{
    if (style < 0 || std::size_t(style) >= Sheet->TextStyles.size())
        style = 0;
    // Fills the caches in order up to the style asked for: with two styles cached and style 4
    // wanted, styles 2, 3 and 4 are added.
    while (Fonts.size() <= std::size_t(style)) {
        const TTextStyle& s = Sheet->Text(int(Fonts.size()));
        QFont f(s.FontName);
        // Qt does not accept a point size of zero or less.
        f.setPointSizeF(std::clamp(s.Size, 1.0, 400.0));
        f.setBold(s.Attributes & faBold);
        f.setItalic(s.Attributes & faItalic);
        f.setUnderline(s.Attributes & faUnderline);
        f.setStrikeOut(s.Attributes & faStrikeOut);
        const QFontMetrics m(f);
        Fonts.push_back(f);
        Heights.push_back(m.height());
        Ascents.push_back(m.ascent());
    }
    return Fonts[std::size_t(style)];
}

int THvsLogView::StyleHeight(int style) const
{
    if (style < 0 || std::size_t(style) >= Sheet->TextStyles.size())
        style = 0;
    // StyleFont is called here for its side effect: it also fills Heights.
    if (std::size_t(style) >= Heights.size())
        StyleFont(style);
    return Heights.empty() ? 16 : Heights[std::size_t(style)];
}

// A tab has no height of its own and gives 0, which AppendIndex replaces when nothing else in the
// paragraph has one. A table is the sum of its rows, each as high as its highest text plus 2:
// texts of 16 and 20 make a row of 22. PaintTable must work out the same row heights, or rows
// would run into the next paragraph.
int THvsLogView::ItemHeight(const TLogItem& item) const
{
    if (item.IsText())
        return StyleHeight(item.StyleNo);
    if (item.StyleNo == rvsTable && item.Table) {
        int h = 0;
        for (const auto& row : item.Table->Rows) {
            int rowH = StyleHeight(0);
            for (const auto& cell : row)
                if (cell)
                    for (const TLogItem& i : cell->Items)
                        if (i.IsText())
                            rowH = std::max(rowH, StyleHeight(i.StyleNo));
            h += rowH + 2;
        }
        return std::max(h, StyleHeight(0));
    }
    return 0;
}

// Anything but text counts as one position long: offset 0 is before it and offset 1 behind it.
int THvsLogView::ItemLength(const TLogItem& item) const { return item.IsText() ? int(item.Text.size()) : 1; }

// ---- the paragraph index -----------------------------------------------------------------

void THvsLogView::AppendIndex(std::size_t fromIndex)
{
    // Extends the index by the items from fromIndex on. An item that starts no paragraph joins the
    // last one and can make it higher; as no paragraph follows that one yet, no other Top has to
    // move.
    for (std::size_t i = fromIndex; i < Doc.size(); ++i) {
        const TLogItem& item = Doc[i];
        // The very first item opens a paragraph even without ParaStart, so Paras.back() below
        // exists.
        if (Paras.empty() || item.ParaStart) {
            // The height must be settled before the next Top is worked out from it, or the two
            // paragraphs would overlap.
            if (!Paras.empty() && Paras.back().Height == 0)
                Paras.back().Height = StyleHeight(0);
            const std::int64_t top = Paras.empty() ? 0 : Paras.back().Top + Paras.back().Height;
            Paras.push_back({ItemBase + std::int64_t(i), top, 0});
        }
        Paras.back().Height = std::max(Paras.back().Height, ItemHeight(item));
    }
    // Gives the last paragraph its height if it has none yet; those before it were settled when
    // the next one began.
    for (std::size_t p = Paras.empty() ? 0 : Paras.size() - 1; p < Paras.size(); ++p)
        if (Paras[p].Height == 0)
            Paras[p].Height = StyleHeight(0);
}

void THvsLogView::Rebuild()
{
    // The caches go first, as the heights of the new index are taken from them. ItemBase stays, so
    // the selection still names the same items, while the tops start again at 0.
    ResetStyleCache();
    Paras.clear();
    AppendIndex(0);
    // Paragraphs made only of tabs have no height of their own.
    for (auto& p : Paras)
        if (p.Height == 0)
            p.Height = StyleHeight(0);
    std::int64_t top = 0;
    for (auto& p : Paras) {
        p.Top = top;
        top += p.Height;
    }
    ClampSelection();
    Format();
}

void THvsLogView::Format()
{
    UpdateScrollBars();
    viewport()->update();
}

int THvsLogView::DocumentHeight() const
{
    if (Paras.empty())
        return 0;
    // After a deletion at the front the first Top is no longer 0, so it is taken off. The limit of
    // half the int range leaves room for the margins that UpdateScrollBars adds.
    const std::int64_t h = Paras.back().Top + Paras.back().Height - Paras.front().Top;
    return int(std::min<std::int64_t>(h, std::numeric_limits<int>::max() / 2));
}

void THvsLogView::UpdateScrollBars()
{
    QScrollBar* v = verticalScrollBar();
    const int page = viewport()->height();
    // A view that shows the end keeps showing it: the horizontal bar appears only after a wide
    // line was painted and takes its height from the page, which would hide the newest line.
    const bool atEnd = v->value() >= v->maximum();
    v->setPageStep(std::max(page, 1));
    v->setSingleStep(StyleHeight(0));
    // The range is what does not fit on the page. With 1000 pixels of content and margins and a
    // page of 300 it ends at 700; if the page shrinks to 280 it ends at 720, and a view that stood
    // at 700 moves on to 720. That is why atEnd is read before the range changes.
    v->setRange(0, std::max(0, DocumentHeight() + 2 * Margin - page));
    if (atEnd)
        v->setValue(v->maximum());
    QScrollBar* h = horizontalScrollBar();
    h->setPageStep(std::max(viewport()->width(), 1));
    h->setSingleStep(20);
    // WidestSeen covers just the paragraphs painted so far, so this range can grow while the
    // reader scrolls.
    h->setRange(0, std::max(0, WidestSeen + 2 * Margin - viewport()->width()));
}

void THvsLogView::AddText(const QString& text, int textStyle, int firstParaStyle, int furtherParaStyle)
{
    // The old item count tells AppendIndex where the new items begin, so adding a line does not go
    // through the whole document again. Neither the scroll range nor the screen is updated here;
    // Format does both, once for several additions.
    const std::size_t before = Doc.size();
    AppendText(Doc, text, textStyle, firstParaStyle, furtherParaStyle);
    AppendIndex(before);
}

void THvsLogView::DeleteFirstItems(int count)
{
    if (count <= 0)
        return;
    // Also taken for an empty document, so Paras.front() below exists. Clear sets ItemBase back to
    // 0.
    if (std::size_t(count) >= Doc.size()) {
        Clear();
        return;
    }
    const std::int64_t oldTop = Paras.front().Top;
    Doc.erase(Doc.begin(), Doc.begin() + count);
    ItemBase += count;
    // Drops the paragraphs that lie wholly before the new first item. With starts at 100, 103 and
    // 107 and five items deleted from 100 on, ItemBase is 105: the first paragraph goes, and the
    // second now starts at 105. It keeps its Top and its full height.
    while (Paras.size() > 1 && Paras[1].FirstItem <= ItemBase)
        Paras.pop_front();
    if (Paras.front().FirstItem < ItemBase)
        Paras.front().FirstItem = ItemBase;   // a paragraph cut in its middle starts at the new first item
    // Keep the same lines in sight when the reader has scrolled away from the end.
    const std::int64_t removed = Paras.front().Top - oldTop;
    QScrollBar* v = verticalScrollBar();
    // Scroll values count from the first paragraph's Top, which has just moved down by removed. If
    // 60 pixels went away, value 500 becomes 440 and shows the same line.
    v->setValue(int(std::max<std::int64_t>(0, v->value() - removed)));
    ClampSelection();
}

void THvsLogView::Clear()
{
    Doc.clear();
    Paras.clear();
    ItemBase = 0;
    WidestSeen = 0;
    // Item numbers start again at 0, so old positions would name the wrong items.
    SelAnchor = SelCaret = {};
    Selecting = false;
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    Format();
}

int THvsLogView::VScrollStep() const { return StyleHeight(0); }

void THvsLogView::ScrollTo(std::int64_t y)
{
    QScrollBar* v = verticalScrollBar();
    // The range comes first: after AddText it is still the old one, and setValue would stop at its
    // end. A y past the end shows the end.
    UpdateScrollBars();
    v->setValue(int(std::clamp<std::int64_t>(y, 0, v->maximum())));
}

// ---- geometry ----------------------------------------------------------------------------

std::int64_t THvsLogView::ContentY(int viewportY) const
{
    // Turns a height in the viewport into the scale of TPara::Top. With a first Top of 600 and a
    // scroll value of 40, a point 10 pixels below the margin gives 650.
    const std::int64_t origin = Paras.empty() ? 0 : Paras.front().Top;
    return origin + verticalScrollBar()->value() + viewportY - Margin;
}

std::size_t THvsLogView::ParaAtY(std::int64_t y) const
{
    // Finds the first paragraph that begins below y and steps back one. With tops 0, 16 and 32, y
    // = 20 finds the third and gives index 1. A y above the first paragraph gives 0, one below the
    // end gives the last.
    auto it = std::upper_bound(Paras.begin(), Paras.end(), y, [](std::int64_t v, const TPara& p) { return v < p.Top; });
    return it == Paras.begin() ? 0 : std::size_t(it - Paras.begin() - 1);
}

std::size_t THvsLogView::ParaEnd(std::size_t para) const
{
    // The index in Doc just past the paragraph's last item, which is where the next paragraph
    // starts.
    if (para + 1 < Paras.size())
        return std::size_t(Paras[para + 1].FirstItem - ItemBase);
    return Doc.size();
}

// Pixel positions of the items of one paragraph, from the left margin, tab stops applied.
struct THvsLogView::TRun {
    // The place in Doc, without ItemBase.
    std::size_t Index;
    int X;
    int Width;
};

TLogPos THvsLogView::HitTest(const QPoint& pt) const
{
    // An empty document has no item to name, so the position is where the first item would be.
    // Points above the text give its start and points below it its end, so a drag out of the view
    // still selects up to there.
    if (Paras.empty())
        return {ItemBase, 0};
    const std::int64_t y = ContentY(pt.y());
    if (y < Paras.front().Top)
        return {ItemBase, 0};
    if (y >= Paras.back().Top + Paras.back().Height)
        return {ItemBase + std::int64_t(Doc.size()) - 1, ItemLength(Doc.back())};
    const std::size_t para = ParaAtY(y);
    const std::size_t first = std::size_t(Paras[para].FirstItem - ItemBase), end = ParaEnd(para);
    const int tab = Sheet->DefTabWidth > 0 ? Sheet->DefTabWidth : 200;
    const int xTarget = pt.x() + horizontalScrollBar()->value() - Margin;
    int x = 0;
    for (std::size_t i = first; i < end; ++i) {
        const TLogItem& item = Doc[i];
        int w = 0;
        // The widths here must follow the same rules as in MeasureRuns. A tab reaches to the next
        // multiple of the tab width: with stops every 200, one at x = 130 is 70 wide and one at x
        // = 200 takes a full 200.
        if (item.StyleNo == rvsTab)
            w = (x / tab + 1) * tab - x;
        else if (item.StyleNo == rvsTable && item.Table)
            w = CellWidth * std::max(1, item.Table->ColumnCount());
        else if (item.IsText())
            w = QFontMetrics(StyleFont(item.StyleNo)).horizontalAdvance(item.Text);
        if (xTarget < x + w) {
            if (!item.IsText())
                return {ItemBase + std::int64_t(i), xTarget < x + w / 2 ? 0 : 1};
            const QFontMetrics m(StyleFont(item.StyleNo));
            int cx = x;
            for (int c = 0; c < item.Text.size(); ++c) {
                const int cw = m.horizontalAdvance(item.Text[c]);
                // The middle of a character decides on which side of it the position falls. With
                // characters 8 wide, x = 11 is past the first one's middle at 4 but not the
                // second's at 12, so the offset is 1.
                if (xTarget < cx + cw / 2)
                    return {ItemBase + std::int64_t(i), c};
                cx += cw;
            }
            // Reached right of the last character's middle, or when the single widths do not add
            // up to the width of the whole text.
            return {ItemBase + std::int64_t(i), int(item.Text.size())};
        }
        x += w;
    }
    // Right of the paragraph's last item, so the position is behind that item. A paragraph holds
    // at least one item, so end - 1 is valid.
    return {ItemBase + std::int64_t(end) - 1, ItemLength(Doc[end - 1])};
}

// ---- painting ----------------------------------------------------------------------------

int THvsLogView::MeasureRuns(std::size_t first, std::size_t end, std::vector<TRun>& runs, int& ascent) const
{
    // Appends one run for each item and returns the paragraph's width; ascent becomes the highest
    // one among its texts, so that mixed fonts can share a baseline.
    const int tab = Sheet->DefTabWidth > 0 ? Sheet->DefTabWidth : 200;
    int x = 0;
    ascent = 0;
    for (std::size_t i = first; i < end; ++i) {
        const TLogItem& item = Doc[i];
        int w = 0;
        if (item.StyleNo == rvsTab) {
            w = (x / tab + 1) * tab - x;
        } else if (item.StyleNo == rvsTable && item.Table) {
            w = CellWidth * std::max(1, item.Table->ColumnCount());
        } else if (item.IsText()) {
            const QFont& f = StyleFont(item.StyleNo);
            w = QFontMetrics(f).horizontalAdvance(item.Text);
            // StyleFont above has to run first, as it also fills Ascents.
            ascent = std::max(ascent,
                              Ascents[std::size_t(std::max(0, std::min<int>(item.StyleNo, int(Ascents.size()) - 1)))]);
        }
        runs.push_back({i, x, w});
        x += w;
    }
    // With tabs or tables alone there is no text to take an ascent from, so style 0 gives it,
    // cached first if need be.
    if (ascent == 0) {
        StyleFont(0);
        ascent = Ascents.empty() ? 12 : Ascents[0];
    }
    return x;
}

// The first item's paragraph style decides for the whole paragraph. With 500 pixels available and
// a width of 200, centred text moves by 150 and right-aligned text by 300. A paragraph wider than
// the view is not moved, or its beginning would lie left of where the scroll bar reaches.
int THvsLogView::AlignmentShift(std::size_t first, int width) const
{
    const int avail = viewport()->width() - 2 * Margin;
    const TParaAlignment align = Sheet->Para(Doc[first].ParaNo).Alignment;
    if (align == TParaAlignment::Center && width < avail)
        return (avail - width) / 2;
    if (align == TParaAlignment::Right && width < avail)
        return avail - width;
    return 0;
}

void THvsLogView::PaintTable(QPainter& p, const TLogItem& item, int x, int top, int width, bool selected) const
{
    const QPalette& pal = palette();
    int y = top;
    for (const auto& row : item.Table->Rows) {
        // The same row height as ItemHeight counts, including the 2 pixels added below.
        int rowH = StyleHeight(0);
        for (const auto& cell : row)
            if (cell)
                for (const TLogItem& ci : cell->Items)
                    if (ci.IsText())
                        rowH = std::max(rowH, StyleHeight(ci.StyleNo));
        rowH += 2;
        if (selected)
            p.fillRect(x, y, width, rowH, pal.color(QPalette::Highlight));
        for (std::size_t c = 0; c < row.size(); ++c) {
            const QRect cellRect(x + int(c) * CellWidth, y, CellWidth, rowH);
            p.setPen(pal.color(QPalette::Mid));
            // A one-pixel pen draws the right and bottom edges just outside the rectangle, so it
            // is made one smaller to stay in the cell.
            p.drawRect(cellRect.adjusted(0, 0, -1, -1));
            if (!row[c])
                continue;
            // A cell is painted as a single line in the style of its first text, or in style 0 if
            // it has none; tabs and line ends in it become blanks.
            int style = 0;
            for (const TLogItem& ci : row[c]->Items)
                if (ci.IsText()) {
                    style = ci.StyleNo;
                    break;
                }
            const TTextStyle& s = Sheet->Text(style);
            p.setFont(StyleFont(style));
            p.setPen(s.WindowTextColor ? pal.color(QPalette::Text) : s.Color);
            p.drawText(cellRect.adjusted(2, 0, -2, 0), Qt::AlignVCenter | Qt::AlignLeft,
                       PlainText(row[c]->Items).replace(u'\t', u' ').replace(u'\n', u' '));
        }
        y += rowH;
    }
}

void THvsLogView::PaintText(QPainter& p, const TLogItem& item, int x, int top, int height, int ascent, int width,
                            int selFrom, int selTo) const
{
    const QPalette& pal = palette();
    const TTextStyle& s = Sheet->Text(item.StyleNo);
    const QFont& f = StyleFont(item.StyleNo);
    p.setFont(f);
    const QColor color = s.WindowTextColor ? pal.color(QPalette::Text) : s.Color;
    // The style's background fills the paragraph's whole height, not just that of this font, so
    // that it joins up across texts of different sizes.
    if (s.BackColor.isValid())
        p.fillRect(x, top, width, height, s.BackColor);
    const int baseline = top + ascent;
    // PaintPara gives 0 and 0 for an item outside the selection.
    if (selTo <= selFrom) {
        p.setPen(color);
        p.drawText(x, baseline, item.Text);
        return;
    }
    // The selected part on the highlight, the parts before and after it in the style's colour.
    const QFontMetrics m(f);
    // With "abcdef" selected from 2 to 4 the parts are "ab", "cd" and "ef", each drawn where the
    // measured width of those before it ends.
    const QString pre = item.Text.left(selFrom), mid = item.Text.mid(selFrom, selTo - selFrom),
                  post = item.Text.mid(selTo);
    const int x1 = x + m.horizontalAdvance(pre), w2 = m.horizontalAdvance(mid);
    p.setPen(color);
    p.drawText(x, baseline, pre);
    p.fillRect(x1, top, w2, height, pal.color(QPalette::Highlight));
    p.setPen(pal.color(QPalette::HighlightedText));
    p.drawText(x1, baseline, mid);
    p.setPen(color);
    p.drawText(x1 + w2, baseline, post);
}

void THvsLogView::PaintPara(QPainter& p, std::size_t para, int top)
{
    const std::size_t first = std::size_t(Paras[para].FirstItem - ItemBase), end = ParaEnd(para);
    // The caret lies before the anchor when the user has dragged backwards, so the two are put in
    // order first.
    const TLogPos a = std::min(SelAnchor, SelCaret), b = std::max(SelAnchor, SelCaret);
    const int height = Paras[para].Height;

    // Widths first: alignment needs the paragraph's width, the baseline its highest ascent.
    std::vector<TRun> runs;
    int ascent = 0;
    const int width = MeasureRuns(first, end, runs, ascent);
    // paintEvent compares this afterwards to see whether the horizontal range must grow.
    WidestSeen = std::max(WidestSeen, width);
    const int left = Margin - horizontalScrollBar()->value() + AlignmentShift(first, width);

    for (const TRun& run : runs) {
        const TLogItem& item = Doc[run.Index];
        const std::int64_t abs = ItemBase + std::int64_t(run.Index);
        const int len = ItemLength(item);
        // For a selection from item 5 offset 2 to item 7 offset 3, item 5 is marked from 2 to its
        // end, item 6 whole and item 7 from 0 to 3. Items outside get an empty range.
        const int selFrom = (abs < a.Item || abs > b.Item) ? 0 : (abs == a.Item ? a.Offset : 0);
        const int selTo = (abs < a.Item || abs > b.Item) ? 0 : (abs == b.Item ? b.Offset : len);
        const int rx = left + run.X;
        if (item.StyleNo == rvsTab) {
            if (selTo > selFrom)
                p.fillRect(rx, top, run.Width, height, palette().color(QPalette::Highlight));
        } else if (item.StyleNo == rvsTable && item.Table) {
            PaintTable(p, item, rx, top, run.Width, selTo > selFrom);
        } else {
            PaintText(p, item, rx, top, height, ascent, run.Width, selFrom, selTo);
        }
    }
}

void THvsLogView::paintEvent(QPaintEvent*)
{
    QPainter p(viewport());
    if (Paras.empty())
        return;
    const int widest = WidestSeen;
    const std::int64_t y0 = ContentY(0), y1 = ContentY(viewport()->height());
    const std::int64_t origin = Paras.front().Top;
    // Starts at the paragraph that holds the upper edge and stops at the first one below the lower
    // edge, so the cost depends on what is in sight and not on the length of the log.
    for (std::size_t para = ParaAtY(y0); para < Paras.size() && Paras[para].Top < y1; ++para) {
        // The origin and the scroll value are taken off in 64 bits; just the small rest is
        // narrowed to int.
        const int top = int(Paras[para].Top - origin - verticalScrollBar()->value()) + Margin;
        PaintPara(p, para, top);
    }
    // A line's width is known only after it was measured for painting, so the horizontal range is
    // corrected here.
    if (WidestSeen != widest)
        UpdateScrollBars();
}

void THvsLogView::resizeEvent(QResizeEvent* e)
{
    QAbstractScrollArea::resizeEvent(e);
    // Both scroll ranges depend on the size of the viewport.
    UpdateScrollBars();
}

// ---- selection ---------------------------------------------------------------------------

void THvsLogView::ClampSelection()
{
    // Moves positions in deleted items to the start of the first one left, and positions past the
    // end to the end. If ItemBase is now 105, an anchor in item 101 and a caret in item 103 both
    // land at the start of item 105, so the selection is gone.
    const std::int64_t last = ItemBase + std::int64_t(Doc.size());
    auto clamp = [&](TLogPos& pos) {
        if (pos.Item < ItemBase)
            pos = {ItemBase, 0};
        if (pos.Item >= last)
            pos = Doc.empty() ? TLogPos{ItemBase, 0} : TLogPos{last - 1, ItemLength(Doc.back())};
        else if (!Doc.empty())
            pos.Offset = std::clamp(pos.Offset, 0, ItemLength(Doc[std::size_t(pos.Item - ItemBase)]));
    };
    clamp(SelAnchor);
    clamp(SelCaret);
}

// Both numbers count from the first item in Doc, and pastLast itself is not selected: for 2 and 4
// the caret stands before item 4, so items 2 and 3 are covered.
void THvsLogView::SelectItems(int first, int pastLast)
{
    SelAnchor = {ItemBase + std::max(first, 0), 0};
    SelCaret = {ItemBase + std::max(first, pastLast), 0};
    // There is no item past the end for the caret to stand before, so it goes behind the last one.
    if (pastLast >= int(Doc.size()) && !Doc.empty())
        SelCaret = {ItemBase + std::int64_t(Doc.size()) - 1, ItemLength(Doc.back())};
    ClampSelection();
    viewport()->update();
}

void THvsLogView::SelectAll() { SelectItems(0, int(Doc.size())); }

bool THvsLogView::SelectionExists() const { return !Doc.empty() && SelAnchor != SelCaret; }

TLogItemList THvsLogView::ItemsBetween(TLogPos a, TLogPos b) const
{
    TLogItemList out;
    if (b < a)
        std::swap(a, b);
    // The range is held to the items that exist; in an empty document to ends up below from and
    // the loop does not run.
    const std::int64_t from = std::max(a.Item, ItemBase);
    const std::int64_t to = std::min(b.Item, ItemBase + std::int64_t(Doc.size()) - 1);
    for (std::int64_t abs = from; abs <= to; ++abs) {
        const TLogItem& item = Doc[std::size_t(abs - ItemBase)];
        const int len = ItemLength(item);
        const int f = abs == a.Item ? a.Offset : 0;
        const int t = abs == b.Item ? b.Offset : len;
        // An empty text has no offsets to select, so it is taken when the selection goes on beyond
        // it; this keeps the empty lines inside a selection.
        const bool include = t > f || (len == 0 && abs < b.Item);
        if (!include)
            continue;
        TLogItem copy = item;
        if (item.IsText())
            copy.Text = item.Text.mid(f, t - f);
        // The copy gets a table of its own instead of the view's.
        if (item.Table)
            copy.Table = item.Table->Clone();
        out.push_back(std::move(copy));
    }
    // The selection may begin in the middle of a paragraph, but a list of its own has to begin
    // with a paragraph start.
    if (!out.empty())
        out.front().ParaStart = true;
    return out;
}

TLogItemList THvsLogView::SelectedItems() const
{
    return SelectionExists() ? ItemsBetween(SelAnchor, SelCaret) : TLogItemList();
}

TLogItemList THvsLogView::CopyItems(int first, int pastLast) const
{
    // The order matters: pastLast is held between the corrected first and the end. Of 10 items, 8
    // and 20 give the last two, and 5 and 3 give none.
    first = std::clamp(first, 0, int(Doc.size()));
    pastLast = std::clamp(pastLast, first, int(Doc.size()));
    TLogItemList out(Doc.begin() + first, Doc.begin() + pastLast);
    for (auto& item : out)
        if (item.Table)
            item.Table = item.Table->Clone();
    return out;
}

QString THvsLogView::SelectedText() const { return PlainText(SelectedItems()); }

QMimeData* THvsLogView::MimeFor(const TLogItemList& items, const TLogStyleSheet& sheet)
{
    // The same items go out in several formats, and the program that pastes takes the one it knows
    // best. The caller owns the object until it passes it on.
    auto* mime = new QMimeData;
    mime->setText(PlainText(items));
    const QByteArray rtf = LogRtf::Write(items, sheet);
    mime->setData(QStringLiteral("text/rtf"), rtf);
    mime->setData(QStringLiteral("application/rtf"), rtf);
#ifdef Q_OS_WIN
    // This form of MIME type is how Qt names a registered Windows clipboard format.
    mime->setData(QStringLiteral("application/x-qt-windows-mime;value=\"Rich Text Format\""), rtf);
    mime->setData(QStringLiteral("application/x-qt-windows-mime;value=\"RichView Format\""),
                  LogNative::Write(items, sheet));
#endif
    mime->setData(QString::fromLatin1(LogNativeMime), LogNative::Write(items, sheet));
    return mime;
}

void THvsLogView::CopySelection()
{
    // Without a selection the clipboard keeps what it holds.
    if (!SelectionExists())
        return;
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->clear();
    // The clipboard takes over the new object, so it is not deleted here.
    clipboard->setMimeData(MimeFor(SelectedItems(), *Sheet));
}

void THvsLogView::CopyOrCommand()
{
    // A handler set by the owner takes the place of the plain copy. The context menu comes through
    // here, while the copy keys call CopySelection directly.
    if (OnCopyCommand)
        OnCopyCommand();
    else
        CopySelection();
}

// ---- input -------------------------------------------------------------------------------

void THvsLogView::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(e);
        return;
    }
    const TLogPos pos = HitTest(e->position().toPoint());
    SelCaret = pos;
    // With Shift the old anchor stays, so the click extends the selection to the new place.
    if (!(e->modifiers() & Qt::ShiftModifier))
        SelAnchor = pos;
    Selecting = true;
    viewport()->update();
}

void THvsLogView::mouseMoveEvent(QMouseEvent* e)
{
    if (!Selecting)
        return;
    const QPoint pt = e->position().toPoint();
    QScrollBar* v = verticalScrollBar();
    // Scrolls one line for each mouse move outside the view. This comes before the hit test, so
    // that the caret lands in the lines just brought into sight.
    if (pt.y() < 0)
        v->setValue(v->value() - v->singleStep());
    else if (pt.y() > viewport()->height())
        v->setValue(v->value() + v->singleStep());
    SelCaret = HitTest(pt);
    viewport()->update();
}

void THvsLogView::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        Selecting = false;
}

void THvsLogView::mouseDoubleClickEvent(QMouseEvent* e)
{
    // Selects the paragraph under the mouse.
    if (Paras.empty() || e->button() != Qt::LeftButton)
        return;
    // Qt sends the second press of a double click as this event alone, so Selecting stays false
    // and a small move before the release does not change the selection.
    const std::size_t para = ParaAtY(ContentY(e->position().toPoint().y()));
    const std::size_t first = std::size_t(Paras[para].FirstItem - ItemBase), end = ParaEnd(para);
    SelAnchor = {ItemBase + std::int64_t(first), 0};
    SelCaret = {ItemBase + std::int64_t(end) - 1, ItemLength(Doc[end - 1])};
    viewport()->update();
}

void THvsLogView::keyPressEvent(QKeyEvent* e)
{
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    if (e->matches(QKeySequence::Copy) || (ctrl && e->key() == Qt::Key_Insert)) {
        CopySelection();
        return;
    }
    if (e->matches(QKeySequence::SelectAll)) {
        SelectAll();
        return;
    }
    // Standing at the end also makes UpdateScrollBars keep the newest lines in sight from then on.
    if (ctrl && e->key() == Qt::Key_End) {
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        return;
    }
    if (ctrl && e->key() == Qt::Key_Home) {
        verticalScrollBar()->setValue(0);
        return;
    }
    // The other keys, such as the arrows and page keys, scroll as the base class has them.
    QAbstractScrollArea::keyPressEvent(e);
}

void THvsLogView::contextMenuEvent(QContextMenuEvent* e)
{
    QMenu menu(this);
    QAction* copy = menu.addAction(tr("&Copy"));
    copy->setEnabled(SelectionExists());
    connect(copy, &QAction::triggered, this, &THvsLogView::CopyOrCommand);
    // exec returns when the menu has closed, so the menu can live on the stack.
    menu.exec(e->globalPos());
}
