/*
 * Checks helper functions for byte strings, number texts, checksums, waiting and debug output. The
 * reading and matching helpers take a 1-based position by reference and move it, so several checks
 * follow one position through a text. Two settings are shared by the calls: the thousand
 * separator, which init() sets again before each test, and the debug sink, which its test removes
 * itself. The waiting tests put a clock and a pump in place for the life of a scope object, so
 * that sleeps are counted instead of waited for. The real clock is used at the end of
 * microsecondClock and in delayRealClockIsBounded.
 */
#include "HvsShared.h"

#include <QTest>

using namespace std::string_literals;

class TstHvsShared : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and again for each data row. stripMarkers
    // leaves the separator at a point, while the rows of textToInt and formatInteger are written
    // for a comma, so without this their results would hang on the order in which the tests run.
    void init() { SetThousandSeparator(','); }

    void appendWord_data();
    void appendWord();
    void readByteBounds();
    void readWordHalf();
    void readHexPair_data();
    void readHexPair();
    void matchBytesPutsBack();
    void cutFront_data();
    void cutFront();
    void crcCheckValue();
    void checksumRanges_data();
    void checksumRanges();
    void normalize_data();
    void normalize();
    void hexTextToInt_data();
    void hexTextToInt();
    void textToInt_data();
    void textToInt();
    void textToIntClamped_data();
    void textToIntClamped();
    void formatNumberText_data();
    void formatNumberText();
    void formatInteger_data();
    void formatInteger();
    void stripMarkers();
    void splitFirst();
    void splitText_data();
    void splitText();
    void microsecondClock();
    void delayWaitsOnTheClock();
    void delayZeroSleepsOnce();
    void delayAbortAlreadySet();
    void delayAbortDuringWait();
    void delayRealClockIsBounded();
    void debugLines();
};

// Takes the length from the string, so a 00 byte does not end the copy.
static QByteArray Bytes(const std::string& s) { return QByteArray(s.data(), qsizetype(s.size())); }

void TstHvsShared::appendWord_data()
{
    QTest::addColumn<bool>("swap");
    QTest::addColumn<QByteArray>("bytes");
    // This constructor stops at the first NUL. A row with a 00 byte would need the length given as
    // well.
    QTest::newRow("1234") << false << QByteArray("\x12\x34");
    QTest::newRow("3412 swapped") << true << QByteArray("\x34\x12");
}

void TstHvsShared::appendWord()
{
    QFETCH(bool, swap);
    QFETCH(QByteArray, bytes);
    std::string t;
    // Without the swap the high byte is appended first, and with it the low byte.
    AppendWord(t, 0x1234, swap);
    QCOMPARE(Bytes(t), bytes);
    std::string h;
    AppendHexByte(h, 0x0A);
    AppendHexByte(h, 0xF2);
    QCOMPARE(h, "0AF2"s);
    std::string s;
    // The separator goes in when the target already holds text, so the first item gets none in
    // front.
    AppendWithSeparator(s, "a", ", ");
    AppendWithSeparator(s, "b", ", ");
    QCOMPARE(s, "a, b"s);
}

void TstHvsShared::readByteBounds()
{
    const std::string t = "\x01\xFF"s;
    // Starts at a value other than zero, so the check below shows that a refused read clears it.
    uint8_t v = 9;
    int pos = 0;
    // Positions count from 1, so 0 lies before the text. The read is refused and the position
    // stays where it was.
    QVERIFY(!ReadByte(t, pos, v));
    QCOMPARE(pos, 0);
    QCOMPARE(v, uint8_t(0));
    pos = 2;
    QVERIFY(ReadByte(t, pos, v));
    QCOMPARE(v, uint8_t(0xFF));
    QCOMPARE(pos, 3);
    // Position 3 is one past the last of the two bytes. Reading there fails without moving on, so
    // a loop that repeats the call stays at the end.
    QVERIFY(!ReadByte(t, pos, v));
    QCOMPARE(pos, 3);
}

void TstHvsShared::readWordHalf()
{
    const std::string t = "\x12\x34\x56"s;
    int pos = 1;
    uint16_t w = 0;
    QVERIFY(ReadWord(t, pos, w));
    QCOMPARE(w, uint16_t(0x1234));
    // From position 3 the high byte 56 is read and the low one is missing. The word becomes 0, not
    // 5600. A caller that wants to try again from the same place has to keep the old position
    // itself.
    QVERIFY(!ReadWord(t, pos, w));
    QCOMPARE(w, uint16_t(0));
    QCOMPARE(pos, 4);   // the first byte stays consumed
    QCOMPARE(MakeWord(0xAB, 0xCD), uint16_t(0xABCD));
    QCOMPARE(SwapBytes(0xABCD), uint16_t(0xCDAB));
}

void TstHvsShared::readHexPair_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("value");
    QTest::newRow("F2") << "F2" << true << 0xF2;
    QTest::newRow("lower case") << "0a" << true << 0x0A;
    QTest::newRow("blank in front") << " A" << true << 0x0A;
    // Success means that two characters were there, not that they were hex digits: "G1" gives true
    // and 0, the same as "00". A caller that must tell the two apart has to check the digits
    // itself.
    QTest::newRow("no number") << "G1" << true << 0;
    QTest::newRow("one char") << "A" << false << 0;
}

void TstHvsShared::readHexPair()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(int, value);
    int pos = 1;
    // Neither 0 nor any expected value, so the one-character row shows that the output is cleared
    // on failure too.
    uint8_t v = 7;
    QCOMPARE(ReadHexPair(text.toStdString(), pos, v), ok);
    QCOMPARE(int(v), value);
}

void TstHvsShared::matchBytesPutsBack()
{
    const std::string a = "\x01\x03"s, b = "\x01\x04"s;
    int pa = 1, pb = 1;
    // Compares one byte from each text at its own position. 01 equals 01, so both move on to 2;
    // there 03 and 04 differ, and both stay.
    QVERIFY(MatchBytes(a, b, pa, pb));
    QCOMPARE(pa, 2);
    QCOMPARE(pb, 2);
    QVERIFY(!MatchBytes(a, b, pa, pb));
    QCOMPARE(pa, 2);
    QCOMPARE(pb, 2);
    int p = 1;
    // The first byte, 01, agrees and the second does not, yet the position is back at 1. ReadWord,
    // by contrast, leaves the first byte consumed when the second is missing.
    QVERIFY(!MatchWord(a, p, 0x0104));
    QCOMPARE(p, 1);
    QVERIFY(MatchWord(a, p, 0x0103));
    QCOMPARE(p, 3);
    pa = 1;
    pb = 1;
    QVERIFY(!MatchWords(a, "\x01"s, pa, pb));   // B is missing a byte
    QCOMPARE(pa, 1);
    QCOMPARE(pb, 1);
}

void TstHvsShared::cutFront_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("head");
    QTest::addColumn<QString>("rest");
    // clang-format off
    QTest::newRow("two of five") << "abcde" << 2 << "ab" << "cde";
    QTest::newRow("all") << "abc" << 3 << "abc" << "";
    QTest::newRow("more than there is") << "abc" << 10 << "abc" << "";
    // A count of zero or less cuts nothing. The text stays whole and the head comes back empty.
    QTest::newRow("zero") << "abc" << 0 << "" << "abc";
    QTest::newRow("negative") << "abc" << -1 << "" << "abc";
    QTest::newRow("empty text") << "" << 2 << "" << "";
    // clang-format on
}

void TstHvsShared::cutFront()
{
    QFETCH(QString, text);
    QFETCH(int, count);
    QFETCH(QString, head);
    QFETCH(QString, rest);
    // The head starts with old text, so the rows with an empty head show that it is replaced and
    // not left alone or added to.
    std::string t = text.toStdString(), h = "old";
    CutFront(t, count, h);
    QCOMPARE(QString::fromStdString(h), head);
    QCOMPARE(QString::fromStdString(t), rest);
}

void TstHvsShared::crcCheckValue()
{
    // 0x4B37 is the published check value of the Modbus CRC for these nine digits. It fixes the
    // absolute result that checksumRanges, which compares one call with another, cannot. An empty
    // text leaves the starting value FFFF.
    QCOMPARE(Crc16("123456789", 0, 0), uint16_t(0x4B37));
    QCOMPARE(Crc16("", 0, 0), uint16_t(0xFFFF));
    QCOMPARE(Lrc("", 0, 0), uint8_t(0));
    // The LRC is the two's complement of the byte sum: 01 + 03 + 0A = 0E, and 100 - 0E = F2. The s
    // suffix keeps the 00 bytes; as a plain C string the text would end after 03 and give FC.
    QCOMPARE(Lrc("\x01\x03\x00\x00\x00\x0A"s, 0, 0), uint8_t(0xF2));
}

// Each row: the range given and the 1-based positions it must cover in "123456789".
void TstHvsShared::checksumRanges_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    QTest::addColumn<int>("from");   // 0 = empty range
    QTest::addColumn<int>("to");
    QTest::newRow("0,0 whole") << 0 << 0 << 1 << 9;
    // A last position below zero counts back from the end: 9 - 2 = 7. A checksum of two bytes at
    // the end of a frame can be left out this way without working out the length.
    QTest::newRow("1,-2 all but two") << 1 << -2 << 1 << 7;
    QTest::newRow("1,-1 all but one") << 1 << -1 << 1 << 8;
    // A first position below zero is the number of characters to skip, so -1 starts at 2 and -3 at
    // 4.
    QTest::newRow("-1,7 skips the first") << -1 << 7 << 2 << 7;
    QTest::newRow("-3,0 skips three") << -3 << 0 << 4 << 9;
    QTest::newRow("last capped") << 2 << 100 << 2 << 9;
    // A first position behind the last is pulled back to it. The range is then the single
    // character 5, not an empty one.
    QTest::newRow("first capped at last") << 8 << 5 << 5 << 5;
    // 9 - 9 = 0 leaves nothing in front, so the range is empty. Going back further, as in the next
    // row, is empty too and does not fall back to the whole text.
    QTest::newRow("back past the start") << 1 << -9 << 0 << 0;
    QTest::newRow("back far past") << 1 << -50 << 0 << 0;
    QTest::newRow("single") << 3 << 3 << 3 << 3;
}

void TstHvsShared::checksumRanges()
{
    QFETCH(int, first);
    QFETCH(int, last);
    QFETCH(int, from);
    QFETCH(int, to);
    const std::string t = "123456789";
    // The empty range needs its own branch: from - 1 would be -1, which turns into a huge
    // std::size_t, and substr throws for a start behind the end.
    const std::string covered = from == 0 ? std::string() : t.substr(std::size_t(from - 1), std::size_t(to - from + 1));
    QCOMPARE(Crc16(t, first, last), Crc16(covered, 0, 0));
    QCOMPARE(Lrc(t, first, last), Lrc(covered, 0, 0));
}

// The normal form is $ with the digits for a hex number and bare digits for a decimal one. Digits
// keep the case they were typed in, while markers are recognised in either case.
void TstHvsShared::normalize_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("normal");
    // clang-format off
    QTest::newRow("1Ah") << "1Ah" << "$1A";
    QTest::newRow("0x1A") << "0x1A" << "$1A";
    // A letter among the digits is enough to make the number hex without a marker, while "26"
    // stays decimal.
    QTest::newRow("1A") << "1A" << "$1A";
    QTest::newRow("$1a") << "$1a" << "$1a";
    QTest::newRow("26") << "26" << "26";
    QTest::newRow("12h") << "12h" << "$12";
    QTest::newRow("12H upper marker") << "12H" << "$12";
    QTest::newRow("0X1a upper marker") << "0X1a" << "$1a";
    // The d counts as a hex digit and not as a mark for decimal, so this is 18D hex, or 397.
    QTest::newRow("18d") << "18d" << "$18d";
    // The sign is dropped along with the blanks, so -26 and 26 become the same text. A caller that
    // needs negative numbers cannot go through this form.
    QTest::newRow("signs and blanks vanish") << " -2 6 " << "26";
    QTest::newRow("marker only") << "h" << "$0";
    QTest::newRow("empty") << "" << "0";
    // No number can be read, and the result is an empty text. An empty input gives "0" instead, so
    // the two can be told apart.
    QTest::newRow("xyz") << "xyz" << "";
    // clang-format on
}

void TstHvsShared::normalize()
{
    QFETCH(QString, text);
    QFETCH(QString, normal);
    QCOMPARE(QString::fromStdString(NormalizeNumberText(text.toStdString())), normal);
}

void TstHvsShared::hexTextToInt_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("normalise");
    QTest::addColumn<qint64>("value");
    // The flag changes the meaning of bare digits. Without it they are hex, so "10" is 16; with it
    // they go through the normal form first, where "10" is decimal.
    QTest::newRow("10 raw is hex") << "10" << false << qint64(16);
    QTest::newRow("10 normalised is decimal") << "10" << true << qint64(10);
    QTest::newRow("10h normalised") << "10h" << true << qint64(16);
    QTest::newRow("$ff raw") << "$ff" << false << qint64(255);
    QTest::newRow("blanks around") << "  1F \t" << false << qint64(31);
    QTest::newRow("empty") << "" << false << qint64(-7);
    // Blank text gives the default of -7 here, although NormalizeNumberText turns an empty text
    // into "0".
    QTest::newRow("blanks only") << "   " << true << qint64(-7);
    QTest::newRow("xyz raw") << "xyz" << false << qint64(-7);
    QTest::newRow("xyz normalised") << "xyz" << true << qint64(-7);
    // More digits than a 64-bit number can hold give the default, not the low bits of the number.
    QTest::newRow("too long") << "1FFFFFFFFFFFFFFFF" << false << qint64(-7);
}

void TstHvsShared::hexTextToInt()
{
    QFETCH(QString, text);
    QFETCH(bool, normalise);
    QFETCH(qint64, value);
    QCOMPARE(qint64(HexTextToInt(text.toStdString(), -7, normalise)), value);
}

void TstHvsShared::textToInt_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("mode");
    QTest::addColumn<qint64>("value");
    QTest::newRow("decimal std") << "123" << 1 << qint64(123);
    QTest::newRow("$ hex std") << "$1A" << 1 << qint64(26);
    QTest::newRow("negative std") << "-5" << 1 << qint64(-5);
    QTest::newRow("leading blank std") << " 7" << 1 << qint64(7);
    // Text after the digits spoils the whole number: the result is the default 99 and not 7.
    QTest::newRow("trailing junk std") << "7x" << 1 << qint64(99);
    // The two modes exclude each other's extras. Mode 1 reads $ as hex and refuses the thousand
    // separator; mode 0 takes the separator and refuses the $.
    QTest::newRow("separator std") << "1,000" << 1 << qint64(99);
    QTest::newRow("separator locale") << "1,000" << 0 << qint64(1000);
    QTest::newRow("$ locale is no number") << "$1A" << 0 << qint64(99);
    QTest::newRow("empty") << "" << 0 << qint64(99);
    QTest::newRow("sign only") << "-" << 1 << qint64(99);
    QTest::newRow("int64 max") << "9223372036854775807" << 1 << qint64(9223372036854775807LL);
    // One above the largest int64 gives the default. It neither wraps to a negative number nor
    // stops at the maximum.
    QTest::newRow("overflow") << "9223372036854775808" << 1 << qint64(99);
}

void TstHvsShared::textToInt()
{
    QFETCH(QString, text);
    QFETCH(int, mode);
    QFETCH(qint64, value);
    QCOMPARE(qint64(TextToInt(text.toStdString(), 99, mode)), value);
}

void TstHvsShared::textToIntClamped_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("min");
    QTest::addColumn<qint64>("max");
    QTest::addColumn<qint64>("value");
    QTest::newRow("70000 in 0..65535") << "70000" << qint64(0) << qint64(65535) << qint64(65535);
    QTest::newRow("below min") << "-3" << qint64(0) << qint64(10) << qint64(0);
    QTest::newRow("inside") << "5" << qint64(0) << qint64(10) << qint64(5);
    // A maximum below the minimum switches the clamping off, so 70000 passes unchanged.
    QTest::newRow("max below min: no clamp") << "70000" << qint64(10) << qint64(0) << qint64(70000);
    // The default goes through the limits as well: "x" gives the 50 passed by the test, which is
    // then cut to 10. A default outside the limits therefore cannot serve as a sign of failure.
    QTest::newRow("default clamped too") << "x" << qint64(0) << qint64(10) << qint64(10);
}

void TstHvsShared::textToIntClamped()
{
    QFETCH(QString, text);
    QFETCH(qint64, min);
    QFETCH(qint64, max);
    QFETCH(qint64, value);
    QCOMPARE(qint64(TextToIntClamped(text.toStdString(), 50, min, TextToIntStandard, max)), value);
}

void TstHvsShared::formatNumberText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("min");
    QTest::addColumn<qint64>("max");
    QTest::addColumn<int>("marker");
    QTest::addColumn<QString>("canonical");
    // "1a" is hex by its letter, its value 26 is within 0 to 255, and it is written again in upper
    // case. Marker 0 puts an h behind, 1 puts 0x in front and 2 puts $ in front.
    QTest::newRow("1a -> 1Ah") << "1a" << qint64(0) << qint64(255) << 0 << "1Ah";
    QTest::newRow("300 -> 255") << "300" << qint64(0) << qint64(255) << 0 << "255";
    QTest::newRow("unreadable -> default") << "xyz" << qint64(0) << qint64(255) << 0 << "7";
    QTest::newRow("0x prefix marker") << "1ah" << qint64(0) << qint64(255) << 1 << "0x1A";
    QTest::newRow("$ prefix marker") << "0x00ff" << qint64(0) << qint64(255) << 2 << "$FF";
    // 1FFh is 511 and is cut to 255. The result stays hex as the input was, so it reads FFh and
    // not 255.
    QTest::newRow("hex clamped") << "1FFh" << qint64(0) << qint64(255) << 0 << "FFh";
    QTest::newRow("leading zeros go") << "000Ah" << qint64(0) << qint64(65535) << 0 << "Ah";
    QTest::newRow("10d is hex") << "10d" << qint64(0) << qint64(65535) << 0 << "10Dh";
    QTest::newRow("max below min: no clamp") << "300" << qint64(10) << qint64(0) << 0 << "300";
    QTest::newRow("empty is 0") << "" << qint64(0) << qint64(255) << 0 << "0";
    // An empty text counts as 0 and not as unreadable, so it is raised to the minimum of 5 and the
    // default of 7 is not used.
    QTest::newRow("empty becomes the minimum") << "" << qint64(5) << qint64(255) << 0 << "5";
    // The text counts as hex but holds no number, so the default 7 comes back with the hex marker.
    // "xyz" above gets the same default in decimal.
    QTest::newRow("markers only become the default") << "hh" << qint64(0) << qint64(255) << 0 << "7h";
    // With a blank behind it the h is not seen as the marker, and the result is decimal 12, not
    // 12h, which would be 18. Callers have to trim the text first.
    QTest::newRow("no trimming: blank hides the marker") << "12h " << qint64(0) << qint64(255) << 0 << "12";
}

void TstHvsShared::formatNumberText()
{
    QFETCH(QString, text);
    QFETCH(qint64, min);
    QFETCH(qint64, max);
    QFETCH(int, marker);
    QFETCH(QString, canonical);
    QCOMPARE(QString::fromStdString(FormatNumberText(text.toStdString(), min, max, marker, 7)), canonical);
}

void TstHvsShared::formatInteger_data()
{
    QTest::addColumn<qint64>("value");
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("plain");
    QTest::addColumn<QString>("text");
    QTest::newRow("plain no padding") << qint64(1234567) << 0 << true << "1234567";
    QTest::newRow("plain padded") << qint64(42) << 5 << true << "   42";
    // The width is a minimum: a longer number is written in full and not cut.
    QTest::newRow("plain wider than width") << qint64(123456) << 3 << true << "123456";
    QTest::newRow("grouped") << qint64(1234567) << 0 << false << "1,234,567";
    // The separators count towards the width: "1,234" has five characters, so two blanks fill it
    // up to seven.
    QTest::newRow("grouped padded") << qint64(1234) << 7 << false << "  1,234";
    QTest::newRow("grouped negative") << qint64(-1234) << 0 << false << "-1,234";
    QTest::newRow("grouped small") << qint64(999) << 0 << false << "999";
}

void TstHvsShared::formatInteger()
{
    QFETCH(qint64, value);
    QFETCH(int, width);
    QFETCH(bool, plain);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(FormatInteger(value, width, plain)), text);
}

void TstHvsShared::stripMarkers()
{
    std::string t = "0X1a";
    // Changes the text in place and returns whether the prefix was there. The case is ignored, so
    // 0x takes off 0X.
    QVERIFY(StripPrefix(t, "0x"));
    QCOMPARE(t, "1a"s);
    QVERIFY(!StripPrefix(t, "$"));
    // An empty prefix counts as present and removes nothing, so a true result does not prove that
    // the text became shorter.
    QVERIFY(StripPrefix(t, ""));
    QCOMPARE(t, "1a"s);
    t = "12H";
    QVERIFY(StripSuffix(t, "h"));
    QCOMPARE(t, "12"s);
    QVERIFY(!StripSuffix(t, "h"));
    // The setting holds for later calls too: the direct removal and the mode 0 reading below both
    // follow it.
    SetThousandSeparator('.');
    QCOMPARE(RemoveThousandSeparators("1.234.567"), "1234567"s);
    QCOMPARE(TextToInt("1.234", 0, 0), int64_t(1234));
}

void TstHvsShared::splitFirst()
{
    std::string t = "  ab , cd  ";
    std::string head;
    // The head gets what stood before the first comma and the text keeps what follows, both
    // trimmed because of the last argument.
    QVERIFY(SplitFirst(",", t, head, true));
    QCOMPARE(head, "ab"s);
    QCOMPARE(t, "cd"s);
    // With no separator left the call fails and empties the head. The last piece, "cd", is not
    // handed over as a head, so a loop over this function has to take the remaining text itself.
    QVERIFY(!SplitFirst(",", t, head, true));
    QCOMPARE(head, ""s);
    t = "a b";
    QVERIFY(SplitFirst(" ", t, head, true));   // a blank separator is not trimmed away
    QCOMPARE(head, "a"s);
    QCOMPARE(t, "b"s);
    t = "abc";
    // An empty separator is refused. Were it to match at the front without using up any text, a
    // loop over the pieces would not end.
    QVERIFY(!SplitFirst("", t, head, false));
    QCOMPARE(t, "abc"s);
}

// As the rows show, the options add up: 1 takes what follows the last separator as a piece, 2
// leaves out empty pieces, and the rows that include 4 have blanks trimmed from the pieces.
void TstHvsShared::splitText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("options");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<QString>("left");
    QTest::newRow("address, 5") << "10.0.0.1" << 5 << true << QStringList{"10", "0", "0", "1"} << "";
    QTest::newRow("address trimmed") << " 10 . 0 .0. 1 " << 5 << true << QStringList{"10", "0", "0", "1"} << "";
    QTest::newRow("empty") << "" << 5 << false << QStringList{} << "";
    // Options 5 do not ask for four pieces. Three pieces, or an empty one as in the next row,
    // still succeed, so a caller that reads an address has to check the count and the contents.
    QTest::newRow("three pieces, 5") << "10.0.0" << 5 << true << QStringList{"10", "0", "0"} << "";
    QTest::newRow("empty piece kept, 5") << "1..2.3" << 5 << true << QStringList{"1", "", "2", "3"} << "";
    QTest::newRow("trailing dot, 5") << "10.0.0." << 5 << true << QStringList{"10", "0", "0", ""} << "";
    QTest::newRow("empty kept, 1") << "a..b" << 1 << true << QStringList{"a", "", "b"} << "";
    QTest::newRow("empty skipped, 3") << "a..b." << 3 << true << QStringList{"a", "b"} << "";
    // Without option 1 the part behind the last separator is no piece. It stays in the text, where
    // more input can be added to it before the next call.
    QTest::newRow("no rest, 0") << "a.b.c" << 0 << true << QStringList{"a", "b"} << "c";
    QTest::newRow("no separator, 0") << "abc" << 0 << false << QStringList{} << "abc";
    QTest::newRow("no separator, 1") << "abc" << 1 << true << QStringList{"abc"} << "";
    // The result tells whether a piece came out. With the empty ones skipped none is left, so it
    // is false, but the separators are used up all the same.
    QTest::newRow("only separators, 2") << "..." << 2 << false << QStringList{} << "";
    QTest::newRow("multi-char separator") << "a::b::c" << 1 << true << QStringList{"a", "b", "c"} << "";
}

void TstHvsShared::splitText()
{
    QFETCH(QString, text);
    QFETCH(int, options);
    QFETCH(bool, ok);
    QFETCH(QStringList, pieces);
    QFETCH(QString, left);
    std::string t = text.toStdString();
    // Starts with an old entry, so the rows without pieces show that the array is emptied even
    // when the call fails.
    THvsStringArray got{"stale"};
    // The separator has no column of its own: a row whose name contains "multi" is split at "::"
    // and the others at a point. Renaming that row changes what it tests.
    const std::string sep = QByteArray(QTest::currentDataTag()).contains("multi") ? "::" : ".";
    QCOMPARE(SplitText(sep, t, got, options), ok);
    QStringList gotList;
    for (const std::string& p : got)
        gotList << QString::fromStdString(p);
    QCOMPARE(gotList, pieces);
    QCOMPARE(QString::fromStdString(t), left);
}

void TstHvsShared::microsecondClock()
{
    {
        // The manual clock keeps the microseconds past its millisecond.
        THvsManualClock clock;
        // Declared after the clock, so the scope ends first and the hooks are taken out while the
        // clock still exists. The same order is kept in the tests below.
        THvsScopedClock scope(clock.Hooks());
        clock.Now = 7;
        // 7 ms is 7000 us, and 7000 + 3646 = 10646, kept as Now = 10 and Micros = 646.
        SleepUs(3646);
        QCOMPARE(NowUs(), uint64_t(10646));
        QCOMPARE(NowMs(), uint64_t(10));
        QCOMPARE(clock.Micros, uint64_t(646));
        // 646 + 354 = 1000 makes a full millisecond, so Now goes up by one and Micros returns to
        // 0.
        SleepUs(354);
        QCOMPARE(NowMs(), uint64_t(11));
        QCOMPARE(clock.Micros, uint64_t(0));
        SleepMs(2);
        QCOMPARE(NowUs(), uint64_t(13000));
        // Counts calls and not milliseconds: two of SleepUs and one of SleepMs.
        QCOMPARE(clock.Sleeps, uint64_t(3));
    }
    {
        // A clock with milliseconds only: read in whole milliseconds, a sleep rounded up to them.
        uint64_t ms = 5;
        std::vector<uint32_t> slept;
        THvsScopedClock scope(THvsClock{[&] { return ms; },
                                        [&](uint32_t d) {
                                            slept.push_back(d);
                                            ms += d;
                                        }});
        QCOMPARE(NowUs(), uint64_t(5000));
        // 1001 us is more than one millisecond, so 2 ms are slept. Rounding down would wake the
        // caller before its time was up.
        SleepUs(1001);
        QCOMPARE(slept, std::vector<uint32_t>{2});
        QCOMPARE(NowUs(), uint64_t(7000));
    }
    // The real one never runs backwards.
    const uint64_t before = NowUs();
    // The blocks above have ended and taken their clocks with them, so this sleep runs on the real
    // one.
    SleepUs(50);
    QVERIFY(NowUs() >= before);
}

void TstHvsShared::delayWaitsOnTheClock()
{
    THvsManualClock clock;
    int pumps = 0;
    THvsScopedClock scope(clock.Hooks(), [&] { ++pumps; });
    // The wait is made of sleeps of one millisecond, so 120 sleeps move the clock by 120. The null
    // pointer means that there is no abort flag to look at.
    Delay(120, nullptr);
    QCOMPARE(clock.Sleeps, uint64_t(120));
    QCOMPARE(clock.Now, uint64_t(120));
    QCOMPARE(pumps, 2 + 1);   // after sleeps 50 and 100, and once at the end
}

void TstHvsShared::delayZeroSleepsOnce()
{
    THvsManualClock clock;
    int pumps = 0;
    THvsScopedClock scope(clock.Hooks(), [&] { ++pumps; });
    // A wait of zero still sleeps once and pumps once, so a loop that calls it with 0 gives way to
    // other work on every turn.
    Delay(0, nullptr);
    QCOMPARE(clock.Sleeps, uint64_t(1));
    QCOMPARE(pumps, 1);
}

void TstHvsShared::delayAbortAlreadySet()
{
    THvsManualClock clock;
    int pumps = 0;
    THvsScopedClock scope(clock.Hooks(), [&] { ++pumps; });
    const bool abort = true;
    // The flag is looked at after the first sleep, so one millisecond passes even though it was
    // set beforehand. The closing pump runs on an abort too.
    Delay(5000, &abort);
    QCOMPARE(clock.Sleeps, uint64_t(1));
    QCOMPARE(pumps, 1);
}

void TstHvsShared::delayAbortDuringWait()
{
    THvsManualClock clock;
    bool abort = false;
    // The pump stands for the window's events: the Stop button sets the flag.
    int pumps = 0;
    THvsScopedClock scope(clock.Hooks(), [&] {
        // The first pump comes after 50 sleeps and the second after 100. The flag set there ends
        // the wait without another sleep, and the closing pump makes the third call.
        if (++pumps == 2)
            abort = true;
    });
    Delay(1000, &abort);
    QCOMPARE(clock.Sleeps, uint64_t(100));
    QCOMPARE(pumps, 3);
}

void TstHvsShared::delayRealClockIsBounded()
{
    // The real clock: only that it returns, and not before the span on the monotonic clock.
    const uint64_t start = NowMs();
    Delay(20, nullptr);
    QVERIFY(NowMs() - start >= 20);
}

void TstHvsShared::debugLines()
{
    std::vector<std::string> lines;
    // The sink holds a reference to the local vector, so it must be taken out again before the
    // function ends. Otherwise a later debug line would write to a vector that no longer exists.
    SetDebugSink([&](const std::string& l) { lines.push_back(l); });
    // An empty line does not reach the sink, and neither does a format that comes out empty, as in
    // the last DebugFormat call. That is why four calls leave two lines.
    DebugLine("");
    DebugLine("one");
    DebugFormat("*** Retry attempt %d of %d for error: %s", 1, 2, "No response received.");
    DebugFormat("%s", "");
    SetDebugSink({});
    // With an empty function as the sink the line is dropped, and the call must not try to run it.
    DebugLine("not seen");
    QCOMPARE(lines.size(), std::size_t(2));
    QCOMPARE(lines[0], "one"s);
    QCOMPARE(lines[1], "*** Retry attempt 1 of 2 for error: No response received."s);
}

// No application object is needed here either: the pumps in the waiting tests are plain functions
// and not a Qt event loop.
QTEST_APPLESS_MAIN(TstHvsShared)
#include "tst_hvsshared.moc"
