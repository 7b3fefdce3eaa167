/*
 * Turns log items into plain UTF-8 text, one line for each paragraph and table row, wrapped at a
 * given width. TStreamWriter keeps the open paragraph in Line from one Add to the next and writes
 * it when a new paragraph or a table begins. Finish must therefore follow the last Add, or the
 * last paragraph is lost; Write makes both calls for a single list.
 */
#include "HvsRtf.h"

namespace {

void WrapLine(QString& out, const QString& line, int width)
{
    if (width <= 0 || line.size() <= width) {
        out += line;
        out += u'\n';
        return;
    }
    qsizetype start = 0;
    while (line.size() - start > width) {
        // Break at the last blank within the width; a word longer than the width is cut.
        qsizetype cut = -1;
        // The blank at the cut is dropped. With width 5, "ab cdefgh" gives "ab", then "cdefg" and
        // "h", as the second word has no blank to break at.
        for (qsizetype i = start + width; i > start; --i)
            if (line[i] == u' ' || line[i] == u'\t') {
                cut = i;
                break;
            }
        if (cut < 0) {
            out += QStringView(line).mid(start, width);
            start += width;
        } else {
            out += QStringView(line).mid(start, cut - start);
            start = cut + 1;
        }
        out += u'\n';
    }
    out += QStringView(line).mid(start);
    out += u'\n';
}

}   // namespace

namespace LogText {

void TStreamWriter::Add(QByteArray& bytes, const TLogItemList& items)
{
    QString out;
    for (const TLogItem& item : items) {
        if (item.StyleNo == rvsTable) {
            if (Open)
                WrapLine(out, Line, LineWidth);
            Line.clear();
            Open = false;
            TLogItemList one{item};
            for (const QString& row : PlainText(one).split(u'\n'))
                WrapLine(out, row, LineWidth);
            continue;
        }
        if (item.ParaStart && Open) {
            WrapLine(out, Line, LineWidth);
            Line.clear();
        }
        // Open is kept apart from Line, so that a paragraph with empty text still gives an empty
        // line.
        Open = true;
        Line += item.StyleNo == rvsTab ? QStringLiteral("\t") : item.Text;
    }
    bytes += out.toUtf8();
}

void TStreamWriter::Finish(QByteArray& bytes)
{
    if (!Open)
        return;
    QString out;
    WrapLine(out, Line, LineWidth);
    Line.clear();
    Open = false;
    bytes += out.toUtf8();
}

QByteArray Write(const TLogItemList& items, int lineWidth)
{
    TStreamWriter writer(lineWidth);
    QByteArray out;
    writer.Add(out, items);
    writer.Finish(out);
    return out;
}

}   // namespace LogText
