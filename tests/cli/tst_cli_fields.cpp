// wirecheck-cli's field-data commands against wirecheck-device over TCP, RTU on a pseudo-terminal
// pair and RTU over TCP: typed values in every output form, the other tables and function codes,
// addresses in base 1, and the usage errors.
#include "CliPeers.h"
#include "Peers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>

using namespace WirecheckPeers;

namespace {

// Parses the last line only, so earlier lines of output are ignored. Empty output still splits
// into one empty piece, and text that is not JSON gives an empty object, so a later value() is
// undefined and the comparison on it fails.
QJsonObject JsonLine(const QByteArray& out)
{
    return QJsonDocument::fromJson(out.trimmed().split('\n').last()).object();
}

// A missing key or a value that is not an array gives an empty list. An element that is not a
// number, such as the text "00A1h", counts as 0, so hex and bin values are compared as QJsonArray
// instead.
QList<int> Ints(const QJsonValue& v)
{
    QList<int> out;
    for (const QJsonValue& x : v.toArray())
        out << x.toInt();
    return out;
}

// The device on one of its links, and the link options that reach it.
struct TDevice {
    // Used for "rtu" only. Members are destroyed in reverse order, so the pair outlives the Device
    // object that was given one of its ends.
    SocatPair Pair;
    DeviceProcess Device;
    // Filled only when Start succeeds; Run puts it ahead of the command's own arguments.
    QStringList Link;
    QString Why;

    // Takes "tcp" or "rtu"; anything else is treated as RTU over TCP. On failure it returns false
    // with the reason in Why, which the tests print through QVERIFY2.
    bool Start(const QString& medium)
    {
        QStringList args;
        if (medium == "rtu") {
            if (!Pair.start()) {
                Why = Pair.errorString();
                return false;
            }
            args << "--rtu" << Pair.pathA();
        } else {
            // Port 0 lets the system pick a free port, so the number is known only once the device
            // has started. That is why Link is built after Device.start.
            args << (medium == "tcp" ? "--tcp" : "--rtu-tcp") << "127.0.0.1:0";
        }
        if (!Device.start(args)) {
            Why = Device.errorString();
            return false;
        }
        if (medium == "rtu")
            Link = {"--serial", Pair.pathB()};
        else
            Link = {medium == "tcp" ? "--tcp" : "--rtu-tcp", QStringLiteral("127.0.0.1:%1").arg(Device.port())};
        return true;
    }
    // Makes one CLI run per call. What carries over between calls is the device's tables, so a
    // later read in a test sees what an earlier run wrote.
    CliRun Run(const QStringList& args) { return RunCli(Link + args); }
};

}   // namespace

// Qt Test calls the slots in the order declared, and a slot with a _data partner once for each
// row. A test starts its own device, so writes in one test or row do not show in the next.
class TestCliFields : public QObject {
    Q_OBJECT

private slots:
    void typedValues_data();
    void typedValues();
    void sixteenBitOrders_data();
    void sixteenBitOrders();
    void otherTables_data();
    void otherTables();
    void identificationAndDiagnostics();
    void csvRows();
    void outcomes();
    void usageErrors_data();
    void usageErrors();
    void helpNamesEverything();
};

void TestCliFields::typedValues_data()
{
    QTest::addColumn<QString>("medium");
    QTest::newRow("TCP") << "tcp";
    QTest::newRow("RTU") << "rtu";
    QTest::newRow("RTU over TCP") << "rtu-tcp";
}

// The steps share one device and build on each other: register 0, written as s16 -5 midway, is
// read again by the base 1 checks at the end.
void TestCliFields::typedValues()
{
    QFETCH(QString, medium);
    TDevice d;
    QVERIFY2(d.Start(medium), qPrintable(d.Why));

    // An f32 fills two registers, so the second value lands at 102. -1.25 is BFA00000h as a 32-bit
    // float, high word first by default: BFA0h, then 0000h.
    CliRun r = d.Run({"--type", "f32", "write-multiple", "100", "3.5", "-1.25"});
    QCOMPARE(r.ExitCode, 0);
    QVERIFY2(r.Out.contains(": Register 102 := -1.25 (BFA0h 0000h)\n"), r.Out.constData());
    // The count is in registers, not values: 4 registers give two f32 values.
    r = d.Run({"--type", "f32", "read", "100", "4"});
    QCOMPARE(r.ExitCode, 0);
    QVERIFY2(r.Out.contains(": Register 100 = 3.5 (4060h 0000h)\n"), r.Out.constData());
    QVERIFY2(r.Out.contains(": Register 102 = -1.25 (BFA0h 0000h)\n"), r.Out.constData());
    r = d.Run({"--format", "json", "--type", "f32", "read", "100", "4"});
    QJsonObject j = JsonLine(r.Out);
    QCOMPARE(j.value("address").toInt(), 100);
    // "registers" keeps the raw words whatever the type; "values" holds what they decode to.
    QCOMPARE(Ints(j.value("registers")), (QList<int>{0x4060, 0, 0xBFA0, 0}));
    QCOMPARE(j.value("values").toArray().at(0).toDouble(), 3.5);
    QCOMPARE(j.value("values").toArray().at(1).toDouble(), -1.25);
    QCOMPARE(j.value("type").toString(), QString("f32"));

    // The words swapped: the same registers read as another value.
    r = d.Run({"--format", "json", "--type", "f32", "--order", "cdab", "write-multiple", "110", "1"});
    // 1.0 is 3F800000h; cdab sends the low word first, giving 0000h 3F80h. Read back as u32 in the
    // default order, that is 00003F80h, or 16256.
    QCOMPARE(Ints(JsonLine(r.Out).value("registers")), (QList<int>{0, 0x3F80}));
    r = d.Run({"--format", "json", "--type", "u32", "read", "110", "2"});
    QCOMPARE(JsonLine(r.Out).value("values").toArray().at(0).toInteger(), qint64(0x3F80));

    // -5 goes out as 10000h - 5 = FFFBh. Read without a type it is the unsigned 65531, and as s16
    // it is -5 again.
    QCOMPARE(d.Run({"--type", "s16", "write-single", "0", "-5"}).ExitCode, 0);
    r = d.Run({"--format", "json", "read", "0", "1"});
    QCOMPARE(Ints(JsonLine(r.Out).value("values")), QList<int>{0xFFFB});
    r = d.Run({"--type", "s16", "read", "0", "1"});
    QVERIFY2(r.Out.contains(": Register 0 = -5 (FFFBh)\n"), r.Out.constData());

    // NaN and infinities are shown as such, in JSON as text.
    QCOMPARE(d.Run({"--type", "f64", "write-multiple", "200", "nan", "-inf"}).ExitCode, 0);
    // An f64 takes four registers, so the two values need a count of 8. JSON numbers cannot
    // express NaN or infinity, hence the strings.
    r = d.Run({"--format", "json", "--type", "f64", "read", "200", "8"});
    QCOMPARE(JsonLine(r.Out).value("values").toArray(), (QJsonArray{"NaN", "-inf"}));

    // Nine characters need five registers at two a register. The last one is filled up with a zero
    // byte, which the output escapes as \x00.
    QCOMPARE(d.Run({"--type", "ascii", "write-multiple", "300", "Wirecheck"}).ExitCode, 0);
    r = d.Run({"--format", "json", "--type", "ascii", "read", "300", "5"});
    QCOMPARE(JsonLine(r.Out).value("values").toArray(), (QJsonArray{"Wi", "re", "ch", "ec", "k\\x00"}));

    // Base 1: START and the printed addresses one higher than the protocol's.
    r = d.Run({"--base", "1", "read", "1", "2"});
    // START 1 in base 1 is protocol address 0, which still holds FFFBh from the s16 write. The
    // next register was never written here, so it has its start value.
    QVERIFY2(r.Out.contains(QStringLiteral(": Register 1 = %1 (").arg(0xFFFB).toUtf8()), r.Out.constData());
    QVERIFY2(r.Out.contains(QStringLiteral(": Register 2 = %1 (").arg(wirecheck::DeviceStartValue(1)).toUtf8()),
             r.Out.constData());
    r = d.Run({"--format", "json", "--base", "1", "read", "1", "1"});
    QCOMPARE(JsonLine(r.Out).value("address").toInt(), 1);
    QCOMPARE(Ints(JsonLine(r.Out).value("values")), QList<int>{0xFFFB});
}

// A single register has no words to swap, so cdab acts like abcd. Only the orders that swap bytes
// matter: badc and dcba turn 00A1h into A100h.
void TestCliFields::sixteenBitOrders_data()
{
    QTest::addColumn<QString>("order");
    QTest::addColumn<int>("wire");   // the register u16 161 puts on the wire under the order
    QTest::newRow("abcd") << "abcd" << 0x00A1;
    QTest::newRow("cdab") << "cdab" << 0x00A1;
    QTest::newRow("badc") << "badc" << 0xA100;
    QTest::newRow("dcba") << "dcba" << 0xA100;
}

// hex and bin put on the wire what u16 does under the order, and read back as written.
void TestCliFields::sixteenBitOrders()
{
    QFETCH(QString, order);
    QFETCH(int, wire);
    TDevice d;
    QVERIFY2(d.Start("tcp"), qPrintable(d.Why));
    // The same number three ways, in registers 0, 1 and 2: 161 = A1h = 10100001 in binary.
    QCOMPARE(d.Run({"--type", "u16", "--order", order, "write-single", "0", "161"}).ExitCode, 0);
    QCOMPARE(d.Run({"--type", "hex", "--order", order, "write-single", "1", "00A1h"}).ExitCode, 0);
    QCOMPARE(d.Run({"--type", "bin", "--order", order, "write-multiple", "2", "10100001"}).ExitCode, 0);
    // Read without --type and --order, so that the values show the registers as they went over the
    // wire.
    CliRun r = d.Run({"--format", "json", "read", "0", "3"});
    QCOMPARE(Ints(JsonLine(r.Out).value("values")), (QList<int>{wire, wire, wire}));
    r = d.Run({"--format", "json", "--type", "hex", "--order", order, "read", "0", "3"});
    QCOMPARE(JsonLine(r.Out).value("values").toArray(), (QJsonArray{"00A1h", "00A1h", "00A1h"}));
    r = d.Run({"--type", "hex", "--order", order, "read", "1", "1"});
    // Padded to four digits, as 161 would otherwise give "A1". Under badc the line reads "00A1h
    // (A100h)": the decoded value, then the raw register.
    const QString raw = QString::number(wire, 16).toUpper().rightJustified(4, u'0');
    QVERIFY2(r.Out.contains(QStringLiteral(": Register 1 = 00A1h (%1h)\n").arg(raw).toUtf8()), r.Out.constData());
    r = d.Run({"--format", "json", "--type", "bin", "--order", order, "read", "2", "1"});
    QCOMPARE(JsonLine(r.Out).value("values").toArray(), (QJsonArray{"0000000010100001"}));
    r = d.Run({"--format", "json", "--type", "u16", "--order", order, "read", "0", "1"});
    QCOMPARE(Ints(JsonLine(r.Out).value("values")), QList<int>{161});
}

// Shares the rows of typedValues, so both tests run over the same three links.
void TestCliFields::otherTables_data() { typedValues_data(); }

void TestCliFields::otherTables()
{
    QFETCH(QString, medium);
    TDevice d;
    QVERIFY2(d.Start(medium), qPrintable(d.Why));

    // Nine coils take two bytes in the answer, so the unpacking has to cross a byte boundary.
    CliRun r = d.Run({"--format", "json", "read-coils", "10", "9"});
    QCOMPARE(r.ExitCode, 0);
    QList<int> want;
    for (int i = 10; i < 19; ++i)
        want << int(wirecheck::DeviceCoilStart(i));
    QCOMPARE(Ints(JsonLine(r.Out).value("bits")), want);
    QCOMPARE(JsonLine(r.Out).value("address").toInt(), 10);

    r = d.Run({"read-discrete-inputs", "0", "3"});
    QVERIFY2(r.Out.contains(": Discrete input 1 = 1\n") && r.Out.contains(": Discrete input 0 = 0\n"),
             r.Out.constData());

    r = d.Run({"--type", "hex", "read-input-registers", "0", "2"});
    QVERIFY2(r.Out.contains(": Input register 0 = 4321h (4321h)\n"), r.Out.constData());
    // The function-code override: read-coils sent as 2 reads the discrete inputs.
    r = d.Run({"--format", "json", "--function", "2", "read-coils", "0", "3"});
    QCOMPARE(Ints(JsonLine(r.Out).value("bits")), (QList<int>{0, 1, 1}));

    // Coil 2 in base 1 is protocol address 1. The base 0 read below finds it there, next to coil
    // 0, which this test never writes.
    r = d.Run({"--base", "1", "write-coil", "2", "on"});
    QCOMPARE(r.ExitCode, 0);
    QVERIFY2(r.Out.contains(": Coil 2 := 1\n"), r.Out.constData());
    QCOMPARE(d.Run({"write-coils", "20", "1", "1", "0", "1"}).ExitCode, 0);
    r = d.Run({"--format", "json", "read-coils", "0", "2"});
    QCOMPARE(Ints(JsonLine(r.Out).value("bits")), (QList<int>{1, 1}));
    r = d.Run({"--format", "json", "read-coils", "20", "4"});
    QCOMPARE(Ints(JsonLine(r.Out).value("bits")), (QList<int>{1, 1, 0, 1}));

    QCOMPARE(d.Run({"mask-write", "700", "0x00F2", "0x0025"}).ExitCode, 0);
    r = d.Run({"--format", "json", "read", "700", "1"});
    const int before = wirecheck::DeviceStartValue(700);
    // The result is (current AND and-mask) OR (or-mask AND NOT and-mask). With these masks the
    // second part is 0025h & ~00F2h = 0005h, so bits 0 and 2 are set and bits 1 and 4 to 7 are
    // kept.
    QCOMPARE(Ints(JsonLine(r.Out).value("values")), QList<int>{(before & 0x00F2) | (0x0025 & ~0x00F2)});

    // The arguments are write start, read start, read count, then the values. The read covers 799
    // to 801 and already shows FFFEh and 7, because function 23 writes before it reads.
    r = d.Run({"--format", "json", "--type", "s16", "read-write", "800", "799", "3", "-2", "7"});
    QCOMPARE(r.ExitCode, 0);
    const QJsonObject j = JsonLine(r.Out);
    QCOMPARE(Ints(j.value("registers")), (QList<int>{wirecheck::DeviceStartValue(799), 0xFFFE, 7}));
    QCOMPARE(j.value("write_address").toInt(), 800);
}

void TestCliFields::identificationAndDiagnostics()
{
    TDevice d;
    QVERIFY2(d.Start("tcp"), qPrintable(d.Why));
    CliRun r = d.Run({"device-id"});
    QCOMPARE(r.ExitCode, 0);
    QVERIFY2(r.Out.contains(": Object 0 (VendorName) = Halvard\n"), r.Out.constData());
    r = d.Run({"--format", "json", "device-id", "extended"});
    QJsonObject j = JsonLine(r.Out);
    QCOMPARE(j.value("objects").toArray().size(), 15);
    QCOMPARE(j.value("conformity").toInt(), 0x83);
    // A number in place of a level name asks for one object alone.
    r = d.Run({"--format", "json", "device-id", "0x81"});
    QCOMPARE(JsonLine(r.Out).value("objects").toArray().size(), 1);
    r = d.Run({"--format", "json", "server-id"});
    QVERIFY2(JsonLine(r.Out).value("text").toString().endsWith("wirecheck-device"), r.Out.constData());
    r = d.Run({"diagnostics-echo", "A537"});
    QCOMPARE(r.ExitCode, 0);
    QVERIFY2(r.Out.contains(": Echo = A537 (2 bytes, as sent)\n"), r.Out.constData());
}

void TestCliFields::csvRows()
{
    TDevice d;
    QVERIFY2(d.Start("tcp"), qPrintable(d.Why));
    // Written at 10 in base 0 and read below from 11 in base 1, which are the same registers.
    QCOMPARE(d.Run({"--type", "f32", "write-multiple", "10", "0.5", "2"}).ExitCode, 0);
    const CliRun r = d.Run({"--format", "csv", "--polls", "2", "--base", "1", "--type", "f32", "read", "11", "4"});
    const QList<QByteArray> rows = r.Out.trimmed().split('\n');
    // One line comes ahead of the rows of the two polls, so the first poll is rows[1].
    QCOMPARE(rows.size(), 3);
    const QList<QByteArray> first = rows[1].split(',');
    QCOMPARE(first.size(), 11);
    QCOMPARE(first[2], QByteArray("read"));
    QCOMPARE(first[4], QByteArray("11"));
    // Both values share one field with a space between them, which keeps the row at 11 fields
    // however many values are read.
    QCOMPARE(first[10], QByteArray("0.5 2"));
}

void TestCliFields::outcomes()
{
    // Started directly, since TDevice::Start has no way to pass fault options. With "2:always" the
    // requests are answered with exception 2.
    DeviceProcess dev;
    QVERIFY2(dev.start({"--tcp", "127.0.0.1:0", "--exception", "2:always"}), qPrintable(dev.errorString()));
    const QStringList link = {"--tcp", QStringLiteral("127.0.0.1:%1").arg(dev.port())};
    CliRun r = RunCli(link + QStringList{"read-coils", "0", "8"});
    QCOMPARE(r.ExitCode, 2);
    QVERIFY2(r.Out.contains("Error > Illegal data address."), r.Out.constData());
    r = RunCli(link + QStringList{"--format", "json", "device-id"});
    QCOMPARE(r.ExitCode, 2);
    QVERIFY(!JsonLine(r.Out).contains("objects"));
}

void TestCliFields::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    // The last address is 65535, and this read would end at 65535 + 2 - 1 = 65536.
    QTest::newRow("read past the top") << QStringList{"read", "65535", "2"};
    QTest::newRow("read-coils past the top") << QStringList{"read-coils", "65000", "1000"};
    // 65536 in base 1 is protocol address 65535, itself valid; the second register is what runs
    // over.
    QTest::newRow("base 1 past the top") << QStringList{"--base", "1", "read", "65536", "2"};
    QTest::newRow("base 1 address 0") << QStringList{"--base", "1", "read", "0", "1"};
    QTest::newRow("write-coils past the top") << QStringList{"write-coils", "65535", "1", "1"};
    QTest::newRow("bad type") << QStringList{"--type", "f16", "read", "0", "1"};
    QTest::newRow("bad order") << QStringList{"--order", "acbd", "read", "0", "2"};
    QTest::newRow("bad base") << QStringList{"--base", "2", "read", "0", "1"};
    // Three registers are one f32 and a half.
    QTest::newRow("f32 odd count") << QStringList{"--type", "f32", "read", "0", "3"};
    // s16 ends at 32767.
    QTest::newRow("s16 too big") << QStringList{"--type", "s16", "write-single", "0", "40000"};
    // The largest finite f32 is about 3.4e38.
    QTest::newRow("f32 too big") << QStringList{"--type", "f32", "write-multiple", "0", "1e39"};
    QTest::newRow("f32 write-single") << QStringList{"--type", "f32", "write-single", "0", "1"};
    // 31 values of four registers make 124, one more than the 123 that function 16 can carry; 30
    // values would make 120.
    QTest::newRow("f64 too many registers") << QStringList{"--type", "f64", "write-multiple",
                                                           "0",      "1",   "2",
                                                           "3",      "4",   "5",
                                                           "6",      "7",   "8",
                                                           "9",      "10",  "11",
                                                           "12",     "13",  "14",
                                                           "15",     "16",  "17",
                                                           "18",     "19",  "20",
                                                           "21",     "22",  "23",
                                                           "24",     "25",  "26",
                                                           "27",     "28",  "29",
                                                           "30",     "31"};
    // One above the protocol's 2000 bits a read; the next row is one above its 125 registers.
    QTest::newRow("read-coils 2001") << QStringList{"read-coils", "0", "2001"};
    QTest::newRow("read-input-registers 126") << QStringList{"read-input-registers", "0", "126"};
    QTest::newRow("write-coil 1") << QStringList{"write-coil", "0", "1"};
    QTest::newRow("write-coils 2") << QStringList{"write-coils", "0", "2"};
    QTest::newRow("mask-write two masks missing") << QStringList{"mask-write", "0", "1"};
    QTest::newRow("read-write no values") << QStringList{"read-write", "0", "0", "1"};
    QTest::newRow("device-id strange") << QStringList{"device-id", "all"};
    QTest::newRow("server-id argument") << QStringList{"server-id", "1"};
    QTest::newRow("echo odd digits") << QStringList{"diagnostics-echo", "A53"};
    QTest::newRow("echo not hex") << QStringList{"diagnostics-echo", "XY"};
    // 502 digits are 251 bytes. A 253-byte PDU less the function code and the two-byte
    // sub-function leaves 250.
    QTest::newRow("echo 251 bytes") << QStringList{"diagnostics-echo", QString(502, 'A')};
    // Coils are single bits, so a register type has nothing to apply to. The option is refused,
    // not ignored.
    QTest::newRow("type on coils") << QStringList{"--type", "f32", "read-coils", "0", "2"};
    QTest::newRow("order on a mask write") << QStringList{"--order", "cdab", "mask-write", "0", "1", "2"};
    QTest::newRow("type on device-id") << QStringList{"--type", "s16", "device-id"};
    // A value that starts with a line break is no number, not an empty one.
    QTest::newRow("value after a newline") << QStringList{"--type", "u16", "write-single", "0", "\n5"};
    QTest::newRow("hex value after a newline") << QStringList{"--type", "hex", "write-multiple", "0", "\nA"};
}

void TestCliFields::usageErrors()
{
    QFETCH(QStringList, args);
    // No device: a usage error is found before the link opens.
    const CliRun r = RunCli(QStringList{"--tcp", QStringLiteral("127.0.0.1:%1").arg(FreeTcpPort())} + args);
    // 64 is EX_USAGE of sysexits.h, distinct from the 2 that outcomes() expects for an exception
    // answer.
    QCOMPARE(r.ExitCode, 64);
    QVERIFY(r.Err.startsWith("wirecheck-cli: "));
}

void TestCliFields::helpNamesEverything()
{
    const CliRun help = RunCli({"--help"});
    QCOMPARE(help.ExitCode, 0);
    // "write-coil " ends in a space because "write-coils" would otherwise satisfy the search for
    // it too.
    for (const char* word : {"read-coils", "read-discrete-inputs", "read-input-registers", "write-coil ", "write-coils",
                             "mask-write", "read-write", "device-id", "server-id", "diagnostics-echo", "--type",
                             "--order", "--base", "f32", "ascii", "cdab", "badc", "dcba"})
        QVERIFY2(help.Out.contains(word), word);
}

QTEST_GUILESS_MAIN(TestCliFields)
#include "tst_cli_fields.moc"
