// The listener as an operator runs it: the Listen to Bus window offscreen on the paced relay's
// listen-only port, while wirecheck-cli polls wirecheck-device through the relay; the window's
// own event loop blocks between events. Three figures:
//   1. pairing: 10,000 exchanges of function codes 1, 3, 4, 5, 6, 15, 16, 23 and 43/14 at 115200
//      with the listener's port delivering in 16 ms batches: paired, unpaired, invented (rows the
//      masters' traces do not have);
//   2. turnaround: a device answering 30 ms late, no batching, at 9600 8O1 and 115200 8N1, 1,000
//      exchanges each: the listener's turnaround against the relay's wire record (median, p95,
//      max of the difference), the bound being one character time plus 1 ms;
//   3. a busy bus at 115200 for --seconds (60 by default; 600 for the ten-minute figure), the
//      listener's port delivering each character, then 1 ms and 16 ms batches: process CPU over
//      all threads, resident memory growth after the first tenth, the window's event latency
//      p99 (the lateness of a 10 ms timer).
//     bench_listen [--exchanges N] [--turnarounds N] [--seconds N] [--only pairing|turnaround|busy]
//                  [--busy-batch 0|1|16]
#include "ListenWindow.h"
#include "Peers.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

using WirecheckPeers::DeviceProcess;
using WirecheckPeers::PacedLine;

namespace {

QString Cli() { return QStringLiteral(WIRECHECK_BINARY_DIR "/tools/cli/wirecheck-cli"); }

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double RssMiB()
{
    FILE* f = std::fopen("/proc/self/statm", "r");
    long pages = 0;
    long resident = 0;
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    const std::size_t i = std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

// Blocks in the event loop until done() holds or limitMs has passed (the bound, never the figure).
void WaitFor(const std::function<bool()>& done, int limitMs)
{
    QEventLoop loop;
    QTimer check;
    check.setInterval(20);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    check.start();
    if (!done())
        loop.exec();
}

// Runs masters one after another, each to its end, while the window's events flow; their traces.
QByteArray RunMasters(const QList<QStringList>& runs, int limitMs)
{
    QByteArray trace;
    for (const QStringList& args : runs) {
        QProcess master;
        bool finished = false;
        QObject::connect(&master, &QProcess::finished, [&] { finished = true; });
        QObject::connect(&master, &QProcess::errorOccurred, [&](QProcess::ProcessError e) {
            if (e == QProcess::FailedToStart) {
                std::fprintf(stderr, "cannot start %s: %s\n", qPrintable(Cli()), qPrintable(master.errorString()));
                finished = true;
            }
        });
        master.start(Cli(), args);
        WaitFor([&] { return finished; }, limitMs);
        if (!finished) {
            master.kill();
            master.waitForFinished(5000);
        }
        trace += master.readAllStandardOutput();
    }
    return trace;
}

struct TTraced {
    std::string Request;
    std::string Response;
};

std::vector<TTraced> ParseTrace(const QByteArray& trace)
{
    std::vector<TTraced> out;
    static const QRegularExpression frame(QStringLiteral(": (->|<-) (.*)$"));
    static const QRegularExpression byte(QStringLiteral("\\[([0-9A-F]{2})h\\]"));
    for (const QByteArray& line : trace.split('\n')) {
        const QRegularExpressionMatch m = frame.match(QString::fromUtf8(line));
        if (!m.hasMatch())
            continue;
        std::string bytes;
        for (auto it = byte.globalMatch(m.captured(2)); it.hasNext();)
            bytes += char(it.next().captured(1).toInt(nullptr, 16));
        if (m.captured(1) == QLatin1String("->"))
            out.push_back({bytes, {}});
        else if (!out.empty())
            out.back().Response = bytes;
    }
    return out;
}

// The relay, the device and the window listening on the third port.
struct TRig {
    PacedLine Line{900};
    DeviceProcess Device;
    TListenWindow Window;
    QStringList MasterLine;

    bool Start(int baud, double bits, double listenBatchMs, const QStringList& deviceArgs,
               const QStringList& relayOptions, uint8_t parity = ppNone)
    {
        Line.addListenPort(listenBatchMs);
        if (!Line.start(baud, bits, relayOptions)) {
            std::fprintf(stderr, "relay: %s\n", qPrintable(Line.errorString()));
            return false;
        }
        if (!Device.start(QStringList{"--rtu", Line.devicePath(), "--baud", QString::number(baud)} + deviceArgs, 900)) {
            std::fprintf(stderr, "device: %s\n", qPrintable(Device.errorString()));
            return false;
        }
        MasterLine = {"--serial", Line.masterPath(), "--baud", QString::number(baud)};
        if (parity == ppOdd)
            MasterLine << "--parity"
                       << "odd";
        Window.Model()->SetLimit(200000);
        Window.show();
        TListenLine l;
        l.Port.Node = Line.listenPath().toStdString();
        l.Port.BaudRate = uint32_t(baud);
        l.Port.Parity = parity;
        Window.SetLine(l);
        bool opened = false;
        const QMetaObject::Connection c = QObject::connect(&Window, &TListenWindow::ListeningChanged,
                                                           [&opened](bool on) { opened = on; });
        Window.StartClick();
        WaitFor([&] { return opened; }, 10000);
        QObject::disconnect(c);   // opened ends with this call
        if (!opened)
            std::fprintf(stderr, "listener: %s\n", qPrintable(Window.StatusLabel->text()));
        return opened;
    }

    void Stop()
    {
        bool stopped = !Window.Listening();
        const QMetaObject::Connection c = QObject::connect(&Window, &TListenWindow::ListeningChanged,
                                                           [&stopped](bool on) { stopped = !on; });
        Window.StopClick();
        WaitFor([&] { return stopped; }, 10000);
        QObject::disconnect(c);
    }
};

void BenchPairing(int exchanges)
{
    TRig rig;
    if (!rig.Start(115200, 10, 16, {}, {}))
        return;
    const QList<QStringList> commands = {{"read-coils", "0", "20"},
                                         {"read", "0", "10"},
                                         {"read-input-registers", "5", "4"},
                                         {"write-coil", "3", "on"},
                                         {"write-single", "7", "99"},
                                         {"write-coils", "0", "1", "0", "1", "1"},
                                         {"write-multiple", "10", "1", "2", "3"},
                                         {"read-write", "20", "0", "3", "5", "6"},
                                         {"device-id", "basic"}};
    // Each code in turn, in runs of 50 polls, until the count is reached.
    QList<QStringList> runs;
    int planned = 0;
    for (int i = 0; planned < exchanges; ++i) {
        const int polls = std::min(50, exchanges - planned);
        runs << rig.MasterLine + QStringList{"--polls", QString::number(polls), "--timeout", "500"} +
                    commands[i % commands.size()];
        planned += polls;
    }
    QElapsedTimer clock;
    clock.start();
    const std::vector<TTraced> traced = ParseTrace(RunMasters(runs, 600000));
    WaitFor([&] { return rig.Window.Model()->Total() >= traced.size(); }, 30000);
    rig.Stop();
    const TListenTableModel* m = rig.Window.Model();
    uint64_t paired = 0, unpaired = 0, invented = 0, matched = 0;
    std::size_t t = 0;
    for (int r = 0; r < m->rowCount(); ++r) {
        const TListenRow& row = m->Row(r);
        if (row.HasRequest && row.HasAnswer && (row.Status == ssValid || row.Status == ssException))
            ++paired;
        else
            ++unpaired;
        // In order: a row the next traced exchange is, or one no master made.
        if (t < traced.size() && row.Request == traced[t].Request && row.Response == traced[t].Response) {
            ++matched;
            ++t;
        } else {
            ++invented;
        }
    }
    std::printf("pairing, %zu exchanges of FC 1, 3, 4, 5, 6, 15, 16, 23, 43/14 at 115200, 16 ms batches "
                "(%.1f s):\n  masters' exchanges %zu, listener rows %d: paired %llu, unpaired %llu, "
                "invented %llu, equal to the masters' traces %llu\n",
                traced.size(), double(clock.elapsed()) / 1000.0, traced.size(), m->rowCount(),
                (unsigned long long)paired, (unsigned long long)unpaired, (unsigned long long)invented,
                (unsigned long long)matched);
    const QJsonObject relay = rig.Line.stop();
    std::printf("  bytes written to the listening port: %d\n", relay.value("listen_written").toInt());
}

void BenchTurnaround(int baud, double bits, uint8_t parity, const char* name, int exchanges)
{
    QTemporaryDir dir;
    const QString record = dir.filePath("wire.jsonl");
    TRig rig;
    QStringList device = {"--late", "30:always"};
    if (parity == ppOdd)
        device << "--parity"
               << "O";
    if (!rig.Start(baud, bits, 0, device, {"--wire-record", record}, parity))
        return;
    QList<QStringList> runs;
    for (int done = 0; done < exchanges; done += 100)
        runs << rig.MasterLine + QStringList{"--polls",   QString::number(std::min(100, exchanges - done)),
                                             "--timeout", "500",
                                             "read",      "0",
                                             "10"};
    RunMasters(runs, 600000);
    WaitFor([&] { return rig.Window.Model()->Total() >= uint64_t(exchanges); }, 30000);
    rig.Stop();
    rig.Line.stop();   // the record is whole once the relay has ended
    // The wire's own turnaround: each answer's first character's start minus its request's end,
    // by the request's start on the monotonic clock the capture also stamps with.
    std::vector<std::pair<double, double>> wire;   // request start (s), turnaround (ms)
    QFile f(record);
    if (f.open(QIODevice::ReadOnly)) {
        double requestStart = -1, requestEnd = -1;
        for (const QByteArray& line : f.readAll().split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o.value("dir") == QLatin1String("request")) {
                requestStart = o.value("start").toDouble();
                requestEnd = o.value("end").toDouble();
            } else if (o.value("dir") == QLatin1String("answer") && requestEnd >= 0) {
                wire.push_back({requestStart, (o.value("start").toDouble() - requestEnd) * 1000.0});
                requestEnd = -1;
            }
        }
    }
    std::vector<double> heard, diff, wireMs;
    for (const auto& w : wire)
        wireMs.push_back(w.second);
    const TListenTableModel* m = rig.Window.Model();
    const TSniffClockAnchor anchor = rig.Window.ClockAnchor();
    std::size_t unmatched = 0;
    for (int r = 0; r < m->rowCount(); ++r) {
        const TListenRow& row = m->Row(r);
        if (row.TurnaroundMs < 0)
            continue;
        heard.push_back(double(row.TurnaroundMs));
        const double start = double(row.TimeUs - anchor.WallMicros + anchor.MonotonicMicros) / 1e6;
        const auto it = std::lower_bound(wire.begin(), wire.end(), std::pair<double, double>{start, -1e9});
        const std::pair<double, double>* best = nullptr;
        for (auto c : {it, it == wire.begin() ? it : it - 1})
            if (c != wire.end() && (!best || std::fabs(c->first - start) < std::fabs(best->first - start)))
                best = &*c;
        // The same request: its start within a few characters.
        if (best && std::fabs(best->first - start) < 0.005)
            diff.push_back(std::fabs(double(row.TurnaroundMs) - best->second));
        else
            ++unmatched;
    }
    const std::size_t n = diff.size();
    const double bound = bits * 1000.0 / baud + 1.0;
    std::printf("turnaround, device 30 ms late, %s, no batching, %zu exchanges matched (listener %zu, wire %zu, "
                "unmatched %zu):\n"
                "  wire median %.3f ms; listener median %.3f, p95 %.3f, max %.3f ms\n"
                "  |listener - wire| median %.3f, p95 %.3f, max %.3f ms (bound %.3f ms: one character + 1 ms)\n",
                name, n, heard.size(), wire.size(), unmatched, Percentile(wireMs, 0.5), Percentile(heard, 0.5),
                Percentile(heard, 0.95), Percentile(heard, 1.0), Percentile(diff, 0.5), Percentile(diff, 0.95),
                Percentile(diff, 1.0), bound);
}

void BenchBusy(int seconds, double batchMs)
{
    TRig rig;
    if (!rig.Start(115200, 10, batchMs, {}, {}))
        return;
    // Answers of 125 registers back to back: the line carries bytes nearly all the time.
    const QStringList args = rig.MasterLine + QStringList{"--polls", "0", "--timeout", "500", "read", "0", "125"};
    QProcess master;
    // Its trace would pile up in this process's pipe buffer and count as the window's memory.
    master.setStandardOutputFile(QProcess::nullDevice());
    master.start(Cli(), args);
    std::vector<double> lateness;
    QElapsedTimer tick;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(10);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (tick.isValid())
            lateness.push_back(std::max(0.0, double(tick.nsecsElapsed()) / 1e6 - 10.0));
        tick.restart();
    });
    probe.start();
    QElapsedTimer clock;
    clock.start();
    const double cpu0 = CpuSeconds();
    double rssAfterTenth = 0;
    QTimer::singleShot(seconds * 100, [&] { rssAfterTenth = RssMiB(); });
    // The resident memory at every tenth of the run: growth that levels off, or goes on.
    std::vector<double> rssTenths;
    QTimer tenths;
    QObject::connect(&tenths, &QTimer::timeout, [&] { rssTenths.push_back(RssMiB()); });
    tenths.start(seconds * 100);
    WaitFor([] { return false; }, seconds * 1000);
    const double cpu = CpuSeconds() - cpu0;
    const double wall = double(clock.elapsed()) / 1000.0;
    const double rssEnd = RssMiB();
    probe.stop();
    master.terminate();
    master.waitForFinished(5000);
    const uint64_t rows = rig.Window.Model()->Total();
    rig.Stop();
    const QJsonObject relay = rig.Line.stop();
    const double lineBytes = relay.value("to_device").toDouble() + relay.value("to_master").toDouble();
    QStringList tenthTexts;
    for (double r : rssTenths)
        tenthTexts << QString::number(r, 'f', 1);
    std::printf("busy bus at 115200 for %.0f s, the listener's port %s: %llu exchanges heard, line busy %.0f %% "
                "of the time\n  resident MiB at each tenth: %s\n"
                "  process CPU %.1f %% of one core (all threads); resident %.1f MiB after the first tenth, "
                "%.1f MiB at the end (growth %.1f MiB)\n  window event latency p50 %.2f, p99 %.2f, max %.2f ms\n",
                wall,
                batchMs > 0 ? qPrintable(QStringLiteral("in %1 ms batches").arg(batchMs)) : "each character as it ends",
                (unsigned long long)rows, 100.0 * lineBytes * 10.0 / 115200.0 / wall,
                qPrintable(tenthTexts.join(QStringLiteral(", "))), 100.0 * cpu / wall, rssAfterTenth, rssEnd,
                rssEnd - rssAfterTenth, Percentile(lateness, 0.5), Percentile(lateness, 0.99),
                Percentile(lateness, 1.0));
}

}   // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int exchanges = 10000;
    int turnarounds = 1000;
    int seconds = 60;
    QString only;
    double busyBatch = -1;   // one busy phase only, with this batching (ms)
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--exchanges"))
            exchanges = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--turnarounds"))
            turnarounds = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--seconds"))
            seconds = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--only"))
            only = args[i + 1];
        else if (args[i] == QLatin1String("--busy-batch"))
            busyBatch = args[i + 1].toDouble();
    }
    if (only.isEmpty() || only == QLatin1String("pairing"))
        BenchPairing(exchanges);
    if (only.isEmpty() || only == QLatin1String("turnaround")) {
        BenchTurnaround(9600, 11, ppOdd, "9600 8O1", turnarounds);
        BenchTurnaround(115200, 10, ppNone, "115200 8N1", turnarounds);
    }
    // Each character on its own (a pseudo-terminal written per character: a wake-up each, more
    // than any UART's FIFO or USB adapter gives), then as a USB adapter's 1 ms and 16 ms latency
    // timers deliver.
    if (only.isEmpty() || only == QLatin1String("busy"))
        for (double batch : {0.0, 1.0, 16.0})
            if (busyBatch < 0 || batch == busyBatch)
                BenchBusy(seconds, batch);
    return 0;
}
