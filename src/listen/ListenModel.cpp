#include "ListenModel.h"

#include "HvsModbusDecode.h"
#include "HvsModbusSniff.h"

#include <QBrush>
#include <QColor>
#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>

namespace {

unsigned Word(const std::string& pdu, std::size_t at)
{
    return at + 1 < pdu.size() ? (unsigned(uint8_t(pdu[at])) << 8) | uint8_t(pdu[at + 1]) : 0;
}

// Up to this many values are shown; the decode pane has them all.
constexpr int ShownValues = 16;

QString RegistersText(const std::string& pdu, std::size_t from, std::size_t count)
{
    QStringList out;
    for (std::size_t i = 0; i < count && from + 2 * i + 1 < pdu.size(); ++i) {
        if (int(i) == ShownValues) {
            out << QStringLiteral("...");
            break;
        }
        out << QString::number(Word(pdu, from + 2 * i));
    }
    return out.join(u' ');
}

QString BitsText(const std::string& pdu, std::size_t from, std::size_t count)
{
    QStringList out;
    for (std::size_t i = 0; i < count && from + i / 8 < pdu.size(); ++i) {
        if (int(i) == ShownValues) {
            out << QStringLiteral("...");
            break;
        }
        out << ((uint8_t(pdu[from + i / 8]) >> (i % 8)) & 1 ? QStringLiteral("1") : QStringLiteral("0"));
    }
    return out.join(u' ');
}

}   // namespace

bool TListenRow::IsError() const { return Status != ssValid && Status != ssBroadcast; }

int TListenRow::FilterUnit() const { return Status == ssNoise ? -1 : Unit; }

std::string ListenPdu(const std::string& frame, uint8_t medium)
{
    switch (medium) {
    case mdTcp: return frame.size() > 7 ? frame.substr(7) : std::string();
    case mdAscii: return frame.size() > 2 ? frame.substr(1, frame.size() - 2) : std::string();
    default: return frame.size() > 3 ? frame.substr(1, frame.size() - 3) : std::string();
    }
}

TListenRow ListenRowOf(const TSniffExchange& e, const TSniffClockAnchor& anchor)
{
    TListenRow r;
    const TSniffMicros start = e.StartMicros();
    r.TimeUs = start == SniffNoTime ? 0 : anchor.Wall(start);
    r.HasRequest = e.HasRequest;
    r.HasAnswer = e.HasAnswer;
    if (e.HasRequest)
        r.Request = e.Request.Binary;
    if (e.HasAnswer)
        r.Response = e.Answer.Binary;
    r.TurnaroundMs = e.TurnaroundMicros == SniffNoTime ? -1.0f : float(e.TurnaroundMicros) / 1000.0f;
    r.Flags = e.Flags;
    r.Index = e.Index;
    r.Unit = e.Unit;
    r.Function = e.Function;
    r.Status = e.Status;
    r.Exception = e.ExceptionCode;
    r.Medium = e.Medium;
    const std::string pdu = e.HasRequest ? ListenPdu(r.Request, r.Medium) : std::string();
    if (pdu.size() >= 5) {
        switch (r.Function) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 15:
        case 16:
        case 23:
            r.Address = int32_t(Word(pdu, 1));
            r.Count = int32_t(Word(pdu, 3));
            break;
        case 5:
        case 6:
            r.Address = int32_t(Word(pdu, 1));
            r.Count = 1;
            break;
        default: break;
        }
    }
    return r;
}

QString ListenValuesText(const TListenRow& r)
{
    if (r.Status == ssException)
        return QString::fromStdString(ExceptionName(r.Exception));
    if (r.Status == ssNoise || r.Status == ssTls)
        return {};
    const std::string request = r.HasRequest ? ListenPdu(r.Request, r.Medium) : std::string();
    const std::string answer = r.HasAnswer ? ListenPdu(r.Response, r.Medium) : std::string();
    const std::size_t count = r.Count > 0 ? std::size_t(r.Count) : 0;
    switch (r.Function) {
    case 1:
    case 2: return r.HasAnswer && r.Status != ssChecksum ? BitsText(answer, 2, count) : QString();
    case 3:
    case 4:
    case 23: return r.HasAnswer && r.Status != ssChecksum ? RegistersText(answer, 2, count) : QString();
    case 5:
        return request.size() >= 5 ? (Word(request, 3) == 0xFF00 ? QStringLiteral("on") : QStringLiteral("off"))
                                   : QString();
    case 6: return request.size() >= 5 ? QString::number(Word(request, 3)) : QString();
    case 15: return BitsText(request, 6, count);
    case 16: return RegistersText(request, 6, count);
    default: return QString::fromStdString(FunctionName(r.Function));
    }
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
    MaxRows = std::max(1, rows);
    Trim(0);
}

void TListenTableModel::Trim(std::size_t incoming)
{
    const std::size_t limit = std::size_t(MaxRows);
    if (Rows.size() + incoming <= limit)
        return;
    const std::size_t drop = std::min(Rows.size(), Rows.size() + incoming - limit);
    if (drop == 0)
        return;
    beginRemoveRows({}, 0, int(drop) - 1);
    Rows.erase(Rows.begin(), Rows.begin() + std::ptrdiff_t(drop));
    endRemoveRows();
}

void TListenTableModel::Append(std::vector<TListenRow> rows)
{
    if (rows.empty())
        return;
    Appended += rows.size();
    // More than the ring holds: only the newest can stay.
    if (rows.size() > std::size_t(MaxRows))
        rows.erase(rows.begin(), rows.end() - MaxRows);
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

int TListenTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(Rows.size()); }

int TListenTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : lcColumnCount; }

QString TListenTableModel::Text(const TListenRow& r, int column) const
{
    switch (column) {
    case lcTime:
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
    static const char* const names[lcColumnCount] = {"Time",  "Unit",   "Function",        "Address",
                                                     "Count", "Values", "Turnaround (ms)", "Status",
                                                     "Flags"};
    return section >= 0 && section < lcColumnCount ? QString::fromLatin1(names[section]) : QVariant();
}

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
        if (from > 255 || to > 255 || to < from)
            return false;
        for (int v = from; v <= to; ++v)
            values.insert(v);
    }
    return true;
}

bool TListenFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex&) const
{
    const auto* model = static_cast<const TListenTableModel*>(sourceModel());
    const TListenRow& r = model->Row(sourceRow);
    if (ErrorsOnly && !r.IsError())
        return false;
    if (!Units.empty() && !Units.count(r.FilterUnit()))
        return false;
    return Functions.empty() || Functions.count(r.Function);
}
