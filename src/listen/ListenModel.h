// The listener's live table: the last exchanges heard (a bounded ring, the oldest leave first),
// a filter by unit, function and errors, and the statistics per unit over everything heard since
// the last reset, which the ring's bound does not touch.
#pragma once

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QString>

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

// One exchange as the table shows it.
struct TListenRow {
    int64_t TimeUs = 0;   // the request's first character (or the lone frame's), UTC microseconds
    int Unit = -1;        // -1: not known (garbage)
    int Function = -1;
    int Address = -1;   // -1: the function has none
    int Count = -1;
    QString Values;         // the values read or written, or the exception's name
    double TurnaroundMs = -1;   // answer start minus request end; -1: no answer
    QString Flags;          // "framed by checksum only", "approximate", "collision", ...
    QString Status;         // "valid", "exception N", "checksum", "no answer", "unpaired", "broadcast", "mismatch"
    int Exception = -1;     // the exception code of an exception answer
    std::string Request;    // the frames as heard, checksum included
    std::string Response;
    // Kept for the decode pane: where the exchange sits in the capture.
    uint64_t Sequence = 0;

    bool IsError() const { return Status != QLatin1String("valid") && Status != QLatin1String("broadcast"); }
};

enum TListenColumn : int {
    lcTime = 0,
    lcUnit,
    lcFunction,
    lcAddress,
    lcCount,
    lcValues,
    lcTurnaround,
    lcStatus,
    lcFlags,
    lcColumnCount
};

// Statistics of one unit.
struct TListenUnitStats {
    uint64_t Requests = 0;
    uint64_t Answers = 0;      // normal and exception answers that fit their request
    uint64_t Exceptions = 0;
    uint64_t ChecksumErrors = 0;
    uint64_t NoAnswer = 0;
    uint64_t TurnaroundCount = 0;
    double TurnaroundMinMs = 0;
    double TurnaroundMaxMs = 0;
    double TurnaroundSumMs = 0;
    double TurnaroundMeanMs() const { return TurnaroundCount ? TurnaroundSumMs / double(TurnaroundCount) : 0.0; }
};

class TListenStatistics {
public:
    void Add(const TListenRow& row);
    void Clear() { Units.clear(); }
    // By unit; unit -1 gathers what belongs to no unit (garbage, frames too short to tell).
    const std::map<int, TListenUnitStats>& ByUnit() const { return Units; }

private:
    std::map<int, TListenUnitStats> Units;
};

class TListenTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    static constexpr int DefaultLimit = 100000;

    explicit TListenTableModel(QObject* parent = nullptr);

    // The ring's bound: the oldest rows leave once there are more (at least 1).
    void SetLimit(int rows);
    int Limit() const { return MaxRows; }

    // Appends rows at the end in one insertion; the oldest leave when the ring is full.
    void Append(std::vector<TListenRow> rows);
    void Clear();
    const TListenRow& Row(int row) const { return Rows[std::size_t(row)]; }
    // Every exchange appended since the last Clear, the ones the ring let go included.
    uint64_t Total() const { return Appended; }

    // Offset of local time from UTC for the time column, in seconds.
    void SetUtcOffsetSeconds(int seconds) { OffsetS = seconds; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The cell texts, as the view shows them.
    QString Text(const TListenRow& row, int column) const;

private:
    void Trim(std::size_t incoming);

    std::deque<TListenRow> Rows;
    int MaxRows = DefaultLimit;
    uint64_t Appended = 0;
    int OffsetS = 0;
};

// The filter: units and functions (empty: all), and errors only.
class TListenFilterModel : public QSortFilterProxyModel {
    Q_OBJECT

public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    void SetUnits(std::set<int> units);
    void SetFunctions(std::set<int> functions);
    void SetErrorsOnly(bool on);

    // "1, 3-5" to a set; false for text that is no list of numbers 0..255.
    static bool ParseList(const QString& text, std::set<int>& values);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    std::set<int> Units;
    std::set<int> Functions;
    bool ErrorsOnly = false;
};
