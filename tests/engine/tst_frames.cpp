// The frame layer: requests for every medium, expected sizes, ASCII coding and every result of
// the response validation. CRCs and LRCs in the fixtures were computed independently.
#include "HvsModbus.h"
#include "HvsShared.h"

#include <QTest>

using namespace std::string_literals;

namespace {

// QByteArray::fromHex skips characters that are not hex digits, so a fixture may hold a blank to
// set off a part. The result can contain zero bytes, which std::string keeps.
std::string FromHex(const QByteArray& hex) { return QByteArray::fromHex(hex).toStdString(); }
// The length is passed along so that a zero byte does not end the text early. Upper case matches
// the fixtures, which are compared as text.
QByteArray ToHex(const std::string& bytes)
{
    return QByteArray(bytes.data(), qsizetype(bytes.size())).toHex().toUpper();
}

// A client that is never opened: the frame functions work from its settings and transaction
// identifier alone. The identifier stays 0 unless a test sets it, which is why the TCP fixtures
// mostly begin with 0000.
THvsModbus Client(int medium, bool echoback = false)
{
    THvsModbus c;
    c.Settings.Medium = uint8_t(medium);
    c.Settings.Echoback = echoback;
    return c;
}

// Gives short names for test rows. Value 3 is named by its number and stands for a bare function
// code and data, without address or checksum.
const char* MediumName(int medium)
{
    switch (medium) {
    case mdAscii: return "ascii";
    case mdRtu: return "rtu";
    case mdTcp: return "tcp";
    case 3: return "medium3";
    case mdRtuOverTcp: return "rtutcp";
    default: return "medium?";
    }
}

// Read one holding register at 0 from device 1 (D = 3).
const QByteArray RtuRead1 = "010300000001840A";
// The same request with its two CRC bytes swapped, for the rows that set moReverseCrc.
const QByteArray RtuRead1Rev = "0103000000010A84";
// The length field 6 counts the unit and the five bytes of function, start and count.
const QByteArray TcpRead1 = "000000000006010300000001";
// The LRC is the two's complement of the byte sum: 01 + 03 + 01 = 05, and 0x100 - 0x05 = 0xFB.
const QByteArray AsciiRead1 = ":010300000001FB\r\n";
const QByteArray PduRead1 = "0300000001";

}   // namespace

// The tests go up in layers: texts and settings, building and sizing of requests, ASCII coding,
// then validation of whole responses. No link is opened; the functions take strings and give back
// strings or a code.
class TstFrames : public QObject {
    Q_OBJECT

private slots:
    void errorTexts();
    void defaults();
    void effectiveValues();
    void buildRequest_data();
    void buildRequest();
    void expectedSize_data();
    void expectedSize();
    void encodeAscii();
    void decodeAscii_data();
    void decodeAscii();
    void validate_data();
    void validate();
    void exceptionCodes_data();
    void exceptionCodes();
    void builtResponsesPass_data();
    void builtResponsesPass();
    void framingTable_data();
    void framingTable();
    void wrapPdu_data();
    void wrapPdu();
    void unwrapResponse_data();
    void unwrapResponse();
};

void TstFrames::errorTexts()
{
    // The position in this list is the error code, so the order is part of what is checked. The
    // array is sized by ModbusErrorCount, and more texts than codes would not compile.
    const char* expected[ModbusErrorCount] = {
        "",
        "Invalid checksum in response.",
        "Not enough data in response.",
        "Improperly formatted response.",
        "Unable to format request.",
        "Unknown error in response.",
        "Incorrect function code in response.",
        "Illegal data address.",
        "Illegal data value.",
        "Illegal function.",
        "Invalid medium selected.",
        "Invalid checksum in response.",
        "Incorrect device address in response.",
        "Unable to send request.",
        "Device failure.",
        "Incorrect length in response.",
        "Incorrect protocol identifier in response.",
        "Incorrect unit identifier in response.",
        "Gateway path unavailable.",
        "Gateway target device failed to respond.",
        "Memory parity error.",
        "Negative acknowledge.",
        "No response received.",
        "Device busy.",
        "Incorrect transaction identifier in response.",
    };
    for (int i = 0; i < ModbusErrorCount; ++i) {
        QCOMPARE(ModbusErrorText[std::size_t(i)], std::string_view(expected[i]));
        QCOMPARE(ModbusErrorMessage(i), std::string(expected[i]));
    }
    // Both checksum codes share one text, so only the code tells which kind of checksum failed.
    QCOMPARE(ModbusErrorMessage(meLrc), ModbusErrorMessage(meCrc));
    // A code outside the table, below 0 or from 25 up, gives an empty text and no access past the
    // array.
    QCOMPARE(ModbusErrorMessage(-1), ""s);
    QCOMPARE(ModbusErrorMessage(25), ""s);
}

void TstFrames::defaults()
{
    THvsModbus_Settings s;
    // Two fields are changed first, so the test shows that InitSettings overwrites old contents,
    // including the host string.
    s.Retries = 1;
    s.Host = "x";
    InitSettings(s);
    QCOMPARE(s.DebugOutput, false);
    QCOMPARE(s.TransmitDelay, uint16_t(50));
    QCOMPARE(s.RetryDelay, uint16_t(100));
    QCOMPARE(s.Retries, uint8_t(5));
    QCOMPARE(s.Medium, uint8_t(mdRtu));
    QCOMPARE(s.Options, THvsModbus_Options_Set(0));
    QCOMPARE(s.BaudRate, uint32_t(9600));
    QCOMPARE(s.Echoback, false);
    QCOMPARE(s.RtsMode, uint8_t(0));
    QCOMPARE(s.Parity, uint8_t(0));
    QCOMPARE(s.ComPort, uint8_t(1));
    QCOMPARE(s.StopBits, uint8_t(0));
    QCOMPARE(s.Host, "127.0.0.1"s);
    QCOMPARE(s.TcpPort, uint16_t(502));
    QCOMPARE(s.ConnectTimeout, uint16_t(5000));
    QCOMPARE(s.ResponseTimeout, uint16_t(100));

    bool flag = false;
    // Every field starts away from its default, so a field that InitOptions left alone would show,
    // the abort pointer among them.
    THvsModbus_Options o{true, &flag, true, 3, 2, 7};
    InitOptions(o);
    QCOMPARE(o.DebugOutput, false);
    QCOMPARE(o.AbortFlag, nullptr);
    QCOMPARE(o.Ignored, false);
    QCOMPARE(o.FunctionCode, uint8_t(0));
    // Zero means that the call sets no limit of its own, and the one in the settings applies.
    QCOMPARE(o.Retries, uint8_t(0));
    QCOMPARE(o.Options, THvsModbus_Options_Set(0));
}

// Settings belong to the client and options to a single call. The rule for merging them differs by
// field: retries and function code replace, while flags and debug output add.
void TstFrames::effectiveValues()
{
    THvsModbus c;
    c.Settings.Retries = 4;
    c.Settings.Options = OptionBit(moAllowIgnore);
    // Options absent: the settings alone.
    QCOMPARE(EffectiveRetries(c, nullptr), uint8_t(4));
    QCOMPARE(EffectiveOptions(c, nullptr), OptionBit(moAllowIgnore));
    QCOMPARE(EffectiveDebug(c, nullptr), false);
    QCOMPARE(EffectiveFunctionCode(3, nullptr), uint8_t(3));

    THvsModbus_Options o;
    QCOMPARE(EffectiveRetries(c, &o), uint8_t(4));   // 0 falls back
    o.Retries = 1;
    QCOMPARE(EffectiveRetries(c, &o), uint8_t(1));
    // With zero in both places nothing is left to fall back on, and the result is zero.
    c.Settings.Retries = 0;
    o.Retries = 0;
    QCOMPARE(EffectiveRetries(c, &o), uint8_t(0));

    o.Options = OptionBit(moReverseCrc);
    // The two sets are joined with OR, so a call can add a flag but cannot clear one from the
    // settings.
    QCOMPARE(EffectiveOptions(c, &o), THvsModbus_Options_Set(OptionBit(moAllowIgnore) | OptionBit(moReverseCrc)));
    o.DebugOutput = true;
    QCOMPARE(EffectiveDebug(c, &o), true);
    // Debug output follows the same rule: false in the options does not silence a client whose
    // settings ask for it.
    o.DebugOutput = false;
    c.Settings.DebugOutput = true;
    QCOMPARE(EffectiveDebug(c, &o), true);

    // Bit 7 of a function code marks an exception answer, so an override from 128 up is ignored.
    // Zero means that none was given, and the caller's code 3 stays.
    for (int fc : {0, 128, 200, 255}) {
        o.FunctionCode = uint8_t(fc);
        QCOMPARE(EffectiveFunctionCode(3, &o), uint8_t(3));
    }
    // 1 and 127 are the ends of the range in which an override is taken.
    for (int fc : {1, 4, 127}) {
        o.FunctionCode = uint8_t(fc);
        QCOMPARE(EffectiveFunctionCode(3, &o), uint8_t(fc));
    }
}

void TstFrames::buildRequest_data()
{
    QTest::addColumn<int>("medium");
    QTest::addColumn<bool>("reverse");
    QTest::addColumn<int>("transactionId");
    QTest::addColumn<QByteArray>("frame");   // hex; the ASCII text for mdAscii

    // Modbus RTU sends the low byte of the CRC first, here C5 and then CD. The reversed row below
    // swaps just these two bytes.
    QTest::newRow("rtu 01030000000AC5CD") << int(mdRtu) << false << 0 << QByteArray("01030000000AC5CD");
    QTest::newRow("rtu reversed 01030000000ACDC5") << int(mdRtu) << true << 0 << QByteArray("01030000000ACDC5");
    QTest::newRow("rtutcp 01030000000AC5CD") << int(mdRtuOverTcp) << false << 0 << QByteArray("01030000000AC5CD");
    QTest::newRow("rtutcp reversed 01030000000ACDC5")
        << int(mdRtuOverTcp) << true << 0 << QByteArray("01030000000ACDC5");
    QTest::newRow("tcp 00000000000601030000000A") << int(mdTcp) << false << 0 << QByteArray("00000000000601030000000A");
    // The reverse flag is set here on purpose. TCP frames have no CRC, so the flag must change
    // nothing, and the identifier goes out high byte first.
    QTest::newRow("tcp id 0x1234 12340000000601030000000A")
        << int(mdTcp) << true << 0x1234 << QByteArray("12340000000601030000000A");
    QTest::newRow("ascii :01030000000AF2") << int(mdAscii) << false << 0 << QByteArray(":01030000000AF2\r\n");
    // This medium puts neither address nor checksum around the function code and data.
    QTest::newRow("medium3 030000000A") << 3 << false << 0 << QByteArray("030000000A");
}

void TstFrames::buildRequest()
{
    QFETCH(int, medium);
    QFETCH(bool, reverse);
    QFETCH(int, transactionId);
    QFETCH(QByteArray, frame);
    THvsModbus c = Client(medium);
    c.TransactionId = uint16_t(transactionId);
    THvsModbus_Options o;
    o.Options = reverse ? OptionBit(moReverseCrc) : 0;
    const std::string data = FromHex("0000000A");
    const std::string built = BuildRequest(c, 1, 3, data, &o);
    // For ASCII, BuildRequest stops at the binary form with its LRC, and the text is a separate
    // step. BuildWrittenFrame does both, so it must equal the encoded result.
    if (medium == mdAscii) {
        QCOMPARE(ToHex(built), QByteArray("01030000000AF2"));   // binary with its LRC
        const std::string text = EncodeAscii(built);
        QCOMPARE(QByteArray::fromStdString(text), frame);
        // The four data bytes take two characters each. Colon, CR and LF add 3, and address,
        // function and LRC add 6, which gives 17.
        QCOMPARE(text.size(), std::size_t(2 * 4 + 9));
        QCOMPARE(BuildWrittenFrame(c, 1, 3, data, &o), text);
    } else {
        QCOMPARE(ToHex(built), frame);
        QCOMPARE(BuildWrittenFrame(c, 1, 3, data, &o), built);
    }
    // The option may also come from the settings.
    if (reverse && (medium == mdRtu || medium == mdRtuOverTcp)) {
        // Without options the flag can only come from the client's settings, and the frame must be
        // the same.
        c.Settings.Options = OptionBit(moReverseCrc);
        QCOMPARE(ToHex(BuildRequest(c, 1, 3, data, nullptr)), frame);
    }
}

// The size is worked out before anything arrives, so the engine knows how many bytes to wait for.
// D leaves out the function code: one byte count and 20 register bytes make 21.
void TstFrames::expectedSize_data()
{
    QTest::addColumn<int>("medium");
    QTest::addColumn<bool>("echoback");
    QTest::addColumn<int>("size");
    // D = 21 (ten registers), request as written 8 bytes (17 characters for ASCII).
    QTest::newRow("rtu 25") << int(mdRtu) << false << 25;
    QTest::newRow("rtutcp 25") << int(mdRtuOverTcp) << false << 25;
    QTest::newRow("tcp 29") << int(mdTcp) << false << 29;
    // Address, function, D and LRC are 24 bytes, so 48 characters, plus colon, CR and LF.
    QTest::newRow("ascii 51") << int(mdAscii) << false << 51;
    QTest::newRow("medium3 22") << 3 << false << 22;
    // The echo comes back on the same line ahead of the answer, so the size of the request as
    // written is added.
    QTest::newRow("rtu echo 25+8") << int(mdRtu) << true << 33;
    QTest::newRow("ascii echo 51+17") << int(mdAscii) << true << 68;
    // Network links have no echo, so the setting is ignored there, even for RTU framing over TCP.
    QTest::newRow("tcp echo ignored") << int(mdTcp) << true << 29;
    QTest::newRow("rtutcp echo ignored") << int(mdRtuOverTcp) << true << 25;
}

void TstFrames::expectedSize()
{
    QFETCH(int, medium);
    QFETCH(bool, echoback);
    QFETCH(int, size);
    // The size of the written request counts only with echo on. ASCII needs the number of
    // characters, not of binary bytes.
    const std::size_t written = medium == mdAscii ? 17 : 8;
    QCOMPARE(ExpectedResponseSize(Client(medium, echoback), written, 21), std::size_t(size));
}

void TstFrames::encodeAscii()
{
    // No bytes still give a complete frame of colon, CR and LF.
    QCOMPARE(EncodeAscii(""), ":\r\n"s);
    // The s suffix keeps the leading zero byte, where a plain literal would end at once. Digits
    // come out in upper case, and no LRC is added at this level.
    QCOMPARE(EncodeAscii("\x00\xFF\x0a"s), ":00FF0A\r\n"s);
}

// Decoding fails only on the frame: a missing colon or a missing CR LF. Odd or unreadable digits
// still decode, so it is the LRC check afterwards that catches them.
void TstFrames::decodeAscii_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("binary");
    QTest::newRow(":01030000000AF2") << QByteArray(":01030000000AF2\r\n") << true << QByteArray("01030000000AF2");
    QTest::newRow("lower case :0103020007f3") << QByteArray(":0103020007f3\r\n") << true << QByteArray("0103020007F3");
    // Digits are taken in pairs, so the single F at the end is dropped and five bytes remain.
    QTest::newRow("odd digit dropped :0103020007F")
        << QByteArray(":0103020007F\r\n") << true << QByteArray("0103020007");
    // A blank stands for a leading zero: the pairs are " 1" and " 3", giving 01 and 03.
    QTest::newRow("blank in a pair : 1 3") << QByteArray(": 1 3\r\n") << true << QByteArray("0103");
    // A pair that is no number counts as 00 and does not end the decoding.
    QTest::newRow("no number in a pair :GG01") << QByteArray(":GG01\r\n") << true << QByteArray("0001");
    QTest::newRow("empty :") << QByteArray(":\r\n") << true << QByteArray("");
    QTest::newRow("no CR LF") << QByteArray(":0103") << false << QByteArray("");
    QTest::newRow("LF only") << QByteArray(":0103\n") << false << QByteArray("");
    QTest::newRow("no colon") << QByteArray("0103\r\n") << false << QByteArray("");
    QTest::newRow("empty text") << QByteArray("") << false << QByteArray("");
    QTest::newRow("colon CR") << QByteArray(":\r") << false << QByteArray("");
}

void TstFrames::decodeAscii()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, ok);
    QFETCH(QByteArray, binary);
    // The old contents show that the output is cleared on failure as well, so a caller cannot take
    // earlier bytes for an answer.
    std::string out = "stale";
    QCOMPARE(DecodeAscii(text.toStdString(), out), ok);
    QCOMPARE(ToHex(out), binary);
}

// Where a frame has several flaws the first check decides, so the rows also fix the order of the
// checks. A row meant for a later check needs a correct checksum to get that far.
void TstFrames::validate_data()
{
    QTest::addColumn<int>("medium");
    QTest::addColumn<bool>("reverse");
    QTest::addColumn<QByteArray>("request");    // hex, or the text for ASCII
    QTest::addColumn<QByteArray>("response");   // hex, or the text for ASCII
    QTest::addColumn<int>("dataLength");
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("data");   // hex

    // Adds one row and names it after medium and response, so a failing row can be found by its
    // frame. The note tells apart rows that would otherwise look alike or explains the case.
    auto row = [](int medium, bool reverse, const QByteArray& request, const QByteArray& response, int d,
                  THvsModbus_Error result, const QByteArray& data, const char* note = nullptr) {
        // An ASCII response ends in CR and LF, which would break the name, so they are cut off and
        // written as visible characters.
        QByteArray name = QByteArray(MediumName(medium)) + (reverse ? " reversed " : " ") +
                          (medium == mdAscii ? response.trimmed() + "\\r\\n" : response);
        if (response.isEmpty())
            name += "(empty)";
        if (note)
            name += QByteArray(" ") + note;
        QTest::newRow(name.constData()) << medium << reverse << request << response << d << int(result) << data;
    };

    // RTU
    row(mdRtu, false, RtuRead1, "0103020007F986", 3, meNone, "020007");
    row(mdRtu, false, RtuRead1, "", 0, meCrc, "");
    row(mdRtu, false, RtuRead1, "01", 3, meCrc, "");
    // A CRC over no bytes keeps its starting value FFFF, which equals the two bytes received. The
    // checksum therefore passes, and the missing address is what gets reported.
    row(mdRtu, false, RtuRead1, "FFFF", 3, meDeviceAddress, "", "empty range passes the CRC");
    // Here the first byte would even match address 255, but it belongs to the checksum and must
    // not be read as an address.
    row(mdRtu, false, "FF0300000001", "FFFF", 3, meDeviceAddress, "", "address 255 is not in the checksum");
    row(mdRtu, false, RtuRead1, "0103020007F987", 3, meCrc, "");
    row(mdRtu, false, RtuRead1, "010302000786F9", 3, meCrc, "", "high byte first");
    // The CRC is taken from the last two bytes, so one byte too many moves it and the comparison
    // fails.
    row(mdRtu, false, RtuRead1, "0103020007F98601", 3, meCrc, "", "trailing byte");
    row(mdRtu, false, RtuRead1, "0203020007BD86", 3, meDeviceAddress, "");
    row(mdRtu, false, RtuRead1, "0104020007F8F2", 3, meFunctionCode, "");
    // 84 is the exception form of code 4. The request used code 3, so only 83 would count as its
    // exception.
    row(mdRtu, false, RtuRead1, "0184020007D132", 3, meFunctionCode, "", "bit 7 of another code");
    row(mdRtu, false, RtuRead1, "018302C0F1", 3, meIllegalAddress, "");
    // The CRC is right but no byte follows 83, so there is no exception code to translate.
    row(mdRtu, false, RtuRead1, "01834181", 3, meUnknownException, "", "exception code missing");
    row(mdRtu, false, "010600010007", "0186058263", 4, meShortData, "", "acknowledge, D 4");
    // After an acknowledge the reader goes on behind the exception code and takes the three bytes
    // there as the answer.
    row(mdRtu, false, RtuRead1, "018305020007A4DA", 3, meNone, "020007", "acknowledge then data");
    // With too little data the bytes that did arrive are still handed out, next to the error.
    row(mdRtu, false, RtuRead1, "01030200F0B8", 3, meShortData, "0200");
    // Only 02 is data. If the two CRC bytes were counted too, the length would look right and the
    // answer would pass.
    row(mdRtu, false, RtuRead1, "010302A131", 3, meShortData, "02", "CRC is no data");
    row(mdRtu, false, "01", "0103020007F986", 3, meFunctionCode, "", "request without a function code");
    // RTU with moReverseCrc
    row(mdRtu, true, RtuRead1Rev, "010302000786F9", 3, meNone, "020007");
    // The flag changes the expected order and does not accept both, so a frame in the usual order
    // now fails.
    row(mdRtu, true, RtuRead1Rev, "0103020007F986", 3, meCrc, "", "low byte first");
    // RTU over TCP
    row(mdRtuOverTcp, false, RtuRead1, "0103020007F986", 3, meNone, "020007");
    row(mdRtuOverTcp, false, RtuRead1, "0103020007F900", 3, meCrc, "");
    row(mdRtuOverTcp, false, RtuRead1, "0203020007BD86", 3, meDeviceAddress, "");
    row(mdRtuOverTcp, true, RtuRead1Rev, "010302000786F9", 3, meNone, "020007");
    // TCP
    row(mdTcp, false, TcpRead1, "0000000000050103020007", 3, meNone, "020007");
    // The length field fits D and the surplus byte lies beyond it, so the data is cut to the three
    // bytes asked for.
    row(mdTcp, false, TcpRead1, "000000000005010302000799", 3, meNone, "020007", "extra byte");
    // TCP checks run along the header: transaction, protocol, length, unit. An empty response
    // already fails at the first.
    row(mdTcp, false, TcpRead1, "", 3, meTransactionId, "");
    row(mdTcp, false, TcpRead1, "0001000000050103020007", 3, meTransactionId, "");
    row(mdTcp, false, TcpRead1, "0000000100050103020007", 3, meProtocolId, "");
    // The length must be unit, function and D together, here 2 + 3 = 5, and the field says 4.
    row(mdTcp, false, TcpRead1, "0000000000040103020007", 3, meLength, "");
    row(mdTcp, false, TcpRead1, "00000000", 3, meLength, "", "length missing");
    row(mdTcp, false, TcpRead1, "0000000000", 3, meLength, "", "length half there");
    row(mdTcp, false, TcpRead1, "0000000000050203020007", 3, meUnitId, "");
    // An exception is always three bytes long: unit, function and code. That length is accepted
    // whatever D is.
    row(mdTcp, false, TcpRead1, "000000000003018302", 3, meIllegalAddress, "", "exception length 3");
    // The same length 3 on a normal answer passes the length check, and the missing data is found
    // afterwards.
    row(mdTcp, false, TcpRead1, "000000000003010302", 3, meShortData, "02", "length 3 on a normal answer");
    // The field promises five bytes and four came. The field itself is right for D, so the result
    // is short data and not a length error.
    row(mdTcp, false, TcpRead1, "00000000000501030200", 3, meShortData, "0200");
    row(mdTcp, false, TcpRead1, "0000000000050104020007", 3, meFunctionCode, "");
    // ASCII
    row(mdAscii, false, AsciiRead1, ":0103020007F3\r\n", 3, meNone, "020007");
    row(mdAscii, false, AsciiRead1, ":0103020007f3\r\n", 3, meNone, "020007", "lower case");
    row(mdAscii, false, AsciiRead1, ":0103020007F3", 3, meBadFormat, "", "no CR LF");
    row(mdAscii, false, AsciiRead1, "0103020007F3\r\n", 3, meBadFormat, "", "no colon");
    row(mdAscii, false, AsciiRead1, ":0103020007F4\r\n", 3, meLrc, "");
    // The odd F is dropped, which makes 07 the last byte and so the LRC. The bytes before it add
    // up to 06 and would need FA.
    row(mdAscii, false, AsciiRead1, ":0103020007F\r\n", 3, meLrc, "", "odd digits");
    row(mdAscii, false, AsciiRead1, ":\r\n", 3, meLrc, "", "no bytes");
    // The request is decoded as well, to get the address and function to compare with, so a badly
    // framed request fails the response too.
    row(mdAscii, false, ":010300000001FB", ":0103020007F3\r\n", 3, meBadFormat, "", "request not framed");
    row(mdAscii, false, AsciiRead1, ":0203020007F2\r\n", 3, meDeviceAddress, "");
    row(mdAscii, false, AsciiRead1, ":0183027A\r\n", 3, meIllegalAddress, "");
    row(mdAscii, false, AsciiRead1, ":010302FA\r\n", 3, meShortData, "02", "LRC is no data");
    // No medium: function code and data only.
    row(3, false, PduRead1, "03020007", 3, meNone, "020007");
    row(3, false, PduRead1, "8302", 3, meIllegalAddress, "");
    row(3, false, PduRead1, "0302", 3, meShortData, "02");
    // Without address and checksum, the function code is the first thing that can be missing.
    row(3, false, PduRead1, "", 3, meFunctionCode, "");
    // Unknown media are refused here, although the framing table still gives them a bare frame.
    row(5, false, PduRead1, "03020007", 3, meInvalidMedium, "");
    row(255, false, PduRead1, "03020007", 3, meInvalidMedium, "");
}

void TstFrames::validate()
{
    QFETCH(int, medium);
    QFETCH(bool, reverse);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, response);
    QFETCH(int, dataLength);
    QFETCH(int, result);
    QFETCH(QByteArray, data);
    THvsModbus c = Client(medium);
    THvsModbus_Options o;
    o.Options = reverse ? OptionBit(moReverseCrc) : 0;
    const std::string req = medium == mdAscii ? request.toStdString() : FromHex(request);
    const std::string resp = medium == mdAscii ? response.toStdString() : FromHex(response);
    std::string out = "stale";
    // The output starts out stale, so the rows with no data also prove that it is emptied.
    QCOMPARE(int(ValidateResponse(c, req, resp, std::size_t(dataLength), out, &o)), result);
    QCOMPARE(ToHex(out), data);
}

// Each frame carries a correct CRC, so validation reaches the exception code. Codes 0, 9, 12 and
// 255 have no meaning assigned and give the unknown result, while 5 is an acknowledge without
// data.
void TstFrames::exceptionCodes_data()
{
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<int>("result");
    const struct {
        const char* frame;
        THvsModbus_Error result;
    } rows[] = {
        {"0183004130", meUnknownException}, {"01830180F0", meIllegalFunction},
        {"018302C0F1", meIllegalAddress},   {"0183030131", meIllegalValue},
        {"01830440F3", meDeviceFailure},    {"0183058133", meShortData},
        {"018306C132", meDeviceBusy},       {"01830700F2", meNak},
        {"01830840F6", meMemoryParity},     {"0183098136", meUnknownException},
        {"01830AC137", meGatewayPath},      {"01830B00F7", meGatewayTarget},
        {"01830C4135", meUnknownException}, {"0183FF0170", meUnknownException},
    };
    for (const auto& r : rows)
        QTest::newRow(r.frame) << QByteArray(r.frame) << int(r.result);
}

void TstFrames::exceptionCodes()
{
    QFETCH(QByteArray, response);
    QFETCH(int, result);
    std::string out;
    QCOMPARE(int(ValidateResponse(Client(mdRtu), FromHex(RtuRead1), FromHex(response), 3, out, nullptr)), result);
}

// A response built like a request with the same function code and D data bytes passes on every
// medium: framing and validation agree.
void TstFrames::builtResponsesPass_data()
{
    // The reverse flag is tried on media without a CRC too, where it has to make no difference.
    QTest::addColumn<int>("medium");
    QTest::addColumn<bool>("reverse");
    for (int m : {int(mdAscii), int(mdRtu), int(mdTcp), 3, int(mdRtuOverTcp)})
        for (bool r : {false, true})
            QTest::newRow(QByteArray(MediumName(m)).append(r ? " reversed" : "").constData()) << m << r;
}

void TstFrames::builtResponsesPass()
{
    QFETCH(int, medium);
    QFETCH(bool, reverse);
    THvsModbus c = Client(medium);
    // Two different bytes in the identifier would show a swap between building and checking.
    c.TransactionId = 0xBEEF;
    THvsModbus_Options o;
    o.Options = reverse ? OptionBit(moReverseCrc) : 0;
    // A write of two registers from 0x0010: start, count, byte count 4 and the values 000A and
    // 0102.
    const std::string request = BuildWrittenFrame(c, 17, 16, FromHex("0010000204000A0102"), &o);
    // The confirmation repeats start and count only, so D is 4 and differs from the nine data
    // bytes of the request.
    const std::string answer = FromHex("00100002");
    const std::string response = BuildWrittenFrame(c, 17, 16, answer, &o);
    std::string out;
    QCOMPARE(int(ValidateResponse(c, request, response, answer.size(), out, &o)), int(meNone));
    QCOMPARE(out, answer);
}

// Header and checksum are counted in binary bytes, before ASCII doubles them. For a PDU of 22
// bytes that gives 2 * (1 + 22 + 1) + 3 = 51 characters.
void TstFrames::framingTable_data()
{
    QTest::addColumn<int>("medium");
    QTest::addColumn<int>("header");
    QTest::addColumn<int>("checksum");
    QTest::addColumn<bool>("text");
    QTest::addColumn<int>("readFrame");   // the frame of a 10-register read answer (PDU 22 bytes)
    QTest::newRow("ascii 1+1 text") << int(mdAscii) << 1 << 1 << true << 51;
    QTest::newRow("rtu 1+2") << int(mdRtu) << 1 << 2 << false << 25;
    QTest::newRow("tcp 7+0") << int(mdTcp) << 7 << 0 << false << 29;
    QTest::newRow("medium3 bare") << 3 << 0 << 0 << false << 22;
    QTest::newRow("rtutcp 1+2") << int(mdRtuOverTcp) << 1 << 2 << false << 25;
    // A medium outside the known ones gets no framing and no error at this level; validation is
    // where it is refused.
    QTest::newRow("medium5 bare") << 5 << 0 << 0 << false << 22;
    QTest::newRow("medium255 bare") << 255 << 0 << 0 << false << 22;
}

void TstFrames::framingTable()
{
    QFETCH(int, medium);
    QFETCH(int, header);
    QFETCH(int, checksum);
    QFETCH(bool, text);
    QFETCH(int, readFrame);
    const THvsModbus_Framing f = ModbusFraming(uint8_t(medium));
    QCOMPARE(int(f.HeaderSize), header);
    QCOMPARE(int(f.ChecksumSize), checksum);
    QCOMPARE(f.Text, text);
    QCOMPARE(FrameSize(f, 22), std::size_t(readFrame));
    // The same size by the other route: D is 21 because the function code, which the PDU includes,
    // is not part of it. The 8 bytes written do not count with echo off.
    QCOMPARE(ExpectedResponseSize(Client(medium), 8, 21), std::size_t(readFrame));
}

void TstFrames::wrapPdu_data()
{
    QTest::addColumn<int>("medium");
    QTest::addColumn<QByteArray>("frame");   // hex; the ASCII text for mdAscii
    QTest::newRow("rtu 01030000000AC5CD") << int(mdRtu) << QByteArray("01030000000AC5CD");
    QTest::newRow("rtutcp 01030000000AC5CD") << int(mdRtuOverTcp) << QByteArray("01030000000AC5CD");
    QTest::newRow("tcp 00000000000601030000000A") << int(mdTcp) << QByteArray("00000000000601030000000A");
    QTest::newRow("ascii :01030000000AF2") << int(mdAscii) << QByteArray(":01030000000AF2\r\n");
    QTest::newRow("medium3 030000000A") << 3 << QByteArray("030000000A");
}

// Here the function code is already the first byte of the PDU. Wrapping it must give the same
// bytes as passing code and data apart, both as written to the line and in binary form.
void TstFrames::wrapPdu()
{
    QFETCH(int, medium);
    QFETCH(QByteArray, frame);
    const THvsModbus c = Client(medium);
    const std::string pdu = FromHex("030000000A");
    const std::string written = WrapWrittenPdu(c, 1, pdu, nullptr);
    QCOMPARE(medium == mdAscii ? QByteArray::fromStdString(written) : ToHex(written), frame);
    QCOMPARE(written, BuildWrittenFrame(c, 1, 3, FromHex("0000000A"), nullptr));
    QCOMPARE(WrapPdu(c, 1, pdu, nullptr), BuildRequest(c, 1, 3, FromHex("0000000A"), nullptr));
}

// Unwrapping checks the framing and hands out the function code with its data. It leaves the
// meaning of the answer to the caller, and a failed check gives an empty PDU.
void TstFrames::unwrapResponse_data()
{
    QTest::addColumn<int>("medium");
    QTest::addColumn<QByteArray>("response");   // hex; the ASCII text for mdAscii
    QTest::addColumn<int>("dataLength");        // -1: any
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("pdu");
    // Answers to the read of one register at 0 from device 1.
    QTest::newRow("rtu 0103020007F986") << int(mdRtu) << QByteArray("0103020007F986") << 3 << int(meNone)
                                        << QByteArray("03020007");
    QTest::newRow("rtu bad crc") << int(mdRtu) << QByteArray("0103020007F987") << 3 << int(meCrc) << QByteArray();
    QTest::newRow("rtu wrong unit") << int(mdRtu) << QByteArray("0203020007BD86") << 3 << int(meDeviceAddress)
                                    << QByteArray();
    // An exception is a success at this level: the frame is sound, so 83 and its code are passed
    // on.
    QTest::newRow("rtu exception 018302C0F1")
        << int(mdRtu) << QByteArray("018302C0F1") << 3 << int(meNone) << QByteArray("8302");
    QTest::newRow("tcp 000000000005010302 0007")
        << int(mdTcp) << QByteArray("00000000000501030200 07") << 3 << int(meNone) << QByteArray("03020007");
    // With any length allowed, the length field is measured against the bytes received and not
    // against a known D.
    QTest::newRow("tcp any length") << int(mdTcp) << QByteArray("00000000000501030200 07") << -1 << int(meNone)
                                    << QByteArray("03020007");
    // The field says 5 but only four bytes follow it. With no D to compare, this is a length
    // error, where a known D would lead to short data.
    QTest::newRow("tcp any length, one byte short")
        << int(mdTcp) << QByteArray("000000000005010302 00") << -1 << int(meLength) << QByteArray();
    // D of 5 calls for a length of 7, and the field says 5.
    QTest::newRow("tcp wrong length") << int(mdTcp) << QByteArray("00000000000501030200 07") << 5 << int(meLength)
                                      << QByteArray();
    QTest::newRow("ascii :0103020007F3") << int(mdAscii) << QByteArray(":0103020007F3\r\n") << 3 << int(meNone)
                                         << QByteArray("03020007");
    QTest::newRow("ascii bad lrc") << int(mdAscii) << QByteArray(":0103020007F4\r\n") << 3 << int(meLrc)
                                   << QByteArray();
    QTest::newRow("medium3 03020007") << 3 << QByteArray("03020007") << 3 << int(meNone) << QByteArray("03020007");
    QTest::newRow("medium5 invalid") << 5 << QByteArray("03020007") << 3 << int(meInvalidMedium) << QByteArray();
}

void TstFrames::unwrapResponse()
{
    QFETCH(int, medium);
    QFETCH(QByteArray, response);
    QFETCH(int, dataLength);
    QFETCH(int, result);
    QFETCH(QByteArray, pdu);
    const THvsModbus c = Client(medium);
    // The request is built by the same client, so its address and identifier match the answers
    // unless a row changes them.
    const std::string request = BuildWrittenFrame(c, 1, 3, FromHex("00000001"), nullptr);
    const std::string answer = medium == mdAscii ? response.toStdString() : FromHex(response);
    // The table marks an open length with -1, which an unsigned size cannot hold, so it is turned
    // into the library's constant here.
    const std::size_t d = dataLength < 0 ? ModbusAnyDataLength : std::size_t(dataLength);
    std::string out = "stale";
    QCOMPARE(int(UnwrapResponse(c, request, answer, d, out, nullptr)), result);
    QCOMPARE(ToHex(out), pdu);
}

// No application object is created, since these functions need no event loop.
QTEST_APPLESS_MAIN(TstFrames)
#include "tst_frames.moc"
