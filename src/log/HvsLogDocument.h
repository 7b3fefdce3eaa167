// The log document's data: the style sheet (text and paragraph styles) and the item list that
// the view paints and the files are written from. Plain values, no widgets.
#pragma once

#include <QColor>
#include <QString>

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

// Kind codes of the non-text items; a text item carries its text style index (0 or more).
constexpr int rvsTab = -12;
constexpr int rvsTable = -60;

enum TLogFontAttr : std::uint8_t {
    faBold = 1,
    faItalic = 2,
    faUnderline = 4,
    faStrikeOut = 8,
};

struct TTextStyle {
    QString StyleName;
    QString FontName = QStringLiteral("Arial");
    double Size = 10;              // points
    std::uint8_t Attributes = 0;   // TLogFontAttr bits
    bool Jump = false;             // hypertext jump
    bool WindowTextColor = true;   // the system's window-text colour; Color is ignored when set
    QColor Color = Qt::black;
    QColor BackColor;   // invalid: no background

    // Same look (the name does not count).
    bool SameFormat(const TTextStyle& other) const;
};

enum class TParaAlignment : std::uint8_t { Left, Center, Right, Justify };

struct TParaStyle {
    QString StyleName;
    TParaAlignment Alignment = TParaAlignment::Left;
};

// The style sheet of a view (the main window's RVStyle1). Styles are only ever added, so an
// index once given stays valid for the life of the sheet.
struct TLogStyleSheet {
    std::vector<TTextStyle> TextStyles;
    std::vector<TParaStyle> ParaStyles;
    int SpacesInTab = 0;     // 0: every TAB is an item of its own
    int DefTabWidth = 200;   // pixels between tab stops

    // Index of a text style with this look (a style of the same name first), added when missing.
    int FindOrAddTextStyle(const TTextStyle& style);
    int FindOrAddParaStyle(const TParaStyle& style);
    // A valid index for painting and writing: out-of-range indexes fall back to style 0.
    const TTextStyle& Text(int index) const;
    const TParaStyle& Para(int index) const;
};

// The console's style sheet with its 15 text styles and 2 paragraph styles.
TLogStyleSheet RVStyle1Sheet();

// The text styles of RVStyle1Sheet by index. The indexes are stored in the native format and
// the overflow file, so they never change.
enum TLogTextStyle : int {
    lsNormalText = 0,
    lsHeading = 1,
    lsSubheading = 2,
    lsKeywords = 3,
    lsJump1 = 4,
    lsJump2 = 5,
    lsHyperlink = 6,
    lsCategory = 7,
    lsNote = 8,
    lsGrayNormal = 9,      // the start, end and clear lines
    lsCourierBlack = 10,   // the trace
    lsCourierBlue = 11,    // frames sent, the version line, register values copied to the log
    lsCourierRed = 12,     // error lines
    lsTimeout = 13,
    lsRegister = 14,
};

struct TLogTable;

struct TLogItem {
    QString Text;                       // empty for tab and table items
    std::shared_ptr<TLogTable> Table;   // only for rvsTable
    std::int32_t StyleNo = 0;           // text style index, or rvsTab / rvsTable
    std::int16_t ParaNo = 0;            // paragraph style; meaningful when ParaStart
    bool ParaStart = true;

    bool IsText() const { return StyleNo >= 0; }
    static TLogItem MakeText(const QString& text, int style, bool paraStart, int paraNo);
    static TLogItem MakeTab(bool paraStart, int paraNo);
};

using TLogItemList = std::deque<TLogItem>;

struct TLogCell {
    TLogItemList Items;
};

// Rows of cells; a cell covered by a merged neighbour is absent (null).
struct TLogTable {
    std::vector<std::vector<std::shared_ptr<TLogCell>>> Rows;
    int ColumnCount() const;
    std::shared_ptr<TLogTable> Clone() const;
};

// Appends text by the view's rules: a first paragraph style of 0 or more starts a paragraph
// (-1 continues the current one); CR, LF, CR LF and LF CR start further paragraphs in the
// further paragraph style; every TAB becomes a tab item. Gives the number of items added.
int AppendText(TLogItemList& items, const QString& text, int textStyle, int firstParaStyle, int furtherParaStyle);

// Deletes, from the last item to the first, each empty text item that starts a paragraph while
// the list holds more than one item; tables are entered cell by cell.
void RemoveEmptyItems(TLogItemList& items);

// RemoveEmptyItems for a document handed over in pieces, in order: Add cleans each piece in
// place (tables are cloned before their cells are cleaned), Finish gives what the last piece
// still owes (the first empty line of a document that holds nothing else).
class TEmptyLineFilter {
public:
    void Add(TLogItemList& items);
    void Finish(TLogItemList& items);
    // Lines with content went into the document past the filter.
    void NoteEmitted() { Emitted = true; }

private:
    bool CarryStart = false;
    std::int16_t CarryPara = 0;
    bool Emitted = false;
    bool HaveFirst = false;
    TLogItem FirstDropped;
    std::int64_t Seen = 0;
};

// Plain text of a list: paragraphs on lines joined by '\n', tab items as TAB, table rows as
// lines with the cells separated by TAB.
QString PlainText(const TLogItemList& items);
