// A monitor's traffic: the frames of its last exchanges as the worker sent and received them,
// in a ring of a fixed size, and its last error with its time and how often it came. The frames
// are taken on the link's worker and come back with the poll's result; the window reads only
// this ring, on its own thread.
#pragma once

#include "HvsModbus.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

struct TTrafficFrame {
    bool Sent = false;
    std::string Bytes;   // as written or read (the text of an ASCII frame)
    QDateTime At;
};

// One poll or write: its frames and how it ended.
struct TTrafficExchange {
    QDateTime At;
    bool Ok = false;
    QString Outcome;   // "" when it went well
    std::vector<TTrafficFrame> Frames;
};

class TMonitorTraffic {
public:
    static constexpr std::size_t DefaultSize = 50;
    explicit TMonitorTraffic(std::size_t size = DefaultSize) : Size(size ? size : 1) {}

    void Add(TTrafficExchange exchange);
    const std::deque<TTrafficExchange>& Exchanges() const { return Ring; }
    std::size_t Capacity() const { return Size; }
    // Exchanges added since the start: a view appends those it has not shown.
    uint64_t Added() const { return Total; }
    void Clear();

    // Lines as the console's trace writes frames: "10:23:06.123 -> [01h] [03h] ...".
    static QStringList Lines(const TTrafficExchange& exchange, bool hex);

private:
    std::size_t Size;
    std::deque<TTrafficExchange> Ring;
    uint64_t Total = 0;
};

// The last error of a monitor: what, when, and how many polls failed with it since the start
// (or Reset). It stays until the next error or Reset, good polls between them included.
struct TLastError {
    QString Text;
    QDateTime At;
    uint64_t Count = 0;   // polls failed with this text
    bool Valid() const { return At.isValid(); }
    void Note(const QString& text, const QDateTime& at);
    // "Last error 10:23:06.123 (3 times): No response from the device."
    QString Line() const;
};

// The exception code a device answered with, 0 when the result is no exception; the code an
// exception frame carries when the engine could not name it.
uint8_t ExceptionCodeOf(THvsModbus_Error code, const std::string& lastReceived, uint8_t medium);
