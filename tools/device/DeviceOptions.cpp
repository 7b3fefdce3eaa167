#include "DeviceOptions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace wirecheck {

namespace {

bool ParseInt(const std::string& text, long long low, long long high, long long& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < low || v > high)
        return false;
    value = v;
    return true;
}

bool ParseDouble(const std::string& text, double low, double high, double& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (*end != '\0' || !(v >= low && v <= high))
        return false;
    value = v;
    return true;
}

bool ParseHostPort(const std::string& text, std::string& host, int& port)
{
    std::string portText = text;
    const auto colon = text.rfind(':');
    if (colon != std::string::npos) {
        host = text.substr(0, colon);
        portText = text.substr(colon + 1);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        if (host.empty())
            host = "127.0.0.1";
    }
    long long p = 0;
    if (!ParseInt(portText, 0, 65535, p))
        return false;
    port = static_cast<int>(p);
    return true;
}

// "PARAM:RATE", e.g. "250:0.5" or "2:every:3".
bool ParseParamFault(const std::string& text, long long low, long long high, ParamFault& fault)
{
    const auto colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    long long param = 0;
    if (!ParseInt(text.substr(0, colon), low, high, param))
        return false;
    fault.Param = static_cast<int>(param);
    return ParseRate(text.substr(colon + 1), fault.Rate);
}

}   // namespace

bool ParseRate(const std::string& text, FaultRate& rate)
{
    rate = FaultRate{};
    if (text == "always") {
        rate.Probability = 1.0;
        return true;
    }
    if (text == "never")
        return true;
    if (text.rfind("every", 0) == 0) {
        std::string n = text.substr(5);
        if (!n.empty() && (n[0] == ':' || n[0] == '=' || n[0] == ' '))
            n = n.substr(1);
        long long every = 0;
        if (!ParseInt(n, 1, 1000000000, every))
            return false;
        rate.Every = static_cast<unsigned>(every);
        return true;
    }
    return ParseDouble(text, 0.0, 1.0, rate.Probability);
}

bool ParseDeviceOptions(int argc, char** argv, DeviceOptions& o, bool& help, std::string& error)
{
    help = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        auto bad = [&](const std::string& v) {
            error = "bad value for " + arg + ": \"" + v + "\"";
            return false;
        };
        std::string v;
        long long n = 0;
        if (arg == "--help" || arg == "-h") {
            help = true;
            return true;
        } else if (arg == "--tcp" || arg == "--rtu-tcp") {
            if (!value(v))
                return false;
            if (!ParseHostPort(v, o.Host, o.Port))
                return bad(v);
            o.Mode = arg == "--tcp" ? DeviceMode::Tcp : DeviceMode::RtuOverTcp;
        } else if (arg == "--rtu") {
            if (!value(v))
                return false;
            o.Tty = v;
            o.Mode = DeviceMode::Rtu;
        } else if (arg == "--baud") {
            if (!value(v) || !ParseInt(v, 50, 4000000, n))
                return v.empty() ? false : bad(v);
            o.Baud = static_cast<int>(n);
        } else if (arg == "--parity") {
            if (!value(v))
                return false;
            if (v != "N" && v != "E" && v != "O")
                return bad(v);
            o.Parity = v[0];
        } else if (arg == "--stop") {
            if (!value(v))
                return false;
            if (v != "1" && v != "2")
                return bad(v);
            o.StopBits = v[0] - '0';
        } else if (arg == "--unit") {
            if (!value(v))
                return false;
            if (!ParseInt(v, 1, 255, n))
                return bad(v);
            o.Unit = static_cast<int>(n);
        } else if (arg == "--seconds") {
            if (!value(v))
                return false;
            if (!ParseDouble(v, 0.0, 1e7, o.Seconds))
                return bad(v);
        } else if (arg == "--max-requests") {
            if (!value(v))
                return false;
            if (!ParseInt(v, 0, 1000000000000LL, o.MaxRequests))
                return bad(v);
        } else if (arg == "--gap") {
            if (!value(v))
                return false;
            if (!ParseInt(v, 1, 10000, n))
                return bad(v);
            o.GapMs = static_cast<int>(n);
        } else if (arg == "--seed") {
            if (!value(v))
                return false;
            if (!ParseInt(v, 0, 0xFFFFFFFFLL, n))
                return bad(v);
            o.Seed = static_cast<std::uint32_t>(n);
        } else if (arg == "--verbose") {
            o.Verbose = true;
        } else if (arg == "--changing") {
            o.Changing = true;
        } else if (arg == "--unmapped") {
            if (!value(v))
                return false;
            const auto dash = v.find('-');
            long long first = 0, last = 0;
            if (!ParseInt(v.substr(0, dash), 0, 65535, first) ||
                !ParseInt(dash == std::string::npos ? v : v.substr(dash + 1), first, 65535, last))
                return bad(v);
            o.Unmapped.push_back({int(first), int(last)});
        } else if (arg == "--max-read") {
            if (!value(v))
                return false;
            if (!ParseInt(v, 1, 2000, n))
                return bad(v);
            o.MaxRead = static_cast<int>(n);
        } else if (arg == "--drop") {
            if (!value(v))
                return false;
            if (!ParseRate(v, o.Drop))
                return bad(v);
        } else if (arg == "--bad-crc") {
            if (!value(v))
                return false;
            if (!ParseRate(v, o.BadCrc))
                return bad(v);
        } else if (arg == "--exception") {
            ParamFault f;
            if (!value(v))
                return false;
            if (!ParseParamFault(v, 0, 255, f))
                return bad(v);
            o.Exceptions.push_back(f);
        } else if (arg == "--late") {
            if (!value(v))
                return false;
            if (!ParseParamFault(v, 0, 600000, o.Late))
                return bad(v);
        } else if (arg == "--split") {
            if (!value(v))
                return false;
            if (!ParseParamFault(v, 0, 600000, o.Split))
                return bad(v);
        } else if (arg == "--close") {
            if (!value(v))
                return false;
            if (!ParseParamFault(v, 0, 4096, o.Close))
                return bad(v);
        } else if (arg == "--extra") {
            if (!value(v))
                return false;
            if (!ParseParamFault(v, 1, 4096, o.Extra))
                return bad(v);
        } else if (arg == "--echo") {
            // The rate is optional: a bare --echo echoes every request.
            FaultRate r;
            if (i + 1 < argc && ParseRate(argv[i + 1], r)) {
                o.Echo = r;
                ++i;
            } else {
                o.Echo = FaultRate{1.0, 0};
            }
        } else {
            error = "unknown option \"" + arg + "\" (see --help)";
            return false;
        }
    }
    if (o.Mode == DeviceMode::None) {
        error = "give one of --tcp, --rtu or --rtu-tcp (see --help)";
        return false;
    }
    return true;
}

const char* DeviceHelpText()
{
    return R"(wirecheck-device: a simulated Modbus device for testing Modbus masters.

Usage: wirecheck-device LINK [OPTIONS]

Link (one of):
  --tcp HOST:PORT       Modbus TCP server on HOST:PORT (PORT 0: a free port is chosen)
  --rtu TTY             Modbus RTU on a serial line or pseudo-terminal
  --rtu-tcp HOST:PORT   RTU frames (with CRC, no MBAP header) over a TCP server socket
  --baud N              line speed for --rtu (default 9600)
  --parity N|E|O        parity for --rtu (default N)
  --stop 1|2            stop bits for --rtu (default 1)
  --gap MS              silence that ends an RTU frame whose length its function
                        code does not tell (default 20)

Device:
  --unit N              unit identifier / device address, 1..255 (default 1); other
                        units get no answer; on RTU address 0 is a broadcast: writes
                        are applied, nothing is answered
  Holding registers 0..65535; register r starts as (r * 7 + 0x1234) & 0xFFFF
  (register 0 = 0x1234, 1 = 0x123B, 2 = 0x1242, ...).
  Input registers 0..65535; register r is (r * 11 + 0x4321) & 0xFFFF
  (register 0 = 0x4321, 1 = 0x432C, ...).
  Coils 0..65535; coil c starts on when c % 3 = 0 (on, off, off, on, ...).
  Discrete inputs 0..65535; input d is on when d % 5 is 1 or 2 (off, on, on, off, off, ...).
  Writes are kept for the life of the process.
  --changing            every holding or input register a read (3 or 4) asks for
                        moves by 1..4 up or down before the answer, so every value
                        changes at every poll
  --unmapped A-B        reads (1..4) that touch addresses A..B answer exception 2, as
                        a device whose map has holes (repeatable; "A" alone is one)
  --max-read N          reads (1..4) of more than N registers or bits answer
                        exception 3, as a device with a small buffer
  Function codes 1, 2, 3, 4 (read), 5, 6, 15, 16, 22, 23 (write), 8 with sub-function
  0000h (return query data), 17 (report server id: the unit, run indicator FFh and
  "wirecheck-device"), 43/14 (device identification: basic objects 0..2 "Halvard",
  "WRCHK-DEV", "2.0"; regular 3..6; extended 80h..87h, 40 characters each, so the
  extended category takes two answers with "more follows"). Any other code or
  sub-function answers exception 1, a bad count, byte count or value exception 3,
  addresses past 65535 or an unknown object id exception 2.

Faults, decided per request the device handles (RATE is a probability 0..1, "always",
"never", or "every:N" for requests N, 2N, 3N, ...):
  --drop RATE           no answer
  --exception CODE:RATE answer exception CODE (0..255) instead (repeatable)
  --bad-crc RATE        RTU: the answer's CRC is wrong
  --late MS:RATE        the answer goes out MS milliseconds late
  --split MS:RATE       the answer is written in two parts with MS ms between them
  --extra N:RATE        N bytes (0xA5) follow the answer
  --close N:RATE        TCP links: only the answer's first N bytes go out, then the
                        device closes the connection
  --echo [RATE]         RTU: the request is echoed ahead of the answer, as a 2-wire
                        line does (default always)
  --seed S              seed of the random choices (default 1), for repeatable runs

Bounds and output:
  --seconds S           end after S seconds (default: no limit)
  --max-requests N      end after handling N requests (default: no limit)
  --verbose             one line per frame on stderr

On start one line goes to stdout: {"ready":true,"port":P} for the TCP links, or
{"ready":true,"tty":"PATH"} for RTU. At the end (limit, SIGTERM or SIGINT) one JSON
line with the tally: requests (handled, for this unit), valid (normal answers sent
with a sound frame), dropped, bad_crc, exceptions (by code), late, split, extra, closed,
echo, writes (write requests applied), other_unit, broadcast, rx_errors (frames that
failed their checksum or framing), connections.
)";
}

}   // namespace wirecheck
