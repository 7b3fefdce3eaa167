// Live listening on a serial port: the port opened read-only at the line's settings, every batch
// framed as it comes, one line per exchange, the frames also in a pcap file when asked.
#include "CliListen.h"
#include "HvsListenPort.h"

#include <csignal>

namespace {

// A signal handler may portably write only a volatile sig_atomic_t such as this, so the handler
// just sets it and the listening loop polls it.
volatile std::sig_atomic_t listenInterrupted = 0;

void OnListenSignal(int) { listenInterrupted = 1; }

// Expects the lower-case names that ParseListen stores; other text counts as no parity.
uint8_t ParityOf(const QString& name)
{
    return name == "even"    ? ppEven
           : name == "odd"   ? ppOdd
           : name == "mark"  ? ppMark
           : name == "space" ? ppSpace
                             : ppNone;
}

}   // namespace

int RunLiveListen(const TListenOptions& o, QTextStream& out, QTextStream& err)
{
    THvsListenConfig c;
    c.Node = o.SerialDevice.toStdString();
    c.BaudRate = o.BaudRate;
    c.Parity = ParityOf(o.Parity);
    c.StopBits = o.StopBits == "1" ? psOne : o.StopBits == "2" ? psTwo : psOneAndHalf;
    // The same 7-bit rule for ASCII as in ListenBitsPerCharacter; change both together, or the
    // framer is told a different character length than the port uses.
    c.ByteSize = o.Ascii ? 7 : o.DataBits;
    c.Hold = o.KernelRs485 ? THvsListenHold::KernelRs485 : THvsListenHold::ModemLines;
    c.RtsAsserted = o.RtsAsserted;
    c.DtrAsserted = o.DtrAsserted;
    THvsListenPort port;
    if (!port.Open(c)) {
        err << "wirecheck-cli: cannot listen on " << o.SerialDevice << " (" << QString::fromStdString(port.LastError())
            << ")\n";
        return 4;
    }
    // One anchor serves the pcap file, the printed lines and the end time, so all three share a
    // time base.
    const TSniffClockAnchor anchor{port.AnchorMonotonicUs(), port.AnchorWallUs()};
    TSniffConfig sc;
    sc.Medium = o.Ascii ? mdAscii : mdRtu;
    sc.BaudRate = o.BaudRate;
    sc.BitsPerCharacter = ListenBitsPerCharacter(o);
    sc.AnswerTimeoutMicros = o.AnswerTimeoutMicros;
    THvsSniffer sniffer(sc);
    THvsPcapWriter pcap;
    std::string error;
    // Opened after the port, so a port that cannot be opened leaves no capture file behind.
    if (!o.PcapOut.isEmpty() && !pcap.Open(o.PcapOut.toStdString(), sc.Medium, anchor, error)) {
        err << "wirecheck-cli: " << QString::fromStdString(error) << "\n";
        return 4;
    }
    err << "wirecheck-cli: listening, read-only, on " << o.SerialDevice << " ("
        << QString::fromStdString(port.HoldText()) << ")\n";
    err.flush();
    out << QString::fromStdString(ExchangeHeader(o.Format));
    // Frames are taken from the sniffer even when no pcap file is open. The flush lets a program
    // reading a pipe see each exchange without delay.
    const auto drain = [&] {
        for (const TSniffFrame& f : sniffer.TakeFrames())
            if (pcap.IsOpen())
                pcap.Write(f);
        for (const TSniffExchange& e : sniffer.TakeExchanges())
            out << QString::fromStdString(ExchangeLine(o.Format, e, anchor));
        out.flush();
    };

    // From here on Ctrl+C ends the loop and not the process, so the final drain and the closing of
    // the pcap file still happen.
    std::signal(SIGINT, OnListenSignal);
    std::signal(SIGTERM, OnListenSignal);
    const int64_t endUs = o.Seconds > 0 ? anchor.MonotonicMicros + int64_t(o.Seconds * 1e6) : INT64_MAX;
    int status = 0;
    while (!listenInterrupted) {
        const int64_t now = ListenMonotonicUs();
        if (now >= endUs)
            break;
        // The wait is at most 100 ms and is rounded up to whole milliseconds: 1500 us left give
        // (1500 + 999) / 1000 = 2, so it is not 0 while time remains.
        THvsListenBatch batch;
        // A short wait: an interrupt or the end is seen soon, a quiet line tells the framer so.
        const THvsListenRead r = port.Read(int(std::min<int64_t>(100, (endUs - now + 999) / 1000)), batch);
        if (r == THvsListenRead::Bytes) {
            sniffer.Feed(batch.Bytes, batch.ArrivalUs);
        } else if (r == THvsListenRead::Quiet) {
            sniffer.Idle(ListenMonotonicUs());
        } else if (r == THvsListenRead::Gone) {
            // Leaving the loop skips its drain, but the one after Finish still prints what was
            // heard.
            err << "wirecheck-cli: the port went away (" << QString::fromStdString(port.LastError()) << ")\n";
            status = 4;
            break;
        }
        drain();
    }
    // Finish comes before the last drain, so that exchanges it completes are printed and saved
    // too.
    sniffer.Finish();
    drain();
    // A capture that cannot be closed properly gives 4 even if the listening itself ended
    // normally.
    if (pcap.IsOpen() && !pcap.Close(error)) {
        err << "wirecheck-cli: " << QString::fromStdString(error) << "\n";
        return 4;
    }
    return status;
}
