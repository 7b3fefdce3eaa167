// The three situations in which one link's timing used to follow another's, on the real windows
// offscreen against wirecheck-device on loopback, each measured beside its reference in the same
// run. The program's own event loop blocks between events (QEventLoop::exec, and the console's
// run with its own waits, as the program has them); nothing here spins.
//   1. A monitor on a 20 ms device every 50 ms, alone and beside a monitor on a 200 ms device.
//   2. A monitor on a 20 ms device every 50 ms, alone and beside a console run on another
//      20 ms device; its write dialog opened during the run, and how soon it showed.
//   3. The console's looped read of a 20 ms device alone, with a monitor's row menu open, with
//      its write dialog open, and with 20 monitors polling on 5 other devices.
//     bench_links [--seconds N]   (each phase; 5 by default)
#include "ConsoleLoop.h"
#include "LinkService.h"
#include "MonitorDialogs.h"
#include "MonitorWorkspace.h"

#include <QApplication>
#include <QEventLoop>
#include <QMenu>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

QString Figures(const std::vector<double>& v)
{
    return QStringLiteral("p50 %1, p99 %2, max %3 ms (%4 answers)")
        .arg(Percentile(v, 0.5), 0, 'f', 2)
        .arg(Percentile(v, 0.99), 0, 'f', 2)
        .arg(Percentile(v, 1.0), 0, 'f', 2)
        .arg(v.size());
}

// Blocks in the event loop for ms (timers, the links' results, painting).
void Serve(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

TPollDefinition Block(quint16 port, uint16_t start, uint16_t count, uint32_t scanMs)
{
    TPollDefinition d;
    d.Link.Medium = TMonitorMedium::Tcp;
    d.Link.TcpPort = port;
    d.Link.TransmitDelayMs = 0;
    d.Link.ResponseTimeoutMs = 1000;
    d.Start = start;
    d.Count = count;
    d.ScanMs = scanMs;
    return d;
}

// Every response time a monitor reports, from its own figures as each poll comes in.
struct TSamples {
    std::vector<double> Ms;
    uint64_t SeenCount = 0;
    double SeenSum = 0;
    QMetaObject::Connection Connection;
    void Attach(TMonitor* m)
    {
        Connection = QObject::connect(m, &TMonitor::Polled, m, [this, m] {
            const TResponseStats& t = m->ResponseTimes;
            if (t.Count == SeenCount + 1)
                Ms.push_back(t.SumMs - SeenSum);
            SeenCount = t.Count;
            SeenSum = t.SumMs;
        });
    }
    void Restart(TMonitor* m)
    {
        m->Reset();
        Ms.clear();
        SeenCount = 0;
        SeenSum = 0;
    }
};

// The console's own response times, from its client's hooks (first byte out, answer in).
struct TConsoleSamples {
    std::vector<double> Ms;
    QElapsedTimer Sent;
    void Attach(TSerialSetup& w)
    {
        THvsModbus_OnData out = w.Modbus.OnDataOut;
        THvsModbus_OnData in = w.Modbus.OnDataIn;
        w.Modbus.OnDataOut = [this, out](const std::string& f) {
            Sent.start();
            if (out)
                out(f);
        };
        w.Modbus.OnDataIn = [this, in](const std::string& f) {
            if (Sent.isValid())
                Ms.push_back(double(Sent.nsecsElapsed()) / 1e6);
            if (in)
                in(f);
        };
    }
};

std::unique_ptr<WirecheckPeers::DeviceProcess> Device(const QStringList& faults, int seconds)
{
    auto d = std::make_unique<WirecheckPeers::DeviceProcess>();
    if (!d->start(QStringList{QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0")} + faults, seconds)) {
        std::printf("the device did not start: %s\n", qPrintable(d->errorString()));
        return nullptr;
    }
    return d;
}

const QStringList Late20{QStringLiteral("--late"), QStringLiteral("20:always")};
const QStringList Late200{QStringLiteral("--late"), QStringLiteral("200:always")};

// A console run of the looped read for about ms: started from the event loop, stopped by a timer.
void ConsoleRun(TSerialSetup& w, int ms)
{
    QTimer stop;
    stop.setSingleShot(true);
    QObject::connect(&stop, &QTimer::timeout, &w, [&w] { w.Stop1Click(); });
    QEventLoop loop;
    QTimer::singleShot(0, &w, [&] {
        stop.start(ms);
        w.Start1Click();
        loop.quit();
    });
    loop.exec();
}

bool FastBesideSlow(TSerialSetup& w, int seconds)
{
    auto fast = Device(Late20, seconds * 4 + 60);
    auto slow = Device(Late200, seconds * 4 + 60);
    if (!fast || !slow)
        return false;
    TMonitor* m = w.Monitors->OpenMonitor(Block(fast->port(), 0, 10, 50))->Monitor();
    TSamples s;
    s.Attach(m);
    Serve(1000);   // the link opens
    s.Restart(m);
    Serve(seconds * 1000);
    const std::vector<double> alone = s.Ms;
    const double aloneRatio = m->AchievedScanRatio();
    TMonitor* other = w.Monitors->OpenMonitor(Block(slow->port(), 0, 10, 50))->Monitor();
    Serve(1000);
    s.Restart(m);
    Serve(seconds * 1000);
    const double besideRatio = m->AchievedScanRatio();
    std::printf("1. a 20 ms device every 50 ms, alone and beside a 200 ms device on its own link\n");
    std::printf("   alone:  %s; scan rate %.3f of its setting\n", qPrintable(Figures(alone)), aloneRatio);
    std::printf("   beside: %s; scan rate %.3f (%.3f of alone); the 200 ms monitor reached %.3f\n",
                qPrintable(Figures(s.Ms)), besideRatio, aloneRatio > 0 ? besideRatio / aloneRatio : 0.0,
                other->AchievedScanRatio());
    std::printf("   p99 beside - alone: %+.2f ms (goal <= +2 ms); rate beside / alone: %.3f (goal >= 0.99)\n",
                Percentile(s.Ms, 0.99) - Percentile(alone, 0.99), aloneRatio > 0 ? besideRatio / aloneRatio : 0.0);
    w.Monitors->CloseAll();
    Serve(300);
    return true;
}

bool BesideAConsoleRun(TSerialSetup& w, int seconds)
{
    auto monitored = Device(Late20, seconds * 4 + 60);
    auto console = Device(Late20, seconds * 4 + 60);
    if (!monitored || !console)
        return false;
    consoleloop::SetUpLoopedRead(w, console->port(), false, 10, 1000);
    TMonitorWindow* window = w.Monitors->OpenMonitor(Block(monitored->port(), 0, 10, 50));
    TMonitor* m = window->Monitor();
    TSamples s;
    s.Attach(m);
    Serve(1000);
    s.Restart(m);
    Serve(seconds * 1000);
    const std::vector<double> alone = s.Ms;
    const double aloneRatio = m->AchievedScanRatio();
    s.Restart(m);
    // During the run: the write dialog opens (the operator double-clicks a value), shows, and is
    // closed again, once a second.
    std::vector<double> openMs;
    QElapsedTimer clock;
    clock.start();
    QTimer clicks;
    qint64 due = 0;
    clicks.setTimerType(Qt::PreciseTimer);
    QObject::connect(&clicks, &QTimer::timeout, window, [&] {
        window->EditValue(0);
        const QList<TMonitorWriteDialog*> dialogs = window->findChildren<TMonitorWriteDialog*>();
        TMonitorWriteDialog* dialog = dialogs.isEmpty() ? nullptr : dialogs.last();
        if (!dialog || !dialog->isVisible())
            return;
        openMs.push_back(double(clock.nsecsElapsed() - due) / 1e6);
        QTimer::singleShot(300, dialog, [dialog] { dialog->reject(); });
        due = clock.nsecsElapsed() + 1000'000'000LL;
    });
    due = clock.nsecsElapsed() + 1000'000'000LL;
    clicks.start(1000);
    const quint32 before = w.CounterValue(w.CounterValid);
    ConsoleRun(w, seconds * 1000);
    clicks.stop();
    const double duringRatio = m->AchievedScanRatio();
    std::printf("2. a 20 ms device every 50 ms, alone and beside a console run on another 20 ms device\n");
    std::printf("   alone:      %s; scan rate %.3f\n", qPrintable(Figures(alone)), aloneRatio);
    std::printf("   during run: %s; scan rate %.3f (%.3f of alone); the run made %u exchanges\n",
                qPrintable(Figures(s.Ms)), duringRatio, aloneRatio > 0 ? duringRatio / aloneRatio : 0.0,
                w.CounterValue(w.CounterValid) - before);
    std::printf("   p99 during - alone: %+.2f ms (goal <= +2 ms); the write dialog showed after its click's "
                "due time: %s (goal <= 50 ms)\n",
                Percentile(s.Ms, 0.99) - Percentile(alone, 0.99),
                qPrintable(Figures(openMs).replace(QStringLiteral("answers"), QStringLiteral("opens"))));
    w.Monitors->CloseAll();
    Serve(300);
    return true;
}

bool ConsoleWithMonitors(TSerialSetup& w, int seconds)
{
    auto console = Device(Late20, seconds * 6 + 60);
    auto monitored = Device(Late20, seconds * 6 + 60);
    if (!console || !monitored)
        return false;
    std::vector<std::unique_ptr<WirecheckPeers::DeviceProcess>> others;
    for (int i = 0; i < 5; ++i) {
        others.push_back(Device({}, seconds * 6 + 60));
        if (!others.back())
            return false;
    }
    consoleloop::SetUpLoopedRead(w, console->port(), false, 10, 1000);
    TConsoleSamples samples;
    samples.Attach(w);
    ConsoleRun(w, seconds * 1000);
    const std::vector<double> alone = samples.Ms;

    TMonitorWindow* window = w.Monitors->OpenMonitor(Block(monitored->port(), 0, 10, 50));
    Serve(1000);
    // The row menu opens from the event loop before the run and stays open through it.
    const QRect cell = window->Table->visualItemRect(window->Table->item(0, mcValue));
    emit window->Table->customContextMenuRequested(cell.center());
    auto* menu = window->findChild<QMenu*>(QStringLiteral("MonitorRowMenu"));
    samples.Ms.clear();
    ConsoleRun(w, seconds * 1000);
    const bool menuOpen = menu && menu->isVisible();
    const std::vector<double> withMenu = samples.Ms;
    if (menu)
        menu->close();
    window->EditValue(0);
    auto* dialog = window->findChild<TMonitorWriteDialog*>();
    samples.Ms.clear();
    ConsoleRun(w, seconds * 1000);
    const bool dialogOpen = dialog && dialog->isVisible();
    const std::vector<double> withDialog = samples.Ms;
    if (dialog)
        dialog->reject();
    w.Monitors->CloseAll();
    Serve(300);

    for (int i = 0; i < 20; ++i)
        w.Monitors->OpenMonitor(Block(others[std::size_t(i % 5)]->port(), uint16_t((i / 5) * 125), 125, 100));
    Serve(1500);
    samples.Ms.clear();
    ConsoleRun(w, seconds * 1000);
    const std::vector<double> withMonitors = samples.Ms;
    double monitorRatio = 1;
    for (TMonitorWindow* mw : w.Monitors->Windows())
        monitorRatio = std::min(monitorRatio, mw->Monitor()->AchievedScanRatio());
    w.Monitors->CloseAll();
    Serve(300);

    const double ref = Percentile(alone, 0.99);
    std::printf("3. the console's looped read of a 20 ms device\n");
    std::printf("   alone:                     %s\n", qPrintable(Figures(alone)));
    std::printf("   a row menu open%s: %s; p99 %+.2f ms\n", menuOpen ? "          " : " (closed!)",
                qPrintable(Figures(withMenu)), Percentile(withMenu, 0.99) - ref);
    std::printf("   the write dialog open%s: %s; p99 %+.2f ms\n", dialogOpen ? "    " : " (closed!)",
                qPrintable(Figures(withDialog)), Percentile(withDialog, 0.99) - ref);
    std::printf("   20 monitors x 125 on 5 other devices at 100 ms: %s; p99 %+.2f ms; the monitors' lowest scan "
                "rate %.3f (goal p99 <= +2 ms)\n",
                qPrintable(Figures(withMonitors)), Percentile(withMonitors, 0.99) - ref, monitorRatio);
    std::printf("   (the monitors' devices hold fixed values: the cells do not change from poll to poll)\n");
    return true;
}

}   // namespace

int main(int argc, char** argv)
{
    consoleloop::PrepareScratch();
    // The offscreen platform's notes on what it cannot do would bury the figures.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type != QtDebugMsg && !text.startsWith(QLatin1String("This plugin does not support")))
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    QApplication app(argc, argv);
    int seconds = 5;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::max(1, std::atoi(argv[i + 1]));
    Dialogs::SetMessageAnswerer([](const Dialogs::Message&) { return int(Dialogs::mrOk); });
    bool ok = true;
    {
        TSerialSetup w;
        w.show();
        Serve(200);
        ok = FastBesideSlow(w, seconds) && ok;
        ok = BesideAConsoleRun(w, seconds) && ok;
        ok = ConsoleWithMonitors(w, seconds) && ok;
        w.close();
    }
    return ok ? 0 : 1;
}
