/*
 * Keeps the recent exchanges of a monitor in a bounded ring, turns them into display lines, and
 * counts repeats of the last error. Add counts past the ring's size, so a reader can compare the
 * total with what it last saw and find the new entries. ExceptionCodeOf stands apart and maps a
 * result to the exception number sent by the device.
 */
#include "MonitorTraffic.h"

#include "VARDRIVE.h"

void TMonitorTraffic::Add(TTrafficExchange exchange)
{
    Ring.push_back(std::move(exchange));
    // Size is at least 1, so the exchange just added survives the trimming.
    while (Ring.size() > Size)
        Ring.pop_front();
    ++Total;
}

void TMonitorTraffic::Clear()
{
    Ring.clear();
    Total = 0;
}

QStringList TMonitorTraffic::Lines(const TTrafficExchange& exchange, bool hex)
{
    QStringList lines;
    for (const TTrafficFrame& f : exchange.Frames)
        lines << f.At.toString(QStringLiteral("HH:mm:ss.zzz")) +
                     (f.Sent ? QStringLiteral(" -> ") : QStringLiteral(" <- ")) + FrameText(f.Bytes, hex);
    if (!exchange.Ok)
        lines << exchange.At.toString(QStringLiteral("HH:mm:ss.zzz")) + QStringLiteral(" !! ") + exchange.Outcome;
    return lines;
}

void TLastError::Note(const QString& text, const QDateTime& at)
{
    // Compared before Text is overwritten: "A", "A", "B" gives counts 1, 2, 1.
    Count = text == Text ? Count + 1 : 1;
    Text = text;
    At = at;
}

QString TLastError::Line() const
{
    if (!Valid())
        return QString();
    return QStringLiteral("Last error %1 (%2): %3")
        .arg(At.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")),
             Count == 1 ? QStringLiteral("once") : QStringLiteral("%1 times").arg(Count), Text);
}

uint8_t ExceptionCodeOf(THvsModbus_Error code, const std::string& lastReceived, uint8_t medium)
{
    switch (code) {
    case meIllegalFunction: return 1;
    case meIllegalAddress: return 2;
    case meIllegalValue: return 3;
    case meDeviceFailure: return 4;
    case meDeviceBusy: return 6;
    case meNak: return 7;
    case meMemoryParity: return 8;
    case meGatewayPath: return 10;
    case meGatewayTarget: return 11;
    case meUnknownException: break;
    default: return 0;
    }
    // A code the engine has no name for: read it from the frame (function code | 80h, code).
    std::string binary = lastReceived;
    if (medium == mdAscii) {
        binary.clear();
        // Index 0 holds the start character; the rest are hex pairs, so ":0183" gives 01h 83h. The
        // first pair that is not hex ends the loop.
        for (std::size_t i = 1; i + 1 < lastReceived.size(); i += 2) {
            bool ok = false;
            const int v = QString::fromLatin1(lastReceived.substr(i, 2)).toInt(&ok, 16);
            if (!ok)
                break;
            binary += char(v);
        }
    }
    const std::size_t at = ModbusFraming(medium).HeaderSize;
    // The size test covers both bytes read, so a short or empty frame gives 0.
    if (binary.size() > at + 1 && (uint8_t(binary[at]) & 0x80))
        return uint8_t(binary[at + 1]);
    return 0;
}
