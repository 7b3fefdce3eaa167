#include "CliListenLive.h"

#include "HvsListenPort.h"
#include "HvsModbusSniff.h"

#include <QTextStream>

#include <csignal>
#include <cstdio>
#include <optional>

namespace {

volatile std::sig_atomic_t listenInterrupted = 0;

void OnListenSignal(int) { listenInterrupted = 1; }

enum class TListenFormat { Trace, Json, Csv };

struct TLiveListenOptions {
    THvsListenConfig Port;
    uint8_t Medium = mdRtu;
    bool DataBitsGiven = false;
    double Seconds = 0;   // 0: until interrupted
    uint32_t TimeoutMs = 1000;
    TListenFormat Format = TListenFormat::Trace;
    QString PcapFile;
    bool ReverseCrc = false;
};

bool ParseUnsigned(const QString& text, uint64_t max, uint64_t& value)
{
    bool ok = false;
    value = text.toULongLong(&ok, 10);
    return ok && value <= max;
}

// The serial line's options, the command word, then the listen options.
bool ParseLiveListen(const QStringList& args, TLiveListenOptions& o, QString& message)
{
    bool sawListen = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        auto value = [&](QString& out) {
            if (i + 1 >= args.size()) {
                message = a + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        QString v;
        uint64_t n = 0;
        if (a == QLatin1String("listen")) {
            if (sawListen) {
                message = "listen is given twice";
                return false;
            }
            sawListen = true;
        } else if (a == QLatin1String("--serial")) {
            if (!value(v))
                return false;
            o.Port.Node = v.toStdString();
        } else if (a == QLatin1String("--baud")) {
            if (!value(v) || !ParseUnsigned(v, 4000000, n) || n == 0) {
                message = message.isEmpty() ? "--baud needs a bit rate above 0" : message;
                return false;
            }
            o.Port.BaudRate = uint32_t(n);
        } else if (a == QLatin1String("--parity")) {
            if (!value(v))
                return false;
            const QString p = v.toLower();
            if (p == "none" || p == "n")
                o.Port.Parity = ppNone;
            else if (p == "even" || p == "e")
                o.Port.Parity = ppEven;
            else if (p == "odd" || p == "o")
                o.Port.Parity = ppOdd;
            else if (p == "mark" || p == "m")
                o.Port.Parity = ppMark;
            else if (p == "space" || p == "s")
                o.Port.Parity = ppSpace;
            else {
                message = "--parity takes none, even, odd, mark or space";
                return false;
            }
        } else if (a == QLatin1String("--stop")) {
            if (!value(v))
                return false;
            if (v == "1")
                o.Port.StopBits = psOne;
            else if (v == "1.5")
                o.Port.StopBits = psOneAndHalf;
            else if (v == "2")
                o.Port.StopBits = psTwo;
            else {
                message = "--stop takes 1, 1.5 or 2";
                return false;
            }
        } else if (a == QLatin1String("--data-bits")) {
            if (!value(v) || (v != "7" && v != "8")) {
                message = message.isEmpty() ? "--data-bits takes 7 or 8" : message;
                return false;
            }
            o.Port.ByteSize = uint8_t(v.toUInt());
            o.DataBitsGiven = true;
        } else if (a == QLatin1String("--ascii")) {
            o.Medium = mdAscii;
        } else if (a == QLatin1String("--reverse-crc")) {
            o.ReverseCrc = true;
        } else if (a == QLatin1String("--rts-asserted")) {
            o.Port.RtsAsserted = true;
        } else if (a == QLatin1String("--dtr-asserted")) {
            o.Port.DtrAsserted = true;
        } else if (a == QLatin1String("--kernel-rs485")) {
            o.Port.Hold = THvsListenHold::KernelRs485;
        } else if (a == QLatin1String("--seconds") && sawListen) {
            bool ok = false;
            if (!value(v) || (o.Seconds = v.toDouble(&ok), !ok) || o.Seconds <= 0) {
                message = message.isEmpty() ? "--seconds needs a time above 0" : message;
                return false;
            }
        } else if (a == QLatin1String("--timeout")) {
            if (!value(v) || !ParseUnsigned(v, 3600000, n) || n == 0) {
                message = message.isEmpty() ? "--timeout needs milliseconds above 0" : message;
                return false;
            }
            o.TimeoutMs = uint32_t(n);
        } else if (a == QLatin1String("--format")) {
            if (!value(v))
                return false;
            if (v == "trace")
                o.Format = TListenFormat::Trace;
            else if (v == "json")
                o.Format = TListenFormat::Json;
            else if (v == "csv")
                o.Format = TListenFormat::Csv;
            else {
                message = "--format takes trace, json or csv";
                return false;
            }
        } else if (a == QLatin1String("--pcap") && sawListen) {
            if (!value(v))
                return false;
            o.PcapFile = v;
        } else {
            message = sawListen ? "listen does not take " + a : a + " does not go with listen";
            return false;
        }
    }
    if (o.Port.Node.empty()) {
        message = "listen needs --serial DEVICE (or --read-pcap FILE)";
        return false;
    }
    if (o.Medium == mdAscii && !o.DataBitsGiven)
        o.Port.ByteSize = 7;
    return true;
}

class TListenPrinter {
public:
    TListenPrinter(TListenFormat format, const TSniffClockAnchor& anchor) : Format(format), Anchor(anchor) {}

    void Header()
    {
        if (Format == TListenFormat::Csv)
            Line(SniffCsvHeader());
    }
    void Print(const std::vector<TSniffExchange>& exchanges)
    {
        for (const TSniffExchange& e : exchanges) {
            switch (Format) {
            case TListenFormat::Json: Line(SniffExchangeJson(e, Anchor)); break;
            case TListenFormat::Csv: Line(SniffExchangeCsv(e, Anchor)); break;
            case TListenFormat::Trace: Line(SniffExchangeTrace(e, Anchor)); break;
            }
        }
    }

private:
    static void Line(const std::string& text)
    {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

    TListenFormat Format;
    TSniffClockAnchor Anchor;
};

int RunLiveListen(const TLiveListenOptions& o)
{
    QTextStream err(stderr);
    THvsListenPort port;
    if (!port.Open(o.Port)) {
        err << "wirecheck-cli: cannot listen on " << QString::fromStdString(o.Port.Node) << " ("
            << QString::fromStdString(port.LastError()) << ")\n";
        return 4;
    }
    err << "wirecheck-cli: listening, read-only, on " << QString::fromStdString(o.Port.Node) << " ("
        << QString::fromStdString(port.HoldText()) << ")\n";
    err.flush();
    TSniffConfig c;
    c.Medium = o.Medium;
    c.BaudRate = o.Port.BaudRate;
    c.BitsPerCharacter = uint8_t(1 + o.Port.ByteSize + (o.Port.Parity != ppNone ? 1 : 0) +
                                 (o.Port.StopBits == psOne ? 1 : 2));
    c.AnswerTimeoutMicros = TSniffMicros(o.TimeoutMs) * 1000;
    c.ReverseCrc = o.ReverseCrc;
    THvsSniffer sniffer(c);
    TSniffClockAnchor anchor;
    anchor.MonotonicMicros = port.AnchorMonotonicUs();
    anchor.WallMicros = port.AnchorWallUs();
    TListenPrinter printer(o.Format, anchor);
    printer.Header();

    std::signal(SIGINT, OnListenSignal);
    std::signal(SIGTERM, OnListenSignal);
    const int64_t endUs = o.Seconds > 0 ? port.AnchorMonotonicUs() + int64_t(o.Seconds * 1e6) : INT64_MAX;
    int status = 0;
    while (!listenInterrupted) {
        const int64_t now = ListenMonotonicUs();
        if (now >= endUs)
            break;
        THvsListenBatch batch;
        const int waitMs = int(std::min<int64_t>(100, (endUs - now + 999) / 1000));
        const THvsListenRead r = port.Read(waitMs, batch);
        if (r == THvsListenRead::Bytes) {
            sniffer.Feed(batch.Bytes, batch.ArrivalUs);
        } else if (r == THvsListenRead::Quiet) {
            sniffer.Idle(ListenMonotonicUs());
        } else if (r == THvsListenRead::Gone) {
            err << "wirecheck-cli: the port went away (" << QString::fromStdString(port.LastError()) << ")\n";
            status = 4;
            break;
        }
        printer.Print(sniffer.TakeExchanges());
    }
    sniffer.Finish();
    printer.Print(sniffer.TakeExchanges());
    return status;
}

}   // namespace

int MaybeRunLiveListen(const QStringList& args)
{
    if (!args.contains(QLatin1String("listen")) || args.contains(QLatin1String("--read-pcap")) ||
        args.contains(QLatin1String("--help")))
        return -1;
    TLiveListenOptions o;
    QString message;
    if (!ParseLiveListen(args, o, message)) {
        QTextStream(stderr) << "wirecheck-cli: " << message << "\nTry 'wirecheck-cli --help'.\n";
        return 64;
    }
    if (!o.PcapFile.isEmpty()) {
        QTextStream(stderr) << "wirecheck-cli: --pcap is not available in this build\n";
        return 64;
    }
    return RunLiveListen(o);
}

QString LiveListenHelp()
{
    return QStringLiteral(R"(Listening (read-only) to a serial line another master drives:
  --serial DEV [--baud N --parity P --stop S --data-bits 7|8 --ascii] listen
      [--seconds N] [--format trace|json|csv] [--pcap FILE] [--timeout MS]
                               one line per exchange (JSON: time, unit, function,
                               request, response, turnaround_ms, status, flags);
                               --seconds ends it (else Ctrl+C); --timeout: a request
                               unanswered this long is "no answer" (1000)
  --rts-asserted, --dtr-asserted   the receive level of RTS, DTR (default deasserted)
  --kernel-rs485               hold the driver at receive by the kernel's RS-485 mode
                               Exit 0 at the end, 4 when the port could not be opened
                               or went away, 64 for usage errors
)");
}
