// Typed values in register arrays: every type and order against known bit patterns, the special
// floating-point values, the refusals of the parser, and addresses in the three bases.
#include "HvsModbusValues.h"

#include <QTest>

#include <vector>

// QTest::addColumn and QFETCH carry each cell by its meta-type, so the vector is declared as one
// here. The macro has to stand at global scope and ahead of the first use of the type in a column.
Q_DECLARE_METATYPE(std::vector<uint16_t>)

namespace {

// Gives a braced list a definite type, so that it can be streamed into a row. Inside QCOMPARE the
// call's parentheses also keep the commas together, which the macro would otherwise take as
// separators between its own arguments.
std::vector<uint16_t> Words(std::initializer_list<uint16_t> w) { return w; }

// Lets a data row name its type as plain text. The lookup goes through ParseValueType, so names()
// has to hold for the other tests to mean anything. An unknown name is a mistake in a table, and
// qFatal ends the whole run there instead of failing one row.
THvsValueType Type(const char* name)
{
    THvsValueType t = vtU16;
    if (!ParseValueType(name, t))
        qFatal("no type %s", name);
    return t;
}

// The same lookup for orders, through ParseWordOrder. The starting woABCD is not returned for an
// unknown name, since qFatal does not come back.
THvsWordOrder Order(const char* name)
{
    THvsWordOrder o = woABCD;
    if (!ParseWordOrder(name, o))
        qFatal("no order %s", name);
    return o;
}

}   // namespace

// Qt Test runs each private slot as a test and pairs it with the slot of the same name plus _data,
// which fills the rows. Renaming one of a pair without the other leaves the test without its
// table, and QFETCH then finds no column.
class TstValues : public QObject {
    Q_OBJECT

private slots:
    void names();
    void registers();
    // Both ways: the words format to the text, and the text parses back to the words.
    void roundTrip_data();
    void roundTrip();
    // Texts that read as a value of the type, but whose words format to another text.
    void parseOnly_data();
    void parseOnly();
    void formatOnly_data();
    void formatOnly();
    void refused_data();
    void refused();
    // Under every order, u16, hex and bin write one value as the same register.
    void sixteenBitTypesAgree_data();
    void sixteenBitTypesAgree();
    void formatValues();
    void ascii();
    void addresses_data();
    void addresses();
    void addressRefused_data();
    void addressRefused();
};

void TstValues::names()
{
    // Walks the enumeration by number, so the enumerators must run from 0 to ValueTypeCount - 1
    // without a gap. Comparing with i also catches a parser that reports success but leaves t at
    // its starting vtU16.
    for (int i = 0; i < ValueTypeCount; ++i) {
        THvsValueType t = vtU16;
        QVERIFY(ParseValueType(ValueTypeName(THvsValueType(i)), t));
        QCOMPARE(int(t), i);
    }
    THvsValueType t = vtU16;
    // Names are matched without regard to case, here in upper case and below with "cdab". An
    // unknown or an empty name is refused.
    QVERIFY(ParseValueType("F32", t));
    QCOMPARE(t, vtF32);
    QVERIFY(!ParseValueType("f16", t));
    QVERIFY(!ParseValueType("", t));
    for (int i = 0; i < WordOrderCount; ++i) {
        THvsWordOrder o = woABCD;
        QVERIFY(ParseWordOrder(WordOrderName(THvsWordOrder(i)), o));
        QCOMPARE(int(o), i);
    }
    THvsWordOrder o = woABCD;
    QVERIFY(ParseWordOrder("cdab", o));
    QCOMPARE(o, woCDAB);
    // All four letters are there, but this arrangement is not one of the orders. The parser has to
    // match whole names, not just check the letters.
    QVERIFY(!ParseWordOrder("ACBD", o));
}

void TstValues::registers()
{
    QCOMPARE(ValueRegisters(vtU16), 1);
    QCOMPARE(ValueRegisters(vtS16), 1);
    QCOMPARE(ValueRegisters(vtHex), 1);
    QCOMPARE(ValueRegisters(vtBin), 1);
    // An ASCII value counts as one register of two characters, although ParseValue takes a longer
    // text and fills as many registers as it needs.
    QCOMPARE(ValueRegisters(vtAscii), 1);
    QCOMPARE(ValueRegisters(vtU32), 2);
    QCOMPARE(ValueRegisters(vtS32), 2);
    QCOMPARE(ValueRegisters(vtF32), 2);
    QCOMPARE(ValueRegisters(vtU64), 4);
    QCOMPARE(ValueRegisters(vtS64), 4);
    QCOMPARE(ValueRegisters(vtF64), 4);
    // Too few registers for the type: no text.
    const std::vector<uint16_t> one = Words({0x3F80});
    QCOMPARE(FormatValue(one, vtF32), std::string());
}

// The text in each row has to be exactly what FormatValue writes, because the row is checked in
// both directions. Another accepted spelling of a value belongs in parseOnly_data, and a NaN
// pattern in formatOnly_data, since many patterns share one text.
void TstValues::roundTrip_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("order");
    QTest::addColumn<std::vector<uint16_t>>("words");
    QTest::addColumn<QString>("text");

    // clang-format off
    QTest::newRow("u16 0") << "u16" << "abcd" << Words({0}) << "0";
    QTest::newRow("u16 max") << "u16" << "abcd" << Words({0xFFFF}) << "65535";
    // Two's complement: 0xFFFB is 65531, and 65531 - 65536 = -5.
    QTest::newRow("s16 -5") << "s16" << "abcd" << Words({0xFFFB}) << "-5";
    QTest::newRow("s16 min") << "s16" << "abcd" << Words({0x8000}) << "-32768";
    QTest::newRow("s16 max") << "s16" << "abcd" << Words({0x7FFF}) << "32767";
    // The written form of hex is four upper-case digits with the zeros kept and an h behind.
    QTest::newRow("hex") << "hex" << "abcd" << Words({0x000A}) << "000Ah";
    QTest::newRow("bin") << "bin" << "abcd" << Words({0xA005}) << "1010000000000101";
    // The byte-swapping orders swap the one register of hex and bin as they do u16's.
    QTest::newRow("hex badc") << "hex" << "badc" << Words({0xA100}) << "00A1h";
    QTest::newRow("hex dcba") << "hex" << "dcba" << Words({0xA100}) << "00A1h";
    // cdab moves whole registers and leaves the bytes inside each one alone, so a single register
    // stays as it is.
    QTest::newRow("hex cdab") << "hex" << "cdab" << Words({0x00A1}) << "00A1h";
    QTest::newRow("bin badc") << "bin" << "badc" << Words({0x05A0}) << "1010000000000101";
    QTest::newRow("bin dcba") << "bin" << "dcba" << Words({0x05A0}) << "1010000000000101";
    QTest::newRow("u16 badc") << "u16" << "badc" << Words({0xA100}) << "161";
    // 32 bits: 0x12345678 in the four orders.
    QTest::newRow("u32 abcd") << "u32" << "abcd" << Words({0x1234, 0x5678}) << "305419896";
    QTest::newRow("u32 cdab") << "u32" << "cdab" << Words({0x5678, 0x1234}) << "305419896";
    QTest::newRow("u32 badc") << "u32" << "badc" << Words({0x3412, 0x7856}) << "305419896";
    QTest::newRow("u32 dcba") << "u32" << "dcba" << Words({0x7856, 0x3412}) << "305419896";
    QTest::newRow("u32 max") << "u32" << "abcd" << Words({0xFFFF, 0xFFFF}) << "4294967295";
    // 0xFFFFFFFE is 4294967294, and taking off 2^32 leaves -2. The next row holds the same value
    // with its registers exchanged, so the sign bit sits in the second one.
    QTest::newRow("s32 -2") << "s32" << "abcd" << Words({0xFFFF, 0xFFFE}) << "-2";
    QTest::newRow("s32 -2 cdab") << "s32" << "cdab" << Words({0xFFFE, 0xFFFF}) << "-2";
    QTest::newRow("s32 min") << "s32" << "abcd" << Words({0x8000, 0x0000}) << "-2147483648";
    // 1.0f is 3F80 0000 big-endian.
    QTest::newRow("f32 1 abcd") << "f32" << "abcd" << Words({0x3F80, 0x0000}) << "1";
    QTest::newRow("f32 1 cdab") << "f32" << "cdab" << Words({0x0000, 0x3F80}) << "1";
    QTest::newRow("f32 1 badc") << "f32" << "badc" << Words({0x803F, 0x0000}) << "1";
    QTest::newRow("f32 1 dcba") << "f32" << "dcba" << Words({0x0000, 0x803F}) << "1";
    // 0x40600000 has exponent field 128, which is 2^1, and fraction .75, so the value is 1.75 * 2
    // = 3.5.
    QTest::newRow("f32 3.5") << "f32" << "abcd" << Words({0x4060, 0x0000}) << "3.5";
    QTest::newRow("f32 -1.25") << "f32" << "abcd" << Words({0xBFA0, 0x0000}) << "-1.25";
    // No f32 is exactly 0.1; this is the nearest one, about 0.1000000015. The text has just the
    // digits needed to read back to the same bits, so the excess must not show.
    QTest::newRow("f32 0.1") << "f32" << "abcd" << Words({0x3DCC, 0xCCCD}) << "0.1";
    QTest::newRow("f32 inf") << "f32" << "abcd" << Words({0x7F80, 0x0000}) << "inf";
    QTest::newRow("f32 -inf") << "f32" << "abcd" << Words({0xFF80, 0x0000}) << "-inf";
    // Minus zero equals zero in a numeric comparison. The row can tell them apart because the sign
    // appears in the text and the way back is compared as registers.
    QTest::newRow("f32 -0") << "f32" << "abcd" << Words({0x8000, 0x0000}) << "-0";
    QTest::newRow("f32 0") << "f32" << "abcd" << Words({0x0000, 0x0000}) << "0";
    QTest::newRow("f32 max") << "f32" << "abcd" << Words({0x7F7F, 0xFFFF}) << "3.4028235e+38";
    // 64 bits: 0x0102030405060708.
    QTest::newRow("u64 abcd") << "u64" << "abcd" << Words({0x0102, 0x0304, 0x0506, 0x0708}) << "72623859790382856";
    // With four registers cdab reverses the whole run and does not merely exchange neighbours:
    // 0102 0304 0506 0708 becomes 0708 0506 0304 0102. dcba reverses the registers and the bytes
    // in them, so all eight bytes run backwards.
    QTest::newRow("u64 cdab") << "u64" << "cdab" << Words({0x0708, 0x0506, 0x0304, 0x0102}) << "72623859790382856";
    QTest::newRow("u64 badc") << "u64" << "badc" << Words({0x0201, 0x0403, 0x0605, 0x0807}) << "72623859790382856";
    QTest::newRow("u64 dcba") << "u64" << "dcba" << Words({0x0807, 0x0605, 0x0403, 0x0201}) << "72623859790382856";
    QTest::newRow("u64 max") << "u64" << "abcd" << Words({0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}) << "18446744073709551615";
    // The same four registers as in the row above. The type alone decides between 2^64 - 1 and -1.
    QTest::newRow("s64 -1") << "s64" << "abcd" << Words({0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}) << "-1";
    // The magnitude here is 2^63, one more than the largest s64, so the number cannot be had by
    // reading a positive s64 and negating it.
    QTest::newRow("s64 min") << "s64" << "abcd" << Words({0x8000, 0, 0, 0}) << "-9223372036854775808";
    // 1.0 is 3FF0 0000 0000 0000 big-endian.
    QTest::newRow("f64 1 abcd") << "f64" << "abcd" << Words({0x3FF0, 0, 0, 0}) << "1";
    QTest::newRow("f64 1 cdab") << "f64" << "cdab" << Words({0, 0, 0, 0x3FF0}) << "1";
    QTest::newRow("f64 1 badc") << "f64" << "badc" << Words({0xF03F, 0, 0, 0}) << "1";
    QTest::newRow("f64 1 dcba") << "f64" << "dcba" << Words({0, 0, 0, 0xF03F}) << "1";
    QTest::newRow("f64 0.1") << "f64" << "abcd" << Words({0x3FB9, 0x9999, 0x9999, 0x999A}) << "0.1";
    QTest::newRow("f64 -inf") << "f64" << "abcd" << Words({0xFFF0, 0, 0, 0}) << "-inf";
    QTest::newRow("f64 -0") << "f64" << "abcd" << Words({0x8000, 0, 0, 0}) << "-0";
    // The first character sits in the high byte: 0x41 is A and 0x42 is B. Under badc the two bytes
    // change places in the register, but the text stays AB.
    QTest::newRow("ascii") << "ascii" << "abcd" << Words({0x4142}) << "AB";
    QTest::newRow("ascii swapped") << "ascii" << "badc" << Words({0x4241}) << "AB";
    // As characters the text is two backslashes followed by \x00. The byte 5C is written as a
    // doubled backslash so that it cannot be mistaken for the start of an escape, and the NUL is
    // written as an escape.
    QTest::newRow("ascii escapes") << "ascii" << "abcd" << Words({0x5C00}) << "\\\\\\x00";
    // clang-format on
}

void TstValues::roundTrip()
{
    QFETCH(QString, type);
    QFETCH(QString, order);
    QFETCH(std::vector<uint16_t>, words);
    QFETCH(QString, text);
    const THvsValueType t = Type(type.toLatin1().constData());
    const THvsWordOrder o = Order(order.toLatin1().constData());
    QCOMPARE(QString::fromStdString(FormatValue(words, t, o)), text);
    std::vector<uint16_t> parsed;
    QVERIFY(ParseValue(text.toStdString(), t, o, parsed));
    // Compares the whole vector, so a register too many or too few fails the row just as a wrong
    // bit does.
    QCOMPARE(parsed, words);
}

// The text column comes before the words here, the other way round from roundTrip_data, so a row
// cannot be moved between the two tables unchanged.
void TstValues::parseOnly_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("order");
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::vector<uint16_t>>("words");

    // clang-format off
    QTest::newRow("u16 hex marker") << "u16" << "abcd" << "0xFFFB" << Words({0xFFFB});
    QTest::newRow("u16 h") << "u16" << "abcd" << "1Fh" << Words({0x001F});
    QTest::newRow("u16 dollar") << "u16" << "abcd" << "$10" << Words({0x0010});
    QTest::newRow("u16 plus, blanks") << "u16" << "abcd" << " +7 " << Words({7});
    // A marked hex number is taken as the bit pattern. FFFBh is 65531, above the s16 maximum of
    // 32767, yet it is accepted and stands for -5, while the decimal text 32768 is refused in
    // refused_data.
    QTest::newRow("s16 raw pattern") << "s16" << "abcd" << "FFFBh" << Words({0xFFFB});
    // The hex type takes bare digits without a marker, and short input is filled with zeros on the
    // left. The bin type does the same, so "101" becomes 5.
    QTest::newRow("hex bare") << "hex" << "abcd" << "a" << Words({0x000A});
    QTest::newRow("hex 0x") << "hex" << "abcd" << "0x00ff" << Words({0x00FF});
    QTest::newRow("bin short") << "bin" << "abcd" << "101" << Words({5});
    QTest::newRow("bin 0b") << "bin" << "abcd" << "0b11" << Words({3});
    // The raw pattern is read as a number first and then laid out by the order, so 5678 comes
    // first under cdab.
    QTest::newRow("s32 raw cdab") << "s32" << "cdab" << "0x12345678" << Words({0x5678, 0x1234});
    QTest::newRow("f32 exponent") << "f32" << "abcd" << "1e0" << Words({0x3F80, 0});
    QTest::newRow("f32 plus") << "f32" << "abcd" << "+2" << Words({0x4000, 0});
    QTest::newRow("f32 INF") << "f32" << "abcd" << "INF" << Words({0x7F80, 0});
    QTest::newRow("f32 infinity") << "f32" << "abcd" << "-Infinity" << Words({0xFF80, 0});
    // A written NaN becomes the quiet NaN with a clear sign bit, 7FC0 0000 for f32 and 7FF8 0000
    // 0000 0000 for f64.
    QTest::newRow("f32 nan") << "f32" << "abcd" << "nan" << Words({0x7FC0, 0});
    QTest::newRow("f64 nan") << "f64" << "abcd" << "NaN" << Words({0x7FF8, 0, 0, 0});
    QTest::newRow("f32 leading point") << "f32" << "abcd" << ".5" << Words({0x3F00, 0});
    // The last double below 2^128 - 2^103 still rounds to the largest f32.
    QTest::newRow("f32 under the overflow boundary") << "f32" << "abcd" << "3.4028235677973362e38" << Words({0x7F7F, 0xFFFF});
    // An odd number of characters leaves the low byte of the last register at 00. Under dcba in
    // the next row the bytes change places in each register but the registers keep their sequence,
    // since each one is an ASCII value of its own.
    QTest::newRow("ascii odd") << "ascii" << "abcd" << "ABC" << Words({0x4142, 0x4300});
    QTest::newRow("ascii odd swapped") << "ascii" << "dcba" << "ABC" << Words({0x4241, 0x0043});
    // clang-format on
}

void TstValues::parseOnly()
{
    QFETCH(QString, type);
    QFETCH(QString, order);
    QFETCH(QString, text);
    QFETCH(std::vector<uint16_t>, words);
    std::vector<uint16_t> parsed;
    QVERIFY(
        ParseValue(text.toStdString(), Type(type.toLatin1().constData()), Order(order.toLatin1().constData()), parsed));
    QCOMPARE(parsed, words);
}

// The rows have no order column: formatOnly calls FormatValue without an order, and the words are
// written with the high register and the high byte first.
void TstValues::formatOnly_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<std::vector<uint16_t>>("words");
    QTest::addColumn<QString>("text");

    // Every NaN, quiet or signalling, of either sign, shows as NaN.
    QTest::newRow("f32 quiet NaN") << "f32" << Words({0x7FC0, 0x0000}) << "NaN";
    // An exponent of all ones with a fraction other than zero is a NaN, whatever the sign. With a
    // zero fraction it is an infinity, which is the single bit of difference between the two f64
    // rows below.
    QTest::newRow("f32 negative NaN") << "f32" << Words({0xFFC0, 0x0001}) << "NaN";
    QTest::newRow("f32 signalling NaN") << "f32" << Words({0x7F80, 0x0001}) << "NaN";
    QTest::newRow("f64 NaN") << "f64" << Words({0x7FF0, 0, 0, 1}) << "NaN";
    QTest::newRow("f64 inf") << "f64" << Words({0x7FF0, 0, 0, 0}) << "inf";
    // The smallest subnormal is 2^-149, about 1.4e-45. One digit is enough to tell it from its
    // neighbours, so it shows as 1e-45.
    QTest::newRow("f32 smallest subnormal") << "f32" << Words({0x0000, 0x0001}) << "1e-45";
    QTest::newRow("ascii control") << "ascii" << Words({0x0D0A}) << "\\x0D\\x0A";
    // The escape is two hex digits wide, so the A after \xFF is the character 0x41 and not a third
    // digit.
    QTest::newRow("ascii high") << "ascii" << Words({0xFF41}) << "\\xFFA";
}

void TstValues::formatOnly()
{
    QFETCH(QString, type);
    QFETCH(std::vector<uint16_t>, words);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(FormatValue(words, Type(type.toLatin1().constData()))), text);
}

void TstValues::refused_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("text");

    // clang-format off
    QTest::newRow("u16 too big") << "u16" << "65536";
    QTest::newRow("u16 negative") << "u16" << "-1";
    QTest::newRow("u16 hex too wide") << "u16" << "0x10000";
    QTest::newRow("u16 fraction") << "u16" << "1.5";
    QTest::newRow("u16 empty") << "u16" << "";
    QTest::newRow("u16 word") << "u16" << "ten";
    QTest::newRow("u16 trailing") << "u16" << "12x";
    QTest::newRow("u16 double sign") << "u16" << "+-1";
    QTest::newRow("s16 below") << "s16" << "-32769";
    QTest::newRow("s16 above") << "s16" << "32768";
    QTest::newRow("hex five digits") << "hex" << "12345";
    QTest::newRow("hex no digit") << "hex" << "0xG";
    // One and sixteen zeros, 17 digits in all, is 65536 and needs a seventeenth bit.
    QTest::newRow("bin 17 digits") << "bin" << "10000000000000000";
    QTest::newRow("bin two") << "bin" << "102";
    QTest::newRow("u32 above") << "u32" << "4294967296";
    QTest::newRow("s32 below") << "s32" << "-2147483649";
    // 2^64 does not fit the widest integer type here, so the overflow has to be noticed while the
    // digits are read and not by a range check afterwards.
    QTest::newRow("u64 above") << "u64" << "18446744073709551616";
    QTest::newRow("s64 above") << "s64" << "9223372036854775808";
    QTest::newRow("u64 hex 17 digits") << "u64" << "0x10000000000000000";
    QTest::newRow("f32 too large") << "f32" << "1e39";
    // 2^128 - 2^103, halfway between the largest f32 and 2^128: rounds to infinity.
    QTest::newRow("f32 overflow boundary") << "f32" << "340282356779733661637539395458142568448";
    QTest::newRow("f32 -overflow boundary") << "f32" << "-3.4028235677973366e38";
    // Far below the smallest f32, about 1.4e-45, so it would round to zero. It is refused instead
    // of being stored as 0.
    QTest::newRow("f32 too small") << "f32" << "1e-50";
    QTest::newRow("f64 too large") << "f64" << "1e400";
    QTest::newRow("f32 word") << "f32" << "one";
    // The hexadecimal form of 8. The C library's strtod accepts it, as it does "nan(1)" below, so
    // the parser has to be narrower than that function.
    QTest::newRow("f32 hex") << "f32" << "0x1p3";
    QTest::newRow("f32 comma") << "f32" << "1,5";
    QTest::newRow("f32 empty") << "f32" << "";
    QTest::newRow("f32 nan payload") << "f32" << "nan(1)";
    QTest::newRow("ascii empty") << "ascii" << "";
    // clang-format on
    QTest::newRow("ascii non-ascii") << "ascii" << QString::fromUtf8("\xC3\xA9");
    // As characters the text is an a and one backslash with nothing behind it to escape. In the
    // next row the \x has one digit where two are needed.
    QTest::newRow("ascii lone backslash") << "ascii"
                                          << "a\\";
    QTest::newRow("ascii short escape") << "ascii"
                                        << "\\x4";
    // A NUL or a line break is no blank to skip.
    QTest::newRow("u16 NUL first") << "u16" << QString(QChar(0)) + "5";
    QTest::newRow("u16 NUL alone") << "u16" << QString(QChar(0));
    QTest::newRow("u16 newline first") << "u16"
                                       << "\n5";
    QTest::newRow("u16 trailing newline") << "u16"
                                          << "5\n";
    QTest::newRow("hex NUL first") << "hex" << QString(QChar(0)) + "A";
    QTest::newRow("bin newline first") << "bin"
                                       << "\n1";
    QTest::newRow("f32 NUL first") << "f32" << QString(QChar(0)) + "1.5";
    QTest::newRow("s64 carriage return") << "s64"
                                         << "\r-1";
}

void TstValues::refused()
{
    QFETCH(QString, type);
    QFETCH(QString, text);
    // The vector starts with a register that must survive, so clearing it before the text is
    // checked would be noticed as well as a half-written result.
    std::vector<uint16_t> words = {0xBEEF};
    QVERIFY(!ParseValue(text.toStdString(), Type(type.toLatin1().constData()), woABCD, words));
    // Nothing written on refusal.
    QCOMPARE(words, Words({0xBEEF}));
}

void TstValues::sixteenBitTypesAgree_data()
{
    QTest::addColumn<QString>("order");
    QTest::newRow("abcd") << "abcd";
    QTest::newRow("cdab") << "cdab";
    QTest::newRow("badc") << "badc";
    QTest::newRow("dcba") << "dcba";
}

// 161, 00A1h and 10100001 are one number in three spellings. It is stored as 00A1 under abcd and
// cdab and as A100 under badc and dcba. Formatting the registers made from the u16 text as all
// three types then shows that the types can be exchanged in reading too.
void TstValues::sixteenBitTypesAgree()
{
    QFETCH(QString, order);
    const THvsWordOrder o = Order(order.toLatin1().constData());
    std::vector<uint16_t> u16, hex, bin;
    QVERIFY(ParseValue("161", vtU16, o, u16));
    QVERIFY(ParseValue("00A1h", vtHex, o, hex));
    QVERIFY(ParseValue("10100001", vtBin, o, bin));
    QCOMPARE(hex, u16);
    QCOMPARE(bin, u16);
    QCOMPARE(FormatValue(u16, vtU16, o), std::string("161"));
    QCOMPARE(FormatValue(u16, vtHex, o), std::string("00A1h"));
    QCOMPARE(FormatValue(u16, vtBin, o), std::string("0000000010100001"));
}

void TstValues::formatValues()
{
    const std::vector<uint16_t> w = {0x3F80, 0x0000, 0x4060, 0x0000, 0xBFA0};
    // The fifth register makes no whole f32 and is not shown.
    const std::vector<std::string> f32 = FormatValues(w, vtF32);
    QCOMPARE(f32, (std::vector<std::string>{"1", "3.5"}));
    // The same five registers hold five u16 values, one each, so nothing is left over.
    QCOMPARE(FormatValues(w, vtU16).size(), std::size_t(5));
    std::vector<uint16_t> parsed;
    QVERIFY(ParseValues({"3.5", "-1.25"}, vtF32, woABCD, parsed));
    QCOMPARE(parsed, Words({0x4060, 0x0000, 0xBFA0, 0x0000}));
    // The first text is good and the second is not. One bad text refuses the whole list, and the
    // registers from the call before stay, without 3.5 written over or behind them.
    QVERIFY(!ParseValues({"3.5", "x"}, vtF32, woABCD, parsed));
    QCOMPARE(parsed, Words({0x4060, 0x0000, 0xBFA0, 0x0000}));
}

void TstValues::ascii()
{
    // H e l l o is 48 65 6C 6C 6F, and the sixth byte is the 00 that fills the last register.
    // Formatting shows that byte as \x00, so the text that comes out is not the "Hello" that went
    // in, although the registers are equal.
    const std::vector<uint16_t> w = {0x4865, 0x6C6C, 0x6F00};
    QCOMPARE(FormatAsciiText(w), std::string("Hello\\x00"));
    QCOMPARE(FormatValues(w, vtAscii), (std::vector<std::string>{"He", "ll", "o\\x00"}));
    std::vector<uint16_t> parsed;
    QVERIFY(ParseValue("Hello", vtAscii, woABCD, parsed));
    QCOMPARE(parsed, w);
    // Blanks are characters in a text, not padding.
    QVERIFY(ParseValue(" a", vtAscii, woABCD, parsed));
    QCOMPARE(parsed, Words({0x2061}));
}

// The address is the zero-based one. Table and base are enumerations carried as int, which needs
// no meta-type of their own, and addresses() casts them back.
void TstValues::addresses_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("table");
    QTest::addColumn<int>("base");
    QTest::addColumn<QString>("text");

    QTest::newRow("base 0") << 0 << int(otHoldingRegister) << int(abZero) << "0";
    QTest::newRow("base 0 top") << 65535 << int(otHoldingRegister) << int(abZero) << "65535";
    QTest::newRow("base 1") << 0 << int(otHoldingRegister) << int(abOne) << "1";
    // 65535 + 1 no longer fits in 16 bits, so the sum has to be made in a wider type or the text
    // would be "0".
    QTest::newRow("base 1 top") << 65535 << int(otCoil) << int(abOne) << "65536";
    QTest::newRow("coil") << 0 << int(otCoil) << int(abReference) << "00001";
    // A reference is the table's digit followed by the address plus one in at least four places.
    // The digits are 0 for coils, 1 for discrete inputs, 3 for input registers and 4 for holding
    // registers. Here 9 + 1 = 10 gives 1 and 0010.
    QTest::newRow("discrete input") << 9 << int(otDiscreteInput) << int(abReference) << "10010";
    QTest::newRow("input register") << 99 << int(otInputRegister) << int(abReference) << "30100";
    QTest::newRow("holding") << 0 << int(otHoldingRegister) << int(abReference) << "40001";
    QTest::newRow("holding 9998") << 9998 << int(otHoldingRegister) << int(abReference) << "49999";
    // 9999 + 1 = 10000 needs five places, so the reference grows to six digits and does not carry
    // into the table's digit as 50000.
    QTest::newRow("holding 9999") << 9999 << int(otHoldingRegister) << int(abReference) << "410000";
    QTest::newRow("holding top") << 65535 << int(otHoldingRegister) << int(abReference) << "465536";
}

void TstValues::addresses()
{
    QFETCH(int, address);
    QFETCH(int, table);
    QFETCH(int, base);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(FormatAddress(uint16_t(address), THvsObjectType(table), THvsAddressBase(base))),
             text);
    // No row expects 1234, so a parser that reports success without writing the address fails.
    uint16_t parsed = 1234;
    QVERIFY(ParseAddress(text.toStdString(), THvsObjectType(table), THvsAddressBase(base), parsed));
    QCOMPARE(int(parsed), address);
}

void TstValues::addressRefused_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("table");
    QTest::addColumn<int>("base");

    // Cut down to 16 bits, 65536 would become address 0, so the range must be checked before the
    // number is narrowed.
    QTest::newRow("base 0 above") << "65536" << int(otHoldingRegister) << int(abZero);
    // Base 1 starts at 1. Taking one off 0 would wrap round to 65535, a valid address far from the
    // one meant.
    QTest::newRow("base 1 zero") << "0" << int(otHoldingRegister) << int(abOne);
    QTest::newRow("base 1 above") << "65537" << int(otHoldingRegister) << int(abOne);
    QTest::newRow("negative") << "-1" << int(otHoldingRegister) << int(abZero);
    // The leading digit has to agree with the table asked for: 4 means holding registers, while
    // input registers have 3.
    QTest::newRow("other table") << "40001" << int(otInputRegister) << int(abReference);
    QTest::newRow("reference zero") << "40000" << int(otHoldingRegister) << int(abReference);
    QTest::newRow("reference above") << "465537" << int(otHoldingRegister) << int(abReference);
    // Four digits in all leave three after the table's digit, one fewer than a reference needs.
    QTest::newRow("reference short") << "4001" << int(otHoldingRegister) << int(abReference);
    QTest::newRow("not a number") << "x" << int(otHoldingRegister) << int(abZero);
}

void TstValues::addressRefused()
{
    QFETCH(QString, text);
    QFETCH(int, table);
    QFETCH(int, base);
    uint16_t parsed = 1234;
    QVERIFY(!ParseAddress(text.toStdString(), THvsObjectType(table), THvsAddressBase(base), parsed));
    QCOMPARE(int(parsed), 1234);
}

// The tests run without a QCoreApplication, so nothing here may rely on an application object. The
// moc file is included below because a class with Q_OBJECT is declared in this source file.
QTEST_APPLESS_MAIN(TstValues)
#include "tst_values.moc"
