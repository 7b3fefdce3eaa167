// The simulated device as a peer: a third-party master (mbpoll) reads it, hand-built frames are
// answered, and every fault option provokes what it names and shows in the tally.
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "DeviceContents.h"
#include "peers/Peers.h"

using namespace WirecheckPeers;

namespace {

// Drives a device process from the master's side and checks both the bytes it sends back and the
// counts it reports. Helper functions build requests and expected answers by hand, with start
// values taken from the wirecheck functions, so a frame is compared whole. A typical test starts
// its own device, on a TCP port or at one end of a socat pair, exchanges frames over a socket or
// RtuLine, then stops the device and reads the JSON tally. A fresh device matters because writes
// change registers and the counts are compared exactly. Row functions ending in _data feed the
// test of the same name.
QByteArray Hex(const char* text) { return QByteArray::fromHex(text); }

// Computes the Modbus checksum bit by bit: start at 0xFFFF, fold each byte into the low half, then
// shift right eight times, applying 0xA001 whenever a 1 falls out. For 01 03 00 00 00 0A the
// result is 0xCDC5.
quint16 Crc16(const QByteArray& data)
{
    quint16 crc = 0xFFFF;
    for (char c : data) {
        // The cast keeps bytes of 0x80 and above from being sign-extended, which would disturb the
        // high half of the checksum where char is signed.
        crc ^= static_cast<quint8>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

// Takes the frame by value, so the caller's bytes stay as they were. The checksum goes low byte
// first, against the high-byte-first order of register values: 0xCDC5 is appended as C5 CD, as in
// the literal request 01030000000AC5CD.
QByteArray WithCrc(QByteArray frame)
{
    const quint16 crc = Crc16(frame);
    frame.append(static_cast<char>(crc & 0xFF));
    frame.append(static_cast<char>(crc >> 8));
    return frame;
}

// Register values as a master sees them, high byte first.
QByteArray StartValues(int first, int count)
{
    // Gives two bytes per register: a start value of 0x1234 becomes 12 34. The values are those
    // before any write, so this only describes registers the test has not changed.
    QByteArray values;
    for (int r = first; r < first + count; ++r) {
        values.append(static_cast<char>(wirecheck::DeviceStartValue(r) >> 8));
        values.append(static_cast<char>(wirecheck::DeviceStartValue(r) & 0xFF));
    }
    return values;
}

// Builds unit, function 3, byte count, data and checksum, 5 + 2 * count bytes in all: 25 for ten
// registers. The byte count is a single byte, so count must stay at 127 or below.
QByteArray RtuReadAnswer(int unit, int first, int count)
{
    QByteArray answer;
    answer.append(static_cast<char>(unit)).append('\x03').append(static_cast<char>(2 * count));
    return WithCrc(answer + StartValues(first, count));
}

// Builds the same answer behind a TCP header and without a checksum, 9 + 2 * count bytes in all.
// The transaction id is passed in because the device must return the one it was sent.
QByteArray TcpReadAnswer(const QByteArray& tid, int unit, int first, int count)
{
    QByteArray answer = tid + Hex("0000");
    // The length field counts unit, function, byte count and data. Its high byte is fixed at 0,
    // which holds up to 126 registers; the largest read here, 125, gives 3 + 250 = 253.
    answer.append('\0').append(static_cast<char>(3 + 2 * count));
    answer.append(static_cast<char>(unit)).append('\x03').append(static_cast<char>(2 * count));
    return answer + StartValues(first, count);
}

// The master's end of a pseudo-terminal, raw, as a serial master would hold it.
class RtuLine {
public:
    // Opens the line without making it the controlling terminal, and non-blocking, so that waiting
    // is left to poll() in read(). On failure the descriptor stays -1, which isOpen() reports.
    explicit RtuLine(const QString& path)
    {
        fd_ = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0)
            return;
        termios tios{};
        tcgetattr(fd_, &tios);
        // Raw mode turns off echo, line editing and character translation. Without it, frame bytes
        // such as 0x03 or 0x0A could be taken as control characters instead of data.
        cfmakeraw(&tios);
        tcsetattr(fd_, TCSANOW, &tios);
    }
    ~RtuLine()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool isOpen() const { return fd_ >= 0; }
    // True only when the whole frame went out in one call. With a line that failed to open, the
    // write returns -1 and this gives false.
    bool write(const QByteArray& bytes) { return ::write(fd_, bytes.constData(), bytes.size()) == bytes.size(); }
    // Reads until `count` bytes have come or the line has been quiet for `quietMs`.
    QByteArray read(int count, int quietMs = 3000)
    {
        QByteArray bytes;
        // The quiet time starts anew on every pass, so it limits the gap between pieces, not the
        // whole read. A piece may carry the result past `count`; nothing is cut off, which lets a
        // caller see surplus bytes.
        while (bytes.size() < count) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, quietMs) <= 0)
                break;
            char buffer[512];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n > 0)
                bytes.append(buffer, static_cast<int>(n));
        }
        return bytes;
    }

private:
    int fd_ = -1;
};

// Collects bytes like RtuLine::read: the limit applies to each wait, and more than `count` bytes
// may come back. On a timeout or a closed connection it returns what it has, so the caller's
// comparison shows the shortfall.
QByteArray ReadTcp(QTcpSocket& socket, int count, int quietMs = 3000)
{
    // Takes what the socket has already buffered first; waitForReadyRead() waits for new data and
    // would not report bytes that are already there.
    QByteArray bytes = socket.readAll();
    while (bytes.size() < count && socket.waitForReadyRead(quietMs))
        bytes += socket.readAll();
    return bytes;
}

// mbpoll's holding-register listing in hex: "[ref]: 0xABCD" per line.
QMap<int, int> RunMbpoll(const QStringList& arguments, QString* output = nullptr)
{
    QProcess mbpoll;
    mbpoll.setProcessChannelMode(QProcess::MergedChannels);
    // The timeout command ends a hanging mbpoll after 60 seconds, before the 90-second wait below
    // runs out.
    mbpoll.start("timeout", QStringList{"60", "mbpoll"} + arguments);
    mbpoll.waitForFinished(90000);
    const QString text = QString::fromLocal8Bit(mbpoll.readAll());
    if (output)
        *output = text;
    QMap<int, int> values;
    // The multiline option lets ^ match at the start of every line; otherwise only the very start
    // of the output could match.
    static const QRegularExpression row(R"(^\[(\d+)\]:\s+0x([0-9A-Fa-f]+))", QRegularExpression::MultilineOption);
    for (auto it = row.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        values[m.captured(1).toInt()] = m.captured(2).toInt(nullptr, 16);
    }
    return values;
}

// Reads one register over Modbus TCP: '.' for a normal answer, 'x' for an exception, '?' else.
QChar ExchangeOne(QTcpSocket& socket)
{
    socket.write(Hex("000000000006010300000001"));
    // An exception takes 9 bytes and a normal answer 11, so the shorter length is awaited first.
    // Asking for 11 at once would add a full timeout to every exception.
    QByteArray answer = ReadTcp(socket, 9);
    // Byte 7 is the function code after the 7-byte header; 0x83 is function 3 with the exception
    // bit 0x80 set.
    if (answer.size() >= 8 && answer.at(7) == '\x83')
        return answer.size() == 9 ? 'x' : '?';
    if (answer.size() < 11)
        answer += ReadTcp(socket, 11 - answer.size());
    return answer == TcpReadAnswer(Hex("0000"), 1, 0, 1) ? '.' : '?';
}

}   // namespace

// Qt Test runs the private slots in the order declared, with initTestCase() first. A slot with a
// _data partner runs once for each of its rows, so each row gets a new device.
class TestDevice : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void mbpollReadsAndWritesOverTcp();
    void mbpollReadsOverRtu_data();
    void mbpollReadsOverRtu();
    void tcpFramesAnswered_data();
    void tcpFramesAnswered();
    void rtuFramesAnswered_data();
    void rtuFramesAnswered();
    void rtuOverTcpFrameAnswered();
    void rtuBroadcastWriteKeptUnanswered();
    void rtuFaults_data();
    void rtuFaults();
    void tcpFaults_data();
    void tcpFaults();
    void splitAnswerComesInTwoParts();
    void periodStrikesEveryNthRequest();
    void seedRepeatsTheSequence();
    void maxRequestsEndsTheDevice();
    void badCommandLineRefused();
    void changingMovesEveryRegisterRead_data();
    void changingMovesEveryRegisterRead();
    void unmappedAndLargestRead_data();
    void unmappedAndLargestRead();
};

void TestDevice::initTestCase()
{
    QVERIFY2(QFileInfo(DeviceBinary()).isExecutable(), qPrintable(DeviceBinary()));
    // A skip raised here skips every test in the class, including those that use TCP only and need
    // no socat.
    if (QStandardPaths::findExecutable("socat").isEmpty())
        QSKIP("socat is not installed (scripts/deps)");
}

void TestDevice::mbpollReadsAndWritesOverTcp()
{
    if (QStandardPaths::findExecutable("mbpoll").isEmpty())
        QSKIP("mbpoll is not installed (scripts/deps)");
    DeviceProcess device;
    // Port 0 lets the system choose a free port, so runs side by side do not collide;
    // device.port() then tells which one it was.
    QVERIFY2(device.start({"--tcp", "127.0.0.1:0", "--unit", "7"}), qPrintable(device.errorString()));
    QVERIFY(device.port() > 0);
    const QString port = QString::number(device.port());
    QString output;
    // The -0 option makes mbpoll count references from 0, so that -r 100 is register 100 on the
    // wire and matches DeviceStartValue(100). The -1 option polls once, which keeps the request
    // count exact.
    auto values = RunMbpoll({"-m", "tcp", "-p", port, "-a", "7", "-0", "-r", "100", "-c", "10", "-t", "4:hex", "-1",
                             "127.0.0.1"},
                            &output);
    QCOMPARE(values.size(), 10);
    for (int r = 100; r < 110; ++r)
        QCOMPARE(values.value(r), int(wirecheck::DeviceStartValue(r)));

    RunMbpoll({"-m", "tcp", "-p", port, "-a", "7", "-0", "-r", "105", "-1", "127.0.0.1", "4321"});
    // Reads 104 to 106 around the written register: 105 must hold 4321 while 104 keeps its start
    // value, so a write that lands one register off is noticed.
    values = RunMbpoll(
        {"-m", "tcp", "-p", port, "-a", "7", "-0", "-r", "104", "-c", "3", "-t", "4:hex", "-1", "127.0.0.1"});
    QCOMPARE(values.value(105), 4321);
    QCOMPARE(values.value(104), int(wirecheck::DeviceStartValue(104)));
    const QJsonObject tally = device.stop();
    // Each of the three mbpoll runs is one request: two reads and one write.
    QCOMPARE(tally.value("requests").toInt(), 3);
    QCOMPARE(tally.value("valid").toInt(), 3);
    QCOMPARE(tally.value("writes").toInt(), 1);
}

void TestDevice::mbpollReadsOverRtu_data()
{
    QTest::addColumn<QString>("baud");
    QTest::addColumn<QString>("parity");
    // mbpoll takes the parity as a word and the device as a letter, so each row carries both
    // spellings.
    QTest::addColumn<QString>("mbpollParity");
    QTest::addColumn<QString>("stop");
    // clang-format off
    QTest::newRow("9600 8N1") << "9600" << "N" << "none" << "1";
    QTest::newRow("19200 8E1") << "19200" << "E" << "even" << "1";
    QTest::newRow("38400 8O2") << "38400" << "O" << "odd" << "2";
    // clang-format on
}

void TestDevice::mbpollReadsOverRtu()
{
    if (QStandardPaths::findExecutable("mbpoll").isEmpty())
        QSKIP("mbpoll is not installed (scripts/deps)");
    QFETCH(QString, baud);
    QFETCH(QString, parity);
    QFETCH(QString, mbpollParity);
    QFETCH(QString, stop);
    SocatPair pair;
    QVERIFY2(pair.start(), qPrintable(pair.errorString()));
    DeviceProcess device;
    QVERIFY2(device.start({"--rtu", pair.pathA(), "--baud", baud, "--parity", parity, "--stop", stop, "--unit", "3"}),
             qPrintable(device.errorString()));
    // Options shared by both polls. The first poll adds a later -o 0.5, which replaces the
    // 5-second timeout, since it is expected to get no answer.
    const QStringList line{"-m", "rtu", "-b", baud, "-P", mbpollParity, "-s", stop, "-o", "5", "-1"};
    // A poll of another unit first: it must stay unanswered and leave the line in step.
    RunMbpoll(line + QStringList{"-a", "4", "-0", "-r", "0", "-o", "0.5", pair.pathB()});
    QString output;
    // Six registers from 65530 end exactly at 65535, the last address, so this also checks that a
    // read may touch the top of the range.
    const auto values =
        RunMbpoll(line + QStringList{"-a", "3", "-0", "-r", "65530", "-c", "6", "-t", "4:hex", pair.pathB()}, &output);
    QCOMPARE(values.size(), 6);
    for (int r = 65530; r < 65536; ++r)
        QCOMPARE(values.value(r), int(wirecheck::DeviceStartValue(r)));
    const QJsonObject tally = device.stop();
    // The poll for unit 4 appears under other_unit alone; it does not count as a request.
    QCOMPARE(tally.value("requests").toInt(), 1);
    QCOMPARE(tally.value("other_unit").toInt(), 1);
}

void TestDevice::tcpFramesAnswered_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("000000000006010300000000A")
        << Hex("00000000000601030000000A") << TcpReadAnswer(Hex("0000"), 1, 0, 10);
    // 0x7D is 125 registers, the largest read accepted; the row with 126 is its counterpart just
    // over the limit. The id 1234 must come back unchanged.
    QTest::newRow("12340000000601030064007D")
        << Hex("12340000000601030064007D") << TcpReadAnswer(Hex("1234"), 1, 100, 125);
    // A single write is answered with a copy of the request. The spaces in the hex text are for
    // the reader only; fromHex() skips them.
    QTest::newRow("0001 write single 06 0010 BEEF")
        << Hex("000100000006010600 10BEEF") << Hex("000100000006010600 10BEEF");
    // The answer to a multiple write repeats only the address and count, not the data, so its
    // length field drops from 11 to 6.
    QTest::newRow("0002 write multiple 16 0020 x2")
        << Hex("00020000000B0110002000020400010002") << Hex("000200000006011000200002");
    // An exception answer sets the top bit of the function code, 0x41 becoming 0xC1, and adds one
    // code byte. With the unit that makes a length of 3.
    QTest::newRow("illegal function 41") << Hex("00030000000601410000000A") << Hex("000300000003 01C101");
    QTest::newRow("count 0: exception 3") << Hex("000400000006010300000000") << Hex("000400000003 018303");
    QTest::newRow("count 126: exception 3") << Hex("00050000000601030000007E") << Hex("000500000003 018303");
    // Two registers from 0xFFFF would need address 65536. The count itself is fine, so the answer
    // is exception 2 for the address, not 3.
    QTest::newRow("past register 65535: exception 2") << Hex("0006000000060103FFFF0002") << Hex("000600000003 018302");
    QTest::newRow("byte count wrong: exception 3")
        << Hex("00070000000B0110002000020300010002") << Hex("000700000003 019003");
    // The other tables and function codes, against the documented contents.
    QTest::newRow("read coils 0..9") << Hex("001000000006 0101 0000 000A") << Hex("001000000005 0101 02 4902");
    QTest::newRow("read discrete inputs 0..7") << Hex("001100000006 0102 0000 0008") << Hex("001100000004 0102 01 C6");
    QTest::newRow("read input registers 0..1")
        << Hex("001200000006 0104 0000 0002") << Hex("001200000007 0104 04 4321432C");
    QTest::newRow("write coil 5 on") << Hex("001300000006 0105 0005 FF00") << Hex("001300000006 0105 0005 FF00");
    // A coil is written with FF00 for on or 0000 for off; a value that is neither gets exception
    // 3.
    QTest::newRow("write coil 1234h: exception 3") << Hex("001400000006 0105 0005 1234") << Hex("001400000003 018503");
    // The data byte 05 sets coils 0x20 and 0x22 and clears 0x21. Three coils fit one byte, which
    // is why a byte count of 2 is refused in the row after this.
    QTest::newRow("write coils 20h x3") << Hex("001500000008 010F 0020 0003 01 05")
                                        << Hex("001500000006 010F 0020 0003");
    QTest::newRow("write coils byte count wrong: exception 3")
        << Hex("001500000009 010F 0020 0003 02 0500") << Hex("001500000003 018F03");
    // 0x07D1 is 2001, one more than the 2000 coils a single read may ask for.
    QTest::newRow("read coils 2001: exception 3") << Hex("001600000006 0101 0000 07D1") << Hex("001600000003 018103");
    QTest::newRow("mask write 4") << Hex("001700000008 0116 0004 00F2 0025") << Hex("001700000008 0116 0004 00F2 0025");
    // Writes ABCD to register 0x30 and reads register 1 in one request; the answer carries only
    // the value read, 0x1234.
    QTest::newRow("read/write 23") << Hex("00180000000D 0117 0000 0001 0030 0001 02 ABCD")
                                   << Hex("001800000005 0117 02 1234");
    // 0x12 is 18: the two bytes 01 FF and 16 characters of text. A DeviceServerIdText of another
    // length would need both this count and the header length changed, here and in the RTU row.
    QTest::newRow("report server id") << Hex("001900000002 0111")
                                      << Hex("001900000015 0111 12 01FF") + QByteArray(wirecheck::DeviceServerIdText);
    QTest::newRow("diagnostics echo") << Hex("001A00000006 0108 0000 A537") << Hex("001A00000006 0108 0000 A537");
    QTest::newRow("diagnostics sub-function 1: exception 1")
        << Hex("001B00000006 0108 0001 0000") << Hex("001B00000003 018801");
    // The length 0x21 is 33: 8 bytes up to the object count, then three objects of 9, 11 and 5
    // bytes, each being an id, a length and its text. Changing a text means changing its length
    // byte and the total.
    QTest::newRow("device id basic") << Hex("001C00000005 012B 0E 01 00")
                                     << Hex("001C00000021 012B 0E 01 83 00 00 03 0007") + "Halvard" + Hex("0109") +
                                            "WRCHK-DEV" + Hex("0203") + "2.0";
    QTest::newRow("device id object 2") << Hex("001D00000005 012B 0E 04 02")
                                        << Hex("001D0000000D 012B 0E 04 83 00 00 01 0203") + "2.0";
    QTest::newRow("device id unknown object: exception 2")
        << Hex("001E00000005 012B 0E 04 99") << Hex("001E00000003 01AB02");
    QTest::newRow("MEI type 13: exception 1") << Hex("001F00000005 012B 0D 01 00") << Hex("001F00000003 01AB01");
}

void TestDevice::tcpFramesAnswered()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);
    DeviceProcess device;
    QVERIFY2(device.start({"--tcp", "127.0.0.1:0"}), qPrintable(device.errorString()));
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, device.port());
    QVERIFY(socket.waitForConnected(10000));
    // A frame for another unit first: unanswered, and the next frame is still served.
    QByteArray otherUnit = request;
    // Byte 6 is the unit, after transaction id, protocol and length. The device is started without
    // --unit and the rows address unit 1, so 9 is a stranger.
    otherUnit[6] = 9;
    // Both frames are sent before anything is read, so they may arrive together and must be
    // separated by their length fields. An answer to the first would come ahead of the expected
    // bytes and fail the comparison.
    socket.write(otherUnit);
    socket.write(request);
    QCOMPARE(ReadTcp(socket, answer.size()), answer);
    const QJsonObject tally = device.stop();
    QCOMPARE(tally.value("other_unit").toInt(), 1);
    QCOMPARE(tally.value("requests").toInt(), 1);
}

void TestDevice::rtuFramesAnswered_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer");
    // Tells whether the test may send another frame directly before this one, or must leave a
    // silence so that the device can find the end.
    QTest::addColumn<bool>("backToBack");
    // Frames whose function code gives their length are told apart even when they follow each
    // other at once; an unknown code's frame ends at the silence after it.
    QTest::newRow("01030000000AC5CD") << Hex("01030000000AC5CD") << RtuReadAnswer(1, 0, 10) << true;
    QTest::newRow("write single 0106 0001 0003")
        << WithCrc(Hex("010600010003")) << WithCrc(Hex("010600010003")) << true;
    QTest::newRow("write multiple 0110 0000 x1")
        << WithCrc(Hex("01100000000102ABCD")) << WithCrc(Hex("011000000001")) << true;
    QTest::newRow("illegal function 41") << WithCrc(Hex("01410000000A")) << WithCrc(Hex("01C101")) << false;
    // The shortest frame here: unit, function and checksum, four bytes with no data.
    QTest::newRow("illegal function 07, no data") << WithCrc(Hex("0107")) << WithCrc(Hex("018701")) << false;
    QTest::newRow("read coils 0..9") << WithCrc(Hex("01010000000A")) << WithCrc(Hex("0101024902")) << true;
    QTest::newRow("write coils 20h x3") << WithCrc(Hex("010F0020000301 05")) << WithCrc(Hex("010F00200003")) << true;
    QTest::newRow("mask write 4") << WithCrc(Hex("0116000400F20025")) << WithCrc(Hex("0116000400F20025")) << true;
    QTest::newRow("read/write 23") << WithCrc(Hex("0117000000010030000102ABCD")) << WithCrc(Hex("0117021234")) << true;
    QTest::newRow("report server id") << WithCrc(Hex("0111"))
                                      << WithCrc(Hex("01111201FF") + QByteArray(wirecheck::DeviceServerIdText)) << true;
    QTest::newRow("device id object 2") << WithCrc(Hex("012B0E0402")) << WithCrc(Hex("012B0E0483000001 0203") + "2.0")
                                        << true;
    QTest::newRow("diagnostics echo, ends at the silence")
        << WithCrc(Hex("01080000A537")) << WithCrc(Hex("01080000A537")) << false;
}

void TestDevice::rtuFramesAnswered()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);
    QFETCH(bool, backToBack);
    SocatPair pair;
    QVERIFY2(pair.start(), qPrintable(pair.errorString()));
    DeviceProcess device;
    QVERIFY2(device.start({"--rtu", pair.pathA()}), qPrintable(device.errorString()));
    RtuLine line(pair.pathB());
    QVERIFY(line.isOpen());
    QByteArray otherUnit = request;
    otherUnit[0] = 2;
    // The old checksum is cut off and a new one computed for the changed unit. With the old one
    // the frame would count under rx_errors instead of other_unit.
    QVERIFY(line.write(WithCrc(otherUnit.left(otherUnit.size() - 2))));
    if (!backToBack)
        QTest::qWait(300);
    QVERIFY(line.write(request));
    QCOMPARE(line.read(answer.size()), answer);
    // A frame with a broken checksum is not answered and does not spoil the next one.
    QByteArray broken = request;
    // Flipping every bit of the last byte guarantees a wrong checksum, whatever the row's request
    // is.
    broken[broken.size() - 1] = static_cast<char>(broken.back() ^ 0xFF);
    QVERIFY(line.write(broken));
    // The silence ends the broken frame, so its bytes are not joined to the next request.
    QTest::qWait(300);
    QVERIFY(line.write(WithCrc(Hex("01030100000A"))));
    QCOMPARE(line.read(25), RtuReadAnswer(1, 0x100, 10));
    const QJsonObject tally = device.stop();
    QCOMPARE(tally.value("other_unit").toInt(), 1);
    QCOMPARE(tally.value("rx_errors").toInt(), 1);
    // The row's own request and the read that follows the broken frame; neither the other unit's
    // frame nor the broken one counts.
    QCOMPARE(tally.value("requests").toInt(), 2);
}

void TestDevice::rtuOverTcpFrameAnswered()
{
    DeviceProcess device;
    QVERIFY2(device.start({"--rtu-tcp", "127.0.0.1:0", "--unit", "17"}), qPrintable(device.errorString()));
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, device.port());
    QVERIFY(socket.waitForConnected(10000));
    // 0x11 is unit 17. The frame goes over the socket with its checksum and without a TCP header;
    // the answer is 5 + 2 * 4 = 13 bytes.
    socket.write(WithCrc(Hex("110300200004")));
    QCOMPARE(ReadTcp(socket, 13), RtuReadAnswer(17, 0x20, 4));
    QCOMPARE(device.stop().value("valid").toInt(), 1);
}

void TestDevice::rtuBroadcastWriteKeptUnanswered()
{
    SocatPair pair;
    QVERIFY2(pair.start(), qPrintable(pair.errorString()));
    DeviceProcess device;
    QVERIFY2(device.start({"--rtu", pair.pathA()}), qPrintable(device.errorString()));
    RtuLine line(pair.pathB());
    // Unit 0 addresses every device. The read of register 0x40 through unit 1 proves that the
    // write was kept, and since its 7 bytes must come first, also that the broadcast drew no
    // answer.
    QVERIFY(line.write(WithCrc(Hex("000600400102"))));
    QVERIFY(line.write(WithCrc(Hex("010300400001"))));
    QCOMPARE(line.read(7), WithCrc(Hex("0103020102")));
    const QJsonObject tally = device.stop();
    QCOMPARE(tally.value("broadcast").toInt(), 1);
    QCOMPARE(tally.value("writes").toInt(), 1);
}

void TestDevice::rtuFaults_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("answer");
    // Names the tally entry that must be 1. It is empty for exceptions, which the test counts by
    // code through ExceptionCount().
    QTest::addColumn<QString>("counter");
    const QByteArray request = Hex("01030000000AC5CD");
    const QByteArray normal = RtuReadAnswer(1, 0, 10);
    QByteArray badCrc = normal;
    // Only the checksum is altered; the data stays correct, so the whole frame is still compared.
    badCrc[badCrc.size() - 1] = static_cast<char>(badCrc.back() ^ 0x5A);
    // The rows also vary how a certain strike is written: always, 1, 1.0, or no value at all for
    // --echo.
    QTest::newRow("drop") << QStringList{"--drop", "always"} << QByteArray() << "dropped";
    QTest::newRow("bad CRC") << QStringList{"--bad-crc", "1"} << badCrc << "bad_crc";
    QTest::newRow("exception 4") << QStringList{"--exception", "4:always"} << WithCrc(Hex("018304")) << "";
    QTest::newRow("exception 11") << QStringList{"--exception", "11:1.0"} << WithCrc(Hex("01830B")) << "";
    QTest::newRow("extra bytes") << QStringList{"--extra", "3:always"} << normal + Hex("A5A5A5") << "extra";
    QTest::newRow("echo") << QStringList{"--echo"} << request + normal << "echo";
    // The echo stands for the line repeating the master's own bytes, so it comes even when the
    // answer is dropped.
    QTest::newRow("echo of a dropped request")
        << QStringList{"--echo", "always", "--drop", "always"} << request << "echo";
    QTest::newRow("late answer") << QStringList{"--late", "400:always"} << normal << "late";
    QTest::newRow("split answer") << QStringList{"--split", "200:always"} << normal << "split";
}

void TestDevice::rtuFaults()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, answer);
    QFETCH(QString, counter);
    SocatPair pair;
    QVERIFY2(pair.start(), qPrintable(pair.errorString()));
    DeviceProcess device;
    QVERIFY2(device.start(QStringList{"--rtu", pair.pathA()} + options), qPrintable(device.errorString()));
    RtuLine line(pair.pathB());
    QVERIFY(line.write(Hex("01030000000AC5CD")));
    // Read past the expected length, so a surplus byte would show.
    QCOMPARE(line.read(answer.size() + 1, answer.isEmpty() ? 1500 : 3000), answer);
    const QJsonObject tally = device.stop();
    QCOMPARE(tally.value("requests").toInt(), 1);
    if (!counter.isEmpty())
        QCOMPARE(tally.value(counter).toInt(), 1);
    if (options.first() == "--exception") {
        // The code is the part before the colon: "4:always" gives 4.
        const int code = options.at(1).section(':', 0, 0).toInt();
        QCOMPARE(ExceptionCount(tally, code), 1);
        QCOMPARE(tally.value("valid").toInt(), 0);
    }
    // Surplus bytes, delay and splitting leave the answer itself intact, so it still counts as
    // valid. Echo alone does too, but echo with a drop does not; both rows share the counter name,
    // hence the comparison of the options.
    const bool sound = counter == "extra" || counter == "late" || counter == "split" ||
                       options == QStringList{"--echo"};
    QCOMPARE(tally.value("valid").toInt(), sound ? 1 : 0);
}

void TestDevice::tcpFaults_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("counter");
    const QByteArray normal = TcpReadAnswer(Hex("0042"), 1, 0, 10);
    QTest::newRow("drop") << QStringList{"--drop", "always"} << QByteArray() << "dropped";
    // The one row with an empty counter; tcpFaults() then checks for code 6 by number, so a row
    // with another exception code would need that check changed too.
    QTest::newRow("exception 6") << QStringList{"--exception", "6:always"} << Hex("004200000003018306") << "";
    QTest::newRow("extra bytes") << QStringList{"--extra", "2:always"} << normal + Hex("A5A5") << "extra";
    QTest::newRow("late answer") << QStringList{"--late", "400:always"} << normal << "late";
}

void TestDevice::tcpFaults()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, answer);
    QFETCH(QString, counter);
    DeviceProcess device;
    QVERIFY2(device.start(QStringList{"--tcp", "127.0.0.1:0"} + options), qPrintable(device.errorString()));
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, device.port());
    QVERIFY(socket.waitForConnected(10000));
    socket.write(Hex("00420000000601030000000A"));
    QCOMPARE(ReadTcp(socket, answer.size() + 1, answer.isEmpty() ? 1500 : 3000), answer);
    const QJsonObject tally = device.stop();
    QCOMPARE(tally.value("requests").toInt(), 1);
    if (!counter.isEmpty())
        QCOMPARE(tally.value(counter).toInt(), 1);
    else
        QCOMPARE(ExceptionCount(tally, 6), 1);
}

void TestDevice::splitAnswerComesInTwoParts()
{
    DeviceProcess device;
    // The pause is 1500 ms, well below the 10-second waits used for either part.
    QVERIFY2(device.start({"--tcp", "127.0.0.1:0", "--split", "1500:always"}), qPrintable(device.errorString()));
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, device.port());
    QVERIFY(socket.waitForConnected(10000));
    socket.write(Hex("00000000000601030000000A"));
    const QByteArray whole = TcpReadAnswer(Hex("0000"), 1, 0, 10);
    QVERIFY(socket.waitForReadyRead(10000));
    const QByteArray first = socket.readAll();
    // The pause is long against a local segment, so the first read sees only the first part.
    QCOMPARE(first, whole.left(whole.size() / 2));
    // The whole answer is 29 bytes, so the first part has 14 and this read waits for the other 15.
    QCOMPARE(first + ReadTcp(socket, whole.size() - first.size(), 10000), whole);
    QCOMPARE(device.stop().value("split").toInt(), 1);
}

void TestDevice::periodStrikesEveryNthRequest()
{
    DeviceProcess device;
    // With every:3, requests 3 and 6 of the seven get exception 4, which gives the pattern below
    // with two exceptions and five valid answers.
    QVERIFY2(device.start({"--tcp", "127.0.0.1:0", "--exception", "4:every:3"}), qPrintable(device.errorString()));
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, device.port());
    QVERIFY(socket.waitForConnected(10000));
    QString pattern;
    for (int i = 0; i < 7; ++i)
        pattern += ExchangeOne(socket);
    QCOMPARE(pattern, QString("..x..x."));
    const QJsonObject tally = device.stop();
    QCOMPARE(ExceptionCount(tally, 4), 2);
    QCOMPARE(tally.value("valid").toInt(), 5);
}

void TestDevice::seedRepeatsTheSequence()
{
    // Each call starts a new device, so the sequence begins afresh from the seed. QVERIFY cannot
    // be used in a lambda that returns a value; a failure gives "-" instead, which has neither 'x'
    // nor '.' and so fails the first check below.
    auto run = [](const QString& seed) {
        DeviceProcess device;
        if (!device.start({"--tcp", "127.0.0.1:0", "--exception", "4:0.5", "--seed", seed}))
            return QString("-");
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, device.port());
        if (!socket.waitForConnected(10000))
            return QString("-");
        QString pattern;
        // At a chance of one half, 24 requests make it very unlikely that a run shows only one
        // kind of answer or that two seeds give the same pattern.
        for (int i = 0; i < 24; ++i)
            pattern += ExchangeOne(socket);
        device.stop();
        return pattern;
    };
    const QString first = run("7");
    QVERIFY(first.contains('x') && first.contains('.'));
    QCOMPARE(run("7"), first);
    QVERIFY(run("8") != first);
}

void TestDevice::maxRequestsEndsTheDevice()
{
    DeviceProcess device;
    QVERIFY2(device.start({"--tcp", "127.0.0.1:0", "--max-requests", "3"}), qPrintable(device.errorString()));
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, device.port());
    QVERIFY(socket.waitForConnected(10000));
    for (int i = 0; i < 3; ++i) {
        socket.write(Hex("000000000006010300000001"));
        QCOMPARE(ReadTcp(socket, 11).size(), 11);
    }
    // The device is to end by itself after the third request, so the test waits for its tally and
    // does not call stop(), which would hide a device that keeps running.
    const QJsonObject tally = device.waitForTally();
    QVERIFY(!device.running());
    QCOMPARE(tally.value("requests").toInt(), 3);
    QCOMPARE(tally.value("valid").toInt(), 3);
}

void TestDevice::badCommandLineRefused()
{
    // In turn: a chance above 1, an unknown option, no line to serve, a port above 65535, a range
    // that runs backwards, and a largest read of zero. Each must end with exit code 2 and a
    // message on standard error.
    for (const QStringList& args :
         {QStringList{"--drop", "1.5", "--tcp", "127.0.0.1:0"}, QStringList{"--bogus"}, QStringList{"--seconds", "5"},
          QStringList{"--tcp", "127.0.0.1:70000"}, QStringList{"--tcp", "127.0.0.1:0", "--unmapped", "9-5"},
          QStringList{"--tcp", "127.0.0.1:0", "--max-read", "0"}}) {
        QProcess process;
        process.start(DeviceBinary(), args);
        QVERIFY(process.waitForFinished(20000));
        QCOMPARE(process.exitCode(), 2);
        QVERIFY(!process.readAllStandardError().isEmpty());
    }
}

void TestDevice::changingMovesEveryRegisterRead_data()
{
    QTest::addColumn<QByteArray>("request");   // MBAP and PDU of a read of 125 registers from 10
    QTest::addColumn<int>("function");
    QTest::newRow("0000000000060103000A007D holding") << Hex("0000000000060103000A007D") << 3;
    QTest::newRow("0000000000060104000A007D input") << Hex("0000000000060104000A007D") << 4;
}

void TestDevice::changingMovesEveryRegisterRead()
{
    QFETCH(QByteArray, request);
    QFETCH(int, function);
    DeviceProcess device;
    QVERIFY2(device.start({"--tcp", "127.0.0.1:0", "--changing"}), qPrintable(device.errorString()));
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, device.port());
    QVERIFY(socket.waitForConnected(10000));
    // Returns 125 values, or an empty list when the answer is short or has another function code,
    // as an exception would; the size check in the loop then fails.
    auto read = [&]() {
        socket.write(request);
        const QByteArray answer = ReadTcp(socket, 9 + 250);
        std::vector<int> values;
        if (answer.size() != 9 + 250 || answer.at(7) != char(function))
            return values;
        // Data starts at byte 9, after header, function and byte count. The casts to uchar keep
        // bytes of 0x80 and above from turning negative when the two halves are joined.
        for (int i = 0; i < 125; ++i)
            values.push_back((uchar(answer.at(9 + 2 * i)) << 8) | uchar(answer.at(10 + 2 * i)));
        return values;
    };
    std::vector<int> last;
    for (int poll = 0; poll < 4; ++poll) {
        const std::vector<int> now = read();
        QCOMPARE(int(now.size()), 125);
        for (int i = 0; i < 125; ++i) {
            // The first poll is compared with the start values, so the registers must have moved
            // by the first read already; later polls are compared with the poll before.
            const int before = poll > 0        ? last[std::size_t(i)]
                               : function == 3 ? wirecheck::DeviceStartValue(uint32_t(10 + i))
                                               : wirecheck::DeviceInputRegister(uint32_t(10 + i));
            // A step of 1 to 4 up or down, around the 16-bit ring.
            const int step = (now[std::size_t(i)] - before + 65536) % 65536;
            // Adding 65536 before the remainder keeps the step positive across the wrap: from
            // 65535 to 2 is 3, and one down is 65535. A step of 0 fails, so no register may stand
            // still.
            QVERIFY2((step >= 1 && step <= 4) || (step >= 65532 && step <= 65535),
                     qPrintable(QStringLiteral("register %1 moved by %2").arg(10 + i).arg(step)));
        }
        // Steps are measured between neighbouring polls; against the start values they would add
        // up and leave the range of 4.
        last = now;
    }
    device.stop();
}

// Runs the tests under QCoreApplication, so no display is needed. The moc file is included because
// the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestDevice)
#include "tst_device.moc"

void TestDevice::unmappedAndLargestRead_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer");
    // The device: --unmapped 5-8 --unmapped 100 --max-read 20.
    QTest::newRow("0000000000060103000A0005 past the hole")
        << Hex("0000000000060103000A0005") << TcpReadAnswer(Hex("0000"), 1, 10, 5);
    // Registers 0 to 4 stop just short of the hole; the next row asks for one more, touches 5, and
    // the whole read is refused.
    QTest::newRow("000000000006010300000005 below the hole")
        << Hex("000000000006010300000005") << TcpReadAnswer(Hex("0000"), 1, 0, 5);
    QTest::newRow("000100000006010300000006 reaches 5: exception 2")
        << Hex("000100000006010300000006") << Hex("000100000003 018302");
    // Starts on 8, the last address of 5-8, which shows that the range includes its end and that
    // it applies to input registers as well.
    QTest::newRow("000200000006010400080004 input from 8: exception 2")
        << Hex("000200000006010400080004") << Hex("000200000003 018402");
    // The hole covers coils too, and --unmapped given twice adds a second hole instead of
    // replacing the first.
    QTest::newRow("000300000006010100640001 coil 100: exception 2")
        << Hex("000300000006010100640001") << Hex("000300000003 018102");
    // 0x15 is 21 registers from 200, clear of both holes, so only --max-read can refuse it; the
    // row with 20 meets the limit exactly.
    QTest::newRow("000400000006010300C80015 21 registers: exception 3")
        << Hex("000400000006010300C80015") << Hex("000400000003 018303");
    QTest::newRow("000500000006010300C80014 20 registers")
        << Hex("000500000006010300C80014") << TcpReadAnswer(Hex("0005"), 1, 200, 20);
}

void TestDevice::unmappedAndLargestRead()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);
    DeviceProcess device;
    QVERIFY2(device.start({"--tcp", "127.0.0.1:0", "--unmapped", "5-8", "--unmapped", "100", "--max-read", "20"}),
             qPrintable(device.errorString()));
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, device.port());
    QVERIFY(socket.waitForConnected(10000));
    socket.write(request);
    QCOMPARE(ReadTcp(socket, answer.size()), answer);
    // Writes are not reads: the hole takes them.
    socket.write(Hex("00090000000601060006BEEF"));
    // Register 6 lies inside 5-8. The write is answered with its 12-byte copy on the same
    // connection, also in the rows where the read before it was refused.
    QCOMPARE(ReadTcp(socket, 12), Hex("00090000000601060006BEEF"));
    device.stop();
}
