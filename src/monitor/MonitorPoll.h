// One monitor without its window: the definition, its poller on the link service, the last
// values with the rows' statistics, the counters and response times, writes, and the CSV
// recording. The polls and writes run on the link's worker; their outcomes come back here,
// queued, and their handling is short.
#pragma once

#include "LinkService.h"
#include "MonitorDefinition.h"
#include "MonitorScaling.h"
#include "MonitorTraffic.h"

#include <QDateTime>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

struct TRowStats {
    bool Seen = false;
    double Min = 0;
    double Max = 0;
    // The row's words when it was lowest and highest, shown in the row's type.
    std::vector<uint16_t> MinWords;
    std::vector<uint16_t> MaxWords;
    uint64_t Changes = 0;
    QDateTime LastChange;
    std::vector<uint16_t> Last;   // the row's words when last seen
    TLimitWatch Limit;            // a profile row's minimum and maximum
};

struct TResponseStats {
    uint64_t Count = 0;
    double MinMs = 0;
    double MaxMs = 0;
    double SumMs = 0;
    double MeanMs() const { return Count ? SumMs / double(Count) : 0; }
    void Add(double ms);
};

// Where a monitor stands, for its window's status line.
enum class TMonitorState : uint8_t { Stopped, Polling, Paused, ConsolePaused };

class TMonitor : public QObject {
    Q_OBJECT

public:
    TMonitor(const TPollDefinition& definition, TLinkService& links, QObject* parent = nullptr);
    ~TMonitor() override;

    const TPollDefinition& Definition() const { return Def; }
    void SetAlias(uint16_t address, const QString& alias);
    // A row's own type (registers only); its statistics start again.
    void SetRowType(uint16_t address, TValueType type);

    // Joins the link and polls at the scan rate. A serial port that is not on this system
    // leaves the monitor stopped, with why in StatusText.
    void Start();
    void Stop(const QString& why = QString());
    void SetPaused(bool paused);
    TMonitorState State() const;
    // One status line: "Polling every 1000 ms", "Paused", "Stale: <error>", ...
    QString StatusText() const;

    // Asks for a poll as soon as the link is free.
    void PollNow();
    void Reset();
    // The link's key on the service (empty while stopped).
    QString LinkKey() const { return Key; }

    // The last good values of the block (one per coil or register); empty before the first.
    const std::vector<uint16_t>& Values() const { return Block; }
    bool Stale() const { return IsStale; }
    QString StaleText() const { return StaleReason; }
    // The stale text with the device's exception code when it sent one: "... (exception 02)".
    QString StaleLine() const;
    QDateTime LastPollTime() const { return LastPoll; }
    // The row's words in its type's width (fewer at the block's end), its text and number.
    std::vector<uint16_t> RowWords(uint16_t address) const;
    QString RowText(uint16_t address) const;
    double RowNumber(uint16_t address) const;
    const TRowStats& RowStatistics(uint16_t address) const;

    uint32_t ValidCount = 0;
    uint32_t ErrorCount = 0;
    uint32_t TimeOutCount = 0;
    TResponseStats ResponseTimes;
    // Polls finished since the start (or Reset), and the achieved rate against the setting.
    uint64_t Polls = 0;
    double AchievedScanRatio() const;

    // Parses text in the row's type and queues the write; false with why when the text is no
    // value of the type or the object cannot be written. WriteFinished reports the outcome.
    bool Write(uint16_t address, const QString& text, QString& why);
    // A profile row's engineering value as the words a write sends and its raw value, shown
    // before the write; false with why when it is refused.
    bool PrepareWrite(uint16_t address, const QString& text, TScaledWrite& write, QString& why) const;

    // A profile's requests: those of the last poll, and those the plan now holds per scan.
    uint32_t LastRequests = 0;
    uint32_t PlannedRequests = 0;
    int DeviceMaximum = 0;
    // Another monitor of the same device learnt a lower largest request: this one's plan takes
    // it before its next poll (registers and bits apart).
    void LowerDeviceMaximum(int maximum);
    // Limit crossings, each stamped, oldest first (at most the last 1000).
    const QStringList& EventLines() const { return Events; }

    // Every poll to a CSV file (time, address, raw, value), flushed each poll.
    bool StartRecording(const QString& fileName, QString& why);
    void StopRecording();
    bool Recording() const { return bool(Record); }

    // What one poll brought, as the worker saw it: values, the engine's result, the response
    // time in ms (negative: no answer) and when the poll started.
    struct TPollResult {
        bool Ok = false;
        THvsModbus_Error Code = meNone;
        std::vector<uint16_t> Values;
        double ResponseMs = -1;
        std::chrono::steady_clock::time_point StartedAt;
        // The link did not open: why.
        QString OpenError;
        // The frames written and read, taken on the worker as they passed.
        std::vector<TTrafficFrame> Frames;
        // A profile's poll: the requests it took, and the plan it leaves for the next.
        uint32_t Requests = 0;
        uint32_t PlannedRequests = 0;
        int Maximum = 0;
    };
    void TakePollResult(const TPollResult& result);

    // The last exchanges' frames, and the last error with its time and count (kept through good
    // polls until the next error or Reset).
    const TMonitorTraffic& Traffic() const { return TrafficRing; }
    const TLastError& LastError() const { return LastFailure; }
    // The exception code of the last failed poll, 0 when it was no exception.
    uint8_t StaleExceptionCode() const { return StaleException; }
    // Takes a new definition in place of the old one: the link is left and joined again, the
    // rows and statistics start again, aliases and row types come from the new one.
    void Redefine(const TPollDefinition& definition);

signals:
    void Polled(bool ok);
    void StateChanged();
    void WriteFinished(bool ok, const QString& text);
    // A profile row crossed a limit: the stamped line as the event list shows it.
    void LimitEvent(const QString& line);
    // The device refused a request's size: its largest request is now maximum.
    void DeviceMaximumLowered(int maximum);

private:
    void LinkUnavailable(const QString& why);
    void ClaimChanged(const QString& key, bool claimed);
    void Apply(const std::vector<uint16_t>& values);
    void MarkStale(const QString& why);
    void RecordPoll(bool ok);
    void Leave();

    TPollDefinition Def;
    // The service may end before the monitor (the window's close): then nothing is asked of it.
    QPointer<TLinkService> Links;
    TLinkService::TPollerId Poller = 0;
    QString Key;
    bool UserPaused = false;
    bool Started = false;
    QString StopReason;
    std::vector<uint16_t> Block;
    bool IsStale = false;
    QString StaleReason;
    QDateTime LastPoll;
    std::map<uint16_t, TRowStats> Rows;
    std::chrono::steady_clock::time_point FirstPollAt;
    std::chrono::steady_clock::time_point LastPollAt;
    std::unique_ptr<QFile> Record;
    TMonitorTraffic TrafficRing;
    TLastError LastFailure;
    uint8_t StaleException = 0;
    void NoteTraffic(const TPollResult& result, const QString& outcome);
    QStringList Events;
    // Read and taught on the link's worker only (its jobs run one after another).
    std::shared_ptr<TReadPlanner> Planner;
};

// "2026-12-31T10:23:06.123+00:00": the local time with its offset, to the millisecond.
QString Rfc3339(const QDateTime& time);
// A CSV field, quoted when it must be.
QString CsvField(const QString& text);
