// Monitors under load, on real windows (all shown) against wirecheck-device on loopback, with the
// program blocking in its own event loop between events:
//   20 monitors of 125 holding registers at 100 ms, every value changing at every poll,
//   the same with fixed values, and 50 monitors with changing values;
//   the reference in the same run: 20 lean table windows that show the values only, fed by the
//   same monitors' polls of the same device, changing and fixed.
// For each: process CPU (all threads) per poll, cells painted per poll, the lateness of a 10 ms
// timer (the window's event latency), the achieved scan rate and resident memory. The figures
// come for this process's platform (offscreen unless QT_QPA_PLATFORM says otherwise) and then,
// when xvfb-run is there, for the same run on Xvfb (xcb). Then a chart of 10 series fed at 10 Hz
// for a simulated day: the points kept, the memory it takes and the time of a repaint.
//     bench_monitors [--seconds N] [--no-xvfb] [--no-chart] [--only PART-OF-A-SCENARIO'S-NAME]
#include "HvsQtTransports.h"
#include "LinkService.h"
#include "MonitorChart.h"
#include "MonitorWindow.h"
#include "Peers.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QChartView>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QProcess>
#include <QStandardPaths>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

double CpuSeconds(int who = RUSAGE_SELF)   // RUSAGE_SELF: every thread of the process
{
    rusage u{};
    getrusage(who, &u);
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

// Blocks in an event loop of the program's kind until the time is up: the thread sleeps in the
// event dispatcher between events, as the running program does.
void RunFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

// Counts the cells a table paints, painting them as its own delegate does.
template <class TDelegate>
class TCountingDelegate : public TDelegate {
public:
    TCountingDelegate(uint64_t& counter, QObject* parent) : TDelegate(parent), Counter(counter) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        ++Counter;
        TDelegate::paint(painter, option, index);
    }

private:
    uint64_t& Counter;
};

// The reference: a table that shows a monitor's values and nothing else, each a number made
// when it is painted, and signals only the cells whose value changed.
class TLeanModel : public QAbstractTableModel {
public:
    explicit TLeanModel(TMonitor* poll) : QAbstractTableModel(poll), Poll(poll)
    {
        Values.assign(Poll->Definition().Count, 0);
        connect(Poll, &TMonitor::Polled, this, &TLeanModel::Take);
    }
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(Values.size()); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 1; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role != Qt::DisplayRole || !index.isValid())
            return {};
        return QString::number(Values[std::size_t(index.row())]);
    }

private:
    void Take()
    {
        const std::vector<uint16_t>& now = Poll->Values();
        const std::size_t n = std::min(now.size(), Values.size());
        std::size_t r = 0;
        while (r < n) {
            if (now[r] == Values[r]) {
                ++r;
                continue;
            }
            const std::size_t first = r;
            for (; r < n && now[r] != Values[r]; ++r)
                Values[r] = now[r];
            emit dataChanged(index(int(first), 0), index(int(r - 1), 0), {Qt::DisplayRole});
        }
    }

    TMonitor* Poll;
    std::vector<uint16_t> Values;
};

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

struct TScenario {
    const char* Name;
    int Monitors;
    bool Changing;
    bool Lean;
    // Each monitor's traffic panel open, filled at every poll.
    bool Traffic = false;
};

struct TFigures {
    double CpuMsPerPoll = 0;
    double GuiMsPerPoll = 0;   // of that, the window's thread
    double CellsPerPoll = 0;
    double LatencyP50 = 0;
    double LatencyP99 = 0;
    double LatencyMax = 0;
    double MinRatio = 0;
    double CorePercent = 0;
    uint64_t Polls = 0;
    uint64_t Failed = 0;
    double RssMiB = 0;
};

bool Run(const TScenario& s, int seconds, TFigures& f)
{
    TLinkService links;
    WirecheckPeers::DeviceProcess device;
    QStringList args{"--tcp", "127.0.0.1:0"};
    if (s.Changing)
        args << "--changing";
    if (!device.start(args, seconds + 120)) {
        std::printf("%s: the device did not start: %s\n", s.Name, qPrintable(device.errorString()));
        return false;
    }
    uint64_t painted = 0;
    std::vector<QWidget*> windows;
    std::vector<TMonitor*> polls;
    for (int m = 0; m < s.Monitors; ++m) {
        const TPollDefinition d = Block(device.port(), uint16_t(m * 125));
        QWidget* window = nullptr;
        TMonitor* poll = nullptr;
        if (s.Lean) {
            window = new QWidget(nullptr, Qt::Window);
            poll = new TMonitor(d, links, window);
            auto* view = new QTableView(window);
            view->setModel(new TLeanModel(poll));
            view->verticalHeader()->setDefaultSectionSize(20);
            (new QVBoxLayout(window))->addWidget(view);
            view->setItemDelegate(new TCountingDelegate<QStyledItemDelegate>(painted, view));
            poll->Start();
        } else {
            auto* w = new TMonitorWindow(d, links);
            window = w;
            poll = w->Monitor();
            w->Table->setItemDelegate(new TCountingDelegate<TMonitorCellDelegate>(painted, w->Table));
            if (s.Traffic)
                w->ShowTraffic(true);
        }
        window->resize(640, 420);
        window->move(40 * (m % 20), 30 * (m % 20));
        window->show();
        windows.push_back(window);
        polls.push_back(poll);
    }
    RunFor(2000);   // links open, first polls done, every window painted once
    for (TMonitor* p : polls)
        p->Reset();
    RunFor(200);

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
    uint64_t polls0 = 0;
    for (TMonitor* p : polls)
        polls0 += p->Polls;
    painted = 0;
    const double cpu0 = CpuSeconds();
    const double gui0 = CpuSeconds(RUSAGE_THREAD);
    QElapsedTimer wall;
    wall.start();
    probe.start(10);
    RunFor(seconds * 1000);
    probe.stop();
    const double cpu = CpuSeconds() - cpu0;
    const double gui = CpuSeconds(RUSAGE_THREAD) - gui0;
    const double elapsed = double(wall.nsecsElapsed()) / 1e9;
    const uint64_t cells = painted;

    uint64_t pollCount = 0;
    f.MinRatio = 1e9;
    for (TMonitor* p : polls) {
        pollCount += p->Polls;
        f.Failed += p->ErrorCount + p->TimeOutCount;
        f.MinRatio = std::min(f.MinRatio, p->AchievedScanRatio());
    }
    pollCount -= polls0;
    f.Polls = pollCount;
    f.CpuMsPerPoll = pollCount ? 1000.0 * cpu / double(pollCount) : 0;
    f.GuiMsPerPoll = pollCount ? 1000.0 * gui / double(pollCount) : 0;
    f.CellsPerPoll = pollCount ? double(cells) / double(pollCount) : 0;
    f.LatencyP50 = Percentile(lateness, 0.5);
    f.LatencyP99 = Percentile(lateness, 0.99);
    f.LatencyMax = Percentile(lateness, 1.0);
    f.CorePercent = 100.0 * cpu / elapsed;
    f.RssMiB = RssMiB();
    for (QWidget* w : windows)
        w->close();
    for (QWidget* w : windows)
        if (!w->testAttribute(Qt::WA_DeleteOnClose))
            delete w;
    RunFor(300);
    device.stop();
    return true;
}

void Print(const TScenario& s, const TFigures& f)
{
    std::printf(
        "  %-38s %7.3f ms CPU/poll (GUI thread %5.3f) %6.1f cells/poll  latency p50 %5.2f p99 %6.2f max %6.2f ms  "
        "%5.1f %% core  scan %.3f  polls %llu failed %llu  %.0f MiB\n",
        s.Name, f.CpuMsPerPoll, f.GuiMsPerPoll, f.CellsPerPoll, f.LatencyP50, f.LatencyP99, f.LatencyMax, f.CorePercent,
        f.MinRatio, (unsigned long long)f.Polls, (unsigned long long)f.Failed, f.RssMiB);
    std::fflush(stdout);
}

bool RunAll(int seconds, const QString& only)
{
    const std::vector<TScenario> scenarios{
        {"lean table, 20 x 125, changing", 20, true, true},
        {"lean table, 20 x 125, fixed", 20, false, true},
        {"monitors, 20 x 125, changing", 20, true, false},
        {"monitors, 20 x 125, fixed", 20, false, false},
        {"monitors, 50 x 125, changing", 50, true, false},
        {"monitors, 50 x 125, fixed", 50, false, false},
        {"monitors, 20 x 125, changing, traffic shown", 20, true, false, true},
    };
    std::printf("monitors at 100 ms on the %s platform, %d s each, every window shown:\n",
                qPrintable(QGuiApplication::platformName()), seconds);
    bool ok = true;
    double lean = 0;
    double leanFixed = 0;
    for (const TScenario& s : scenarios) {
        if (!only.isEmpty() && !QString::fromLatin1(s.Name).contains(only))
            continue;
        TFigures f;
        if (!Run(s, seconds, f)) {
            ok = false;
            continue;
        }
        Print(s, f);
        double& reference = s.Changing ? lean : leanFixed;
        if (s.Lean)
            reference = f.CpuMsPerPoll;
        else if (reference > 0 && s.Monitors == 20)
            std::printf("  %-38s %.2f x the lean table (goals: <= 0.35 ms changing, <= 0.10 ms fixed, p99 <= 20 ms)\n",
                        "", f.CpuMsPerPoll / reference);
    }
    return ok;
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

// The same figures on an X server: this program again under xvfb-run, its lines passed on.
bool RunOnXvfb(const char* self, int seconds)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (xvfb.isEmpty()) {
        std::printf("xvfb-run is not installed: no figures on Xvfb\n");
        return true;
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(xvfb, {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1920x1200x24"),
                       QFileInfo(QString::fromLocal8Bit(self)).absoluteFilePath(), QStringLiteral("--seconds"),
                       QString::number(seconds), QStringLiteral("--no-xvfb"), QStringLiteral("--no-chart")});
    // Bounded: seven scenarios of the given length and their set-up, with room for a slow machine.
    const int boundMs = (7 * (seconds + 4) + 60) * 1000;
    if (!child.waitForFinished(boundMs)) {
        std::printf("the run on Xvfb did not end in %d s; stopped\n", boundMs / 1000);
        child.kill();
        child.waitForFinished(5000);
        return false;
    }
    return child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
}

// The offscreen platform says at every window that it cannot pass size hints on.
QtMessageHandler PreviousHandler = nullptr;

void QuietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.contains(QLatin1String("propagateSizeHints")))
        return;
    if (PreviousHandler)
        PreviousHandler(type, context, message);
}

}   // namespace

int main(int argc, char** argv)
{
    int seconds = 10;
    bool xvfb = true;
    bool chart = true;
    QString only;   // a part of a scenario's name: that one alone (for a profiler)
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::max(3, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--no-xvfb") == 0)
            xvfb = false;
        else if (std::strcmp(argv[i], "--no-chart") == 0)
            chart = false;
        else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc)
            only = QString::fromLocal8Bit(argv[++i]);
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    PreviousHandler = qInstallMessageHandler(QuietHandler);
    QApplication app(argc, argv);
    InstallQtEventPump();
    bool ok = RunAll(seconds, only);
    if (chart)
        RunChart();
    std::fflush(stdout);
    if (xvfb)
        ok = RunOnXvfb(argv[0], seconds) && ok;
    return ok ? 0 : 1;
}
