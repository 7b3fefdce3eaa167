/*
 * Turns a list of log items and a style sheet into an RTF document, either in one call or piece by
 * piece. The header registers the fonts and colours of the text styles and prints the tables; the
 * body then refers to them by number, so the header has to come first and the closing brace last.
 * Body items pass through a small paragraph state that decides when to open a paragraph, repeat a
 * format or write \par. That state outlives a single piece, while a table cell gets its own.
 */
#include "HvsRtf.h"

#include <map>

namespace {

// Gives each distinct font and colour a number on first request. Entries are only appended, so a
// number already written into the output stays valid; the vectors keep the print order and the
// maps find duplicates.
struct TRtfTables {
    std::vector<QString> Fonts;
    std::vector<QRgb> Colors;   // entry 0 of the colour table is "auto"
    std::map<QString, int> FontIndex;
    std::map<QRgb, int> ColorIndex;

    int font(const QString& name)
    {
        // The key is lower-cased, so "Arial" and "ARIAL" share one number and the spelling seen
        // first is the one printed.
        auto [it, added] = FontIndex.emplace(name.toLower(), int(Fonts.size()));
        if (added)
            Fonts.push_back(name);
        return it->second;
    }
    int color(const QColor& c)
    {
        // Alpha is masked off, since the RTF table holds only red, green and blue; colours
        // differing in alpha alone share an entry.
        const QRgb rgb = c.rgb() & 0xffffffu;
        // Numbers start at 1 because 0 is the automatic colour: the first colour is stored at
        // Colors[0] and referred to as 1.
        auto [it, added] = ColorIndex.emplace(rgb, int(Colors.size()) + 1);
        if (added)
            Colors.push_back(rgb);
        return it->second;
    }
};

void Escape(QByteArray& out, const QString& text)
{
    // Most of the work is avoided for plain ASCII without RTF syntax characters, which can be
    // copied byte for byte.
    bool plain = true;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u >= 0x80 || u == u'\\' || u == u'{' || u == u'}') {
            plain = false;
            break;
        }
    }
    if (plain) {
        out += text.toLatin1();
        return;
    }
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\\' || u == u'{' || u == u'}') {
            out += '\\';
            out += char(u);
        } else if (u == u'\t') {
            out += "\\tab ";
        } else if (u < 0x20) {
            continue;   // no control characters in a run
        } else if (u < 0x80) {
            out += char(u);
        } else {
            out += "\\u";
            out += QByteArray::number(int(std::int16_t(u)));
            out += " ?";   // the blank ends the word; some readers need it before the fallback
        }
    }
}

QByteArray FontFamily(const QString& name)
{
    // The order of the tests matters: "DejaVu Sans Mono" must meet "mono" before "sans", and "Sans
    // Serif" is kept out of \froman by the extra check, so it ends as \fswiss.
    const QString n = name.toLower();
    if (n.contains(u"courier") || n.contains(u"mono"))
        return "\\fmodern";
    if (n.contains(u"times") || (n.contains(u"serif") && !n.contains(u"sans")))
        return "\\froman";
    if (n.contains(u"arial") || n.contains(u"sans") || n.contains(u"helvetica"))
        return "\\fswiss";
    return "\\fnil";
}

}   // namespace

namespace LogRtf {

class TRtfWriter {
public:
    TRtfWriter(const TLogStyleSheet& sheet) : Sheet(sheet) {}

    // The opening of the document: font, colour and style tables. Every text style gets its font
    // and colours, used or not, so the style sheet of the file is whole and the body never needs
    // an entry the tables lack.
    QByteArray Header()
    {
        for (const TTextStyle& s : Sheet.TextStyles) {
            Tables.font(s.FontName);
            if (!s.WindowTextColor)
                Tables.color(s.Color);
            if (s.BackColor.isValid())
                Tables.color(s.BackColor);
        }
        // \deff0 below refers to font 0, so the table needs an entry even when the sheet has no
        // text styles.
        if (Tables.Fonts.empty())
            Tables.font(QStringLiteral("Arial"));
        QByteArray out;
        out.reserve(4096);
        out += "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1\\deftab";
        // 1440 twips to the inch at 96 pixels makes 15 per pixel: a width of 48 gives 720. Zero or
        // negative widths count as 1.
        out += QByteArray::number(std::max(1, Sheet.DefTabWidth) * 15);   // pixels to twips
        out += "\r\n{\\fonttbl";
        for (std::size_t i = 0; i < Tables.Fonts.size(); ++i) {
            out += "{\\f" + QByteArray::number(int(i)) + FontFamily(Tables.Fonts[i]) + "\\fcharset0 ";
            Escape(out, Tables.Fonts[i]);
            out += ";}";
        }
        // The lone semicolon is entry 0, the automatic colour; this is why color() counts from 1.
        out += "}\r\n{\\colortbl;";
        for (QRgb c : Tables.Colors)
            out += "\\red" + QByteArray::number(qRed(c)) + "\\green" + QByteArray::number(qGreen(c)) + "\\blue" +
                   QByteArray::number(qBlue(c)) + ';';
        out += "}\r\n{\\stylesheet";
        for (std::size_t i = 0; i < Sheet.ParaStyles.size(); ++i) {
            out += "{\\s" + QByteArray::number(int(i)) + Align(Sheet.ParaStyles[i].Alignment) + ' ';
            Escape(out, Sheet.ParaStyles[i].StyleName);
            out += ";}";
        }
        for (std::size_t i = 0; i < Sheet.TextStyles.size(); ++i) {
            // \* lets a reader that doesn't know character styles skip the group. The format is
            // asked for without \plain and \cs, which belong to runs, not to the definition.
            out += "{\\*\\cs" + QByteArray::number(CsBase + int(i)) + " \\additive";
            out += CharFormat(int(i), false);
            out += ' ';
            Escape(out, Sheet.TextStyles[i].StyleName);
            out += ";}";
        }
        out += "}\r\n";
        return out;
    }

    // The body in pieces: a paragraph may run on from one piece into the next.
    void Add(QByteArray& out, const TLogItemList& items) { WriteItems(out, items, false, Top); }
    // Ends the open paragraph with \par even if it has text, so the next piece starts a new one
    // instead of running on. Does nothing to the output when no paragraph is open.
    void Break(QByteArray& out)
    {
        EndParagraph(out, Top, false);
        Top.Current = -1;
    }
    void Finish(QByteArray& out)
    {
        // Must precede the brace, which closes the group Header opened, so that a pending empty
        // last line still gets its \par.
        EndList(out, Top);
        out += "}\r\n";
    }

private:
    static constexpr int CsBase = 100;   // character styles numbered apart from paragraph styles
    // Held by reference: the sheet must outlive the writer and keep its styles unchanged, because
    // formats are cached.
    const TLogStyleSheet& Sheet;
    TRtfTables Tables;

    static QByteArray Align(TParaAlignment a)
    {
        switch (a) {
        case TParaAlignment::Center: return "\\qc";
        case TParaAlignment::Right: return "\\qr";
        case TParaAlignment::Justify: return "\\qj";
        default: return "\\ql";
        }
    }

    // Filled on first use. An empty entry means not yet built, which is unambiguous because a
    // finished run format begins with \plain.
    std::vector<QByteArray> RunFormats;   // per text style, with \\plain and \\cs
    QByteArray CharFormat(int style, bool withCs)
    {
        if (withCs && style >= 0) {
            if (RunFormats.size() <= std::size_t(style))
                RunFormats.resize(std::size_t(style) + 1);
            QByteArray& cached = RunFormats[std::size_t(style)];
            if (cached.isEmpty())
                cached = MakeCharFormat(style, true);
            return cached;
        }
        return MakeCharFormat(style, withCs);
    }
    QByteArray MakeCharFormat(int style, bool withCs)
    {
        const TTextStyle& s = Sheet.Text(style);
        QByteArray f;
        // \plain clears what the previous run set, so the attributes below need only be switched
        // on, never off.
        if (withCs)
            f += "\\plain\\cs" + QByteArray::number(CsBase + style);
        f += "\\f" + QByteArray::number(Tables.font(s.FontName));
        // RTF counts font size in half points: 10.5 gives 21, and 9.75 is rounded to 20.
        f += "\\fs" + QByteArray::number(int(s.Size * 2 + 0.5));
        if (s.Attributes & faBold)
            f += "\\b";
        if (s.Attributes & faItalic)
            f += "\\i";
        if (s.Attributes & faUnderline)
            f += "\\ul";
        if (s.Attributes & faStrikeOut)
            f += "\\strike";
        f += "\\cf" + QByteArray::number(s.WindowTextColor ? 0 : Tables.color(s.Color));
        if (s.BackColor.isValid())
            f += "\\chcbpat" + QByteArray::number(Tables.color(s.BackColor)) + "\\highlight" +
                 QByteArray::number(Tables.color(s.BackColor));
        return f;
    }

    void ParagraphStart(QByteArray& out, int paraNo, bool inTable)
    {
        // \pard resets the paragraph properties, including \intbl, so table membership has to be
        // stated again for each paragraph in a cell.
        out += "\\pard";
        if (inTable)
            out += "\\intbl";
        // Clamped to the styles the header printed: number 7 with three styles gives \s2, and an
        // empty sheet gives \s0.
        out += "\\s" + QByteArray::number(std::max(0, std::min(paraNo, int(Sheet.ParaStyles.size()) - 1)));
        out += Align(Sheet.Para(paraNo).Alignment);
        out += ' ';
    }

    // Progress within one list of items. Top lasts across calls of Add, which is what lets a
    // paragraph continue in the next piece.
    struct TListState {
        int Current = -1;    // the text style in force
        bool Open = false;   // a paragraph is open
        bool HasContent = false;
        // Style of the latest empty text item in the paragraph, or -1. It is used only if the
        // paragraph ends without content.
        int EmptyStyle = -1;
    };
    TListState Top;

    void EndParagraph(QByteArray& out, TListState& st, bool last)
    {
        if (!st.Open)
            return;
        // An empty line takes its height from the format in force at its \par, so the style of its
        // empty item is written first.
        if (!st.HasContent && st.EmptyStyle >= 0 && st.Current != st.EmptyStyle) {
            out += CharFormat(st.EmptyStyle, true);
            out += ' ';
            st.Current = st.EmptyStyle;
        }
        // For the items "a", "b" and an empty line, all three get \par; for "a", "b" alone only
        // "a" does.
        if (!last || !st.HasContent)
            out += "\\par\r\n";
        st.Open = false;
    }

    // Paragraphs end with \par, but the last one of a list only when it is empty (so that an
    // empty last line is kept and no extra one is made).
    void EndList(QByteArray& out, TListState& st) { EndParagraph(out, st, true); }

    void WriteList(QByteArray& out, const TLogItemList& items, bool inTable)
    {
        TListState st;
        WriteItems(out, items, inTable, st);
        EndList(out, st);
    }

    void WriteItems(QByteArray& out, const TLogItemList& items, bool inTable, TListState& st)
    {
        for (const TLogItem& item : items) {
            // A table row can't begin inside a running paragraph, so that is closed first.
            // Whatever follows the table then opens a new paragraph, even without ParaStart.
            if (item.StyleNo == rvsTable) {
                EndParagraph(out, st, false);
                if (item.Table)
                    WriteTable(out, *item.Table);
                st.Current = -1;
                continue;
            }
            if (item.ParaStart || !st.Open) {
                EndParagraph(out, st, false);
                ParagraphStart(out, item.ParaNo, inTable);
                st.Open = true;
                st.HasContent = false;
                st.EmptyStyle = -1;
                // Forgetting the style makes the first text of each paragraph repeat its full
                // format, so it doesn't depend on what came before.
                st.Current = -1;
            }
            if (item.StyleNo == rvsTab) {
                out += "\\tab ";
                st.HasContent = true;
            } else if (item.IsText()) {
                // Writes nothing but remembers the style, in case the paragraph stays empty.
                if (item.Text.isEmpty()) {
                    st.EmptyStyle = item.StyleNo;
                    continue;
                }
                if (item.StyleNo != st.Current) {
                    out += CharFormat(item.StyleNo, true);
                    out += ' ';
                    st.Current = item.StyleNo;
                }
                Escape(out, item.Text);
                st.HasContent = true;
            }
        }
    }

    // Each row is written as a definition with one \cellx per column, then its contents with one
    // \cell per column. The two counts must agree, so short rows and null cells are filled up to
    // the column count.
    void WriteTable(QByteArray& out, const TLogTable& table)
    {
        const int cols = std::max(1, table.ColumnCount());
        for (const auto& row : table.Rows) {
            out += "\\trowd\\trgaph108";
            for (int c = 0; c < cols; ++c) {
                const bool present = std::size_t(c) < row.size() && row[std::size_t(c)];
                if (!present && c > 0)
                    out += "\\clmrg";
                // \cellx takes the right edge, not the width: three columns give 2400, 4800 and
                // 7200 twips.
                out += "\\cellx" + QByteArray::number((c + 1) * 2400);
            }
            out += "\r\n";
            for (int c = 0; c < cols; ++c) {
                const bool present = std::size_t(c) < row.size() && row[std::size_t(c)];
                if (present && !row[std::size_t(c)]->Items.empty()) {
                    QByteArray cell;
                    WriteCell(cell, row[std::size_t(c)]->Items);
                    out += cell;
                } else {
                    out += "\\pard\\intbl ";
                }
                out += "\\cell ";
            }
            out += "\\row\r\n";
        }
        // Leaves the \intbl state of the last cell; a table may be the final item, with no later
        // paragraph to reset it.
        out += "\\pard ";
    }

    void WriteCell(QByteArray& out, const TLogItemList& items)
    {
        // Tables in cells are written as their text.
        TLogItemList flat;
        for (const TLogItem& item : items) {
            if (item.StyleNo == rvsTable) {
                TLogItemList inner{item};
                // Line feeds become blanks because Escape would drop them and join the words on
                // either side. The replacement uses text style 0 and keeps the paragraph data of
                // the table item.
                flat.push_back(TLogItem::MakeText(PlainText(inner).replace(u'\n', u' ').replace(u'\t', u' '), 0,
                                                  item.ParaStart, item.ParaNo));
            } else {
                flat.push_back(item);
            }
        }
        WriteList(out, flat, true);
    }
};

}   // namespace LogRtf

namespace LogRtf {

QByteArray Write(const TLogItemList& items, const TLogStyleSheet& sheet)
{
    TRtfWriter writer(sheet);
    QByteArray out = writer.Header();
    // 64 bytes per item is only an estimate to save reallocations; the array still grows if
    // needed.
    out.reserve(out.size() + qsizetype(items.size()) * 64 + 8);
    writer.Add(out, items);
    writer.Finish(out);
    return out;
}

// The caller keeps the order Header, then Add and Break as needed, then Finish, appending to its
// own buffer. The sheet is not copied here and must outlive this object.
TStreamWriter::TStreamWriter(const TLogStyleSheet& sheet) : Writer(std::make_unique<TRtfWriter>(sheet)) {}
// Defined here, where TRtfWriter is a complete type, as the owning pointer needs that to delete
// it.
TStreamWriter::~TStreamWriter() = default;
QByteArray TStreamWriter::Header() { return Writer->Header(); }
void TStreamWriter::Add(QByteArray& out, const TLogItemList& items) { Writer->Add(out, items); }
void TStreamWriter::Break(QByteArray& out) { Writer->Break(out); }
void TStreamWriter::Finish(QByteArray& out) { Writer->Finish(out); }

}   // namespace LogRtf
