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

}  // namespace

namespace LogText {

QByteArray Write(const TLogItemList& items, int lineWidth)
{
    QString out;
    QString line;
    bool open = false;
    for (const TLogItem& item : items) {
        if (item.StyleNo == rvsTable) {
            if (open)
                WrapLine(out, line, lineWidth);
            line.clear();
            open = false;
            TLogItemList one{item};
            for (const QString& row : PlainText(one).split(u'\n'))
                WrapLine(out, row, lineWidth);
            continue;
        }
        if (item.ParaStart && open) {
            WrapLine(out, line, lineWidth);
            line.clear();
        }
        open = true;
        line += item.StyleNo == rvsTab ? QStringLiteral("\t") : item.Text;
    }
    if (open)
        WrapLine(out, line, lineWidth);
    return out.toUtf8();
}

}  // namespace LogText
