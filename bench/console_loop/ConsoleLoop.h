// Looped runs of the real main window against wirecheck-device, shared by the benchmark, the
// soak and the short soak of the test suite. Header only; the caller owns the application.
#pragma once

#include "HvsDialogs.h"
#include "Peers.h"
#include "Serial.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

namespace consoleloop {

// Settings and the data folder in a scratch folder; call before the application is made.
inline QString PrepareScratch()
{
    // The folder is static, so repeated calls return the same path, and it is removed when the
    // process ends. Nothing kept in it outlives the run.
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/wc-loop-XXXXXX"));
    QDir(dir.path()).mkpath(QStringLiteral("config"));
    QDir(dir.path()).mkpath(QStringLiteral("data"));
    qputenv("XDG_CONFIG_HOME", (dir.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (dir.path() + QStringLiteral("/data")).toUtf8());
    return dir.path();
}

// Multiplies the second field of statm, a count of resident pages, by the page size: 25,600 pages
// of 4,096 bytes give 100 MiB. If the file cannot be opened or parsed the result is 0, so a zero
// means no reading.
inline double ResidentMiB()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// User plus system time of all threads of this process. Child processes are not included, so the
// device's work stays out of the figure; callers take the difference of two calls.
inline double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The window set up for a looped read on the Ethernet tab.
inline void SetUpLoopedRead(TSerialSetup& w, quint16 port, bool rtuOverTcp, int registers, int timeoutMs)
{
    w.cpcStp1->setCurrentWidget(w.ctsStp1_Ethr);
    // The choice must match how the device was started: RunSoak passes true because its device
    // runs with --rtu-tcp.
    w.cboModbTcp_Medm->setCurrentIndex(rtuOverTcp ? 1 : 0);
    w.IpAddr->setText(QStringLiteral("127.0.0.1"));
    w.FixedPort502->setText(QString::number(port));
    w.Transmit_Delay_Ip->setText(QStringLiteral("5"));
    w.Response_Delay_Ip->setText(QString::number(timeoutMs));
    w.CommandButtons()[0]->setChecked(true);
    w.Address->setText(QStringLiteral("1"));
    w.MainReg->setText(QStringLiteral("0"));
    w.TotalRead->setText(QString::number(registers));
    // Makes the read repeat, so the caller sets ExchangeLimit before Start1Click to bound the run.
    w.RepeatMessage->setChecked(true);
    w.ErrorCheckBox->setChecked(true);
    w.ErrorDialogCheckBox->setChecked(false);
}

// Samples taken as frames go out: memory at given exchanges and the largest log view.
struct LoopProbe {
    // Fill this before Attach, which sizes MemoryMiB from it. An exchange number that is never
    // reached leaves its sample at 0.
    std::vector<int> At;             // exchange numbers to sample memory at
    std::vector<double> MemoryMiB;   // one per entry of At
    int MaxLogLines = 0;
    int Sent = 0;

    // Wraps the window's outgoing-frame handler, so each frame passes through the probe. The new
    // handler holds the addresses of the probe and the window: both must stay in place while
    // frames can go out.
    void Attach(TSerialSetup& w)
    {
        MemoryMiB.assign(At.size(), 0.0);
        THvsModbus_OnData original = w.Modbus.OnDataOut;
        w.Modbus.OnDataOut = [this, &w, original](const std::string& frame) {
            // The window's own handler runs first, so the log view is measured after it has done
            // its work for this frame.
            original(frame);
            ++Sent;
            MaxLogLines = std::max(MaxLogLines, w.Log.LineCount());
            // The search does not stop at the first match, so an exchange number listed twice
            // fills both of its samples.
            for (std::size_t i = 0; i < At.size(); ++i)
                if (At[i] == Sent)
                    MemoryMiB[i] = ResidentMiB();
        };
    }
};

struct SoakResult {
    bool Passed = false;
    QStringList Lines;   // the figures and, on failure, what differs
};

// A looped read of `exchanges` exchanges against a device that drops, corrupts, refuses and
// splits answers at random, with errors answered by the console's own rule (no dialog). The
// counters must equal the device's tally and the saved log must hold every exchange's lines.
inline SoakResult RunSoak(int exchanges, unsigned seed = 1)
{
    SoakResult r;
    auto say = [&r](const QString& line) { r.Lines << line; };
    WirecheckPeers::DeviceProcess device;
    // The time allowed for the device grows with the run: 2,000 exchanges give 700 s, 100,000 give
    // 5,600 s.
    const int boundSeconds = 600 + exchanges / 20;
    // Port 0 lets the system pick a free port, read back later through device.port(). The early
    // return comes before the dialog answerers are installed, so it has nothing to undo.
    if (!device.start({QStringLiteral("--rtu-tcp"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--drop"),
                       QStringLiteral("0.004"), QStringLiteral("--bad-crc"), QStringLiteral("0.01"),
                       QStringLiteral("--exception"), QStringLiteral("2:0.01"), QStringLiteral("--exception"),
                       QStringLiteral("6:0.003"), QStringLiteral("--split"), QStringLiteral("3:0.03"),
                       QStringLiteral("--seed"), QString::number(seed)},
                      boundSeconds)) {
        say(QStringLiteral("device did not start: ") + device.errorString());
        return r;
    }

    Dialogs::SetModalAnswerer([](QDialog*) { return int(Dialogs::mrIgnore); });   // never shown
    Dialogs::SetMessageAnswerer([](const Dialogs::Message&) { return int(Dialogs::mrOk); });
    TSerialSetup w;
    w.show();
    QCoreApplication::processEvents();
    SetUpLoopedRead(w, device.port(), true, 16, 1000);
    // The counters are compared with the device's tally as absolute values, so they must start
    // from zero, and the log must start empty for its lines to be counted.
    w.SetCounter(w.CounterValid, 0);
    w.SetCounter(w.CounterErr, 0);
    w.SetCounter(w.CounterTimeOut, 0);
    w.ClearLogClick();
    LoopProbe probe;
    probe.Attach(w);
    w.ExchangeLimit = std::uint64_t(exchanges);

    QElapsedTimer clock;
    clock.start();
    // The code relies on this call returning only once the run has ended: the clock is read and
    // the device stopped right after it.
    w.Start1Click();
    const double seconds = double(clock.elapsed()) / 1000.0;
    const QJsonObject tally = device.stop();

    const QString logFile = w.DataFolder + QStringLiteral("/soak-log.txt");
    const bool saved = w.SaveLogText(logFile);
    int requests = 0, headers = 0, sent = 0, received = 0, errors = 0;
    QFile f(logFile);
    if (saved && f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        // Only lines that open with a time stamp are counted; the rest of the line is captured, so
        // "12:34:56.789: <- [01" is classified by "<- [01".
        static const QRegularExpression stamped(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d: (.*)$"));
        QTextStream in(&f);
        while (!in.atEnd()) {
            const QRegularExpressionMatch m = stamped.match(in.readLine());
            if (!m.hasMatch())
                continue;
            const QString t = m.captured(1);
            if (t.startsWith(QStringLiteral("Device Address: ")))
                ++requests;
            else if (t.startsWith(QStringLiteral("|-> Read Register: ")))
                ++headers;
            else if (t.startsWith(QStringLiteral("-> [")))
                ++sent;
            else if (t.startsWith(QStringLiteral("<- [")))
                ++received;
            else if (t.startsWith(QStringLiteral("Error > ")))
                ++errors;
        }
    }
    f.close();
    QFile::remove(logFile);

    // A key absent from the tally reads as 0.
    const auto num = [&tally](const char* key) { return qint64(tally.value(QLatin1String(key)).toInteger()); };
    // With 2,000 requests, 1,970 valid and 8 dropped, 22 were refused or corrupted. Subtracting
    // counts an answer with both faults once, where adding the device's separate fault counts
    // would count it twice.
    const qint64 deviceRequests = num("requests"), valid = num("valid"), dropped = num("dropped");
    // Every answer that was sent and is not valid is one error: an exception or a bad CRC (or both).
    const qint64 refused = deviceRequests - valid - dropped;
    const quint32 cValid = w.CounterValue(w.CounterValid), cErr = w.CounterValue(w.CounterErr),
                  cTimeOut = w.CounterValue(w.CounterTimeOut);

    say(QStringLiteral("exchanges %1 in %2 s (%3 per second)")
            .arg(exchanges)
            .arg(seconds, 0, 'f', 1)
            .arg(exchanges / qMax(seconds, 0.001), 0, 'f', 1));
    say(QStringLiteral("device tally: %1").arg(QString::fromUtf8(QJsonDocument(tally).toJson(QJsonDocument::Compact))));
    say(QStringLiteral("console counters: valid %1, errors %2, time-outs %3").arg(cValid).arg(cErr).arg(cTimeOut));
    say(QStringLiteral("device: valid %1, refused or corrupted %2, dropped %3").arg(valid).arg(refused).arg(dropped));
    say(QStringLiteral("saved log: %1 request lines, %2 header lines, %3 frames sent, %4 received, %5 error lines")
            .arg(requests)
            .arg(headers)
            .arg(sent)
            .arg(received)
            .arg(errors));
    say(QStringLiteral("log view at most %1 items").arg(probe.MaxLogLines));

    // An empty tally would read as all zeros, so it fails the run by itself, as does a log that
    // could not be saved.
    bool ok = !tally.isEmpty() && saved;
    // Records a mismatch and carries on, so one run reports all the differences.
    auto expect = [&](bool cond, const QString& what) {
        if (!cond) {
            ok = false;
            say(QStringLiteral("MISMATCH: ") + what);
        }
    };
    expect(deviceRequests == exchanges,
           QStringLiteral("device requests %1, exchanges %2").arg(deviceRequests).arg(exchanges));
    expect(cValid == valid, QStringLiteral("CounterValid %1, device valid %2").arg(cValid).arg(valid));
    expect(cErr == refused, QStringLiteral("CounterErr %1, device refused or corrupted %2").arg(cErr).arg(refused));
    expect(cTimeOut == dropped, QStringLiteral("CounterTimeOut %1, device dropped %2").arg(cTimeOut).arg(dropped));
    // Exactly one frame per exchange is expected, so a repeated request would show up here as a
    // mismatch.
    expect(requests == exchanges && headers == exchanges && sent == exchanges,
           QStringLiteral("request, header and sent lines should each be %1").arg(exchanges));
    // Refused and corrupted answers still count as received; only dropped ones leave no line. With
    // 8 dropped out of 2,000, 1,992 lines are expected.
    expect(received == exchanges - dropped,
           QStringLiteral("received lines %1, answers %2").arg(received).arg(exchanges - dropped));
    // Each error and each time-out must leave one line: 22 errors and 8 time-outs make 30.
    expect(errors == qint64(cErr) + qint64(cTimeOut), QStringLiteral("error lines %1").arg(errors));
    expect(probe.MaxLogLines <= LogMaxLines, QStringLiteral("log view grew to %1 items").arg(probe.MaxLogLines));
    r.Passed = ok;
    // The answerers outlive this function, so they are cleared for whatever the caller runs next.
    Dialogs::SetModalAnswerer({});
    Dialogs::SetMessageAnswerer({});
    return r;
}

}   // namespace consoleloop
