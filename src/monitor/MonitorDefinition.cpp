/*
 * Turns a poll definition into engine settings, row layouts, display text and JSON, and reads it
 * back from JSON. A block is either plain, described by start, count and type, or built from
 * profile rows by SetProfile, which derives those fields along with the aliases and row types.
 * FromJson applies its steps in a fixed order: link and block fields, then the profile, then the
 * per-row entries that override it, and last Check for rules that span several fields. ToJson
 * writes the same keys.
 */
#include "MonitorDefinition.h"

#include "HvsProtect.h"
#include "HvsTcpTransport.h"

#include <QJsonArray>

#include <algorithm>
#include <type_traits>

namespace {

// Indexed by the value of TMonitorMedium in both directions, so the order must match the enum. The
// names are also what ToJson stores, so changing one makes saved definitions unreadable.
constexpr const char* MediumNames[] = {"tcp", "rtu-over-tcp", "rtu", "ascii"};

QString MediumName(TMonitorMedium m) { return QString::fromLatin1(MediumNames[int(m) & 3]); }

bool MediumFromName(const QString& name, TMonitorMedium& m)
{
    // The match is exact, case included, and m keeps its value when no name fits.
    for (int i = 0; i < 4; ++i)
        if (name == QLatin1String(MediumNames[i])) {
            m = TMonitorMedium(i);
            return true;
        }
    return false;
}

}   // namespace

THvsModbus_Settings TMonitorLinkSettings::EngineSettings() const
{
    THvsModbus_Settings s;
    InitSettings(s);
    s.TransmitDelay = TransmitDelayMs;
    // Monitors ask once per poll; the next poll is the retry.
    s.RetryDelay = 0;
    s.Retries = 1;
    s.ResponseTimeout = ResponseTimeoutMs;
    s.ConnectTimeout = ConnectTimeoutMs;
    switch (Medium) {
    case TMonitorMedium::Tcp: s.Medium = mdTcp; break;
    case TMonitorMedium::RtuOverTcp: s.Medium = mdRtuOverTcp; break;
    case TMonitorMedium::Rtu: s.Medium = mdRtu; break;
    case TMonitorMedium::Ascii: s.Medium = mdAscii; break;
    }
    s.Host = Host.trimmed().toStdString();
    s.TcpPort = TcpPort;
    // Clamped before narrowing to a byte, where a port of 256 would turn into 0.
    s.ComPort = uint8_t(qBound(1, ComPort, 255));
    s.BaudRate = BaudRate;
    s.Parity = Parity;
    s.StopBits = StopBits;
    // TLS settings left over on a serial link are ignored, and the engine's defaults stay in
    // place.
    if (Tls && !IsSerial()) {
        s.Tls = true;
        s.TlsCaFile = TlsCaFile.toStdString();
        s.TlsCertFile = TlsCertFile.toStdString();
        s.TlsKeyFile = TlsKeyFile.toStdString();
        s.TlsKeyPassphrase = TlsKeyPassphrase.toStdString();
        s.TlsServerName = TlsServerName.trimmed().toStdString();
    }
    return s;
}

// Gives the medium with its port or host, such as "rtu Com3" for a serial link. Title uses it when
// the definition has no name.
QString TMonitorLinkSettings::Text() const
{
    if (IsSerial())
        return QStringLiteral("%1 Com%2").arg(MediumName(Medium)).arg(ComPort);
    return QStringLiteral("%1%2 %3").arg(MediumName(Medium), Tls ? QStringLiteral("+tls") : QString(),
                                         HostPortText(Host, TcpPort));
}

uint16_t TPollDefinition::MaxCount() const
{
    return uint16_t(IsRegisterObject(Object) ? ModbusMaxReadRegisters : ModbusMaxReadBits);
}

// Returns the first problem found as a sentence for the user, or an empty string if the definition
// can be used.
QString TPollDefinition::Check() const
{
    // A profile's count covers its whole address range, including holes between rows, so the limit
    // for a single read applies only without one.
    if (Count < 1 || (Profile.isEmpty() && Count > MaxCount()))
        return QStringLiteral("The count must be 1 to %1 for %2.")
            .arg(MaxCount())
            .arg(QString::fromStdString(ObjectTitle(Object)).toLower());
    // Start 65530 with count 6 ends at 65535 and passes, while count 7 makes the sum 65537 and is
    // refused.
    if (uint32_t(Start) + Count > 65536)
        return QStringLiteral("The block runs past the last address (65535).");
    if (ScanMs < MinScanMs)
        return QStringLiteral("The scan rate must be at least %1 ms.").arg(MinScanMs);
    if (!Link.IsSerial() && Link.Host.trimmed().isEmpty())
        return QStringLiteral("The host is empty.");
    if (!Link.IsSerial() && Link.Host.trimmed().size() > MaxHostNameLength)
        return QStringLiteral("The host name is longer than %1 characters.").arg(MaxHostNameLength);
    if (Link.IsSerial() && (Link.ComPort < 1 || Link.ComPort > 255))
        return QStringLiteral("The serial port must be Com1 to Com255.");
    return {};
}

QString TPollDefinition::Title() const
{
    if (!Name.trimmed().isEmpty())
        return Name.trimmed();
    return QStringLiteral("%1 %2 x%3, device %4, %5")
        .arg(QString::fromStdString(ObjectTitle(Object)), QString::fromStdString(AddressText(Start, Object, Base)))
        .arg(Count)
        .arg(Device)
        .arg(Link.Text());
}

// Replaces the profile and everything derived from it. The device and table come from the first
// row, so all rows must belong to the same one. An empty list clears the profile, aliases and row
// types but leaves device, start, count and type as they were.
void TPollDefinition::SetProfile(const QList<TProfileRow>& rows)
{
    Profile = rows;
    ProfileAt.clear();
    Aliases.clear();
    RowTypes.clear();
    if (rows.isEmpty())
        return;
    Device = rows[0].Device;
    Object = rows[0].Table;
    int first = 65535, last = 0;
    for (int i = 0; i < rows.size(); ++i) {
        const TProfileRow& r = rows[i];
        first = std::min(first, int(r.Address));
        // The last word of a row counts, not just its address. A one-word row at 100 and a
        // two-word row at 110 give last = 111, so the block starts at 100 with count 12.
        last = std::max(last, r.Address + r.Words() - 1);
        const auto at = ProfileAt.find(r.Address);
        // Several rows may share an address, as bit fields of one register do. The first is kept,
        // unless it is a bit field and a later row covers the address as a whole value.
        if (at == ProfileAt.end() || (rows[*at].IsBitField() && !r.IsBitField()))
            ProfileAt[r.Address] = i;
    }
    Start = uint16_t(first);
    // Rows from address 0 to 65535 would give 65536, which wraps to 0 in 16 bits, hence the cap.
    Count = uint16_t(std::min(65535, last - first + 1));
    Type = IsRegisterObject(Object) ? TValueType::U16 : TValueType::Bool;
    for (auto it = ProfileAt.cbegin(); it != ProfileAt.cend(); ++it) {
        const TProfileRow& r = rows[it.value()];
        if (!r.Name.isEmpty())
            Aliases[r.Address] = r.Name;
        // Only types that differ from the block's default are stored. RowType falls back to that
        // default for the rest, bit fields included.
        if (IsRegisterObject(Object) && r.Type != Type && !r.IsBitField())
            RowTypes[r.Address] = r.Type;
    }
}

// Returns null for an address without a profile row. The pointer leads into Profile, so it is not
// valid after SetProfile.
const TProfileRow* TPollDefinition::ProfileRow(uint16_t address) const
{
    const auto it = ProfileAt.find(address);
    return it == ProfileAt.end() ? nullptr : &Profile[*it];
}

// Gives one span per profile row in profile order. Nothing is merged here, so rows that share an
// address give overlapping spans.
std::vector<TReadSpan> TPollDefinition::ReadSpans() const
{
    std::vector<TReadSpan> spans;
    spans.reserve(std::size_t(Profile.size()));
    for (const TProfileRow& r : Profile)
        spans.push_back({r.Address, uint16_t(r.Words())});
    return spans;
}

// Cuts one row's words out of a block whose first word belongs to Start. With Start 100, address
// 110 and a two-word row, it returns words 10 and 11. If the block ends early, the result is
// shorter than the row, so callers must check its size.
std::span<const uint16_t> TPollDefinition::RowWordsIn(std::span<const uint16_t> block, uint16_t address) const
{
    const TProfileRow* row = ProfileRow(address);
    if (!row)
        return RowSpan(block, Start, address, RowType(address));
    // The test against Start comes before the subtraction, which would otherwise give a negative
    // offset that turns into a huge index.
    if (block.empty() || address < Start || std::size_t(address - Start) >= block.size())
        return {};
    const std::size_t at = address - Start;
    return block.subspan(at, std::min(block.size() - at, std::size_t(row->Words())));
}

QList<uint16_t> TPollDefinition::RowAddresses() const
{
    if (!Profile.isEmpty()) {
        QList<uint16_t> rows = ProfileAt.keys();
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    QList<uint16_t> rows;
    // Rows step by the width of the block's type, so start 100, count 6 and a two-word type give
    // 100, 102 and 104. A type set for a single row does not change the step.
    const int step = IsRegisterObject(Object) ? TypeWords(Type) : 1;
    // Counted in 32 bits, because a 16-bit address would wrap from 65535 to 0 and the loop for a
    // block at the top of the range would not end.
    for (uint32_t a = Start; a < uint32_t(Start) + Count; a += uint32_t(step))
        rows << uint16_t(a);
    return rows;
}

TValueType TPollDefinition::RowType(uint16_t address) const
{
    // Bits have no other type, so an entry in RowTypes is ignored for them.
    if (!IsRegisterObject(Object))
        return TValueType::Bool;
    return RowTypes.value(address, Type);
}

QJsonObject TPollDefinition::ToJson() const
{
    QJsonObject link{{"medium", MediumName(Link.Medium)},
                     {"responseTimeoutMs", Link.ResponseTimeoutMs},
                     {"transmitDelayMs", Link.TransmitDelayMs}};
    // Only the keys that fit the medium are written. FromJson leaves the other fields at their
    // defaults, so they do not survive a round trip.
    if (Link.IsSerial()) {
        link["port"] = QStringLiteral("Com%1").arg(Link.ComPort);
        link["baud"] = qint64(Link.BaudRate);
        link["parity"] = Link.Parity;
        link["stopBits"] = Link.StopBits;
    } else {
        link["host"] = Link.Host;
        link["tcpPort"] = Link.TcpPort;
        link["connectTimeoutMs"] = Link.ConnectTimeoutMs;
        // The passphrase is stored only in its sealed form, while the certificate and key are
        // stored as file names.
        if (Link.Tls)
            link["tls"] = QJsonObject{{"caFile", Link.TlsCaFile},
                                      {"certFile", Link.TlsCertFile},
                                      {"keyFile", Link.TlsKeyFile},
                                      {"keyPassphraseSealed", Protect::ProtectText(Link.TlsKeyPassphrase)},
                                      {"serverName", Link.TlsServerName}};
    }
    QJsonArray rows;
    // A row may have an alias, a type or both, so the addresses of the two maps are joined without
    // duplicates, then sorted to give a steady order.
    QList<uint16_t> addresses = Aliases.keys();
    for (uint16_t a : RowTypes.keys())
        if (!addresses.contains(a))
            addresses << a;
    std::sort(addresses.begin(), addresses.end());
    for (uint16_t a : addresses) {
        QJsonObject row{{"address", a}};
        if (Aliases.contains(a))
            row["alias"] = Aliases.value(a);
        if (RowTypes.contains(a))
            row["type"] = QString::fromStdString(TypeName(RowTypes.value(a)));
        rows.append(row);
    }
    QJsonObject json{{"name", Name},
                     {"link", link},
                     {"device", Device},
                     {"object", QString::fromStdString(ObjectName(Object))},
                     {"start", Start},
                     {"count", Count},
                     {"base", QString::fromStdString(BaseName(Base))},
                     {"scanMs", qint64(ScanMs)},
                     {"type", QString::fromStdString(TypeName(Type))},
                     {"wordOrder", QString::fromStdString(OrderName(Order))},
                     {"multipleWriteForSingle", MultipleWriteForSingle},
                     {"rows", rows}};
    if (!Profile.isEmpty()) {
        QByteArray csv = ExportProfile(Profile);
        // The UTF-8 byte order mark is useful at the start of a file but would be a stray
        // character inside a JSON string.
        if (csv.startsWith("\xEF\xBB\xBF"))
            csv.remove(0, 3);
        json["profile"] = QString::fromUtf8(csv);
        json["readLimits"] = QJsonObject{{"maxRegisters", Limits.MaxRegisters},
                                         {"maxBits", Limits.MaxBits},
                                         {"largestHole", Limits.LargestHole}};
    }
    return json;
}

// Starts from a default definition, and a missing key keeps its default. On false, why holds the
// reason and d may be partly filled, so it must not be used.
bool TPollDefinition::FromJson(const QJsonObject& json, TPollDefinition& d, QString& why)
{
    d = TPollDefinition{};
    // Accepts a missing key, and otherwise only a JSON number without a fraction inside the
    // limits: 1.5 differs from its whole part 1 and is refused, as is the string "5". The limits
    // passed in must fit the field's type, since the value is cast to it.
    auto whole = [&why](const QJsonObject& o, const char* key, qint64 low, qint64 high, auto& field) {
        if (!o.contains(QLatin1String(key)))
            return true;
        const QJsonValue v = o.value(QLatin1String(key));
        const double n = v.toDouble(-1e300);
        if (!v.isDouble() || n != double(qint64(n)) || qint64(n) < low || qint64(n) > high) {
            why = QStringLiteral("\"%1\" must be a whole number from %2 to %3.")
                      .arg(QLatin1String(key))
                      .arg(low)
                      .arg(high);
            return false;
        }
        field = static_cast<std::remove_reference_t<decltype(field)>>(qint64(n));
        return true;
    };
    d.Name = json.value("name").toString();
    const QJsonObject link = json.value("link").toObject();
    // A link without a medium counts as tcp. This has to come before the TLS part, where IsSerial
    // depends on the medium.
    if (!MediumFromName(link.value("medium").toString(QStringLiteral("tcp")), d.Link.Medium)) {
        why = QStringLiteral("Unknown link medium \"%1\".").arg(link.value("medium").toString());
        return false;
    }
    if (link.contains("host")) {
        d.Link.Host = link.value("host").toString();
        // Refused here, before a name of any length reaches a title, a resolver or a log line.
        if (d.Link.Host.trimmed().size() > MaxHostNameLength) {
            why = QStringLiteral("The host name is longer than %1 characters.").arg(MaxHostNameLength);
            return false;
        }
    }
    if (link.value("tls").isObject() && !d.Link.IsSerial()) {
        const QJsonObject tls = link.value("tls").toObject();
        d.Link.Tls = true;
        d.Link.TlsCaFile = tls.value("caFile").toString();
        d.Link.TlsCertFile = tls.value("certFile").toString();
        d.Link.TlsKeyFile = tls.value("keyFile").toString();
        d.Link.TlsServerName = tls.value("serverName").toString();
        // Sealed for another user (or tampered with): no passphrase; opening the key says why.
        Protect::UnprotectText(tls.value("keyPassphraseSealed").toString(), d.Link.TlsKeyPassphrase);
    }
    if (link.contains("port")) {
        const QString port = link.value("port").toString();
        bool ok = false;
        // "Com12" and "COM12" both give 12. Without the prefix, ok stays false and the port is
        // refused.
        const int n = port.startsWith(QLatin1String("Com"), Qt::CaseInsensitive) ? port.mid(3).toInt(&ok) : 0;
        if (!ok || n < 1 || n > 255) {
            why = QStringLiteral("Unknown serial port \"%1\" (Com1 to Com255).").arg(port);
            return false;
        }
        d.Link.ComPort = n;
    }
    // The chain stops at the first bad field, so why names that one. The count may go up to 65535
    // with a profile and otherwise to the limit for bits; the lower limit for registers is left to
    // Check at the end.
    if (!whole(link, "tcpPort", 1, 65535, d.Link.TcpPort) || !whole(link, "baud", 50, 4000000, d.Link.BaudRate) ||
        !whole(link, "parity", 0, 4, d.Link.Parity) || !whole(link, "stopBits", 0, 2, d.Link.StopBits) ||
        !whole(link, "responseTimeoutMs", 1, 65535, d.Link.ResponseTimeoutMs) ||
        !whole(link, "transmitDelayMs", 0, 65535, d.Link.TransmitDelayMs) ||
        !whole(link, "connectTimeoutMs", 1, 65535, d.Link.ConnectTimeoutMs) ||
        !whole(json, "device", 0, 255, d.Device) || !whole(json, "start", 0, 65535, d.Start) ||
        !whole(json, "count", 1, json.contains("profile") ? 65535 : qint64(ModbusMaxReadBits), d.Count) ||
        !whole(json, "scanMs", MinScanMs, 86400000, d.ScanMs))
        return false;
    // Works like the lambda above for fields stored by name: a missing key keeps the default, and
    // a name that the given parser does not know is an error.
    auto named = [&why](const QJsonObject& o, const char* key, auto parse, auto& field) {
        if (!o.contains(QLatin1String(key)))
            return true;
        const auto v = parse(o.value(QLatin1String(key)).toString().toStdString());
        if (!v) {
            why = QStringLiteral("Unknown %1 \"%2\".").arg(QLatin1String(key), o.value(QLatin1String(key)).toString());
            return false;
        }
        field = *v;
        return true;
    };
    if (!named(json, "object", ObjectFromName, d.Object) || !named(json, "base", BaseFromName, d.Base) ||
        !named(json, "type", TypeFromName, d.Type) || !named(json, "wordOrder", OrderFromName, d.Order))
        return false;
    d.MultipleWriteForSingle = json.value("multipleWriteForSingle").toBool(false);
    // Makes the type fit the table: bits are always Bool, and registers that are given Bool become
    // U16. It needs the object read just above.
    if (!IsRegisterObject(d.Object))
        d.Type = TValueType::Bool;
    else if (d.Type == TValueType::Bool)
        d.Type = TValueType::U16;
    if (json.contains("profile")) {
        const TProfileParse profile = ParseProfile(json.value("profile").toString().toUtf8());
        // One problem line is enough to refuse the whole profile. SetProfile takes the device and
        // table from the first row, so rows that form more than one monitor cannot be accepted.
        if (!profile.Error.isEmpty() || !profile.Problems.isEmpty() || profile.Rows.isEmpty() ||
            profile.Monitors().size() != 1) {
            why = QStringLiteral("The profile is not one device's table: %1")
                      .arg(!profile.Error.isEmpty()      ? profile.Error
                           : !profile.Problems.isEmpty() ? QStringLiteral("line %1: %2")
                                                               .arg(profile.Problems[0].Line)
                                                               .arg(profile.Problems[0].Reason)
                                                         : QStringLiteral("no rows or several tables"));
            return false;
        }
        const QJsonObject limits = json.value("readLimits").toObject();
        if (!whole(limits, "maxRegisters", 1, 125, d.Limits.MaxRegisters) ||
            !whole(limits, "maxBits", 1, 2000, d.Limits.MaxBits) ||
            !whole(limits, "largestHole", -1, 65535, d.Limits.LargestHole))
            return false;
        // Overrides the device, object, start, count and type read above. It must run before the
        // rows below, because it clears the aliases and row types that they add.
        d.SetProfile(profile.Rows);
    }
    for (const QJsonValue& v : json.value("rows").toArray()) {
        const QJsonObject row = v.toObject();
        uint16_t address = 0;
        // Tested separately because whole accepts a missing key, which would put the row's
        // settings on address 0.
        if (!row.contains("address")) {
            why = QStringLiteral("A row has no \"address\".");
            return false;
        }
        if (!whole(row, "address", 0, 65535, address))
            return false;
        if (row.contains("alias"))
            d.Aliases[address] = row.value("alias").toString();
        if (row.contains("type")) {
            const auto t = TypeFromName(row.value("type").toString().toStdString());
            // An unknown or unsuitable type is skipped rather than refused, and the row keeps the
            // type it had from the profile or the block.
            if (t && IsRegisterObject(d.Object) && *t != TValueType::Bool)
                d.RowTypes[address] = *t;
        }
    }
    // Runs last because its rules combine fields, such as start plus count, or the host that a
    // non-serial link needs.
    why = d.Check();
    return why.isEmpty();
}
