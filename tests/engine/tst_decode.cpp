// The frame decoder: every field named, checksum checked, request or answer told apart, for
// RTU, ASCII and TCP frames typed as hex. CRCs and LRCs were computed independently.
#include "HvsModbusDecode.h"

#include <QTest>

namespace {

// QByteArray::fromHex skips characters that are not hex digits, so a slip in a row gives a
// different or shorter frame instead of an error.
std::string FromHex(const QString& hex) { return QByteArray::fromHex(hex.toLatin1()).toStdString(); }

// Gives the first field of that name. A missing field yields a text that no row expects, so the
// comparison fails and shows it.
QString Field(const TDecodedFrame& frame, const QString& name)
{
    for (const TDecodeField& f : frame.Fields)
        if (QString::fromStdString(f.Name) == name)
            return QString::fromStdString(f.Value);
    return "<none>";
}

// An ASCII frame is text on the wire. Its characters are turned into hex, ':' into 3A, so that
// these rows pass through FromHex like the binary ones.
QString AsciiHex(const char* text) { return QString::fromLatin1(QByteArray(text).toHex()); }

QString Direction(TSniffDirection d) { return d == sdRequest ? "request" : d == sdAnswer ? "answer" : "either"; }

}   // namespace

// Qt Test runs each test slot once for every row added by the slot of the same name ending in
// _data. A row's values reach the test through QFETCH, which looks columns up by name and type, so
// both sides must agree on them.
class TstDecode : public QObject {
    Q_OBJECT

private slots:
    void decode_data();
    void decode();
    void everyByteNamed_data();
    void everyByteNamed();
    void parseText_data();
    void parseText();
    void guessMedium_data();
    void guessMedium();
    void mismatch_data();
    void mismatch();
    void exchangeColumns_data();
    void exchangeColumns();
};

// Each row checks one named field of a frame along with its direction, checksum and problem text;
// the frame's other fields are not compared here.
void TstDecode::decode_data()
{
    QTest::addColumn<int>("medium");
    QTest::addColumn<QString>("wire");
    QTest::addColumn<QString>("direction");
    QTest::addColumn<bool>("checksumOk");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("problem");
    const int rtu = mdRtu, tcp = mdTcp, ascii = mdAscii;
    // The quantity 0x000A is 10. The CRC follows low byte first, so C5 CD stands for 0xCDC5.
    QTest::newRow("01030000000AC5CD") << rtu << "01030000000AC5CD"
                                      << "request" << true << "Quantity of registers"
                                      << "10 (0x000A)"
                                      << "";
    // The last byte is CE instead of CD. The frame is still read as a request and Problem stays
    // empty: a bad checksum shows in ChecksumOk and in the CRC field.
    QTest::newRow("01030000000AC5CE bad CRC") << rtu << "01030000000AC5CE"
                                              << "request" << false << "CRC"
                                              << "C5CE (wrong: 0xC5 0xCD expected)"
                                              << "";
    // Byte count 02, then the value 0005. An answer does not carry the start address, so its
    // registers are numbered by position from 0.
    QTest::newRow("01030200057847") << rtu << "01030200057847"
                                    << "answer" << true << "Register 0"
                                    << "5 (0x0005)"
                                    << "";
    // 0x83 is function 3 with the top bit set, so the next byte is an exception code.
    QTest::newRow("018302C0F1") << rtu << "018302C0F1"
                                << "answer" << true << "Exception code"
                                << "2 Illegal Data Address"
                                << "";
    // The answer to a single write repeats the request byte for byte, so the frame alone cannot
    // tell the direction. The same holds for the next row.
    QTest::newRow("01050003FF007C3A") << rtu << "01050003FF007C3A"
                                      << "either" << true << "Output value"
                                      << "0xFF00 ON"
                                      << "";
    QTest::newRow("010600011234D57D") << rtu << "010600011234D57D"
                                      << "either" << true << "Register value"
                                      << "4660 (0x1234)"
                                      << "";
    QTest::newRow("0108000A0000C009") << rtu << "0108000A0000C009"
                                      << "either" << true << "Sub-function"
                                      << "10 (0x000A) Clear Counters and Diagnostic Register"
                                      << "";
    // Two registers are written from address 1: 000A, then 0102. The expected 258 belongs to the
    // second, which shows that numbering goes by position here too, not by address.
    QTest::newRow("01100001000204000A01029230") << rtu << "01100001000204000A01029230"
                                                << "request" << true << "Register 1"
                                                << "258 (0x0102)"
                                                << "";
    // Coils are packed lowest bit first: 0xCD is 11001101 in binary and is shown reversed as
    // 10110011. The second byte, 01, holds outputs 8 and 9.
    QTest::newRow("010F0013000A02CD0172CB") << rtu << "010F0013000A02CD0172CB"
                                            << "request" << true << "Outputs 0-7"
                                            << "0xCD (10110011, first bit left)"
                                            << "";
    // AB, CD and FF are not printable ASCII, so each shows as a dot, with the hex beside it.
    QTest::newRow("011103ABCDFF98BD") << rtu << "011103ABCDFF98BD"
                                      << "answer" << true << "Server ID and run indicator"
                                      << "\"...\" (ABCDFF)"
                                      << "";
    // This function carries two ranges: read 6 registers from 3, write 3 registers from 14. The
    // field must come from the second.
    QTest::newRow("011700030006000E00030600FF00FF00FF4691") << rtu << "011700030006000E00030600FF00FF00FF4691"
                                                            << "request" << true << "Write starting address"
                                                            << "14 (0x000E)"
                                                            << "";
    // Byte count 6 covers the 2-byte FIFO count and two values; value 1 is the second, 0x1284.
    QTest::newRow("01180006000201B812841918") << rtu << "01180006000201B812841918"
                                              << "answer" << true << "FIFO value 1"
                                              << "4740 (0x1284)"
                                              << "";
    QTest::newRow("012B0E01007077") << rtu << "012B0E01007077"
                                    << "request" << true << "Read device ID code"
                                    << "1 (0x01)"
                                    << "";
    // After the object count 03 each object is an id, a length and its text. Object 1 is 01 02 50
    // 31, which gives "P1".
    QTest::newRow("012B0E01010000030003414243010250310203312E30E8FF")
        << rtu << "012B0E01010000030003414243010250310203312E30E8FF"
        << "answer" << true << "ProductCode"
        << "\"P1\" (5031)"
        << "";
    QTest::newRow("00060001000399DA") << rtu << "00060001000399DA"
                                      << "either" << true << "Unit"
                                      << "0 (broadcast)"
                                      << "";
    // 0x41 lies in the range Modbus leaves for user-defined functions, so no layout applies and
    // all bytes up to the CRC form one field.
    QTest::newRow("0141DEADBEEFA620") << rtu << "0141DEADBEEFA620"
                                      << "either" << true << "Data"
                                      << "DEADBEEF"
                                      << "";
    // The last two bytes are taken as the CRC, which leaves unit and function alone, so the first
    // missing field is the starting address.
    QTest::newRow("0103000000 short") << rtu << "01030000"
                                      << "either" << false << "Function"
                                      << "0x03 Read Holding Registers"
                                      << "too short: Starting address missing";
    // Two zero bytes stand between the quantity and the CRC. They get a field of their own instead
    // of being dropped, and Problem gives their number.
    QTest::newRow("01030000000A0000C5CD extra bytes") << rtu << "01030000000A00002F6D"
                                                      << "either" << false << "Extra bytes"
                                                      << "0000"
                                                      << "2 bytes more than the layout holds";
    // The MBAP header comes first: transaction 0001, protocol 0000 and length 0006, followed by
    // unit and function.
    QTest::newRow("000100000006010300000001") << tcp << "000100000006010300000001"
                                              << "request" << true << "Transaction ID"
                                              << "1 (0x0001)"
                                              << "";
    QTest::newRow("0001000000050103020005") << tcp << "0001000000050103020005"
                                            << "answer" << true << "Register 0"
                                            << "5 (0x0005)"
                                            << "";
    // The length claims 9, but 01 03 00 00 00 01 is 6 bytes. The fields are still decoded and the
    // conflict goes into Problem.
    QTest::newRow("000100000009010300000001 bad MBAP length") << tcp << "000100000009010300000001"
                                                              << "request" << true << "Length"
                                                              << "9 (0x0009)"
                                                              << "MBAP length 9 but 6 bytes follow it";
    // The LRC is the two's complement of the byte sum: 01 + 03 + 01 is 5, and 0x100 - 5 is 0xFB.
    QTest::newRow(":010300000001FB") << ascii << AsciiHex(":010300000001FB\r\n") << "request" << true << "LRC"
                                     << "FB (correct)"
                                     << "";
    QTest::newRow(":010300000001FC bad LRC") << ascii << AsciiHex(":010300000001FC\r\n") << "request" << false << "LRC"
                                             << "FC (wrong: 0xFB expected)"
                                             << "";
}

void TstDecode::decode()
{
    QFETCH(int, medium);
    QFETCH(QString, wire);
    QFETCH(QString, direction);
    QFETCH(bool, checksumOk);
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(QString, problem);
    const TDecodedFrame frame = DecodeModbusFrame(FromHex(wire), uint8_t(medium));
    QCOMPARE(Direction(frame.Direction), direction);
    // Modbus TCP has no checksum of its own, so the column is not compared for those rows.
    if (medium != mdTcp)
        QCOMPARE(frame.ChecksumOk, checksumOk);
    QCOMPARE(Field(frame, field), value);
    QCOMPARE(QString::fromStdString(frame.Problem), problem);
    QVERIFY(!frame.Summary.empty());
    QVERIFY(DecodedFrameLines(frame).size() >= frame.Fields.size() + 1);
}

// The rows are intact RTU frames, requests and answers of many functions. A frame with a problem
// or a bad CRC does not belong here, since the test demands that both checks pass.
void TstDecode::everyByteNamed_data()
{
    QTest::addColumn<QString>("wire");
    for (const char* hex :
         {"01010000000ABC0D", "010102CD012CAC", "01031400010002000300040005000600070008000900100EDD", "01076DE3DD",
          "010B00000108A45D", "010C0800000108012120000DC1", "01140706000400010002D8E5", "01140605060DFE00208B4E",
          "01150D0600040007000306AF04BE100DD60B", "0116000400F2002567EE", "01170C00FE0ACD00010003000D00FF1D79",
          "011804DE0347", "012B0E01010000030003414243010250310203312E30E8FF", "018302C0F1"})
        QTest::newRow(hex) << hex;
}

void TstDecode::everyByteNamed()
{
    QFETCH(QString, wire);
    const TDecodedFrame frame = DecodeModbusFrame(FromHex(wire), mdRtu);
    // Checked first, so that a failure prints the decoder's own reason rather than a bare offset
    // mismatch.
    QVERIFY2(frame.Problem.empty(), frame.Problem.c_str());
    QVERIFY(frame.Complete);
    QVERIFY(frame.ChecksumOk);
    // The fields cover the frame once, in order, without holes.
    std::size_t next = 0;
    // Each field must start where the one before it ended, which rules out both gaps and overlaps.
    // For 018302C0F1 the sizes must add up to 5.
    for (const TDecodeField& f : frame.Fields) {
        QCOMPARE(f.Offset, next);
        next += f.Size;
    }
    // Catches trailing bytes that no field covers, which the loop alone would miss.
    QCOMPARE(next, frame.Binary.size());
}

void TstDecode::parseText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("hex");
    QTest::addColumn<bool>("ok");
    QTest::newRow("01 03 00 00 00 0A C5 CD") << "01 03 00 00 00 0A C5 CD"
                                             << "01030000000AC5CD" << true;
    QTest::newRow("0x01,0x03") << "0x01,0x03"
                               << "0103" << true;
    QTest::newRow("01h 03h") << "01h 03h"
                             << "0103" << true;
    // Digits standing apart count as one byte each, so this gives six bytes.
    QTest::newRow("1 3 0 0 0 A") << "1 3 0 0 0 A"
                                 << "01030000000A" << true;
    // Three digits run together cannot be split into whole bytes, so the text is refused.
    QTest::newRow("0103 odd digit") << "010"
                                    << "" << false;
    QTest::newRow("01 0G") << "01 0G"
                           << "" << false;
    // A leading colon marks an ASCII frame. The wire is then the characters themselves, not the
    // bytes they spell, and the missing CR LF is added.
    QTest::newRow(":010300000001FB") << ":010300000001FB" << AsciiHex(":010300000001FB\r\n") << true;
    QTest::newRow("empty") << "  "
                           << "" << false;
}

void TstDecode::parseText()
{
    QFETCH(QString, text);
    QFETCH(QString, hex);
    QFETCH(bool, ok);
    std::string wire, error;
    QCOMPARE(ParseFrameText(text.toStdString(), wire, error), ok);
    // An error text must be set exactly when parsing fails.
    QCOMPARE(error.empty(), ok);
    if (ok)
        QCOMPARE(QByteArray::fromStdString(wire).toHex().toUpper(), hex.toLatin1().toUpper());
}

// All three rows carry the same request, one register read from address 0, so the framing alone
// decides the medium.
void TstDecode::guessMedium_data()
{
    QTest::addColumn<QString>("hex");
    QTest::addColumn<int>("medium");
    QTest::newRow("010300000001840A") << "010300000001840A" << int(mdRtu);
    QTest::newRow("000100000006010300000001") << "000100000006010300000001" << int(mdTcp);
    QTest::newRow(":01") << AsciiHex(":010300000001FB\r\n") << int(mdAscii);
}

void TstDecode::guessMedium()
{
    QFETCH(QString, hex);
    QFETCH(int, medium);
    QCOMPARE(int(GuessMedium(FromHex(hex))), medium);
}

// The frames start at the function code, without unit address or checksum.
void TstDecode::mismatch_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("fits");
    // One register needs 2 data bytes, so byte count 02 fits and the 04 of the next row does not.
    QTest::newRow("0300000001 / 030200") << "0300000001"
                                         << "03020005" << true;
    QTest::newRow("0300000001 / 0304") << "0300000001"
                                       << "030400010002" << false;
    // Ten coils need two bytes, 10 / 8 rounded up, so byte count 01 in the next row is too small.
    QTest::newRow("010000000A / 0102") << "010000000A"
                                       << "0102CD01" << true;
    QTest::newRow("010000000A / 0101") << "010000000A"
                                       << "0101CD" << false;
    // A single write must be echoed exactly; here the value differs by one.
    QTest::newRow("0600011234 / 0600011235") << "0600011234"
                                             << "0600011235" << false;
    // The answer repeats start and quantity, but says 3 registers where 2 were written.
    QTest::newRow("1000010002 / 1000010003") << "100001000204000A0102"
                                             << "1000010003" << false;
    // An exception counts as a fitting answer when it carries the request's function with the top
    // bit set: 03 gives 83. The 84 of the next row belongs to function 4.
    QTest::newRow("0300000001 / 8302") << "0300000001"
                                       << "8302" << true;
    QTest::newRow("0300000001 / 8402") << "0300000001"
                                       << "8402" << false;
    // The request asks with ID code 01 and the answer carries 02.
    QTest::newRow("2B0E0100 / 2B0E02") << "2B0E0100"
                                       << "2B0E0201000000" << false;
}

void TstDecode::mismatch()
{
    QFETCH(QString, request);
    QFETCH(QString, answer);
    QFETCH(bool, fits);
    const std::string why = AnswerMismatch(FromHex(request), FromHex(answer));
    QVERIFY2(why.empty() == fits, why.c_str());
}

// The columns are address, count and values, joined by '|'.
void TstDecode::exchangeColumns_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("columns");
    QTest::newRow("01030000000AC5CD") << "01030000000AC5CD"
                                      << "01031400010002000300040005000600070008000900100EDD"
                                      << "0|10|1 2 3 4 5 6 7 8 9 16";
    // The two data bytes hold 16 bits, but the list stops at the quantity, 10: eight bits of CD,
    // lowest first, then two of 01.
    QTest::newRow("01010000000ABC0D") << "01010000000ABC0D"
                                      << "010102CD012CAC"
                                      << "0|10|1 0 1 1 0 0 1 1 1 0";
    QTest::newRow("01050003FF007C3A") << "01050003FF007C3A"
                                      << "01050003FF007C3A"
                                      << "3|1|ON";
    // With no answer, the value is taken from the request.
    QTest::newRow("010600011234D57D") << "010600011234D57D"
                                      << ""
                                      << "1|1|4660";
    // The answer gives start and quantity alone, so the written values must come from the request.
    QTest::newRow("01100001000204000A01029230") << "01100001000204000A01029230"
                                                << "0110000100021008"
                                                << "1|2|10 258";
    QTest::newRow("010F0013000A02CD0172CB") << "010F0013000A02CD0172CB"
                                            << "010F0013000A2409"
                                            << "19|10|1 0 1 1 0 0 1 1 1 0";
    // The exception text takes the place of the values, while address and count still come from
    // the request.
    QTest::newRow("018302C0F1") << "010300000001840A"
                                << "018302C0F1"
                                << "0|1|exception 2 Illegal Data Address";
    // Function 0x11 addresses no data, so all columns stay empty although an answer is there.
    QTest::newRow("0111C02C") << "0111C02C"
                              << "011103ABCDFF98BD"
                              << "||";
}

void TstDecode::exchangeColumns()
{
    QFETCH(QString, request);
    QFETCH(QString, answer);
    QFETCH(QString, columns);
    TSniffExchange e;
    e.HasRequest = !request.isEmpty();
    e.HasAnswer = !answer.isEmpty();
    // RTU bytes are already binary on the wire, so both members get the same content.
    e.Request.Wire = e.Request.Binary = FromHex(request);
    e.Request.Direction = sdRequest;
    e.Answer.Wire = e.Answer.Binary = FromHex(answer);
    e.Answer.Direction = sdAnswer;
    // Byte 1 is the function code after the unit address, so each row needs a request of at least
    // two bytes, even when its answer is empty.
    e.Function = uint8_t(FromHex(request)[1] & 0x7F);
    const TExchangeColumns c = ExchangeColumns(e, 10);
    QCOMPARE(QString::fromStdString(c.Address + "|" + c.Count + "|" + c.Values), columns);
}

QTEST_APPLESS_MAIN(TstDecode)
#include "tst_decode.moc"
