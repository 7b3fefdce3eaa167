/*
 * Holds the log's document model in memory: style sheets, a flat list of items, and the ways to
 * fill, thin out and print that list. Items refer to styles by their index in the sheet, and
 * ParaStart on an item is what begins a paragraph. AppendText splits raw text into such items and
 * keeps empty lines as empty ones. RemoveEmptyItems takes those out of a complete list, while
 * TEmptyLineFilter does it for a list that arrives in pieces. Both must hand a removed item's
 * paragraph start on to what follows it.
 */
#include "HvsLogDocument.h"

#include <algorithm>

// The style name is left out on purpose: the look-up below compares names separately. Font names
// match regardless of case.
bool TTextStyle::SameFormat(const TTextStyle& other) const
{
    if (FontName.compare(other.FontName, Qt::CaseInsensitive) != 0 || Size != other.Size ||
        Attributes != other.Attributes || Jump != other.Jump || WindowTextColor != other.WindowTextColor)
        return false;
    // When the system's window-text colour is in use, Color is a mere filler and must not make two
    // styles differ.
    if (!WindowTextColor && Color.rgb() != other.Color.rgb())
        return false;
    // An invalid colour means no background. Its RGB value is black, so without this test it would
    // equal a real black background.
    if (BackColor.isValid() != other.BackColor.isValid())
        return false;
    return !BackColor.isValid() || BackColor.rgb() == other.BackColor.rgb();
}

// The first pass wants name and format, so "Jump 1" and "Jump 2", which look alike, keep their own
// numbers. The second takes the first style of the same format whatever its name, so the name
// asked for can be lost.
int TLogStyleSheet::FindOrAddTextStyle(const TTextStyle& style)
{
    if (!style.StyleName.isEmpty())
        for (std::size_t i = 0; i < TextStyles.size(); ++i)
            if (TextStyles[i].StyleName == style.StyleName && TextStyles[i].SameFormat(style))
                return int(i);
    for (std::size_t i = 0; i < TextStyles.size(); ++i)
        if (TextStyles[i].SameFormat(style))
            return int(i);
    TextStyles.push_back(style);
    // The name uses the new style's own index: added to the 15 styles of RVStyle1Sheet, it becomes
    // "Style 15".
    if (TextStyles.back().StyleName.isEmpty())
        TextStyles.back().StyleName = QStringLiteral("Style %1").arg(TextStyles.size() - 1);
    return int(TextStyles.size() - 1);
}

// Works like the text version, with alignment as the only format compared. An empty name accepts
// the first style with that alignment.
int TLogStyleSheet::FindOrAddParaStyle(const TParaStyle& style)
{
    for (std::size_t i = 0; i < ParaStyles.size(); ++i)
        if (ParaStyles[i].Alignment == style.Alignment &&
            (style.StyleName.isEmpty() || ParaStyles[i].StyleName == style.StyleName))
            return int(i);
    for (std::size_t i = 0; i < ParaStyles.size(); ++i)
        if (ParaStyles[i].Alignment == style.Alignment)
            return int(i);
    ParaStyles.push_back(style);
    if (ParaStyles.back().StyleName.isEmpty())
        ParaStyles.back().StyleName = QStringLiteral("Paragraph %1").arg(ParaStyles.size() - 1);
    return int(ParaStyles.size() - 1);
}

// An index out of range gives the first style, and an empty sheet a shared default, so callers
// always get a style. The reference points into the vector and may no longer hold once a style is
// added.
const TTextStyle& TLogStyleSheet::Text(int index) const
{
    static const TTextStyle fallback;
    if (index >= 0 && std::size_t(index) < TextStyles.size())
        return TextStyles[std::size_t(index)];
    return TextStyles.empty() ? fallback : TextStyles.front();
}

const TParaStyle& TLogStyleSheet::Para(int index) const
{
    static const TParaStyle fallback;
    if (index >= 0 && std::size_t(index) < ParaStyles.size())
        return ParaStyles[std::size_t(index)];
    return ParaStyles.empty() ? fallback : ParaStyles.front();
}

TLogStyleSheet RVStyle1Sheet()
{
    auto text = [](const char* name, const char* font, double size, std::uint8_t attrs, bool jump, QColor color,
                   QColor back = QColor()) {
        TTextStyle s;
        s.StyleName = QString::fromLatin1(name);
        s.FontName = QString::fromLatin1(font);
        s.Size = size;
        s.Attributes = attrs;
        s.Jump = jump;
        // An invalid colour stands for the system's window text; black is then stored only as a
        // filler.
        s.WindowTextColor = !color.isValid();
        s.Color = color.isValid() ? color : QColor(Qt::black);
        s.BackColor = back;
        return s;
    };
    const QColor windowText;   // invalid: the system's window-text colour
    const QColor blue(0, 0, 255), navy(0, 0, 128), maroon(128, 0, 0), green(0, 128, 0), black(0, 0, 0), red(255, 0, 0),
        gray(128, 128, 128), white(255, 255, 255);
    TLogStyleSheet sheet;
    // The position in this list is the number items carry, so inserting or reordering entries
    // would change the look of items made with fixed numbers.
    sheet.TextStyles = {
        text("Normal text", "Arial", 10, 0, false, windowText),
        text("Heading", "Arial", 10, faBold, false, blue),
        text("Subheading", "Arial", 10, faBold, false, navy),
        text("Keywords", "Arial", 10, faItalic, false, maroon),
        text("Jump 1", "Arial", 10, faUnderline, true, green),
        text("Jump 2", "Arial", 10, faUnderline, true, green),
        text("Hyperlink", "Arial", 10, 0, false, windowText),
        text("Category", "Arial", 10, faBold, false, black),
        text("Note", "Arial", 10, faBold, false, red),
        text("Gray Normal", "Arial", 8, 0, false, gray),
        text("CourierBlack", "Courier New", 9, 0, false, black),
        text("CourierBlue", "Courier New", 9, 0, false, blue),
        text("CourierRed", "Courier New", 9, 0, false, red),
        text("Timeout", "Courier New", 9, 0, false, white, red),
        text("Register", "Courier New", 10, 0, false, green),
    };
    sheet.ParaStyles = {
        {QStringLiteral("Paragraph Style"), TParaAlignment::Left},
        {QStringLiteral("Centered"), TParaAlignment::Center},
    };
    sheet.SpacesInTab = 0;
    sheet.DefTabWidth = 200;
    return sheet;
}

// Forces the numbers into range: a style below 0 becomes 0, and a paragraph number of 40000
// becomes 32767, the most its 16-bit field can hold.
TLogItem TLogItem::MakeText(const QString& text, int style, bool paraStart, int paraNo)
{
    TLogItem item;
    item.Text = text;
    item.StyleNo = std::max(style, 0);
    item.ParaStart = paraStart;
    item.ParaNo = std::int16_t(std::clamp(paraNo, 0, 32767));
    return item;
}

TLogItem TLogItem::MakeTab(bool paraStart, int paraNo)
{
    TLogItem item;
    item.StyleNo = rvsTab;
    item.ParaStart = paraStart;
    item.ParaNo = std::int16_t(std::clamp(paraNo, 0, 32767));
    return item;
}

// Rows may differ in length; the longest one decides.
int TLogTable::ColumnCount() const
{
    std::size_t cols = 0;
    for (const auto& row : Rows)
        cols = std::max(cols, row.size());
    return int(cols);
}

// A deep copy, so that changing its cells leaves the source alone. Missing cells stay null, which
// keeps the cells after them in their columns.
std::shared_ptr<TLogTable> TLogTable::Clone() const
{
    auto copy = std::make_shared<TLogTable>();
    for (const auto& row : Rows) {
        copy->Rows.emplace_back();
        for (const auto& cell : row) {
            if (!cell) {
                copy->Rows.back().push_back(nullptr);
                continue;
            }
            auto c = std::make_shared<TLogCell>();
            for (const auto& item : cell->Items) {
                c->Items.push_back(item);
                // Copying the item has only shared the pointer to the inner table, so that table
                // is cloned as well.
                if (item.Table)
                    c->Items.back().Table = item.Table->Clone();
            }
            copy->Rows.back().push_back(c);
        }
    }
    return copy;
}

// Gives the number of items added. A negative firstParaStyle continues the last paragraph, unless
// the list is empty and one has to be opened. "a\n\nb" with a first style of 0 gives three items:
// "a", an empty one and "b", each beginning a paragraph.
int AppendText(TLogItemList& items, const QString& text, int textStyle, int firstParaStyle, int furtherParaStyle)
{
    const std::size_t before = items.size();
    bool paraStart = firstParaStyle >= 0 || items.empty();
    int paraNo = firstParaStyle >= 0 ? firstParaStyle : 0;
    QString run;
    bool pending = paraStart;   // a paragraph was opened and nothing was added to it yet
    auto flushRun = [&] {
        if (run.isEmpty())
            return;
        items.push_back(TLogItem::MakeText(run, textStyle, paraStart, paraNo));
        run.clear();
        paraStart = false;
        pending = false;
    };
    auto newParagraph = [&] {
        if (pending)   // the paragraph before the break is empty: it is an empty text item
            items.push_back(TLogItem::MakeText(QString(), textStyle, true, paraNo));
        paraStart = true;
        pending = true;
        paraNo = std::max(furtherParaStyle, 0);
    };
    const int n = int(text.size());
    for (int i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c == u'\r' || c == u'\n') {
            flushRun();
            // A CR and LF in either order are one break; two equal characters are two breaks.
            if (i + 1 < n && (text[i + 1] == u'\r' || text[i + 1] == u'\n') && text[i + 1] != c)
                ++i;
            newParagraph();
        } else if (c == u'\t') {
            flushRun();
            items.push_back(TLogItem::MakeTab(paraStart, paraNo));
            paraStart = false;
            pending = false;
        } else {
            run += c;
        }
    }
    flushRun();
    // A text that ends in a break leaves an open, empty paragraph: "a\n" gives "a" and an empty
    // item. An empty text that opens a paragraph gives a single empty item.
    if (pending)
        items.push_back(TLogItem::MakeText(QString(), textStyle, true, paraNo));
    return int(items.size() - before);
}

// An empty text in the middle of a paragraph does not count, as it makes no line of its own.
static bool IsEmptyLine(const TLogItem& item) { return item.IsText() && item.ParaStart && item.Text.isEmpty(); }

void RemoveEmptyItems(TLogItemList& items)
{
    // The walk from the last item to the first, done in one pass: an item goes while more than
    // one would remain.
    std::size_t count = items.size();
    std::vector<bool> drop(items.size(), false);
    // Going backwards lets the first item survive when all are empty: of three empty lines the
    // third and second go, and the count of 1 then protects the first.
    for (std::size_t i = items.size(); i-- > 0;) {
        TLogItem& item = items[i];
        if (item.StyleNo == rvsTable && item.Table) {
            // Changes the cells in place, so anyone who shares this table sees the change.
            for (auto& row : item.Table->Rows)
                for (auto& cell : row)
                    if (cell)
                        RemoveEmptyItems(cell->Items);
        } else if (IsEmptyLine(item) && count > 1) {
            drop[i] = true;
            --count;
        }
    }
    if (count == items.size())
        return;
    TLogItemList kept;
    bool carryStart = false;   // a deleted item began a paragraph its followers still belong to
    std::int16_t carryPara = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (drop[i]) {
            // The followers belong to the paragraph the last deleted item began.
            carryPara = items[i].ParaNo;
            carryStart = true;
            continue;
        }
        // An empty item that began a paragraph may have been followed by a tab of the same
        // paragraph. The tab now begins it, or it would join the paragraph before.
        if (carryStart && !items[i].ParaStart) {
            items[i].ParaStart = true;
            items[i].ParaNo = carryPara;
        }
        carryStart = false;
        kept.push_back(std::move(items[i]));
    }
    items = std::move(kept);
}

// Leaves the kept items in the list it was given. The carried paragraph start and the first
// dropped line live in members, so an empty line at the end of one piece still affects the first
// item of the next.
void TEmptyLineFilter::Add(TLogItemList& items)
{
    TLogItemList kept;
    for (TLogItem& item : items) {
        ++Seen;
        if (item.StyleNo == rvsTable && item.Table) {
            item.Table = item.Table->Clone();   // the caller's cells stay as they are
            for (auto& row : item.Table->Rows)
                for (auto& cell : row)
                    if (cell)
                        RemoveEmptyItems(cell->Items);
        } else if (IsEmptyLine(item)) {
            // Held back because an empty line cannot be judged yet: it is needed only if nothing
            // else ever comes.
            if (!HaveFirst) {
                FirstDropped = item;
                HaveFirst = true;
            }
            CarryPara = item.ParaNo;
            CarryStart = true;
            continue;
        }
        if (CarryStart && !item.ParaStart) {
            item.ParaStart = true;
            item.ParaNo = CarryPara;
        }
        CarryStart = false;
        Emitted = true;
        kept.push_back(std::move(item));
    }
    items = std::move(kept);
}

// To be called once, after the last Add. The list is only an output here: what it held is cleared,
// so the caller must pass another one than the piece still to be written.
void TEmptyLineFilter::Finish(TLogItemList& items)
{
    items.clear();
    // A document of empty lines only keeps its first one.
    if (!Emitted && HaveFirst)
        items.push_back(FirstDropped);
}

QString PlainText(const TLogItemList& items)
{
    QString out;
    bool first = true;
    for (const TLogItem& item : items) {
        // The break belongs to the start of a paragraph, so neither the beginning nor the end of
        // the text gets an extra one.
        if (item.ParaStart && !first)
            out += u'\n';
        first = false;
        if (item.StyleNo == rvsTab) {
            out += u'\t';
        } else if (item.StyleNo == rvsTable && item.Table) {
            bool firstRow = true;
            for (const auto& row : item.Table->Rows) {
                if (!firstRow)
                    out += u'\n';
                firstRow = false;
                bool firstCell = true;
                for (const auto& cell : row) {
                    // The tab is written before the null test, so a missing cell keeps its column:
                    // a, null, b gives "a", two tabs and "b".
                    if (!firstCell)
                        out += u'\t';
                    firstCell = false;
                    // Paragraphs in a cell are joined with spaces, so that a table row stays on
                    // one line. A table inside the cell is flattened the same way.
                    if (cell)
                        out += PlainText(cell->Items).replace(u'\n', u' ');
                }
            }
        } else {
            out += item.Text;
        }
    }
    return out;
}
