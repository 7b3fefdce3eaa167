/*
 * Turns command-line words into a checked Modbus request, sends it and renders the outcome as
 * JSON, CSV or trace text. TCliFields carries the request: ParseFieldOption stores type, order and
 * base, ParseFieldCommand checks the operands against them, and RunFieldCommand sends the request
 * and fills TCliFieldResult. AddFieldJson, FieldCsvValues and FieldTraceLines then read both
 * structures. Options have to be parsed before the operands, because the type sets how many
 * registers a value takes and the base sets how an address is read.
 */
#include "CliFields.h"

#include <QJsonArray>

#include <cmath>

namespace {

// Serves only the error text. ParseValueType decides what is accepted, so a new type has to be
// added here by hand.
const char* const TypeList = "u16, s16, hex, bin, u32, s32, f32, u64, s64, f64 or ascii";

struct TCommandName {
    const char* Name;
    TCliFieldCommand Command;
};
// Read in both directions: FindCommand goes from name to command and FieldCommandName from command
// to name. A command without a row cannot be typed and has an empty name.
constexpr TCommandName Commands[] = {
    {"read", TCliFieldCommand::Read},
    {"write-single", TCliFieldCommand::WriteSingle},
    {"write-multiple", TCliFieldCommand::WriteMultiple},
    {"read-coils", TCliFieldCommand::ReadCoils},
    {"read-discrete-inputs", TCliFieldCommand::ReadDiscreteInputs},
    {"read-input-registers", TCliFieldCommand::ReadInputRegisters},
    {"write-coil", TCliFieldCommand::WriteCoil},
    {"write-coils", TCliFieldCommand::WriteCoils},
    {"mask-write", TCliFieldCommand::MaskWrite},
    {"read-write", TCliFieldCommand::ReadWrite},
    {"device-id", TCliFieldCommand::DeviceId},
    {"server-id", TCliFieldCommand::ServerId},
    {"diagnostics-echo", TCliFieldCommand::DiagnosticsEcho},
};

// The match is exact and case-sensitive. On failure command keeps its old value, so callers must
// test the result before they use it.
bool FindCommand(const QString& name, TCliFieldCommand& command)
{
    for (const TCommandName& c : Commands)
        if (name == QLatin1String(c.Name)) {
            command = c.Command;
            return true;
        }
    return false;
}

// Picks the table in which addresses are parsed and printed. The default covers the holding
// register commands and also those without an address, such as server-id, where the result goes
// unused.
THvsObjectType TableOf(TCliFieldCommand c)
{
    switch (c) {
    case TCliFieldCommand::ReadCoils:
    case TCliFieldCommand::WriteCoil:
    case TCliFieldCommand::WriteCoils: return otCoil;
    case TCliFieldCommand::ReadDiscreteInputs: return otDiscreteInput;
    case TCliFieldCommand::ReadInputRegisters: return otInputRegister;
    default: return otHoldingRegister;
    }
}

bool ReadsRegisters(TCliFieldCommand c)
{
    // ReadWrite belongs here because its result holds the registers read back, not the words it
    // wrote.
    return c == TCliFieldCommand::Read || c == TCliFieldCommand::ReadInputRegisters || c == TCliFieldCommand::ReadWrite;
}

bool ReadsBits(TCliFieldCommand c)
{
    return c == TCliFieldCommand::ReadCoils || c == TCliFieldCommand::ReadDiscreteInputs;
}

// A 16-bit number in the console's forms (12, 0Ch, $C, 0xC).
bool Number(const QString& text, uint16_t& value)
{
    // Reuses the value parser as u16 with a fixed order. If it followed --order, badc would swap
    // the two bytes of a count or mask. On failure value is left unchanged.
    std::vector<uint16_t> w;
    if (!ParseValue(text.toStdString(), vtU16, woABCD, w))
        return false;
    value = w[0];
    return true;
}

// Pads but never cuts: 10 with width 4 gives 000A, while a longer number keeps all its digits.
QString HexDigits(unsigned value, int width)
{
    return QString::number(value, 16).toUpper().rightJustified(width, QLatin1Char('0'));
}

QString HexWord(uint16_t w) { return HexDigits(w, 4) + u'h'; }

// Two digits a byte with no separator, the form that diagnostics-echo also takes as input: bytes
// A5h and 37h give A537.
QString HexBytes(const std::string& bytes)
{
    return QString::fromLatin1(QByteArray::fromStdString(bytes).toHex().toUpper());
}

// A byte string as text: printable ASCII as it is, anything else as \xHH.
QString Escaped(const std::string& bytes)
{
    QString t;
    // The unsigned type matters: a signed char of 80h or more would be negative and turn into a
    // huge number in HexDigits. The backslash is doubled so that the text \x0A sent by a device
    // differs from an escaped byte 0Ah.
    for (unsigned char c : bytes) {
        if (c == '\\')
            t += QLatin1String("\\\\");
        else if (c >= 0x20 && c <= 0x7E)
            t += QChar(c);
        else
            t += QLatin1String("\\x") + HexDigits(c, 2);
    }
    return t;
}

QString ObjectName(uint8_t id)
{
    // The index is the object id, so the order is fixed. Ids from 7 up get an empty name, and the
    // trace then leaves out the parentheses.
    static const char* const names[] = {"VendorName",  "ProductCode", "MajorMinorRevision", "VendorUrl",
                                        "ProductName", "ModelName",   "UserApplicationName"};
    return id < 7 ? QString::fromLatin1(names[id]) : QString();
}

QString AddressText(const TCliFields& f, uint32_t protocolAddress)
{
    // The parameter is 32 bits wide so that callers can add an offset to a start. The cast loses
    // nothing as long as ParseFieldCommand has checked the range.
    return QString::fromStdString(FormatAddress(uint16_t(protocolAddress), TableOf(f.Command), f.Base));
}

QStringList TypedValues(const TCliFields& f, const std::vector<uint16_t>& words)
{
    // Gives one string for each value, not for each register: four registers read as f32 give two
    // strings.
    QStringList out;
    for (const std::string& v : FormatValues(words, f.Type, f.Order))
        out << QString::fromStdString(v);
    return out;
}

// Integer types up to 32 bits and finite floating-point values as JSON numbers, the rest (64-bit
// integers, which a JSON number cannot always hold, NaN, infinities, hex, bin, ASCII) as text.
QJsonValue JsonValue(THvsValueType type, const QString& text)
{
    switch (type) {
    case vtU16:
    case vtS16:
    case vtU32:
    // The 64-bit conversion is needed for u32, whose top value 4294967295 does not fit a 32-bit
    // int.
    case vtS32: return QJsonValue(text.toLongLong());
    case vtF32:
    case vtF64: {
        bool ok = false;
        const double d = text.toDouble(&ok);
        // Negative zero compares equal to 0, so only the sign bit tells them apart. It goes out as
        // the marker text, plain zero as a number.
        if (ok && d == 0 && std::signbit(d))
            return QJsonValue(QString::fromLatin1(JsonNegativeZeroMark));
        if (ok && std::isfinite(d))
            return QJsonValue(d);
        return QJsonValue(text);
    }
    default: return QJsonValue(text);
    }
}

}   // namespace

// Returns 0 if args[i] is not one of these options, with nothing changed; 1 if option and value
// were taken, with i left on the value so that the caller's own step moves past it; -1 on a bad
// value, with the reason in message.
int ParseFieldOption(const QStringList& args, int& i, TCliFields& f, QString& message)
{
    const QString a = args[i];
    if (a != QLatin1String("--type") && a != QLatin1String("--order") && a != QLatin1String("--base"))
        return 0;
    // A missing value becomes an empty string and i stays on the option, so the index never runs
    // past the list.
    const QString v = i + 1 < args.size() ? args[++i] : QString();
    f.Typed = true;
    // Any of the three options sets Typed, but --base does not set TypeGiven. That way --base 1
    // works with read-coils, while --type is refused there.
    f.TypeGiven = f.TypeGiven || a != QLatin1String("--base");
    if (a == QLatin1String("--type")) {
        if (!ParseValueType(v.toStdString(), f.Type)) {
            message = QStringLiteral("--type takes %1").arg(QLatin1String(TypeList));
            return -1;
        }
    } else if (a == QLatin1String("--order")) {
        if (!ParseWordOrder(v.toStdString(), f.Order)) {
            message = QStringLiteral("--order takes abcd, cdab, badc or dcba");
            return -1;
        }
    } else if (v == QLatin1String("0") || v == QLatin1String("1")) {
        f.Base = v == QLatin1String("0") ? abZero : abOne;
    } else {
        message = QStringLiteral("--base takes 0 or 1");
        return -1;
    }
    return 1;
}

// Tells whether this code handles the command. The three plain register commands are claimed only
// once an option has been seen: read 0 4 gives false, --type f32 read 0 4 gives true.
bool IsFieldCommand(const QString& command, const TCliFields& f)
{
    TCliFieldCommand c;
    if (!FindCommand(command, c))
        return false;
    const bool registerCommand = c == TCliFieldCommand::Read || c == TCliFieldCommand::WriteSingle ||
                                 c == TCliFieldCommand::WriteMultiple;
    return !registerCommand || f.Typed;
}

// Fills f while it checks, so after a false return some fields may already be set and f must not
// be run. The lambdas below share table, size and message, and set the message where they detect
// the error themselves.
bool ParseFieldCommand(const QString& command, const QStringList& args, TCliFields& f, QString& message)
{
    // Returns false so that a check can report and leave in one statement.
    auto fail = [&](const QString& m) {
        message = m;
        return false;
    };
    if (!FindCommand(command, f.Command))
        return fail(QStringLiteral("unknown command %1").arg(command));
    const THvsObjectType table = TableOf(f.Command);
    const int size = ValueRegisters(f.Type);
    const QString typeName = QString::fromStdString(ValueTypeName(f.Type));
    auto address = [&](const QString& text, uint16_t& out) {
        if (ParseAddress(text.toStdString(), table, f.Base, out))
            return true;
        // The user's text is inserted last, so a percent sign in it is not taken for a
        // placeholder.
        message = QStringLiteral("not an address in base %1: %2").arg(int(f.Base)).arg(text);
        return false;
    };
    auto fits = [&](uint16_t start, std::size_t count) {
        // Ten registers from 65530 would end at 65539 and are refused. The message prints both
        // addresses in the user's base.
        if (AddressRangeFits(start, uint32_t(count)))
            return true;
        message = QStringLiteral("%1 from %2 go past the last address %3")
                      .arg(count)
                      .arg(QString::fromStdString(FormatAddress(start, table, f.Base)))
                      .arg(QString::fromStdString(FormatAddress(65535, table, f.Base)));
        return false;
    };
    // A register count that reads whole values of the type.
    auto registerCount = [&](const QString& text, int most, uint16_t& out) {
        // Number has to succeed before out is compared. An f32 takes 2 registers, so a COUNT of 3
        // leaves a remainder of 1 and is refused, while 4 reads two values.
        if (!Number(text, out) || out < 1 || out > most)
            return fail(QStringLiteral("%1 takes a COUNT of 1..%2 registers").arg(command).arg(most));
        if (out % size != 0)
            return fail(QStringLiteral("--type %1 takes %2 registers a value: COUNT must be a multiple of %2")
                            .arg(typeName)
                            .arg(size));
        return true;
    };
    auto typedWords = [&](const QStringList& texts, std::vector<uint16_t>& words) {
        std::vector<std::string> v;
        for (const QString& t : texts)
            v.push_back(t.toStdString());
        // Each value is first parsed alone so that the message can name the bad one; the words
        // themselves come from the joint parse at the end.
        for (const std::string& t : v) {
            std::vector<uint16_t> one;
            if (!ParseValue(t, f.Type, f.Order, one))
                return fail(QStringLiteral("not a value of --type %1: %2").arg(typeName, QString::fromStdString(t)));
        }
        return ParseValues(v, f.Type, f.Order, words);
    };

    // A type or order that the command cannot use is refused, not ignored.
    const bool registerValues = f.Command == TCliFieldCommand::Read || f.Command == TCliFieldCommand::WriteSingle ||
                                f.Command == TCliFieldCommand::WriteMultiple ||
                                f.Command == TCliFieldCommand::ReadInputRegisters ||
                                f.Command == TCliFieldCommand::ReadWrite;
    if (f.TypeGiven && !registerValues)
        return fail(QStringLiteral("--type and --order apply to register values, not to %1").arg(command));

    switch (f.Command) {
    case TCliFieldCommand::Read:
    case TCliFieldCommand::ReadInputRegisters:
        if (args.size() != 2)
            return fail(QStringLiteral("%1 takes START COUNT").arg(command));
        // The chain stops at the first failure, which keeps that step's message, and the range is
        // checked only with a valid start and count.
        return address(args[0], f.Start) && registerCount(args[1], int(ModbusMaxReadRegisters), f.Count) &&
               fits(f.Start, f.Count);
    case TCliFieldCommand::ReadCoils:
    case TCliFieldCommand::ReadDiscreteInputs:
        if (args.size() != 2)
            return fail(QStringLiteral("%1 takes START COUNT").arg(command));
        if (!address(args[0], f.Start))
            return false;
        // Bits have no value type, so the rule of whole values in registerCount does not apply
        // here.
        if (!Number(args[1], f.Count) || f.Count < 1 || f.Count > ModbusMaxReadBits)
            return fail(QStringLiteral("%1 takes a COUNT of 1..%2").arg(command).arg(ModbusMaxReadBits));
        return fits(f.Start, f.Count);
    case TCliFieldCommand::WriteSingle:
        if (args.size() != 2)
            return fail(QStringLiteral("write-single takes REG VALUE"));
        if (!address(args[0], f.Start) || !typedWords({args[1]}, f.Words))
            return false;
        // The number of words is known only after parsing: s16 gives one, f32 gives two and is
        // refused. This check also guarantees the one word that RunFieldCommand sends.
        if (f.Words.size() != 1)
            return fail(
                QStringLiteral("write-single writes one register: use write-multiple for --type %1").arg(typeName));
        return true;
    case TCliFieldCommand::WriteMultiple:
        if (args.size() < 2)
            return fail(QStringLiteral("write-multiple takes START and values"));
        if (!address(args[0], f.Start) || !typedWords(args.mid(1), f.Words))
            return false;
        // The limit counts registers, not values: three f64 values take 12.
        if (f.Words.size() > ModbusMaxWriteRegisters)
            return fail(QStringLiteral("write-multiple writes 1..%1 registers; these values take %2")
                            .arg(ModbusMaxWriteRegisters)
                            .arg(f.Words.size()));
        return fits(f.Start, f.Words.size());
    case TCliFieldCommand::WriteCoil:
        if (args.size() != 2 || (args[1] != QLatin1String("on") && args[1] != QLatin1String("off")))
            return fail(QStringLiteral("write-coil takes ADDR on|off"));
        // Stored as a one-element list, because RunFieldCommand takes the state from the first
        // entry.
        f.Bits = {uint8_t(args[1] == QLatin1String("on") ? 1 : 0)};
        return address(args[0], f.Start);
    case TCliFieldCommand::WriteCoils:
        // The extra 1 stands for START, which is in args too: 1968 bits make 1969 arguments.
        if (args.size() < 2 || std::size_t(args.size()) > ModbusMaxWriteBits + 1)
            return fail(QStringLiteral("write-coils takes START and 1..%1 bits").arg(ModbusMaxWriteBits));
        if (!address(args[0], f.Start))
            return false;
        for (const QString& b : args.mid(1)) {
            if (b != QLatin1String("0") && b != QLatin1String("1"))
                return fail(QStringLiteral("write-coils takes bits 0 or 1, not %1").arg(b));
            // Bits are appended without clearing, so f has to arrive with an empty list.
            f.Bits.push_back(uint8_t(b == QLatin1String("1")));
        }
        return fits(f.Start, f.Bits.size());
    case TCliFieldCommand::MaskWrite:
        if (args.size() != 3)
            return fail(QStringLiteral("mask-write takes REG AND OR"));
        if (!address(args[0], f.Start))
            return false;
        // Example of the masks: a register holding 00FFh with AND FFF0h and OR 0005h becomes 00F0h
        // OR 0005h, which is 00F5h.
        if (!Number(args[1], f.AndMask) || !Number(args[2], f.OrMask))
            return fail(QStringLiteral("mask-write takes 16-bit AND and OR masks"));
        return true;
    case TCliFieldCommand::ReadWrite:
        if (args.size() < 4)
            return fail(QStringLiteral("read-write takes WSTART RSTART RCOUNT V..."));
        // The write address comes first on the command line, yet Start holds the read address, so
        // that reading commands share one field. The type applies to the values written and to
        // RCOUNT alike.
        if (!address(args[0], f.WriteStart) || !address(args[1], f.Start) ||
            !registerCount(args[2], int(ModbusMaxReadRegisters), f.Count) || !typedWords(args.mid(3), f.Words))
            return false;
        if (f.Words.size() > ModbusMaxReadWriteWrites)
            return fail(QStringLiteral("read-write writes 1..%1 registers; these values take %2")
                            .arg(ModbusMaxReadWriteWrites)
                            .arg(f.Words.size()));
        // The two ranges are independent and may lie anywhere, so each is checked on its own.
        return fits(f.Start, f.Count) && fits(f.WriteStart, f.Words.size());
    case TCliFieldCommand::DeviceId: {
        // Without an argument the command asks for the basic set.
        const QString what = args.value(0, QStringLiteral("basic"));
        uint16_t id = 0;
        if (args.size() > 1)
            return fail(QStringLiteral("device-id takes basic, regular, extended or an object id"));
        if (what == QLatin1String("basic"))
            f.IdCode = diBasic;
        else if (what == QLatin1String("regular"))
            f.IdCode = diRegular;
        else if (what == QLatin1String("extended"))
            f.IdCode = diExtended;
        else if (Number(what, id) && id <= 255) {
            // Any form that Number reads will do, so 0x80 asks for object 128. ObjectId is set
            // only on this path.
            f.IdCode = diObject;
            f.ObjectId = uint8_t(id);
        } else
            return fail(QStringLiteral("device-id takes basic, regular, extended or an object id 0..255"));
        return true;
    }
    case TCliFieldCommand::ServerId:
        if (!args.isEmpty())
            return fail(QStringLiteral("server-id takes no arguments"));
        return true;
    case TCliFieldCommand::DiagnosticsEcho: {
        if (args.size() != 1)
            return fail(QStringLiteral("diagnostics-echo takes HEX, the data to echo"));
        const QString hex = args[0];
        static const QString digits = QStringLiteral("0123456789abcdefABCDEF");
        // fromHex skips characters that are not hex digits, so without this test a typing error
        // would silently change the data sent.
        for (QChar c : hex)
            if (!digits.contains(c))
                return fail(QStringLiteral("diagnostics-echo takes hexadecimal digits, not %1").arg(hex));
        // A537 makes two bytes and A53 is refused as an odd count. An empty HEX passes and sends
        // no data bytes.
        if (hex.size() % 2 || hex.size() / 2 > int(MaxDiagnosticsData))
            return fail(QStringLiteral("diagnostics-echo takes whole bytes, 0..%1 of them").arg(MaxDiagnosticsData));
        f.EchoData = QByteArray::fromHex(hex.toLatin1()).toStdString();
        return true;
    }
    }
    return false;
}

QString FieldHelpCommands()
{
    // The limits are written out here, while the parser uses constants; if a constant changes,
    // this text has to change with it.
    return QStringLiteral(R"(  read-coils START COUNT       read COUNT (1..2000) coils (function 1)
  read-discrete-inputs START COUNT   read COUNT (1..2000) discrete inputs (function 2)
  read-input-registers START COUNT   read COUNT (1..125) input registers (function 4)
  write-coil ADDR on|off       write one coil (function 5)
  write-coils START B...       write 1..1968 coils, each B 0 or 1 (function 15)
  mask-write REG AND OR        mask write register: (value AND AND) OR (OR AND NOT AND) (22)
  read-write WSTART RSTART RCOUNT V...   write V... at WSTART, then read RCOUNT (1..125)
                               registers at RSTART; 1..121 registers written (function 23)
  device-id [basic|regular|extended|ID]  read device identification (43/14); follows
                               "more follows"; a number reads the one object ID
  server-id                    report server id (function 17)
  diagnostics-echo HEX         diagnostics "return query data" (8/0000): HEX (0..250 bytes,
                               e.g. A537) must come back byte for byte
)");
}

QString FieldHelpOptions()
{
    // The examples can be checked by hand: -5 as s16 is 65536 - 5 = 65531, which is FFFBh, and
    // 70000 is refused because 16 bits end at 65535.
    return QStringLiteral(R"(Values and addresses:
  --type T                     register values as u16 (default), s16, hex, bin, u32, s32, f32,
                               u64, s64, f64 or ascii (two characters a register), for read,
                               read-input-registers, write-single, write-multiple and
                               read-write (other commands refuse it, and --order); COUNT stays
                               in registers: --type f32 read 0 4 gives two values;
                               --type s16 write-single 0 -5 writes FFFBh
  --order abcd|cdab|badc|dcba  byte order of 32- and 64-bit values (abcd, big-endian): cdab
                               swaps the words, badc the bytes of each word, dcba both;
                               badc and dcba also swap the two bytes of a 16-bit register,
                               u16, s16, hex and bin alike (--type hex --order badc
                               write-single 0 00A1h sends A100h, as u16 161 does, and reads
                               back as 00A1h), and the two characters of an ascii register
  --base 0|1                   addresses as protocol addresses (0, default) or one higher (1),
                               for START, ADDR and REG and in what is printed
A value that does not fit its type (300 as s16 is fine, 70000 is not; 1e39 as f32) is a usage
error, as is a START and COUNT that go past address 65535.
)");
}

// Expects fields that ParseFieldCommand has accepted, since the first word or bit is read without
// a size check. The return value is the client call's own result.
bool RunFieldCommand(THvsModbus& client, uint8_t unit, const TCliFields& f, THvsModbus_Options* options,
                     TCliFieldResult& r)
{
    switch (f.Command) {
    case TCliFieldCommand::Read:
        // No count is passed to the client call, so the list must have its full size beforehand.
        // The same holds for the other register and bit reads.
        r.Registers.assign(f.Count, 0);
        return ReadHoldingRegisters(client, unit, f.Start, options, r.Registers);
    case TCliFieldCommand::ReadInputRegisters:
        r.Registers.assign(f.Count, 0);
        return ReadInputRegisters(client, unit, f.Start, options, r.Registers);
    case TCliFieldCommand::ReadWrite:
        r.Registers.assign(f.Count, 0);
        // The read address goes before the write address. Only the registers read reach the
        // result; the written words stay in f.
        return ReadWriteMultipleRegisters(client, unit, f.Start, f.WriteStart, options, r.Registers, f.Words);
    case TCliFieldCommand::WriteSingle:
        // Writes copy their data into the result before the call, so JSON and CSV can show what
        // was asked for even if the call fails.
        r.Registers = f.Words;
        return WriteSingleRegister(client, unit, f.Start, options, f.Words[0]);
    case TCliFieldCommand::WriteMultiple:
        r.Registers = f.Words;
        return WriteMultipleRegisters(client, unit, f.Start, options, f.Words);
    case TCliFieldCommand::ReadCoils:
        r.Bits.assign(f.Count, 0);
        return ReadCoils(client, unit, f.Start, options, r.Bits);
    case TCliFieldCommand::ReadDiscreteInputs:
        r.Bits.assign(f.Count, 0);
        return ReadDiscreteInputs(client, unit, f.Start, options, r.Bits);
    case TCliFieldCommand::WriteCoil:
        r.Bits = f.Bits;
        return WriteSingleCoil(client, unit, f.Start, options, f.Bits[0] != 0);
    case TCliFieldCommand::WriteCoils:
        r.Bits = f.Bits;
        return WriteMultipleCoils(client, unit, f.Start, options, f.Bits);
    // Adds nothing to the result; the output functions take both masks from f.
    case TCliFieldCommand::MaskWrite: return MaskWriteRegister(client, unit, f.Start, options, f.AndMask, f.OrMask);
    case TCliFieldCommand::DeviceId:
        return ReadDeviceIdentification(client, unit, f.IdCode, f.ObjectId, options, r.Identification);
    case TCliFieldCommand::ServerId: return ReportServerId(client, unit, options, r.Data);
    case TCliFieldCommand::DiagnosticsEcho:
        // The call returns no data, so the bytes sent are kept as the result.
        r.Data = f.EchoData;
        return DiagnosticsEcho(client, unit, options, f.EchoData);
    }
    return false;
}

QString FieldCommandName(const TCliFields& f)
{
    for (const TCommandName& c : Commands)
        if (c.Command == f.Command)
            return QString::fromLatin1(c.Name);
    return {};
}

bool FieldCommandWrites(const TCliFields& f)
{
    switch (f.Command) {
    case TCliFieldCommand::WriteSingle:
    case TCliFieldCommand::WriteMultiple:
    case TCliFieldCommand::WriteCoil:
    case TCliFieldCommand::WriteCoils:
    case TCliFieldCommand::MaskWrite: return true;
    default: return false;
    }
}

QString FieldStartText(const TCliFields& f) { return AddressText(f, f.Start); }

void AddFieldJson(QJsonObject& line, const TCliFields& f, const TCliFieldResult& r, bool ok)
{
    // These three commands concern the device as a whole and have no start address to report.
    const bool addressed = f.Command != TCliFieldCommand::DeviceId && f.Command != TCliFieldCommand::ServerId &&
                           f.Command != TCliFieldCommand::DiagnosticsEcho;
    if (addressed) {
        // Addresses go out in the user's base: with --base 1, protocol address 0 appears as 1.
        line.insert("start", AddressText(f, f.Start).toLongLong());
        line.insert("address", AddressText(f, f.Start).toLongLong());
    }
    if (f.Command == TCliFieldCommand::ReadWrite)
        line.insert("write_address", AddressText(f, f.WriteStart).toLongLong());
    const bool reads = ReadsRegisters(f.Command) || ReadsBits(f.Command) || f.Command == TCliFieldCommand::DeviceId ||
                       f.Command == TCliFieldCommand::ServerId;
    // A failed read may still hold the zeros that RunFieldCommand filled in, and they must not
    // pass for values. Failed writes go on and report the data requested.
    if (!ok && reads)
        return;
    if (!r.Registers.empty()) {
        QJsonArray raw;
        // The raw list has one entry a register and the typed list one a value: four registers as
        // f32 give four raw numbers and two values.
        for (uint16_t w : r.Registers)
            raw.append(int(w));
        line.insert("registers", raw);
        QJsonArray values;
        for (const QString& v : TypedValues(f, r.Registers))
            values.append(JsonValue(f.Type, v));
        line.insert("values", values);
        line.insert("type", QString::fromStdString(ValueTypeName(f.Type)));
        if (ValueRegisters(f.Type) > 1)
            line.insert("order", QString::fromStdString(WordOrderName(f.Order)));
    }
    if (!r.Bits.empty()) {
        QJsonArray bits;
        for (uint8_t b : r.Bits)
            bits.append(int(b));
        line.insert("bits", bits);
    }
    switch (f.Command) {
    case TCliFieldCommand::MaskWrite:
        line.insert("and", int(f.AndMask));
        line.insert("or", int(f.OrMask));
        break;
    case TCliFieldCommand::DeviceId: {
        line.insert("conformity", int(r.Identification.Conformity));
        QJsonArray objects;
        for (const THvsModbus_DeviceObject& o : r.Identification.Objects)
            objects.append(QJsonObject{{"id", int(o.Id)}, {"value", Escaped(o.Value)}});
        line.insert("objects", objects);
        break;
    }
    case TCliFieldCommand::ServerId:
    case TCliFieldCommand::DiagnosticsEcho:
        // An echo is not counted as a read above, so its data also appears after a failure; it is
        // then simply what was sent.
        line.insert("data", HexBytes(r.Data));
        if (f.Command == TCliFieldCommand::ServerId)
            line.insert("text", Escaped(r.Data));
        break;
    default: break;
    }
}

// Builds a single cell with the parts separated by spaces, such as 1 0 1 for three coils.
// RunFieldCommand fills only one kind of result for a command, so the sections below do not mix.
QString FieldCsvValues(const TCliFields& f, const TCliFieldResult& r, bool ok)
{
    QStringList out;
    const bool reads = ReadsRegisters(f.Command) || ReadsBits(f.Command) || f.Command == TCliFieldCommand::DeviceId ||
                       f.Command == TCliFieldCommand::ServerId;
    // The same rule as in AddFieldJson: a failed read gives an empty cell instead of the zeros set
    // beforehand.
    if (!ok && reads)
        return {};
    if (!r.Registers.empty())
        out = TypedValues(f, r.Registers);
    for (uint8_t b : r.Bits)
        out << QString::number(b);
    if (f.Command == TCliFieldCommand::MaskWrite)
        out << HexWord(f.AndMask) << HexWord(f.OrMask);
    for (const THvsModbus_DeviceObject& o : r.Identification.Objects)
        out << QStringLiteral("%1=%2").arg(o.Id).arg(Escaped(o.Value));
    if (f.Command == TCliFieldCommand::ServerId || f.Command == TCliFieldCommand::DiagnosticsEcho)
        out << HexBytes(r.Data);
    return out.join(u' ');
}

QStringList FieldTraceLines(const TCliFields& f, const TCliFieldResult& r, bool ok)
{
    QStringList lines;
    // Stricter than JSON and CSV: a failed write gives no lines either, because each line states
    // something that took place.
    if (!ok)
        return lines;
    if (ReadsRegisters(f.Command)) {
        const QString kind = f.Command == TCliFieldCommand::ReadInputRegisters ? QStringLiteral("Input register")
                                                                               : QStringLiteral("Register");
        const std::size_t n = std::size_t(ValueRegisters(f.Type));
        const QStringList values = TypedValues(f, r.Registers);
        for (int i = 0; i < values.size(); ++i) {
            QStringList words;
            // Value i covers the n registers from i * n. For f32 from address 10, the second value
            // uses entries 2 and 3 and is shown at address 12.
            for (std::size_t k = 0; k < n; ++k)
                words << HexWord(r.Registers[std::size_t(i) * n + k]);
            lines << QStringLiteral("%1 %2 = %3 (%4)")
                         .arg(kind, AddressText(f, f.Start + uint32_t(i) * uint32_t(n)), values[i], words.join(u' '));
        }
    } else if (f.Command == TCliFieldCommand::WriteSingle || f.Command == TCliFieldCommand::WriteMultiple) {
        // What was written, value by value, as a read of it would show it.
        const std::size_t n = std::size_t(ValueRegisters(f.Type));
        const QStringList values = TypedValues(f, r.Registers);
        for (int i = 0; i < values.size(); ++i) {
            QStringList words;
            for (std::size_t k = 0; k < n; ++k)
                words << HexWord(r.Registers[std::size_t(i) * n + k]);
            // The sign := marks a value written, while = marks one read.
            lines << QStringLiteral("Register %1 := %2 (%3)")
                         .arg(AddressText(f, f.Start + uint32_t(i) * uint32_t(n)), values[i], words.join(u' '));
        }
    } else if (f.Command == TCliFieldCommand::WriteCoil || f.Command == TCliFieldCommand::WriteCoils) {
        // Each bit has its own address: write-coils 5 1 0 gives coil 5 := 1 and coil 6 := 0.
        for (std::size_t i = 0; i < r.Bits.size(); ++i)
            lines << QStringLiteral("Coil %1 := %2").arg(AddressText(f, f.Start + uint32_t(i))).arg(r.Bits[i]);
    } else if (ReadsBits(f.Command)) {
        const QString kind = f.Command == TCliFieldCommand::ReadCoils ? QStringLiteral("Coil")
                                                                      : QStringLiteral("Discrete input");
        for (std::size_t i = 0; i < r.Bits.size(); ++i)
            lines << QStringLiteral("%1 %2 = %3").arg(kind, AddressText(f, f.Start + uint32_t(i))).arg(r.Bits[i]);
    } else if (f.Command == TCliFieldCommand::DeviceId) {
        lines << QStringLiteral("Conformity level = %1h").arg(HexDigits(r.Identification.Conformity, 2));
        for (const THvsModbus_DeviceObject& o : r.Identification.Objects) {
            const QString name = ObjectName(o.Id);
            // The device's own text is inserted last, so a percent sign in it cannot be taken for
            // a placeholder.
            lines << QStringLiteral("Object %1%2 = %3")
                         .arg(o.Id)
                         .arg(name.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(name))
                         .arg(Escaped(o.Value));
        }
    } else if (f.Command == TCliFieldCommand::ServerId) {
        // Both texts go into one arg call, which replaces them in a single pass, so the content of
        // one cannot disturb the other.
        lines << QStringLiteral("Server id data = %1 (%2)").arg(HexBytes(r.Data), Escaped(r.Data));
    } else if (f.Command == TCliFieldCommand::DiagnosticsEcho) {
        // The count is in bytes, not hex digits: A537 is reported as 2 bytes.
        lines << QStringLiteral("Echo = %1 (%2 bytes, as sent)").arg(HexBytes(r.Data)).arg(r.Data.size());
    }
    return lines;
}
