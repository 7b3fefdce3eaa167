// Monitors under load, on real windows offscreen against wirecheck-device on loopback:
//   1. 20 monitors of 125 holding registers on one device at 100 ms each (transmit delay 0),
//   2. 4 monitors on each of 5 devices at 100 ms,
// each for --seconds (20 by default; 600 for the ten-minute figures): the achieved scan rate of
// every monitor against its setting, the lateness of a 10 ms timer (the window's event latency),
// CPU time and resident memory over the run. Then a chart of 10 series fed at 10 Hz for a
// simulated day: the points kept, the memory it takes and the time of a repaint.
//     bench_monitors [--seconds N]
#include "HvsQtTransports.h"
#include "LinkService.h"
#include "MonitorChart.h"
#include "MonitorWindow.h"
#include "Peers.h"

#include <QApplication>
#include <QChartView>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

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

void Pump(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

TPollDefinition Block(quint16 port, uint16_t start)
{
    TPollDefinition d;
    d.Link.Medium = TMonitorMedium::Tcp;
    d.Link.TcpPort = port;
    d.Link.TransmitDelayMs = 0;
    d.Link.ResponseTimeoutMs = 1000;
    d.Start = start;
    d.Count = 125;
    d.ScanMs = 100;
    return d;
}

bool RunScenario(const char* name, int devices, int perDevice, int seconds)
{
    std::vector<std::unique_ptr<WirecheckPeers::DeviceProcess>> peers;
    for (int i = 0; i < devices; ++i) {
        peers.push_back(std::make_unique<WirecheckPeers::DeviceProcess>());
        if (!peers.back()->start({"--tcp", "127.0.0.1:0"}, seconds + 120)) {
            std::printf("%s: the device did not start: %s\n", name, qPrintable(peers.back()->errorString()));
            return false;
        }
    }
    TLinkService links;
    std::vector<TMonitorWindow*> windows;
    for (int i = 0; i < devices; ++i)
        for (int m = 0; m < perDevice; ++m) {
            auto* w = new TMonitorWindow(Block(peers[std::size_t(i)]->port(), uint16_t(m * 125)), links);
            w->show();
            windows.push_back(w);
        }
    Pump(2000);   // links open, first polls done
    for (TMonitorWindow* w : windows)
        w->Monitor()->Reset();

    std::vector<double> lateness;
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last != 0)
            lateness.push_back(std::max(0.0, double(now - last) / 1e6 - 10.0));
        last = now;
    });
    probe.start(10);
    const double cpu0 = CpuSeconds();
    const double rss0 = RssMiB();
    double rssMax = rss0;
    QElapsedTimer wall;
    wall.start();
    // Ten samples over the run show whether CPU and memory stay flat.
    const qint64 slice = qint64(seconds) * 100;
    std::vector<double> cpuSlices;
    std::vector<double> rssSlices;
    double cpuMark = cpu0;
    qint64 nextMark = slice;
    while (wall.elapsed() < qint64(seconds) * 1000) {
        Pump(500);
        rssMax = std::max(rssMax, RssMiB());
        if (wall.elapsed() >= nextMark && cpuSlices.size() < 10) {
            const double now = CpuSeconds();
            cpuSlices.push_back(100.0 * (now - cpuMark) / (double(slice) / 1000.0));
            rssSlices.push_back(RssMiB());
            cpuMark = now;
            nextMark += slice;
        }
    }
    probe.stop();
    const double cpu = CpuSeconds() - cpu0;
    const double elapsed = double(wall.elapsed()) / 1000.0;
    const double rss1 = RssMiB();

    std::vector<double> ratios;
    uint64_t errors = 0;
    for (TMonitorWindow* w : windows) {
        ratios.push_back(w->Monitor()->AchievedScanRatio());
        errors += w->Monitor()->ErrorCount + w->Monitor()->TimeOutCount;
    }
    const double minRatio = *std::min_element(ratios.begin(), ratios.end());
    double sum = 0;
    for (double r : ratios)
        sum += r;
    std::printf("%s: %zu monitors of 125 registers at 100 ms for %.0f s\n", name, windows.size(), elapsed);
    std::printf("  achieved scan rate / setting: min %.3f, mean %.3f (goal >= 0.95); failed polls %llu\n", minRatio,
                sum / double(ratios.size()), (unsigned long long)errors);
    std::printf("  event latency (10 ms timer lateness): p50 %.2f ms, p99 %.2f ms, max %.2f ms (goal p99 <= 50 ms)\n",
                Percentile(lateness, 0.5), Percentile(lateness, 0.99), Percentile(lateness, 1.0));
    std::printf("  CPU %.1f %% of one core; resident memory %.1f MiB at start, %.1f MiB at end, %.1f MiB at most\n",
                100.0 * cpu / elapsed, rss0, rss1, rssMax);
    std::printf("  each tenth of the run: CPU %%");
    for (double c : cpuSlices)
        std::printf(" %.0f", c);
    std::printf("; MiB");
    for (double r : rssSlices)
        std::printf(" %.1f", r);
    std::printf("\n");
    for (TMonitorWindow* w : windows)
        w->close();
    Pump(300);
    return true;
}

void RunChart()
{
    TMonitorChart chart(nullptr);
    chart.resize(900, 420);
    chart.show();
    QList<uint16_t> rows;
    for (uint16_t a = 0; a < 10; ++a)
        rows << a;
    chart.SetRows(rows);
    const double rss0 = RssMiB();
    const qint64 t0 = 1'700'000'000'000;
    // A day at 10 Hz: 864,000 points a series.
    QElapsedTimer feed;
    feed.start();
    for (qint64 i = 0; i < 864000; ++i)
        for (uint16_t a = 0; a < 10; ++a)
            chart.AddPoint(a, t0 + i * 100, double(a * 10) + double(i % 600) / 60.0);
    const double feedMs = double(feed.nsecsElapsed()) / 1e6;
    const double rss1 = RssMiB();
    std::vector<double> repaint;
    for (int span : {600, 3600, 0}) {
        chart.SetSpan(span);
        for (int i = 0; i < 5; ++i) {
            QElapsedTimer t;
            t.start();
            chart.Redraw();
            chart.View->viewport()->repaint();
            repaint.push_back(double(t.nsecsElapsed()) / 1e6);
        }
    }
    std::printf("chart: 10 series fed at 10 Hz for a simulated day (8,640,000 points) in %.0f ms\n", feedMs);
    std::printf("  kept %zu points a series (bound %zu); memory %.1f MiB before, %.1f MiB after\n",
                chart.Ring(0)->Size(), chart.Ring(0)->MaxSize(), rss0, rss1);
    std::printf("  repaint (10 min, 1 h, whole day): median %.2f ms, max %.2f ms (goal <= 20 ms)\n",
                Percentile(repaint, 0.5), Percentile(repaint, 1.0));
}

}   // namespace

int main(int argc, char** argv)
{
    int seconds = 20;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::max(5, std::atoi(argv[++i]));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    InstallQtEventPump();
    bool ok = RunScenario("one device", 1, 20, seconds);
    ok = RunScenario("five devices", 5, 4, seconds) && ok;
    RunChart();
    return ok ? 0 : 1;
}
