/*
 * Turns the master's command line into a TCliOptions, supplies the help text and loads the
 * passphrase of a TLS key. ParseCliOptions goes over the arguments once, storing option values as
 * they come and setting bare words aside; checks that need the whole line, such as one link only
 * or TLS needing TCP, follow the loop. The first bare word is the command: field commands go on to
 * ParseFieldCommand, plain register commands are parsed here. ReadKeyPassphrase works on the
 * parsed options, so it has to be called afterwards.
 */
#include "CliOptions.h"
#include "CliListen.h"
#include "HvsCertificates.h"

#include <QFile>

namespace {

// Accepts the number forms the console accepts: 12, 0Ch, $C, 0xC.
bool ParseNumber(QString text, uint64_t maxValue, uint64_t& value)
{
    text = text.trimmed();
    int base = 10;
    // At most one mark is removed, with $ and 0x tested before the trailing h: $C leaves C and 0Ch
    // leaves 0C, both 12 in base 16. Without a mark the text is decimal, so a bare C fails.
    if (text.startsWith(u'$')) {
        text.remove(0, 1);
        base = 16;
    } else if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        text.remove(0, 2);
        base = 16;
    } else if (text.endsWith(u'h', Qt::CaseInsensitive)) {
        text.chop(1);
        base = 16;
    }
    // A lone $, 0x or h leaves nothing to convert.
    if (text.isEmpty())
        return false;
    bool ok = false;
    // value is written even when the result is false, so callers must test the result before using
    // it. maxValue itself is allowed: with 65535, 65535 passes and 65536 fails.
    value = text.toULongLong(&ok, base);
    return ok && value <= maxValue;
}

// Reads HOST, HOST:PORT or [ADDRESS]:PORT. Without a port defaultPort is used, and an explicit
// port 0 is refused. In text without brackets the last colon separates the port, so an IPv6
// address has to be given in brackets. On failure host is untouched or empty, but port may already
// have changed.
bool SplitHostPort(const QString& text, uint16_t defaultPort, std::string& host, uint16_t& port)
{
    QString h = text;
    port = defaultPort;
    const int colon = int(text.lastIndexOf(u':'));
    if (colon > 0 && !text.startsWith(u'[')) {
        uint64_t p = 0;
        if (!ParseNumber(text.mid(colon + 1), 65535, p) || p == 0)
            return false;
        port = uint16_t(p);
        h = text.left(colon);
    } else if (text.startsWith(u'[')) {   // [::1]:502
        const int close = int(text.indexOf(u']'));
        if (close < 0)
            return false;
        // In [::1]:502 the closing bracket is at index 4, so mid(1, 3) gives ::1; the character at
        // 5 must be a colon and the port text starts at 6.
        h = text.mid(1, close - 1);
        if (text.size() > close + 1) {
            uint64_t p = 0;
            if (text.at(close + 1) != u':' || !ParseNumber(text.mid(close + 2), 65535, p) || p == 0)
                return false;
            port = uint16_t(p);
        }
    }
    // A host of blanks only, or an empty pair of brackets, ends up empty here and is refused.
    host = h.trimmed().toStdString();
    return !host.empty();
}

}   // namespace

// Joins the text here with the pieces that the field and listener commands supply, so each piece
// has to end with a line break. The last literal uses the delimiter HELP because its JSON example
// contains a closing parenthesis followed by a quote, which would end a plain raw string. Defaults
// and limits in the text are not derived from the code; change them together with ParseCliOptions.
QString CliHelpText()
{
    return QStringLiteral(R"(Usage: wirecheck-cli LINK [options] COMMAND ARGS...

A Modbus master for scripts and device CI, on the engine of the Wirecheck console.

Commands:
  read START COUNT             read COUNT (1..125) holding registers from START
  write-single REG VALUE       write one holding register
  write-multiple START V...    write 1..123 holding registers from START
)") + FieldHelpCommands() +
           ListenHelpCommands() + QStringLiteral(R"(Numbers may be written as 12, 0Ch, $C or 0xC.

Link (one of):
  --tcp HOST[:PORT]            Modbus TCP (port 502 unless given)
  --rtu-tcp HOST[:PORT]        RTU frames over TCP (port 502 unless given)
  --serial DEVICE              Modbus RTU on a serial device, e.g. /dev/ttyUSB0
  --ascii                      with --serial: Modbus ASCII framing (7 data bits)
Modbus/TCP Security (TLS 1.2 or 1.3, with --tcp):
  --tls                        TLS with certificates (port 802 unless given)
  --ca FILE                    the CA that issued the server's certificate (PEM; required)
  --cert FILE                  the client's certificate (PEM)
  --key FILE                   its private key (PEM)
  --key-pass-file FILE         the key's passphrase, the file's first line
  --server-name NAME           the name the server's certificate must carry (default: HOST)
Serial line (with --serial only; on a TCP link they are usage errors):
  --baud N                     bit rate (9600)
  --parity none|even|odd|mark|space   (none)
  --stop 1|1.5|2               stop bits (1)
  --echo                       the line echoes every written byte (RS-485 adapters)
  --rts                        RS-485 direction control: RTS raised while sending
  --reverse-crc                CRC sent and expected high byte first (also --rtu-tcp)
Exchange:
  --unit N                     device address / unit identifier (1; 0 = broadcast, writes
                               only: sent once, no answer is expected)
  --function N                 send function code N (1..127) in place of the command's own
  --delay MS                   pause before every request (0)
  --timeout MS                 response time-out (1000)
  --connect-timeout MS         TCP connect time-out (5000)
  --retries N                  attempts before an exchange counts as failed (1)
  --retry-delay MS             pause after a failed attempt (100); every failed attempt,
                               whatever its error, is retried up to --retries attempts
  --polls N                    number of polls (1); 0 polls until interrupted (Ctrl+C)
  --interval MS                pause between polls (0)
)") + FieldHelpOptions() +
           QStringLiteral(R"HELP(Output:
  --format trace|json|csv      trace lines as the console logs them (default), JSON lines,
                               or CSV; time stamps are RFC 3339
  --dec                        trace: frame bytes in decimal
  --quiet                      print nothing; the exit status tells the outcome
  --help                       this text

Exit status: with the "error" of a JSON line (and the CSV error column) that gives it
  0  every exchange was valid (a broadcast counts as valid once it was sent)
       {"valid":true,"error":0,"message":""}
  1  at least one exchange got no response (time-out)
       {"valid":false,"error":22,"message":"No response received."}
  2  at least one exchange got an exception response (and none of the above)
       {"valid":false,"error":7,"message":"Illegal data address."}
  3  at least one response was invalid: checksum, address, length, or an answer that does
     not fit the request (an echo that differs, a byte count, a longer answer than asked),
     which is error 3 on every link with what differs in the message
       {"valid":false,"error":11,"message":"Invalid checksum in response."}
       {"valid":false,"error":3,"message":"Improperly formatted response. (echo differs:
        address 0001 sent, 0002 received)"}
  4  the link could not be opened, or it went away during the run (the serial device
     disappeared, or a TCP connection closed and could not be opened again); the run
     ends at once, with the reason on standard error
  64 the command line is wrong
An invalid answer is retried as any other failure, up to --retries attempts (diagnostics
other than return query data, which act on the device, get one).
When several outcomes occur, the lowest non-zero status among them is given.
)HELP");
}

// True means o is ready to run. False means either that help was asked for, with help set and
// message left alone, or an error described in message; the caller has to look at help to tell
// them apart. o may be partly filled in both cases.
bool ParseCliOptions(const QStringList& args, TCliOptions& o, QString& message, bool& help)
{
    help = false;
    InitSettings(o.Link);
    // These follow InitSettings so that they replace what it set; they are the defaults the help
    // text gives for --delay, --timeout and --retries.
    o.Link.TransmitDelay = 0;
    o.Link.ResponseTimeout = 1000;
    o.Link.Retries = 1;
    // Counts link options instead of looking at the stored host or device, so a link given twice
    // is caught even when both are of the same kind.
    int links = 0;
    // Only noted during the loop, because --ascii may come before the --serial it depends on.
    bool ascii = false;
    // Options that mean something on a serial line only, and the CRC option, as given.
    QStringList serialOnly;
    bool reverseCrc = false;
    bool tls = false;
    // Kept as typed, because --tls changes the default port and the text is then split a second
    // time.
    QString tcpText;
    QStringList positional;
    auto fail = [&](const QString& m) {
        message = m;
        return false;
    };

    for (int i = 0; i < args.size(); ++i) {
        const QString a = args[i];
        // Steps i onto the following argument and takes it whatever it looks like, even with
        // leading dashes; judging it is left to each option.
        auto next = [&](QString& v) {
            if (i + 1 >= args.size())
                return false;
            v = args[++i];
            return true;
        };
        // A missing value, a malformed one and one above maxValue all give false, so one message
        // per option is enough. Options that do not allow 0 test for it themselves.
        auto number = [&](uint64_t maxValue, uint64_t& v) {
            QString t;
            return next(t) && ParseNumber(t, maxValue, v);
        };
        uint64_t n = 0;
        QString v;
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            help = true;
            return false;
        } else if (a == QLatin1String("--tcp") || a == QLatin1String("--rtu-tcp")) {
            if (!next(v) || !SplitHostPort(v, ModbusTcpPort, o.Link.Host, o.Link.TcpPort))
                return fail(QStringLiteral("%1 needs HOST[:PORT]").arg(a));
            o.Link.Medium = a == QLatin1String("--tcp") ? mdTcp : mdRtuOverTcp;
            tcpText = v;
            ++links;
        } else if (a == QLatin1String("--tls")) {
            tls = true;
        } else if (a == QLatin1String("--ca") || a == QLatin1String("--cert") || a == QLatin1String("--key") ||
                   a == QLatin1String("--key-pass-file") || a == QLatin1String("--server-name")) {
            // An empty value is refused at once, since the checks after the loop read an empty
            // string as "option not given".
            if (!next(v) || v.trimmed().isEmpty())
                return fail(
                    QStringLiteral("%1 needs %2").arg(a, a == QLatin1String("--server-name") ? "a name" : "a file"));
            const std::string text = v.toStdString();
            if (a == QLatin1String("--ca"))
                o.Link.TlsCaFile = text;
            else if (a == QLatin1String("--cert"))
                o.Link.TlsCertFile = text;
            else if (a == QLatin1String("--key"))
                o.Link.TlsKeyFile = text;
            else if (a == QLatin1String("--server-name"))
                o.Link.TlsServerName = text;
            else
                o.KeyPassFile = v;
        } else if (a == QLatin1String("--serial")) {
            if (!next(v) || v.isEmpty())
                return fail(QStringLiteral("--serial needs a device"));
            o.SerialDevice = v;
            // RTU for the moment; --ascii changes it after the loop.
            o.Link.Medium = mdRtu;
            ++links;
        } else if (a == QLatin1String("--ascii")) {
            ascii = true;
        } else if (a == QLatin1String("--baud")) {
            if (!number(4000000, n) || n == 0)
                return fail(QStringLiteral("--baud needs a bit rate"));
            o.Link.BaudRate = uint32_t(n);
            // The option's name is kept and not just a flag, so the message after the loop can say
            // which option does not suit a TCP link.
            serialOnly << a;
        } else if (a == QLatin1String("--parity")) {
            // The position in this list is what gets stored: none 0, even 1, mark 2, odd 3, space
            // 4. Reordering it to match the message below would change the parity used on the
            // line.
            static const QStringList names = {"none", "even", "mark", "odd", "space"};
            if (!next(v) || !names.contains(v.toLower()))
                return fail(QStringLiteral("--parity takes none, even, odd, mark or space"));
            o.Link.Parity = uint8_t(names.indexOf(v.toLower()));
            serialOnly << a;
        } else if (a == QLatin1String("--stop")) {
            if (!next(v) || (v != QLatin1String("1") && v != QLatin1String("1.5") && v != QLatin1String("2")))
                return fail(QStringLiteral("--stop takes 1, 1.5 or 2"));
            // Stored as a code and not as a number of bits: 1 becomes 0, 1.5 becomes 1 and 2 stays
            // 2.
            o.Link.StopBits = v == QLatin1String("1") ? 0 : v == QLatin1String("1.5") ? 1 : 2;
            serialOnly << a;
        } else if (a == QLatin1String("--echo")) {
            o.Link.Echoback = true;
            serialOnly << a;
        } else if (a == QLatin1String("--rts")) {
            o.Link.RtsMode = 2;
            serialOnly << a;
        } else if (a == QLatin1String("--reverse-crc")) {
            // Added with OR, so option bits that InitSettings may have set are kept.
            o.Link.Options |= OptionBit(moReverseCrc);
            reverseCrc = true;
        } else if (a == QLatin1String("--unit")) {
            // 0 is accepted for now, because the command may not have been read yet; whether a
            // broadcast is allowed is decided at the end.
            if (!number(255, n))
                return fail(QStringLiteral("--unit takes 0..255"));
            o.Unit = uint8_t(n);
        } else if (a == QLatin1String("--function")) {
            if (!number(127, n) || n == 0)
                return fail(QStringLiteral("--function takes 1..127"));
            o.FunctionCode = uint8_t(n);
        } else if (a == QLatin1String("--delay")) {
            if (!number(65535, n))
                return fail(QStringLiteral("--delay takes 0..65535 ms"));
            o.Link.TransmitDelay = uint16_t(n);
        } else if (a == QLatin1String("--timeout")) {
            if (!number(65535, n) || n == 0)
                return fail(QStringLiteral("--timeout takes 1..65535 ms"));
            o.Link.ResponseTimeout = uint16_t(n);
        } else if (a == QLatin1String("--connect-timeout")) {
            if (!number(65535, n) || n == 0)
                return fail(QStringLiteral("--connect-timeout takes 1..65535 ms"));
            o.Link.ConnectTimeout = uint16_t(n);
        } else if (a == QLatin1String("--retries")) {
            // The number counts attempts, the first one included, so 0 would mean sending nothing.
            if (!number(255, n) || n == 0)
                return fail(QStringLiteral("--retries takes 1..255"));
            o.Link.Retries = uint8_t(n);
        } else if (a == QLatin1String("--retry-delay")) {
            if (!number(65535, n))
                return fail(QStringLiteral("--retry-delay takes 0..65535 ms"));
            o.Link.RetryDelay = uint16_t(n);
        } else if (a == QLatin1String("--polls")) {
            if (!number(UINT32_MAX, n))
                return fail(QStringLiteral("--polls takes a count (0 = until interrupted)"));
            o.Polls = uint32_t(n);
        } else if (a == QLatin1String("--interval")) {
            if (!number(UINT32_MAX, n))
                return fail(QStringLiteral("--interval takes milliseconds"));
            o.IntervalMs = uint32_t(n);
        } else if (a == QLatin1String("--format")) {
            if (!next(v))
                return fail(QStringLiteral("--format takes trace, json or csv"));
            if (v == QLatin1String("trace"))
                o.Format = TCliFormat::Trace;
            else if (v == QLatin1String("json"))
                o.Format = TCliFormat::Json;
            else if (v == QLatin1String("csv"))
                o.Format = TCliFormat::Csv;
            else
                return fail(QStringLiteral("--format takes trace, json or csv"));
        } else if (a == QLatin1String("--dec")) {
            o.Hex = false;
        } else if (a == QLatin1String("--quiet")) {
            o.Quiet = true;
        } else if (const int taken = ParseFieldOption(args, i, o.Fields, message)) {
            // taken is 1 or -1 here, since 0 goes on to the next branch. With 1, i already stands
            // on the option's value; with -1, message is already set, so fail is not needed.
            if (taken < 0)
                return false;
        } else if (a.startsWith(QLatin1String("--"))) {
            return fail(QStringLiteral("unknown option %1").arg(a));
        } else if (a.size() > 1 && a.startsWith(u'-') && !a.at(1).isDigit() && a.at(1) != u'.' &&
                   !a.mid(1).startsWith(QLatin1String("inf"), Qt::CaseInsensitive) &&
                   !a.mid(1).startsWith(QLatin1String("nan"), Qt::CaseInsensitive)) {
            // A negative number (or -inf) is a value; anything else after one dash is an option
            // we do not have.
            return fail(QStringLiteral("unknown option %1").arg(a));
        } else {
            // The order is kept, as the first word is the command and the rest are its arguments.
            // -5, -.5 and -inf arrive here too, while something like -x was refused above.
            positional << a;
        }
    }
    // Each link option overwrites Medium, so the checks further down can rely on it only after
    // these two tests have left exactly one link.
    if (links == 0)
        return fail(QStringLiteral("give a link: --tcp, --rtu-tcp or --serial"));
    if (links > 1)
        return fail(QStringLiteral("give one link only: --tcp, --rtu-tcp or --serial"));
    if (IsTcpMedium(o.Link.Medium) && !serialOnly.isEmpty())
        return fail(QStringLiteral("%1 applies to a serial link (--serial) only").arg(serialOnly.first()));
    if (o.Link.Medium == mdTcp && reverseCrc)
        return fail(QStringLiteral("--reverse-crc applies to links with a CRC (--serial, --rtu-tcp) only"));
    const bool tlsFiles = !o.Link.TlsCaFile.empty() || !o.Link.TlsCertFile.empty() || !o.Link.TlsKeyFile.empty() ||
                          !o.Link.TlsServerName.empty() || !o.KeyPassFile.isEmpty();
    // Without this check the link would be opened unencrypted and the given files would go unused
    // without a word.
    if (tlsFiles && !tls)
        return fail(QStringLiteral("--ca, --cert, --key, --key-pass-file and --server-name need --tls"));
    if (tls) {
        if (o.Link.Medium != mdTcp)
            return fail(QStringLiteral("--tls needs --tcp"));
        if (o.Link.TlsCaFile.empty())
            return fail(QStringLiteral("--tls needs --ca FILE: the server's certificate is always checked"));
        // Both empty is accepted and means the client shows no certificate; one without the other
        // is an error.
        if (o.Link.TlsCertFile.empty() != o.Link.TlsKeyFile.empty())
            return fail(QStringLiteral("--cert and --key go together"));
        // Modbus/TCP Security has a port of its own.
        SplitHostPort(tcpText, ModbusTlsPort, o.Link.Host, o.Link.TcpPort);
        // The second split keeps an explicit port: plc:1502 stays at 1502, while plain plc moves
        // to ModbusTlsPort. Its result is not tested because the same text already passed in the
        // loop.
        o.Link.Tls = true;
    }
    // Applied after the TLS and CRC checks, which compare against the medium the link option set,
    // and possible only for the RTU medium that --serial gives.
    if (ascii) {
        if (o.Link.Medium != mdRtu)
            return fail(QStringLiteral("--ascii needs --serial"));
        o.Link.Medium = mdAscii;
    }
    if (positional.isEmpty())
        return fail(QStringLiteral("give a command: read, write-single, write-multiple or another of --help"));
    const QString cmd = positional.takeFirst();
    // Asked first because the register commands can belong to either side: with --type, --order or
    // --base they are field commands, without them they fall through to the 16-bit parsing below.
    if (IsFieldCommand(cmd, o.Fields)) {
        o.Command = TCliCommand::Field;
        if (!ParseFieldCommand(cmd, positional, o.Fields, message))
            return false;
        o.Start = o.Fields.Start;
        // A read count wins when there is one. Otherwise the count comes from the data to write: 3
        // words and no bits give 3.
        o.Count = o.Fields.Count ? o.Fields.Count : uint16_t(std::max(o.Fields.Words.size(), o.Fields.Bits.size()));
        // Possible only now that the command is known. Nobody answers a broadcast, so a command
        // that reads would have nothing to return.
        if (o.Unit == 0 && !FieldCommandWrites(o.Fields))
            return fail(QStringLiteral("--unit 0 is a broadcast, which Modbus allows for writes only"));
        return true;
    }
    uint64_t n = 0;
    std::vector<uint64_t> nums;
    // Every remaining word must be an unsigned 16-bit number, START and COUNT as much as the
    // values, so -1 is refused here although the loop let it through.
    for (const QString& p : positional) {
        if (!ParseNumber(p, 65535, n))
            return fail(QStringLiteral("not a 16-bit number: %1").arg(p));
        nums.push_back(n);
    }
    if (cmd == QLatin1String("read")) {
        // The size is tested first, because nums[1] exists only when there are two numbers.
        if (nums.size() != 2 || nums[1] < 1 || nums[1] > ModbusMaxReadRegisters)
            return fail(QStringLiteral("read takes START COUNT with COUNT 1..%1").arg(ModbusMaxReadRegisters));
        o.Command = TCliCommand::Read;
        o.Start = uint16_t(nums[0]);
        o.Count = uint16_t(nums[1]);
    } else if (cmd == QLatin1String("write-single")) {
        if (nums.size() != 2)
            return fail(QStringLiteral("write-single takes REG VALUE"));
        o.Command = TCliCommand::WriteSingle;
        o.Start = uint16_t(nums[0]);
        o.Values = {uint16_t(nums[1])};
        o.Count = 1;
    } else if (cmd == QLatin1String("write-multiple")) {
        // START is among the numbers too, hence the one on top of the limit: 123 values make 124
        // numbers. The copying below starts at index 1 for the same reason.
        if (nums.size() < 2 || nums.size() > ModbusMaxWriteRegisters + 1)
            return fail(QStringLiteral("write-multiple takes START and 1..%1 values").arg(ModbusMaxWriteRegisters));
        o.Command = TCliCommand::WriteMultiple;
        o.Start = uint16_t(nums[0]);
        for (size_t i = 1; i < nums.size(); ++i)
            o.Values.push_back(uint16_t(nums[i]));
        o.Count = uint16_t(o.Values.size());
    } else {
        return fail(QStringLiteral("unknown command %1").arg(cmd));
    }
    // The range may end exactly at the last address: 65535 with 1 register gives 65536 and passes,
    // 65535 with 2 gives 65537 and is refused.
    if (uint32_t(o.Start) + o.Count > 65536)
        return fail(QStringLiteral("%1 registers from %2 go past the last address 65535").arg(o.Count).arg(o.Start));
    // The broadcast rule again, for the plain commands; the field commands have returned before
    // this point.
    if (o.Unit == 0 && o.Command == TCliCommand::Read)
        return fail(QStringLiteral("--unit 0 is a broadcast, which Modbus allows for writes only"));
    return true;
}

// Puts the passphrase into the link settings, so it has to run before the link is opened. Having
// no passphrase file is not an error and leaves the setting as it was. False means the file could
// not be opened, with the reason on err.
bool ReadKeyPassphrase(TCliOptions& o, QTextStream& err)
{
    if (o.KeyPassFile.isEmpty())
        return true;
    QFile file(o.KeyPassFile);
    if (!file.open(QIODevice::ReadOnly)) {
        err << "wirecheck-cli: cannot read the passphrase file " << o.KeyPassFile << " (" << file.errorString()
            << ")\n";
        return false;
    }
    // A file that others can read draws a warning only; the passphrase is still used.
    if (const QString open = Certificates::ReadableByOthers(o.KeyPassFile); !open.isEmpty())
        err << "wirecheck-cli: warning: the passphrase file " << open << "\n";
    // Only the first line counts, and no more than 4096 bytes of it are read.
    QByteArray line = file.readLine(4096);
    // Takes off LF as well as CRLF, but leaves blanks alone, since a space may belong to the
    // passphrase. An empty first line gives an empty passphrase.
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    o.Link.TlsKeyPassphrase = line.toStdString();
    return true;
}
