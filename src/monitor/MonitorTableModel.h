// The rows of a monitor's table as a model: each cell's text is made once per poll, from the
// values and the rows' statistics, and only the cells whose text or colour changed are signalled,
// so a view repaints those and nothing else. A poll that changes nothing costs a comparison per
// row and signals nothing.
#pragma once

#include "MonitorPoll.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QMap>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

// Columns of the table.
enum TMonitorColumn : int {
    mcAddress = 0,
    mcAlias,
    mcValue,
    mcType,
    mcMin,
    mcMax,
    mcChanges,
    mcLastChange,
    // The row's words as they came (hexadecimal, as the recording writes them); shown beside the
    // value when the window asks for it, else neither made nor signalled.
    mcRaw,
    mcColumnCount
};

// The value of a profile row outside its minimum or maximum.
QColor AlarmColour();

class TMonitorTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    using TStatsOf = std::function<const TRowStats&(uint16_t address)>;

    explicit TMonitorTableModel(QObject* parent = nullptr);

    // One row per row address of the definition, with its address and alias; the other cells
    // are empty until the first Show.
    void SetRows(const TPollDefinition& definition);
    // The block's values and the rows' statistics as the cells show them; the value column in
    // valueColour (grey while the values are stale).
    void Show(const TPollDefinition& definition, std::span<const uint16_t> block, const TStatsOf& stats,
              const QColor& valueColour);
    void Show(const TMonitor& poll, const QColor& valueColour);

    // The raw words column on or off (off at first: the table's columns stay as they were).
    void SetShowRaw(bool on);
    bool ShowsRaw() const { return ShowRaw; }
    // The Type cell of a row that another row's wider type reads as well ("part of 40011"), and
    // of a row whose type runs past the block's end.
    static QString CoveredText(const QString& coverer) { return QStringLiteral("part of ") + coverer; }

    uint16_t AddressOf(int row) const;
    QString Text(int row, int column) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // The alias column only: the operator's text as typed (the monitor keeps it trimmed).
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

signals:
    void AliasEdited(int row, const QString& text);

private:
    struct TRow {
        uint16_t Address = 0;
        std::array<QString, mcColumnCount> Texts;
        // What the texts were made from: a row whose inputs are the same keeps its texts.
        bool Made = false;
        TValueType Type = TValueType::U16;
        std::vector<uint16_t> Words;
        bool Seen = false;
        bool Numeric = false;
        std::vector<uint16_t> MinWords;
        std::vector<uint16_t> MaxWords;
        uint64_t Changes = 0;
        QDateTime LastChange;
        bool Alarm = false;   // a profile row outside its limits
        // Read by the wider type of the row at this address (the row's own value still shows).
        int CoveredBy = -1;
        bool Cut = false;   // its type runs past the block's end
        uint64_t Excursions = 0;
    };
    // Which rows another row's type covers: made again when the row types change.
    void Cover(const TPollDefinition& definition);
    QMap<uint16_t, TValueType> CoverTypes;
    TValueType CoverType = TValueType::U16;
    bool CoverMade = false;
    bool ShowRaw = false;
    // Remakes the row's texts from its inputs; bit c of the answer is set when column c changed.
    unsigned Update(TRow& row, const TPollDefinition& definition, std::span<const uint16_t> words,
                    const TRowStats& stats);
    QString TimeText(const QDateTime& time);
    void SignalColumns(const std::vector<unsigned>& changed);

    std::vector<TRow> Rows;
    QColor ValueColour;
    // The poll's time of change is the same for every row it changed: made into text once.
    // (Times are compared as they are: their milliseconds since the epoch ask the time zone.)
    QDateTime TimeTextOf;
    QString TimeTextMade;
};
