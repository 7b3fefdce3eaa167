// Typed values of monitor rows: words in the four orders, texts both ways, address forms, the
// definition's JSON and the chart's bounded point ring.
#include "MonitorChart.h"
#include "MonitorDefinition.h"
#include "MonitorValues.h"

#include <QJsonDocument>
#include <QTest>

#include <cmath>

// These declarations let the types travel in a QVariant, which is how addColumn, newRow and QFETCH
// hand a data row to its test.
Q_DECLARE_METATYPE(TValueType)
Q_DECLARE_METATYPE(TWordOrder)
Q_DECLARE_METATYPE(TMonitorObject)
Q_DECLARE_METATYPE(TAddressBase)

using Words = std::vector<uint16_t>;
Q_DECLARE_METATYPE(Words)

class TstMonitorValues : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs the slots by name: the _data slot fills a table, and the slot without the
    // suffix runs once for each row of it.
    void format_data();
    void format();
    // What a chart plots is the value the row shows.
    void numericValues_data();
    void numericValues();
    void parseRoundTrip_data();
    void parseRoundTrip();
    void parseRefuses_data();
    void parseRefuses();
    void addresses_data();
    void addresses();
    void definitionJson();
    void definitionJsonRefuses_data();
    void definitionJsonRefuses();
    void ringStaysBounded();
};

// Rows give register words in the order they are read and the text expected for them. An order
// applies across the whole value: for the four-word 1.5, DCBA reverses all eight bytes, so 3F F8
// followed by zeros arrives with its last word as 0xF83F.
void TstMonitorValues::format_data()
{
    QTest::addColumn<Words>("words");
    QTest::addColumn<TValueType>("type");
    QTest::addColumn<TWordOrder>("order");
    QTest::addColumn<QString>("text");
    // 123.456f is 0x42F6E979.
    QTest::newRow("f32 ABCD 42F6 E979") << Words{0x42F6, 0xE979} << TValueType::F32 << TWordOrder::ABCD << "123.456";
    // Name the bytes of 42 F6 E9 79 A to D. CDAB swaps the two words, BADC swaps the bytes within
    // each word and gives F642 79E9, and DCBA does both and gives 79E9 F642.
    QTest::newRow("f32 CDAB E979 42F6") << Words{0xE979, 0x42F6} << TValueType::F32 << TWordOrder::CDAB << "123.456";
    QTest::newRow("f32 BADC F642 79E9") << Words{0xF642, 0x79E9} << TValueType::F32 << TWordOrder::BADC << "123.456";
    QTest::newRow("f32 DCBA 79E9 F642") << Words{0x79E9, 0xF642} << TValueType::F32 << TWordOrder::DCBA << "123.456";
    QTest::newRow("u16 FFFF") << Words{0xFFFF} << TValueType::U16 << TWordOrder::ABCD << "65535";
    QTest::newRow("s16 FFFF") << Words{0xFFFF} << TValueType::S16 << TWordOrder::ABCD << "-1";
    QTest::newRow("hex 1234") << Words{0x1234} << TValueType::Hex16 << TWordOrder::ABCD << "1234h";
    QTest::newRow("bin A5F0") << Words{0xA5F0} << TValueType::Bin16 << TWordOrder::ABCD << "1010010111110000";
    // The byte-swapping orders read hex and bin rows as they read u16 rows.
    QTest::newRow("hex BADC A100") << Words{0xA100} << TValueType::Hex16 << TWordOrder::BADC << "00A1h";
    // A single register has no second word to trade places with, but DCBA still swaps its bytes,
    // so 0xA100 reads as 0x00A1 just as in BADC.
    QTest::newRow("hex DCBA A100") << Words{0xA100} << TValueType::Hex16 << TWordOrder::DCBA << "00A1h";
    QTest::newRow("bin DCBA F0A5") << Words{0xF0A5} << TValueType::Bin16 << TWordOrder::DCBA << "1010010111110000";
    QTest::newRow("u16 BADC A100") << Words{0xA100} << TValueType::U16 << TWordOrder::BADC << "161";
    QTest::newRow("bool 0001") << Words{1} << TValueType::Bool << TWordOrder::ABCD << "1";
    QTest::newRow("u32 0001 0000") << Words{0x0001, 0x0000} << TValueType::U32 << TWordOrder::ABCD << "65536";
    // Swapping the words gives 0xFFFFFFFE, which is -2 as a signed 32-bit number.
    QTest::newRow("s32 CDAB FFFE FFFF") << Words{0xFFFE, 0xFFFF} << TValueType::S32 << TWordOrder::CDAB << "-2";
    // The text has to be made from the integer: a double cannot hold this value and would round it
    // up to 18446744073709551616.
    QTest::newRow("u64 max") << Words{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF} << TValueType::U64 << TWordOrder::ABCD
                             << "18446744073709551615";
    QTest::newRow("s64 -3") << Words{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFD} << TValueType::S64 << TWordOrder::ABCD << "-3";
    // 1.5 is 0x3FF8000000000000.
    QTest::newRow("f64 DCBA") << Words{0x0000, 0x0000, 0x0000, 0xF83F} << TValueType::F64 << TWordOrder::DCBA << "1.5";
    QTest::newRow("ascii 4142") << Words{0x4142} << TValueType::Ascii << TWordOrder::ABCD << "AB";
    QTest::newRow("ascii BADC") << Words{0x4142} << TValueType::Ascii << TWordOrder::BADC << "BA";
    // The zero byte is written out as the escape \x00 and the byte 0x41 follows as the letter A,
    // so a control byte stays visible in the table.
    QTest::newRow("ascii control") << Words{0x0041} << TValueType::Ascii << TWordOrder::ABCD << "\\x00A";
    // An F32 needs two words. With one the text is empty, and format() then also requires
    // NumericValue to be NaN.
    QTest::newRow("f32 too few words") << Words{0x42F6} << TValueType::F32 << TWordOrder::ABCD << "";
}

// The number is checked against the text by type. Hex and binary texts are not decimal, so those
// rows are held to the U16 reading, and ASCII rows get no check of the number. For F32 the check
// is strict: 123.456 widened from float is 123.45600128, which differs from the text's number by
// more than QCOMPARE tolerates, so NumericValue has to return the decimal value shown.
void TstMonitorValues::format()
{
    QFETCH(Words, words);
    QFETCH(TValueType, type);
    QFETCH(TWordOrder, order);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(FormatValue(words, type, order)), text);
    // The number of a row (minimum, maximum, charts) is the number its text shows.
    if (text.isEmpty())
        QVERIFY(std::isnan(NumericValue(words, type, order)));
    else if (type == TValueType::Hex16 || type == TValueType::Bin16)   // the register as u16 reads it
        QCOMPARE(NumericValue(words, type, order), NumericValue(words, TValueType::U16, order));
    else if (type != TValueType::Ascii)
        QCOMPARE(NumericValue(words, type, order), text.toDouble());
}

void TstMonitorValues::numericValues_data()
{
    QTest::addColumn<Words>("words");
    QTest::addColumn<TValueType>("type");
    QTest::addColumn<TWordOrder>("order");
    QTest::addColumn<double>("value");
    QTest::newRow("hex ABCD 00A1") << Words{0x00A1} << TValueType::Hex16 << TWordOrder::ABCD << 161.0;
    QTest::newRow("hex BADC A100") << Words{0xA100} << TValueType::Hex16 << TWordOrder::BADC << 161.0;
    QTest::newRow("bin DCBA A100") << Words{0xA100} << TValueType::Bin16 << TWordOrder::DCBA << 161.0;
    QTest::newRow("u16 BADC A100") << Words{0xA100} << TValueType::U16 << TWordOrder::BADC << 161.0;
    // CDAB moves words and not bytes, so a lone register is read as it stands: 0xA100 is 41216,
    // where BADC gives 161.
    QTest::newRow("u16 CDAB A100") << Words{0xA100} << TValueType::U16 << TWordOrder::CDAB << 41216.0;
    // The row's name gives the value after the swap: the register 0xFEFF becomes 0xFFFE, which is
    // -2.
    QTest::newRow("s16 DCBA FFFE") << Words{0xFEFF} << TValueType::S16 << TWordOrder::DCBA << -2.0;
    QTest::newRow("s16 ABCD FFFE") << Words{0xFFFE} << TValueType::S16 << TWordOrder::ABCD << -2.0;
    QTest::newRow("f32 CDAB") << Words{0x0000, 0x3FC0} << TValueType::F32 << TWordOrder::CDAB << 1.5;
}

void TstMonitorValues::numericValues()
{
    QFETCH(Words, words);
    QFETCH(TValueType, type);
    QFETCH(TWordOrder, order);
    QFETCH(double, value);
    QCOMPARE(NumericValue(words, type, order), value);
}

void TstMonitorValues::parseRoundTrip_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<TValueType>("type");
    QTest::addColumn<TWordOrder>("order");
    QTest::addColumn<Words>("words");
    QTest::newRow("f32 CDAB") << "123.456" << TValueType::F32 << TWordOrder::CDAB << Words{0xE979, 0x42F6};
    QTest::newRow("f32 ABCD -1") << "-1" << TValueType::F32 << TWordOrder::ABCD << Words{0xBF80, 0x0000};
    QTest::newRow("s16 -2") << "-2" << TValueType::S16 << TWordOrder::ABCD << Words{0xFFFE};
    // 305419896 is 0x12345678, so the low word 0x5678 comes first in CDAB.
    QTest::newRow("u32 CDAB") << "305419896" << TValueType::U32 << TWordOrder::CDAB << Words{0x5678, 0x1234};
    // Hex input is accepted with a 0x prefix or with an h suffix, in either letter case, and need
    // not fill all four digits.
    QTest::newRow("hex16 0x00ff") << "0x00ff" << TValueType::Hex16 << TWordOrder::ABCD << Words{0x00FF};
    QTest::newRow("hex16 1Fh") << "1Fh" << TValueType::Hex16 << TWordOrder::ABCD << Words{0x001F};
    // Eight digits fill the low byte and the missing high digits count as zero, giving 0x00A5.
    QTest::newRow("bin16 10100101") << "10100101" << TValueType::Bin16 << TWordOrder::ABCD << Words{0x00A5};
    QTest::newRow("hex16 BADC") << "00A1h" << TValueType::Hex16 << TWordOrder::BADC << Words{0xA100};
    QTest::newRow("bool on") << "on" << TValueType::Bool << TWordOrder::ABCD << Words{1};
    QTest::newRow("ascii Hi") << "Hi" << TValueType::Ascii << TWordOrder::ABCD << Words{0x4869};
    // -2 is three words of 0xFFFF and a last word of 0xFFFE. Swapping the bytes within each word
    // changes just the last one, to 0xFEFF.
    QTest::newRow("s64 BADC") << "-2" << TValueType::S64 << TWordOrder::BADC << Words{0xFFFF, 0xFFFF, 0xFFFF, 0xFEFF};
}

void TstMonitorValues::parseRoundTrip()
{
    QFETCH(QString, text);
    QFETCH(TValueType, type);
    QFETCH(TWordOrder, order);
    QFETCH(Words, words);
    Words got;
    QVERIFY(ParseValue(text.toStdString(), type, order, got));
    QCOMPARE(got, words);
    // For the three types left out, several texts mean the same words, so the text typed need not
    // come back: "on" is shown as "1", and "10100101" with all sixteen digits.
    if (type != TValueType::Bool && type != TValueType::Bin16 && type != TValueType::Hex16)
        QCOMPARE(QString::fromStdString(FormatValue(got, type, order)), text);
}

// Several rows sit one step past a limit: U16 ends at 65535, S16 at 32767 and a hex row at 0xFFFF.
// The value 1e39 is a valid double but beyond the largest float, about 3.4e38.
void TstMonitorValues::parseRefuses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<TValueType>("type");
    QTest::newRow("u16 65536") << "65536" << TValueType::U16;
    QTest::newRow("u16 negative") << "-1" << TValueType::U16;
    QTest::newRow("s16 32768") << "32768" << TValueType::S16;
    QTest::newRow("u32 words") << "12 34" << TValueType::U32;
    QTest::newRow("f32 1e39") << "1e39" << TValueType::F32;
    QTest::newRow("f64 text") << "abc" << TValueType::F64;
    QTest::newRow("hex16 10000") << "0x10000" << TValueType::Hex16;
    QTest::newRow("bin16 digit 2") << "102" << TValueType::Bin16;
    QTest::newRow("bool 2") << "2" << TValueType::Bool;
    QTest::newRow("empty") << "" << TValueType::S32;
}

void TstMonitorValues::parseRefuses()
{
    QFETCH(QString, text);
    QFETCH(TValueType, type);
    // The 7 is a marker: a refused text must leave the caller's words as they were, which the last
    // comparison checks.
    Words got{7};
    QVERIFY(!ParseValue(text.toStdString(), type, TWordOrder::ABCD, got));
    QCOMPARE(got, Words{7});
}

void TstMonitorValues::addresses_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<TMonitorObject>("object");
    QTest::addColumn<TAddressBase>("base");
    QTest::addColumn<QString>("text");
    QTest::newRow("holding 0 base 0") << 0 << TMonitorObject::HoldingRegisters << TAddressBase::Zero << "0";
    QTest::newRow("holding 0 base 1") << 0 << TMonitorObject::HoldingRegisters << TAddressBase::One << "1";
    // A reference is the object's leading digit followed by the address plus one in at least four
    // digits, so holding register 0 is 4 and 0001.
    QTest::newRow("holding 0 reference") << 0 << TMonitorObject::HoldingRegisters << TAddressBase::Reference << "40001";
    // The number part grows to five digits when it has to: 65535 + 1 = 65536 after the leading 4
    // gives 465536.
    QTest::newRow("holding 65535 reference")
        << 65535 << TMonitorObject::HoldingRegisters << TAddressBase::Reference << "465536";
    QTest::newRow("input 9 reference") << 9 << TMonitorObject::InputRegisters << TAddressBase::Reference << "30010";
    QTest::newRow("coil 4 reference") << 4 << TMonitorObject::Coils << TAddressBase::Reference << "00005";
    QTest::newRow("discrete 0 reference") << 0 << TMonitorObject::DiscreteInputs << TAddressBase::Reference << "10001";
}

void TstMonitorValues::addresses()
{
    QFETCH(int, address);
    QFETCH(TMonitorObject, object);
    QFETCH(TAddressBase, base);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(AddressText(uint16_t(address), object, base)), text);
    // Starts at 1, an address that no data row uses, so a call that returned true without setting
    // it would fail the comparison.
    uint16_t back = 1;
    QVERIFY(AddressFromText(text.toStdString(), object, base, back));
    QCOMPARE(int(back), address);
    // The other forms refuse what is not theirs.
    QVERIFY(!AddressFromText("0", object, TAddressBase::One, back));
    // A leading 4 belongs to holding registers, so the same text is refused for coils. In the
    // check above, "0" is refused because numbering from one has nothing below 1.
    QVERIFY(!AddressFromText("40001", TMonitorObject::Coils, TAddressBase::Reference, back));
}

void TstMonitorValues::definitionJson()
{
    TPollDefinition d;
    d.Name = QStringLiteral("Boiler");
    d.Link.Medium = TMonitorMedium::Rtu;
    d.Link.ComPort = 3;
    d.Link.BaudRate = 19200;
    d.Link.Parity = 1;
    d.Device = 17;
    d.Object = TMonitorObject::HoldingRegisters;
    d.Start = 100;
    d.Count = 8;
    d.Base = TAddressBase::Reference;
    d.ScanMs = 250;
    d.Type = TValueType::F32;
    d.Order = TWordOrder::CDAB;
    d.MultipleWriteForSingle = true;
    d.Aliases[100] = QStringLiteral("flow, m3/h");
    d.RowTypes[102] = TValueType::S32;
    TPollDefinition back;
    QString why;
    QVERIFY2(TPollDefinition::FromJson(d.ToJson(), back, why), qPrintable(why));
    // Comparing the two JSON forms covers the fields ToJson writes, but a field it left out would
    // go unnoticed. The checks that follow therefore read some results from the restored
    // definition itself.
    QCOMPARE(back.ToJson(), d.ToJson());
    // Eight registers hold four rows of two words. The S32 row at 102 is as wide as the F32
    // default, so the addresses keep their step of two.
    QCOMPARE(back.RowAddresses(), (QList<uint16_t>{100, 102, 104, 106}));
    QCOMPARE(back.RowType(102), TValueType::S32);
    QCOMPARE(back.RowType(104), TValueType::F32);
    QCOMPARE(back.Link.Text(), QStringLiteral("rtu Com3"));
}

// Each JSON holds little more than the field under test, so the fields it omits must not be
// refused first. The expected texts are fragments that the message has to contain.
void TstMonitorValues::definitionJsonRefuses_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("why");
    QTest::newRow("count 126 registers") << QByteArray(R"({"count":126})") << "The count must be 1 to 125";
    QTest::newRow("count as text") << QByteArray(R"({"count":"10"})") << "\"count\" must be a whole number";
    // 5 is a whole number but too short a scan time; a value out of range gets a message with the
    // same opening as a value of the wrong kind.
    QTest::newRow("scan 5 ms") << QByteArray(R"({"scanMs":5})") << "\"scanMs\" must be a whole number";
    // Ten registers from 65530 would end at 65539, beyond the last address 65535, although start
    // and count are each valid alone.
    QTest::newRow("past the end") << QByteArray(R"({"start":65530,"count":10})") << "past the last address";
    QTest::newRow("unknown type") << QByteArray(R"({"type":"f16"})") << "Unknown type";
    QTest::newRow("unknown medium") << QByteArray(R"({"link":{"medium":"udp"}})") << "Unknown link medium";
    QTest::newRow("bad port") << QByteArray(R"({"link":{"medium":"rtu","port":"/dev/ttyS0"}})")
                              << "Unknown serial port";
    QTest::newRow("host of 254 characters")
        << (R"({"link":{"host":")" + QByteArray(254, 'h') + R"("}})") << "The host name is longer than 253 characters.";
    QTest::newRow("row without an address")
        << QByteArray(R"({"rows":[{"alias":"flow"}]})") << "A row has no \"address\".";
}

void TstMonitorValues::definitionJsonRefuses()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, why);
    TPollDefinition d;
    QString got;
    QVERIFY(!TPollDefinition::FromJson(QJsonDocument::fromJson(json).object(), d, got));
    QVERIFY2(got.contains(why), qPrintable(got));
}

void TstMonitorValues::ringStaysBounded()
{
    // A simulated day at 1 s in a ring of a tenth of that: bounded, newest kept, oldest kept
    // (thinned), in time order.
    TPointRing ring(8640);
    const qint64 t0 = 1'700'000'000'000;
    // One point per second for a day, with the second's number as its value, so a y value tells
    // exactly which point survived: the newest is 86399.
    for (int s = 0; s < 86400; ++s)
        ring.Add(t0 + qint64(s) * 1000, s);
    QVERIFY(ring.Size() <= ring.MaxSize());
    // The lower bound matters as well: a ring that threw away most of its points when thinning
    // would still be bounded, but would leave the chart too sparse.
    QVERIFY(ring.Size() > ring.MaxSize() / 2);
    QCOMPARE(ring.All().front().x(), double(t0));
    QCOMPARE(ring.All().back().y(), 86399.0);
    for (std::size_t i = 1; i < ring.Size(); ++i)
        QVERIFY(ring.All()[i - 1].x() < ring.All()[i].x());
    // The last hour is kept at full rate.
    const QList<QPointF> hour = ring.Since(t0 + qint64(86400 - 3600) * 1000, 1'000'000);
    // The span begins at second 82800, and the seconds 82800 to 86399 are 3600 points. The limit
    // of a million is far above that, so a missing point would have been lost in the ring and not
    // in the query.
    QCOMPARE(hour.size(), 3600);
    // A view asks for few points; the newest is always among them.
    const QList<QPointF> few = ring.Since(t0, 500);
    // One more than the 500 asked for is allowed, which leaves room for the newest point on top of
    // an even selection.
    QVERIFY(few.size() <= 501);
    QCOMPARE(few.back().y(), 86399.0);
}

// These tests show no window, so this main creates just a QCoreApplication and they can run
// without a display.
QTEST_GUILESS_MAIN(TstMonitorValues)
#include "tst_monitor_values.moc"
