// Monitor windows against real devices: wirecheck-device over TCP, RTU on a pseudo-terminal pair
// and RTU over TCP, pymodbus as an independent device with all four tables. The real windows,
// offscreen; the link pool shared by all of them.
#include "HvsDialogs.h"
#include "HvsQtTransports.h"
#include "HvsSerialTransport.h"
#include "LinkService.h"
#include "MonitorChart.h"
#include "MonitorDialogs.h"
#include "MonitorWorkspace.h"
#include "Peers.h"

#include <QApplication>
#include <QChartView>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QValueAxis>
#include <QWheelEvent>

#include <memory>

#include <signal.h>

using wirecheck::DeviceStartValue;
using WirecheckPeers::DeviceProcess;
using WirecheckPeers::SocatPair;

namespace {

// Peers answer from other processes on a loaded machine: waits are generous.
constexpr int PeerWaitMs = 30000;

// Builds the definition of a Modbus TCP poll on the loopback address. The tests take this as a
// base and change single fields afterwards, such as a shorter time-out or another medium, so those
// changes have to come before the definition is passed to Open().
TPollDefinition TcpBlock(quint16 port, uint16_t start, uint16_t count, uint32_t scanMs = 100)
{
    TPollDefinition d;
    d.Link.Medium = TMonitorMedium::Tcp;
    d.Link.Host = QStringLiteral("127.0.0.1");
    d.Link.TcpPort = port;
    d.Link.ResponseTimeoutMs = 1000;
    d.Start = start;
    d.Count = count;
    d.ScanMs = scanMs;
    return d;
}

// pymodbus with coils, discrete inputs, input and holding registers on a loopback port.
class TFullDevice {
public:
    // A failed QVERIFY returns from the test at once, so the destructor is what ends the Python
    // process on that path.
    ~TFullDevice() { Stop(); }
    bool Start(QString& why)
    {
        // The port is chosen before the start because the script is told on its command line which
        // one to listen on.
        Port = WirecheckPeers::FreeTcpPort();
        // The timeout command ends the interpreter after 300 seconds, even if this test program
        // dies before it reaches Stop().
        Process.start("timeout", {"300", "/usr/bin/python3", QStringLiteral(WIRECHECK_TEST_DATA "/full_device.py"),
                                  QString::number(Port), "290"});
        if (!Process.waitForStarted(15000)) {
            why = Process.errorString();
            return false;
        }
        // The output is collected over several reads, since the word "ready" may arrive split. The
        // loop also ends when the process exits or when PeerWaitMs passes without new output, so
        // the limit applies to each wait and not to the whole start.
        QByteArray out;
        while (!out.contains("ready") && Process.state() == QProcess::Running && Process.waitForReadyRead(PeerWaitMs))
            out += Process.readAllStandardOutput();
        if (!out.contains("ready")) {
            // What the script wrote to its error stream becomes the reason shown by the caller's
            // QVERIFY2.
            why = QString::fromLocal8Bit(Process.readAllStandardError());
            return false;
        }
        return true;
    }
    // May be called more than once: a process that has already ended is left alone. A polite
    // request to end comes first, and the hard kill follows after five seconds without an exit.
    void Stop()
    {
        if (Process.state() == QProcess::NotRunning)
            return;
        Process.terminate();
        if (!Process.waitForFinished(5000)) {
            Process.kill();
            Process.waitForFinished(5000);
        }
    }
    quint16 Port = 0;
    QProcess Process;
};

}   // namespace

// Each test starts its own device, opens windows through Open() or a TMonitorManager, and waits
// with the QTRY macros, which keep the event loop running so that poll results can arrive. All
// tests use one link service, so the link counts they check hold because cleanup() brings the
// count back to zero in between.
class TstMonitors : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void tcpTypedValues();
    void writesReadBack_data();
    void writesReadBack();
    void staleMarkAndCounters();
    void deviceStopsAnsweringOthersGoOn();
    void twoMonitorsOnOneSerialLine();
    void rtuOverTcp();
    void independentDeviceAllTables();
    void workspaceRoundTrip();
    void workspaceMissingPort();
    void csvRecording();
    void dialogOpensDuringAnExchange();
    void chartExport();
    void chartZoomAndPan();

private:
    TMonitorWindow* Open(const TPollDefinition& d);
    // Waits until no exchange of a monitor is in flight and every result has come back.
    void WaitForIdleLinks();
    // Windows made by Open() that cleanup() still has to close. A test that closes one itself must
    // take it out of this list, or it would be closed a second time. Windows of a TMonitorManager
    // are not in it.
    QList<TMonitorWindow*> Windows;
    // One directory for the whole run, removed with the test object. The tests share it, so each
    // uses file names of its own.
    QTemporaryDir Scratch;
    TLinkService Links;
};

void TstMonitors::initTestCase()
{
    InstallQtEventPump();
    QVERIFY(Scratch.isValid());
    // Answer every modal question as the operator would: nothing waits for a person.
    Dialogs::SetMessageAnswerer([](const Dialogs::Message&) { return int(Dialogs::mrOk); });
}

// Qt Test runs this after each test function and after each data row, also when the test failed
// half way. The windows are closed first because the wait for zero links at the end depends on it.
void TstMonitors::cleanup()
{
    for (TMonitorWindow* w : Windows)
        if (w)
            w->close();
    Windows.clear();
    // The modal answerer of a test can hold references to that test's local variables, so it must
    // not outlive the test.
    Dialogs::SetModalAnswerer({});
    SetSerialPortResolver({});
    // Closed windows leave their links; deferred deletions run here.
    QTRY_COMPARE_WITH_TIMEOUT(Links.LinkCount(), 0, PeerWaitMs);
}

// Creates and shows a monitor window on the shared link service and notes it for cleanup(). The
// event loop is not run here, so a caller can still connect signals or start a recording before
// results are handled.
TMonitorWindow* TstMonitors::Open(const TPollDefinition& d)
{
    auto* w = new TMonitorWindow(d, Links);
    w->show();
    Windows << w;
    return w;
}

void TstMonitors::tcpTypedValues()
{
    DeviceProcess device;
    // Port 0 lets the system pick a free port, and device.port() then tells which one it was.
    QVERIFY2(device.start({"--tcp", "127.0.0.1:0"}), qPrintable(device.errorString()));
    TPollDefinition d = TcpBlock(device.port(), 10, 6);
    // With reference addressing the table counts from 40001 for holding registers, so start
    // address 10 appears as 40011 in the first row.
    d.Base = TAddressBase::Reference;
    TMonitorWindow* w = Open(d);
    TMonitor* m = w->Monitor();
    // Two valid polls are needed, because the checks below compare a minimum with a maximum and
    // expect at least two response times.
    QTRY_VERIFY_WITH_TIMEOUT(m->ValidCount >= 2, PeerWaitMs);
    QCOMPARE(w->Table->rowCount(), 6);
    QCOMPARE(w->Table->item(0, mcAddress)->text(), QStringLiteral("40011"));
    // Row r shows register 10 + r, and the expected number is computed from that address.
    for (int r = 0; r < 6; ++r)
        QCOMPARE(w->Table->item(r, mcValue)->text(), QString::number(DeviceStartValue(uint32_t(10 + r))));
    // A row's own type from the context menu's choice: hexadecimal, then a 32-bit float over two.
    w->SetRowType(0, TValueType::Hex16);
    // Four digits padded with zeros and put in capitals; the h is appended after toUpper() and so
    // stays small. A register holding 0x00ab would read 00ABh.
    QCOMPARE(w->Table->item(0, mcValue)->text(),
             QStringLiteral("%1").arg(DeviceStartValue(10), 4, 16, QLatin1Char('0')).toUpper() + u'h');
    // Row 1 now covers registers 11 and 12 as one unsigned number with the first register as the
    // high word. Words 1 and 2 would give 65536 + 2 = 65538.
    w->SetRowType(1, TValueType::U32);
    const uint32_t joined = (uint32_t(DeviceStartValue(11)) << 16) | DeviceStartValue(12);
    QCOMPARE(w->Table->item(1, mcValue)->text(), QString::number(joined));
    // Row types are stored under the register address, so row 1 of a block starting at 10 is found
    // under 11.
    QCOMPARE(m->Definition().RowTypes.value(11), TValueType::U32);
    // The device's registers do not change: no changes, min = max = value.
    QCOMPARE(w->Table->item(2, mcChanges)->text(), QStringLiteral("0"));
    QCOMPARE(w->Table->item(2, mcMin)->text(), w->Table->item(2, mcMax)->text());
    QVERIFY(m->ResponseTimes.Count >= 2);
    QVERIFY(m->ResponseTimes.MinMs <= m->ResponseTimes.MaxMs);
    QVERIFY(w->CountersLabel->text().contains(QStringLiteral("Valid: ")));
    QCOMPARE(m->TimeOutCount, 0u);
}

// Each row gives a value type, a word order, the multiple-write choice, the text typed and the
// function code expected. Function 6 writes one register and function 16 several, so a single
// 16-bit value goes out with 6 unless the choice asks for 16.
void TstMonitors::writesReadBack_data()
{
    QTest::addColumn<TValueType>("type");
    QTest::addColumn<TWordOrder>("order");
    QTest::addColumn<bool>("multiple");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("function");
    QTest::newRow("u16 with 6") << TValueType::U16 << TWordOrder::ABCD << false << "4321" << 6;
    QTest::newRow("u16 with 16 for devices that refuse 6")
        << TValueType::U16 << TWordOrder::ABCD << true << "999" << 16;
    // In two's complement -1234 is 65536 - 1234 = 64302, or FB2E, which still fits in one
    // register.
    QTest::newRow("s16 negative") << TValueType::S16 << TWordOrder::ABCD << false << "-1234" << 6;
    // A 32-bit value needs two registers, so 16 is expected although the multiple-write choice is
    // off. As a float -12.5 is C1480000, and CDAB puts the low word first: 0000, then C148. The
    // value is exact in binary, so the text read back can equal the text typed.
    QTest::newRow("f32 CDAB over two registers") << TValueType::F32 << TWordOrder::CDAB << false << "-12.5" << 16;
    // As a double 2.25 is 4002000000000000, also exact, and it is spread over four registers with
    // 4002 first.
    QTest::newRow("f64 ABCD over four registers") << TValueType::F64 << TWordOrder::ABCD << false << "2.25" << 16;
}

// Runs once for each data row: edit a cell through the window, wait for the write to finish, then
// check the message, the table after a new poll, and the device's own count of writes.
void TstMonitors::writesReadBack()
{
    QFETCH(TValueType, type);
    QFETCH(TWordOrder, order);
    QFETCH(bool, multiple);
    QFETCH(QString, value);
    QFETCH(int, function);
    DeviceProcess device;
    QVERIFY2(device.start({"--tcp", "127.0.0.1:0"}), qPrintable(device.errorString()));
    // Eight registers are enough for two rows even when each value takes four, so row index 1
    // exists for each of the types.
    TPollDefinition d = TcpBlock(device.port(), 200, 8, 200);
    d.Type = type;
    d.Order = order;
    d.MultipleWriteForSingle = multiple;
    TMonitorWindow* w = Open(d);
    TMonitor* m = w->Monitor();
    QTRY_VERIFY_WITH_TIMEOUT(m->ValidCount >= 1, PeerWaitMs);
    QString result;
    // Both variables are filled by the signal. An empty result means that the write has not
    // finished yet, which is what the wait below tests.
    bool written = false;
    connect(m, &TMonitor::WriteFinished, this, [&](bool ok, const QString& text) {
        written = ok;
        result = text;
    });
    // The operator double-clicks row 2 and types the value.
    Dialogs::SetModalAnswerer([&value](QDialog* dialog) {
        // Any dialog other than the write dialog is cancelled, so an unexpected question cannot be
        // mistaken for the write.
        auto* write = qobject_cast<TMonitorWriteDialog*>(dialog);
        if (!write)
            return int(Dialogs::mrCancel);
        write->ValueEdit->setText(value);
        return int(Dialogs::mrOk);
    });
    const int row = 1;
    w->EditValue(row);
    QTRY_VERIFY_WITH_TIMEOUT(!result.isEmpty(), PeerWaitMs);
    // Checked ahead of the exact text, so that a failed write reports its reason.
    QVERIFY2(written, qPrintable(result));
    QCOMPARE(result, QStringLiteral("Written with function %1.").arg(function));
    // Re-polled: the table shows what the device now holds.
    const uint32_t pollsAtWrite = uint32_t(m->Polls);
    QTRY_VERIFY_WITH_TIMEOUT(m->Polls > pollsAtWrite, PeerWaitMs);
    // Compared repeatedly and not once, as the table may need further events or a further poll
    // before it shows the new value.
    QTRY_COMPARE_WITH_TIMEOUT(w->Table->item(row, mcValue)->text(), value, PeerWaitMs);
    QCOMPARE(w->WriteLabel->text(), result);
    // Exactly one write must have reached the device, also for the values that fill two or four
    // registers.
    const QJsonObject tally = device.stop();
    QCOMPARE(tally.value("writes").toInt(), 1);
}

void TstMonitors::staleMarkAndCounters()
{
    // Every third request gets no answer, every fifth an exception "illegal data address".
    DeviceProcess device;
    QVERIFY2(device.start({"--tcp", "127.0.0.1:0", "--drop", "every:3", "--exception", "2:every:5"}),
             qPrintable(device.errorString()));
    TPollDefinition d = TcpBlock(device.port(), 0, 4, 50);
    // A short time-out keeps the dropped requests from slowing the run: each costs about 150 ms
    // here instead of the 1000 ms set by TcpBlock().
    d.Link.ResponseTimeoutMs = 150;
    TMonitorWindow* w = Open(d);
    TMonitor* m = w->Monitor();
    // All three outcomes must have occurred, so the reset further down has something to clear in
    // each counter.
    QTRY_VERIFY_WITH_TIMEOUT(m->ValidCount >= 3 && m->TimeOutCount >= 1 && m->ErrorCount >= 1, PeerWaitMs);
    // Stop right after a failed poll: the mark and the kept values can be read.
    bool sawStale = false;
    // The texts are copied inside the signal handler because the next poll may succeed about 50 ms
    // later and take the stale mark away.
    QString staleStatus;
    QString staleValue;
    QString staleText;
    // Qt calls directly connected slots in the order of connection. The window was built earlier,
    // so slots it connected to this signal while being built have run before the labels are read
    // here.
    auto conn = connect(m, &TMonitor::Polled, this, [&](bool ok) {
        if (!ok && !sawStale) {
            sawStale = true;
            staleStatus = w->StatusLabel->text();
            staleValue = w->Table->item(0, mcValue)->text();
            staleText = m->StaleText();
        }
    });
    QTRY_VERIFY_WITH_TIMEOUT(sawStale, PeerWaitMs);
    disconnect(conn);
    QVERIFY2(staleStatus.startsWith(QStringLiteral("Stale: ")), qPrintable(staleStatus));
    // Either kind of failure may come first after the connection is made, so both texts are
    // accepted.
    QVERIFY(staleText == QString::fromStdString(ModbusErrorMessage(meNoResponse)) ||
            staleText == QString::fromStdString(ModbusErrorMessage(meIllegalAddress)));
    // The cell keeps the last good value of register 0 while the poll is marked stale.
    QCOMPARE(staleValue, QString::number(DeviceStartValue(0)));
    // Reset clears counters and times; Pause holds polling; Resume goes on.
    w->ResetClick();
    // The counts are unsigned, so a sum of zero means that each of them is zero. The check follows
    // the click directly, with no wait in which a new poll could be counted.
    QCOMPARE(m->ValidCount + m->ErrorCount + m->TimeOutCount, 0u);
    QCOMPARE(m->ResponseTimes.Count, 0u);
    w->PauseClick();
    QCOMPARE(m->State(), TMonitorState::Paused);
    QCOMPARE(w->StatusLabel->text(), QStringLiteral("Paused"));
    const uint64_t polls = m->Polls;
    // This is six scan periods of 50 ms, long enough for a monitor that had not paused to go
    // beyond the one poll allowed below.
    QTest::qWait(300);
    QVERIFY(m->Polls <= polls + 1);   // one already under way may finish
    w->PauseClick();
    // One of these polls may be the exchange that was under way at the pause. Waiting for at least
    // three more therefore shows that new ones were started.
    QTRY_VERIFY_WITH_TIMEOUT(m->Polls > polls + 2, PeerWaitMs);
    // The device counts from its start but the monitor counts from the reset, so the device's
    // number may be larger and the check is not for equality.
    const QJsonObject tally = device.stop();
    // Every request the device took was a poll the counters saw (nothing sent twice or lost).
    QVERIFY(tally.value("requests").toInt() >= int(m->ValidCount + m->ErrorCount + m->TimeOutCount));
}

// Two devices on separate ports give two links. One device is frozen, and the test measures how
// many polls the other completes during the time-outs.
void TstMonitors::deviceStopsAnsweringOthersGoOn()
{
    DeviceProcess healthy;
    DeviceProcess failing;
    QVERIFY2(healthy.start({"--tcp", "127.0.0.1:0"}), qPrintable(healthy.errorString()));
    QVERIFY2(failing.start({"--tcp", "127.0.0.1:0"}), qPrintable(failing.errorString()));
    TPollDefinition a = TcpBlock(healthy.port(), 0, 10, 50);
    TPollDefinition b = TcpBlock(failing.port(), 0, 10, 50);
    b.Link.ResponseTimeoutMs = 2000;
    TMonitor* ma = Open(a)->Monitor();
    TMonitor* mb = Open(b)->Monitor();
    QTRY_VERIFY_WITH_TIMEOUT(ma->ValidCount >= 2 && mb->ValidCount >= 2, PeerWaitMs);
    // Links are shared by end point, and the two ports differ, so each monitor has its own.
    QCOMPARE(Links.LinkCount(), 2);
    // The second device stops answering (its process is stopped, not ended: no connection reset).
    ::kill(pid_t(failing.pid()), SIGSTOP);
    // Counting begins after the first time-out, when the second device is known to be silent.
    QTRY_VERIFY_WITH_TIMEOUT(mb->TimeOutCount >= 1, PeerWaitMs);
    // While b waits out its time-outs, a goes on at its rate.
    const uint32_t validA = ma->ValidCount;
    const uint32_t timeoutsB = mb->TimeOutCount;
    QTRY_VERIFY_WITH_TIMEOUT(mb->TimeOutCount >= timeoutsB + 2, PeerWaitMs);
    // Two more time-outs of 2000 ms take several seconds, in which a 50 ms scan has time for far
    // more than 20 polls. The low limit leaves room for a loaded machine.
    QVERIFY2(ma->ValidCount >= validA + 20, qPrintable(QStringLiteral("%1 -> %2").arg(validA).arg(ma->ValidCount)));
    QCOMPARE(ma->ErrorCount + ma->TimeOutCount, 0u);
    QVERIFY(mb->Stale());
    QVERIFY(mb->StatusText().startsWith(QStringLiteral("Stale: ")));
    ::kill(pid_t(failing.pid()), SIGCONT);
    // The frozen process runs on after SIGCONT, and the stale mark must go away without the window
    // being reopened.
    QTRY_VERIFY_WITH_TIMEOUT(!mb->Stale(), PeerWaitMs);
}

// Two monitors with different blocks and scan rates use one serial port, so their requests must
// take turns on the line. The device sits at one end of a pseudo-terminal pair and the monitors at
// the other.
void TstMonitors::twoMonitorsOnOneSerialLine()
{
    SocatPair pair;
    QVERIFY2(pair.start(), qPrintable(pair.errorString()));
    const QString node = pair.pathB();
    // Port number 2 leads to the second end of the pair and other numbers to an empty path. The
    // path is captured by value, so the resolver does not depend on the local variable; cleanup()
    // removes it.
    SetSerialPortResolver([node](int n) { return n == 2 ? node : QString(); });
    DeviceProcess device;
    QVERIFY2(device.start({"--rtu", pair.pathA(), "--baud", "115200"}), qPrintable(device.errorString()));
    TPollDefinition a;
    a.Link.Medium = TMonitorMedium::Rtu;
    a.Link.ComPort = 2;
    a.Link.BaudRate = 115200;
    a.Link.TransmitDelayMs = 2;
    a.Start = 0;
    a.Count = 20;
    a.ScanMs = 100;
    // Copied so that the link settings are identical, which is what lets both monitors share one
    // link.
    TPollDefinition b = a;
    b.Start = 500;
    b.Count = 60;
    b.ScanMs = 150;
    TMonitor* ma = Open(a)->Monitor();
    TMonitor* mb = Open(b)->Monitor();
    QCOMPARE(Links.LinkCount(), 1);
    // At full rate both counts take about the same time: 15 polls at 100 ms and 10 polls at 150 ms
    // are each 1500 ms.
    QTRY_VERIFY_WITH_TIMEOUT(ma->ValidCount >= 15 && mb->ValidCount >= 10, PeerWaitMs);
    QCOMPARE(ma->Values()[3], DeviceStartValue(3));
    // Index 59 of a block starting at 500 is register 559, the last of the 60.
    QCOMPARE(mb->Values()[59], DeviceStartValue(559));
    // Both at their own rates.
    QVERIFY2(ma->Polls > mb->Polls, qPrintable(QStringLiteral("%1 vs %2").arg(ma->Polls).arg(mb->Polls)));
    // The polls run on the link's worker: the one in flight finishes and is counted first.
    for (TMonitorWindow* w : Windows)
        w->PauseClick();
    // This has to follow the pause, since running monitors would keep adding jobs and the links
    // might never be seen idle.
    WaitForIdleLinks();
    for (TMonitorWindow* w : Windows)
        w->close();
    // The windows are closed already, so the list is emptied before cleanup() goes through it.
    Windows.clear();
    QTRY_COMPARE_WITH_TIMEOUT(Links.LinkCount(), 0, PeerWaitMs);
    const QJsonObject tally = device.stop();
    // No frame ran into another: the device saw no broken frame and answered every request.
    QCOMPARE(tally.value("rx_errors").toInt(), 0);
    QCOMPARE(tally.value("bad_crc").toInt(), 0);
    QCOMPARE(tally.value("valid").toInt(), tally.value("requests").toInt());
    QCOMPARE(uint32_t(tally.value("valid").toInt()), ma->ValidCount + mb->ValidCount);
    QCOMPARE(ma->ErrorCount + ma->TimeOutCount + mb->ErrorCount + mb->TimeOutCount, 0u);
}

void TstMonitors::rtuOverTcp()
{
    DeviceProcess device;
    QVERIFY2(device.start({"--rtu-tcp", "127.0.0.1:0"}), qPrintable(device.errorString()));
    // Host and port are taken from the TCP definition; changing the medium keeps them and changes
    // the framing to RTU.
    TPollDefinition d = TcpBlock(device.port(), 1000, 3, 100);
    d.Link.Medium = TMonitorMedium::RtuOverTcp;
    d.Type = TValueType::S16;
    TMonitorWindow* w = Open(d);
    QTRY_VERIFY_WITH_TIMEOUT(w->Monitor()->ValidCount >= 2, PeerWaitMs);
    // The cast reads the 16 bits as signed, as the table does for S16: a register holding FFFE
    // shows as -2.
    QCOMPARE(w->Table->item(2, mcValue)->text(), QString::number(int16_t(DeviceStartValue(1002))));
    QVERIFY(w->windowTitle().contains(QStringLiteral("rtu-over-tcp 127.0.0.1:%1").arg(device.port())));
}

// Polls coils, discrete inputs and input registers of a device that does not share this project's
// protocol code, then writes coils with both function codes.
void TstMonitors::independentDeviceAllTables()
{
    TFullDevice device;
    QString why;
    QVERIFY2(device.Start(why), qPrintable(why));
    TPollDefinition coils = TcpBlock(device.Port, 0, 12, 200);
    coils.Object = TMonitorObject::Coils;
    coils.Type = TValueType::Bool;
    TPollDefinition inputs = coils;
    inputs.Object = TMonitorObject::DiscreteInputs;
    TPollDefinition inputRegs = TcpBlock(device.Port, 5, 3, 200);
    inputRegs.Object = TMonitorObject::InputRegisters;
    TMonitorWindow* wc = Open(coils);
    TMonitorWindow* wi = Open(inputs);
    TMonitorWindow* wr = Open(inputRegs);
    // Three monitors on the same host and port share one link, whichever table they read.
    QCOMPARE(Links.LinkCount(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(wc->Monitor()->ValidCount >= 1 && wi->Monitor()->ValidCount >= 1 &&
                                 wr->Monitor()->ValidCount >= 1,
                             PeerWaitMs);
    for (int r = 0; r < 12; ++r) {
        // The expected patterns differ between the tables: coils are on at 0, 3, 6 and 9, discrete
        // inputs at even addresses. Reading the wrong table would fail at row 2, for example.
        QCOMPARE(wc->Table->item(r, mcValue)->text(), r % 3 == 0 ? QStringLiteral("1") : QStringLiteral("0"));
        QCOMPARE(wi->Table->item(r, mcValue)->text(), r % 2 == 0 ? QStringLiteral("1") : QStringLiteral("0"));
    }
    QCOMPARE(wr->Table->item(0, mcValue)->text(), QStringLiteral("115"));
    // Input registers and discrete inputs cannot be written; a coil can, with 5 (or 15).
    QString refused;
    // The refusal comes back from the call itself, with its reason in the last argument, and no
    // signal is awaited.
    QVERIFY(!wr->Monitor()->Write(5, QStringLiteral("1"), refused));
    QVERIFY(refused.contains(QStringLiteral("cannot be written")));
    // The first pass writes with the open window and expects function 5. The second reopens the
    // monitor with the multiple-write choice on and expects 15.
    for (bool multiple : {false, true}) {
        QString result;
        auto conn = connect(wc->Monitor(), &TMonitor::WriteFinished, this, [&](bool, const QString& t) { result = t; });
        TPollDefinition d = wc->Monitor()->Definition();
        QVERIFY(d.MultipleWriteForSingle == false);
        if (multiple) {
            // Reopened with the choice ticked.
            d.MultipleWriteForSingle = true;
            // The old window leaves the list before the new one is opened, so cleanup() will close
            // the new one alone.
            wc->close();
            Windows.removeAll(wc);
            wc = Open(d);
            // The connection belonged to the old monitor, so the new monitor needs one of its own.
            disconnect(conn);
            conn = connect(wc->Monitor(), &TMonitor::WriteFinished, this, [&](bool, const QString& t) { result = t; });
            QTRY_VERIFY_WITH_TIMEOUT(wc->Monitor()->ValidCount >= 1, PeerWaitMs);
        }
        // Coil 1 starts off and is switched on; coil 3 starts on and is switched off. Both writes
        // change the state, so the table cannot show the expected value before the write.
        const int row = multiple ? 3 : 1;
        const QString value = multiple ? QStringLiteral("0") : QStringLiteral("1");
        // Write() takes a register or coil address, not a row. They are equal here because the
        // block starts at 0.
        QVERIFY2(wc->Monitor()->Write(uint16_t(row), value, why), qPrintable(why));
        QTRY_VERIFY_WITH_TIMEOUT(!result.isEmpty(), PeerWaitMs);
        QCOMPARE(result, QStringLiteral("Written with function %1.").arg(multiple ? 15 : 5));
        QTRY_COMPARE_WITH_TIMEOUT(wc->Table->item(row, mcValue)->text(), value, PeerWaitMs);
        // The slot refers to the result of this pass, which goes out of scope here.
        disconnect(conn);
    }
}

// Opens two monitors, changes them as an operator would, saves, closes all and loads the file
// again. The restored state is compared with a copy taken at the save, and then a bad file is
// tried against the loaded workspace.
void TstMonitors::workspaceRoundTrip()
{
    DeviceProcess device;
    QVERIFY2(device.start({"--tcp", "127.0.0.1:0"}), qPrintable(device.errorString()));
    QWidget owner;
    TMonitorManager manager(&owner, nullptr, Links);
    TPollDefinition a = TcpBlock(device.port(), 0, 8, 300);
    a.Name = QStringLiteral("Pump, inlet");
    a.Aliases[0] = QStringLiteral("speed");
    TPollDefinition b = TcpBlock(device.port(), 40, 4, 500);
    b.Type = TValueType::F32;
    b.Order = TWordOrder::DCBA;
    TMonitorWindow* wa = manager.OpenMonitor(a);
    TMonitorWindow* wb = manager.OpenMonitor(b);
    // These changes are made after the windows were opened, so the saved file must reflect the
    // current state and not the definitions passed in.
    wa->resize(700, 500);
    wa->SetRowType(1, TValueType::Hex16);
    wa->Table->item(2, mcAlias)->setText(QStringLiteral("pressure"));   // as the operator edits it
    wa->ShowChart({0, 2});
    wa->Chart()->SetSpan(3600);
    wb->PauseClick();
    QTRY_VERIFY_WITH_TIMEOUT(wa->Monitor()->ValidCount >= 1, PeerWaitMs);
    const QString file = Scratch.filePath(QStringLiteral("round.wcws"));
    QString why;
    QVERIFY2(manager.SaveWorkspace(file, why), qPrintable(why));
    // Kept as the reference for the comparison, and taken before CloseAll() because it describes
    // the open windows.
    const QJsonObject saved = manager.WorkspaceJson();
    manager.CloseAll();
    // Closing is completed by later events, so the list is given time to become empty before the
    // file is loaded.
    QTRY_COMPARE_WITH_TIMEOUT(manager.Windows().size(), 0, PeerWaitMs);
    QVERIFY2(manager.OpenWorkspace(file, why), qPrintable(why));
    const QList<TMonitorWindow*> windows = manager.Windows();
    QCOMPARE(windows.size(), 2);
    QCOMPARE(manager.WorkspaceJson().value("monitors").toArray().size(), 2);
    for (int i = 0; i < 2; ++i) {
        // Monitors are matched by position, so the order in the file must survive the round trip
        // as well.
        const QJsonObject was = saved.value("monitors").toArray()[i].toObject();
        const QJsonObject now = manager.WorkspaceJson().value("monitors").toArray()[i].toObject();
        QCOMPARE(now.value("definition"), was.value("definition"));
        QCOMPARE(now.value("chart"), was.value("chart"));
        QCOMPARE(now.value("paused"), was.value("paused"));
        // Of the geometry the width alone is compared, which for the first window is the 700 set
        // above.
        QCOMPARE(now.value("geometry").toObject().value("width"), was.value("geometry").toObject().value("width"));
    }
    TMonitorWindow* again = windows[0];
    QCOMPARE(again->windowTitle(), QStringLiteral("Pump, inlet"));
    QCOMPARE(again->Table->item(2, mcAlias)->text(), QStringLiteral("pressure"));
    QCOMPARE(again->Monitor()->Definition().RowType(1), TValueType::Hex16);
    QVERIFY(again->Chart() && again->Chart()->Rows() == (QList<uint16_t>{0, 2}));
    QCOMPARE(windows[1]->Monitor()->State(), TMonitorState::Paused);
    // A file that is no workspace changes nothing.
    QFile bad(Scratch.filePath(QStringLiteral("bad.wcws")));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write(R"({"format":"wirecheck-workspace","version":1,"monitors":[{"definition":{"count":0}}]})");
    bad.close();
    // A poll of zero registers is refused when the file is read, and the two windows already open
    // must remain.
    QVERIFY(!manager.OpenWorkspace(bad.fileName(), why));
    QVERIFY2(why.startsWith(QStringLiteral("Monitor 1 of the workspace: ")), qPrintable(why));
    QCOMPARE(manager.Windows().size(), 2);
    // The manager's windows are not known to cleanup(), so the test closes them itself.
    manager.CloseAll();
}

// A workspace that names an absent serial port still loads: its window opens in the stopped state,
// gives the reason and offers Start.
void TstMonitors::workspaceMissingPort()
{
    // Port 7 leads to a path with no device behind it; other numbers give an empty path.
    SetSerialPortResolver([](int n) { return n == 7 ? QStringLiteral("/dev/wirecheck-no-such-port") : QString(); });
    const QString file = Scratch.filePath(QStringLiteral("missing.wcws"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(R"({"format":"wirecheck-workspace","version":1,"monitors":[
        {"definition":{"link":{"medium":"rtu","port":"Com7","baud":19200},"start":0,"count":4}}]})");
    f.close();
    QWidget owner;
    TMonitorManager manager(&owner, nullptr, Links);
    QString why;
    QVERIFY2(manager.OpenWorkspace(file, why), qPrintable(why));
    QCOMPARE(manager.Windows().size(), 1);
    TMonitorWindow* w = manager.Windows().first();
    QCOMPARE(w->Monitor()->State(), TMonitorState::Stopped);
    QCOMPARE(w->StatusLabel->text(), QStringLiteral("Stopped: Com7 is not on this system (no such serial port)."));
    QCOMPARE(w->PauseButton->text(), QStringLiteral("&Start"));
    // A stopped monitor holds no link in the shared service.
    QCOMPARE(Links.LinkCount(), 0);
    manager.CloseAll();
}

void TstMonitors::csvRecording()
{
    DeviceProcess device;
    QVERIFY2(device.start({"--tcp", "127.0.0.1:0", "--drop", "every:4"}), qPrintable(device.errorString()));
    TPollDefinition d = TcpBlock(device.port(), 20, 4, 50);
    d.Link.ResponseTimeoutMs = 150;
    // Two registers for each value make two rows out of the four registers, at addresses 20 and
    // 22.
    d.Type = TValueType::U32;
    TMonitorWindow* w = Open(d);
    const QString file = Scratch.filePath(QStringLiteral("record.csv"));
    // The save question is answered with the scratch file. The hook refers to a local variable and
    // is removed right after the click.
    Dialogs::SetSaveAnswerer([&file](const Dialogs::SaveRequest&) { return Dialogs::SaveAnswer{true, file, 1}; });
    w->RecordClick();
    Dialogs::SetSaveAnswerer({});
    QVERIFY(w->Monitor()->Recording());
    QCOMPARE(w->RecordButton->text(), QStringLiteral("Stop Recordin&g"));
    // Flushed each poll: the file holds the polls so far while the recording goes on.
    QTRY_VERIFY_WITH_TIMEOUT(w->Monitor()->ValidCount >= 4 && w->Monitor()->TimeOutCount >= 1, PeerWaitMs);
    // A second handle reads the file while the monitor is still recording into it.
    QFile read(file);
    QVERIFY(read.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(read.readAll()).split(u'\n', Qt::SkipEmptyParts);
    read.close();
    w->RecordClick();
    QVERIFY(!w->Monitor()->Recording());
    QCOMPARE(lines.value(0), QStringLiteral("time,address,raw,value"));
    // Date and time with milliseconds, followed by either Z or an offset such as +02:00.
    static const QRegularExpression stamp(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(Z|[+-]\\d\\d:\\d\\d)$"));
    int good = 0;
    int failed = 0;
    for (const QString& line : lines.mid(1)) {
        const QStringList f = line.split(u',');
        QVERIFY2(stamp.match(f.value(0)).hasMatch(), qPrintable(line));
        // A failed poll gives one line with an empty address and the error text in the value
        // column, in place of a line for each row.
        if (f.value(1).isEmpty()) {
            ++failed;
            QCOMPARE(f.value(3), QStringLiteral("error: ") + QString::fromStdString(ModbusErrorMessage(meNoResponse)));
            continue;
        }
        QVERIFY(f.value(1) == QStringLiteral("20") || f.value(1) == QStringLiteral("22"));
        const uint32_t r = f.value(1).toUInt();
        // The raw column shows both words as four capital hex digits. Words 00AB and 0102 would
        // read "00AB 0102", and the value column would hold 171 * 65536 + 258 = 11206914.
        const QString raw = QStringLiteral("%1 %2")
                                .arg(DeviceStartValue(r), 4, 16, QLatin1Char('0'))
                                .arg(DeviceStartValue(r + 1), 4, 16, QLatin1Char('0'))
                                .toUpper();
        QCOMPARE(f.value(2), raw);
        QCOMPARE(f.value(3), QString::number((uint32_t(DeviceStartValue(r)) << 16) | DeviceStartValue(r + 1)));
        ++good;
    }
    // At least four valid polls with two rows each make eight lines. This relies on the recording
    // having been started before the first result was handled.
    QVERIFY(good >= 8);   // two rows a poll
    QVERIFY(failed >= 1);
}

void TstMonitors::dialogOpensDuringAnExchange()
{
    // The polls run on the link's worker: a click while one is in flight opens its dialog at
    // once, and the poll's result comes in after it.
    DeviceProcess device;
    // Each answer comes 300 ms late against a scan time of 50 ms, so the link is busy for most of
    // the test. The time-out of 2000 ms is long enough that these late answers still count as
    // valid.
    QVERIFY2(device.start({"--tcp", "127.0.0.1:0", "--late", "300:always"}), qPrintable(device.errorString()));
    TPollDefinition d = TcpBlock(device.port(), 0, 4, 50);
    d.Link.ResponseTimeoutMs = 2000;
    TMonitorWindow* w = Open(d);
    TMonitor* m = w->Monitor();
    const QString file = Scratch.filePath(QStringLiteral("during.csv"));
    uint64_t pollsAtClick = 0;
    uint64_t pollsAtDialog = 0;
    bool asked = false;
    Dialogs::SetSaveAnswerer([&](const Dialogs::SaveRequest&) {
        asked = true;
        // The poll count is noted at the moment the dialog is asked for, to be compared with the
        // count at the click.
        pollsAtDialog = m->Polls;
        return Dialogs::SaveAnswer{true, file, 1};
    });
    // The answerer refers to local variables, so it is removed on each way out, including the
    // early return of a failed check.
    auto cleanup = qScopeGuard([] { Dialogs::SetSaveAnswerer({}); });
    QTRY_VERIFY_WITH_TIMEOUT(m->ValidCount >= 1, PeerWaitMs);
    const auto busy = [this] {
        const QList<TLinkService::TLinkInfo> links = Links.Links();
        return links.size() == 1 && links.first().Busy;
    };
    QTRY_VERIFY_WITH_TIMEOUT(busy(), PeerWaitMs);
    pollsAtClick = m->Polls;
    w->RecordClick();
    QVERIFY(asked);
    // Equal counts show that no poll result was handled between the click and the dialog, so the
    // click did not wait for the exchange.
    QCOMPARE(pollsAtDialog, pollsAtClick);
    QVERIFY(m->Recording());
    // The poll that was in flight comes in and is recorded.
    QTRY_VERIFY_WITH_TIMEOUT(m->Polls > pollsAtClick, PeerWaitMs);
    w->RecordClick();
    QVERIFY(!m->Recording());
    QFile read(file);
    QVERIFY(read.open(QIODevice::ReadOnly));
    // The header line and at least one line of recorded data.
    QVERIFY(QString::fromUtf8(read.readAll()).split(u'\n', Qt::SkipEmptyParts).size() >= 2);
}

void TstMonitors::WaitForIdleLinks()
{
    const auto idle = [this] {
        // A link with jobs still queued is not idle even if it is between two exchanges. With no
        // links at all the result is true at once.
        for (const TLinkService::TLinkInfo& l : Links.Links())
            if (l.Busy || l.QueuedJobs > 0)
                return false;
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(idle(), PeerWaitMs);
    // What the last exchange posted arrives with the next events.
    QCoreApplication::processEvents();
}

void TstMonitors::chartExport()
{
    DeviceProcess device;
    QVERIFY2(device.start({"--tcp", "127.0.0.1:0"}), qPrintable(device.errorString()));
    TPollDefinition d = TcpBlock(device.port(), 0, 4, 50);
    d.Aliases[1] = QStringLiteral("level");
    TMonitorWindow* w = Open(d);
    // The chart button works on the selected rows, so selecting row 1 gives a chart with row 1
    // alone.
    w->Table->selectRow(1);
    w->ChartButton->click();
    TMonitorChart* chart = w->Chart();
    QVERIFY(chart);
    QCOMPARE(chart->Rows(), (QList<uint16_t>{1}));
    // The ring is tested for null first, and three points are awaited because the CSV check below
    // needs them.
    QTRY_VERIFY_WITH_TIMEOUT(chart->Ring(1) && chart->Ring(1)->Size() >= 3, PeerWaitMs);
    chart->Redraw();
    const QString png = Scratch.filePath(QStringLiteral("chart.png"));
    const QString csv = Scratch.filePath(QStringLiteral("chart.csv"));
    QString why;
    QVERIFY2(chart->ExportPng(png, why), qPrintable(why));
    // The picture is loaded back from the file, which shows that it is a readable image and not
    // just a file that was created.
    QImage picture(png);
    QVERIFY(!picture.isNull());
    QVERIFY(picture.width() > 100 && picture.height() > 100);
    QVERIFY2(chart->ExportCsv(csv, why), qPrintable(why));
    QFile f(csv);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.value(0), QStringLiteral("time,address,alias,value"));
    // One header line and at least the three points awaited above.
    QVERIFY(lines.size() >= 4);
    const QStringList first = lines.value(1).split(u',');
    QVERIFY(QDateTime::fromString(first.value(0), Qt::ISODateWithMs).isValid());
    QCOMPARE(first.value(1), QStringLiteral("1"));
    QCOMPARE(first.value(2), QStringLiteral("level"));
    QCOMPARE(first.value(3), QString::number(DeviceStartValue(1)));
    // Pausing the chart keeps the points coming into the ring while the view stands.
    chart->SetPaused(true);
    const std::size_t kept = chart->Ring(1)->Size();
    QTRY_VERIFY_WITH_TIMEOUT(chart->Ring(1)->Size() > kept, PeerWaitMs);
    QCOMPARE(chart->PauseButton->text(), QStringLiteral("Resume"));
}

// Uses a chart without a device or a link: points with fixed times are added by hand, so the
// expected axis limits can be worked out exactly.
void TstMonitors::chartZoomAndPan()
{
    // The wheel zooms and the arrow keys pan; either stops the picture following the newest
    // points, which keep coming into the ring; Follow shows the chosen span at the end again.
    TMonitorChart chart(nullptr);
    chart.resize(800, 400);
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    chart.SetRows({0});
    chart.SetSpan(60);
    // Milliseconds since the epoch. Points follow one second apart, and point i has the value i.
    const qint64 t0 = 1'700'000'000'000;
    for (int i = 0; i <= 120; ++i)
        chart.AddPoint(0, t0 + i * 1000, i);
    chart.Redraw();
    auto* time = qobject_cast<QValueAxis*>(chart.View->chart()->axes(Qt::Horizontal).value(0));
    QVERIFY(time);
    // The axis counts seconds back from the newest point, so a span of 60 runs from -60 to 0
    // although 120 seconds of points are held.
    QCOMPARE(time->min(), -60.0);
    QCOMPARE(time->max(), 0.0);

    QWidget* area = chart.View->viewport();
    const QPointF centre(area->width() / 2.0, area->height() / 2.0);
    // An angle delta of 120 is one notch of an ordinary wheel. The event goes to the viewport, the
    // widget that receives mouse input in a scroll area.
    QWheelEvent in(centre, area->mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    QApplication::sendEvent(area, &in);
    const double zoomedMin = time->min();
    const double zoomedMax = time->max();
    QVERIFY2(zoomedMax - zoomedMin < 55.0, qPrintable(QStringLiteral("%1 .. %2").arg(zoomedMin).arg(zoomedMax)));

    for (int i = 121; i <= 180; ++i)
        chart.AddPoint(0, t0 + i * 1000, i);
    chart.Redraw();
    // The limits stay put although 60 newer points came in. The ring now holds points 0 to 180,
    // which makes 181.
    QCOMPARE(time->min(), zoomedMin);
    QCOMPARE(time->max(), zoomedMax);
    QCOMPARE(chart.Ring(0)->Size(), std::size_t(181));

    QTest::keyClick(chart.View, Qt::Key_Left);
    QVERIFY(time->min() < zoomedMin);
    QVERIFY(time->max() < zoomedMax);
    // Panning moves both limits by the same amount, so the width of the picture is unchanged.
    QCOMPARE(time->max() - time->min(), zoomedMax - zoomedMin);
    QTest::keyClick(chart.View, Qt::Key_Right);
    // The first step to the right undoes the step to the left, and the second goes past the
    // starting position.
    QTest::keyClick(chart.View, Qt::Key_Right);
    QVERIFY(time->min() > zoomedMin);

    QWheelEvent out(centre, area->mapToGlobal(centre), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
    QApplication::sendEvent(area, &out);
    // Two notches out after one notch in leave the picture wider than it was after zooming in.
    QApplication::sendEvent(area, &out);
    QVERIFY(time->max() - time->min() > zoomedMax - zoomedMin);

    chart.ResetZoomButton->click();
    QCOMPARE(time->min(), -60.0);
    QCOMPARE(time->max(), 0.0);
    // The title gives the time at position 0, which after the reset is that of the newest point,
    // 180 seconds after the first.
    QVERIFY(time->titleText().endsWith(
        QDateTime::fromMSecsSinceEpoch(t0 + 180 * 1000).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));

    // A rectangle dragged over the plot zooms into it and holds it there too.
    const QRectF plot = chart.View->chart()->plotArea();
    // The drag goes from the middle of the plot to its right edge, 5 pixels inside the top and
    // bottom. On an axis from -60 to 0 that selects about -30 to 0, and the limits of 35 below
    // allow for pixel rounding.
    const QPoint from = chart.View->mapFromScene(plot.topLeft() + QPointF(plot.width() * 0.5, 5));
    const QPoint to = chart.View->mapFromScene(plot.bottomRight() - QPointF(5, 5));
    QTest::mousePress(area, Qt::LeftButton, Qt::NoModifier, from);
    // The move is sent in two steps with the button held, so the rectangle grows as in a real drag
    // before the release applies it.
    QTest::mouseMove(area, (from + to) / 2);
    QTest::mouseMove(area, to);
    QTest::mouseRelease(area, Qt::LeftButton, Qt::NoModifier, to);
    QVERIFY2(time->min() > -35.0 && time->max() - time->min() < 35.0,
             qPrintable(QStringLiteral("%1 .. %2").arg(time->min()).arg(time->max())));
    const double bandMin = time->min();
    // One more point arrives after the zoom, and the left limit must not follow it.
    chart.AddPoint(0, t0 + 181 * 1000, 181);
    chart.Redraw();
    QCOMPARE(time->min(), bandMin);
}

// Supplies main() with a QApplication, which the widgets need, and runs the private slots as
// tests. The moc output is included after it because the Q_OBJECT class is declared in this source
// file and not in a header.
QTEST_MAIN(TstMonitors)
#include "tst_monitors.moc"
