// The capture thread on the paced relay's listen-only port while wirecheck-cli polls
// wirecheck-device through the relay: the bytes heard are the master's requests and the device's
// answers in wire order, and nothing reaches the line from the listener.
#include "HvsListenCapture.h"

#include "Peers.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using WirecheckPeers::DeviceProcess;
using WirecheckPeers::PacedLine;

namespace {

// The build folder comes in as a string literal from the build and is joined to the rest at
// compile time.
QString CliBinary() { return QStringLiteral(WIRECHECK_BINARY_DIR "/tools/cli/wirecheck-cli"); }

// The frames of the master's own trace ("-> [01h] [03h] ..." and "<- ..."), in order.
std::string TraceBytes(const QByteArray& trace)
{
    std::string all;
    // Keeps what follows the arrow; trace lines without an arrow are skipped. Both directions go
    // into one string, in the order in which the master logged them.
    static const QRegularExpression frame(QStringLiteral(": (->|<-) (.*)$"));
    // Two upper-case hex digits between the bracket and the h: "[01h] [03h]" gives the bytes 01
    // and 03.
    static const QRegularExpression byte(QStringLiteral("\\[([0-9A-F]{2})h\\]"));
    for (const QByteArray& line : trace.split('\n')) {
        const QRegularExpressionMatch m = frame.match(QString::fromUtf8(line));
        if (!m.hasMatch())
            continue;
        for (auto it = byte.globalMatch(m.captured(2)); it.hasNext();)
            all += char(it.next().captured(1).toInt(nullptr, 16));
    }
    return all;
}

}   // namespace

// The first test sets up a whole line (relay, device, listener, polling master) and compares two
// independent records of it: the bytes the capture heard and the bytes in the master's trace. The
// other two follow a capture that fails to open and one that loses its port. In all three, Start
// only begins the work; results arrive as signals, so the spies are created before the step that
// triggers them and the event loop has to run.
class TstListenCapture : public QObject {
    Q_OBJECT

private slots:
    void hearsBothDirectionsInWireOrder_data();
    void hearsBothDirectionsInWireOrder();
    void aPortThatCannotOpenSaysWhy();
    void aVanishedLineEndsTheCapture();
};

void TstListenCapture::hearsBothDirectionsInWireOrder_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<double>("batchMs");
    QTest::newRow("115200, each character") << 115200 << 0.0;
    QTest::newRow("115200, 16 ms batches") << 115200 << 16.0;
    QTest::newRow("9600, each character") << 9600 << 0.0;
}

void TstListenCapture::hearsBothDirectionsInWireOrder()
{
    QFETCH(int, baud);
    QFETCH(double, batchMs);
    PacedLine line;
    line.addListenPort(batchMs);
    // The listening port is added before the relay starts, and the device is started before the
    // master, so that the first poll already finds someone to answer it.
    QVERIFY2(line.start(baud, 10), qPrintable(line.errorString()));
    DeviceProcess device;
    QVERIFY2(device.start({"--rtu", line.devicePath(), "--baud", QString::number(baud)}),
             qPrintable(device.errorString()));

    THvsListenCapture capture;
    QSignalSpy opened(&capture, &THvsListenCapture::opened);
    std::string heard;
    // Starts at 0 and accepts equal stamps: batches may share an arrival time but must not go
    // backwards.
    int64_t last = 0;
    bool ordered = true;
    // With this as the context object the handler runs in the test's thread, so heard, last and
    // ordered need no lock. It runs only while that thread's event loop does.
    connect(&capture, &THvsListenCapture::batchesArrived, this, [&](const THvsListenBatches& batches) {
        for (const THvsListenBatch& b : batches) {
            heard += b.Bytes;
            ordered = ordered && b.ArrivalUs >= last;
            last = b.ArrivalUs;
        }
    });
    THvsListenConfig c;
    c.Node = line.listenPath().toStdString();
    c.BaudRate = uint32_t(baud);
    QVERIFY(capture.Start(c));
    // The master must not start before the port is open, or the first request could pass unheard.
    QVERIFY(opened.wait(10000));
    QVERIFY2(opened.first().first().value<THvsListenOpened>().Ok,
             qPrintable(opened.first().first().value<THvsListenOpened>().Error));
    QVERIFY(!capture.Start(c));   // one capture at a time

    QProcess master;
    master.start(CliBinary(), {"--serial", line.masterPath(), "--baud", QString::number(baud), "--polls", "12",
                               "--interval", "20", "--timeout", "500", "read", "0", "10"});
    // This wait does not run the test's event loop, so the batches queue up and reach the handler
    // in the waiting loop below.
    QVERIFY(master.waitForFinished(60000));
    QCOMPARE(master.exitCode(), 0);
    const std::string expected = TraceBytes(master.readAllStandardOutput());
    // A request is 8 bytes: unit, function, two for the address, two for the count, two of CRC. An
    // answer for 10 registers is 3 + 20 + 2 = 25. Twelve polls make 396 bytes. The check also
    // keeps an empty trace from matching an empty capture.
    QCOMPARE(expected.size(), std::size_t(12 * (8 + 25)));
    // The last answer reaches the listener when the relay delivers it: wait for it, bounded.
    for (int i = 0; i < 200 && heard.size() < expected.size(); ++i)
        QTest::qWait(20);
    QSignalSpy finished(&capture, &THvsListenCapture::finished);
    capture.Stop();
    QVERIFY(finished.wait(10000));
    // Compared as one string, so a lost, doubled or misplaced byte in either direction fails.
    QVERIFY(heard == expected);
    QVERIFY(ordered);
    const QJsonObject tally = line.stop();
    // The relay's own count, taken apart from the capture: it handed over every expected byte and
    // got none back from the listener.
    QCOMPARE(tally.value("listen_heard").toInt(), int(expected.size()));
    QCOMPARE(tally.value("listen_written").toInt(), 0);
}

void TstListenCapture::aPortThatCannotOpenSaysWhy()
{
    THvsListenCapture capture;
    QSignalSpy opened(&capture, &THvsListenCapture::opened);
    QSignalSpy finished(&capture, &THvsListenCapture::finished);
    THvsListenConfig c;
    c.Node = "/dev/wirecheck-no-such-port";
    // Start succeeds even for a node that does not exist; the failure is told by the opened
    // signal, and finished still follows.
    QVERIFY(capture.Start(c));
    QVERIFY(finished.wait(10000));
    QCOMPARE(opened.count(), 1);
    const THvsListenOpened o = opened.first().first().value<THvsListenOpened>();
    QVERIFY(!o.Ok);
    QCOMPARE(o.Error, QStringLiteral("/dev/wirecheck-no-such-port does not exist"));
}

void TstListenCapture::aVanishedLineEndsTheCapture()
{
    WirecheckPeers::SocatPair pair;
    QVERIFY2(pair.start(), qPrintable(pair.errorString()));
    THvsListenCapture capture;
    QSignalSpy opened(&capture, &THvsListenCapture::opened);
    QSignalSpy gone(&capture, &THvsListenCapture::portGone);
    QSignalSpy finished(&capture, &THvsListenCapture::finished);
    THvsListenConfig c;
    c.Node = pair.pathB().toStdString();
    QVERIFY(capture.Start(c));
    QVERIFY(opened.wait(10000));
    // Takes the pseudo-terminal away while the capture has it open. Stop is never called here, so
    // finished has to come from the capture itself.
    pair.stop();
    QVERIFY(finished.wait(10000));
    QCOMPARE(gone.count(), 1);
    QVERIFY(gone.first().first().toString().contains(QStringLiteral("serial device")));
    QVERIFY(!capture.Running());
}

// Signals and timers need an event loop but no display, so a core application is enough.
QTEST_GUILESS_MAIN(TstListenCapture)
#include "tst_listen_capture.moc"
