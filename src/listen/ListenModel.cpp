/*
 * Keeps captured exchanges as compact rows and presents them through a bounded table and a filter
 * on top of it. A sniffed exchange is flattened once by ListenRowOf, with its times turned into
 * wall time; the text of its values is rebuilt from the stored bytes whenever a cell is drawn. New
 * rows are appended in blocks after the oldest have been trimmed, each change wrapped in the begin
 * and end calls that keep the proxy and view in step. The filter reads the rows directly rather
 * than the cell texts.
 */
#include "ListenModel.h"

#include "HvsModbusDecode.h"
#include "HvsModbusSniff.h"

#include <QBrush>
#include <QColor>
#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>

// A broadcast gets no answer by the Modbus rules, so its silence is no error. Every other status
// except valid counts as one, noise and exception answers included.
bool TListenRow::IsError() const { return Status != ssValid && Status != ssBroadcast; }

int TListenRow::FilterUnit() const { return Status == ssNoise ? -1 : Unit; }

// Rebuilds just enough for the decoder's helpers to work on a row. Start times and the turnaround
// are not restored, so nothing that depends on them may be read from the result.
TSniffExchange ListenExchangeOf(const TListenRow& r)
{
    TSniffExchange e;
    e.Index = r.Index;
    e.Medium = r.Medium;
    e.Unit = r.Unit;
    e.Function = r.Function;
    e.Status = TSniffStatus(r.Status);
    e.ExceptionCode = r.Exception;
    e.Flags = r.Flags;
    e.HasRequest = r.HasRequest;
    e.HasAnswer = r.HasAnswer;
    e.Request.Medium = e.Answer.Medium = r.Medium;
    e.Request.Binary = r.Request;
    e.Request.Direction = sdRequest;
    e.Answer.Binary = r.Response;
    e.Answer.Direction = r.Status == ssNoise ? sdNoise : sdAnswer;
    return e;
}

TListenRow ListenRowOf(const TSniffExchange& e, const TSniffClockAnchor& anchor)
{
    TListenRow r;
    const TSniffMicros start = e.StartMicros();
    // SniffNoTime must not go through the anchor, which would make a meaningless date of it; such
    // a row gets 0.
    r.TimeUs = start == SniffNoTime ? 0 : anchor.Wall(start);
    r.HasRequest = e.HasRequest;
    r.HasAnswer = e.HasAnswer;
    if (e.HasRequest)
        r.Request = e.Request.Binary;
    if (e.HasAnswer)
        r.Response = e.Answer.Binary;
    // Microseconds become milliseconds, so 4500 is stored as 4.5. A missing turnaround becomes -1,
    // which Text shows as an empty cell.
    r.TurnaroundMs = e.TurnaroundMicros == SniffNoTime ? -1.0f : float(e.TurnaroundMicros) / 1000.0f;
    r.Flags = e.Flags;
    r.Index = e.Index;
    r.Unit = e.Unit;
    r.Function = e.Function;
    r.Status = e.Status;
    r.Exception = e.ExceptionCode;
    r.Medium = e.Medium;
    // The numbers are kept; the values' text is made again when a row is shown.
    const TExchangeColumns c = ExchangeColumns(e, 0);
    // An empty column means the function has no such number and is stored as -1. It is tested
    // first because std::stol throws on an empty string.
    r.Address = c.Address.empty() ? -1 : int32_t(std::stol(c.Address));
    r.Count = c.Count.empty() ? -1 : int32_t(std::stol(c.Count));
    return r;
}

QString ListenValuesText(const TListenRow& r)
{
    // An answer whose checksum failed holds no values one can trust; its fields are in the
    // decode pane.
    if (r.Status == ssChecksum)
        return {};
    return QString::fromStdString(ExchangeColumns(ListenExchangeOf(r)).Values);
}

QString ListenStatusText(const TListenRow& r)
{
    switch (r.Status) {
    case ssValid: return QStringLiteral("valid");
    case ssException: return QStringLiteral("exception %1").arg(r.Exception);
    case ssChecksum: return QStringLiteral("checksum");
    case ssNoAnswer: return QStringLiteral("no answer");
    case ssUnpaired: return QStringLiteral("unpaired");
    case ssBroadcast: return QStringLiteral("broadcast");
    case ssMismatch: return QStringLiteral("mismatch");
    case ssNoise: return QStringLiteral("noise");
    case ssTls: return QStringLiteral("tls");
    default: return QString::number(r.Status);
    }
}

TListenTableModel::TListenTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void TListenTableModel::SetLimit(int rows)
{
    // A bound of at least 1 keeps the arithmetic in Trim and Append valid. Trim(0) then applies a
    // lower bound at once instead of at the next Append.
    MaxRows = std::max(1, rows);
    Trim(0);
}

// Makes room for rows about to be added, dropping from the front.
void TListenTableModel::Trim(std::size_t incoming)
{
    const std::size_t limit = std::size_t(MaxRows);
    if (Rows.size() + incoming <= limit)
        return;
    // With a limit of 100, 95 rows held and 10 incoming, 95 + 10 - 100 = 5 rows leave. The minimum
    // keeps the count within what is held.
    const std::size_t drop = std::min(Rows.size(), Rows.size() + incoming - limit);
    if (drop == 0)
        return;
    // Qt takes an inclusive last row, hence the -1; this is also why a drop of 0 has to return
    // earlier.
    beginRemoveRows({}, 0, int(drop) - 1);
    Rows.erase(Rows.begin(), Rows.begin() + std::ptrdiff_t(drop));
    endRemoveRows();
}

void TListenTableModel::Append(std::vector<TListenRow> rows)
{
    if (rows.empty())
        return;
    // Counted before the block is cut, so Total() includes rows that never reach the table.
    Appended += rows.size();
    // More than the ring holds: only the newest can stay.
    if (rows.size() > std::size_t(MaxRows))
        rows.erase(rows.begin(), rows.end() - MaxRows);
    // Trimmed before the insertion is announced: removal and insertion must not nest, and first
    // depends on how many rows are left. In the example of Trim, 90 rows stay and the new ones
    // become rows 90 to 99.
    Trim(rows.size());
    const int first = int(Rows.size());
    beginInsertRows({}, first, first + int(rows.size()) - 1);
    for (TListenRow& r : rows)
        Rows.push_back(std::move(r));
    endInsertRows();
}

void TListenTableModel::Clear()
{
    beginResetModel();
    Rows.clear();
    Appended = 0;
    endResetModel();
}

// A valid parent is a cell, and cells of a flat table have no children, so Qt expects 0 here and
// in columnCount.
int TListenTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(Rows.size()); }

int TListenTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : lcColumnCount; }

QString TListenTableModel::Text(const TListenRow& r, int column) const
{
    switch (column) {
    case lcTime:
        // The stored time is UTC and the zone is a fixed offset: 1500000 microseconds with an
        // offset of 3600 seconds reads 01:00:01.500.
        return QDateTime::fromMSecsSinceEpoch(r.TimeUs / 1000, QTimeZone(OffsetS))
            .toString(QStringLiteral("HH:mm:ss.zzz"));
    case lcUnit: return r.Status == ssNoise ? QString() : QString::number(r.Unit);
    case lcFunction: return r.Status == ssNoise ? QString() : QString::number(r.Function);
    case lcAddress: return r.Address < 0 ? QString() : QString::number(r.Address);
    case lcCount: return r.Count < 0 ? QString() : QString::number(r.Count);
    case lcValues: return ListenValuesText(r);
    case lcTurnaround: return r.TurnaroundMs < 0 ? QString() : QString::number(double(r.TurnaroundMs), 'f', 1);
    case lcStatus: return ListenStatusText(r);
    case lcFlags: return QString::fromStdString(SniffFlagsText(r.Flags));
    default: return {};
    }
}

QVariant TListenTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(Rows.size()))
        return {};
    const TListenRow& r = Rows[std::size_t(index.row())];
    if (role == Qt::DisplayRole)
        return Text(r, index.column());
    // Exception answers get a colour of their own, since the device did reply; the other errors
    // are red.
    if (role == Qt::ForegroundRole && r.IsError())
        return QBrush(r.Status == ssException ? QColor(0x80, 0x50, 0) : QColor(Qt::red));
    if (role == Qt::TextAlignmentRole && index.column() != lcValues && index.column() != lcFlags &&
        index.column() != lcStatus)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant TListenTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    // In the order of TListenColumn; a new column needs its name at the same place.
    static const char* const names[lcColumnCount] = {"Time",  "Unit",   "Function",        "Address",
                                                     "Count", "Values", "Turnaround (ms)", "Status",
                                                     "Flags"};
    return section >= 0 && section < lcColumnCount ? QString::fromLatin1(names[section]) : QVariant();
}

// As with the other two setters, invalidateFilter makes the proxy run filterAcceptsRow again for
// the rows already in the table.
void TListenFilterModel::SetUnits(std::set<int> units)
{
    Units = std::move(units);
    invalidateFilter();
}

void TListenFilterModel::SetFunctions(std::set<int> functions)
{
    Functions = std::move(functions);
    invalidateFilter();
}

void TListenFilterModel::SetErrorsOnly(bool on)
{
    ErrorsOnly = on;
    invalidateFilter();
}

// Turns "1, 3-5" into {1, 3, 4, 5}. Empty parts are skipped, so empty text succeeds with an empty
// set and "1," is accepted, but a part of blanks alone fails. On false the set may hold the parts
// read before the bad one, as "1, 300" leaves {1}, so use it only on true.
bool TListenFilterModel::ParseList(const QString& text, std::set<int>& values)
{
    values.clear();
    static const QRegularExpression item(QStringLiteral("^\\s*(\\d{1,3})\\s*(?:-\\s*(\\d{1,3})\\s*)?$"));
    for (const QString& part : text.split(u',', Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch m = item.match(part);
        if (!m.hasMatch())
            return false;
        const int from = m.captured(1).toInt();
        const int to = m.captured(2).isEmpty() ? from : m.captured(2).toInt();
        // Three digits allow up to 999, so the byte range is checked here, as is a reversed range
        // such as 5-3.
        if (from > 255 || to > 255 || to < from)
            return false;
        for (int v = from; v <= to; ++v)
            values.insert(v);
    }
    return true;
}

bool TListenFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex&) const
{
    // The cast is unchecked: the source model must be a TListenTableModel, with no other proxy in
    // between.
    const auto* model = static_cast<const TListenTableModel*>(sourceModel());
    const TListenRow& r = model->Row(sourceRow);
    if (ErrorsOnly && !r.IsError())
        return false;
    // Noise has the unit -1, which ParseList cannot produce, so any unit filter it made hides
    // noise.
    if (!Units.empty() && !Units.count(r.FilterUnit()))
        return false;
    return Functions.empty() || Functions.count(r.Function);
}
