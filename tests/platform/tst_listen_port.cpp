// The listen-only port on real pseudo-terminals: read-only, the line's settings applied, batches
// stamped on arrival, a vanished line reported instead of waited on.
#include "HvsListenPort.h"

#include "Peers.h"

#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

// Writes bytes to a pseudo-terminal end as another program on the line would.
bool WriteTo(const QString& path, const std::string& bytes)
{
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    if (fd < 0)
        return false;
    // Raw mode stops the terminal from altering binary data; with output processing on, the byte
    // 0A in a frame could go out as 0D 0A.
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    // A short write counts as a failure. The result is kept while the output drains and the
    // descriptor is closed.
    const bool ok = ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    ::tcdrain(fd);
    ::close(fd);
    return ok;
}

// Reads until count bytes have come or the port says it has nothing more; every batch kept.
std::vector<THvsListenBatch> ReadAll(THvsListenPort& port, std::size_t count)
{
    std::vector<THvsListenBatch> batches;
    std::size_t got = 0;
    // Quiet reads are counted in total, not in a row: 50 of them at 100 ms each give up after
    // about 5 seconds. The caller then gets what has come so far, and its own comparison fails.
    for (int quiet = 0; got < count && quiet < 50;) {
        THvsListenBatch b;
        const THvsListenRead r = port.Read(100, b);
        if (r == THvsListenRead::Bytes) {
            got += b.Bytes.size();
            batches.push_back(b);
        } else if (r == THvsListenRead::Quiet) {
            ++quiet;
        } else {
            // Gone or interrupted: no further bytes can be expected from this call.
            break;
        }
    }
    return batches;
}

}   // namespace

// Apart from the pure settings test, which calls MakeListenTermios on a structure in memory, the
// tests open real device nodes. Those that need a working line start a SocatPair and open its end
// B, and bytes for the port are written into end A. Open reports failure through its result and
// LastError, while Read tells bytes, quiet, interruption and a lost line apart by its return
// value. Each test makes its own pair and port, so they share no state.
class TstListenPort : public QObject {
    Q_OBJECT

private slots:
    void bytesArriveStampedInOrder();
    void theDescriptorCannotWrite();
    void lineSettingsAsTermios_data();
    void lineSettingsAsTermios();
    void lineSettingsApplied();
    void aMissingNodeIsNamed();
    void aPseudoTerminalHasNoModemLines();
    void aVanishedLineIsReportedNotWaitedOn();
    void interruptWakesAWaitingRead();
};

void TstListenPort::bytesArriveStampedInOrder()
{
    WirecheckPeers::SocatPair pair;
    QVERIFY2(pair.start(), qPrintable(pair.errorString()));
    THvsListenPort port;
    THvsListenConfig c;
    c.Node = pair.pathB().toStdString();
    // Taken before Open, so the anchor can be shown to belong to this opening.
    const int64_t before = ListenMonotonicUs();
    QVERIFY2(port.Open(c), port.LastError().c_str());
    QVERIFY(port.AnchorMonotonicUs() >= before);
    // The anchor is a date of this century, in microseconds.
    QVERIFY(port.AnchorWallUs() > int64_t(1600000000) * 1000000);

    // The length is given because the frame contains zero bytes; without it the string would end
    // after 01 03.
    const std::string first("\x01\x03\x00\x00\x00\x0A\xC5\xCD", 8);
    const std::string second("\x01\x03\x14", 3);
    QVERIFY(WriteTo(pair.pathA(), first));
    // The first piece is read completely before the second is written, so the second is bound to
    // arrive in a later batch.
    std::vector<THvsListenBatch> a = ReadAll(port, first.size());
    QVERIFY(WriteTo(pair.pathA(), second));
    std::vector<THvsListenBatch> b = ReadAll(port, second.size());
    a.insert(a.end(), b.begin(), b.end());
    std::string all;
    // Starting from the anchor also shows that no batch is stamped earlier than the opening of the
    // port.
    int64_t last = port.AnchorMonotonicUs();
    for (const THvsListenBatch& x : a) {
        all += x.Bytes;
        QVERIFY(x.ArrivalUs >= last);
        last = x.ArrivalUs;
    }
    // How the bytes were split into batches is left open; their order and completeness are not.
    QCOMPARE(all, first + second);
}

void TstListenPort::theDescriptorCannotWrite()
{
    WirecheckPeers::SocatPair pair;
    QVERIFY2(pair.start(), qPrintable(pair.errorString()));
    THvsListenPort port;
    THvsListenConfig c;
    c.Node = pair.pathB().toStdString();
    QVERIFY2(port.Open(c), port.LastError().c_str());
    // The access mode is a field of its own within the flags, so it is masked out and compared
    // whole.
    QCOMPARE(::fcntl(port.Descriptor(), F_GETFL) & O_ACCMODE, O_RDONLY);
    // Cleared so that the EBADF below can only stem from this write, which the system refuses on a
    // read-only descriptor.
    errno = 0;
    QCOMPARE(::write(port.Descriptor(), "x", 1), ssize_t(-1));
    QCOMPARE(errno, EBADF);
}

void TstListenPort::lineSettingsAsTermios_data()
{
    QTest::addColumn<uint32_t>("baud");
    QTest::addColumn<uint8_t>("parity");
    QTest::addColumn<uint8_t>("stop");
    QTest::addColumn<uint8_t>("bits");
    QTest::addColumn<speed_t>("speed");
    QTest::addColumn<tcflag_t>("cflags");   // of CSIZE | PARENB | PARODD | CMSPAR | CSTOPB
    QTest::newRow("9600 8N1") << 9600u << uint8_t(ppNone) << uint8_t(psOne) << uint8_t(8) << speed_t(B9600)
                              << tcflag_t(CS8);
    QTest::newRow("19200 8E1") << 19200u << uint8_t(ppEven) << uint8_t(psOne) << uint8_t(8) << speed_t(B19200)
                               << tcflag_t(CS8 | PARENB);
    QTest::newRow("9600 8O1") << 9600u << uint8_t(ppOdd) << uint8_t(psOne) << uint8_t(8) << speed_t(B9600)
                              << tcflag_t(CS8 | PARENB | PARODD);
    QTest::newRow("115200 8N2") << 115200u << uint8_t(ppNone) << uint8_t(psTwo) << uint8_t(8) << speed_t(B115200)
                                << tcflag_t(CS8 | CSTOPB);
    QTest::newRow("ASCII 7E1") << 9600u << uint8_t(ppEven) << uint8_t(psOne) << uint8_t(7) << speed_t(B9600)
                               << tcflag_t(CS7 | PARENB);
    // CMSPAR makes the parity bit constant: with PARODD it is held at 1 (mark), without it at 0
    // (space), as in the next row.
    QTest::newRow("mark") << 4800u << uint8_t(ppMark) << uint8_t(psOne) << uint8_t(8) << speed_t(B4800)
                          << tcflag_t(CS8 | PARENB | CMSPAR | PARODD);
    QTest::newRow("space") << 4800u << uint8_t(ppSpace) << uint8_t(psOne) << uint8_t(8) << speed_t(B4800)
                           << tcflag_t(CS8 | PARENB | CMSPAR);
}

void TstListenPort::lineSettingsAsTermios()
{
    QFETCH(uint32_t, baud);
    QFETCH(uint8_t, parity);
    QFETCH(uint8_t, stop);
    QFETCH(uint8_t, bits);
    QFETCH(speed_t, speed);
    QFETCH(tcflag_t, cflags);
    THvsListenConfig c;
    c.BaudRate = baud;
    c.Parity = parity;
    c.StopBits = stop;
    c.ByteSize = bits;
    // Start from what a port left behind: flow control, parity checks, canonical input.
    termios t{};
    // PARENB is set although some rows want no parity, so the function has to clear old bits and
    // not merely add new ones.
    t.c_cflag = CRTSCTS | HUPCL | CS5 | PARENB;
    t.c_iflag = IXON | INPCK | IGNPAR;
    t.c_lflag = ICANON | ECHO;
    std::string error;
    QVERIFY(MakeListenTermios(c, t, error));
    QCOMPARE(::cfgetispeed(&t), speed);
    // Input and output speed are kept separately in termios, so both are checked.
    QCOMPARE(::cfgetospeed(&t), speed);
    QCOMPARE(t.c_cflag & tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB), cflags);
    // The receiver must be on and the modem lines ignored. Hardware flow control is off, and with
    // HUPCL cleared, closing the port does not drop the modem lines.
    QCOMPARE(t.c_cflag & tcflag_t(CREAD | CLOCAL | CRTSCTS | HUPCL), tcflag_t(CREAD | CLOCAL));
    // With IXON off the bytes 11 and 13 pass as data, and with the parity flags off a byte with
    // wrong parity is neither dropped nor marked.
    QCOMPARE(t.c_iflag & tcflag_t(IXON | INPCK | IGNPAR | PARMRK), tcflag_t(0));
    QCOMPARE(t.c_lflag & tcflag_t(ICANON | ECHO), tcflag_t(0));
}

// A pseudo-terminal keeps the speed and the stop bits it is given (it has no parity or size of
// its own), so this shows the settings reach the port.
void TstListenPort::lineSettingsApplied()
{
    WirecheckPeers::SocatPair pair;
    QVERIFY2(pair.start(), qPrintable(pair.errorString()));
    THvsListenPort port;
    THvsListenConfig c;
    c.Node = pair.pathB().toStdString();
    c.BaudRate = 19200;
    c.StopBits = psTwo;
    QVERIFY2(port.Open(c), port.LastError().c_str());
    termios t{};
    // Read back through the port's own descriptor, so this is what the terminal holds and not what
    // was asked for.
    QCOMPARE(::tcgetattr(port.Descriptor(), &t), 0);
    QCOMPARE(::cfgetispeed(&t), speed_t(B19200));
    QVERIFY(t.c_cflag & CSTOPB);
    QVERIFY(!(t.c_lflag & ICANON));   // raw: every byte as it comes
}

void TstListenPort::aMissingNodeIsNamed()
{
    THvsListenPort port;
    THvsListenConfig c;
    c.Node = "/dev/wirecheck-no-such-port";
    // The same port object is used for all three failures: a refused Open must leave it closed and
    // ready for the next try.
    QVERIFY(!port.Open(c));
    QVERIFY(!port.IsOpen());
    QCOMPARE(port.LastError(), std::string("/dev/wirecheck-no-such-port does not exist"));

    // A file that is not a serial port opens but cannot take the line's settings.
    c.Node = "/dev/null";
    QVERIFY(!port.Open(c));
    QVERIFY(!port.IsOpen());
    // Just the beginning of the message is fixed; whatever follows it is shown if the check fails.
    QVERIFY2(port.LastError().find("/dev/null is no serial port") == 0, port.LastError().c_str());

    WirecheckPeers::SocatPair pair;
    QVERIFY2(pair.start(), qPrintable(pair.errorString()));
    c.Node = pair.pathB().toStdString();
    // The node is a working terminal this time, so the rate is the one thing left to refuse;
    // termios has no speed constant for 12345.
    c.BaudRate = 12345;
    QVERIFY(!port.Open(c));
    QVERIFY(!port.IsOpen());
    QCOMPARE(port.LastError(), std::string("the bit rate 12345 is not supported"));
}

void TstListenPort::aPseudoTerminalHasNoModemLines()
{
    WirecheckPeers::SocatPair pair;
    QVERIFY2(pair.start(), qPrintable(pair.errorString()));
    THvsListenPort port;
    THvsListenConfig c;
    c.Node = pair.pathB().toStdString();
    QVERIFY2(port.Open(c), port.LastError().c_str());
    // Having no modem lines is not an error: Open succeeds and HoldText tells what could not be
    // set.
    QCOMPARE(port.HoldText(), std::string("the port has no modem lines to set"));
    port.Close();
    // Asking for the RS-485 mode falls back to the modem lines when the driver lacks it. A
    // pseudo-terminal has neither, so the text names both.
    c.Hold = THvsListenHold::KernelRs485;
    QVERIFY2(port.Open(c), port.LastError().c_str());
    QCOMPARE(port.HoldText(), std::string("this driver has no RS-485 mode; the port has no modem lines to set"));
}

void TstListenPort::aVanishedLineIsReportedNotWaitedOn()
{
    WirecheckPeers::SocatPair pair;
    QVERIFY2(pair.start(), qPrintable(pair.errorString()));
    THvsListenPort port;
    THvsListenConfig c;
    c.Node = pair.pathB().toStdString();
    QVERIFY2(port.Open(c), port.LastError().c_str());
    // The port still holds its descriptor when the other side goes away.
    pair.stop();
    THvsListenBatch b;
    THvsListenRead r = THvsListenRead::Quiet;
    // A hang-up is seen at the next wait; the bound only stops a broken port from looping for ever.
    for (int i = 0; i < 100 && r != THvsListenRead::Gone; ++i)
        r = port.Read(100, b);
    QCOMPARE(int(r), int(THvsListenRead::Gone));
    // On a lost line the port closes itself, and the reason stays in LastError.
    QVERIFY(!port.IsOpen());
    QVERIFY2(port.LastError().find("serial device") != std::string::npos, port.LastError().c_str());
    // Later reads keep answering Gone at once, so a caller that misses the first report still
    // learns of it.
    QCOMPARE(int(port.Read(0, b)), int(THvsListenRead::Gone));
}

void TstListenPort::interruptWakesAWaitingRead()
{
    WirecheckPeers::SocatPair pair;
    QVERIFY2(pair.start(), qPrintable(pair.errorString()));
    THvsListenPort port;
    THvsListenConfig c;
    c.Node = pair.pathB().toStdString();
    QVERIFY2(port.Open(c), port.LastError().c_str());
    THvsListenRead r = THvsListenRead::Quiet;
    // The read waits without a bound; only the interrupt can end it.
    std::thread reader([&] {
        THvsListenBatch b;
        r = port.Read(-1, b);
    });
    // Nothing makes sure that the reader is already waiting. An interrupt sent before the read
    // begins has to be kept for it, or the join below would never return.
    port.Interrupt();
    reader.join();
    // Read after the join, which makes the other thread's write to r visible here.
    QCOMPARE(int(r), int(THvsListenRead::Interrupted));
}

QTEST_GUILESS_MAIN(TstListenPort)
#include "tst_listen_port.moc"
