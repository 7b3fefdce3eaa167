// The Listen to Bus window offscreen: a capture on the paced relay's listen-only port, while
// wirecheck-cli polls wirecheck-device through the relay, fills the table and the statistics;
// filters, Pause and the decode of the selected exchange; a port that cannot open says why.
#include "ListenWindow.h"

#include "HvsSerialTransport.h"
#include "HvsShared.h"
#include "LinkService.h"
#include "Peers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

using WirecheckPeers::DeviceProcess;
using WirecheckPeers::PacedLine;

namespace {

QString Cli() { return QStringLiteral(WIRECHECK_BINARY_DIR "/tools/cli/wirecheck-cli"); }

// Turns hex digits into a frame and appends its CRC. It keeps the bytes in a std::string, so zero
// bytes inside a frame survive, as they would not in a C string.
std::string Rtu(const char* hex)
{
    std::string f = QByteArray::fromHex(hex).toStdString();
    const uint16_t crc = Crc16(f);
    // Modbus RTU sends the CRC low byte first. For 01 03 00 00 00 0A the CRC is 0xCDC5, so the
    // frame ends in C5 CD, as in the request the decode check expects.
    f += char(crc & 0xFF);
    f += char(crc >> 8);
    return f;
}

// Runs the master to its end while the window's events flow (the capture reports through them).
bool RunMaster(const QStringList& args)
{
    QProcess master;
    // The spy is connected before the start, so even a very short run cannot finish unseen. Its
    // wait spins the event loop, which a blocking waitForFinished would not do for the window. A
    // program that cannot start never emits finished, so that case returns false after the full
    // two minutes.
    QSignalSpy done(&master, &QProcess::finished);
    master.start(Cli(), args);
    if (!done.wait(120000))
        return false;
    return master.exitCode() == 0;
}

}   // namespace

// Each slot builds its own window. The first two run a relay and a device process with real
// traffic, the pause test feeds timed batches straight into the decoder, and the last two need no
// working port.
class TstListenWindow : public QObject {
    Q_OBJECT

private slots:
    void aCaptureFillsTheTableAndTheStatistics();
    void onTheLinkServiceTheConsolesClaimEndsIt();
    void pauseHoldsTheTableAndResumeCatchesUp();
    void aPortThatCannotOpenSaysWhy();
    void theLineFieldsRoundTrip();
};

void TstListenWindow::aCaptureFillsTheTableAndTheStatistics()
{
    PacedLine line;
    line.addListenPort(16);
    QVERIFY2(line.start(115200, 10, {"--whole-bursts", "3"}), qPrintable(line.errorString()));
    DeviceProcess device;
    // The device decides which requests it answers with an exception, so the test never assumes a
    // number. It compares the window's count with the tally the device returns when it stops.
    QVERIFY2(device.start({"--rtu", line.devicePath(), "--baud", "115200", "--seed", "5", "--exception", "2:every:4"}),
             qPrintable(device.errorString()));
    TListenWindow w;
    w.show();
    TListenLine l;
    l.Port.Node = line.listenPath().toStdString();
    l.Port.BaudRate = 115200;
    w.SetLine(l);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("bus.pcap"));
    w.FileEdit->setText(file);
    // The spy has to exist before StartClick, and it serves twice: its first signal must carry
    // true for the start, and the wait after StopClick takes the next one.
    QSignalSpy listening(&w, &TListenWindow::ListeningChanged);
    w.StartClick();
    QVERIFY(listening.wait(10000));
    QVERIFY2(listening.first().first().toBool(), qPrintable(w.StatusLabel->text()));
    QVERIFY(w.StatusLabel->text().startsWith(QStringLiteral("Listening to ")));
    QVERIFY(!w.PortBox->isEnabled());

    // Twenty reads here and four single writes below make 24 exchanges. Each has one request and
    // one answer, which gives the 48 frames the status line must report.
    RunMaster(
        {"--serial", line.masterPath(), "--baud", "115200", "--polls", "20", "--interval", "10", "read", "0", "10"});
    RunMaster({"--serial", line.masterPath(), "--baud", "115200", "--polls", "4", "--interval", "10", "write-single",
               "7", "99"});
    // The last exchange arrives with the capture's next report; bounded.
    QTRY_COMPARE_WITH_TIMEOUT(w.Model()->rowCount(), 24, 20000);
    // The device stops only after all 24 rows have arrived, so its tally and the window's
    // statistics cover the same exchanges.
    const QJsonObject tally = device.stop();
    w.StopClick();
    QVERIFY(listening.wait(10000));
    QVERIFY(!w.Listening());
    QVERIFY(w.PortBox->isEnabled());
    // The capture file keeps every frame: read back, the same exchanges.
    QVERIFY2(w.StatusLabel->text().endsWith(QStringLiteral(" 48 frames in %1.").arg(file)),
             qPrintable(w.StatusLabel->text()));
    TCaptureReadOptions read;
    read.BaudRate = 115200;
    read.BitsPerCharacter = 10;
    TCaptureReadResult back;
    QVERIFY2(ReadCaptureFile(file.toStdString(), read, back), back.Error.c_str());
    QCOMPARE(back.Exchanges.size(), std::size_t(24));
    // Row i is compared with exchange i byte for byte, so a change of order between the file and
    // the table fails as well as a lost frame.
    for (std::size_t i = 0; i < back.Exchanges.size(); ++i) {
        QCOMPARE(back.Exchanges[i].Request.Binary, w.Model()->Row(int(i)).Request);
        QCOMPARE(back.Exchanges[i].Answer.Binary, w.Model()->Row(int(i)).Response);
    }

    const TSniffUnitStats& s = w.Statistics().Units().at(1);
    QCOMPARE(s.Requests, uint64_t(24));
    QCOMPARE(int(s.Exceptions), WirecheckPeers::ExceptionCount(tally, 2));
    // Exception replies count as answers too: all 24 requests are answered although some of the
    // answers are exceptions.
    QCOMPARE(int(s.Answers), 24);
    QCOMPARE(s.NoAnswer, uint64_t(0));
    QCOMPARE(s.ChecksumErrors, uint64_t(0));
    QVERIFY(s.TurnaroundMinMicros >= 0 && s.TurnaroundMinMicros <= s.TurnaroundMaxMicros);
    // The statistics table shows the same.
    QCOMPARE(w.StatsTable->rowCount(), 1);
    QCOMPARE(w.StatsTable->item(0, 0)->text(), QStringLiteral("1"));
    QCOMPARE(w.StatsTable->item(0, 1)->text(), QStringLiteral("24"));
    QCOMPARE(w.StatsTable->item(0, 3)->text(), QString::number(s.Exceptions));

    // Filters.
    w.FunctionEdit->setText(QStringLiteral("6"));
    // Function 6 is the single write and function 3 the register read, so the two filters split
    // the 24 rows into 4 and 20.
    QCOMPARE(w.Filter()->rowCount(), 4);
    w.FunctionEdit->setText(QStringLiteral("3"));
    QCOMPARE(w.Filter()->rowCount(), 20);
    w.FunctionEdit->setText(QString());
    w.ErrorsBox->setChecked(true);
    // There are no checksum errors and no unanswered requests in this run, so the error filter
    // must leave exactly the exception rows.
    QCOMPARE(w.Filter()->rowCount(), int(s.Exceptions));
    w.ErrorsBox->setChecked(false);
    w.UnitEdit->setText(QStringLiteral("2"));
    QCOMPARE(w.Filter()->rowCount(), 0);
    w.UnitEdit->setText(QString());
    w.FunctionEdit->setText(QString());

    // The selected exchange, field by field.
    w.View->setCurrentIndex(w.Filter()->index(0, 0));
    const QString decoded = w.DecodeText->toPlainText();
    // The bytes read as unit 01, function 03, start 0000, quantity 000A (10 registers) and the
    // CRC. The answer below starts 010314 because 10 registers take 20 bytes, 0x14. An exception
    // would start 0183, so the first read has to be answered with data.
    QVERIFY2(decoded.contains(QStringLiteral("Request (01030000000AC5CD)")), qPrintable(decoded));
    QVERIFY2(decoded.contains(QStringLiteral("Answer (010314")), qPrintable(decoded));
    QVERIFY2(decoded.contains(QStringLiteral("Turnaround: ")), qPrintable(decoded));

    const QJsonObject relay = line.stop();
    QCOMPARE(relay.value("listen_written").toInt(), 0);
}

void TstListenWindow::onTheLinkServiceTheConsolesClaimEndsIt()
{
    PacedLine line;
    line.addListenPort(0);
    QVERIFY2(line.start(115200, 10, {"--whole-bursts", "3"}), qPrintable(line.errorString()));
    DeviceProcess device;
    QVERIFY2(device.start({"--rtu", line.devicePath(), "--baud", "115200"}), qPrintable(device.errorString()));
    // The console's Com3 is the listening port.
    const QString listen = line.listenPath();
    // The resolver is global to the process and holds its own copy of the path. It maps only
    // number 3 to the listening port, and it is emptied again before the test ends so that later
    // tests do not inherit it.
    SetSerialPortResolver([listen](int n) { return n == 3 ? listen : QString(); });
    // Declared outside the inner block so that it outlives the window, which holds a pointer to
    // it.
    TLinkService links;
    {
        TListenWindow w(nullptr, nullptr, &links);
        TListenLine l;
        l.Port.Node = listen.toStdString();
        l.Port.BaudRate = 115200;
        w.SetLine(l);
        QSignalSpy listening(&w, &TListenWindow::ListeningChanged);
        w.StartClick();
        QVERIFY(listening.wait(10000));
        QVERIFY2(listening.first().first().toBool(), qPrintable(w.StatusLabel->text()));
        QVERIFY(w.OnLinkService());
        QVERIFY(RunMaster({"--serial", line.masterPath(), "--baud", "115200", "--polls", "5", "read", "0", "4"}));
        QTRY_COMPARE_WITH_TIMEOUT(w.Model()->rowCount(), 5, 20000);
        // The console's run wants the port: the capture lets go of it.
        THvsModbus_Settings s;
        InitSettings(s);
        s.Medium = mdRtu;
        s.ComPort = 3;
        // The claim names port 3, which resolves to the node being captured. It succeeds at once,
        // while the capture may end a little later through the event loop, hence the timed check
        // that follows.
        QVERIFY(links.Claim(s));
        QTRY_VERIFY_WITH_TIMEOUT(!w.Listening(), 10000);
        QCOMPARE(w.StatusLabel->text(), QStringLiteral("The console's run took the port; the capture has ended."));
        links.Release();
        // A port the console has no number for listens on a thread of its own.
        SetSerialPortResolver({});
        w.StartClick();
        QTRY_VERIFY_WITH_TIMEOUT(w.Listening(), 10000);
        QVERIFY(!w.OnLinkService());
        w.StopClick();
        QTRY_VERIFY_WITH_TIMEOUT(!w.Listening(), 10000);
    }
    SetSerialPortResolver({});
    QCOMPARE(line.stop().value("listen_written").toInt(), 0);
}

void TstListenWindow::pauseHoldsTheTableAndResumeCatchesUp()
{
    TListenWindow w;
    w.Model()->SetLimit(1000);
    // Batches as a port hands them over; the framer needs no real line for this.
    TListenLine l;
    l.Port.BaudRate = 115200;
    // Sets the decoder up for this line without opening a port, so FeedBatches and LineQuiet can
    // be called directly with made-up times.
    w.BeginDecoding(l);
    const std::string request = Rtu("010300000002");
    const std::string answer = Rtu("0103041234123B");
    int64_t t = 1000000;
    // Since t is captured by reference, time keeps growing from one call to the next. An exchange
    // takes 12000, so five of them move t from 1000000 to 1060000. The quiet report well past that
    // lets the last exchange be complete before the rows are counted.
    auto feed = [&](int exchanges) {
        for (int i = 0; i < exchanges; ++i) {
            THvsListenBatches b;
            b.push_back({t, request});
            t += 2000;
            b.push_back({t, answer});
            t += 10000;
            w.FeedBatches(b);
        }
        w.LineQuiet(t + 2000000);
    };
    feed(5);
    QCOMPARE(w.Model()->rowCount(), 5);
    w.PauseButton->click();
    QCOMPARE(w.PauseButton->text(), QStringLiteral("&Resume"));
    feed(7);
    QCOMPARE(w.Model()->rowCount(), 5);
    // Pause holds back only the rows: the table stays at 5 and 7 wait, while the statistics
    // already count 5 + 7 = 12 requests. The second click moves the waiting rows into the table.
    QCOMPARE(w.HeldBack(), std::size_t(7));
    QCOMPARE(w.Statistics().Units().at(1).Requests, uint64_t(12));   // counting goes on
    w.PauseButton->click();
    QCOMPARE(w.Model()->rowCount(), 12);
    QCOMPARE(w.HeldBack(), std::size_t(0));
    w.ClearButton->click();
    QCOMPARE(w.Model()->rowCount(), 0);
    QVERIFY(w.Statistics().Units().empty());
}

void TstListenWindow::aPortThatCannotOpenSaysWhy()
{
    TListenWindow w;
    TListenLine l;
    l.Port.Node = "/dev/wirecheck-no-such-port";
    w.SetLine(l);
    QSignalSpy listening(&w, &TListenWindow::ListeningChanged);
    w.StartClick();
    // The window may count as not listening before the attempt has even run, so the status text
    // checked next is what really shows that the open failed.
    QTRY_VERIFY_WITH_TIMEOUT(!w.Listening(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(w.StatusLabel->text(),
                              QStringLiteral("Cannot listen: /dev/wirecheck-no-such-port does not exist."), 10000);
    QVERIFY(w.PortBox->isEnabled());
    // An empty node is refused inside StartClick itself, which is why the message is compared
    // without waiting.
    l.Port.Node.clear();
    w.SetLine(l);
    w.StartClick();
    QCOMPARE(w.StatusLabel->text(), QStringLiteral("Choose the serial port to listen to."));
}

void TstListenWindow::theLineFieldsRoundTrip()
{
    TListenWindow w;
    TListenLine l;
    l.Port.Node = "/dev/ttyUSB3";
    l.Port.BaudRate = 19200;
    l.Port.Parity = ppEven;
    l.Port.StopBits = psTwo;
    l.Port.ByteSize = 7;
    l.Port.Hold = THvsListenHold::KernelRs485;
    l.Medium = mdAscii;
    w.SetLine(l);
    const TListenLine back = w.Line();
    QCOMPARE(back.Port.Node, l.Port.Node);
    QCOMPARE(back.Port.BaudRate, 19200u);
    QCOMPARE(back.Port.Parity, uint8_t(ppEven));
    QCOMPARE(back.Port.StopBits, uint8_t(psTwo));
    QCOMPARE(back.Port.ByteSize, uint8_t(7));
    QCOMPARE(int(back.Port.Hold), int(THvsListenHold::KernelRs485));
    QCOMPARE(back.Medium, uint8_t(mdAscii));
    // The default: both lines deasserted.
    TListenWindow fresh;
    // A new window is needed because the first one now holds the values set above. With adapters
    // that switch their transmitter by RTS, a deasserted line keeps the listener from driving the
    // bus.
    QCOMPARE(int(fresh.Line().Port.Hold), int(THvsListenHold::ModemLines));
    QVERIFY(!fresh.Line().Port.RtsAsserted);
    QVERIFY(!fresh.Line().Port.DtrAsserted);
}

// The test needs widgets, so the macro creates a QApplication. The moc output is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TstListenWindow)
#include "tst_listen_window.moc"
