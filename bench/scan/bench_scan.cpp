// The bus scanner as the window runs it: each scan a long job on the link service, the window's
// thread blocked in its event loop until the job says it has finished. Against wirecheck-device
// behind the paced relay (a serial line at its bit rate) and on loopback TCP:
//   1. units 1..247 at 19200 8E1 with a 20 ms time-out (target <= 7.5 s),
//   2. the same behind 16 ms batching at the default time-out, 10 devices of which 3 answer 15 ms
//      late, 10 runs (target: all 10 found in every run, <= 13 s),
//   3. units 1..247 over loopback TCP (target <= 1 s),
//   4. one unit at an unknown setting among 8 bit rates x 3 parities (target <= 10 s), and the
//      full sweep of 8 x 3 x 247 units (<= 10 min; with stop bits 1 and 2 <= 20 min), estimated
//      from the per-probe cost measured here (running it takes the ten minutes).
// Each figure is printed beside its arithmetic floor (probe and silence on the wire, time-out).
//     bench_scan [--runs N]
#include "HvsModbusScan.h"
#include "HvsQtTransports.h"
#include "HvsSerialTransport.h"
#include "HvsShared.h"
#include "LinkService.h"
#include "Peers.h"
#include "ScanJob.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <cstdio>
#include <cstring>
#include <set>

using WirecheckPeers::DeviceProcess;
using WirecheckPeers::PacedLine;

namespace {

struct TRun {
    TScanOutcome Outcome;
    std::vector<THvsScanFinding> Findings;
    double Seconds = 0;
    double FirstLeftAtSeconds = -1;   // when the first time-left estimate came
    uint64_t FirstLeftMs = 0;
};

// Posts the scan and blocks in the event loop until it has finished, as the window does.
TRun RunScan(TLinkService& links, const TScanSetup& setup)
{
    TRun run;
    QObject receiver;
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    TScanCallbacks cb;
    cb.Finding = [&](const THvsScanFinding& f) {
        std::erase_if(run.Findings, [&](const THvsScanFinding& g) { return g.Unit == f.Unit; });
        run.Findings.push_back(f);
    };
    cb.Progress = [&](const TScanProgressText& p) {
        if (run.FirstLeftAtSeconds < 0 && p.LeftMs > 0) {
            run.FirstLeftAtSeconds = double(clock.nsecsElapsed()) / 1e9;
            run.FirstLeftMs = p.LeftMs;
        }
    };
    cb.Finished = [&](const TScanOutcome& o) {
        run.Outcome = o;
        loop.quit();
    };
    PostScan(links, &receiver, setup, std::move(cb));
    loop.exec();
    run.Seconds = double(clock.nsecsElapsed()) / 1e9;
    return run;
}

THvsModbus_Settings SerialLink(uint32_t baud, uint8_t parity)
{
    THvsModbus_Settings s;
    InitSettings(s);
    s.Medium = mdRtu;
    s.ComPort = 1;
    s.BaudRate = baud;
    s.Parity = parity;
    s.TransmitDelay = 0;
    return s;
}

// What a silent unit costs at the least: the probe on the wire is inside the time-out (it runs
// from the write), then the line's silence.
double SilentFloorMs(const THvsModbus_Settings& s, uint16_t timeoutMs)
{
    return double(timeoutMs) + double(SerialCharacterMicros(s)) * 3.5 / 1000.0;
}

std::set<int> Found(const TRun& r)
{
    std::set<int> units;
    for (const THvsScanFinding& f : r.Findings)
        if (ScanFound(f.Kind))
            units.insert(f.Unit);
    return units;
}

void Fail(const char* what, const QString& why) { std::printf("  %s: cannot start (%s)\n", what, qPrintable(why)); }

}   // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int runs = 10;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
    }
    THvsTransportFactory transports = QtTransports();
    TLinkService links;
    links.SetTransports(transports);

    // 1. 247 units at 19200 8E1, 20 ms time-out, devices at 1 and 100.
    {
        PacedLine line;
        DeviceProcess dev;
        if (!line.start(19200, 11)) {
            Fail("19200 8E1", line.errorString());
        } else if (!dev.start({"--rtu", line.devicePath(), "--baud", "19200", "--units", "1,100"})) {
            Fail("19200 8E1", dev.errorString());
        } else {
            const QString master = line.masterPath();
            SetSerialPortResolver([master](int) { return master; });
            TScanSetup setup;
            setup.Link = SerialLink(19200, 1);
            setup.Units.TimeoutMs = 20;
            setup.Units.Identify = false;
            const TRun r = RunScan(links, setup);
            const double floor = 247 * SilentFloorMs(setup.Link, 20) / 1000.0;
            std::printf("units 1..247 at 19200 8E1, paced, 20 ms time-out: %.2f s (target <= 7.5 s; floor %.2f s, "
                        "ratio %.2f), %d probes, found %zu of 2, time left first shown after %.2f s\n",
                        r.Seconds, floor, r.Seconds / floor, r.Outcome.Probed, Found(r).size(), r.FirstLeftAtSeconds);
        }
        SetSerialPortResolver({});
    }

    // 2. Behind 16 ms batching at the defaults, 10 devices, 3 of them 15 ms late.
    {
        PacedLine line;
        DeviceProcess dev;
        const QString units = "5,30,55,80,105,130,155,180,205,230";
        if (!line.start(19200, 11, {"--batch", "16"})) {
            Fail("batching", line.errorString());
        } else if (!dev.start({"--rtu", line.devicePath(), "--baud", "19200", "--units", units, "--late-units",
                               "15:30,130,230"})) {
            Fail("batching", dev.errorString());
        } else {
            const QString master = line.masterPath();
            SetSerialPortResolver([master](int) { return master; });
            TScanSetup setup;
            setup.Link = SerialLink(19200, 1);
            setup.Units.Identify = false;
            const uint16_t timeout = ScanDefaultTimeoutMs(setup.Link, spReadHolding, 20);
            int complete = 0, lateSeen = 0;
            double worst = 0, sum = 0;
            for (int i = 0; i < runs; ++i) {
                const TRun r = RunScan(links, setup);
                complete += Found(r).size() == 10 ? 1 : 0;
                for (const THvsScanFinding& f : r.Findings)
                    lateSeen += f.Kind == skLate ? 1 : 0;
                worst = std::max(worst, r.Seconds);
                sum += r.Seconds;
            }
            const double floor = 247 * SilentFloorMs(setup.Link, timeout) / 1000.0;
            std::printf(
                "behind 16 ms batching, default time-out %u ms, 10 devices (3 answer 15 ms late): all 10 found in "
                "%d runs of %d (target 10 of 10), mean %.2f s, worst %.2f s (target <= 13 s; floor %.2f s), "
                "answers counted late %d\n",
                unsigned(timeout), complete, runs, sum / runs, worst, floor, lateSeen);
        }
        SetSerialPortResolver({});
    }

    // 3. Loopback TCP: a gateway that answers 0Bh for the units not behind it, and a server that
    // says nothing to them (each of those costs the time-out).
    for (const bool gateway : {true, false}) {
        DeviceProcess dev;
        QStringList args{"--tcp", "127.0.0.1:0", "--units", "1,50,200"};
        if (gateway)
            args << "--gateway";
        if (!dev.start(args)) {
            Fail("tcp", dev.errorString());
            continue;
        }
        TScanSetup setup;
        InitSettings(setup.Link);
        setup.Link.Medium = mdTcp;
        setup.Link.Host = "127.0.0.1";
        setup.Link.TcpPort = dev.port();
        setup.Link.TransmitDelay = 0;
        const TRun r = RunScan(links, setup);
        if (gateway)
            std::printf(
                "units 1..247 over loopback TCP, a gateway answering 0Bh for the absent: %.3f s (target <= 1 s), "
                "%d probes, found %zu of 3 (identified)\n",
                r.Seconds, r.Outcome.Probed, Found(r).size());
        else
            std::printf("units 1..247 over loopback TCP, a server silent to absent units: %.3f s (floor %.2f s: 244 "
                        "silent units x the %u ms default time-out), found %zu of 3\n",
                        r.Seconds, 244 * double(ScanDefaultTimeoutMs(setup.Link, spReadHolding, 20)) / 1000.0,
                        unsigned(ScanDefaultTimeoutMs(setup.Link, spReadHolding, 20)), Found(r).size());
    }

    // 4. One unit at an unknown setting: the device at 38400 8O1 behind the relay, which reads the
    // master's settings and answers only at the device's own.
    double perProbeOverheadMs = 0;
    {
        PacedLine line;
        DeviceProcess dev;
        if (!line.start(38400, 11, {"--emulate", "38400:O:1", "--master-tty", line.masterPath()})) {
            Fail("settings", line.errorString());
        } else if (!dev.start({"--rtu", line.devicePath(), "--units", "7"})) {
            Fail("settings", dev.errorString());
        } else {
            const QString master = line.masterPath();
            SetSerialPortResolver([master](int) { return master; });
            TScanSetup setup;
            setup.Link = SerialLink(9600, 0);
            setup.Sweep = true;
            setup.Line.Units.FirstUnit = setup.Line.Units.LastUnit = 7;
            const TRun r = RunScan(links, setup);
            std::printf("one unit at an unknown setting among 8 bit rates x 3 parities: %s in %.2f s (target <= 10 s), "
                        "%zu settings tried, time left first shown after %.2f s (%.1f s)\n",
                        r.Outcome.Line.Confirmed
                            ? qPrintable("confirmed " + QString::fromStdString(LineSettingText(r.Outcome.Line.Setting)))
                            : "NOT confirmed",
                        r.Seconds, r.Outcome.Line.Trials.size(), r.FirstLeftAtSeconds, double(r.FirstLeftMs) / 1000);
            std::printf("  %s\n", r.Outcome.Line.Text.c_str());

            // The per-probe cost of a silent unit at one setting, against its arithmetic, for the
            // full sweep's estimate.
            TScanSetup one;
            one.Link = SerialLink(115200, 0);
            one.Units.FirstUnit = 100;
            one.Units.LastUnit = 160;
            one.Units.Identify = false;
            one.Units.DetectEveryUnit = false;
            const TRun silent = RunScan(links, one);
            const double arithmetic = SilentFloorMs(one.Link, ScanDefaultTimeoutMs(one.Link, spReadHolding, 20));
            perProbeOverheadMs = silent.Seconds * 1000 / 61 - arithmetic;
            std::printf("  silent unit at 115200 8N1: %.2f ms a probe measured, %.2f ms by the arithmetic "
                        "(overhead %.2f ms)\n",
                        silent.Seconds * 1000 / 61, arithmetic, perProbeOverheadMs);
        }
        SetSerialPortResolver({});
    }

    // The full sweep: every setting's 247 probes at the default allowance.
    {
        THvsLineSweepRequest sweep;
        THvsModbus_Settings base = SerialLink(9600, 0);
        for (const bool twoStops : {false, true}) {
            sweep.StopBits = twoStops ? std::vector<uint8_t>{0, 2} : std::vector<uint8_t>{0};
            double floorMs = 0;
            for (uint32_t baud : sweep.BaudRates)
                for (uint8_t parity : sweep.Parities)
                    for (uint8_t stop : sweep.StopBits) {
                        THvsModbus_Settings s = base;
                        s.BaudRate = baud;
                        s.Parity = parity;
                        s.StopBits = stop;
                        floorMs += 247 * SilentFloorMs(s, ScanDefaultTimeoutMs(s, spReadHolding, 20));
                    }
            const int settings = int(sweep.BaudRates.size() * sweep.Parities.size() * sweep.StopBits.size());
            const double estimate = floorMs + double(settings) * 247 * perProbeOverheadMs;
            std::printf("full sweep 8 bit rates x 3 parities x %s x 247 units: estimated %.1f min from the measured "
                        "per-probe cost (target <= %d min; arithmetic floor %.1f min; the window's first estimate "
                        "%.1f min)\n",
                        twoStops ? "stop bits 1 and 2" : "1 stop bit", estimate / 60000, twoStops ? 20 : 10,
                        floorMs / 60000, double(LineSweepEstimateMs(base, sweep)) / 60000);
        }
    }
    links.Shutdown();
    return 0;
}
