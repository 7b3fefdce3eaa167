// The operations beside the register operations on a scripted transport: the exact request on
// every medium, the argument limits, and answers no real device gives (lying byte counts,
// wrong echoes, a device identification that never ends).
#include "support_scripted.h"

#include <QTest>

#include <numeric>

Q_DECLARE_METATYPE(std::vector<uint8_t>)

namespace {

// QByteArray::fromHex skips characters that are not hex digits, so a literal may hold spaces to
// set off its fields. toStdString copies by length, so 00 bytes in the middle of a PDU survive.
std::string FromHex(const char* hex) { return QByteArray::fromHex(hex).toStdString(); }

// One client on a scripted transport and a manual clock. A test adjusts Settings, calls Open,
// queues answers, runs an operation, then looks at S->Writes for what was sent and at Errors for
// what the error hook was told.
struct TRig {
    explicit TRig(uint8_t medium)
    {
        Client.Transports = ScriptedTransports(S);
        Settings.Medium = medium;
        // Retries counts attempts, not repeats: with 1 a request is written once, and the tests
        // that set 3 see up to three writes for one call.
        Settings.Retries = 1;
        // The hook gets one entry into Errors per call, so the size of Errors tells how often the
        // owner was told of a failure. eaAbort ends the operation there. The lambda captures this,
        // which is one reason a rig can't be copied.
        Client.OnError = [this](THvsModbus_Error code, const std::string&, bool, THvsModbus_ErrorAction& action) {
            Errors.push_back(code);
            action = eaAbort;
        };
    }
    // The destructor body runs before the members are destroyed, so the link is closed while the
    // script and the clock still exist.
    ~TRig() { CloseLink(Client); }
    TRig(const TRig&) = delete;
    TRig& operator=(const TRig&) = delete;

    // Settings are handed over here, so a test must change the medium, the time-out, the retries
    // or the options before it calls Open.
    bool Open() { return OpenLink(Client, Settings); }
    // The frame of a PDU as this client's medium carries it, for the exchange `ahead` from now
    // (the MBAP transaction id counts exchanges).
    std::string Frame(const std::string& pdu, int ahead = 0) const
    {
        // A separate client does the framing, so that building an expected frame leaves the real
        // client's transaction id alone. Only the medium and the id are carried over: an option
        // such as the reversed CRC is not, and a test that needs it must alter the frame itself.
        THvsModbus c;
        c.Settings.Medium = Settings.Medium;
        // The id moves on by one per exchange. Before a call, 0 means the next exchange and 1 the
        // one after it; after three exchanges, -2 gives the frame of the second and -1 that of the
        // third. The cast keeps the sum within the 16 bits of the field.
        c.TransactionId = uint16_t(Client.TransactionId + ahead);
        return WrapWrittenPdu(c, 1, pdu, nullptr);
    }
    // The frame is built when it is queued, not when it is sent. If several answers are queued for
    // one call that makes several exchanges, each needs its own ahead, or its transaction id would
    // not match over TCP.
    void Answer(const std::string& pdu, int ahead = 0) { S->Replies.push_back(TScriptedReply::Now(Frame(pdu, ahead))); }

    // The order of these members matters. Scope and S are both built from Clock, so Clock must
    // come first; destruction runs the other way round and takes Clock last.
    THvsManualClock Clock;
    THvsScopedClock Scope{Clock.Hooks()};
    std::shared_ptr<TScript> S = std::make_shared<TScript>(Clock);
    THvsModbus Client;
    THvsModbus_Settings Settings;
    std::vector<int> Errors;
};

void AddMedia()
{
    // The column is int, and the enum values are cast to int, because QFETCH demands exactly the
    // type the column was declared with. The tests narrow it to uint8_t when they build the rig.
    QTest::addColumn<int>("medium");
    QTest::newRow("ascii") << int(mdAscii);
    QTest::newRow("rtu") << int(mdRtu);
    QTest::newRow("tcp") << int(mdTcp);
    QTest::newRow("rtu over tcp") << int(mdRtuOverTcp);
}

// Runs one named operation with fixed arguments; the texts describe what came back.
bool RunOperation(TRig& r, const QString& op, QString& result)
{
    // The arguments here belong to the requests in operations_data and to the details in
    // answersThatDoNotFit_data. Changing an address, a count or a value means changing those rows,
    // and RunOperationWith, as well.
    THvsModbus& c = r.Client;
    if (op == "read-coils") {
        // Nine bits need a second byte in the answer. With CD 01, CD is 11001101 and is read from
        // the lowest bit up as 1,0,1,1,0,0,1,1; the lowest bit of 01 is the ninth, which gives
        // "101100111".
        std::vector<uint8_t> bits(9);
        const bool ok = ReadCoils(c, 1, 0x0013, nullptr, bits);
        for (uint8_t b : bits)
            result += QString::number(b);
        return ok;
    }
    if (op == "read-discrete-inputs") {
        std::vector<uint8_t> bits(3);
        const bool ok = ReadDiscreteInputs(c, 1, 0x00C4, nullptr, bits);
        for (uint8_t b : bits)
            result += QString::number(b);
        return ok;
    }
    if (op == "read-input-registers") {
        std::vector<uint16_t> values(2);
        const bool ok = ReadInputRegisters(c, 1, 0x0008, nullptr, values);
        // Each register is printed as four lower-case hex digits with leading zeros, so 0x000A
        // becomes "000a". The expected texts must be written the same way.
        result = QString("%1 %2").arg(values[0], 4, 16, QChar('0')).arg(values[1], 4, 16, QChar('0'));
        return ok;
    }
    // The writes have nothing to hand back, so result stays empty for them and the rows expect an
    // empty text.
    if (op == "write-coil")
        return WriteSingleCoil(c, 1, 0x00AC, nullptr, true);
    if (op == "write-coil-off")
        return WriteSingleCoil(c, 1, 0x00AC, nullptr, false);
    if (op == "write-coils") {
        // Ten coils pack into two bytes, the first coil in the lowest bit: 1,0,1,1,0,0,1,1 sets
        // bits 0, 2, 3, 6 and 7, which is CD, and the remaining 1,0 gives 01.
        const std::vector<uint8_t> bits = {1, 0, 1, 1, 0, 0, 1, 1, 1, 0};
        return WriteMultipleCoils(c, 1, 0x0013, nullptr, bits);
    }
    if (op == "mask-write")
        return MaskWriteRegister(c, 1, 0x0004, nullptr, 0x00F2, 0x0025);
    if (op == "read-write") {
        // Two registers are read and one is written, so that the two counts in the request differ
        // and can't be swapped unnoticed.
        std::vector<uint16_t> read(2);
        const std::vector<uint16_t> write = {0x00FF};
        const bool ok = ReadWriteMultipleRegisters(c, 1, 0x0003, 0x000E, nullptr, read, write);
        result = QString("%1 %2").arg(read[0], 4, 16, QChar('0')).arg(read[1], 4, 16, QChar('0'));
        return ok;
    }
    if (op == "server-id") {
        std::string data;
        const bool ok = ReportServerId(c, 1, nullptr, data);
        result = QByteArray::fromStdString(data).toHex();
        return ok;
    }
    if (op == "diagnostics-echo")
        return DiagnosticsEcho(c, 1, nullptr, FromHex("A537"));
    if (op == "device-id" || op == "device-id-object") {
        THvsModbus_DeviceIdentification id;
        const bool ok = op == "device-id" ? ReadDeviceIdentification(c, 1, diBasic, 0, nullptr, id)
                                          : ReadDeviceIdentification(c, 1, diObject, 5, nullptr, id);
        // The text starts with the conformity level in hex, then has one " id=value" per object in
        // the order received, as in "1 0=abc 1=xy 2=z".
        result = QString::number(id.Conformity, 16);
        for (const auto& o : id.Objects)
            result += QString(" %1=%2").arg(o.Id).arg(QString::fromStdString(o.Value));
        return ok;
    }
    // qFatal ends the program, so a misspelt name in a row can't pass for an operation that
    // returned false, and control does not run off the end of a bool function.
    qFatal("no operation %s", qPrintable(op));
}

// The same operation with the caller's options (the ones that take none above).
bool RunOperationWith(TRig& r, const QString& op, THvsModbus_Options* options)
{
    THvsModbus& c = r.Client;
    // The sizes must be those RunOperation uses, 9 coils or 3 inputs, since the same scripted
    // answer is judged against the count asked for. What is read is thrown away; callers look only
    // at the return value and the rig.
    std::vector<uint8_t> bits(op == "read-coils" ? 9 : 3);
    std::vector<uint16_t> values(2);
    std::string data;
    THvsModbus_DeviceIdentification id;
    if (op == "read-coils")
        return ReadCoils(c, 1, 0x0013, options, bits);
    if (op == "read-discrete-inputs")
        return ReadDiscreteInputs(c, 1, 0x00C4, options, bits);
    if (op == "read-input-registers")
        return ReadInputRegisters(c, 1, 0x0008, options, values);
    if (op == "write-coil" || op == "write-coil-off")
        return WriteSingleCoil(c, 1, 0x00AC, options, op == "write-coil");
    if (op == "write-coils") {
        const std::vector<uint8_t> written = {1, 0, 1, 1, 0, 0, 1, 1, 1, 0};
        return WriteMultipleCoils(c, 1, 0x0013, options, written);
    }
    if (op == "mask-write")
        return MaskWriteRegister(c, 1, 0x0004, options, 0x00F2, 0x0025);
    if (op == "read-write") {
        const std::vector<uint16_t> write = {0x00FF};
        return ReadWriteMultipleRegisters(c, 1, 0x0003, 0x000E, options, values, write);
    }
    if (op == "server-id")
        return ReportServerId(c, 1, options, data);
    if (op == "diagnostics-echo")
        return DiagnosticsEcho(c, 1, options, FromHex("A537"));
    if (op == "device-id")
        return ReadDeviceIdentification(c, 1, diBasic, 0, options, id);
    if (op == "device-id-object")
        return ReadDeviceIdentification(c, 1, diObject, 5, options, id);
    qFatal("no operation %s", qPrintable(op));
}

}   // namespace

// Qt Test runs the private slots in the order declared here. A slot whose name ends in _data is
// not a test itself: it runs before the slot of the same name without the ending and supplies its
// rows.
class TstFunctionsScripted : public QObject {
    Q_OBJECT

private slots:
    void receivedDataLength();
    void operations_data();
    void operations();
    void bitCounts_data();
    void bitCounts();
    void writeCoilsPacking();
    void argumentLimits_data();
    void argumentLimits();
    void answersThatDoNotFit_data();
    void answersThatDoNotFit();
    void sideEffectDiagnosticsNotRetried_data();
    void sideEffectDiagnosticsNotRetried();
    void exceptionReachesHook();
    void functionCodeOverride_data();
    void functionCodeOverride();
    void deviceIdFollowsAcrossExchanges_data();
    void deviceIdFollowsAcrossExchanges();
    void deviceIdMoreFollowsNeverEnds_data();
    void deviceIdMoreFollowsNeverEnds();
    void deviceIdObjectById();
    void deviceIdAnswerParse_data();
    void deviceIdAnswerParse();
    void ownLengthEndsTcpWait_data();
    void ownLengthEndsTcpWait();
    void ownLengthEndsSerialWait_data();
    void ownLengthEndsSerialWait();
};

// The length asked for is that of the data behind the function code, without address or checksum.
// For RTU, 01 11 | 03 01 00 FF | AA AA is 8 bytes less 2 in front and 2 behind, which leaves 4.
void TstFunctionsScripted::receivedDataLength()
{
    THvsModbus c;
    c.Settings.Medium = mdRtu;
    QCOMPARE(ReceivedDataLength(c, FromHex("0111030100FFAAAA")), std::size_t(4));
    // With only address and function there is less than the checksum would take, so the length
    // must come out as 0 and not wrap round below zero.
    QCOMPARE(ReceivedDataLength(c, FromHex("0111")), std::size_t(0));
    c.Settings.Medium = mdRtuOverTcp;
    QCOMPARE(ReceivedDataLength(c, FromHex("01110100AAAA")), std::size_t(2));
    // The MBAP length 6 counts the unit id and the function too, so 4 bytes of data are announced
    // although just one, 03, is there.
    c.Settings.Medium = mdTcp;
    // The MBAP length decides, not what has come.
    QCOMPARE(ReceivedDataLength(c, FromHex("000000000006011103")), std::size_t(4));
    // Four bytes end before the length field of the MBAP header, so there is nothing to go by and
    // the result is 0.
    QCOMPARE(ReceivedDataLength(c, FromHex("00000000")), std::size_t(0));
    c.Settings.Medium = mdAscii;
    // The hex pairs are address 01, function 11, data 01 AA and LRC FF. The right LRC would be 43,
    // so this shows that the length is worked out without checking the checksum.
    QCOMPARE(ReceivedDataLength(c, ":011101AAFF\r\n"), std::size_t(2));
    QCOMPARE(ReceivedDataLength(c, ":0111"), std::size_t(0));
    // With this medium value one of the three bytes is not data; no checksum is taken off the end.
    c.Settings.Medium = 3;
    QCOMPARE(ReceivedDataLength(c, FromHex("110100")), std::size_t(2));
}

void TstFunctionsScripted::operations_data()
{
    // Request and answer are bare PDUs in hex, from the function code on. The test wraps them for
    // the medium, so one row text serves all four framings.
    QTest::addColumn<int>("medium");
    QTest::addColumn<QString>("op");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("result");

    struct TRow {
        const char* Op;
        const char* Request;
        const char* Answer;
        const char* Result;
    };
    // The PDUs of the protocol's own examples where it has them.
    const TRow rows[] = {
        {"read-coils", "0100130009", "0102CD01", "101100111"},
        {"read-discrete-inputs", "0200C40003", "020105", "101"},
        {"read-input-registers", "0400080002", "0404000A1234", "000a 1234"},
        {"write-coil", "0500ACFF00", "0500ACFF00", ""},
        {"write-coil-off", "0500AC0000", "0500AC0000", ""},
        {"write-coils", "0F0013000A02CD01", "0F0013000A", ""},
        {"mask-write", "16000400F20025", "16000400F20025", ""},
        {"read-write", "1700030002000E00010200FF", "170400FE0ACD", "00fe 0acd"},
        {"server-id", "11", "110301FF41", "01ff41"},
        {"diagnostics-echo", "080000A537", "080000A537", ""},
        {"device-id", "2B0E0100",
         "2B0E0101000003000361626301027879"
         "02017A",
         "1 0=abc 1=xy 2=z"},
        {"device-id-object", "2B0E0405", "2B0E04010000010501 61", "1 5=a"},
    };
    const std::pair<const char*, int> media[] = {{"ascii", mdAscii},
                                                 {"rtu", mdRtu},
                                                 {"tcp", mdTcp},
                                                 {"rtu over tcp", mdRtuOverTcp}};
    // Each of the 12 operations is crossed with each of the 4 media, which makes 48 rows, named
    // like "read-coils ascii".
    for (const auto& [name, medium] : media)
        for (const TRow& row : rows)
            QTest::addRow("%s %s", row.Op, name)
                << medium << row.Op << QByteArray(row.Request) << QByteArray(row.Answer) << row.Result;
}

void TstFunctionsScripted::operations()
{
    QFETCH(int, medium);
    QFETCH(QString, op);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);
    QFETCH(QString, result);
    TRig r{uint8_t(medium)};
    QVERIFY(r.Open());
    // This must be built before the operation runs: the exchange moves the transaction id on, and
    // a frame built afterwards would carry the next one over TCP.
    const std::string expectedFrame = r.Frame(FromHex(request.constData()));
    r.Answer(FromHex(answer.replace(" ", "").constData()));
    QString got;
    QVERIFY2(RunOperation(r, op, got), qPrintable(QString("code %1").arg(r.Client.LastResult)));
    // A single write shows that the first answer was accepted and that nothing was asked again.
    // The frames are compared as hex so that a failure prints readable bytes.
    QCOMPARE(r.S->Writes.size(), std::size_t(1));
    QCOMPARE(QByteArray::fromStdString(r.S->Writes[0]).toHex(), QByteArray::fromStdString(expectedFrame).toHex());
    QCOMPARE(got, result);
    QVERIFY(r.Errors.empty());
}

void TstFunctionsScripted::bitCounts_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("inputs");
    // 1 leaves most of a byte unused, 8 fills one exactly, 9 spills a single bit into a second,
    // and 2000 is the most one request may ask for, 250 bytes.
    for (int n : {1, 8, 9, 2000}) {
        QTest::addRow("coils %d", n) << n << false;
        QTest::addRow("inputs %d", n) << n << true;
    }
}

void TstFunctionsScripted::bitCounts()
{
    QFETCH(int, count);
    QFETCH(bool, inputs);
    TRig r(mdTcp);
    QVERIFY(r.Open());
    // Bit i is set when i % 3 == 0, so every byte and the bit order inside it show.
    const int bytes = (count + 7) / 8;
    // The answer is built by hand as function code, byte count and packed bits. The largest byte
    // count here is 250, which still fits the one byte it has.
    std::string pdu(1, char(inputs ? 2 : 1));
    pdu += char(bytes);
    for (int b = 0; b < bytes; ++b) {
        uint8_t v = 0;
        // The second condition leaves the bits beyond count at zero in the last byte. For count 9,
        // bits 0, 3 and 6 make the first byte 49, and bit 8 is not a multiple of 3, so the second
        // is 00.
        for (int k = 0; k < 8 && b * 8 + k < count; ++k)
            if ((b * 8 + k) % 3 == 0)
                v |= uint8_t(1u << k);
        pdu += char(v);
    }
    r.Answer(pdu);
    // The 7 is a value no decoded bit can have, so an element the call fails to fill in shows up
    // in the comparison below.
    std::vector<uint8_t> bits(std::size_t(count), 7);
    QVERIFY(inputs ? ReadDiscreteInputs(r.Client, 1, 100, nullptr, bits) : ReadCoils(r.Client, 1, 100, nullptr, bits));
    for (int i = 0; i < count; ++i)
        QCOMPARE(int(bits[std::size_t(i)]), i % 3 == 0 ? 1 : 0);
    // The request carries the count; the answer's byte count is whole bytes.
    const std::string& w = r.S->Writes[0];
    // In the TCP frame the 7 bytes of the MBAP header come first, then the function at 7, the
    // start address at 8 and 9, and the count at 10 and 11.
    QCOMPARE(int(MakeWord(uint8_t(w[10]), uint8_t(w[11]))), count);
    QCOMPARE(int(uint8_t(pdu[1])), bytes);
}

void TstFunctionsScripted::writeCoilsPacking()
{
    TRig r(mdRtu);
    QVERIFY(r.Open());
    // 1968 coils are the most one request may write and fill 246 bytes exactly, so no padding bits
    // are involved.
    std::vector<uint8_t> bits(1968);
    // Steps of 5 against bytes of 8 bits give five different byte patterns in turn, so a reversed
    // bit order or a shifted byte can't match by chance.
    for (std::size_t i = 0; i < bits.size(); i += 5)
        bits[i] = 1;
    // The answer echoes start 0000 and quantity 07B0, which is 1968; another quantity would fail
    // the call as a differing echo.
    r.Answer(FromHex("0F000007B0"));
    QVERIFY(WriteMultipleCoils(r.Client, 1, 0, nullptr, bits));
    const std::string& w = r.S->Writes[0];
    // Address, function, start, count, byte count 246, 246 bytes, CRC.
    QCOMPARE(w.size(), std::size_t(1 + 1 + 4 + 1 + 246 + 2));
    QCOMPARE(int(uint8_t(w[6])), 246);
    // The packed bits start at byte 7 of the RTU frame, behind the byte count at 6. Coil 10, for
    // instance, is looked for in byte 7 + 1 as bit 2.
    for (std::size_t i = 0; i < bits.size(); ++i)
        QCOMPARE(int((uint8_t(w[7 + i / 8]) >> (i % 8)) & 1), int(bits[i]));
}

void TstFunctionsScripted::argumentLimits_data()
{
    // The text is a call name and one or two numbers, which the test takes apart. Limits are tried
    // on both sides where there is room: the largest allowed value is sent, and the one above it
    // is refused before anything reaches the transport.
    QTest::addColumn<QString>("call");
    QTest::addColumn<bool>("sends");
    QTest::newRow("coils 0") << "coils 0" << false;
    QTest::newRow("coils 2000") << "coils 2000" << true;
    QTest::newRow("coils 2001") << "coils 2001" << false;
    QTest::newRow("inputs 2001") << "inputs 2001" << false;
    QTest::newRow("input registers 0") << "inputregs 0" << false;
    QTest::newRow("input registers 125") << "inputregs 125" << true;
    QTest::newRow("input registers 126") << "inputregs 126" << false;
    QTest::newRow("write coils 0") << "writecoils 0" << false;
    QTest::newRow("write coils 1968") << "writecoils 1968" << true;
    QTest::newRow("write coils 1969") << "writecoils 1969" << false;
    QTest::newRow("read-write read 0") << "rw 0 1" << false;
    QTest::newRow("read-write read 126") << "rw 126 1" << false;
    QTest::newRow("read-write write 0") << "rw 1 0" << false;
    QTest::newRow("read-write write 122") << "rw 1 122" << false;
    // Both maxima at once. The written part sets the tighter limit: 1 function byte, 8 bytes of
    // addresses and counts, 1 byte count and 242 bytes of data make 252, and a 122nd register
    // would take it past the 253 bytes a PDU may have.
    QTest::newRow("read-write 125 121") << "rw 125 121" << true;
    // Function code, two bytes of sub-function and 250 bytes of data make exactly 253, the largest
    // PDU.
    QTest::newRow("diagnostics 250") << "diag 250" << true;
    QTest::newRow("diagnostics 251") << "diag 251" << false;
    // The read codes run from 1 to 4, so 0 and 5 are the nearest values outside on either side.
    QTest::newRow("device id code 0") << "devid 0" << false;
    QTest::newRow("device id code 5") << "devid 5" << false;
}

void TstFunctionsScripted::argumentLimits()
{
    QFETCH(QString, call);
    QFETCH(bool, sends);
    TRig r(mdRtu);
    QVERIFY(r.Open());
    const QStringList p = call.split(' ');
    const std::size_t a = std::size_t(p.value(1).toInt());
    // QStringList::value gives an empty string past the end of the list, which converts to 0, so
    // calls with a single number need no case of their own.
    const std::size_t b = std::size_t(p.value(2).toInt());
    // Starting from true means that a call text matching none of the branches fails the
    // QVERIFY(!ok) below and isn't taken for a refusal.
    bool ok = true;
    if (p[0] == "coils" || p[0] == "inputs") {
        std::vector<uint8_t> bits(a);
        ok = p[0] == "coils" ? ReadCoils(r.Client, 1, 0, nullptr, bits)
                             : ReadDiscreteInputs(r.Client, 1, 0, nullptr, bits);
    } else if (p[0] == "inputregs") {
        std::vector<uint16_t> v(a);
        ok = ReadInputRegisters(r.Client, 1, 0, nullptr, v);
    } else if (p[0] == "writecoils") {
        std::vector<uint8_t> bits(a);
        ok = WriteMultipleCoils(r.Client, 1, 0, nullptr, bits);
    } else if (p[0] == "rw") {
        std::vector<uint16_t> rd(a), wr(b);
        ok = ReadWriteMultipleRegisters(r.Client, 1, 0, 0, nullptr, rd, wr);
    } else if (p[0] == "diag") {
        ok = DiagnosticsEcho(r.Client, 1, nullptr, std::string(a, 'x'));
    } else if (p[0] == "devid") {
        THvsModbus_DeviceIdentification id;
        ok = ReadDeviceIdentification(r.Client, 1, THvsModbus_DeviceIdCode(a), 0, nullptr, id);
    }
    // No answer is scripted: false either way, but only a call within the limits is sent.
    QVERIFY(!ok);
    // A call within the limits is written once, gets no answer and reports one error to the hook.
    // A refused one writes nothing, does not call the hook and leaves LastResult at meNone, so its
    // false return is the caller's only sign.
    QCOMPARE(r.S->Writes.size(), std::size_t(sends ? 1 : 0));
    QCOMPARE(r.Errors.size(), std::size_t(sends ? 1 : 0));
    if (!sends)
        QCOMPARE(r.Client.LastResult, meNone);
}

void TstFunctionsScripted::answersThatDoNotFit_data()
{
    // The third column is the exact text expected in LastAnswerDetail. The frames get a correct
    // checksum from the rig, so it is the content alone that makes these answers fail.
    QTest::addColumn<QString>("op");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("detail");
    // A sound frame whose content does not fit the request fails the exchange as an improperly
    // formatted response, and the owner learns what differs.
    QTest::newRow("coils byte count says 1 for 9 bits")
        << "read-coils" << QByteArray("0101CD01") << "byte count 1 received, 2 asked for";
    // Nine coils need (9 + 7) / 8 = 2 bytes. Two do follow here, so the byte count is judged
    // against the request even where the data itself would suffice.
    QTest::newRow("coils byte count says 3")
        << "read-coils" << QByteArray("0103CD01") << "byte count 3 received, 2 asked for";
    QTest::newRow("inputs byte count 0") << "read-discrete-inputs" << QByteArray("020005")
                                         << "byte count 0 received, 1 asked for";
    QTest::newRow("input registers byte count 3")
        << "read-input-registers" << QByteArray("0403000A1234") << "byte count 3 received, 4 asked for";
    QTest::newRow("coil echo differs in value")
        << "write-coil" << QByteArray("0500AC0000") << "echo differs: value FF00 sent, 0000 received";
    QTest::newRow("coil echo differs in address")
        << "write-coil" << QByteArray("0500ADFF00") << "echo differs: address 00AC sent, 00AD received";
    QTest::newRow("coil off echoed on") << "write-coil-off" << QByteArray("0500ACFF00")
                                        << "echo differs: value 0000 sent, FF00 received";
    QTest::newRow("write coils other start")
        << "write-coils" << QByteArray("0F0014000A") << "echo differs: address 0013 sent, 0014 received";
    QTest::newRow("write coils other count")
        << "write-coils" << QByteArray("0F00130009") << "echo differs: quantity 000A sent, 0009 received";
    QTest::newRow("mask echo differs") << "mask-write" << QByteArray("16000400F20026")
                                       << "echo differs: or mask 0025 sent, 0026 received";
    QTest::newRow("read-write byte count 2")
        << "read-write" << QByteArray("170200FE0ACD") << "byte count 2 received, 4 asked for";
    // The length of a server id isn't known in advance, so its byte count can be checked only
    // against the bytes that came: 01 FF 41 is 3, and both 4 and 2 are refused.
    QTest::newRow("server id byte count lies high")
        << "server-id" << QByteArray("110401FF41") << "byte count 4 received, 3 bytes follow it";
    QTest::newRow("server id byte count lies low")
        << "server-id" << QByteArray("110201FF41") << "byte count 2 received, 3 bytes follow it";
    QTest::newRow("diagnostics echo differs")
        << "diagnostics-echo" << QByteArray("080000A538") << "echo differs: data A537 sent, A538 received";
    QTest::newRow("diagnostics other sub-function")
        << "diagnostics-echo" << QByteArray("080001A537") << "echo differs: sub-function 0000 sent, 0001 received";
    // Object 00 claims 5 bytes of value, but only 61 62 are left in the answer.
    QTest::newRow("device id object past the end")
        << "device-id" << QByteArray("2B0E010100000100056162") << "the answer ends inside object 1 of 1";
    // The one object announced ends with 61, which leaves 7A over; bytes that belong to no object
    // make the answer unfit as well.
    QTest::newRow("device id bytes after the objects") << "device-id" << QByteArray("2B0E01010000010001617A")
                                                       << "the answer goes on for 1 bytes after the last object";
    QTest::newRow("device id fewer objects than said")
        << "device-id" << QByteArray("2B0E0101000002000161") << "the answer ends inside object 2 of 2";
    QTest::newRow("device id other read code")
        << "device-id" << QByteArray("2B0E02010000010001 61") << "read code 02 received, 01 asked for";
    QTest::newRow("device id other MEI type")
        << "device-id" << QByteArray("2B0D0101000001000161") << "MEI type 0D received, 0E asked for";
    // The byte after the conformity level says whether more follows. Only 00 and FF have a meaning
    // there, so 01 is refused and not read as true.
    QTest::newRow("device id more follows 01")
        << "device-id" << QByteArray("2B0E0101010001000161") << "more follows 01, neither 00 nor FF";
    QTest::newRow("device id other object than asked")
        << "device-id-object" << QByteArray("2B0E04010000010601 61") << "object 06 received, 05 asked for";
    QTest::newRow("device id two objects for one")
        << "device-id-object" << QByteArray("2B0E040100000205016106016 2") << "2 objects received, one asked for";
}

void TstFunctionsScripted::answersThatDoNotFit()
{
    QFETCH(QString, op);
    QFETCH(QByteArray, answer);
    QFETCH(QString, detail);
    const std::string pdu = FromHex(answer.replace(" ", "").constData());
    for (int medium : {int(mdAscii), int(mdRtu), int(mdTcp), int(mdRtuOverTcp)}) {
        TRig r{uint8_t(medium)};
        // Three attempts are allowed so that the single write seen below proves something: an
        // answer of bad format isn't asked for again unless the caller's options say so.
        r.Settings.Retries = 3;
        QVERIFY(r.Open());
        std::vector<std::string> messages;
        // This replaces the rig's hook to catch the message text too. It still fills r.Errors and
        // aborts, so the checks on the error count hold as before.
        r.Client.OnError = [&](THvsModbus_Error code, const std::string& message, bool, THvsModbus_ErrorAction& a) {
            r.Errors.push_back(code);
            messages.push_back(message);
            a = eaAbort;
        };
        // Asked at once, as any failed check of the answer is.
        r.Answer(pdu);
        QString got;
        QVERIFY(!RunOperation(r, op, got));
        QCOMPARE(r.S->Writes.size(), std::size_t(1));
        QCOMPARE(r.Errors, std::vector<int>{meBadFormat});
        QCOMPARE(r.Client.LastResult, meBadFormat);
        QCOMPARE(QString::fromStdString(r.Client.LastAnswerDetail), detail);
        QCOMPARE(QString::fromStdString(messages.front()), "Improperly formatted response. (" + detail + ")");

        // A caller that retries every error retries this one too, up to the limit, and is told of
        // the last attempt only. (The attempts of one exchange share its transaction id.)
        r.Errors.clear();
        THvsModbus_Options o;
        o.RetryEveryError = true;
        // One answer per attempt is needed; with fewer, the last attempts would end in a time-out
        // and not in meBadFormat.
        for (int attempt = 0; attempt < 3; ++attempt)
            r.Answer(pdu);
        QVERIFY(!RunOperationWith(r, op, &o));
        // One write from the first call and three from this one. The hook's list was cleared in
        // between, so its single entry belongs to the third attempt.
        QCOMPARE(r.S->Writes.size(), std::size_t(4));
        QCOMPARE(r.Errors, std::vector<int>{meBadFormat});
    }
}

void TstFunctionsScripted::sideEffectDiagnosticsNotRetried_data()
{
    // The request is sub-function and data in hex, without the function code. All rows run with
    // three attempts allowed and every error retried.
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("writes");
    QTest::newRow("0000 return query data") << QByteArray("0000A537") << 3;
    // A lost answer doesn't tell whether the device acted. Repeating a restart or clearing the
    // counters again could act twice, so these go out once even though the caller asked for
    // retries; an echo of data has no such effect and is sent three times.
    QTest::newRow("0001 restart communications") << QByteArray("0001FF00") << 1;
    QTest::newRow("000A clear counters") << QByteArray("000A0000") << 1;
}

void TstFunctionsScripted::sideEffectDiagnosticsNotRetried()
{
    QFETCH(QByteArray, request);
    QFETCH(int, writes);
    for (int medium : {int(mdRtu), int(mdTcp)}) {
        TRig r{uint8_t(medium)};
        r.Settings.Retries = 3;
        QVERIFY(r.Open());
        THvsModbus_Options o;
        o.RetryEveryError = true;
        std::string data;
        // A silent device: each attempt times out.
        QCOMPARE(Transact(r.Client, 1, 8, FromHex(request.constData()), 4, data, &o), meNoResponse);
        QCOMPARE(r.S->Writes.size(), std::size_t(writes));
    }
}

void TstFunctionsScripted::exceptionReachesHook()
{
    TRig r(mdRtu);
    QVERIFY(r.Open());
    // An exception answers with the function code plus 80 and one byte of reason: 81 is function
    // 01, and 02 an illegal address. Below, AB stands for 2B and 91 for 11, both with reason 01,
    // illegal function.
    r.Answer(FromHex("8102"));
    std::vector<uint8_t> bits(8);
    QVERIFY(!ReadCoils(r.Client, 1, 0, nullptr, bits));
    QCOMPARE(r.Errors, std::vector<int>{meIllegalAddress});
    // An exception to a variable-length request is read as such too.
    TRig t(mdTcp);
    QVERIFY(t.Open());
    t.Answer(FromHex("AB01"));
    THvsModbus_DeviceIdentification id;
    QVERIFY(!ReadDeviceIdentification(t.Client, 1, diBasic, 0, nullptr, id));
    QCOMPARE(t.Errors, std::vector<int>{meIllegalFunction});
    TRig s(mdRtu);
    QVERIFY(s.Open());
    s.Answer(FromHex("9101"));
    std::string data;
    QVERIFY(!ReportServerId(s.Client, 1, nullptr, data));
    QCOMPARE(s.Errors, std::vector<int>{meIllegalFunction});
}

void TstFunctionsScripted::functionCodeOverride_data()
{
    // The answers carry the overriding code, not the operation's usual one: 65 is 41 in hex, 100
    // is 64 and 44 is 2C. The rest of each PDU keeps the layout of the operation that was called.
    QTest::addColumn<QString>("op");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("coils as inputs") << "read-coils" << 2 << QByteArray("0202CD01");
    QTest::newRow("input registers as holding") << "read-input-registers" << 3 << QByteArray("0304000A1234");
    QTest::newRow("write coil as 65") << "write-coil" << 65 << QByteArray("4100ACFF00");
    QTest::newRow("server id as 100") << "server-id" << 100 << QByteArray("640301FF41");
    QTest::newRow("device id as 44") << "device-id" << 44 << QByteArray("2C0E0101000001000161");
    QTest::newRow("discrete inputs as coils") << "read-discrete-inputs" << 1 << QByteArray("010105");
    QTest::newRow("write coils as 66") << "write-coils" << 66 << QByteArray("420013000A");
    QTest::newRow("mask write as 67") << "mask-write" << 67 << QByteArray("43000400F20025");
    QTest::newRow("read-write as 68") << "read-write" << 68 << QByteArray("440400FE0ACD");
    QTest::newRow("diagnostics as 69") << "diagnostics-echo" << 69 << QByteArray("450000A537");
}

void TstFunctionsScripted::functionCodeOverride()
{
    QFETCH(QString, op);
    QFETCH(int, code);
    QFETCH(QByteArray, answer);
    for (int medium : {int(mdAscii), int(mdRtu), int(mdTcp), int(mdRtuOverTcp)}) {
        TRig r{uint8_t(medium)};
        QVERIFY(r.Open());
        r.Answer(FromHex(answer.constData()));
        THvsModbus_Options o;
        // The option changes the code that is sent and the one expected back; packing and checking
        // still follow the function called, as the compared values show for several operations.
        o.FunctionCode = uint8_t(code);
        THvsModbus& c = r.Client;
        bool ok = false;
        if (op == "read-coils") {
            std::vector<uint8_t> bits(9);
            ok = ReadCoils(c, 1, 0x0013, &o, bits);
        } else if (op == "read-input-registers") {
            std::vector<uint16_t> v(2);
            ok = ReadInputRegisters(c, 1, 8, &o, v);
            QCOMPARE(v[1], uint16_t(0x1234));
        } else if (op == "write-coil") {
            ok = WriteSingleCoil(c, 1, 0x00AC, &o, true);
        } else if (op == "server-id") {
            std::string data;
            ok = ReportServerId(c, 1, &o, data);
        } else if (op == "read-discrete-inputs") {
            std::vector<uint8_t> bits(3);
            ok = ReadDiscreteInputs(c, 1, 0x00C4, &o, bits);
            QCOMPARE(bits, (std::vector<uint8_t>{1, 0, 1}));
        } else if (op == "write-coils") {
            const std::vector<uint8_t> bits = {1, 0, 1, 1, 0, 0, 1, 1, 1, 0};
            ok = WriteMultipleCoils(c, 1, 0x0013, &o, bits);
        } else if (op == "mask-write") {
            ok = MaskWriteRegister(c, 1, 0x0004, &o, 0x00F2, 0x0025);
        } else if (op == "read-write") {
            std::vector<uint16_t> read(2);
            const std::vector<uint16_t> write = {0x00FF};
            ok = ReadWriteMultipleRegisters(c, 1, 0x0003, 0x000E, &o, read, write);
            QCOMPARE(read[1], uint16_t(0x0ACD));
        } else if (op == "diagnostics-echo") {
            ok = DiagnosticsEcho(c, 1, &o, FromHex("A537"));
        } else {
            THvsModbus_DeviceIdentification id;
            ok = ReadDeviceIdentification(c, 1, diBasic, 0, &o, id);
        }
        QVERIFY2(ok, qPrintable(QString("medium %1 code %2").arg(medium).arg(c.LastResult)));
        std::string written = r.S->Writes[0];
        // The ASCII frame is text, so it is decoded to bytes first. After that the function code
        // stands behind the one address byte as in RTU, and behind the 7 bytes of the MBAP header
        // for TCP.
        if (medium == mdAscii) {
            std::string binary;
            QVERIFY(DecodeAscii(written, binary));
            written = binary;
        }
        QCOMPARE(int(uint8_t(written[medium == mdTcp ? 7 : 1])), code);
    }
}

void TstFunctionsScripted::deviceIdFollowsAcrossExchanges_data() { AddMedia(); }

void TstFunctionsScripted::deviceIdFollowsAcrossExchanges()
{
    QFETCH(int, medium);
    TRig r{uint8_t(medium)};
    QVERIFY(r.Open());
    // Regular category in three answers: 0..2, then 3..4, then 0x80 by the device's choice.
    r.Answer(FromHex("2B0E0282FF0303"
                     "000141"
                     "01024242"
                     "0201 43"),
             0);
    // FF says that more follows and 80 names the next object to ask for. A jump from 04 to 80 is
    // accepted, because the next object only has to lie further on.
    r.Answer(FromHex("2B0E0282FF8002"
                     "030144"
                     "040145"),
             1);
    // The 00 after the conformity level ends the chain, so the call returns after this third
    // exchange with 3 + 2 + 1 = 6 objects.
    r.Answer(FromHex("2B0E028200000180 0146"), 2);
    THvsModbus_DeviceIdentification id;
    QVERIFY2(ReadDeviceIdentification(r.Client, 1, diRegular, 0, nullptr, id),
             qPrintable(QString("code %1").arg(r.Client.LastResult)));
    QCOMPARE(r.S->Writes.size(), std::size_t(3));
    QCOMPARE(id.Conformity, uint8_t(0x82));
    QCOMPARE(id.Objects.size(), std::size_t(6));
    QCOMPARE(int(id.Objects[5].Id), 0x80);
    QCOMPARE(id.Objects[1].Value, std::string("BB"));
    // Each request after the first asks from the object the last answer named.
    QCOMPARE(QByteArray::fromStdString(r.S->Writes[1]).toHex(),
             QByteArray::fromStdString(r.Frame(FromHex("2B0E0203"), -2)).toHex());
    // Three exchanges are over by now, so -1 leads back to the transaction id of the last request,
    // as -2 did for the one before it.
    QCOMPARE(QByteArray::fromStdString(r.S->Writes[2]).toHex(),
             QByteArray::fromStdString(r.Frame(FromHex("2B0E0280"), -1)).toHex());
}

void TstFunctionsScripted::deviceIdMoreFollowsNeverEnds_data()
{
    // Without climbing, each answer names object 0 again, the one just asked for. With climbing,
    // each names one further on, so progress alone doesn't end the chain and a cap on exchanges
    // has to.
    QTest::addColumn<bool>("climbs");
    QTest::newRow("names the same object") << false;
    QTest::newRow("names the next object for ever") << true;
}

void TstFunctionsScripted::deviceIdMoreFollowsNeverEnds()
{
    QFETCH(bool, climbs);
    TRig r(mdTcp);
    QVERIFY(r.Open());
    // More answers are queued than the cap lets the client use. If they ran out first, the failure
    // would be a time-out and would show up in Errors.
    for (int k = 0; k < 300; ++k) {
        std::string pdu = FromHex("2B0E0301FF");
        pdu += char(climbs ? k + 1 : 0);
        pdu += FromHex("01");
        // Each answer holds a single object whose id is k and whose value is one character, so the
        // number of objects kept equals the number of exchanges made.
        pdu += char(k);
        pdu += FromHex("0158");
        r.Answer(pdu, k);
    }
    THvsModbus_DeviceIdentification id;
    QVERIFY(!ReadDeviceIdentification(r.Client, 1, diExtended, 0, nullptr, id));
    QVERIFY(r.S->Writes.size() <= std::size_t(MaxDeviceIdExchanges));
    QCOMPARE(r.S->Writes.size(), std::size_t(climbs ? MaxDeviceIdExchanges : 1));
    // What came before the refusal stays in the record.
    QCOMPARE(id.Objects.size(), r.S->Writes.size());
    // Giving up on the chain is told by the false return alone; the hook isn't called, since every
    // exchange in itself went well.
    QVERIFY(r.Errors.empty());
}

void TstFunctionsScripted::deviceIdObjectById()
{
    TRig r(mdRtu);
    QVERIFY(r.Open());
    r.Answer(FromHex("2B0E04830000018103585959"));
    THvsModbus_DeviceIdentification id;
    QVERIFY(ReadDeviceIdentification(r.Client, 1, diObject, 0x81, nullptr, id));
    // After one exchange -1 names the request just sent. An RTU frame has no transaction id, so
    // the shift changes nothing here, but it keeps the form used for the other media.
    QCOMPARE(QByteArray::fromStdString(r.S->Writes[0]).toHex(),
             QByteArray::fromStdString(r.Frame(FromHex("2B0E0481"), -1)).toHex());
    QCOMPARE(id.Objects.size(), std::size_t(1));
    QCOMPARE(id.Objects[0].Value, std::string("XYY"));
    // One object by id never goes on.
    r.Answer(FromHex("2B0E0483FF82018103585959"));
    QVERIFY(!ReadDeviceIdentification(r.Client, 1, diObject, 0x81, nullptr, id));
    // Two writes in all, one per call: the claim that more follows makes the second call fail and
    // isn't followed up with a further request.
    QCOMPARE(r.S->Writes.size(), std::size_t(2));
}

void TstFunctionsScripted::deviceIdAnswerParse_data()
{
    // The data starts at the MEI type 0E, without the function code 2B. The fixed header is six
    // bytes, the last being the number of objects, and each object adds an id, a length and its
    // value.
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("fits");
    QTest::addColumn<int>("objects");
    QTest::newRow("no objects") << QByteArray("0E0101000000") << true << 0;
    QTest::newRow("empty value") << QByteArray("0E010100000100 00") << true << 1;
    QTest::newRow("short header") << QByteArray("0E01010000") << false << 0;
    // The header promises one object, but only its id is there. The length byte must be checked
    // for before it is read.
    QTest::newRow("object id only") << QByteArray("0E010100000100") << false << 0;
    // The length FF is the largest the byte can hold, with a single byte of value behind it. A sum
    // of position and length kept in 8 bits would wrap and let this pass.
    QTest::newRow("length 255 past end") << QByteArray("0E01010000010 0FF41") << false << 0;
}

void TstFunctionsScripted::deviceIdAnswerParse()
{
    QFETCH(QByteArray, data);
    QFETCH(bool, fits);
    QFETCH(int, objects);
    THvsModbus_DeviceIdentification id;
    bool more = true;
    uint8_t next = 9;
    QCOMPARE(ParseDeviceIdAnswer(FromHex(data.replace(" ", "").constData()), diBasic, id, more, next), fits);
    QCOMPARE(int(id.Objects.size()), objects);
}

void TstFunctionsScripted::ownLengthEndsTcpWait_data()
{
    QTest::addColumn<int>("medium");
    QTest::addColumn<bool>("reverseCrc");
    QTest::newRow("tcp") << int(mdTcp) << false;
    QTest::newRow("rtu over tcp") << int(mdRtuOverTcp) << false;
    QTest::newRow("rtu over tcp, reverse crc") << int(mdRtuOverTcp) << true;
}

// Over TCP an answer of its own length ends the wait when it is whole (by its MBAP length, or
// by its checksum for RTU frames), not at the time-out; the manual clock tells.
void TstFunctionsScripted::ownLengthEndsTcpWait()
{
    QFETCH(int, medium);
    QFETCH(bool, reverseCrc);
    TRig r{uint8_t(medium)};
    r.Settings.ResponseTimeout = 1000;
    // This has to be set before Open, which hands the settings to the client.
    if (reverseCrc)
        r.Settings.Options = OptionBit(moReverseCrc);
    QVERIFY(r.Open());
    std::string answer = r.Frame(FromHex("110301FF41"));
    if (reverseCrc && medium == mdRtuOverTcp) {
        // Frame doesn't carry the options over, so the two CRC bytes are swapped by hand to match
        // what a client with moReverseCrc expects.
        std::swap(answer[answer.size() - 1], answer[answer.size() - 2]);
    }
    // In two parts: the first alone is no whole answer.
    r.S->Replies.push_back(TScriptedReply{{{5, answer.substr(0, 4)}, {20, answer.substr(4)}}});
    const uint64_t start = r.Clock.Now;
    std::string data;
    QVERIFY2(ReportServerId(r.Client, 1, nullptr, data), qPrintable(QString("code %1").arg(r.Client.LastResult)));
    QCOMPARE(data, FromHex("01FF41"));
    // Had the client waited for the time-out, at least 1000 would have gone by on the manual
    // clock. No real time is measured, so a slow machine can't fail this.
    QVERIFY2(r.Clock.Now - start < 1000, qPrintable(QString::number(r.Clock.Now - start)));
}

void TstFunctionsScripted::ownLengthEndsSerialWait_data()
{
    QTest::addColumn<int>("medium");
    QTest::addColumn<bool>("identification");
    // std::pair deduces const char* from the literals, which gives both pairs the same type
    // although "ascii" and "rtu" differ in length; the braced list needs that.
    for (const auto& [name, medium] : {std::pair{"ascii", int(mdAscii)}, std::pair{"rtu", int(mdRtu)}}) {
        QTest::newRow(qPrintable(QString("%1, server id").arg(name))) << medium << false;
        QTest::newRow(qPrintable(QString("%1, device identification").arg(name))) << medium << true;
    }
}

// On a serial line too an answer of its own length ends the wait once it has the length it
// gives, here in two parts 20 ms apart (below the inter-character gap); the manual clock tells.
void TstFunctionsScripted::ownLengthEndsSerialWait()
{
    QFETCH(int, medium);
    QFETCH(bool, identification);
    TRig r{uint8_t(medium)};
    r.Settings.ResponseTimeout = 1000;
    QVERIFY(r.Open());
    // The two answers find their end in different ways: the server id has a byte count at its
    // front, while the identification has only a number of objects, so its end is known once the
    // length of the last object has come.
    const std::string answer = r.Frame(FromHex(identification ? "2B0E0101000002"
                                                                "000141"
                                                                "01024242"
                                                              : "110301FF41"));
    // In RTU the first six bytes of the server id answer are all of it but the CRC. In ASCII the
    // cut falls between the two hex digits of the byte count, so half a byte is waiting when the
    // pause comes.
    r.S->Replies.push_back(TScriptedReply{{{5, answer.substr(0, 6)}, {20, answer.substr(6)}}});
    const uint64_t start = r.Clock.Now;
    bool ok = false;
    if (identification) {
        THvsModbus_DeviceIdentification id;
        ok = ReadDeviceIdentification(r.Client, 1, diBasic, 0, nullptr, id);
        QCOMPARE(id.Objects.size(), std::size_t(2));
    } else {
        std::string data;
        ok = ReportServerId(r.Client, 1, nullptr, data);
        QCOMPARE(data, FromHex("01FF41"));
    }
    QVERIFY2(ok, qPrintable(QString("code %1").arg(r.Client.LastResult)));
    QVERIFY2(r.Clock.Now - start < 1000, qPrintable(QString::number(r.Clock.Now - start)));
}

// The tests need no event loop, so main is made without an application object. The class with
// Q_OBJECT stands in a source file and not in a header, which is why the generated moc code has to
// be included after it.
QTEST_APPLESS_MAIN(TstFunctionsScripted)
#include "tst_functions_scripted.moc"
