// Opening and closing the link, and the text setters for the link settings.
#include "HvsModbus.h"
#include "HvsShared.h"

#include <algorithm>
#include <cctype>
#include <climits>

namespace {

// Translates the settings' parity numbers to the port's own constants; 0 and unknown numbers come
// out as no parity.
uint8_t PortParity(uint8_t parity)
{
    switch (parity) {
    case 1: return ppEven;
    case 2: return ppMark;
    case 3: return ppOdd;
    case 4: return ppSpace;
    default: return ppNone;
    }
}

// 0 stands for one stop bit, 1 for one and a half and 2 for two, the numbers SetStopBitsText
// stores; other values fall back to one.
uint8_t PortStopBits(uint8_t stopBits)
{
    switch (stopBits) {
    case 1: return psOneAndHalf;
    case 2: return psTwo;
    default: return psOne;
    }
}

THvsSerialConfig SerialConfig(const THvsModbus_Settings& s)
{
    THvsSerialConfig c;
    c.BaudRate = s.BaudRate;
    c.BufferInSize = 128;
    c.BufferOutSize = 128;
    c.ComPortNo = s.ComPort;
    c.Parity = PortParity(s.Parity);
    c.RS485Mode = s.RtsMode == 2;
    c.StopBits = PortStopBits(s.StopBits);
    c.ParityCheck = s.ParityCheck;
    c.TimeoutWriteMs = 0;
    // ASCII framing uses 7 data bits. SerialCharacterMicros and SerialSilenceMicros count with the
    // same rule and must change together with it.
    c.ByteSize = s.Medium == mdAscii ? 7 : 8;
    return c;
}

bool OpenSerial(THvsModbus& client)
{
    if (!client.Transports.CreateSerialPort) {
        client.LastOpenError = "No serial port is available to this program.";
        return false;
    }
    // Kept local until it is open: a wait inside Open may run window events.
    std::unique_ptr<THvsSerialPort> port = client.Transports.CreateSerialPort();
    if (!port) {
        client.LastOpenError = "The serial port could not be created.";
        return false;
    }
    // Purging drops bytes from before the opening, which could otherwise be taken for an answer. A
    // failed purge counts as a failed opening. The error text is fetched while the port still
    // exists, as the local pointer destroys it on return.
    if (!port->Open(SerialConfig(client.Settings)) || !port->PurgeInput() || !port->PurgeOutput()) {
        client.LastOpenError = port->LastError();
        if (client.LastOpenError.empty())
            client.LastOpenError = "The serial port could not be opened.";
        return false;
    }
    // The client's link state changes from here on, when no step can fail the opening any more, so
    // Connected goes with an open port.
    client.SerialPort = std::move(port);
    client.Connected = true;
    client.SerialInputAtUs = NowUs();
    client.SerialDisturbed = false;
    return true;
}

THvsTlsConfig TlsConfig(const THvsModbus_Settings& s)
{
    THvsTlsConfig c;
    c.CaFile = TrimText(s.TlsCaFile);
    c.CertFile = TrimText(s.TlsCertFile);
    c.KeyFile = TrimText(s.TlsKeyFile);
    // Taken as it is, unlike the other texts, because blanks at the ends may belong to a
    // passphrase.
    c.KeyPassphrase = s.TlsKeyPassphrase;
    c.ServerName = TrimText(s.TlsServerName);
    return c;
}

bool OpenTcp(THvsModbus& client)
{
    const bool tls = client.Settings.Tls;
    // TLS asked for and not available is a failure, never a plain connection.
    if (tls ? !client.Transports.CreateTlsClient : !client.Transports.CreateTcpClient) {
        client.LastOpenError = tls ? "No TLS client is available to this program."
                                   : "No TCP client is available to this program.";
        return false;
    }
    std::unique_ptr<THvsTcpClient> tcp = tls ? client.Transports.CreateTlsClient(TlsConfig(client.Settings))
                                             : client.Transports.CreateTcpClient();
    if (!tcp) {
        client.LastOpenError = "The TCP client could not be created.";
        return false;
    }
    const std::string host = TrimText(client.Settings.Host);
    if (!tcp->Connect(host, client.Settings.TcpPort, client.Settings.ConnectTimeout)) {
        client.LastOpenError = tcp->LastError();
        // The client's own message goes first. For host ::1 and port 502 this substitute reads "No
        // connection to [::1]:502." front() is evaluated after a colon was found, so not on an
        // empty host.
        if (client.LastOpenError.empty()) {
            // An IPv6 address in brackets, so its port reads as the port.
            const bool v6 = host.find(':') != std::string::npos && host.front() != '[';
            client.LastOpenError = "No connection to " + (v6 ? "[" + host + "]" : host) + ":" +
                                   std::to_string(client.Settings.TcpPort) + ".";
        }
        return false;
    }
    client.TcpClient = std::move(tcp);
    client.Connected = true;
    return true;
}

// A whole number as the first platform's integer reader takes it (decimal, or hexadecimal
// after "$"), within 32 bits; false when the text is none.
bool ReadWhole(const std::string& text, int64_t& value)
{
    // The second argument is the value returned for unreadable text, so reading twice with
    // different defaults tells a real 0 from a failure: "0" gives 0 and 0, "abc" gives 0 and 1.
    const int64_t a = TextToInt(text, 0, TextToIntStandard);
    const int64_t b = TextToInt(text, 1, TextToIntStandard);
    if (a != b || a < INT32_MIN || a > int64_t(UINT32_MAX))
        return false;
    value = a;
    return true;
}

bool ContainsNoCase(const std::string& text, std::string_view word)
{
    auto it = std::search(text.begin(), text.end(), word.begin(), word.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
    return it != text.end();
}

}   // namespace

// Time of one character on the wire, rounded up to whole microseconds. At 9600 baud with 8 data
// bits, no parity and one stop bit there are 20 half bits, so 10000000 / 9600 gives 1042. A baud
// rate of 0 gives 0 instead of a division by zero.
uint32_t SerialCharacterMicros(const THvsModbus_Settings& s)
{
    if (s.BaudRate == 0)
        return 0;
    // Start bit, data bits, parity bit, stop bits; in half bits for 1.5 stop bits.
    const uint64_t halfBits = 2 * (1 + (s.Medium == mdAscii ? 7 : 8) + (s.Parity == 0 ? 0 : 1)) + (s.StopBits == 1 ? 3
                                                                                                   : s.StopBits == 2
                                                                                                       ? 4
                                                                                                       : 2);
    return uint32_t(std::min<uint64_t>((halfBits * 1000000 / 2 + s.BaudRate - 1) / s.BaudRate, UINT32_MAX));
}

// 3.5 character times, at least 1750 microseconds, rounded up to whole milliseconds: 1042 * 7 / 2
// = 3647 microseconds become 4 ms.
uint32_t SerialSilenceMs(const THvsModbus_Settings& s)
{
    const uint64_t us = std::max<uint64_t>(uint64_t(SerialCharacterMicros(s)) * 7 / 2, 1750);
    return uint32_t(std::min<uint64_t>((us + 999) / 1000, UINT16_MAX));
}

uint32_t SerialSilenceMicros(const THvsModbus_Settings& s)
{
    if (s.BaudRate == 0)
        return 1750;
    // 3.5 characters from the bits themselves, so a rounded character time adds nothing.
    const uint64_t halfBits = 2 * (1 + (s.Medium == mdAscii ? 7 : 8) + (s.Parity == 0 ? 0 : 1)) + (s.StopBits == 1 ? 3
                                                                                                   : s.StopBits == 2
                                                                                                       ? 4
                                                                                                       : 2);
    // 3.5 characters counted in half bits make the factor 7 / 4. At 9600 baud, 20 half bits give
    // 3646 here, against 3647 from the rounded character time.
    const uint64_t us = (halfBits * 7 * 1000000 / 4 + s.BaudRate - 1) / s.BaudRate;
    return uint32_t(std::min<uint64_t>(std::max<uint64_t>(us, 1750), UINT32_MAX));
}

uint32_t SerialCharacterGapMs(const THvsModbus_Settings& s)
{
    // Four character times, and two 16 ms batches of a USB adapter.
    const uint64_t us = uint64_t(SerialCharacterMicros(s)) * 4;
    // At 1042 microseconds per character, 4168 round up to 5 ms, and 32 more make 37 ms.
    return uint32_t(std::min<uint64_t>((us + 999) / 1000 + 32, UINT16_MAX));
}

// Closing a closed link succeeds. The transport to close is chosen by Settings.Medium, so that
// must still be the medium the link was opened with.
bool CloseLink(THvsModbus& client)
{
    if (!client.Connected)
        return true;
    // Cleared before the transport is touched, so a CloseLink that comes in during the calls below
    // returns at once.
    client.Connected = false;
    const uint8_t medium = client.Settings.Medium;
    if (IsSerialMedium(medium)) {
        if (auto& port = client.SerialPort) {
            port->PurgeOutput();
            port->PurgeInput();
            port->Close();
            // While transport waits are counted, the port object is parked in ClosedSerialPorts
            // instead of destroyed, so waiting code does not return into a deleted object. After
            // the move, reset() acts on an empty pointer.
            if (client.TransportWaits > 0)
                client.ClosedSerialPorts.push_back(std::move(port));
            port.reset();
        }
        return true;
    }
    if (IsTcpMedium(medium)) {
        bool result = true;
        if (auto& tcp = client.TcpClient) {
            // A failed Disconnect is reported, but the client object is given up and Connected
            // stays false all the same.
            result = tcp->Disconnect();
            if (client.TransportWaits > 0)
                client.ClosedTcpClients.push_back(std::move(tcp));
            tcp.reset();
        }
        return result;
    }
    return false;
}

// Stricter than Connected, which just records that the link was opened: the transport object must
// also exist and still report itself usable.
bool LinkUsable(THvsModbus& client)
{
    if (!client.Connected)
        return false;
    if (IsSerialMedium(client.Settings.Medium))
        return client.SerialPort && client.SerialPort->IsOpen();
    if (IsTcpMedium(client.Settings.Medium))
        return client.TcpClient && client.TcpClient->HasIOHandler();
    return false;
}

// The old link is closed while the client still holds its settings, because CloseLink reads the
// medium from them. The helpers report through Connected and LastOpenError, and Connected is false
// after CloseLink, so the return value belongs to this attempt. The new settings stay even if the
// opening fails.
bool OpenLink(THvsModbus& client, const THvsModbus_Settings& settings)
{
    if (!CloseLink(client))
        return false;
    client.Settings = settings;
    client.LastOpenError.clear();
    if (IsSerialMedium(settings.Medium))
        OpenSerial(client);
    else if (IsTcpMedium(settings.Medium))
        OpenTcp(client);
    else
        client.LastOpenError = "Invalid medium selected.";
    client.TransactionId = 0;
    return client.Connected;
}

// Text that is no number leaves the field unchanged. A number beyond 16 bits keeps its low 16: -1
// becomes 65535 and 70000 becomes 4464.
void SetWordText(uint16_t& field, const std::string& text)
{
    int64_t value = 0;
    if (ReadWhole(text, value))
        field = uint16_t(value & 0xFFFF);
}

void SetBaudRateText(THvsModbus_Settings& settings, const std::string& text)
{
    int64_t value = 0;
    if (ReadWhole(text, value))
        settings.BaudRate = uint32_t(value & 0xFFFFFFFF);
}

// The first listed word found in the text decides, in upper or lower case; "None" matches through
// "no". Without a match the setting stays.
void SetParityText(THvsModbus_Settings& settings, const std::string& text)
{
    static constexpr std::pair<std::string_view, uint8_t> words[] = {
        {"even", 1}, {"mark", 2}, {"no", 0}, {"odd", 3}, {"space", 4}};
    for (const auto& [word, parity] : words) {
        if (ContainsNoCase(text, word)) {
            settings.Parity = parity;
            return;
        }
    }
}

void SetStopBitsText(THvsModbus_Settings& settings, const std::string& text)
{
    // "1.5" has to come before "1", which it contains; otherwise one and a half would be stored as
    // one.
    static constexpr std::pair<std::string_view, uint8_t> words[] = {{"1.5", 1}, {"1", 0}, {"2", 2}};
    for (const auto& [word, stopBits] : words) {
        if (text.find(word) != std::string::npos) {
            settings.StopBits = stopBits;
            return;
        }
    }
}

void SetTcpPortText(THvsModbus_Settings& settings, const std::string& text) { SetWordText(settings.TcpPort, text); }

void SetResponseTimeoutText(THvsModbus_Settings& settings, const std::string& text)
{
    SetWordText(settings.ResponseTimeout, text);
}
