// What one monitor polls: the link, the device, the block and its scan rate, and the rows' own
// choices (aliases, types). Plain values; the workspace file stores them as JSON.
#pragma once

#include "HvsModbus.h"
#include "MonitorPlan.h"
#include "MonitorProfile.h"
#include "MonitorValues.h"

#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include <cstdint>

// How a monitor reaches its device.
enum class TMonitorMedium : uint8_t { Tcp, RtuOverTcp, Rtu, Ascii };

// The longest host name DNS allows.
constexpr int MaxHostNameLength = 253;

struct TMonitorLinkSettings {
    TMonitorMedium Medium = TMonitorMedium::Tcp;
    QString Host = QStringLiteral("127.0.0.1");
    uint16_t TcpPort = ModbusTcpPort;
    int ComPort = 1;   // "ComN", resolved like the console's ports
    uint32_t BaudRate = 9600;
    uint8_t Parity = 0;     // as the engine's settings: 0 none, 1 even, 2 mark, 3 odd, 4 space
    uint8_t StopBits = 0;   // 0 one, 1 one and a half, 2 two
    uint16_t ResponseTimeoutMs = 1000;
    // Before every request; serial lines want a pause between frames, a TCP link none.
    uint16_t TransmitDelayMs = 0;
    uint16_t ConnectTimeoutMs = 3000;
    // Modbus/TCP Security over a TCP medium: the files the operator chose (as the console's
    // Certificates dialog has them). The key's passphrase is held here, in memory; a workspace
    // keeps it sealed for this user.
    bool Tls = false;
    QString TlsCaFile;
    QString TlsCertFile;
    QString TlsKeyFile;
    QString TlsKeyPassphrase;
    QString TlsServerName;

    bool IsSerial() const { return Medium == TMonitorMedium::Rtu || Medium == TMonitorMedium::Ascii; }
    // The engine's settings for this link.
    THvsModbus_Settings EngineSettings() const;
    // "tcp 127.0.0.1:502", "rtu-over-tcp 10.0.0.5:4001", "rtu Com2": shown in titles and lines.
    QString Text() const;
};

struct TPollDefinition {
    QString Name;   // window title; empty: made from the block
    TMonitorLinkSettings Link;
    uint8_t Device = 1;
    TMonitorObject Object = TMonitorObject::HoldingRegisters;
    uint16_t Start = 0;    // protocol address (base 0)
    uint16_t Count = 10;   // coils or registers
    TAddressBase Base = TAddressBase::Zero;
    uint32_t ScanMs = 1000;
    TValueType Type = TValueType::U16;
    TWordOrder Order = TWordOrder::ABCD;
    // Some devices refuse function 6: single registers are then written with 16 (and single
    // coils with 15 instead of 5).
    bool MultipleWriteForSingle = false;
    // By protocol address.
    QMap<uint16_t, QString> Aliases;
    QMap<uint16_t, TValueType> RowTypes;

    // A device profile's rows of this device and table (empty: the block's rows as above). The
    // block then spans the profile's addresses, holes included, and is read in the planned
    // requests within Limits.
    QList<TProfileRow> Profile;
    TReadLimits Limits;
    // Takes the rows (one device and table) as the monitor's: the block, the names as aliases,
    // the types as the rows' types.
    void SetProfile(const QList<TProfileRow>& rows);
    // The row shown at the address (a value before a bit field of its register); null without one.
    const TProfileRow* ProfileRow(uint16_t address) const;
    // What the planner reads: every profile value's registers or bits.
    std::vector<TReadSpan> ReadSpans() const;
    // The row's words in a block read from Start: the profile row's width, else its type's.
    std::span<const uint16_t> RowWordsIn(std::span<const uint16_t> block, uint16_t address) const;

    // The largest block one request may read: 2000 bits, 125 registers.
    uint16_t MaxCount() const;
    // The definition clamped into what a request can carry; "" when it was fine, else why not.
    QString Check() const;
    QString Title() const;
    // The addresses of the table's rows: one per value of the block's type.
    QList<uint16_t> RowAddresses() const;
    TValueType RowType(uint16_t address) const;

    QJsonObject ToJson() const;
    // False with why when the object is no definition; fields left out take their defaults.
    static bool FromJson(const QJsonObject& json, TPollDefinition& definition, QString& why);

private:
    QHash<uint16_t, int> ProfileAt;   // address -> index in Profile of the row shown there
};

// The scan rates the definition offers; any other from 10 ms up is taken as well.
constexpr uint32_t MinScanMs = 10;
