/*
 * Turns a poll's words and row statistics into cell texts and tells the views which cells changed.
 * SetRows builds the rows with their address and alias inside a model reset. Show then lets Cover
 * mark the rows that a wider type overlaps, has Update compare each row's inputs with those kept
 * from the last poll, and passes the resulting column bits to SignalColumns. data reads the
 * finished texts, so painting a cell formats no value. Edits run the other way: setData stores the
 * alias and emits AliasEdited.
 */
#include "MonitorTableModel.h"

#include "MonitorScaling.h"

#include <QBrush>

#include <algorithm>

namespace {

const std::array<QString, mcColumnCount> ColumnTitles{QStringLiteral("Address"), QStringLiteral("Alias"),
                                                      QStringLiteral("Value"),   QStringLiteral("Type"),
                                                      QStringLiteral("Min"),     QStringLiteral("Max"),
                                                      QStringLiteral("Changes"), QStringLiteral("Last change"),
                                                      QStringLiteral("Raw")};

// Registers come out as four upper-case hexadecimal digits and other objects as decimal: the words
// 240 and 1 give "00F0 0001" or "240 1". No words give an empty text.
QString RawText(std::span<const uint16_t> words, bool registers)
{
    QString text;
    for (uint16_t w : words) {
        if (!text.isEmpty())
            text += u' ';
        text += registers ? QStringLiteral("%1").arg(w, 4, 16, QLatin1Char('0')).toUpper() : QString::number(w);
    }
    return text;
}

bool RightAligned(int column) { return column == mcValue || column == mcMin || column == mcMax || column == mcChanges; }

// The four-iterator form of equal compares the lengths too, so one word never matches the first of
// two.
bool SameWords(std::span<const uint16_t> a, const std::vector<uint16_t>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// An empty cell means no words have come; "-" means there are words but FormatValue made no text
// of them.
QString ValueText(std::span<const uint16_t> words, TValueType type, TWordOrder order)
{
    if (words.empty())
        return QString();
    const std::string text = FormatValue(words, type, order);
    return text.empty() ? QStringLiteral("-") : QString::fromStdString(text);
}

}   // namespace

QColor AlarmColour() { return QColor(0xC0, 0x10, 0x10); }

TMonitorTableModel::TMonitorTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void TMonitorTableModel::SetShowRaw(bool on)
{
    if (ShowRaw == on)
        return;
    ShowRaw = on;
    // Filled here from the words kept in each row, because Update writes this column only for a
    // row whose words changed or that is being remade.
    for (TRow& row : Rows)
        row.Texts[mcRaw] = on ? RawText(row.Words, row.Type != TValueType::Bool) : QString();
    if (!Rows.empty())
        emit dataChanged(index(0, mcRaw), index(int(Rows.size()) - 1, mcRaw), {Qt::DisplayRole, Qt::EditRole});
}

void TMonitorTableModel::Cover(const TPollDefinition& definition)
{
    // Show calls this on each poll, so unchanged types return here. SetRows clears CoverMade
    // because fresh rows carry no marks even when the types are the same.
    if (CoverMade && definition.RowTypes == CoverTypes && definition.Type == CoverType)
        return;
    CoverMade = true;
    CoverTypes = definition.RowTypes;
    CoverType = definition.Type;
    for (TRow& row : Rows) {
        // A row that was covered may be free now, and its Type cell still names the old coverer;
        // clearing Made has Update write it again.
        if (row.CoveredBy >= 0)
            row.Made = false;
        row.CoveredBy = -1;
    }
    if (!IsRegisterObject(definition.Object))
        return;
    // Rows are in address order: a wide row covers the rows after it that its words reach.
    for (std::size_t r = 0; r < Rows.size(); ++r) {
        // Widened to 32 bits so that a two-word type at address 65535 ends at 65537 instead of
        // wrapping to 1. At address 10 the end is 12: row 11 is covered, row 12 is not.
        const uint32_t end = uint32_t(Rows[r].Address) + TypeWords(definition.RowType(Rows[r].Address));
        for (std::size_t n = r + 1; n < Rows.size() && Rows[n].Address < end; ++n) {
            // Where several wide rows reach the same row, the last one before it wins, since r
            // runs upwards and overwrites the mark.
            Rows[n].CoveredBy = int(r);
            Rows[n].Made = false;
        }
    }
}

void TMonitorTableModel::SetRows(const TPollDefinition& definition)
{
    CoverMade = false;
    beginResetModel();
    Rows.clear();
    for (uint16_t address : definition.RowAddresses()) {
        TRow row;
        row.Address = address;
        row.Texts[mcAddress] = QString::fromStdString(AddressText(address, definition.Object, definition.Base));
        row.Texts[mcAlias] = definition.Aliases.value(address);
        Rows.push_back(std::move(row));
    }
    endResetModel();
}

QString TMonitorTableModel::TimeText(const QDateTime& time)
{
    if (!time.isValid())
        return QString();
    // Only the latest time is kept, which suffices because rows that changed in the same poll ask
    // for the same time one after another.
    if (time != TimeTextOf) {
        TimeTextOf = time;
        TimeTextMade = time.toString(QStringLiteral("HH:mm:ss.zzz"));
    }
    return TimeTextMade;
}

// Each group of cells is remade only when its own inputs differ from those stored in the row, and
// the new inputs are stored right after. Show must have run Cover first, as CoveredBy and Made are
// read here.
unsigned TMonitorTableModel::Update(TRow& row, const TPollDefinition& definition, std::span<const uint16_t> words,
                                    const TRowStats& stats)
{
    const TValueType type = definition.RowType(row.Address);
    // A profile's row shows its engineering value; the others their type's text.
    const TProfileRow* profile = definition.ProfileRow(row.Address);
    // The parameter hides the outer words: this formats the words of a minimum or maximum, not
    // those of the current scan.
    const auto extreme = [&](const std::vector<uint16_t>& words) {
        return profile ? ScaledText(*profile, words)
                       : QString::fromStdString(FormatValue(words, type, definition.Order));
    };
    // A new type reads the same words differently, so it forces the value, minimum and maximum to
    // be made again even when no word changed.
    const bool remake = !row.Made || type != row.Type;
    unsigned changed = 0;
    auto set = [&](int column, QString text) {
        // Inputs can change while the text stays the same; comparing the text keeps such a cell
        // from being signalled.
        if (row.Texts[std::size_t(column)] != text) {
            row.Texts[std::size_t(column)] = std::move(text);
            changed |= 1u << column;
        }
    };
    // No words at all is not a cut, just a row without values. One word for a two-word type is,
    // and the title then ends in ": 1 of 2 registers".
    const bool cut = !words.empty() && words.size() < std::size_t(TypeWords(type));
    if (remake || cut != row.Cut) {
        QString title = QString::fromStdString(TypeTitle(type));
        // Being covered takes precedence over being cut; the coverer's address text is there
        // already, since SetRows made it.
        if (row.CoveredBy >= 0)
            title = CoveredText(Rows[std::size_t(row.CoveredBy)].Texts[mcAddress]);
        else if (cut)
            title += QStringLiteral(": %1 of %2 registers").arg(words.size()).arg(TypeWords(type));
        set(mcType, title);
        row.Cut = cut;
    }
    if (remake || !SameWords(words, row.Words)) {
        set(mcValue, profile ? ScaledText(*profile, words) : ValueText(words, type, definition.Order));
        row.Words.assign(words.begin(), words.end());
        if (ShowRaw)
            set(mcRaw, RawText(words, IsRegisterObject(definition.Object)));
    }
    // ASCII rows have no minimum or maximum to show, and neither has a row whose statistics have
    // seen no value; both cells are then empty.
    const bool numeric = stats.Seen && type != TValueType::Ascii;
    if (remake || numeric != row.Numeric || (numeric && stats.MinWords != row.MinWords)) {
        set(mcMin, numeric ? extreme(stats.MinWords) : QString());
        row.MinWords = stats.MinWords;
    }
    if (remake || numeric != row.Numeric || (numeric && stats.MaxWords != row.MaxWords)) {
        set(mcMax, numeric ? extreme(stats.MaxWords) : QString());
        row.MaxWords = stats.MaxWords;
    }
    // Stored only after both the minimum and the maximum were tested; set any earlier, a switch to
    // or from numeric would be missed by the second test.
    row.Numeric = numeric;
    // Crossing a limit changes the colour, perhaps not the text, so the value's bit is set
    // directly; SignalColumns adds the foreground role for that column.
    if (const bool alarm = stats.Limit.State() != TLimitState::Inside; alarm != row.Alarm) {
        row.Alarm = alarm;
        changed |= 1u << mcValue;
    }
    // Sets no bit: the count appears only in the tooltip, which data builds when asked.
    row.Excursions = stats.Limit.Excursions();
    if (remake || stats.Seen != row.Seen || stats.Changes != row.Changes) {
        set(mcChanges, stats.Seen ? QString::number(stats.Changes) : QString());
        row.Changes = stats.Changes;
    }
    row.Seen = stats.Seen;
    if (remake || stats.LastChange != row.LastChange) {
        set(mcLastChange, TimeText(stats.LastChange));
        row.LastChange = stats.LastChange;
    }
    // The type is stored last because the tests above compare against the previous one.
    row.Type = type;
    row.Made = true;
    return changed;
}

void TMonitorTableModel::Show(const TPollDefinition& definition, std::span<const uint16_t> block, const TStatsOf& stats,
                              const QColor& valueColour)
{
    // Must precede the loop: it clears Made on the rows whose coverage changes, and Update acts on
    // that in this same poll.
    Cover(definition);
    std::vector<unsigned> changed(Rows.size(), 0);
    bool any = false;
    for (std::size_t r = 0; r < Rows.size(); ++r) {
        TRow& row = Rows[r];
        changed[r] = Update(row, definition, definition.RowWordsIn(block, row.Address), stats(row.Address));
        any = any || changed[r] != 0;
    }
    if (any)
        SignalColumns(changed);
    // A new colour touches the whole column, so it gets one signal of its own with only the
    // foreground role. The member is set first, because a view may call data from within the
    // signal.
    if (valueColour != ValueColour) {
        ValueColour = valueColour;
        if (!Rows.empty())
            emit dataChanged(index(0, mcValue), index(int(Rows.size()) - 1, mcValue), {Qt::ForegroundRole});
    }
}

void TMonitorTableModel::Show(const TMonitor& poll, const QColor& valueColour)
{
    Show(
        poll.Definition(), poll.Values(),
        [&poll](uint16_t address) -> const TRowStats& { return poll.RowStatistics(address); }, valueColour);
}

// Bit c of changed[r] stands for column c of row r. With rows 2, 3 and 7 changed in a column, it
// emits two ranges, 2 to 3 and 7 to 7.
void TMonitorTableModel::SignalColumns(const std::vector<unsigned>& changed)
{
    // One signal per run of changed rows in a column: the view repaints those cells only.
    const int rows = int(changed.size());
    for (int c = 0; c < mcColumnCount; ++c) {
        const unsigned bit = 1u << c;
        int r = 0;
        while (r < rows) {
            if (!(changed[std::size_t(r)] & bit)) {
                ++r;
                continue;
            }
            const int first = r;
            while (r < rows && (changed[std::size_t(r)] & bit))
                ++r;
            if (c == mcValue)   // a profile row's alarm colour changes with its text
                emit dataChanged(index(first, c), index(r - 1, c), {Qt::DisplayRole, Qt::EditRole, Qt::ForegroundRole});
            else
                emit dataChanged(index(first, c), index(r - 1, c), {Qt::DisplayRole, Qt::EditRole});
        }
    }
}

// A row out of range gives 0, which can also be a real address, so the answer alone does not tell
// the two apart.
uint16_t TMonitorTableModel::AddressOf(int row) const
{
    return row >= 0 && row < int(Rows.size()) ? Rows[std::size_t(row)].Address : 0;
}

QString TMonitorTableModel::Text(int row, int column) const
{
    if (row < 0 || row >= int(Rows.size()) || column < 0 || column >= mcColumnCount)
        return QString();
    return Rows[std::size_t(row)].Texts[std::size_t(column)];
}

// Cells have no children: Qt's table convention is to answer 0 for a valid parent.
int TMonitorTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(Rows.size()); }

int TMonitorTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : mcColumnCount; }

QVariant TMonitorTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(Rows.size()) || index.column() >= mcColumnCount)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: return Rows[std::size_t(index.row())].Texts[std::size_t(index.column())];
    case Qt::TextAlignmentRole:
        return RightAligned(index.column()) ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter)) : QVariant();
    case Qt::ToolTipRole: {
        const TRow& row = Rows[std::size_t(index.row())];
        // Only a row with at least one excursion has a tooltip, such as "Outside its limits 3
        // time(s), now too" while it is still outside.
        if (index.column() != mcValue || !row.Excursions)
            return QVariant();
        return QStringLiteral("Outside its limits %1 time(s)%2")
            .arg(row.Excursions)
            .arg(row.Alarm ? QStringLiteral(", now too") : QString());
    }
    case Qt::ForegroundRole:
        if (index.column() == mcType &&
            (Rows[std::size_t(index.row())].CoveredBy >= 0 || Rows[std::size_t(index.row())].Cut))
            return QBrush(QColor(0x8A, 0x5A, 0x00));
        // Tested before the column's own colour, so a value outside its limits keeps the alarm
        // colour even when the others turn grey. An invalid ValueColour leaves the choice to the
        // view.
        if (index.column() == mcValue && Rows[std::size_t(index.row())].Alarm)
            return QBrush(AlarmColour());
        return index.column() == mcValue && ValueColour.isValid() ? QVariant(QBrush(ValueColour)) : QVariant();
    default: return QVariant();
    }
}

QVariant TMonitorTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < mcColumnCount)
        return ColumnTitles[std::size_t(section)];
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags TMonitorTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == mcAlias)
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool TMonitorTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.column() != mcAlias || index.row() >= int(Rows.size()) ||
        (role != Qt::EditRole && role != Qt::DisplayRole))
        return false;
    QString& text = Rows[std::size_t(index.row())].Texts[mcAlias];
    const QString typed = value.toString();
    // Unchanged text counts as accepted but emits nothing, so leaving the editor without a change
    // reports no edit.
    if (typed == text)
        return true;
    text = typed;
    emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
    // Sends the local copy, not the reference into Rows, so the text stays valid even if a
    // receiver rebuilds the rows.
    emit AliasEdited(index.row(), typed);
    return true;
}
