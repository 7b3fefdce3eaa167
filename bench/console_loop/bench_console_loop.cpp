// The console's looped read of 125 registers on loopback Modbus TCP with a transmit delay of
// 5 ms, on the real window offscreen: exchanges per second against the pacing floor
// 1 / (5 ms + 1 ms + the device's answer time), CPU time per exchange, the process's memory at
// 1,000 and 10,000 exchanges, and the largest the log view grew.
//     bench_console_loop [--exchanges N]
#include "ConsoleLoop.h"

#include <QApplication>
#include <QTcpSocket>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Mean round trip of a plain client asking the device for 125 registers, in ms.
double DeviceAnswerMs(quint16 port, int rounds)
{
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!s.waitForConnected(5000))
        return -1;
    QElapsedTimer t;
    qint64 total = 0;
    for (int i = 0; i < rounds; ++i) {
        // MBAP (transaction i, protocol 0, length 6, unit 1), function 3, start 0, count 125.
        QByteArray request = QByteArray::fromHex("00000000000601030000007D");
        request[0] = char(i >> 8);
        request[1] = char(i);
        t.start();
        s.write(request);
        s.flush();
        QByteArray answer;
        while (answer.size() < 9 + 250 && s.waitForReadyRead(5000))
            answer += s.readAll();
        total += t.nsecsElapsed();
        if (answer.size() < 9 + 250)
            return -1;
    }
    return double(total) / rounds / 1e6;
}

}   // namespace

int main(int argc, char** argv)
{
    int exchanges = 10000;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--exchanges") == 0)
            exchanges = std::max(1000, std::atoi(argv[++i]));
    consoleloop::PrepareScratch();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    WirecheckPeers::DeviceProcess device;
    if (!device.start({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0")}, 900)) {
        std::fprintf(stderr, "device did not start: %s\n", qPrintable(device.errorString()));
        return 1;
    }
    const double answerMs = DeviceAnswerMs(device.port(), 500);

    Dialogs::SetMessageAnswerer([](const Dialogs::Message&) { return int(Dialogs::mrOk); });
    TSerialSetup w;
    w.show();
    QCoreApplication::processEvents();
    consoleloop::SetUpLoopedRead(w, device.port(), false, 125, 1000);
    w.SetCounter(w.CounterValid, 0);
    w.ClearLogClick();
    consoleloop::LoopProbe probe;
    probe.At = {1000, exchanges};
    probe.Attach(w);
    w.ExchangeLimit = std::uint64_t(exchanges);

    const double cpu0 = consoleloop::CpuSeconds();
    QElapsedTimer clock;
    clock.start();
    w.Start1Click();
    // The run includes the 250 ms pause before the link is opened; it is no part of the pace.
    const double seconds = double(clock.nsecsElapsed()) / 1e9 - 0.25;
    const double cpu = consoleloop::CpuSeconds() - cpu0;
    device.stop();

    const quint32 valid = w.CounterValue(w.CounterValid);
    const double rate = exchanges / seconds;
    const double floorRate = 1000.0 / (5.0 + 1.0 + answerMs);
    std::printf("exchanges: %d (valid %u, errors %u, time-outs %u)\n", exchanges, valid, w.CounterValue(w.CounterErr),
                w.CounterValue(w.CounterTimeOut));
    std::printf("device answer time: %.3f ms (plain client, 125 registers)\n", answerMs);
    std::printf(
        "exchanges per second: %.1f; pacing floor 1/(5 ms + 1 ms + %.3f ms) = %.1f; ratio %.3f (goal >= 0.90)\n", rate,
        answerMs, floorRate, rate / floorRate);
    std::printf("CPU time per exchange: %.3f ms\n", cpu * 1000.0 / exchanges);
    std::printf("memory (resident): %.1f MiB at 1,000 exchanges, %.1f MiB at %d; growth %.1f MiB (goal within 5 MB)\n",
                probe.MemoryMiB[0], probe.MemoryMiB[1], exchanges, probe.MemoryMiB[1] - probe.MemoryMiB[0]);
    std::printf("log view: at most %d items (goal <= %d)\n", probe.MaxLogLines, int(LogMaxLines));
    Dialogs::SetMessageAnswerer({});
    return valid == quint32(exchanges) ? 0 : 1;
}
