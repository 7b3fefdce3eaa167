// A monitor's live trend: selected rows against time (Qt Charts), each series kept in a bounded
// ring that thins its older half when full, so a day at 1 s stays whole and memory never grows.
#pragma once

#include <QList>
#include <QMap>
#include <QPointF>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <vector>

class QChart;
class QChartView;
class QComboBox;
class QLineSeries;
class QPushButton;
class QCheckBox;
class QDateTimeAxis;
class QTimer;
class QValueAxis;
class TMonitor;

// Points (ms since the epoch, value), oldest first. When the ring reaches its capacity the
// older half keeps every second point: recent data at full rate, older data ever thinner.
class TPointRing {
public:
    explicit TPointRing(std::size_t capacity = DefaultCapacity) : Capacity(capacity < 4 ? 4 : capacity) {}
    void Add(qint64 ms, double value);
    std::size_t Size() const { return Points.size(); }
    std::size_t MaxSize() const { return Capacity; }
    const std::vector<QPointF>& All() const { return Points; }
    // The points from ms on, at most maxPoints of them (evenly picked).
    QList<QPointF> Since(qint64 ms, int maxPoints) const;
    void Clear() { Points.clear(); }
    // A day at 1 s with room to spare.
    static constexpr std::size_t DefaultCapacity = 100000;

private:
    std::size_t Capacity;
    std::vector<QPointF> Points;
};

class TMonitorChart : public QWidget {
    Q_OBJECT

public:
    explicit TMonitorChart(TMonitor* monitor, QWidget* parent = nullptr);

    void SetRows(const QList<uint16_t>& addresses);
    QList<uint16_t> Rows() const { return Addresses; }
    // The time span shown, in seconds (0: everything kept).
    void SetSpan(int seconds);
    int Span() const;
    void SetPaused(bool paused);
    bool Paused() const { return IsPaused; }
    // Takes the monitor's current row values as points at ms (the poll's time by default).
    void Sample(qint64 ms);
    // One point of one row, for feeding a chart without a device.
    void AddPoint(uint16_t address, qint64 ms, double value);
    // Puts the kept points into the series now (otherwise at most a few times a second).
    void Redraw();
    // The legend's names follow the aliases.
    void UpdateNames();

    // The picture with the monitor's name and the time of its newest point as its title.
    bool ExportPng(const QString& fileName, QString& why);
    // time (RFC 3339), then one column per row (its alias or address) and a line per sample time.
    bool ExportCsvColumns(const QString& fileName, QString& why);
    // time (RFC 3339), address, alias, value: one line per point kept.
    bool ExportCsv(const QString& fileName, QString& why);

    const TPointRing* Ring(uint16_t address) const;
    QChartView* View = nullptr;
    QComboBox* SpanBox = nullptr;
    QPushButton* PauseButton = nullptr;
    QPushButton* ResetZoomButton = nullptr;
    QPushButton* PngButton = nullptr;
    QPushButton* CsvButton = nullptr;
    // The time axis in clock time (a date and time axis) instead of seconds before the newest
    // point; off at first.
    QCheckBox* ClockBox = nullptr;
    void SetClockTime(bool on);
    bool ClockTime() const { return ClockOn; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ScheduleRedraw();
    void ExportPngClick();
    void ExportCsvClick();
    QString SeriesName(uint16_t address) const;

    TMonitor* Monitor;
    QChart* Chart = nullptr;
    QValueAxis* TimeAxis = nullptr;
    QValueAxis* ValueAxis = nullptr;
    QDateTimeAxis* ClockAxis = nullptr;
    bool ClockOn = false;
    QString DefaultValueFormat;
    QList<uint16_t> Addresses;
    QMap<uint16_t, QLineSeries*> Series;
    QMap<uint16_t, TPointRing> Rings;
    QTimer* RedrawTimer = nullptr;
    bool IsPaused = false;
    // Zoomed or panned by the operator: the view stops following the newest points.
    bool Following = true;
    qint64 LastMs = 0;
};

// The spans offered, in seconds (0: all).
// The value axis for points from low to high: a margin on either side (a flat line gets one of
// its own size), and a label format that shows the values' own scale (1e-28 is not 0.00).
void ChartValueScale(double& low, double& high, QString& labelFormat);

inline const QList<int> ChartSpans{60, 600, 3600, 8 * 3600, 24 * 3600, 0};
