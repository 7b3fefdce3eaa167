// The field-data side of wirecheck-cli: the other tables and function codes, typed register
// values (--type, --order) and addresses in base 0 or 1 (--base).
#pragma once

#include "HvsModbus.h"
#include "HvsModbusValues.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>
#include <vector>

enum class TCliFieldCommand {
    Read,            // holding registers, typed
    WriteSingle,     // one holding register, typed (16-bit types)
    WriteMultiple,   // holding registers, typed
    ReadCoils,
    ReadDiscreteInputs,
    ReadInputRegisters,
    WriteCoil,
    WriteCoils,
    MaskWrite,
    ReadWrite,
    DeviceId,
    ServerId,
    DiagnosticsEcho,
};

struct TCliFields {
    TCliFieldCommand Command = TCliFieldCommand::Read;
    THvsValueType Type = vtU16;
    THvsWordOrder Order = woABCD;
    THvsAddressBase Base = abZero;
    bool Typed = false;            // --type, --order or --base was given
    bool TypeGiven = false;        // --type or --order: register values only
    uint16_t Start = 0;            // protocol address of the first item read or written
    uint16_t Count = 0;            // items (registers or bits) read
    uint16_t WriteStart = 0;       // read-write: where the values go
    std::vector<uint16_t> Words;   // registers to write
    std::vector<uint8_t> Bits;     // coils to write
    uint16_t AndMask = 0;
    uint16_t OrMask = 0;
    THvsModbus_DeviceIdCode IdCode = diBasic;
    uint8_t ObjectId = 0;
    std::string EchoData;
};

// --type, --order or --base at args[i]: 1 when it was one (i then stands on its value), 0 when
// not, -1 with a message when its value is wrong.
int ParseFieldOption(const QStringList& args, int& i, TCliFields& fields, QString& message);
// True for the commands this side runs: the new ones, and the register commands once --type,
// --order or --base was given.
bool IsFieldCommand(const QString& command, const TCliFields& fields);
// The command's arguments; false with a usage message.
bool ParseFieldCommand(const QString& command, const QStringList& arguments, TCliFields& fields, QString& message);
QString FieldHelpCommands();
QString FieldHelpOptions();

struct TCliFieldResult {
    std::vector<uint16_t> Registers;   // read, or written
    std::vector<uint8_t> Bits;         // read, or written
    THvsModbus_DeviceIdentification Identification;
    std::string Data;   // server id, echo
};

bool RunFieldCommand(THvsModbus& client, uint8_t unit, const TCliFields& fields, THvsModbus_Options* options,
                     TCliFieldResult& result);
QString FieldCommandName(const TCliFields& fields);
// Writes get no answer when broadcast.
bool FieldCommandWrites(const TCliFields& fields);
// The first address in the operator's base.
QString FieldStartText(const TCliFields& fields);
// QJsonDocument writes a negative zero as 0; a typed value of -0 goes into the JSON object as
// this string, which the writer of the line turns into the number -0.0 (no text the console
// prints holds a raw control character).
inline constexpr char JsonNegativeZeroMark[] = "\x01-0.0";
// Output of one exchange: JSON members, the CSV values column, trace lines (without time stamp).
void AddFieldJson(QJsonObject& line, const TCliFields& fields, const TCliFieldResult& result, bool ok);
QString FieldCsvValues(const TCliFields& fields, const TCliFieldResult& result, bool ok);
QStringList FieldTraceLines(const TCliFields& fields, const TCliFieldResult& result, bool ok);
