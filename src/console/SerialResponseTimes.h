// Response times of the exchanges since the counters were last reset: from the end of the write
// to the end of the receive, on a monotonic clock.
#pragma once

#include <QElapsedTimer>
#include <QString>

#include <cstdint>

class TResponseTimes {
public:
    // The frame has been written: the clock starts.
    void Sent();
    // An answer has been received: one sample, when a write started the clock. Gives true then.
    // An attempt without an answer leaves no sample: the next write starts the clock again.
    bool Received();
    // Forgets every sample (the counters' Reset buttons).
    void Reset();

    std::uint64_t Answers() const { return Count; }
    double MeanMs() const { return Count ? Sum / double(Count) : 0.0; }
    // "Response 12.3 ms  (min 11.9 / mean 12.4 / max 15.0 ms, 200 answers)", or the empty form.
    QString Text() const;
    // Records a sample directly (for the clock-free tests of the figures).
    void Add(double ms);

private:
    QElapsedTimer Clock;
    bool Waiting = false;
    std::uint64_t Count = 0;
    double Last = 0, Min = 0, Max = 0, Sum = 0;
};
