// The listener's live table: the last exchanges heard (a bounded ring, the oldest leave first),
// a filter by unit, function and errors, and the statistics per unit over everything heard since
// the last reset, which the ring's bound does not touch.
#pragma once

#include "HvsModbusSniff.h"

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QString>

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

// One exchange as the table shows it, kept small: a busy bus fills the ring in minutes.
struct TListenRow {
    int64_t TimeUs = 0;    // the request's first character (or the lone frame's), UTC microseconds
    std::string Request;   // the frames as bytes: address (or MBAP), PDU, checksum
    std::string Response;
    float TurnaroundMs = -1;   // answer start minus request end; negative: none
    uint32_t Flags = 0;        // TSniffFlag
    int32_t Address = -1;      // -1: the function has none
    int32_t Count = -1;
    uint64_t Index = 0;   // the exchange's place in the capture
    uint8_t Unit = 0;
    uint8_t Function = 0;   // without the exception bit
    uint8_t Status = 0;     // TSniffStatus
    uint8_t Exception = 0;
    uint8_t Medium = 0;
    bool HasRequest = false;
    bool HasAnswer = false;

    bool IsError() const;
    // The unit the row counts for; -1 for noise, which belongs to none.
    int FilterUnit() const;
};

// The row of an exchange; times become UTC through the capture's anchor.
TListenRow ListenRowOf(const TSniffExchange& exchange, const TSniffClockAnchor& anchor);
// The exchange a row stands for, as far as the row keeps it (its frames, status, function).
TSniffExchange ListenExchangeOf(const TListenRow& row);
// What was read or written ("4660 4667 ..." or "1 0 1"), or the exception, at most 16 values.
QString ListenValuesText(const TListenRow& row);
QString ListenStatusText(const TListenRow& row);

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
