// wirecheck-cli decode and listen (see CliListen.h).
#include "CliListen.h"
#include "HvsModbusDecode.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Link options of the master's command line that take a value: skipped when looking for the
// command word.
const QStringList ValueOptions = {
    "--tcp",         "--rtu-tcp",       "--serial", "--baud",    "--parity", "--stop",      "--data-bits",
    "--unit",        "--timeout",       "--delay",  "--ca",      "--cert",   "--key",       "--key-pass-file",
    "--server-name", "--format",        "--medium", "--seconds", "--pcap",   "--read-pcap", "--rtu-over-tcp-port",
    "--tcp-port",    "--answer-timeout"};

// Takes plain decimal only, not the $, 0x and h forms that ParseNumber reads for the master's
// options. 0 is refused because RtuOverTcpPort uses it for "no such port"; 65535 passes and 65536
// does not. port is written only on success, so a failed parse leaves it as it was.
bool ParsePort(const QString& text, uint16_t& port)
{
    bool ok = false;
    const uint value = text.toUInt(&ok);
    if (!ok || value == 0 || value > 65535)
        return false;
    port = uint16_t(value);
    return true;
}

// Ignores case, so RTU and rtu are the same; an unknown name leaves medium untouched and gives
// false.
bool ParseMedium(const QString& text, uint8_t& medium)
{
    const QString t = text.toLower();
    if (t == "rtu")
        medium = mdRtu;
    else if (t == "ascii")
        medium = mdAscii;
    else if (t == "tcp")
        medium = mdTcp;
    else if (t == "rtu-tcp")
        medium = mdRtuOverTcp;
    else
        return false;
    return true;
}

// A direction that is neither sdRequest nor sdAnswer gets the text that names both.
QString DirectionName(TSniffDirection d)
{
    return d == sdRequest ? "request" : d == sdAnswer ? "answer" : "request or answer";
}

// Collects options and hex in one pass, turns the hex into raw bytes, decodes them and prints text
// lines or one JSON object. Options and hex may be mixed in any order, and a repeated option
// overrides the earlier one. Usage errors give 64 before anything goes to out.
int Decode(const QStringList& args, QTextStream& out, QTextStream& err)
{
    // 0xFF stands for "no --medium given" and is replaced by GuessMedium once the bytes are known.
    uint8_t medium = 0xFF;
    TSniffDirection direction = sdUnknown;
    bool json = false;
    QStringList hex;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == "--medium") {
            if (i + 1 >= args.size() || !ParseMedium(args[++i], medium)) {
                err << "wirecheck-cli: --medium takes rtu, ascii, tcp or rtu-tcp\n";
                return 64;
            }
        } else if (a == "--request" || a == "--answer") {
            direction = a == "--request" ? sdRequest : sdAnswer;
        } else if (a == "--format") {
            const QString f = i + 1 < args.size() ? args[++i] : QString();
            if (f != "trace" && f != "json") {
                err << "wirecheck-cli: decode --format takes trace or json\n";
                return 64;
            }
            json = f == "json";
        } else if (a.startsWith("--")) {
            err << "wirecheck-cli: decode does not take " << a << "\n";
            return 64;
        } else {
            hex << a;
        }
    }
    std::string wire, error;
    // The pieces are joined with spaces, so 01 03 00 00 may come as one quoted argument or as
    // four. With no hex at all ParseFrameText is not called, error stays empty and the message
    // ends without a reason.
    if (hex.isEmpty() || !ParseFrameText(hex.join(' ').toStdString(), wire, error)) {
        err << "wirecheck-cli: decode needs a frame as hex digits"
            << (error.empty() ? QString() : QString(": ") + QString::fromStdString(error)) << "\n";
        return 64;
    }
    if (medium == 0xFF)
        medium = GuessMedium(wire);
    const TDecodedFrame frame = DecodeModbusFrame(wire, medium, direction);
    if (json) {
        QJsonArray fields;
        for (const TDecodeField& f : frame.Fields)
            fields.append(QJsonObject{{"name", QString::fromStdString(f.Name)},
                                      {"value", QString::fromStdString(f.Value)},
                                      {"offset", int(f.Offset)},
                                      {"size", int(f.Size)}});
        QJsonObject o{{"medium", QString::fromStdString(MediumName(frame.Medium))},
                      {"direction", DirectionName(frame.Direction)},
                      {"unit", frame.Unit},
                      {"function", frame.Function},
                      {"summary", QString::fromStdString(frame.Summary)},
                      {"fields", fields}};
        // A reader of the JSON can tell a frame that carries no checksum (none) from one whose
        // checksum fails (wrong). The problem member is there only when the decoder reported one,
        // so test for its presence.
        o["checksum"] = frame.HasChecksum ? (frame.ChecksumOk ? "correct" : "wrong") : "none";
        if (!frame.Problem.empty())
            o["problem"] = QString::fromStdString(frame.Problem);
        out << QJsonDocument(o).toJson(QJsonDocument::Compact) << "\n";
    } else {
        for (const std::string& line : DecodedFrameLines(frame))
            out << QString::fromStdString(line) << "\n";
    }
    // A frame without a checksum can still be whole. The fields have been printed by now, so
    // status 3 comes with output, while 64 comes without.
    const bool whole = frame.Problem.empty() && (!frame.HasChecksum || frame.ChecksumOk);
    return whole ? 0 : 3;
}

// Fills o from the arguments and checks combinations only after the loop, so options may stand
// before or after the word listen. On false, message holds the reason and o may be partly filled,
// so the caller must not go on with it.
bool ParseListen(const QStringList& args, TListenOptions& o, QString& message)
{
    bool listenSeen = false;
    const auto fail = [&](const QString& m) {
        message = m;
        return false;
    };
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // Moves i onto the option's value, so the loop does not read that value as an argument of
        // its own. Fails at the end of the list and on an empty value.
        const auto value = [&](QString& v) {
            if (i + 1 >= args.size())
                return false;
            v = args[++i];
            return !v.isEmpty();
        };
        QString v;
        bool ok = false;
        // The word counts once; a second listen ends in the last branch and is refused.
        if (a == "listen" && !listenSeen) {
            listenSeen = true;
        } else if (a == "--serial") {
            if (!value(o.SerialDevice))
                return fail("--serial needs a device");
        } else if (a == "--baud") {
            // ok stays false when the value is missing, so the one test below covers a missing,
            // malformed, zero or too large rate. The other numeric options follow the same
            // pattern.
            o.BaudRate = value(v) ? v.toUInt(&ok) : 0;
            if (!ok || o.BaudRate == 0 || o.BaudRate > 4000000)
                return fail("--baud needs a bit rate");
        } else if (a == "--parity") {
            static const QStringList names = {"none", "even", "odd", "mark", "space"};
            if (!value(v) || !names.contains(v.toLower()))
                return fail("--parity takes none, even, odd, mark or space");
            o.Parity = v.toLower();
        } else if (a == "--stop") {
            if (!value(v) || (v != "1" && v != "1.5" && v != "2"))
                return fail("--stop takes 1, 1.5 or 2");
            o.StopBits = v;
        } else if (a == "--data-bits") {
            const uint bits = value(v) ? v.toUInt(&ok) : 0;
            if (!ok || bits < 7 || bits > 8)
                return fail("--data-bits takes 7 or 8");
            o.DataBits = uint8_t(bits);
        } else if (a == "--ascii") {
            o.Ascii = true;
        } else if (a == "--rts-asserted" || a == "--dtr-asserted" || a == "--kernel-rs485") {
            (a == "--rts-asserted" ? o.RtsAsserted : a == "--dtr-asserted" ? o.DtrAsserted : o.KernelRs485) = true;
        } else if (a == "--seconds") {
            // A missing value becomes -1 and is refused, while 0 passes and sets no time limit.
            o.Seconds = value(v) ? v.toDouble(&ok) : -1;
            if (!ok || o.Seconds < 0)
                return fail("--seconds needs a number of seconds");
        } else if (a == "--format") {
            if (!value(v) || !ParseExchangeFormat(v.toStdString(), o.Format))
                return fail("--format takes trace, json or csv");
        } else if (a == "--pcap") {
            if (!value(o.PcapOut))
                return fail("--pcap needs a file");
        } else if (a == "--read-pcap") {
            if (!value(o.ReadPcap))
                return fail("--read-pcap needs a file");
        } else if (a == "--rtu-over-tcp-port" || a == "--tcp-port") {
            if (!value(v) || !ParsePort(v, a == "--tcp-port" ? o.TcpPort : o.RtuOverTcpPort))
                return fail(a + " needs a port number (1..65535)");
        } else if (a == "--answer-timeout") {
            const uint ms = value(v) ? v.toUInt(&ok) : 0;
            if (!ok || ms == 0)
                return fail("--answer-timeout needs milliseconds");
            // ms is converted before the multiplication, so the product is formed in TSniffMicros
            // and not in uint: 1000 ms give 1000000.
            o.AnswerTimeoutMicros = TSniffMicros(ms) * 1000;
        } else {
            return fail("listen does not take " + a);
        }
    }
    // The two sides are equal when neither source was named or when both were; exactly one must
    // be.
    if (o.ReadPcap.isEmpty() == o.SerialDevice.isEmpty())
        return fail("listen needs either --serial DEVICE or --read-pcap FILE");
    if (!o.ReadPcap.isEmpty() && !o.PcapOut.isEmpty())
        return fail("--pcap writes what a serial port hears; with --read-pcap the file is there already");
    // An explicit --seconds 0 equals the default and passes.
    if (!o.ReadPcap.isEmpty() && o.Seconds > 0)
        return fail("--seconds is for listening on a serial port");
    // 0 means no RTU port and is let through. The default counts too: --rtu-over-tcp-port 502
    // alone is refused, because TcpPort starts at 502.
    if (o.RtuOverTcpPort != 0 && o.RtuOverTcpPort == o.TcpPort)
        return fail("--rtu-over-tcp-port and --tcp-port must differ");
    return true;
}

// Prints the exchanges as ReadCaptureFile hands them over, then the remarks about the file.
// Exchanges go to out and messages to err, so JSON or CSV on out is not mixed with remarks.
int ReadPcap(const TListenOptions& o, QTextStream& out, QTextStream& err)
{
    TCaptureReadOptions read;
    read.TcpPort = o.TcpPort;
    read.RtuOverTcpPort = o.RtuOverTcpPort;
    read.BaudRate = o.BaudRate;
    read.BitsPerCharacter = ListenBitsPerCharacter(o);
    read.AnswerTimeoutMicros = o.AnswerTimeoutMicros;
    TCaptureReadResult result;
    out << QString::fromStdString(ExchangeHeader(o.Format));
    // The callback uses result.Anchor while the file is still being read, so it relies on the
    // anchor being set before the first exchange arrives.
    const bool ok = ReadCaptureFile(o.ReadPcap.toStdString(), read, result, [&](const TSniffExchange& e) {
        out << QString::fromStdString(ExchangeLine(o.Format, e, result.Anchor));
    });
    // Flushed before any message, so that the exchanges come first when both streams go to one
    // terminal. Lines printed before a failure stay printed, even though the status is then 4.
    out.flush();
    if (!ok) {
        err << "wirecheck-cli: " << QString::fromStdString(result.Error) << "\n";
        return 4;
    }
    for (const std::string& note : result.Notes)
        err << "wirecheck-cli: " << QString::fromStdString(note) << "\n";
    if (result.Retransmissions)
        err << "wirecheck-cli: " << result.Retransmissions << " retransmitted segments dropped\n";
    // An empty capture has 0 packets and gets no message. Finding no Modbus traffic is a remark
    // and not a failure, so the status is still 0.
    if (result.Packets > 0 && result.Ignored == result.Packets)
        err << "wirecheck-cli: no packet of the file is Modbus traffic on port " << o.TcpPort
            << (o.RtuOverTcpPort ? QString(" or %1").arg(o.RtuOverTcpPort) : QString()) << "\n";
    return 0;
}

}   // namespace

// Live listening and capture reading both take their figure from here, so they agree. 8 data bits,
// no parity and 1 stop bit give 1 + 8 + 0 + 1 = 10; ASCII with even parity and 2 stop bits gives 1
// + 7 + 1 + 2 = 11.
uint8_t ListenBitsPerCharacter(const TListenOptions& o)
{
    // ASCII counts as 7 data bits whatever --data-bits says; RunLiveListen opens the port by the
    // same rule.
    const int data = o.Ascii ? 7 : o.DataBits;
    const int parity = o.Parity == "none" ? 0 : 1;
    // The sum is in whole bits, so 1.5 stop bits are rounded up to 2.
    const int stop = o.StopBits == "1" ? 1 : 2;
    return uint8_t(1 + data + parity + stop);
}

// Skips options, and also the values of those in ValueOptions; an option not listed there is taken
// as a flag without a value. In "--serial listen read 0 1" the word listen is the device, so the
// command is read and the result is false.
bool IsListenCommand(const QStringList& args)
{
    for (int i = 0; i < args.size(); ++i) {
        if (ValueOptions.contains(args[i])) {
            ++i;
            continue;
        }
        if (args[i].startsWith("--"))
            continue;
        return args[i] == "decode" || args[i] == "listen";
    }
    return false;
}

int RunListenCommand(const QStringList& args, QTextStream& out, QTextStream& err)
{
    const auto decodeAt = args.indexOf("decode");
    // Whichever word comes first decides, so in "listen --pcap decode" the file name does not turn
    // the command into a decode.
    if (decodeAt >= 0 && (args.indexOf("listen") < 0 || decodeAt < args.indexOf("listen"))) {
        // Decode gets everything after the first argument, so the word has to stand at index 0;
        // otherwise decode itself would be passed on as hex.
        if (decodeAt != 0) {
            err << "wirecheck-cli: decode takes no link; write it first: wirecheck-cli decode HEX\n";
            return 64;
        }
        return Decode(args.mid(1), out, err);
    }
    TListenOptions options;
    QString message;
    if (!ParseListen(args, options, message)) {
        err << "wirecheck-cli: " << message << "\nTry 'wirecheck-cli --help'.\n";
        return 64;
    }
    // ParseListen has made sure that exactly one source is set, so without a capture file there is
    // a serial device.
    if (!options.ReadPcap.isEmpty())
        return ReadPcap(options, out, err);
    return RunLiveListen(options, out, err);
}

// CliHelpText sets this text between two others, so it must end with a line break and keep their
// column layout. The defaults and choices it names have to follow TListenOptions and ParseListen.
QString ListenHelpCommands()
{
    return QStringLiteral(R"(  decode [--medium rtu|ascii|tcp|rtu-tcp] [--request|--answer] [--format trace|json] HEX
                               name every field of one frame typed as hex (the medium guessed
                               unless given); exit 3 when its checksum is wrong or it does not
                               decode whole
  listen --read-pcap FILE [--rtu-over-tcp-port N] [--tcp-port N] [--format trace|json|csv]
                               the exchanges of a pcap or pcapng capture of Modbus TCP traffic
                               (or of the listener's own RTU files), paired and timed: one line
                               each, JSON with time, unit, function, request, response,
                               turnaround_ms, status and flags; --answer-timeout MS (1000)
                               makes a request unanswered that long "no answer"; --baud and
                               --parity say the line of a file of RTU or ASCII records
  --serial DEV [--baud N --parity P --stop S] listen [--seconds N] [--format F] [--pcap FILE]
                               listen to a bus another master drives, never writing to it
                               (the port is opened read-only); RTS and DTR are deasserted
                               right after the open unless --rts-asserted or --dtr-asserted
                               say otherwise, or --kernel-rs485 holds the driver at receive
)");
}
