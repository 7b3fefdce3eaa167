// Helpers shared by the log suites.
#pragma once

#include "HvsLogDocument.h"

#include <QString>
#include <QStringList>

// The texts of the items, a TAB item as "\t" and a paragraph start marked with "|".
inline QStringList ItemTexts(const TLogItemList& items)
{
    QStringList out;
    for (const TLogItem& item : items)
        out << (item.ParaStart ? QStringLiteral("|") : QString()) +
                   (item.StyleNo == rvsTab ? QStringLiteral("\t") : item.Text);
    return out;
}
