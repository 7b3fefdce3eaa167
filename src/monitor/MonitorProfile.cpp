/*
 * Reads register maps in CSV form into checked profile rows, groups the rows into one monitor per
 * device and table, and writes rows back as CSV. ParseProfile settles the base, the separator and
 * the columns, then ReadRow turns each record into a row, and ParseProfile checks that row against
 * those already accepted. A bad record becomes a problem with its line number and the parse goes
 * on; a bad base or a missing header ends it. A header without an address column asks for a
 * mapping, which the caller can hand in on another parse and keep as text meanwhile.
 */
#include "MonitorProfile.h"

#include <QHash>
#include <QMap>
#include <QSet>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <tuple>

namespace {

// Indexed by TProfileField, so the order here must be the enum's order. ExportProfile also writes
// these as its header, so its cells must follow the same order, and each name must stay among the
// spellings in HeaderNames or an exported file would not read back.
constexpr std::array<const char*, pfFieldCount> FieldNames{"name",    "device",   "table",    "address", "type",
                                                           "order",   "scale",    "offset",   "unit",    "minimum",
                                                           "maximum", "deadband", "writable", "enum",    "alias"};

// Other spellings of the header names, as vendors' maps have them (normalised: lower case,
// words separated by one space).
const QHash<QString, TProfileField>& HeaderNames()
{
    // Built once, on the first call. The keys must be written as Normalised leaves them, since the
    // lookup compares normalised headers exactly: "slave id" can match, "Slave_ID" as a key never
    // would.
    static const QHash<QString, TProfileField> names = [] {
        QHash<QString, TProfileField> n;
        const auto add = [&n](TProfileField f, std::initializer_list<const char*> spellings) {
            for (const char* s : spellings)
                n.insert(QString::fromLatin1(s), f);
        };
        add(pfName, {"name", "tag", "label", "signal", "point", "variable"});
        add(pfDevice, {"device", "slave", "slave id", "unit id", "unitid", "station", "node", "device id"});
        add(pfTable, {"table", "object", "register type", "area", "object type", "kind"});
        add(pfAddress, {"address", "register", "addr", "register address", "reg", "start"});
        add(pfType, {"type", "data type", "datatype", "format", "value type"});
        add(pfOrder, {"order", "word order", "byte order", "endianness", "endian", "swap"});
        add(pfScale, {"scale", "factor", "multiplier", "gain", "scaling", "scale factor"});
        add(pfOffset, {"offset"});
        add(pfUnit, {"unit", "units", "eng unit", "engineering unit", "uom"});
        add(pfMinimum, {"minimum", "min", "low", "low limit", "lower limit"});
        add(pfMaximum, {"maximum", "max", "high", "high limit", "upper limit"});
        add(pfDeadband, {"deadband", "hysteresis", "dead band"});
        add(pfWritable, {"writable", "write", "access", "rw", "read write", "writeable"});
        add(pfEnum, {"enum", "enumeration", "states", "value texts"});
        add(pfAlias, {"alias"});
        return n;
    }();
    return names;
}

// Lower-cases the cell and turns each run of other characters into one space, so "Slave_ID" and
// "slave  id" both give "slave id", and "# base=0" gives "base 0".
QString Normalised(const QString& cell)
{
    QString out;
    bool space = false;
    for (QChar c : cell.trimmed().toLower()) {
        if (c.isLetterOrNumber()) {
            // The space is written only once another letter or digit follows, so the result
            // neither begins nor ends with one.
            if (space && !out.isEmpty())
                out += QLatin1Char(' ');
            out += c;
            space = false;
        } else {
            space = true;
        }
    }
    return out;
}

// Line is the line the record starts on, counted from 1 in the whole file. A quoted line break
// makes a record longer than one line, so it cannot be worked out from the record's index.
struct TRecord {
    int Line = 0;
    QStringList Cells;
};

// The header line's separator: the most frequent of ';', ',' and tab outside quotes.
QChar DetectSeparator(const QString& line)
{
    int semicolons = 0, commas = 0, tabs = 0;
    bool quoted = false;
    for (QChar c : line) {
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        else if (!quoted && c == QLatin1Char(';'))
            ++semicolons;
        else if (!quoted && c == QLatin1Char(','))
            ++commas;
        else if (!quoted && c == QLatin1Char('\t'))
            ++tabs;
    }
    // A tie between semicolons and commas goes to the comma, a tie between semicolons and tabs to
    // the semicolon. A header of one column has no separator at all and also ends up with the
    // comma.
    if (semicolons > commas && semicolons >= tabs)
        return QLatin1Char(';');
    if (tabs > commas)
        return QLatin1Char('\t');
    return QLatin1Char(',');
}

// The records of the text (quoted cells may hold separators, quotes doubled and line breaks);
// lines that begin with '#' and empty lines are left out.
QList<TRecord> Records(const QString& text, QChar separator)
{
    QList<TRecord> records;
    int line = 1;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        // Takes CRLF, a lone LF or a lone CR as one line end, so that line numbers agree with an
        // editor's whichever the file uses.
        const auto endOfLine = [&] {
            if (i < n && text[i] == QLatin1Char('\r'))
                ++i;
            if (i < n && text[i] == QLatin1Char('\n'))
                ++i;
            ++line;
        };
        // This is looked at only where a record would start, so a '#' further along a line is
        // plain data. Quoted keeps a first cell that begins with '#' from being taken for a
        // comment by putting a quote before it.
        if (text[i] == QLatin1Char('#') || text[i] == QLatin1Char('\r') || text[i] == QLatin1Char('\n')) {
            while (i < n && text[i] != QLatin1Char('\r') && text[i] != QLatin1Char('\n'))
                ++i;
            endOfLine();
            continue;
        }
        TRecord record;
        record.Line = line;
        QString cell;
        bool quoted = false;
        while (i < n) {
            const QChar c = text[i];
            if (quoted) {
                if (c == QLatin1Char('"')) {
                    // A doubled quote inside quotes stands for one quote character, and the cell
                    // stays quoted: "a""b" gives a"b.
                    if (i + 1 < n && text[i + 1] == QLatin1Char('"')) {
                        cell += c;
                        i += 2;
                        continue;
                    }
                    // The closing quote does not end the cell; only a separator or a line end
                    // does. Text after it is added to the same cell, so "a"b gives ab.
                    quoted = false;
                } else {
                    // The break is part of the cell, but it still has to be counted or the records
                    // after this one would report lines that are too low.
                    if (c == QLatin1Char('\n'))
                        ++line;
                    cell += c;
                }
                ++i;
                continue;
            }
            if (c == QLatin1Char('"')) {
                quoted = true;
                ++i;
            } else if (c == separator) {
                record.Cells << cell;
                cell.clear();
                ++i;
            } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
                // The line end is left for endOfLine below, which also counts it.
                break;
            } else {
                cell += c;
                ++i;
            }
        }
        // The last cell has no separator after it, so it is added here. A line that ends in a
        // separator thus gets an empty last cell.
        record.Cells << cell;
        endOfLine();
        // Spreadsheets often leave rows of bare separators such as ";;;" below the data. They are
        // dropped here, or each would be reported as a row without an address.
        bool empty = true;
        for (const QString& c : record.Cells)
            empty = empty && c.trimmed().isEmpty();
        if (!empty)
            records << record;
    }
    return records;
}

// A number with a decimal point or a decimal comma (no thousands separators).
std::optional<double> Number(QString text)
{
    text = text.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    // A single comma counts as the decimal sign only when there is no point: "1,5" becomes 1.5 and
    // "1,234" becomes 1.234, while "1,234.5" keeps its comma and is refused below.
    if (!text.contains(QLatin1Char('.')) && text.count(QLatin1Char(',')) == 1)
        text.replace(QLatin1Char(','), QLatin1Char('.'));
    // std::from_chars takes no leading plus sign.
    if (text.startsWith(QLatin1Char('+')))
        text.remove(0, 1);
    const QByteArray latin = text.toLatin1();
    double v = 0;
    const auto [end, ec] = std::from_chars(latin.data(), latin.data() + latin.size(), v);
    // The whole text must be used up, so "12 V" is refused instead of being read as 12. The last
    // test turns away "inf" and "nan", which from_chars accepts.
    if (ec != std::errc() || end != latin.data() + latin.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// Decimal, "0x1A" or "1Ah".
std::optional<qint64> Integer(const QString& cell, bool* hex = nullptr)
{
    QString text = cell.trimmed();
    int radix = 10;
    // The prefix is tried before the suffix, and just one of them is taken off. "0x1A" and "1Ah"
    // both give 26; a lone "h" is no number.
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        text = text.mid(2);
        radix = 16;
    } else if (text.endsWith(QLatin1Char('h'), Qt::CaseInsensitive) && text.size() > 1) {
        text.chop(1);
        radix = 16;
    }
    if (hex)
        *hex = radix == 16;
    // toLongLong would skip a leading space and accept a plus sign, so forms such as "0x 1A" are
    // turned away before it.
    if (text.isEmpty() || text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char(' ')))
        return std::nullopt;
    bool ok = false;
    // The radix is given outright, so leading zeros do not mean octal: "010" is 10.
    const qint64 v = text.toLongLong(&ok, radix);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

// Spaces, hyphens and underscores are dropped before the lookup, so "Holding Registers",
// "holding-registers" and "HOLDING_REGISTERS" are one key. The digits 0, 1, 3 and 4 are the same
// table digits that ReadAddress takes from reference addresses.
std::optional<TMonitorObject> TableFromText(const QString& cell)
{
    QString t = cell.trimmed().toLower();
    t.remove(QLatin1Char(' '));
    t.remove(QLatin1Char('-'));
    t.remove(QLatin1Char('_'));
    static const QHash<QString, TMonitorObject> tables{
        {QStringLiteral("coils"), TMonitorObject::Coils},
        {QStringLiteral("coil"), TMonitorObject::Coils},
        {QStringLiteral("co"), TMonitorObject::Coils},
        {QStringLiteral("0x"), TMonitorObject::Coils},
        {QStringLiteral("0"), TMonitorObject::Coils},
        {QStringLiteral("discreteinputs"), TMonitorObject::DiscreteInputs},
        {QStringLiteral("discreteinput"), TMonitorObject::DiscreteInputs},
        {QStringLiteral("discrete"), TMonitorObject::DiscreteInputs},
        {QStringLiteral("di"), TMonitorObject::DiscreteInputs},
        {QStringLiteral("1x"), TMonitorObject::DiscreteInputs},
        {QStringLiteral("1"), TMonitorObject::DiscreteInputs},
        {QStringLiteral("inputregisters"), TMonitorObject::InputRegisters},
        {QStringLiteral("inputregister"), TMonitorObject::InputRegisters},
        {QStringLiteral("input"), TMonitorObject::InputRegisters},
        {QStringLiteral("ir"), TMonitorObject::InputRegisters},
        {QStringLiteral("3x"), TMonitorObject::InputRegisters},
        {QStringLiteral("3"), TMonitorObject::InputRegisters},
        {QStringLiteral("holdingregisters"), TMonitorObject::HoldingRegisters},
        {QStringLiteral("holdingregister"), TMonitorObject::HoldingRegisters},
        {QStringLiteral("holding"), TMonitorObject::HoldingRegisters},
        {QStringLiteral("hr"), TMonitorObject::HoldingRegisters},
        {QStringLiteral("4x"), TMonitorObject::HoldingRegisters},
        {QStringLiteral("4"), TMonitorObject::HoldingRegisters},
    };
    const auto it = tables.find(t);
    if (it == tables.end())
        return std::nullopt;
    return *it;
}

// Coils and discrete inputs hold one bit per address, so they take other types than registers do.
bool IsBitTable(TMonitorObject table) { return !IsRegisterObject(table); }

// The type cell into the row; empty on success, else why.
QString ReadType(const QString& cell, TProfileRow& row)
{
    // row.Table must be set before this runs, because the default type and the accepted names
    // depend on it. Bit and AsciiRegisters are put back first, so nothing from an earlier value
    // stays behind: Bit is -1 for a row that is no register bit.
    QString t = cell.trimmed().toLower();
    row.Bit = -1;
    row.AsciiRegisters = 1;
    if (t.isEmpty()) {
        row.Type = IsBitTable(row.Table) ? TValueType::Bool : TValueType::U16;
        return {};
    }
    // Matches a type word followed by a count, as in "bit 3", "bit3", "bit:3" or "bit(3)". It
    // returns whether the word matched; count is then the number, -2 when none was given, or -1
    // when the rest is no number.
    const auto withCount = [&t](const char* word, int& count) {
        const QString w = QString::fromLatin1(word);
        if (!t.startsWith(w))
            return false;
        QString rest = t.mid(w.size()).trimmed();
        if (rest.startsWith(QLatin1Char(':')) || rest.startsWith(QLatin1Char('(')))
            rest = rest.mid(1);
        if (rest.endsWith(QLatin1Char(')')))
            rest.chop(1);
        rest = rest.trimmed();
        if (rest.isEmpty())
            return count = -2, true;
        bool ok = false;
        count = rest.toInt(&ok);
        if (!ok)
            count = -1;
        return true;
    };
    int n = 0;
    // A bit table is settled here in full, so none of the register types below can reach a coil or
    // a discrete input.
    if (IsBitTable(row.Table)) {
        if (t == QLatin1String("bool") || t == QLatin1String("bit") || t == QLatin1String("boolean") ||
            t == QLatin1String("coil")) {
            row.Type = TValueType::Bool;
            return {};
        }
        return QStringLiteral("type \"%1\" is no type of %2")
            .arg(cell.trimmed(), QString::fromStdString(ObjectTitle(row.Table)).toLower());
    }
    // A single bit of a register is stored as type Bool with its number in Bit; there is no
    // default, so "bit" alone is an error.
    if (withCount("bit", n)) {
        if (n == -2 || n == -1)
            return QStringLiteral("unknown type \"%1\" (a register's bit is \"bit N\")").arg(cell.trimmed());
        if (n < 0 || n > 15)
            return QStringLiteral("bit %1 is no bit of a register (0 to 15)").arg(n);
        row.Type = TValueType::Bool;
        row.Bit = n;
        return {};
    }
    // Without a count the text takes one register. The limit of 125 is the most registers one
    // Modbus read request can return.
    if (withCount("ascii", n) || withCount("string", n)) {
        if (n == -2)
            n = 1;
        if (n < 1 || n > 125)
            return QStringLiteral("an ASCII value takes 1 to 125 registers: \"%1\"").arg(cell.trimmed());
        row.Type = TValueType::Ascii;
        row.AsciiRegisters = n;
        return {};
    }
    static const QHash<QString, TValueType> other{
        {QStringLiteral("uint16"), TValueType::U16},   {QStringLiteral("word"), TValueType::U16},
        {QStringLiteral("unsigned"), TValueType::U16}, {QStringLiteral("uint"), TValueType::U16},
        {QStringLiteral("enum"), TValueType::U16},     {QStringLiteral("int16"), TValueType::S16},
        {QStringLiteral("short"), TValueType::S16},    {QStringLiteral("int"), TValueType::S16},
        {QStringLiteral("signed"), TValueType::S16},   {QStringLiteral("uint32"), TValueType::U32},
        {QStringLiteral("dword"), TValueType::U32},    {QStringLiteral("udint"), TValueType::U32},
        {QStringLiteral("int32"), TValueType::S32},    {QStringLiteral("dint"), TValueType::S32},
        {QStringLiteral("long"), TValueType::S32},     {QStringLiteral("float"), TValueType::F32},
        {QStringLiteral("float32"), TValueType::F32},  {QStringLiteral("real"), TValueType::F32},
        {QStringLiteral("uint64"), TValueType::U64},   {QStringLiteral("int64"), TValueType::S64},
        {QStringLiteral("lint"), TValueType::S64},     {QStringLiteral("double"), TValueType::F64},
        {QStringLiteral("float64"), TValueType::F64},  {QStringLiteral("lreal"), TValueType::F64},
        {QStringLiteral("hex16"), TValueType::Hex16},  {QStringLiteral("bin16"), TValueType::Bin16},
        {QStringLiteral("binary"), TValueType::Bin16},
    };
    if (const auto it = other.find(t); it != other.end()) {
        row.Type = *it;
        return {};
    }
    // Names not in the table above go to the shared type names. Ascii is refused here because its
    // length would be unknown, and Bool because a register row must say which bit it means.
    const auto named = TypeFromName(t.toStdString());
    if (!named || *named == TValueType::Ascii)
        return QStringLiteral("unknown type \"%1\"").arg(cell.trimmed());
    if (*named == TValueType::Bool)
        return QStringLiteral("type \"%1\" is a type of coils and discrete inputs (a register's bit is \"bit N\")")
            .arg(cell.trimmed());
    row.Type = *named;
    return {};
}

// Yes or no from the spellings used for both the writable and the alias column, so access words
// such as "rw" and "ro" work too. An unknown word gives no value, and ReadRow reports it instead
// of assuming one.
std::optional<bool> YesNo(const QString& cell)
{
    QString t = cell.trimmed().toLower();
    t.remove(QLatin1Char(' '));
    static const QSet<QString> yes{QStringLiteral("yes"), QStringLiteral("y"),          QStringLiteral("true"),
                                   QStringLiteral("1"),   QStringLiteral("rw"),         QStringLiteral("w"),
                                   QStringLiteral("r/w"), QStringLiteral("read/write"), QStringLiteral("readwrite"),
                                   QStringLiteral("x"),   QStringLiteral("wo")};
    static const QSet<QString> no{QStringLiteral("no"),   QStringLiteral("n"),        QStringLiteral("false"),
                                  QStringLiteral("0"),    QStringLiteral("r"),        QStringLiteral("ro"),
                                  QStringLiteral("read"), QStringLiteral("readonly"), QStringLiteral("read-only")};
    if (yes.contains(t))
        return true;
    if (no.contains(t))
        return false;
    return std::nullopt;
}

// Tells whether a row may have an enumeration. Bool, Hex16 and Bin16 count as integers here, so a
// coil or a register's bit can have texts such as "0=Off|1=On".
bool IsIntegerType(const TProfileRow& row)
{
    switch (row.Type) {
    case TValueType::F32:
    case TValueType::F64:
    case TValueType::Ascii: return false;
    default: return true;
    }
}

// An unmapped column (-1) and a record with fewer cells than the header both give an empty text,
// which callers treat as not given.
QString Cell(const TRecord& record, const TProfileColumns& columns, TProfileField field)
{
    const int at = columns[field];
    return at >= 0 && at < record.Cells.size() ? record.Cells[at].trimmed() : QString();
}

// The address cell (and the table when it is in reference form) into the row; empty or why.
QString ReadAddress(const QString& cell, bool tableGiven, bool tableColumn, int base, TProfileRow& row)
{
    if (cell.isEmpty())
        return QStringLiteral("no address");
    bool hex = false;
    const bool digits = !cell.isEmpty() && std::all_of(cell.begin(), cell.end(), [](QChar c) { return c.isDigit(); });
    if (!tableGiven) {
        // Reference form: the first digit is the table, the rest counts from 1.
        const bool reference = digits && (cell.size() == 5 || cell.size() == 6);
        // The reference form is tried first even without a table column, so "40001" still becomes
        // holding register 0, while "100" in base 1 becomes holding register 99. The call below
        // passes the table as given, so it goes straight to the plain form.
        if (!reference && !tableColumn) {
            // A map of holding registers alone often has no table column.
            row.Table = TMonitorObject::HoldingRegisters;
            return ReadAddress(cell, true, true, base, row);
        }
        // The map has a table column but this row left it empty. Guessing a table could read the
        // wrong data, so only a reference address will do.
        if (!reference)
            return QStringLiteral("no table: give the table or a reference address (40001, 400001): \"%1\"").arg(cell);
        const QChar first = cell[0];
        const std::map<QChar, TMonitorObject> tables{{QLatin1Char('0'), TMonitorObject::Coils},
                                                     {QLatin1Char('1'), TMonitorObject::DiscreteInputs},
                                                     {QLatin1Char('3'), TMonitorObject::InputRegisters},
                                                     {QLatin1Char('4'), TMonitorObject::HoldingRegisters}};
        const auto t = tables.find(first);
        if (t == tables.end())
            return QStringLiteral("no table in the reference address \"%1\" (0, 1, 3 or 4 first)").arg(cell);
        // The base plays no part here, since reference addresses count from 1 by convention:
        // "40001" gives n = 1 and address 0, and "465536" gives the last address, 65535.
        const int n = cell.mid(1).toInt();
        if (n < 1 || n > 65536)
            return QStringLiteral("address out of range: \"%1\"").arg(cell);
        row.Table = t->second;
        row.Address = uint16_t(n - 1);
        return {};
    }
    const auto v = Integer(cell, &hex);
    if (!v)
        return QStringLiteral("no address: \"%1\"").arg(cell);
    // With the table given, five digits are a plain address: "40001" in base 1 is address 40000,
    // not a reference. In base 1 an address of 0 comes out as -1 and is refused.
    const qint64 address = *v - base;
    if (address < 0 || address > 65535)
        return QStringLiteral("address out of range: \"%1\" in base %2").arg(cell).arg(base);
    row.Address = uint16_t(address);
    return {};
}

// Everything of one record but its relations to other rows; empty or why.
QString ReadRow(const TRecord& record, const TProfileColumns& c, int base, TProfileRow& row)
{
    // The steps below depend on their order: the address may set the table, the type needs the
    // table, and the range check needs the type's width. The first error ends the row.
    row.Line = record.Line;
    row.Name = Cell(record, c, pfName);
    if (const QString d = Cell(record, c, pfDevice); !d.isEmpty()) {
        const auto v = Integer(d);
        if (!v || *v < 1 || *v > 255)
            return QStringLiteral("device out of range (1 to 255): \"%1\"").arg(d);
        row.Device = uint8_t(*v);
    }
    const QString table = Cell(record, c, pfTable);
    if (!table.isEmpty()) {
        const auto t = TableFromText(table);
        if (!t)
            return QStringLiteral("unknown table \"%1\"").arg(table);
        row.Table = *t;
    }
    if (QString why = ReadAddress(Cell(record, c, pfAddress), !table.isEmpty(), c[pfTable] >= 0, base, row);
        !why.isEmpty())
        return why;
    if (QString why = ReadType(Cell(record, c, pfType), row); !why.isEmpty())
        return why;
    // The last register must fit as well: a value of two registers at 65535 would end at 65536.
    if (row.Address + row.Words() - 1 > 65535)
        return QStringLiteral("address out of range: the value runs past 65535");
    if (const QString o = Cell(record, c, pfOrder); !o.isEmpty()) {
        const auto order = OrderFromName(o.toUpper().toStdString());
        if (!order)
            return QStringLiteral("unknown word order \"%1\"").arg(o);
        row.Order = *order;
    }
    // An empty cell is not an error and leaves the value unset; a text that is no number gives a
    // message that names the field.
    const auto number = [&](TProfileField f, std::optional<double>& out) -> QString {
        const QString text = Cell(record, c, f);
        out.reset();
        if (text.isEmpty())
            return {};
        out = Number(text);
        return out ? QString() : QStringLiteral("no number in %1: \"%2\"").arg(ProfileFieldName(f), text);
    };
    std::optional<double> scale, offset, deadband;
    for (const auto& [f, out] :
         {std::pair{pfScale, &scale}, std::pair{pfOffset, &offset}, std::pair{pfMinimum, &row.Minimum},
          std::pair{pfMaximum, &row.Maximum}, std::pair{pfDeadband, &deadband}})
        if (QString why = number(f, *out); !why.isEmpty())
            return why;
    // Minimum and Maximum stay unset when their cells are empty, because no limit is different
    // from a limit of 0. The other three have neutral defaults.
    row.Scale = scale.value_or(1);
    row.Offset = offset.value_or(0);
    row.Deadband = deadband.value_or(0);
    // With a scale of 0 each raw value would give the same result, and an engineering value could
    // not be turned back into a raw one for a write.
    if (row.Scale == 0)
        return QStringLiteral("scale is 0");
    if (row.Deadband < 0)
        return QStringLiteral("deadband below 0");
    // Equal limits are accepted.
    if (row.Minimum && row.Maximum && *row.Minimum > *row.Maximum)
        return QStringLiteral("minimum above maximum");
    row.Unit = Cell(record, c, pfUnit);
    // The table decides unless the cell says otherwise. The cell can make a writable table's row
    // read-only, but a yes on a table that cannot be written is an error.
    row.Writable = IsWritable(row.Table);
    if (const QString w = Cell(record, c, pfWritable); !w.isEmpty()) {
        const auto yes = YesNo(w);
        if (!yes)
            return QStringLiteral("writable is yes or no: \"%1\"").arg(w);
        if (*yes && !IsWritable(row.Table))
            return QStringLiteral("%1 cannot be written").arg(QString::fromStdString(ObjectTitle(row.Table)).toLower());
        row.Writable = *yes;
    }
    if (const QString a = Cell(record, c, pfAlias); !a.isEmpty()) {
        const auto yes = YesNo(a);
        if (!yes)
            return QStringLiteral("alias is yes or no: \"%1\"").arg(a);
        row.Alias = *yes;
    }
    if (const QString e = Cell(record, c, pfEnum); !e.isEmpty()) {
        if (!IsIntegerType(row))
            return QStringLiteral("an enumeration needs an integer type");
        for (const QString& pair : e.split(QLatin1Char('|'))) {
            // The first '=' divides value and text, so the text may hold more of them: "1=a=b"
            // gives 1 and "a=b". The value may be hexadecimal. An empty part, as after a trailing
            // '|', is refused.
            const qsizetype eq = pair.indexOf(QLatin1Char('='));
            const auto v = eq > 0 ? Integer(pair.left(eq)) : std::nullopt;
            const QString text = eq > 0 ? pair.mid(eq + 1).trimmed() : QString();
            if (!v || text.isEmpty())
                return QStringLiteral("bad enumeration \"%1\" (value=text|value=text)").arg(pair.trimmed());
            row.Enumeration << qMakePair(*v, text);
        }
    }
    return {};
}

// The shortest text that reads back as the same double.
QString NumberText(double v)
{
    // This also covers negative zero, which would otherwise be written as "-0".
    if (v == 0)
        return QStringLiteral("0");
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    return QString::fromLatin1(buffer, ec == std::errc() ? end - buffer : 0);
}

// Quotes a field that Records would otherwise split, cut short or skip as a comment. Semicolons
// and tabs count although the export uses commas, since spreadsheets may split on them.
QString Quoted(const QString& field)
{
    const bool must = field.contains(QLatin1Char(',')) || field.contains(QLatin1Char(';')) ||
                      field.contains(QLatin1Char('"')) || field.contains(QLatin1Char('\n')) ||
                      field.contains(QLatin1Char('\r')) || field.contains(QLatin1Char('\t')) ||
                      field.startsWith(QLatin1Char('#')) || field != field.trimmed();
    if (!must)
        return field;
    QString out = field;
    out.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

// Orders by device, table, address and bit. A whole register has bit -1 and so comes before the
// bits of the same address.
bool RowBefore(const TProfileRow& a, const TProfileRow& b)
{
    return std::tuple(a.Device, uint8_t(a.Table), a.Address, a.Bit) <
           std::tuple(b.Device, uint8_t(b.Table), b.Address, b.Bit);
}

}   // namespace

QString ProfileFieldName(TProfileField field) { return QString::fromLatin1(FieldNames[std::size_t(field)]); }

// An ASCII row's width is its own count, so the type alone is not enough to find where a row ends.
int TProfileRow::Words() const
{
    if (Type == TValueType::Ascii)
        return AsciiRegisters;
    return TypeWords(Type);
}

// The row's Line is not compared, so a row that only moved within its file is still the same.
// Numbers are compared exactly. A new field of the row that matters must be added here, or its
// change goes unnoticed.
bool TProfileRow::Same(const TProfileRow& o) const
{
    return Name == o.Name && Device == o.Device && Table == o.Table && Address == o.Address && Type == o.Type &&
           AsciiRegisters == o.AsciiRegisters && Bit == o.Bit && Order == o.Order && Scale == o.Scale &&
           Offset == o.Offset && Unit == o.Unit && Minimum == o.Minimum && Maximum == o.Maximum &&
           Deadband == o.Deadband && Writable == o.Writable && Enumeration == o.Enumeration && Alias == o.Alias;
}

// The rows are compared pair by pair, so their order matters. Lists made by Monitors are sorted,
// which makes them comparable whatever the order in the files.
bool TProfileMonitor::Same(const TProfileMonitor& o) const
{
    if (Device != o.Device || Table != o.Table || Rows.size() != o.Rows.size())
        return false;
    for (qsizetype i = 0; i < Rows.size(); ++i)
        if (!Rows[i].Same(o.Rows[i]))
            return false;
    return true;
}

// Gives the column index for each field, -1 where there is none. If two headers mean the same
// field, the first takes it and the later one goes to unknown, as do names that match nothing;
// blank headers are passed over.
TProfileColumns ProfileColumnsFromHeader(const QStringList& header, QStringList* unknown)
{
    TProfileColumns columns;
    columns.fill(-1);
    for (int i = 0; i < header.size(); ++i) {
        const QString name = Normalised(header[i]);
        const auto it = HeaderNames().find(name);
        if (it != HeaderNames().end() && columns[*it] < 0)
            columns[*it] = i;
        else if (unknown && !name.isEmpty())
            unknown->append(header[i].trimmed());
    }
    return columns;
}

// A key for recognising the same header again: "Slave ID" and "Addr" give "slave id|addr".
// Normalised removes any '|' from the cells, so the joints are clear, and empty cells keep their
// place because the mapping goes by position.
QString ProfileHeaderKey(const QStringList& header)
{
    QStringList cells;
    for (const QString& c : header)
        cells << Normalised(c);
    return cells.join(QLatin1Char('|'));
}

// Writes the mapped fields alone, as in "address=3;type=4", with columns counted from 0.
// ProfileColumnsFromText reads this form back.
QString ProfileColumnsText(const TProfileColumns& columns)
{
    QStringList parts;
    for (int f = 0; f < pfFieldCount; ++f)
        if (columns[f] >= 0)
            parts << QStringLiteral("%1=%2").arg(ProfileFieldName(TProfileField(f))).arg(columns[f]);
    return parts.join(QLatin1Char(';'));
}

// Reads what ProfileColumnsText wrote. One bad part refuses the whole text, and columns is written
// only on success, so the caller's mapping survives a failure.
bool ProfileColumnsFromText(const QString& text, TProfileColumns& columns)
{
    TProfileColumns out;
    out.fill(-1);
    for (const QString& part : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList kv = part.split(QLatin1Char('='));
        bool ok = false;
        const int column = kv.size() == 2 ? kv[1].toInt(&ok) : -1;
        const auto f = std::find(FieldNames.begin(), FieldNames.end(), kv.value(0).toStdString());
        if (!ok || column < 0 || f == FieldNames.end())
            return false;
        out[f - FieldNames.begin()] = column;
    }
    // A mapping without an address column could not yield a single row.
    if (out[pfAddress] < 0)
        return false;
    columns = out;
    return true;
}

// The caller should look at Error first, then at NeedsMapping, and only then at Rows and Problems:
// both early ends leave the rows empty. Columns passed in replace the recognition of the header,
// and then Unknown stays empty.
TProfileParse ParseProfile(const QByteArray& bytes, const std::optional<TProfileColumns>& columns)
{
    TProfileParse parse;
    QString text = QString::fromUtf8(bytes);
    // A byte order mark left in place would stand before the '#' and hide the base line, or become
    // part of the first header.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    // The base is declared on the first line or not at all.
    const qsizetype firstEnd = text.indexOf(QLatin1Char('\n'));
    const QString first = Normalised(text.left(firstEnd < 0 ? text.size() : firstEnd));
    // A first comment line that begins with "base" must declare 0 or 1 exactly. Ignoring a wrong
    // one could shift the plain addresses by one without a word.
    if (text.startsWith(QLatin1Char('#')) && first.startsWith(QLatin1String("base"))) {
        if (first == QLatin1String("base 0"))
            parse.Base = 0;
        else if (first == QLatin1String("base 1"))
            parse.Base = 1;
        else {
            parse.Error = QStringLiteral("line 1: the base is 0 or 1 (# base=0, # base=1)");
            return parse;
        }
    }
    // The separator is the header's: the first line that is no comment.
    qsizetype at = 0;
    // This must come before Records, which needs the separator to split the cells.
    while (at < text.size()) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), at);
        if (end < 0)
            end = text.size();
        const QString line = text.mid(at, end - at);
        if (!line.trimmed().isEmpty() && !line.startsWith(QLatin1Char('#'))) {
            parse.Separator = DetectSeparator(line);
            break;
        }
        at = end + 1;
    }
    QList<TRecord> records = Records(text, parse.Separator);
    if (records.isEmpty()) {
        parse.Error = QStringLiteral("no header line: the file holds no register map");
        return parse;
    }
    // The first record is the header even when the columns were passed in, so it is never read as
    // data.
    parse.Header = records.takeFirst().Cells;
    parse.Columns = columns ? *columns : ProfileColumnsFromHeader(parse.Header, &parse.Unknown);
    if (parse.Columns[pfAddress] < 0) {
        parse.NeedsMapping = true;
        return parse;
    }

    // Names are unique per device; values of the same kind do not share registers.
    QHash<QPair<int, QString>, int> names;   // (device, name) -> line
    // End is the last register, inclusive. Line and Name are there for the message to a later row
    // that clashes.
    struct TSpan {
        int End;
        int Line;
        QString Name;
    };
    std::map<std::tuple<int, int>, std::map<int, TSpan>> taken;   // (device, table) -> start -> span
    // Register bits are kept apart from whole values, so a status word and its single bits may
    // both be in the map; only the same bit listed twice is a clash.
    std::map<std::tuple<int, int, int, int>, TSpan> bits;         // (device, table, address, bit)
    for (const TRecord& record : records) {
        TProfileRow row;
        QString why = ReadRow(record, parse.Columns, parse.Base, row);
        const auto named = [](const TSpan& s) {
            return s.Name.isEmpty() ? QStringLiteral("line %1").arg(s.Line)
                                    : QStringLiteral("\"%1\" (line %2)").arg(s.Name).arg(s.Line);
        };
        // Names are compared with their case, and unnamed rows are not compared at all. An alias
        // row is checked too: it may share registers, but not a name.
        if (why.isEmpty() && !row.Name.isEmpty()) {
            const auto it = names.find(qMakePair(int(row.Device), row.Name));
            if (it != names.end())
                why = QStringLiteral("duplicate name \"%1\" (line %2)").arg(row.Name).arg(*it);
        }
        if (why.isEmpty() && !row.Alias) {
            const int start = row.Address;
            const int end = row.Address + row.Words() - 1;
            if (row.IsBitField()) {
                const auto it = bits.find({row.Device, int(row.Table), start, row.Bit});
                if (it != bits.end())
                    why = QStringLiteral("overlaps %1").arg(named(it->second));
            } else {
                auto& spans = taken[{row.Device, int(row.Table)}];
                // Finds the last accepted span that starts at or before this row's end. Accepted
                // spans do not overlap, so it also reaches furthest and checking it alone is
                // enough. With 10 to 11 taken, a row at 11 to 12 finds start 10, and its end 11 >=
                // 11 is an overlap.
                auto it = spans.upper_bound(end);
                if (it != spans.begin() && (--it)->second.End >= start)
                    why = QStringLiteral("overlaps %1").arg(named(it->second));
            }
        }
        // A refused row claims neither its name nor its registers, so one mistake does not bring
        // down later rows that are right.
        if (!why.isEmpty()) {
            parse.Problems << TProfileProblem{record.Line, why};
            continue;
        }
        if (!row.Name.isEmpty())
            names.insert(qMakePair(int(row.Device), row.Name), row.Line);
        // An alias is not recorded either, so an ordinary row that comes after it may still use
        // the same registers.
        if (!row.Alias) {
            const TSpan span{row.Address + row.Words() - 1, row.Line, row.Name};
            if (row.IsBitField())
                bits.emplace(std::tuple{int(row.Device), int(row.Table), int(row.Address), row.Bit}, span);
            else
                taken[{row.Device, int(row.Table)}].emplace(row.Address, span);
        }
        parse.Rows << row;
    }
    return parse;
}

QList<TProfileMonitor> TProfileParse::Monitors() const
{
    QList<TProfileRow> sorted = Rows;
    // The sort brings each device and table together, which the grouping below relies on. It is
    // stable, so rows at the same place, such as a value and its alias, keep the file's order.
    std::stable_sort(sorted.begin(), sorted.end(), RowBefore);
    QList<TProfileMonitor> monitors;
    for (const TProfileRow& row : sorted) {
        // Only the last monitor is compared, since sorted rows never return to an earlier device
        // and table.
        if (monitors.isEmpty() || monitors.last().Device != row.Device || monitors.last().Table != row.Table)
            monitors << TProfileMonitor{row.Device, row.Table, {}};
        monitors.last().Rows << row;
    }
    return monitors;
}

// The type as ReadType takes it: a bit or an ASCII row needs its number in the text, or the type
// name alone would lose it.
QString ProfileTypeText(const TProfileRow& row)
{
    if (row.IsBitField())
        return QStringLiteral("bit %1").arg(row.Bit);
    if (row.Type == TValueType::Ascii)
        return QStringLiteral("ascii %1").arg(row.AsciiRegisters);
    return QString::fromStdString(TypeName(row.Type));
}

// Takes rows in any order and writes them sorted, so the same rows give the same file unless
// several share a place.
QByteArray ExportProfile(const QList<TProfileRow>& rows)
{
    QList<TProfileRow> sorted = rows;
    std::stable_sort(sorted.begin(), sorted.end(), RowBefore);
    // This must stay the first line, where ParseProfile looks for the base. The addresses below
    // are written as stored, counted from 0, and would be off by one if read in base 1.
    QStringList lines{QStringLiteral("# base=0")};
    QStringList header;
    for (const char* n : FieldNames)
        header << QString::fromLatin1(n);
    lines << header.join(QLatin1Char(','));
    for (const TProfileRow& r : sorted) {
        QStringList enumeration;
        for (const auto& [value, text] : r.Enumeration)
            enumeration << QStringLiteral("%1=%2").arg(value).arg(text);
        // A limit that is not set becomes an empty cell, which reads back as not set; a 0 would
        // turn into a real limit.
        const auto optional = [](const std::optional<double>& v) { return v ? NumberText(*v) : QString(); };
        // One cell per entry of FieldNames, in its order. Name, unit and enumeration hold free
        // text and so go through Quoted. The numbers use a decimal point whatever the locale, so
        // they cannot bring in a comma.
        const QStringList cells{Quoted(r.Name),
                                QString::number(r.Device),
                                QString::fromStdString(ObjectName(r.Table)),
                                QString::number(r.Address),
                                ProfileTypeText(r),
                                QString::fromStdString(OrderName(r.Order)),
                                NumberText(r.Scale),
                                NumberText(r.Offset),
                                Quoted(r.Unit),
                                optional(r.Minimum),
                                optional(r.Maximum),
                                NumberText(r.Deadband),
                                r.Writable ? QStringLiteral("yes") : QStringLiteral("no"),
                                Quoted(enumeration.join(QLatin1Char('|'))),
                                r.Alias ? QStringLiteral("yes") : QStringLiteral("no")};
        lines << cells.join(QLatin1Char(','));
    }
    // A BOM and CRLF, as spreadsheets write UTF-8 CSV, so that units such as "°C" open right.
    return QByteArray("\xEF\xBB\xBF") + lines.join(QStringLiteral("\r\n")).toUtf8() + "\r\n";
}

// Flattens the monitors into one list; device and table are written from each row itself, not from
// its monitor.
QByteArray ExportProfile(const QList<TProfileMonitor>& monitors)
{
    QList<TProfileRow> rows;
    for (const TProfileMonitor& m : monitors)
        rows << m.Rows;
    return ExportProfile(rows);
}
