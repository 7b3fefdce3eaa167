// Device profiles without windows: register maps as spreadsheets in several locales write them,
// every kind of bad row with its line, the canonical export and its round trips, scaling both
// ways, limits across scans, and the read plan with what the device's refusals teach it.
#include "MonitorPlan.h"
#include "MonitorProfile.h"
#include "MonitorScaling.h"

#include <QTest>

#include <cmath>

// Test data columns hold their values in QVariant, so a type used with addColumn and QFETCH has to
// be known to Qt's meta-type system. The macro specialises a Qt template and therefore stands at
// global scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(TMonitorObject)
Q_DECLARE_METATYPE(TValueType)

using Words = std::vector<uint16_t>;
using Blocks = std::vector<TReadBlock>;
using Spans = std::vector<TReadSpan>;
Q_DECLARE_METATYPE(Words)
Q_DECLARE_METATYPE(Blocks)
Q_DECLARE_METATYPE(Spans)

namespace {

QByteArray Lines(std::initializer_list<const char*> lines, const char* end = "\r\n")
{
    QByteArray out;
    for (const char* l : lines)
        out += QByteArray(l) + end;
    return out;
}

// Runs one CSV row through ParseProfile under a header, so the scaling and limit tests work on
// rows as an import would give them. Cells missing at the end count as empty: "N,holding,0,u16"
// has no scale, unit or limits. A refused row is logged and comes back as a default row, since
// indexing the empty list would run past its end.
TProfileRow Row(const char* csvRow,
                const char* header = "name,table,address,type,scale,offset,unit,minimum,maximum,deadband")
{
    const TProfileParse p = ParseProfile(Lines({header, csvRow}));
    if (p.Rows.size() != 1) {
        qWarning() << "row refused:" << (p.Problems.isEmpty() ? p.Error : p.Problems[0].Reason);
        return {};
    }
    return p.Rows[0];
}

// A map of 500 rows over 4 devices and 2 tables, with holes, and the bad rows the comment names.
QByteArray BigMap(int& badRows)
{
    // The literal can run on after the BOM bytes because '#' is no hexadecimal digit; a letter
    // from a to f there would be drawn into the \xBF escape. The base line makes the addresses
    // below count from 1.
    QByteArray out = "\xEF\xBB\xBF# base=1\r\nName;Device;Table;Address;Type;Scale;Unit;Min;Max\r\n";
    badRows = 0;
    for (int i = 0; i < 500; ++i) {
        // Eight rows in sequence share an address and differ in device or table. Row 13, for
        // example, is device 2 (13 % 4 = 1), table input (13 / 4 = 3, odd) and address 4 (13 / 8 =
        // 1), which is protocol address 3 in base 1.
        const int device = 1 + i % 4;
        const bool input = (i / 4) % 2;
        const int address = 1 + (i / 8) * 3;   // two registers used, one left as a hole
        QByteArray type = "u32";
        QByteArray name = "P" + QByteArray::number(i);
        // Hits rows 5, 102, 199, 296, 393 and 490; the branch below hits 7, 108, 209, 310 and 411.
        // The two lists share no row, and none of the names borrowed below belongs to a refused
        // row, so the loop adds exactly 11 to badRows.
        if (i % 97 == 5) {
            type = "u33";   // unknown type
            ++badRows;
        } else if (i % 101 == 7) {
            name = "P" + QByteArray::number(i - 4);   // the same device's earlier name
            ++badRows;
        }
        out += name + ";" + QByteArray::number(device) + ";" + (input ? "input" : "holding") + ";" +
               QByteArray::number(address) + ";" + type + ";0,1;V;0;6553,5\r\n";
    }
    // In base 1 the highest valid address is 65536 (protocol 65535), so 65537 is the first one out
    // of range. Address 2 in the next row is protocol 1, the second of the registers 0 and 1 that
    // P0 holds.
    out += "Far;1;holding;65537;u16;1;;;\r\n";   // address out of range in base 1
    out += "Over;1;holding;2;u16;1;;;\r\n";      // inside P0's two registers
    badRows += 2;
    return out;
}

}   // namespace

// Qt Test runs the private slots in the order they are declared and calls a slot once per row that
// its namesake with the _data suffix adds. The class has no data members: each test builds its own
// parse, watch or planner, so the tests do not depend on each other's order.
class TstMonitorProfile : public QObject {
    Q_OBJECT

private slots:
    void locales_data();
    void locales();
    void addressForms_data();
    void addressForms();
    void typesAndColumns();
    void badRows_data();
    void badRows();
    void bigMapListsEveryBadRow();
    void mappingStep();
    void canonicalRoundTripsByteForByte();
    void acceptedFileExportsToSameMonitors();
    void scaledText_data();
    void scaledText();
    void scaledWrite_data();
    void scaledWrite();
    void limits();
    void plan_data();
    void plan();
    void splitOnRefusedAddressIsKept();
    void lowerMaximum();
};

// Spells the same row in five ways that differ in separator, decimal sign, quoting or line end.
// The check function is shared, so a new row here must still mean Volts at address 10 with scale
// 0.1.
void TstMonitorProfile::locales_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("separator");
    const double scale = 0.1;
    Q_UNUSED(scale)
    QTest::newRow("comma, decimal point, LF") << Lines({"name,address,type,scale", "Volts,10,u16,0.1"}, "\n") << ",";
    QTest::newRow("semicolon, decimal comma, CRLF, BOM")
        << QByteArray("\xEF\xBB\xBF") + Lines({"Name;Address;Type;Scale", "Volts;10;u16;0,1"}) << ";";
    QTest::newRow("comma, quoted decimal comma") << Lines({"name,address,type,scale", "Volts,10,u16,\"0,1\""}) << ",";
    QTest::newRow("tab") << Lines({"name\taddress\ttype\tscale", "Volts\t10\tu16\t0.1"}) << "\t";
    // Two nameless columns and a last row made of separators alone. Neither may raise a problem or
    // add a row, since locales() expects no problems and exactly one row.
    QTest::newRow("trailing empty cells") << Lines({"name;address;type;scale;;", "Volts;10;u16;0,1;;", ";;;;;"}) << ";";
}

void TstMonitorProfile::locales()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, separator);
    const TProfileParse p = ParseProfile(file);
    QVERIFY2(p.Problems.isEmpty(), qPrintable(p.Problems.value(0).Reason));
    QCOMPARE(QString(p.Separator), separator);
    QCOMPARE(p.Rows.size(), 1);
    QCOMPARE(p.Rows[0].Name, QStringLiteral("Volts"));
    QCOMPARE(p.Rows[0].Address, uint16_t(10));
    QCOMPARE(p.Rows[0].Scale, 0.1);
    // None of these files has a table column, and 10 is no reference, so the table falls back to
    // holding registers. An empty cell in a table column that does exist is refused instead, as
    // "no table, no reference" in badRows_data shows.
    QCOMPARE(p.Rows[0].Table, TMonitorObject::HoldingRegisters);
}

// The last column is the protocol address, counted from 0. A plain address loses the base. A
// reference of five or six digits, read when the table cell is empty, names its table by the first
// digit and counts from 1, whatever the base line says.
void TstMonitorProfile::addressForms_data()
{
    QTest::addColumn<QByteArray>("base");
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<TMonitorObject>("object");
    QTest::addColumn<int>("protocol");
    const auto hr = TMonitorObject::HoldingRegisters;
    QTest::newRow("base 0 decimal") << QByteArray("0") << QByteArray("holding") << QByteArray("100") << hr << 100;
    QTest::newRow("base 1 decimal") << QByteArray("1") << QByteArray("holding") << QByteArray("100") << hr << 99;
    QTest::newRow("no base line is base 0") << QByteArray() << QByteArray("hr") << QByteArray("7") << hr << 7;
    QTest::newRow("hex 0x10") << QByteArray("0") << QByteArray("4x") << QByteArray("0x10") << hr << 16;
    QTest::newRow("hex 10h") << QByteArray("0") << QByteArray("holding") << QByteArray("10h") << hr << 16;
    QTest::newRow("hex 10h base 1") << QByteArray("1") << QByteArray("holding") << QByteArray("10h") << hr << 15;
    QTest::newRow("40001") << QByteArray("0") << QByteArray() << QByteArray("40001") << hr << 0;
    // The 4 selects holding registers, and 00001 less one is 0. If base 1 were subtracted as well,
    // the address would come out as -1.
    QTest::newRow("400001 (base line aside)") << QByteArray("1") << QByteArray() << QByteArray("400001") << hr << 0;
    QTest::newRow("465536") << QByteArray("0") << QByteArray() << QByteArray("465536") << hr << 65535;
    QTest::newRow("30010") << QByteArray("0") << QByteArray() << QByteArray("30010") << TMonitorObject::InputRegisters
                           << 9;
    // The leading zeros carry meaning: read as a plain number, 00005 would be 5 and lose the 0
    // that names coils.
    QTest::newRow("00005") << QByteArray("0") << QByteArray() << QByteArray("00005") << TMonitorObject::Coils << 4;
    QTest::newRow("100002") << QByteArray("0") << QByteArray() << QByteArray("100002") << TMonitorObject::DiscreteInputs
                            << 1;
    QTest::newRow("40001 with a table is a plain address")
        << QByteArray("0") << QByteArray("holding") << QByteArray("40001") << hr << 40001;
}

void TstMonitorProfile::addressForms()
{
    QFETCH(QByteArray, base);
    QFETCH(QByteArray, table);
    QFETCH(QByteArray, address);
    QFETCH(TMonitorObject, object);
    QFETCH(int, protocol);
    QByteArray file = base.isEmpty() ? QByteArray() : "# base=" + base + "\n";
    file += "name,table,address\nX," + table + "," + address + "\n";
    const TProfileParse p = ParseProfile(file);
    QVERIFY2(p.Problems.isEmpty(), qPrintable(p.Problems.value(0).Reason));
    QCOMPARE(p.Rows.size(), 1);
    QCOMPARE(p.Rows[0].Table, object);
    QCOMPARE(int(p.Rows[0].Address), protocol);
    QCOMPARE(p.Rows[0].Line, base.isEmpty() ? 2 : 3);
}

// Checks column names and cell forms that differ from the canonical ones. The registers are laid
// out so that nothing clashes: Serial takes 0 to 7, and register 8 is shared by Mode, one bit of
// it and a hex view marked as alias. The Pump row leaves type and access empty, which on coils
// means Bool and writable.
void TstMonitorProfile::typesAndColumns()
{
    const TProfileParse p = ParseProfile(Lines({
        "Tag,Slave ID,Register Type,Register,Data Type,Word Order,Factor,Offset,Units,Low,High,Hysteresis,Access,"
        "States,Alias,Notes",
        "Serial,2,holding,0,ascii 8,,,,,,,,r,,,the serial number",
        "Mode,2,holding,8,enum,,,,,,,,rw,0=Off|1=Run|2=Fault,,",
        "Alarm bit,2,holding,8,bit 3,,,,,,,,,,,",
        "Mode raw,2,holding,8,hex,,,,,,,,,,yes,",
        "Flow,2,input,0,float,CDAB,1,0,m3/h,0,100,0.5,,,,",
        "Pump,2,coils,4,,,,,,,,,,,,",
    }));
    QVERIFY2(p.Problems.isEmpty(), qPrintable(p.Problems.value(0).Reason));
    QCOMPARE(p.Unknown, QStringList{QStringLiteral("Notes")});
    QCOMPARE(p.Rows.size(), 6);
    QCOMPARE(p.Rows[0].Type, TValueType::Ascii);
    QCOMPARE(p.Rows[0].Words(), 8);
    QCOMPARE(p.Rows[0].Device, uint8_t(2));
    QVERIFY(!p.Rows[0].Writable);
    QCOMPARE(p.Rows[1].Enumeration.size(), 3);
    QCOMPARE(p.Rows[1].Enumeration[2].second, QStringLiteral("Fault"));
    QVERIFY(p.Rows[1].Writable);
    QCOMPARE(p.Rows[2].Bit, 3);
    QVERIFY(p.Rows[3].Alias);
    QCOMPARE(p.Rows[4].Table, TMonitorObject::InputRegisters);
    QCOMPARE(p.Rows[4].Order, TWordOrder::CDAB);
    QCOMPARE(p.Rows[4].Deadband, 0.5);
    QCOMPARE(p.Rows[4].Unit, QStringLiteral("m3/h"));
    QVERIFY(!p.Rows[4].Writable);   // input registers are read-only whatever the file leaves out
    QCOMPARE(p.Rows[5].Type, TValueType::Bool);
    QVERIFY(p.Rows[5].Writable);
    // Monitors() gathers the rows by device and table, here coils, input registers and holding
    // registers in that order. The four holding rows are Serial, Mode, Alarm bit and Mode raw.
    const QList<TProfileMonitor> monitors = p.Monitors();
    QCOMPARE(monitors.size(), 3);
    QCOMPARE(monitors[0].Table, TMonitorObject::Coils);
    QCOMPARE(monitors[2].Rows.size(), 4);
    QCOMPARE(monitors[2].Rows[1].Name, QStringLiteral("Mode"));   // file order at one address
}

// The reason column holds a fragment of the expected message. A row may stop early because missing
// cells count as empty, but a cell further right needs the commas before it: the 0 in "device 0"
// has to land in the tenth cell.
void TstMonitorProfile::badRows_data()
{
    QTest::addColumn<QByteArray>("row");
    QTest::addColumn<QString>("reason");
    QTest::newRow("unknown type") << QByteArray("B,holding,20,u24") << "unknown type \"u24\"";
    QTest::newRow("bool on a register") << QByteArray("B,holding,20,bool") << "a register's bit is \"bit N\"";
    QTest::newRow("bit 16") << QByteArray("B,holding,20,bit 16") << "bit 16 is no bit of a register";
    QTest::newRow("float on a coil") << QByteArray("B,coils,20,f32") << "no type of coils";
    QTest::newRow("ascii 0") << QByteArray("B,holding,20,ascii 0") << "1 to 125 registers";
    QTest::newRow("address out of range") << QByteArray("B,holding,65536,u16") << "address out of range";
    QTest::newRow("value runs past the end") << QByteArray("B,holding,65535,u32") << "runs past 65535";
    QTest::newRow("negative address") << QByteArray("B,holding,-1,u16") << "address out of range";
    QTest::newRow("no address") << QByteArray("B,holding,,u16") << "no address";
    QTest::newRow("no table, no reference") << QByteArray("B,,20,u16") << "no table";
    // 20001 has the length of a reference, but 2 names no table (0, 1, 3 and 4 do), so the row is
    // refused rather than read as plain address 20001.
    QTest::newRow("reference of table 2") << QByteArray("B,,20001,u16") << "no table in the reference";
    QTest::newRow("unknown table") << QByteArray("B,flash,20,u16") << "unknown table \"flash\"";
    QTest::newRow("duplicate name") << QByteArray("A,holding,30,u16") << "duplicate name \"A\" (line 2)";
    QTest::newRow("overlap") << QByteArray("B,holding,11,u16") << "overlaps \"A\" (line 2)";
    // Registers 9 and 10 against A's 10 and 11: this row starts below A and runs into it, while
    // the one above starts inside it. Comparing start addresses alone would miss both.
    QTest::newRow("overlap from below") << QByteArray("B,holding,9,u32") << "overlaps \"A\" (line 2)";
    QTest::newRow("same bit twice") << QByteArray("C,holding,40,bit 2") << "overlaps \"Bit\" (line 3)";
    QTest::newRow("scale 0") << QByteArray("B,holding,20,u16,0") << "scale is 0";
    QTest::newRow("no number") << QByteArray("B,holding,20,u16,x") << "no number in scale";
    QTest::newRow("minimum above maximum") << QByteArray("B,holding,20,u16,1,5,1") << "minimum above maximum";
    QTest::newRow("writable input register") << QByteArray("B,input,20,u16,,,,yes") << "cannot be written";
    QTest::newRow("bad enumeration") << QByteArray("B,holding,20,u16,,,,,0:Off") << "bad enumeration";
    QTest::newRow("enumeration of a float") << QByteArray("B,holding,20,f32,,,,,0=Off") << "integer type";
    QTest::newRow("device 0") << QByteArray("B,holding,20,u16,,,,,,0") << "device out of range";
}

void TstMonitorProfile::badRows()
{
    QFETCH(QByteArray, row);
    QFETCH(QString, reason);
    // Line 2: A at 10..11 (u32); line 3: bit 2 of register 40; the row under test on line 4.
    const TProfileParse p = ParseProfile(Lines({"name,table,address,type,scale,minimum,maximum,writable,enum,device",
                                                "A,holding,10,u32", "Bit,holding,40,bit 2", row.constData()}));
    QCOMPARE(p.Rows.size(), 2);
    QCOMPARE(p.Problems.size(), 1);
    QCOMPARE(p.Problems[0].Line, 4);
    QVERIFY2(p.Problems[0].Reason.contains(reason), qPrintable(p.Problems[0].Reason));
}

// Holds the report against BigMap's own count: 13 problems (11 from the loop, 2 appended) and 489
// accepted rows make up the 502 rows written. A row that vanished without a problem would break
// the sum.
void TstMonitorProfile::bigMapListsEveryBadRow()
{
    int bad = 0;
    const TProfileParse p = ParseProfile(BigMap(bad));
    QVERIFY(p.Error.isEmpty());
    QCOMPARE(p.Problems.size(), bad);
    QCOMPARE(p.Rows.size() + p.Problems.size(), 502);
    // Lines: the base, the header, then row i on line i + 3.
    QCOMPARE(p.Problems[0].Line, 5 + 3);
    QVERIFY(p.Problems[0].Reason.contains(QStringLiteral("unknown type")));
    QCOMPARE(p.Problems[1].Line, 7 + 3);
    QVERIFY(p.Problems[1].Reason.contains(QStringLiteral("duplicate name \"P3\" (line 6)")));
    QVERIFY(p.Problems[p.Problems.size() - 2].Reason.contains(QStringLiteral("address out of range")));
    QCOMPARE(p.Problems.last().Line, 504);
    QVERIFY(p.Problems.last().Reason.contains(QStringLiteral("overlaps \"P0\" (line 3)")));
    const QList<TProfileMonitor> monitors = p.Monitors();
    // Four devices with two tables each. Within one of these monitors the addresses can be
    // required to rise strictly, because no two accepted rows of the same device and table share
    // an address.
    QCOMPARE(monitors.size(), 8);
    for (const TProfileMonitor& m : monitors)
        for (qsizetype i = 1; i < m.Rows.size(); ++i)
            QVERIFY(m.Rows[i - 1].Address < m.Rows[i].Address);
    QCOMPARE(p.Rows[0].Scale, 0.1);
    QCOMPARE(p.Rows[0].Maximum.value_or(0), 6553.5);
}

// Follows a header in words the parser does not know: the first parse asks for a mapping and gives
// no rows, the mapping goes through its stored text form, and a second parse of the same bytes
// with it succeeds. In the mapping -1 stands for a field without a column.
void TstMonitorProfile::mappingStep()
{
    const QByteArray file = Lines({"Bezeichnung;Adresse;Datentyp;Faktor", "Spannung;100;u16;0,1"});
    const TProfileParse first = ParseProfile(file);
    QVERIFY(first.NeedsMapping);
    QVERIFY(first.Rows.isEmpty());
    QCOMPARE(first.Header.size(), 4);
    TProfileColumns columns;
    columns.fill(-1);
    columns[pfName] = 0;
    columns[pfAddress] = 1;
    columns[pfType] = 2;
    columns[pfScale] = 3;
    // What the settings store keeps, under the header's key, reads back to the same mapping.
    TProfileColumns kept;
    QVERIFY(ProfileColumnsFromText(ProfileColumnsText(columns), kept));
    QCOMPARE(kept, columns);
    // The key ignores case and surrounding spaces, so a header typed slightly differently still
    // finds its mapping. A missing column gives another key, since stored column numbers may no
    // longer fit such a file.
    QCOMPARE(ProfileHeaderKey(first.Header), ProfileHeaderKey({" bezeichnung", "ADRESSE", "Datentyp", "faktor"}));
    QVERIFY(ProfileHeaderKey(first.Header) != ProfileHeaderKey({"Bezeichnung", "Adresse", "Datentyp"}));
    const TProfileParse mapped = ParseProfile(file, kept);
    QVERIFY(!mapped.NeedsMapping);
    QCOMPARE(mapped.Rows.size(), 1);
    QCOMPARE(mapped.Rows[0].Name, QStringLiteral("Spannung"));
    QCOMPARE(mapped.Rows[0].Scale, 0.1);
    QVERIFY(!ProfileColumnsFromText(QStringLiteral("name=0;colour=3"), kept));
    QVERIFY(!ProfileColumnsFromText(QStringLiteral("name=0"), kept));   // no address
}

// Bytes can match only if the input is already what the exporter writes. The added rows therefore
// keep its order (device 7 after 4, input before holding registers, addresses rising, file order
// at one address) and spell out defaults such as ABCD, 1 and 0.
void TstMonitorProfile::canonicalRoundTripsByteForByte()
{
    int bad = 0;
    const TProfileParse p = ParseProfile(BigMap(bad));
    QByteArray extra = ExportProfile(p.Monitors());
    // Replaces the last two bytes by CRLF. That leaves an export ending in CRLF as it was and
    // spoils one that ends otherwise, so the line end is tested too.
    extra.chop(2);
    extra += "\r\n";
    extra += "Big,7,input-registers,3,f64,DCBA,1e-05,-273.15,K,-1e+300,1e+300,0.001,no,,no\r\n";
    extra += "\"Quote \"\"x\"\", y\",7,holding-registers,0,ascii 2,ABCD,1,0,\"°C; dry\",,,0,yes,,no\r\n";
    extra += "Mode,7,holding-registers,2,u16,ABCD,1,0,,0,2,0,yes,0=Off|1=On|2=Fault,no\r\n";
    extra += "Bit,7,holding-registers,2,bit 15,ABCD,1,0,,,,0,no,,no\r\n";
    const TProfileParse canonical = ParseProfile(extra);
    QVERIFY2(canonical.Problems.isEmpty(), qPrintable(canonical.Problems.value(0).Reason));
    const QByteArray exported = ExportProfile(canonical.Monitors());
    QCOMPARE(exported, extra);
}

void TstMonitorProfile::acceptedFileExportsToSameMonitors()
{
    int bad = 0;
    // The second file has no table column, so the references give the tables: 40009 is holding
    // register 8, 30001 input register 0, 00001 coil 0 and 100001 discrete input 0.
    const QList<QByteArray> files{
        BigMap(bad),
        Lines({"Tag;Slave;Register;Type;Factor;Units;Access;States", "Mode;3;40009;enum;;;rw;0=Off|1=On",
               "Temp;3;30001;s16;0,1;°C;;", "Pump;3;00001;;;;;", "Door;3;100001;;;;;"}),
    };
    for (const QByteArray& file : files) {
        const TProfileParse accepted = ParseProfile(file);
        const QByteArray exported = ExportProfile(accepted.Monitors());
        const TProfileParse again = ParseProfile(exported);
        QVERIFY(again.Problems.isEmpty());
        const QList<TProfileMonitor> a = accepted.Monitors(), b = again.Monitors();
        QCOMPARE(a.size(), b.size());
        for (qsizetype i = 0; i < a.size(); ++i)
            QVERIFY2(a[i].Same(b[i]), qPrintable(QStringLiteral("monitor %1").arg(i)));
        QCOMPARE(ExportProfile(again.Monitors()), exported);
    }
}

// The expected text is raw x scale + offset with the unit behind it. Words stand in register
// order, and a 32-bit value has its high word first.
void TstMonitorProfile::scaledText_data()
{
    QTest::addColumn<QByteArray>("row");
    QTest::addColumn<Words>("words");
    QTest::addColumn<QString>("text");
    QTest::newRow("2405 x 0.1 V") << QByteArray("U,holding,0,u16,0.1,,V") << Words{2405} << "240.5 V";
    // The decimals follow the scale, not the value; otherwise the display would change width
    // between 240 and 240.5 as the value moves.
    QTest::newRow("2400 x 0.1 keeps its decimal") << QByteArray("U,holding,0,u16,0.1,,V") << Words{2400} << "240.0 V";
    QTest::newRow("s16 -15 x 0.5 - 40") << QByteArray("T,holding,0,s16,0.5,-40,°C") << Words{0xFFF1} << "-47.5 °C";
    QTest::newRow("0.01 two decimals") << QByteArray("I,holding,0,u32,0.01,,A") << Words{0, 12345} << "123.45 A";
    QTest::newRow("no scale, no unit") << QByteArray("N,holding,0,u16") << Words{7} << "7";
    QTest::newRow("float keeps its digits")
        << QByteArray("F,holding,0,f32,,,bar") << Words{0x42F6, 0xE979} << "123.456 bar";
    QTest::newRow("hex unscaled") << QByteArray("H,holding,0,hex") << Words{0x00AB} << "00ABh";
    // 0x0008 has just bit 3 set and 0x0007, in the next row, the three bits below it. Counting
    // bits from 1 would fail both rows.
    QTest::newRow("bit 3 set") << QByteArray("B,holding,0,bit 3") << Words{0x0008} << "1";
    QTest::newRow("bit 3 clear") << QByteArray("B,holding,0,bit 3") << Words{0x0007} << "0";
    QTest::newRow("too few words") << QByteArray("I,holding,0,u32") << Words{1} << "";
}

void TstMonitorProfile::scaledText()
{
    QFETCH(QByteArray, row);
    QFETCH(Words, words);
    QFETCH(QString, text);
    QCOMPARE(ScaledText(Row(row.constData()), words), text);
}

// The way back is raw = (input - offset) / scale, rounded for integer types and then checked
// against the type's range: 6553.6 / 0.1 is 65536, one too many for u16. An empty last column
// means that the input is accepted.
void TstMonitorProfile::scaledWrite_data()
{
    QTest::addColumn<QByteArray>("row");
    QTest::addColumn<QString>("input");
    QTest::addColumn<Words>("words");
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("why");
    const QByteArray volts("U,holding,0,u16,0.1,,V,0,250");
    QTest::newRow("230.0 V is raw 2300") << volts << "230.0" << Words{2300} << "2300"
                                         << "";
    QTest::newRow("decimal comma") << volts << "230,5" << Words{2305} << "2305"
                                   << "";
    QTest::newRow("with its unit") << volts << "12.3 V" << Words{123} << "123"
                                   << "";
    // 0.05 / 0.1 is 0.5 and becomes 1. The row with -40.25 is its mirror: (-40.25 + 40) / 0.5 =
    // -0.5 becomes -1, sent as 0xFFFF.
    QTest::newRow("half away from zero") << volts << "0.05" << Words{1} << "1"
                                         << "";
    QTest::newRow("above the maximum") << volts << "250.1" << Words{} << ""
                                       << "250.1 V is above the maximum 250.0 V";
    QTest::newRow("below the minimum") << volts << "-1" << Words{} << ""
                                       << "below the minimum";
    QTest::newRow("no number") << volts << "abc" << Words{} << ""
                               << "\"abc\" is no number";
    QTest::newRow("raw does not fit u16") << QByteArray("U,holding,0,u16,0.1") << "6553.6" << Words{} << ""
                                          << "needs raw 65536, which does not fit Unsigned 16-bit";
    const QByteArray temp("T,holding,0,s16,0.5,-40,°C");
    QTest::newRow("offset: -47.5 is raw -15") << temp << "-47.5" << Words{0xFFF1} << "-15"
                                              << "";
    QTest::newRow("negative half away from zero") << temp << "-40.25" << Words{0xFFFF} << "-1"
                                                  << "";
    QTest::newRow("s16 low end") << temp << "-16424.5" << Words{} << ""
                                 << "does not fit Signed 16-bit";
    QTest::newRow("u32 0.01") << QByteArray("I,holding,0,u32,0.01") << "700000.01" << Words{0x042C, 0x1D81}
                              << "70000001"
                              << "";
    QTest::newRow("f32 not rounded") << QByteArray("F,holding,0,f32,2") << "3" << Words{0x3FC0, 0x0000} << "1.5"
                                     << "";
    // A register is written as 16 bits at once, so a bit written alone would need values for the
    // other 15.
    QTest::newRow("bit field refused") << QByteArray("B,holding,0,bit 1") << "1" << Words{} << ""
                                       << "written with its register";
}

void TstMonitorProfile::scaledWrite()
{
    QFETCH(QByteArray, row);
    QFETCH(QString, input);
    QFETCH(Words, words);
    QFETCH(QString, raw);
    QFETCH(QString, why);
    TScaledWrite write;
    QString reason;
    const bool ok = ScaledWrite(Row(row.constData()), input, write, reason);
    QCOMPARE(ok, why.isEmpty());
    if (ok) {
        QCOMPARE(write.Words, words);
        QCOMPARE(write.RawText, raw);
    } else {
        QVERIFY2(reason.contains(why), qPrintable(reason));
    }
    // An enumeration's text writes its value.
    const TProfileRow mode = Row("M,holding,0,u16,,,,,,,0=Off|1=Run",
                                 "name,table,address,type,scale,offset,unit,minimum,maximum,deadband,enum");
    // Enumeration texts match without regard to case, so "run" finds Run and writes 1. A value
    // without a text, here 5, is shown as its number. These checks use no data column and simply
    // repeat for each row.
    QVERIFY(ScaledWrite(mode, QStringLiteral("run"), write, reason));
    QCOMPARE(write.Words, Words{1});
    QCOMPARE(ScaledText(mode, Words{1}), QStringLiteral("Run"));
    QCOMPARE(ScaledText(mode, Words{5}), QStringLiteral("5"));
}

// One watch is carried through the steps, so their order matters. Leaving takes a value beyond the
// limit, returning takes one that clears the deadband as well: with a maximum of 250 and a
// deadband of 2 the value is back inside at 248, not at 249.5.
void TstMonitorProfile::limits()
{
    const TProfileRow v = Row("U,holding,0,u16,0.1,,V,200,250,2");
    TLimitWatch watch;
    struct TStep {
        double Value;
        TLimitEvent Event;
        TLimitState State;
        uint64_t Count;
    };
    // From 199 to 260 the value jumps from below to above with no scan inside, and that still
    // counts as a new excursion, the third. NaN, the last step, must change neither state nor
    // count.
    const std::vector<TStep> steps{
        {240, TLimitEvent::None, TLimitState::Inside, 0},
        {250, TLimitEvent::None, TLimitState::Inside, 0},   // on the limit is inside
        {250.1, TLimitEvent::WentAbove, TLimitState::Above, 1},
        {249.5, TLimitEvent::None, TLimitState::Above, 1},   // within the deadband: still out
        {250.3, TLimitEvent::None, TLimitState::Above, 1},
        {248, TLimitEvent::BackInside, TLimitState::Inside, 1},
        {199, TLimitEvent::WentBelow, TLimitState::Below, 2},
        {260, TLimitEvent::WentAbove, TLimitState::Above, 3},
        {230, TLimitEvent::BackInside, TLimitState::Inside, 3},
        {std::nan(""), TLimitEvent::None, TLimitState::Inside, 3},
    };
    for (const TStep& s : steps) {
        QCOMPARE(watch.Update(v, s.Value), s.Event);
        QCOMPARE(watch.State(), s.State);
        QCOMPARE(watch.Excursions(), s.Count);
    }
    QCOMPARE(LimitEventText(v, TLimitEvent::WentAbove, 250.1, 1),
             QStringLiteral("U 250.1 V above its maximum 250.0 V (excursion 1)"));
    QCOMPARE(LimitEventText(v, TLimitEvent::BackInside, 248, 1), QStringLiteral("U 248.0 V back inside its limits"));
    // Without a deadband a value that rests on its limit and jitters counts at every crossing.
    const TProfileRow bare = Row("U,holding,0,u16,0.1,,V,200,250,0");
    TLimitWatch jitter;
    for (double x : {250.1, 249.9, 250.1, 249.9})
        jitter.Update(bare, x);
    // 250.1 goes out, 249.9 comes back, and the same again: two excursions. With the deadband of 2
    // used above, 249.9 would still be outside and the count would stay at 1.
    QCOMPARE(jitter.Excursions(), uint64_t(2));
}

// Spans and blocks are both a start and a length. max is the largest number of registers or bits
// in one request; hole is the widest gap that may be read along, with -1 for no limit.
void TstMonitorProfile::plan_data()
{
    QTest::addColumn<Spans>("spans");
    QTest::addColumn<int>("max");
    QTest::addColumn<int>("hole");
    QTest::addColumn<Blocks>("blocks");
    QTest::newRow("one value") << Spans{{10, 2}} << 125 << -1 << Blocks{{10, 2}};
    QTest::newRow("holes bridged") << Spans{{0, 2}, {5, 1}, {100, 2}} << 125 << -1 << Blocks{{0, 102}};
    QTest::newRow("a hole wider than allowed")
        << Spans{{0, 2}, {5, 1}, {100, 2}} << 125 << 10 << Blocks{{0, 6}, {100, 2}};
    QTest::newRow("hole of exactly the allowed width") << Spans{{0, 1}, {4, 1}} << 125 << 3 << Blocks{{0, 5}};
    QTest::newRow("no holes allowed") << Spans{{0, 1}, {1, 1}, {3, 1}} << 125 << 0 << Blocks{{0, 2}, {3, 1}};
    // A fifth register would fit the request but would cut the third value, at 4 and 5, in half,
    // so the first block ends after 3.
    QTest::newRow("the maximum keeps values whole")
        << Spans{{0, 2}, {2, 2}, {4, 2}} << 5 << -1 << Blocks{{0, 4}, {4, 2}};
    // Sorted, the spans are 0 to 3, 2, 3 to 4, and 20. The one at 2 lies inside its predecessor
    // and must not pull the end of the block back.
    QTest::newRow("unsorted, aliased") << Spans{{20, 1}, {0, 4}, {2, 1}, {3, 2}} << 125 << -1 << Blocks{{0, 21}};
    QTest::newRow("a value longer than the maximum") << Spans{{0, 10}} << 4 << -1 << Blocks{{0, 4}, {4, 4}, {8, 2}};
    QTest::newRow("126 registers need two") << Spans{{0, 63}, {63, 63}} << 125 << -1 << Blocks{{0, 63}, {63, 63}};
    QTest::newRow("2000 bits") << Spans{{0, 1}, {1999, 1}, {2000, 1}} << 2000 << -1 << Blocks{{0, 2000}, {2000, 1}};
    // The end of this block is 65536, one more than 16 bits can hold; an end kept in uint16_t
    // would wrap to 0.
    QTest::newRow("top of the range") << Spans{{65534, 2}} << 125 << -1 << Blocks{{65534, 2}};
    QTest::newRow("nothing") << Spans{} << 125 << -1 << Blocks{};
}

void TstMonitorProfile::plan()
{
    QFETCH(Spans, spans);
    QFETCH(int, max);
    QFETCH(int, hole);
    QFETCH(Blocks, blocks);
    QCOMPARE(PlanReads(spans, max, hole), blocks);
}

// Takes a planner through refusals as a device with unmapped addresses would cause them.
// SplitRefused gets the block that was sent and tells whether it could be divided; on false the
// refusal concerns a value itself and not a hole read along with it.
void TstMonitorProfile::splitOnRefusedAddressIsKept()
{
    // Values at 0..3 and 10..11, 20: one block of 21.
    TReadPlanner planner({{0, 2}, {2, 2}, {10, 2}, {20, 1}}, false, TReadLimits{});
    QCOMPARE(planner.Blocks(), (Blocks{{0, 21}}));
    // Refused: split at the widest hole (12..19).
    QVERIFY(planner.SplitRefused({0, 21}));
    QCOMPARE(planner.Blocks(), (Blocks{{0, 12}, {20, 1}}));
    QVERIFY(planner.SplitRefused({0, 12}));
    QCOMPARE(planner.Blocks(), (Blocks{{0, 4}, {10, 2}, {20, 1}}));
    // A lone value cannot be split.
    QVERIFY(!planner.SplitRefused({20, 1}));
    // The splits outlive a new maximum.
    planner.SetMaximum(100);
    // The 21 registers from 0 to 20 would fit into a single request of 100, so three blocks here
    // prove that planning again did not forget the splits.
    QCOMPARE(planner.Blocks(), (Blocks{{0, 4}, {10, 2}, {20, 1}}));
    // Contiguous values split in the middle.
    TReadPlanner packed({{0, 1}, {1, 1}, {2, 1}, {3, 1}}, false, TReadLimits{});
    QVERIFY(packed.SplitRefused({0, 4}));
    QCOMPARE(packed.Blocks(), (Blocks{{0, 2}, {2, 2}}));
}

// Sixty values of two registers fill 0 to 119 without a hole. A refused size lowers the maximum of
// the whole plan to half the refused block, 120 / 2 = 60, instead of splitting one place.
void TstMonitorProfile::lowerMaximum()
{
    Spans spans;
    for (uint16_t a = 0; a < 120; a += 2)
        spans.push_back({a, 2});
    TReadPlanner planner(spans, false, TReadLimits{});
    QCOMPARE(planner.Blocks().size(), std::size_t(1));
    QVERIFY(planner.LowerMaximum({0, 120}));
    QCOMPARE(planner.Maximum(), 60);
    QCOMPARE(planner.Blocks(), (Blocks{{0, 60}, {60, 60}}));
    // Never below the widest value.
    TReadPlanner wide({{0, 4}}, false, TReadLimits{});
    // Half of 4 is 2, too short for a value of four registers, so the call fails and the maximum
    // stays as it was.
    QVERIFY(!wide.LowerMaximum({0, 4}));
    QCOMPARE(wide.Maximum(), 125);
    TReadPlanner bits({{0, 1}, {1500, 1}}, true, TReadLimits{});
    QCOMPARE(bits.Maximum(), 2000);
    QCOMPARE(bits.Blocks(), (Blocks{{0, 1501}}));
}

// This main creates no GUI application, so the test needs no display. The include after it brings
// in the moc output, required here because the Q_OBJECT class is defined in a .cpp.
QTEST_GUILESS_MAIN(TstMonitorProfile)
#include "tst_monitor_profile.moc"
