// Device profiles as the program runs them, on real windows against wirecheck-device on
// loopback, blocking in the program's own event loop:
//   a 500-row map over 4 devices and 2 tables: the time from its bytes to its 8 monitor windows
//   shown and painted, against 8 plain monitors of the same sizes opened the same way;
//   its scans: the requests each took, off the devices' tallies, against the planner's minimum;
//   20 monitors of 125 scaled values with limits at 100 ms, every value changing at every poll:
//   CPU per poll, against 20 plain monitors of the same registers in the same run.
//     bench_profiles [--seconds N]
#include "HvsQtTransports.h"
#include "LinkService.h"
#include "MonitorPlan.h"
#include "MonitorProfile.h"
#include "MonitorWindow.h"
#include "Peers.h"
#include "ProfileImport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QJsonObject>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <vector>

#include <sys/resource.h>

namespace {

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void RunFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Counts the windows whose tables have been painted.
class TPaintWatch : public QObject {
public:
    int Painted = 0;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !Seen.contains(watched)) {
            Seen << watched;
            ++Painted;
        }
        return false;
    }
    QList<QObject*> Seen;
};

// Blocks in the event loop until every window's table has been painted once (or 10 s).
void UntilPainted(TPaintWatch& watch, int windows)
{
    QElapsedTimer limit;
    limit.start();
    while (watch.Painted < windows && limit.elapsed() < 10000) {
        QEventLoop loop;
        QTimer::singleShot(1, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

// 500 rows over devices 1..4, holding and input registers, values of 1, 2 and 4 registers with
// holes between them, scaled, with limits.
QByteArray Map()
{
    QByteArray out = "# base=0\nname;device;table;address;type;scale;unit;minimum;maximum\n";
    static const char* types[] = {"u16", "s32", "u16", "f32", "u64", "u16"};
    int next[4][2] = {};
    for (int i = 0; i < 500; ++i) {
        const int device = i % 4;
        const int table = (i / 4) % 2;
        const char* type = types[i % 6];
        const int words = i % 6 == 1 || i % 6 == 3 ? 2 : i % 6 == 4 ? 4 : 1;
        int& at = next[device][table];
        out += "V" + QByteArray::number(i) + ";" + QByteArray::number(device + 1) + ";" +
               (table ? "input" : "holding") + ";" + QByteArray::number(at) + ";" + type + ";0,1;V;0;6000\n";
        at += words + (i % 7 == 0 ? 9 : i % 3);   // holes of 0 to 9 registers
    }
    return out;
}

TPollDefinition Base(quint16 port, uint32_t scanMs)
{
    TPollDefinition d;
    d.Link.Medium = TMonitorMedium::Tcp;
    d.Link.TcpPort = port;
    d.Link.ResponseTimeoutMs = 1000;
    d.ScanMs = scanMs;
    return d;
}

void CloseAll(std::vector<QWidget*>& windows)
{
    for (QWidget* w : windows)
        w->close();
    windows.clear();
    RunFor(300);
}

void OpenAndScan(int seconds)
{
    TLinkService links;
    std::vector<std::unique_ptr<WirecheckPeers::DeviceProcess>> devices;
    // Devices 1..4, each a process of its own; fresh ones give tallies of one part alone.
    const auto startDevices = [&devices, seconds] {
        devices.clear();
        for (int unit = 1; unit <= 4; ++unit) {
            devices.push_back(std::make_unique<WirecheckPeers::DeviceProcess>());
            if (!devices.back()->start({"--tcp", "127.0.0.1:0", "--unit", QString::number(unit)}, seconds + 120)) {
                std::printf("device %d did not start: %s\n", unit, qPrintable(devices.back()->errorString()));
                return false;
            }
        }
        return true;
    };
    if (!startDevices())
        return;
    const QByteArray map = Map();
    for (int round = 0; round < 3; ++round) {
        // The profile: bytes to windows painted.
        std::vector<QWidget*> windows;
        TPaintWatch watch;
        QElapsedTimer clock;
        clock.start();
        const TProfileParse parse = ParseProfile(map);
        QList<TPollDefinition> defs = ProfileDefinitions(parse, Base(0, 3600000), QStringLiteral("map"));
        for (TPollDefinition& d : defs) {
            d.Link.TcpPort = devices[d.Device - 1]->port();
            auto* w = new TMonitorWindow(d, links);
            w->Table->viewport()->installEventFilter(&watch);
            w->show();
            windows.push_back(w);
        }
        UntilPainted(watch, int(windows.size()));
        const double profileMs = double(clock.nsecsElapsed()) / 1e6;
        CloseAll(windows);
        // The reference: plain monitors of the same row counts.
        TPaintWatch plainWatch;
        clock.restart();
        for (const TPollDefinition& p : defs) {
            TPollDefinition d = Base(p.Link.TcpPort, 3600000);
            d.Device = p.Device;
            d.Object = p.Object;
            d.Count = uint16_t(std::min<qsizetype>(125, p.Profile.size()));
            auto* w = new TMonitorWindow(d, links);
            w->Table->viewport()->installEventFilter(&plainWatch);
            w->show();
            windows.push_back(w);
        }
        UntilPainted(plainWatch, int(windows.size()));
        const double plainMs = double(clock.nsecsElapsed()) / 1e6;
        CloseAll(windows);
        std::printf("  500-row map, 4 devices x 2 tables: %zu rows in %lld monitors open and painted in %.1f ms "
                    "(goal <= 1000 ms); 8 plain monitors of the same sizes %.1f ms\n",
                    std::size_t(parse.Rows.size()), (long long)defs.size(), profileMs, plainMs);
    }

    // The scans: requests per scan against the planner's minimum.
    if (!startDevices())
        return;
    QList<TPollDefinition> defs = ProfileDefinitions(ParseProfile(map), Base(0, 200), QStringLiteral("map"));
    uint64_t minimum = 0;
    std::vector<QWidget*> windows;
    std::vector<TMonitor*> polls;
    for (TPollDefinition& d : defs) {
        d.Link.TcpPort = devices[d.Device - 1]->port();
        minimum += PlanReads(d.ReadSpans(), 125, -1).size();
        auto* w = new TMonitorWindow(d, links);
        w->show();
        windows.push_back(w);
        polls.push_back(w->Monitor());
    }
    RunFor(seconds * 1000);
    // Stopped before the tallies are read: no poll is under way when they are.
    for (TMonitor* p : polls)
        p->Stop();
    RunFor(500);
    uint64_t scans = 0;
    uint64_t requests = 0;
    uint64_t failed = 0;
    uint64_t planned = 0;
    uint64_t last = 0;
    for (TMonitor* p : polls) {
        scans += p->Polls;
        failed += p->ErrorCount + p->TimeOutCount;
        planned += p->PlannedRequests;
        last += p->LastRequests;
    }
    CloseAll(windows);
    for (auto& d : devices)
        requests += uint64_t(d->stop().value("requests").toInt());
    std::printf("  its scans: %llu polls of 8 monitors, %llu requests on the devices' tallies: %.2f per full scan "
                "against the planner's minimum %llu; the monitors' plans %llu, their last polls %llu (failed polls "
                "%llu)\n",
                (unsigned long long)scans, (unsigned long long)requests,
                scans ? 8.0 * double(requests) / double(scans) : 0, (unsigned long long)minimum,
                (unsigned long long)planned, (unsigned long long)last, (unsigned long long)failed);
}

// 125 scaled u16 values with limits the changing values cross.
QByteArray ScaledBlock(int start, int band)
{
    QByteArray out = "name,table,address,type,scale,offset,unit,minimum,maximum,deadband\n";
    for (int r = 0; r < 125; ++r) {
        const int a = start + r;
        const int raw = (a * 7 + 0x1234) & 0xFFFF;
        out += "R" + QByteArray::number(a) + ",holding," + QByteArray::number(a) + ",u16,0.1,-5,V," +
               QByteArray::number((raw - band) / 10.0 - 5) + "," + QByteArray::number((raw + band) / 10.0 - 5) +
               ",0.2\n";
    }
    return out;
}

double CpuPerPoll(bool profile, int band, int seconds, uint64_t& events, uint64_t& pollCount)
{
    TLinkService links;
    WirecheckPeers::DeviceProcess device;
    if (!device.start({"--tcp", "127.0.0.1:0", "--changing"}, seconds + 120)) {
        std::printf("the device did not start: %s\n", qPrintable(device.errorString()));
        return 0;
    }
    std::vector<QWidget*> windows;
    std::vector<TMonitor*> polls;
    for (int m = 0; m < 20; ++m) {
        TPollDefinition d = Base(device.port(), 100);
        if (profile) {
            d.SetProfile(ParseProfile(ScaledBlock(m * 125, band)).Rows);
        } else {
            d.Start = uint16_t(m * 125);
            d.Count = 125;
        }
        auto* w = new TMonitorWindow(d, links);
        w->resize(640, 420);
        w->show();
        windows.push_back(w);
        polls.push_back(w->Monitor());
    }
    RunFor(2000);
    uint64_t polls0 = 0;
    uint64_t events0 = 0;
    for (TMonitor* p : polls) {
        polls0 += p->Polls;
        events0 += uint64_t(p->EventLines().size());
    }
    const double cpu0 = CpuSeconds();
    RunFor(seconds * 1000);
    const double cpu = CpuSeconds() - cpu0;
    pollCount = 0;
    events = 0;
    for (TMonitor* p : polls) {
        pollCount += p->Polls;
        events += uint64_t(p->EventLines().size());
    }
    pollCount -= polls0;
    events -= events0;
    CloseAll(windows);
    device.stop();
    return pollCount ? 1000.0 * cpu / double(pollCount) : 0;
}

}   // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    InstallQtEventPump();
    int seconds = 10;
    bool cpuOnly = false;
    int band = 20;
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--seconds" && i + 1 < argc)
            seconds = std::max(1, atoi(argv[i + 1]));
        cpuOnly = cpuOnly || QByteArray(argv[i]) == "--cpu-only";
        if (QByteArray(argv[i]) == "--band" && i + 1 < argc)
            band = atoi(argv[i + 1]);
    }
    std::printf("device profiles on the %s platform:\n", qPrintable(QGuiApplication::platformName()));
    if (cpuOnly) {
        uint64_t events = 0, polls = 0;
        std::printf("  scaled with limits only: %.3f ms CPU/poll\n", CpuPerPoll(true, band, seconds, events, polls));
        return 0;
    }
    OpenAndScan(seconds);
    for (int round = 0; round < 2; ++round) {
        uint64_t refEvents = 0, refPolls = 0;
        const double plain = CpuPerPoll(false, 0, seconds, refEvents, refPolls);
        // Limits 2 V either side of the start: values cross them every few polls; 20 V: now and then.
        for (int band : {20, 200}) {
            uint64_t events = 0, polls = 0;
            const double scaled = CpuPerPoll(true, band, seconds, events, polls);
            std::printf(
                "  20 x 125 at 100 ms, every value changing, limits +-%d V: scaled %.3f ms CPU/poll (%llu polls, "
                "%.2f limit events a poll; goal <= 0.35 ms), plain monitors %.3f ms (%llu polls): %.2f x\n",
                band / 10, scaled, (unsigned long long)polls, polls ? double(events) / double(polls) : 0, plain,
                (unsigned long long)refPolls, plain > 0 ? scaled / plain : 0);
            std::fflush(stdout);
        }
    }
    return 0;
}
