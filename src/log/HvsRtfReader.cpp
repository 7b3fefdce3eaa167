/*
 * Reads an RTF document in one forward pass and appends its text, tabs and tables to the log's
 * items. Run keeps one TState for each open group, and Char sorts the decoded characters by
 * destination into pending text, font or style names, or the colour table. Pending text becomes an
 * item in FlushText, which has to run before the format or group changes, because the item takes
 * the format in force then. StyleIndex and ParaIndex turn the file's numbers into sheet indexes,
 * so the header tables must come before the text that uses them. A set Error makes the result
 * false but leaves the items read so far.
 */
#include "HvsRtf.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string_view>
#include <tuple>
#include <unordered_map>

namespace {

// Counts the base state as well as the open groups, so 255 nested groups fit and the 256th "{"
// stops the read. The limit keeps hostile or broken nesting from growing the stack without end.
constexpr int MaxDepth = 256;
// A longer word is still read to its end, so the position stays right, but only its first 32
// letters are looked up and the result becomes false.
constexpr int MaxWordLength = 32;
// U+FFFF is a Unicode noncharacter, so it cannot be mistaken for a decoded character in a table.
constexpr char16_t Incomplete = 0xFFFF;   // a lead byte of a double-byte code page

// ---- code pages --------------------------------------------------------------------------

using TCodeTable = std::array<char16_t, 256>;

// Gives the name to pass to iconv: 932 becomes "CP932", while 10000 and 65001 need names of their
// own. The result may point into buf, so buf has to live as long as the name is used.
const char* CodePageName(int cp, char* buf, std::size_t size)
{
    if (cp == 10000)
        return "MACINTOSH";
    if (cp == 65001)
        return "UTF-8";
    std::snprintf(buf, size, "CP%d", cp);
    return buf;
}

// Maps each single byte of a code page to its UTF-16 unit. A table is built at the first request
// and kept for the life of the process. The returned reference stays valid after the lock is
// released, because map entries do not move on insertion and none is erased.
const TCodeTable& CodeTable(int cp)
{
    // The tables are shared by all readers in the process, so both the lookup and the insertion
    // happen under this lock.
    static std::mutex lock;
    static std::map<int, TCodeTable> tables;
    std::lock_guard guard(lock);
    auto it = tables.find(cp);
    if (it != tables.end())
        return it->second;
    TCodeTable t;
    // Starts with each byte standing for itself. That is right for ASCII and, in Windows-1252, for
    // 0xA0 to 0xFF too; only 0x80 to 0x9F need the small table below.
    for (int b = 0; b < 256; ++b)
        t[std::size_t(b)] = char16_t(b);
    // Windows-1252 is the default; built in so that it works without iconv's tables.
    static const char16_t cp1252[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                        0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
    for (int b = 0; b < 32; ++b)
        t[std::size_t(0x80 + b)] = cp1252[b];
    char buf[32];
    // The value -1 means "no converter", whether none is wanted (1252 and 0) or iconv does not
    // know the code page. In both cases the built-in Windows-1252 table stands as it is.
    iconv_t cd = (cp == 1252 || cp == 0) ? iconv_t(-1) : iconv_open("UTF-16LE", CodePageName(cp, buf, sizeof buf));
    if (cd != iconv_t(-1)) {
        for (int b = 0x80; b < 256; ++b) {
            char in = char(b);
            char out[8];
            char* ip = &in;
            char* op = out;
            std::size_t il = 1, ol = sizeof out;
            // Puts the converter back into its initial state, so that what one byte left behind
            // cannot change how the next one is read.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            const std::size_t r = iconv(cd, &ip, &il, &op, &ol);
            // Two of the eight output bytes used means exactly one UTF-16 unit, low byte first. In
            // code page 1251 the byte 0xC0 gives 0x10 0x04, which is put together as U+0410.
            if (r != std::size_t(-1) && ol == sizeof out - 2)
                t[std::size_t(b)] = char16_t(std::uint8_t(out[0]) | (std::uint8_t(out[1]) << 8));
            else if (r == std::size_t(-1) && errno == EINVAL)
                t[std::size_t(b)] = Incomplete;
            else
                t[std::size_t(b)] = 0xFFFD;
        }
        iconv_close(cd);
    }
    return tables.emplace(cp, t).first->second;
}

// Decodes a double-byte character, for example 0x82 0xA0 in code page 932 to U+3042. It opens and
// closes its own converter, so it shares nothing and needs no lock. Failure gives one U+FFFD in
// place of the pair.
QString DecodePair(int cp, char lead, char trail)
{
    char buf[32];
    iconv_t cd = iconv_open("UTF-16LE", CodePageName(cp, buf, sizeof buf));
    if (cd == iconv_t(-1))
        return QString(QChar(0xFFFD));
    char in[2] = {lead, trail};
    char16_t out[4];
    char* ip = in;
    char* op = reinterpret_cast<char*>(out);
    std::size_t il = 2, ol = sizeof out;
    const std::size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    if (r == std::size_t(-1))
        return QString(QChar(0xFFFD));
    // The units written follow from the room left: one unit leaves 6 of the 8 bytes, and (8 - 6) /
    // 2 is 1.
    return QString::fromUtf16(out, qsizetype((sizeof out - ol) / 2));
}

// Turns the number of \fcharset into a code page, for example 204 into 1251. Charset 1 and unknown
// numbers give the document's code page as known at that moment, so \ansicpg has to stand before
// the font table to count.
int CharsetCodePage(int charset, int ansi)
{
    switch (charset) {
    case 0: return 1252;
    case 1: return ansi;
    case 2: return 1252;   // symbol fonts: the bytes as they are
    case 77: return 10000;
    case 128: return 932;
    case 129: return 949;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    case 254: return 437;
    default: return ansi;
    }
}

// Destinations whose text is not the log's (document information, pictures, headers, notes,
// tables of lists and revisions...): their groups are read past. Sorted, for a binary search.
constexpr std::array<std::string_view, 73> SkippedDestinations{"aftncn",
                                                               "aftnsep",
                                                               "aftnsepc",
                                                               "annotation",
                                                               "atnauthor",
                                                               "atnid",
                                                               "author",
                                                               "bkmkend",
                                                               "bkmkstart",
                                                               "blipuid",
                                                               "category",
                                                               "colorschememapping",
                                                               "comment",
                                                               "company",
                                                               "datastore",
                                                               "doccomm",
                                                               "docvar",
                                                               "falt",
                                                               "fchars",
                                                               "filetbl",
                                                               "fldinst",
                                                               "fname",
                                                               "footer",
                                                               "footerf",
                                                               "footerl",
                                                               "footerr",
                                                               "footnote",
                                                               "ftncn",
                                                               "ftnsep",
                                                               "ftnsepc",
                                                               "generator",
                                                               "header",
                                                               "headerf",
                                                               "headerl",
                                                               "headerr",
                                                               "hlinkbase",
                                                               "info",
                                                               "keywords",
                                                               "latentstyles",
                                                               "lchars",
                                                               "listoverridetable",
                                                               "listtable",
                                                               "listtext",
                                                               "mmathPr",
                                                               "nonshppict",
                                                               "objdata",
                                                               "object",
                                                               "operator",
                                                               "panose",
                                                               "passwordhash",
                                                               "pgdsctbl",
                                                               "picprop",
                                                               "pict",
                                                               "pn",
                                                               "pntext",
                                                               "pntxta",
                                                               "pntxtb",
                                                               "private",
                                                               "revtbl",
                                                               "rsidtbl",
                                                               "rxe",
                                                               "shp",
                                                               "shpinst",
                                                               "subject",
                                                               "tc",
                                                               "template",
                                                               "themedata",
                                                               "title",
                                                               "txe",
                                                               "userprops",
                                                               "wgrffmtfilter",
                                                               "xe",
                                                               "xmlnstbl"};
// The binary search needs strictly rising order, and this stops the build at a misplaced or
// doubled name. An array size larger than the list fails here too, since the empty entries at the
// end would sort before the last name.
static_assert(std::ranges::adjacent_find(SkippedDestinations, std::greater_equal<>()) == SkippedDestinations.end(),
              "sorted, each once");

bool IsSkippedDestination(std::string_view word) { return std::ranges::binary_search(SkippedDestinations, word); }

// ---- reader state ------------------------------------------------------------------------

enum class TDest : std::uint8_t { Text, Skip, FontTable, ColorTable, StyleSheet };

// The formatting in force inside one group. "{" pushes a copy and "}" drops it, which brings back
// the outer group's formatting. Fonts, colours and styles are kept as the file's own numbers and
// are resolved when an item is made.
struct TState {
    TDest Dest = TDest::Text;
    // -1 stands for the document's default font, looked up when the text is written out, not when
    // the state is made.
    int Font = -1;   // \f number
    // 24 half points are 12 points, the size RTF text has when no \fs is given.
    int HalfPoints = 24;
    std::uint8_t Attrs = 0;
    int Color = 0;        // 0: auto
    int Back = 0;         // 0: none
    int CharStyle = -1;   // \cs number
    int Uc = 1;
    // paragraph properties
    bool InTable = false;
    TParaAlignment Align = TParaAlignment::Left;
    int ParaStyle = 0;   // \s number
};

struct TFontDef {
    QString Name;
    int CodePage = 1252;
};

// One entry of the style sheet, for paragraph and character styles alike. A value of -1 means that
// the style does not set it, and ApplyCharStyle then leaves the text's own value alone.
struct TStyleDef {
    QString Name;
    TParaAlignment Align = TParaAlignment::Left;
    // A character style's own formatting, applied where the text names it.
    int Font = -1, HalfPoints = -1, Color = -1, Back = -1;
    std::uint8_t Attrs = 0;
};

// A place where paragraphs are collected: the document itself or one table cell. Each keeps its
// own Open flag, so finishing a paragraph in a cell does not touch the document's paragraph.
struct TTarget {
    TLogItemList* List = nullptr;
    bool Open = false;   // the current paragraph has items
};

class TRtfReader {
public:
    // Keeps pointers and references only, so data, items and sheet must outlive the reader. The
    // document starts with no open paragraph, so the first item read begins a new one and is not
    // joined to an item already in the list.
    TRtfReader(const QByteArray& data, TLogItemList& items, TLogStyleSheet& sheet)
        : P(data.constData()), End(data.constData() + data.size()), Items(items), Sheet(sheet)
    {
        Doc.List = &Items;
    }

    // True only when the outermost group closed, no error was met and nothing but padding follows
    // it. On false the items read up to then stay in the list.
    bool Run()
    {
        // The length comes first so that the compare cannot run past short data. Input with
        // another start is refused before any item is added.
        if (End - P < 5 || std::memcmp(P, "{\\rtf", 5) != 0)
            return false;
        Stack.reserve(64);
        // This base state lies below the outermost group and is never popped, so S() has something
        // to return during the whole run, also after the last "}".
        Stack.push_back(TState());
        bool started = false;
        while (P < End) {
            const char c = *P++;
            switch (c) {
            case '{':
                // The pending text belongs to the outer group's format and must become an item
                // before the new state goes on top.
                FlushText();
                if (int(Stack.size()) >= MaxDepth) {
                    Error = true;
                    Finish();
                    return false;
                }
                Stack.push_back(Stack.back());
                started = true;
                break;
            case '}':
                FlushText();
                if (Stack.size() <= 1) {
                    Error = true;   // unbalanced
                    break;
                }
                EndGroup();
                if (Stack.size() == 1 && started) {
                    Finish();
                    TrailingJunk();
                    return !Error;
                }
                break;
            case '\\': ControlWord(); break;
            case '\r':
            case '\n': break;
            default:
                if (std::uint8_t(c) < 0x20 && c != '\t') {
                    Error = true;   // raw control bytes are no RTF
                    break;
                }
                // Takes the short way only where Byte would add each of these characters to Text
                // unchanged. While fallback characters are still owed or a lead byte waits, they
                // have to go through Byte one at a time.
                if (std::uint8_t(c) >= 0x20 && std::uint8_t(c) < 0x80 && S().Dest == TDest::Text && SkipChars == 0 &&
                    LeadByte < 0) {
                    // A run of plain characters at once.
                    const char* start = P - 1;
                    while (P < End && std::uint8_t(*P) >= 0x20 && std::uint8_t(*P) < 0x80 && *P != '\\' && *P != '{' &&
                           *P != '}')
                        ++P;
                    Text += QLatin1StringView(start, P - start);
                    break;
                }
                Byte(std::uint8_t(c));
                break;
            }
        }
        Error = true;   // cut short: the outer group never closed
        FlushText();
        Finish();
        return false;
    }

private:
    const char* P;
    const char* End;
    TLogItemList& Items;
    TLogStyleSheet& Sheet;
    // Not empty while Run works: the base state at the bottom, then one state for each open group.
    std::vector<TState> Stack;
    bool Error = false;
    // Used for text whose font is not in the font table, and for fonts whose charset names no code
    // page of its own.
    int AnsiCodePage = 1252;
    int DefaultFont = 0;
    std::map<int, TFontDef> Fonts;
    std::vector<QColor> Colors;   // as the table lists them; entry 0 is usually "auto"
    // Tells an entry without any components (automatic, stored as an invalid colour) from a real
    // black given as \red0\green0\blue0.
    bool ColorSet = false;
    int Red = 0, Green = 0, Blue = 0;
    std::map<int, TStyleDef> Styles;   // \s and \cs numbers
    int DefNumber = -1;                // font or style being defined
    bool DefIsChar = false;
    QString DefName;
    int SkipChars = 0;   // fallback characters after \u still to skip
    // The first half of a double-byte character, waiting for its second byte; -1 when none waits.
    int LeadByte = -1;
    // Flush it before S() changes in any way that affects the look, since the format is not stored
    // with it.
    QString Text;   // pending text in the current state's format
    // tables
    std::shared_ptr<TLogTable> Table;
    // The finished cells of the current row. A null entry stands for a cell covered by a merge.
    std::vector<std::shared_ptr<TLogCell>> Row;
    std::shared_ptr<TLogCell> Cell;
    // Points at the item list inside Cell, so whoever resets Cell has to reset this too.
    TTarget CellTarget;
    std::vector<bool> RowMerged;   // per cell definition of the row: covered by a neighbour
    bool PendingMerge = false;
    TTarget Doc;
    // format -> style index
    std::map<std::tuple<int, int, int, int, int, int>, int> StyleCache;
    // The last format resolved, tried before the map because neighbouring runs often share it.
    std::tuple<int, int, int, int, int, int> LastKey;
    bool HaveLastKey = false;
    int LastStyle = 0;

    // The reference points into Stack: do not use it across a push or a pop.
    TState& S() { return Stack.back(); }

    // Text is decoded by the font in force, not by the document's code page alone, so one document
    // can mix, say, Cyrillic and Western bytes.
    int CodePage()
    {
        const int f = S().Font >= 0 ? S().Font : DefaultFont;
        auto it = Fonts.find(f);
        return it != Fonts.end() ? it->second.CodePage : AnsiCodePage;
    }

    void EndGroup()
    {
        // A copy, because the pop on the next line destroys the state itself.
        const TState closing = S();
        Stack.pop_back();
        // Groups inside the font table leave the number alone; it is dropped when the table as a
        // whole ends, so that later text cannot rename the last font.
        if (closing.Dest == TDest::FontTable && S().Dest != TDest::FontTable)
            DefNumber = -1;
        // Each style entry has its own group. Dropping the number at its end keeps a following
        // entry that gives no number from overwriting the name of the one before.
        if (closing.Dest == TDest::StyleSheet && DefNumber >= 0 && S().Dest == TDest::StyleSheet)
            DefNumber = -1;
        // Neither owed fallback characters nor half a double-byte character reach past the end of
        // their group.
        SkipChars = 0;
        LeadByte = -1;
    }

    // Line ends, blanks, tabs and NUL bytes after the document are accepted as padding. Anything
    // else makes the result false, though the items are complete by then.
    void TrailingJunk()
    {
        for (; P < End; ++P)
            if (*P != '\r' && *P != '\n' && *P != ' ' && *P != '\0' && *P != '\t')
                Error = true;
    }

    // ---- text --------------------------------------------------------------------------

    void Char(char16_t c)
    {
        switch (S().Dest) {
        case TDest::Text: Text += QChar(c); break;
        case TDest::FontTable:
        case TDest::StyleSheet:
            // A semicolon ends a name, so it cannot be part of one; the characters before it
            // collect in DefName.
            if (c == u';')
                EndDefinition();
            else
                DefName += QChar(c);
            break;
        case TDest::ColorTable:
            // Each semicolon closes one entry, even an empty one, which keeps the numbering of \cf
            // right. With ";\red255\green0\blue0;" entry 0 is an invalid colour, meaning
            // automatic, and entry 1 is red.
            if (c == u';') {
                Colors.push_back(ColorSet ? QColor(Red, Green, Blue) : QColor());
                ColorSet = false;
                Red = Green = Blue = 0;
            }
            break;
        case TDest::Skip: break;
        }
    }

    void Byte(std::uint8_t b)
    {
        if (S().Dest == TDest::Skip)
            return;
        if (SkipChars > 0) {
            --SkipChars;
            return;
        }
        // With a lead byte waiting, a byte under 0x80 is not ASCII but its second half: \'83\'5c
        // in code page 932 is the single character U+30BD and holds no backslash.
        if (b < 0x80 && LeadByte < 0) {
            Char(char16_t(b));
            return;
        }
        const int cp = CodePage();
        if (LeadByte >= 0) {
            const QString pair = DecodePair(cp, char(LeadByte), char(b));
            LeadByte = -1;
            for (QChar q : pair)
                Char(q.unicode());
            return;
        }
        const char16_t u = CodeTable(cp)[b];
        if (u == Incomplete)
            LeadByte = b;
        else
            Char(u);
    }

    // Stores the collected name under the font or style number being defined. Without a number the
    // name is dropped. DefName is emptied either way, so the next entry starts clean.
    void EndDefinition()
    {
        const QString name = DefName.trimmed();
        if (S().Dest == TDest::FontTable && DefNumber >= 0)
            Fonts[DefNumber].Name = name;
        else if (S().Dest == TDest::StyleSheet && DefNumber >= 0)
            Styles[DefNumber].Name = name;
        DefName.clear();
    }

    // Finds the sheet's text style for the current format: first the last one used, then the
    // cache, then a search of the sheet that may add a style. The cached index holds only while
    // the sheet's text styles keep their places, and a format stays as first resolved even if the
    // file's tables change later.
    int StyleIndex()
    {
        const TState& s = S();
        const auto key = std::make_tuple(s.Font < 0 ? DefaultFont : s.Font, s.HalfPoints, int(s.Attrs), s.Color, s.Back,
                                         s.CharStyle);
        if (HaveLastKey && key == LastKey)
            return LastStyle;
        auto it = StyleCache.find(key);
        if (it != StyleCache.end()) {
            HaveLastKey = true;
            LastKey = key;
            LastStyle = it->second;
            return it->second;
        }
        TTextStyle style;
        auto font = Fonts.find(std::get<0>(key));
        // A font number missing from the table, or one without a name, falls back to Arial.
        style.FontName = font != Fonts.end() && !font->second.Name.isEmpty() ? font->second.Name
                                                                             : QStringLiteral("Arial");
        // Divided by 2.0 to keep half sizes: \fs19 is 9.5 points.
        style.Size = s.HalfPoints / 2.0;
        style.Attributes = s.Attrs;
        // Colour 0 and numbers beyond the table give an invalid colour. The style is then marked
        // as using the window's text colour, and black is stored only as a filler.
        const QColor color = s.Color > 0 && std::size_t(s.Color) < Colors.size() ? Colors[std::size_t(s.Color)]
                                                                                 : QColor();
        style.WindowTextColor = !color.isValid();
        style.Color = color.isValid() ? color : QColor(Qt::black);
        style.BackColor = s.Back > 0 && std::size_t(s.Back) < Colors.size() ? Colors[std::size_t(s.Back)] : QColor();
        if (s.CharStyle >= 0) {
            auto def = Styles.find(s.CharStyle);
            if (def != Styles.end()) {
                style.StyleName = def->second.Name;
                // The sheet's own style of that name, if the look is the same: a jump is not RTF.
                for (const TTextStyle& known : Sheet.TextStyles)
                    if (known.StyleName == style.StyleName) {
                        style.Jump = known.Jump;
                        break;
                    }
            }
        }
        const int index = Sheet.FindOrAddTextStyle(style);
        StyleCache.emplace(key, index);
        return index;
    }

    std::map<std::pair<int, int>, int> ParaCache;
    int ParaIndex()
    {
        // The style number and the alignment together decide the paragraph style, so the search in
        // the sheet runs once for each pair of them in a document.
        const auto key = std::make_pair(S().ParaStyle, int(S().Align));
        auto cached = ParaCache.find(key);
        if (cached != ParaCache.end())
            return cached->second;
        const int index = FindParaIndex();
        ParaCache.emplace(key, index);
        return index;
    }
    int FindParaIndex()
    {
        TParaStyle p;
        p.Alignment = S().Align;
        auto def = Styles.find(S().ParaStyle);
        if (def != Styles.end())
            p.StyleName = def->second.Name;
        return Sheet.FindOrAddParaStyle(p);
    }

    // Picks where the next item goes. Inside a table it makes the table and the cell when first
    // needed. Outside it finishes an open table first, so that the table stands in the items
    // before the text that follows it.
    TTarget& Target()
    {
        if (S().InTable) {
            if (!Table)
                Table = std::make_shared<TLogTable>();
            if (!Cell) {
                Cell = std::make_shared<TLogCell>();
                CellTarget = {&Cell->Items, false};
            }
            return CellTarget;
        }
        // A table is closed here, when content outside it arrives, and not by \row or \pard. Rows
        // with a \pard between them therefore stay in one table.
        CloseTable();
        return Doc;
    }

    // Adds an item to a paragraph, opening one if none is open; only the opening item gets the
    // paragraph's style number. Text of the same style joins the item before it, so "{ab}{cd}" in
    // one format gives the single item "abcd". The test of Open keeps that from reaching back over
    // a paragraph's end.
    void Append(TTarget& t, TLogItem item)
    {
        item.ParaStart = !t.Open;
        if (item.ParaStart)
            item.ParaNo = std::int16_t(ParaIndex());
        // Runs of one style in one paragraph are one item, however the file grouped them.
        if (t.Open && item.IsText() && !t.List->empty() && t.List->back().StyleNo == item.StyleNo) {
            t.List->back().Text += item.Text;
            return;
        }
        t.List->push_back(std::move(item));
        t.Open = true;
    }

    void FlushText()
    {
        if (Text.isEmpty())
            return;
        if (S().Dest == TDest::Text) {
            TLogItem item;
            item.StyleNo = StyleIndex();
            item.Text = std::move(Text);
            Append(Target(), std::move(item));
        }
        // Also puts the moved-from string into a known, empty state.
        Text.clear();
    }

    // Ends the current paragraph; the next one opens only when an item arrives. So "a\par\par b"
    // gives "a", an empty item and "b", while a \par at the very end adds no blank line.
    void Paragraph()
    {
        FlushText();
        if (S().Dest != TDest::Text)
            return;
        TTarget& t = Target();
        // A paragraph without items would vanish, so an empty text item stands for the blank line
        // and carries its style.
        if (!t.Open) {
            TLogItem empty;
            empty.StyleNo = StyleIndex();
            Append(t, std::move(empty));
        }
        t.Open = false;
    }

    // The tab is an item of its own. Through Append it can also open a paragraph, so a line may
    // begin with a tab.
    void Tab()
    {
        FlushText();
        if (S().Dest != TDest::Text)
            return;
        TLogItem tab;
        tab.StyleNo = rvsTab;
        Append(Target(), std::move(tab));
    }

    void EndCell()
    {
        FlushText();
        if (S().Dest != TDest::Text)
            return;
        if (!Table)
            Table = std::make_shared<TLogTable>();
        // \cell without content still counts: an empty cell takes its place, so that the cells
        // after it keep their columns.
        if (!Cell)
            Cell = std::make_shared<TLogCell>();
        // The position in the row picks the matching \cellx definition. With RowMerged {false,
        // true} the second \cell stores null and its content is dropped. Cells beyond the
        // definitions count as not merged.
        const std::size_t index = Row.size();
        Row.push_back(index < RowMerged.size() && RowMerged[index] ? nullptr : Cell);
        Cell.reset();
        CellTarget = {};
    }

    void EndRow()
    {
        FlushText();
        if (!Table)
            Table = std::make_shared<TLogTable>();
        // Keeps the text of a last cell that \row ended without a \cell.
        if (Cell && !Cell->Items.empty())
            EndCell();
        Table->Rows.push_back(std::move(Row));
        // Row was moved from; clearing it gives the next row a defined, empty start. RowMerged is
        // left alone, so it serves further rows until the next \trowd.
        Row.clear();
        Cell.reset();
        CellTarget = {};
    }

    void CloseTable()
    {
        if (!Table)
            return;
        // A row cut off without \row is completed first, so its cells are not lost.
        if (!Row.empty() || (Cell && !Cell->Items.empty()))
            EndRow();
        if (!Table->Rows.empty()) {
            TLogItem item;
            item.StyleNo = rvsTable;
            item.Table = std::move(Table);
            // The table is a paragraph of its own, and closing the document's paragraph below
            // makes the text after it start a new one.
            item.ParaStart = true;
            item.ParaNo = std::int16_t(ParaIndex());
            Doc.List->push_back(std::move(item));
            Doc.Open = false;
        }
        Table.reset();
    }

    // Delivers what is still pending at the end of the read, whether the document closed properly
    // or was cut short: the text, then the open cell, row and table.
    void Finish()
    {
        FlushText();
        if (Table || Cell) {
            if (!Table)
                Table = std::make_shared<TLogTable>();
            if (Cell && !Cell->Items.empty())
                EndCell();
            CloseTable();
        }
    }

    // ---- control words -----------------------------------------------------------------

    void ControlWord()
    {
        if (P >= End) {
            Error = true;
            return;
        }
        const char c = *P;
        // A backslash before a character that is no letter is a control symbol: one character,
        // with no number and no blank to swallow. The cast to an unsigned type is needed, as
        // isalpha is undefined for negative values.
        if (!std::isalpha(std::uint8_t(c))) {
            ++P;
            ControlSymbol(c);
            return;
        }
        const char* start = P;
        while (P < End && std::isalpha(std::uint8_t(*P)))
            ++P;
        const std::size_t length = std::size_t(P - start);
        if (length > MaxWordLength)
            Error = true;
        const std::string word(start, std::min<std::size_t>(length, MaxWordLength));
        bool hasParam = false;
        long long param = 0;
        bool negative = false;
        if (P < End && *P == '-') {
            negative = true;
            ++P;
        }
        int digits = 0;
        while (P < End && std::isdigit(std::uint8_t(*P))) {
            // Digits past the tenth are read but not added, so param stays below 10,000,000,000
            // and cannot overflow a 64-bit integer.
            if (++digits > 10)
                Error = true;   // RTF numbers are 32-bit
            else
                param = param * 10 + (*P - '0');
            hasParam = true;
            ++P;
        }
        if (negative)
            param = -param;
        // Ten digits can still exceed 32 bits. 4294967295 becomes INT32_MAX and marks the document
        // as bad, and the cast to int below then loses nothing.
        if (param > INT32_MAX || param < INT32_MIN) {
            Error = true;
            param = param > 0 ? INT32_MAX : INT32_MIN;
        }
        // One blank after a word is its delimiter and no text; a second one is text, so "\b  x"
        // gives " x".
        if (P < End && *P == ' ')
            ++P;
        Word(word, hasParam, int(param));
    }

    void ControlSymbol(char c)
    {
        switch (c) {
        case '\\':
        case '{':
        case '}':
            // An escaped character counts as one fallback character, just like a plain one.
            if (SkipChars > 0) {
                --SkipChars;
                return;
            }
            Char(char16_t(c));
            return;
        case '\'': {
            // Both digits are checked before std::stoi, which would throw on others, and reading
            // must not throw.
            if (End - P < 2 || !std::isxdigit(std::uint8_t(P[0])) || !std::isxdigit(std::uint8_t(P[1]))) {
                Error = true;
                P = std::min(P + 2, End);
                return;
            }
            const std::uint8_t b = std::uint8_t(std::stoi(std::string(P, 2), nullptr, 16));
            P += 2;
            if (S().Dest == TDest::Skip)
                return;
            if (SkipChars > 0) {
                --SkipChars;
                return;
            }
            if (b < 0x80 && LeadByte < 0) {
                Char(char16_t(b));
                return;
            }
            Byte(b);
            return;
        }
        // Marks the next control word as a destination that a reader may ignore if it does not
        // know it.
        case '*': StarPending = true; return;
        case '~': Char(0x00A0); return;
        case '_': Char(0x2011); return;
        case '-': return;   // optional hyphen
        case '\r':
        case '\n': Paragraph(); return;   // "\" before a line end is \par
        case '\t': Tab(); return;
        default: return;
        }
    }

    // Set by \* and cleared by the next control word, whatever that word is.
    bool StarPending = false;

    // Copies what the character style sets into the group's state, where later words can override
    // it. Attributes are added to those in force, not replaced, so a style that is only bold
    // leaves italic text italic. For an unknown number only the number is kept.
    void ApplyCharStyle(TState& s, int n)
    {
        s.CharStyle = n;
        auto def = Styles.find(n);
        if (def == Styles.end())
            return;
        const TStyleDef& d = def->second;
        if (d.Font >= 0)
            s.Font = d.Font;
        if (d.HalfPoints > 0)
            s.HalfPoints = d.HalfPoints;
        if (d.Color >= 0)
            s.Color = d.Color;
        if (d.Back >= 0)
            s.Back = d.Back;
        s.Attrs |= d.Attrs;
    }

    // The words of every line of a log, handled before the general table.
    bool FastWord(TState& s, const std::string& w, bool hasParam, int n)
    {
        // Choosing by length first spares most string compares. These words also stand in the
        // handler tables, which serve them when a fallback count is pending; a change to one must
        // be made in both places.
        switch (w.size()) {
        case 1:
            if (w[0] == 'f') {
                FlushText();
                s.Font = n;
                return true;
            }
            if (w[0] == 's') {
                FlushText();
                s.ParaStyle = n;
                return true;
            }
            if (w[0] == 'b') {
                FlushText();
                // "\b" and "\b1" switch bold on, "\b0" switches it off.
                s.Attrs = (!hasParam || n) ? (s.Attrs | faBold) : (s.Attrs & ~faBold);
                return true;
            }
            return false;
        case 2:
            if (w == "fs") {
                FlushText();
                // Missing, zero and negative sizes give the default of 24; larger ones are capped
                // at 3276 half points, or 1638 points.
                s.HalfPoints = (hasParam && n > 0) ? std::min(n, 3276) : 24;
                return true;
            }
            if (w == "cf") {
                FlushText();
                s.Color = std::max(0, n);
                return true;
            }
            if (w == "cs") {
                FlushText();
                ApplyCharStyle(s, n);
                return true;
            }
            if (w == "ql") {
                FlushText();
                s.Align = TParaAlignment::Left;
                return true;
            }
            return false;
        case 3:
            if (w == "par") {
                Paragraph();
                return true;
            }
            if (w == "tab") {
                Tab();
                return true;
            }
            return false;
        case 4:
            if (w == "pard") {
                FlushText();
                s.InTable = false;
                s.Align = TParaAlignment::Left;
                s.ParaStyle = 0;
                return true;
            }
            return false;
        case 5:
            if (w == "plain") {
                FlushText();
                s.Font = -1;
                s.HalfPoints = 24;
                s.Attrs = 0;
                s.Color = 0;
                s.Back = 0;
                s.CharStyle = -1;
                return true;
            }
            return false;
        default: return false;
        }
    }

    void Word(const std::string& w, bool hasParam, int n)
    {
        // Taken and cleared before any return below, so that \* holds for one word only.
        const bool star = StarPending;
        StarPending = false;
        TState& s = S();
        if (!star && s.Dest == TDest::Text && SkipChars == 0 && FastWord(s, w, hasParam, n))
            return;
        // Destinations.
        if (w == "fonttbl") {
            FlushText();
            s.Dest = TDest::FontTable;
            DefNumber = -1;
            return;
        }
        if (w == "colortbl") {
            FlushText();
            s.Dest = TDest::ColorTable;
            return;
        }
        if (w == "stylesheet") {
            FlushText();
            s.Dest = TDest::StyleSheet;
            DefNumber = -1;
            return;
        }
        // Skips the rest of the group for listed destinations and for words after \* that were not
        // handled above. \*\cs is let through, because that is how a style sheet introduces a
        // character style, as in "{\*\cs10 \b Strong;}".
        if (IsSkippedDestination(w) || (star && w != "cs")) {
            FlushText();
            s.Dest = TDest::Skip;
            return;
        }
        // Has to come before the test for Skip: skipped groups such as pictures can hold raw
        // bytes, and a brace among them would otherwise open or close a group. The count is
        // limited to the bytes left.
        if (w == "bin") {
            // Binary data of n bytes; skipped wherever it stands.
            const long long skip = std::clamp<long long>(hasParam ? n : 0, 0, End - P);
            P += skip;
            return;
        }
        if (s.Dest == TDest::Skip)
            return;
        if (s.Dest == TDest::ColorTable) {
            const int v = std::clamp(n, 0, 255);
            if (w == "red") {
                Red = v;
                ColorSet = true;
            } else if (w == "green") {
                Green = v;
                ColorSet = true;
            } else if (w == "blue") {
                Blue = v;
                ColorSet = true;
            }
            return;
        }
        if (s.Dest == TDest::FontTable) {
            if (w == "f") {
                DefNumber = n;
                DefName.clear();
                // Creates the entry even if nothing more is said about the font, with code page
                // 1252 and no name.
                Fonts[n];
            } else if (w == "fcharset" && DefNumber >= 0)
                Fonts[DefNumber].CodePage = CharsetCodePage(n, AnsiCodePage);
            else if (w == "cpg" && DefNumber >= 0 && n > 0)
                Fonts[DefNumber].CodePage = n;
            return;
        }
        if (s.Dest == TDest::StyleSheet) {
            if (w == "s" || w == "cs") {
                // The words that follow belong to this style until its group ends, and DefIsChar
                // decides which of them are recorded.
                DefNumber = n;
                DefIsChar = w == "cs";
                DefName.clear();
                Styles[n];
            } else if (DefNumber >= 0 && !DefIsChar) {
                if (w == "qc")
                    Styles[DefNumber].Align = TParaAlignment::Center;
                else if (w == "qr")
                    Styles[DefNumber].Align = TParaAlignment::Right;
                else if (w == "qj")
                    Styles[DefNumber].Align = TParaAlignment::Justify;
            } else if (DefNumber >= 0) {
                TStyleDef& d = Styles[DefNumber];
                // An attribute word without a number means on; 0 means off.
                const bool on = !hasParam || n != 0;
                auto attr = [&](std::uint8_t bit) { d.Attrs = on ? (d.Attrs | bit) : (d.Attrs & ~bit); };
                if (w == "f")
                    d.Font = n;
                else if (w == "fs" && n > 0)
                    d.HalfPoints = std::min(n, 3276);
                else if (w == "cf")
                    d.Color = std::max(0, n);
                else if (w == "cb" || w == "highlight" || w == "chcbpat")
                    d.Back = std::max(0, n);
                else if (w == "b")
                    attr(faBold);
                else if (w == "i")
                    attr(faItalic);
                else if (w == "ul")
                    attr(faUnderline);
                else if (w == "ulnone")
                    d.Attrs &= ~faUnderline;
                else if (w == "strike")
                    attr(faStrikeOut);
            }
            return;
        }
        // Unicode and its fallback.
        if (w == "u") {
            if (SkipChars > 0)
                SkipChars = 0;
            Char(char16_t(n < 0 ? n + 65536 : n));
            SkipChars = s.Uc;
            return;
        }
        if (SkipChars > 0) {
            --SkipChars;   // a control word stands in for one fallback character
            // These four still take effect, so that a missing fallback character cannot cost a
            // paragraph, tab, cell or row.
            if (w != "par" && w != "tab" && w != "cell" && w != "row")
                return;
        }
        // Handlers that end a piece of text flush it themselves, and those for special characters
        // just add to it. Words that change the look belong in the other table, behind the flush
        // below.
        if (const auto action = ActionWords().find(w); action != ActionWords().end()) {
            action->second(*this, s, hasParam, n);
            return;
        }
        // Formatting: flush the text in the old format first (also for a word no table knows).
        FlushText();
        if (const auto format = FormatWords().find(w); format != FormatWords().end())
            format->second(*this, s, hasParam, n);
    }

    // ---- the handler tables of the text destination -------------------------------------

    using TWordHandler = void (*)(TRtfReader& r, TState& s, bool hasParam, int n);
    using TWordTable = std::unordered_map<std::string_view, TWordHandler>;

    static void SetAttr(TState& s, bool hasParam, int n, std::uint8_t bit)
    {
        const bool on = !hasParam || n != 0;
        s.Attrs = on ? (s.Attrs | bit) : (s.Attrs & ~bit);
    }

    // Words that act (state of the group, paragraphs, tables, special characters): the text so
    // far keeps its format.
    static const TWordTable& ActionWords()
    {
        // Built once, at the first call. The keys are string views, so a new word has to be a
        // string literal or something else that lives as long as the table.
        static const TWordTable table = [] {
            TWordTable t;
            t["uc"] = [](TRtfReader&, TState& s, bool, int n) { s.Uc = std::clamp(n, 0, 8); };
            t["ansicpg"] = [](TRtfReader& r, TState&, bool, int n) {
                if (n > 0)
                    r.AnsiCodePage = n;
            };
            t["deff"] = [](TRtfReader& r, TState&, bool, int n) { r.DefaultFont = n; };
            // Lines, sections and pages have no form of their own in the log, so each of these
            // simply ends the paragraph.
            for (const char* w : {"par", "line", "sect", "page"})
                t[w] = [](TRtfReader& r, TState&, bool, int) { r.Paragraph(); };
            t["tab"] = [](TRtfReader& r, TState&, bool, int) { r.Tab(); };
            // Outside a table the cell's end becomes a tab, so the contents stay on one line,
            // apart from each other.
            t["cell"] = [](TRtfReader& r, TState& s, bool, int) {
                if (!s.InTable)
                    r.Tab();
                else
                    r.EndCell();
            };
            // A nested table is flattened into the outer cell: the end of an inner cell becomes a
            // tab and the end of an inner row adds nothing.
            t["nestcell"] = [](TRtfReader& r, TState&, bool, int) { r.Tab(); };
            t["row"] = [](TRtfReader& r, TState&, bool, int) { r.EndRow(); };
            t["nestrow"] = [](TRtfReader&, TState&, bool, int) {};
            t["trowd"] = [](TRtfReader& r, TState&, bool, int) {
                r.RowMerged.clear();
                r.PendingMerge = false;
            };
            // Both mean that a neighbour covers the cell, and they stand before the \cellx that
            // closes its definition.
            for (const char* w : {"clmrg", "clvmrg"})
                t[w] = [](TRtfReader& r, TState&, bool, int) { r.PendingMerge = true; };
            // Closes one cell definition; its position is not used.
            // "\trowd\cellx1000\clmrg\cellx2000" gives RowMerged {false, true}.
            t["cellx"] = [](TRtfReader& r, TState&, bool, int) {
                r.RowMerged.push_back(r.PendingMerge);
                r.PendingMerge = false;
            };
            t["emdash"] = [](TRtfReader& r, TState&, bool, int) { r.Char(0x2014); };
            t["endash"] = [](TRtfReader& r, TState&, bool, int) { r.Char(0x2013); };
            t["lquote"] = [](TRtfReader& r, TState&, bool, int) { r.Char(0x2018); };
            t["rquote"] = [](TRtfReader& r, TState&, bool, int) { r.Char(0x2019); };
            t["ldblquote"] = [](TRtfReader& r, TState&, bool, int) { r.Char(0x201C); };
            t["rdblquote"] = [](TRtfReader& r, TState&, bool, int) { r.Char(0x201D); };
            t["bullet"] = [](TRtfReader& r, TState&, bool, int) { r.Char(0x2022); };
            for (const char* w : {"emspace", "enspace", "qmspace"})
                t[w] = [](TRtfReader& r, TState&, bool, int) { r.Char(u' '); };
            return t;
        }();
        return table;
    }

    // Words that change the character or paragraph format of the text that follows.
    static const TWordTable& FormatWords()
    {
        // Word flushes the pending text before it calls one of these, so they may change the state
        // freely without altering text already read.
        static const TWordTable table = [] {
            TWordTable t;
            t["plain"] = [](TRtfReader&, TState& s, bool, int) {
                s.Font = -1;
                s.HalfPoints = 24;
                s.Attrs = 0;
                s.Color = 0;
                s.Back = 0;
                s.CharStyle = -1;
            };
            t["f"] = [](TRtfReader&, TState& s, bool, int n) { s.Font = n; };
            t["fs"] = [](TRtfReader&, TState& s, bool hasParam, int n) {
                s.HalfPoints = (hasParam && n > 0) ? std::min(n, 3276) : 24;
            };
            t["b"] = [](TRtfReader&, TState& s, bool hasParam, int n) { SetAttr(s, hasParam, n, faBold); };
            t["i"] = [](TRtfReader&, TState& s, bool hasParam, int n) { SetAttr(s, hasParam, n, faItalic); };
            // The log has one kind of underline, so all these forms set the same attribute.
            for (const char* w : {"ul", "uld", "uldb", "ulw", "uldash", "ulth"})
                t[w] = [](TRtfReader&, TState& s, bool hasParam, int n) { SetAttr(s, hasParam, n, faUnderline); };
            t["ulnone"] = [](TRtfReader&, TState& s, bool, int) { s.Attrs &= ~faUnderline; };
            for (const char* w : {"strike", "striked"})
                t[w] = [](TRtfReader&, TState& s, bool hasParam, int n) { SetAttr(s, hasParam, n, faStrikeOut); };
            t["cf"] = [](TRtfReader&, TState& s, bool, int n) { s.Color = std::max(0, n); };
            for (const char* w : {"cb", "highlight", "chcbpat"})
                t[w] = [](TRtfReader&, TState& s, bool, int n) { s.Back = std::max(0, n); };
            t["cs"] = [](TRtfReader& r, TState& s, bool, int n) { r.ApplyCharStyle(s, n); };
            t["pard"] = [](TRtfReader&, TState& s, bool, int) {
                s.InTable = false;
                s.Align = TParaAlignment::Left;
                s.ParaStyle = 0;
            };
            // Stays in force in the group until \pard or \itap0, so content goes into cells from
            // here on. The table itself is made by Target or at the end of a cell or row.
            t["intbl"] = [](TRtfReader&, TState& s, bool, int) { s.InTable = true; };
            t["s"] = [](TRtfReader&, TState& s, bool, int n) { s.ParaStyle = n; };
            t["ql"] = [](TRtfReader&, TState& s, bool, int) { s.Align = TParaAlignment::Left; };
            t["qc"] = [](TRtfReader&, TState& s, bool, int) { s.Align = TParaAlignment::Center; };
            t["qr"] = [](TRtfReader&, TState& s, bool, int) { s.Align = TParaAlignment::Right; };
            t["qj"] = [](TRtfReader&, TState& s, bool, int) { s.Align = TParaAlignment::Justify; };
            t["itap"] = [](TRtfReader&, TState& s, bool, int n) { s.InTable = n > 0; };
            return t;
        }();
        return table;
    }
};

}   // namespace

namespace LogRtf {

bool Read(const QByteArray& data, TLogItemList& items, TLogStyleSheet& sheet)
{
    // The reader serves this one call, so font, colour and style numbers of one document never mix
    // with another's. Styles added to the sheet remain, even when the result is false.
    TRtfReader reader(data, items, sheet);
    return reader.Run();
}

}   // namespace LogRtf
