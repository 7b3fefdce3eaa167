// A device profile: a vendor's register map read from CSV as spreadsheets write it, checked row
// by row, grouped into one monitor per device and table, and written back in one canonical form.
// Plain values and functions; no widgets and no files (the caller reads and writes the bytes).
// The format is described in PROFILE.md.
#pragma once

#include "MonitorValues.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>

// The columns a profile may have, in the order the canonical form writes them.
enum TProfileField : int {
    pfName = 0,
    pfDevice,
    pfTable,
    pfAddress,
    pfType,
    pfOrder,
    pfScale,
    pfOffset,
    pfUnit,
    pfMinimum,
    pfMaximum,
    pfDeadband,
    pfWritable,
    pfEnum,
    pfAlias,
    pfFieldCount
};

// The canonical header name of a field ("name", "device", ..., "alias").
QString ProfileFieldName(TProfileField field);

// One value of the map.
struct TProfileRow {
    int Line = 0;   // in the file it came from (1 is the first line), 0 when made otherwise
    QString Name;
    uint8_t Device = 1;
    TMonitorObject Table = TMonitorObject::HoldingRegisters;
    uint16_t Address = 0;   // protocol address (base 0)
    TValueType Type = TValueType::U16;
    int AsciiRegisters = 1;   // registers of an ASCII value
    int Bit = -1;             // a bit of the register at Address (0 the lowest), -1 none
    TWordOrder Order = TWordOrder::ABCD;
    double Scale = 1;
    double Offset = 0;
    QString Unit;
    std::optional<double> Minimum;
    std::optional<double> Maximum;
    double Deadband = 0;
    bool Writable = false;
    QList<QPair<qint64, QString>> Enumeration;   // raw value and its text, in the file's order
    bool Alias = false;                          // may share its registers with other values

    // Registers (or bits) the value takes from Address.
    int Words() const;
    bool IsBitField() const { return Bit >= 0; }
    // Equal in everything the monitors use (the line aside).
    bool Same(const TProfileRow& other) const;
};

// The rows of one device and table, in address order (a bit field after its register's value).
struct TProfileMonitor {
    uint8_t Device = 1;
    TMonitorObject Table = TMonitorObject::HoldingRegisters;
    QList<TProfileRow> Rows;
    bool Same(const TProfileMonitor& other) const;
};

struct TProfileProblem {
    int Line = 0;
    QString Reason;
};

// Which column of the file holds each field (-1: none).
using TProfileColumns = std::array<int, pfFieldCount>;

struct TProfileParse {
    QStringList Header;   // the header's cells as the file has them
    QChar Separator = QLatin1Char(',');
    int Base = 0;
    TProfileColumns Columns{};
    // The header names no address column: the user maps the columns (ParseProfile again with
    // them) before anything can be read.
    bool NeedsMapping = false;
    // Header cells no field took.
    QStringList Unknown;
    QList<TProfileRow> Rows;   // the good rows, in the file's order
    QList<TProfileProblem> Problems;
    QString Error;   // the file as a whole cannot be read (empty, no header): why
    QList<TProfileMonitor> Monitors() const;
};

// The columns found by the header's names (with their usual other spellings).
TProfileColumns ProfileColumnsFromHeader(const QStringList& header, QStringList* unknown = nullptr);
// A stable key for a header (its cells, trimmed and lowered): a mapping is remembered under it.
QString ProfileHeaderKey(const QStringList& header);
// Columns as text ("name=0;address=2;...") for the settings store, and back (false when the text
// is no mapping).
QString ProfileColumnsText(const TProfileColumns& columns);
bool ProfileColumnsFromText(const QString& text, TProfileColumns& columns);

// Reads the file's bytes (UTF-8, with or without a BOM). With columns, those are used instead of
// the header's names.
TProfileParse ParseProfile(const QByteArray& bytes, const std::optional<TProfileColumns>& columns = std::nullopt);
// The canonical form of the monitors' rows.
QByteArray ExportProfile(const QList<TProfileMonitor>& monitors);
QByteArray ExportProfile(const QList<TProfileRow>& rows);

// The type as the canonical file writes it: "u16", "f32", "bool", "ascii 4", "bit 3".
QString ProfileTypeText(const TProfileRow& row);
