// `wirecheck-cli LINK scan ...` and `scan-registers ...`: the link options are the other
// commands' (parsed by ParseCliOptions); the scan's own options are taken out first.
#include "CliScan.h"
#include "CliOptions.h"
#include "HvsModbusScan.h"
#include "HvsQtTransports.h"
#include "HvsSerialTransport.h"
#include "HvsShared.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <csignal>
#include <set>

namespace {

// The handler only sets this flag, because a signal handler may do little more than write a
// sig_atomic_t. The event pump installed in RunScanCommand reads it and passes it on to stopScan.
volatile std::sig_atomic_t interrupted = 0;
// Handed to ScanUnits, ScanLineSettings and ScanRegisters as their stop flag. It is set from the
// event pump, not from the signal handler, and is not cleared again.
std::atomic<bool> stopScan{false};

void OnSignal(int) { interrupted = 1; }

enum class TScanCommand { Units, Registers };

// What TakeScanOptions collects for either command. Units serves the plain scan and is also copied
// into the sweep's request, so the same probe, range and timing apply at every line setting.
struct TScanOptions {
    TScanCommand Command = TScanCommand::Units;
    THvsScanRequest Units;
    // True once --bauds, --parities or --stops was given. It decides whether RunScanCommand opens
    // the link itself or leaves that to the sweep.
    bool Sweep = false;
    bool SweepAll = false;
    THvsLineSweepRequest Line;
    THvsRegisterScanRequest Registers;
    TCliFormat Format = TCliFormat::Trace;
    // Tells a time-out the user typed from the request's default value; without it RunScanCommand
    // could not know when to put 0 in its place.
    bool TimeoutGiven = false;
};

// Decimal only: "0x10", "-1" and empty text are refused, while blanks around the digits are
// accepted. value is written even on failure, so callers must look at the result first.
bool ParseUnsigned(const QString& text, uint64_t most, uint64_t& value)
{
    bool ok = false;
    value = text.trimmed().toULongLong(&ok, 10);
    return ok && value <= most;
}

// Accepts one unit or a range: "5" gives 5..5 and "1-10" gives 1..10, while "0", "10-1" and
// "1-2-3" are refused. first and last stay untouched on failure.
bool ParseUnitRange(const QString& text, uint8_t& first, uint8_t& last)
{
    const QStringList parts = text.split(u'-');
    uint64_t a = 0, b = 0;
    if (parts.size() == 1 && ParseUnsigned(parts[0], 255, a) && a >= 1) {
        first = last = uint8_t(a);
        return true;
    }
    if (parts.size() != 2 || !ParseUnsigned(parts[0], 255, a) || !ParseUnsigned(parts[1], 255, b) || a < 1 || b < a)
        return false;
    first = uint8_t(a);
    last = uint8_t(b);
    return true;
}

// Empty items are skipped, so "9600,,19200" gives two entries, but a list with nothing in it
// fails. Items reach take trimmed and in lower case, hence "Even" works. The first refused item
// ends the walk; entries taken before it stay in the caller's list, which is harmless as the whole
// command line is then rejected.
bool ParseList(const QString& text, const std::function<bool(const QString&)>& take)
{
    const QStringList items = text.split(u',', Qt::SkipEmptyParts);
    if (items.isEmpty())
        return false;
    for (const QString& item : items)
        if (!take(item.trimmed().toLower()))
            return false;
    return true;
}

// The codes are those the line settings carry in their Parity field, not a running number: even is
// 1 and odd is 3. -1 stands for an unknown name and must be tested before the cast to uint8_t.
int ParityCode(const QString& name)
{
    if (name == "none" || name == "n")
        return 0;
    if (name == "even" || name == "e")
        return 1;
    if (name == "odd" || name == "o")
        return 3;
    return -1;
}

// The reverse of ParityCode, but wider: it also names codes 2 and 4, which --parities does not
// accept. Any other code reads as "none".
QString ParityName(uint8_t parity)
{
    return parity == 1 ? "even" : parity == 3 ? "odd" : parity == 2 ? "mark" : parity == 4 ? "space" : "none";
}

// Takes the scan's own options out of args; what is left is the link's.
bool TakeScanOptions(QStringList& args, TScanOptions& s, QString& message)
{
    QStringList rest;
    QStringList positional;
    bool bauds = false, parities = false, stops = false;
    // Looked up before the loop because --unit means different things to the two commands. In
    // "--unit 5 scan-registers 0 99" the option comes first, and would otherwise go to the link's
    // options instead of the register scan.
    if (args.contains("scan-registers"))
        s.Command = TScanCommand::Registers;
    // Returns false so that an error can be reported and the function left in a single return
    // statement.
    auto fail = [&](const QString& m) {
        message = m;
        return false;
    };
    for (int i = 0; i < args.size(); ++i) {
        const QString a = args[i];
        // Moves the loop's index onto the value, so the value is not examined again as an option
        // or a positional argument. False means the option was the last argument.
        auto next = [&](QString& v) {
            if (i + 1 >= args.size())
                return false;
            v = args[++i];
            return true;
        };
        QString v;
        uint64_t n = 0;
        if (a == "scan" || a == "scan-registers") {
            s.Command = a == "scan" ? TScanCommand::Units : TScanCommand::Registers;
        } else if (a == "--units") {
            if (!next(v) || !ParseUnitRange(v, s.Units.FirstUnit, s.Units.LastUnit))
                return fail("--units takes A-B with 1 <= A <= B <= 255");
        } else if (a == "--probe") {
            if (!next(v) || (v != "read" && v != "server-id" && v != "device-id"))
                return fail("--probe takes read, server-id or device-id");
            s.Units.Probe = v == "read" ? spReadHolding : v == "server-id" ? spServerId : spDeviceId;
        } else if (a == "--address") {
            if (!next(v) || !ParseUnsigned(v, 65535, n))
                return fail("--address takes 0..65535");
            s.Units.ProbeAddress = uint16_t(n);
        } else if (a == "--timeout") {
            if (!next(v) || !ParseUnsigned(v, 65535, n) || n == 0)
                return fail("--timeout takes 1..65535 ms");
            // For scan this is the probe's time-out; for scan-registers RunScanCommand copies it
            // into the link's response time-out.
            s.Units.TimeoutMs = uint16_t(n);
            s.TimeoutGiven = true;
        } else if (a == "--turnaround") {
            if (!next(v) || !ParseUnsigned(v, 10000, n))
                return fail("--turnaround takes 0..10000 ms");
            s.Units.TurnaroundMs = uint16_t(n);
        } else if (a == "--no-identify") {
            s.Units.Identify = false;
        } else if (a == "--bauds") {
            // The given list replaces the request's default rates instead of adding to them, and a
            // repeated --bauds replaces the earlier one. Parities and stop bits work the same way.
            s.Line.BaudRates.clear();
            if (!next(v) || !ParseList(v, [&](const QString& b) {
                    uint64_t rate = 0;
                    if (!ParseUnsigned(b, 4000000, rate) || rate == 0)
                        return false;
                    s.Line.BaudRates.push_back(uint32_t(rate));
                    return true;
                }))
                return fail("--bauds takes bit rates: 9600,19200,...");
            bauds = true;
        } else if (a == "--parities") {
            s.Line.Parities.clear();
            if (!next(v) || !ParseList(v, [&](const QString& p) {
                    const int code = ParityCode(p);
                    if (code < 0)
                        return false;
                    s.Line.Parities.push_back(uint8_t(code));
                    return true;
                }))
                return fail("--parities takes none, even and odd: none,even,odd");
            parities = true;
        } else if (a == "--stops") {
            s.Line.StopBits.clear();
            if (!next(v) || !ParseList(v, [&](const QString& p) {
                    if (p != "1" && p != "2")
                        return false;
                    // Stop bits are stored as codes, 0 for one stop bit and 2 for two. The output
                    // code therefore tests for 2 and prints 1 for anything else.
                    s.Line.StopBits.push_back(p == "1" ? 0 : 2);
                    return true;
                }))
                return fail("--stops takes 1, 2 or 1,2");
            stops = true;
        } else if (a == "--sweep-all") {
            s.SweepAll = true;
        } else if (a == "--format") {
            if (!next(v) || (v != "trace" && v != "json" && v != "csv"))
                return fail("--format takes trace, json or csv");
            s.Format = v == "trace" ? TCliFormat::Trace : v == "json" ? TCliFormat::Json : TCliFormat::Csv;
        } else if (a == "--unit" && s.Command == TScanCommand::Registers) {
            if (!next(v) || !ParseUnsigned(v, 255, n) || n == 0)
                return fail("--unit takes 1..255");
            s.Registers.Unit = uint8_t(n);
        } else if (a == "--table") {
            if (!next(v))
                return fail("--table takes holding, input, coils or discrete");
            if (v == "holding")
                s.Registers.Table = stHolding;
            else if (v == "input")
                s.Registers.Table = stInput;
            else if (v == "coils")
                s.Registers.Table = stCoils;
            else if (v == "discrete")
                s.Registers.Table = stDiscrete;
            else
                return fail("--table takes holding, input, coils or discrete");
        } else if (a == "--block") {
            if (!next(v) || !ParseUnsigned(v, ModbusMaxReadBits, n) || n == 0)
                return fail(QStringLiteral("--block takes 1..%1").arg(ModbusMaxReadBits));
            s.Registers.BlockSize = uint16_t(n);
        } else if (!a.startsWith("-")) {
            // Only arguments that no option has claimed arrive here: START and END for
            // scan-registers. For scan, anything collected is an error after the loop.
            positional << a;
        } else {
            // Unknown options are not judged here; ParseCliOptions sees them next and decides.
            // --help travels the same way.
            rest << a;
            // An option of the link takes its value with it.
            static const QStringList valued = {
                "--tcp",           "--rtu-tcp",         "--serial",  "--ca",     "--cert", "--key",
                "--key-pass-file", "--server-name",     "--baud",    "--parity", "--stop", "--unit",
                "--delay",         "--connect-timeout", "--function"};
            // Without this, the value in "--baud 9600" would count as a positional argument and
            // make scan fail. A new link option that takes a value has to be added to the list.
            // When the value is missing, the option goes on alone.
            if (valued.contains(a) && i + 1 < args.size())
                rest << args[++i];
        }
    }
    // One of the three lists is enough to start a sweep; the lists not given keep the defaults of
    // THvsLineSweepRequest.
    s.Sweep = bauds || parities || stops;
    if (s.Command == TScanCommand::Registers) {
        uint64_t first = 0, last = 0;
        // Both ends belong to the range, so START may equal END to scan a single address.
        if (positional.size() != 2 || !ParseUnsigned(positional[0], 65535, first) ||
            !ParseUnsigned(positional[1], 65535, last) || last < first)
            return fail("scan-registers takes START END (0..65535, START <= END)");
        s.Registers.First = uint16_t(first);
        s.Registers.Last = uint16_t(last);
        if (s.Sweep)
            return fail("--bauds, --parities and --stops belong to scan");
    } else if (!positional.isEmpty()) {
        return fail(QString("scan takes options only, not %1").arg(positional.first()));
    }
    // args changes only on success; after a failure the caller still has its full list.
    args = rest;
    return true;
}

QJsonValue Text(const std::string& s) { return QString::fromStdString(s); }

// A server id is raw bytes, not text, so it is shown as two hexadecimal digits per byte: the bytes
// 1 and 255 become "01FF".
QString ServerIdHex(const std::string& id)
{
    return QString::fromLatin1(QByteArray::fromStdString(id).toHex().toUpper());
}

// Identity, server id and exception are always present, with null for "not known", so a reader can
// rely on the keys. The line setting is added on serial links only. An exception code of 0 means
// there was none.
QJsonObject FindingJson(const THvsScanFinding& f, bool serial)
{
    QJsonObject line{{"unit", f.Unit}, {"kind", ScanKindName(f.Kind)}, {"response_ms", qint64(f.ResponseMs)}};
    line.insert("identity", f.Identity.HasDeviceId
                                ? QJsonValue(QJsonObject{{"vendor", Text(f.Identity.Vendor)},
                                                         {"product_code", Text(f.Identity.ProductCode)},
                                                         {"revision", Text(f.Identity.Revision)}})
                                : QJsonValue());
    line.insert("server_id", f.Identity.HasServerId ? QJsonValue(ServerIdHex(f.Identity.ServerId)) : QJsonValue());
    line.insert("exception", f.ExceptionCode ? QJsonValue(int(f.ExceptionCode)) : QJsonValue());
    if (serial) {
        line.insert("baud", qint64(f.BaudRate));
        line.insert("parity", ParityName(f.Parity));
        line.insert("stop", f.StopBits == 2 ? 2 : 1);
    }
    return line;
}

QString FindingTrace(const THvsScanFinding& f, bool serial)
{
    QString text = QString("Unit %1: %2").arg(f.Unit).arg(QString::fromStdString(ScanKindText(f)));
    // No time is printed for a late or silent unit; the other kinds carry the measured response
    // time.
    if (f.Kind != skLate && f.Kind != skSilent)
        text += QString(", %1 ms").arg(f.ResponseMs);
    if (ScanFound(f.Kind))
        text += ", " + QString::fromStdString(ScanIdentityText(f.Identity));
    if (serial)
        text += QString(" at %1").arg(QString::fromStdString(LineSettingText({f.BaudRate, f.Parity, f.StopBits})));
    return text;
}

// One compact object per line. Qt::endl also flushes, so a program reading through a pipe gets
// each finding as it is made.
void PrintJson(QTextStream& out, const QJsonObject& o)
{
    out << QJsonDocument(o).toJson(QJsonDocument::Compact) << Qt::endl;
}

// A found device outranks everything else: two devices found before the link was lost still give
// 0. With none found, a lost link gives 4, garbled answers 3 and silence 1.
int ExitOf(int found, int garbled, bool linkLost)
{
    if (found > 0)
        return 0;
    if (linkLost)
        return 4;
    return garbled > 0 ? 3 : 1;
}

// Runs either the sweep or the plain scan and brings both to the same counters, which feed the
// common summary and exit status. Trace and JSON findings are printed as they are handed to print;
// CSV is written at the end from the collected list.
int RunUnits(THvsModbus& client, const TCliOptions& o, const TScanOptions& s, QTextStream& out, QTextStream& err)
{
    const bool serial = IsSerialMedium(o.Link.Medium);
    int found = 0, garbled = 0, probed = 0;
    bool everyUnit = false, linkLost = false;
    std::vector<THvsScanFinding> all;
    // Every format collects into all, but only CSV reads it back. That is why CSV prints nothing
    // here.
    const auto print = [&](const THvsScanFinding& f) {
        all.push_back(f);
        if (s.Format == TCliFormat::Json)
            PrintJson(out, FindingJson(f, serial));
        else if (s.Format == TCliFormat::Trace)
            out << FindingTrace(f, serial) << Qt::endl;
    };
    QElapsedTimer clock;
    clock.start();
    if (s.Sweep) {
        THvsLineSweepRequest line = s.Line;
        // The unit range, probe and timing parsed for a plain scan become the work done at each
        // line setting.
        line.Units = s.Units;
        line.SweepAll = s.SweepAll;
        if (s.Format == TCliFormat::Trace)
            out << QString("Line settings: %1 to try, about %2 s at most")
                       .arg(line.BaudRates.size() * line.Parities.size() * line.StopBits.size())
                       .arg((LineSweepEstimateMs(o.Link, line) + 999) / 1000)
                << Qt::endl;
        THvsLineSweepHooks hooks;
        // Called for each trial, this reports progress and counts. Findings are not printed here,
        // because which of them matter is known only when the sweep has ended.
        hooks.OnTrial = [&](const THvsLineTrial& t) {
            if (s.Format == TCliFormat::Trace)
                out << QString::fromStdString(LineSettingText(t.Setting)) << ": "
                    << QString::fromStdString(LineVerdictText(t)) << Qt::endl;
            for (const THvsScanFinding& f : t.Findings)
                if (f.Kind == skGarbled)
                    ++garbled;
            // Counts probes, not distinct units: units 1-10 tried at three settings give 30 in the
            // summary.
            probed += int(std::abs(int(line.Units.LastUnit) - int(line.Units.FirstUnit)) + 1);
        };
        const THvsLineSweepResult r = ScanLineSettings(client, o.Link, line, stopScan, hooks);
        // A unit that answered cleanly at two settings (parity not determined) is one device.
        std::set<int> units;
        // Chooses the trials worth showing. With a confirmed setting that is the trial at this
        // setting; without one, every clean trial. --sweep-all adds each trial that was not
        // silent.
        for (const THvsLineTrial& t : r.Trials)
            if ((r.Confirmed && t.Setting == r.Setting) || (!r.Confirmed && t.Verdict == lvClean) ||
                (s.SweepAll && t.Verdict != lvSilent))
                for (const THvsScanFinding& f : t.Findings)
                    if (f.Kind != skSilent) {
                        print(f);
                        // Printing is wider than counting: findings from a garbled trial may be
                        // shown, but only a device heard at a clean setting raises found.
                        if (ScanFound(f.Kind) && t.Verdict == lvClean)
                            units.insert(f.Unit);
                    }
        found = int(units.size());
        // The line_settings object comes after the findings and before the summary. baud, parity
        // and stop are in it only when the setting was confirmed.
        if (s.Format == TCliFormat::Json) {
            QJsonObject settings{{"confirmed", r.Confirmed}, {"text", Text(r.Text)}};
            if (r.Confirmed) {
                settings.insert("baud", qint64(r.Setting.BaudRate));
                settings.insert("parity", ParityName(r.Setting.Parity));
                settings.insert("stop", r.Setting.StopBits == 2 ? 2 : 1);
            }
            PrintJson(out, {{"line_settings", settings}});
        } else if (s.Format == TCliFormat::Trace) {
            out << QString::fromStdString(r.Text) << Qt::endl;
        }
        // Leaves before the summary and the CSV output, as no setting could be tried on the
        // device.
        if (r.OpenFailed) {
            err << "wirecheck-cli: cannot open " << o.SerialDevice << " at any of the settings\n";
            return 4;
        }
        // A setting that answered only with parity or framing errors is something, not a device.
        for (const THvsLineTrial& t : r.Trials)
            if (t.Verdict == lvGarbled || t.Verdict == lvLineErrors)
                ++garbled;
    } else {
        THvsScanHooks hooks;
        hooks.OnFinding = [&](const THvsScanFinding& f) {
            // A late answer is reported again once it is known to be one.
            if (f.Kind == skLate)
                std::erase_if(all, [&](const THvsScanFinding& g) { return g.Unit == f.Unit; });
            print(f);
        };
        const THvsScanSummary r = ScanUnits(client, s.Units, stopScan, hooks);
        found = r.Found;
        garbled = r.Garbled;
        probed = r.Probed;
        everyUnit = r.EveryUnit;
        linkLost = r.LinkLost;
        if (linkLost)
            err << "wirecheck-cli: the link went away during the scan\n";
    }
    // Stopped before the CSV or summary is written, so the figure covers the scan and not the
    // final output.
    const double seconds = double(clock.elapsed()) / 1000.0;
    if (s.Format == TCliFormat::Csv)
        out << QString::fromStdString(ScanFindingsCsv(all, serial));
    else if (s.Format == TCliFormat::Json)
        PrintJson(out, {{"summary", QJsonObject{{"probed", probed},
                                                {"found", found},
                                                {"every_unit", everyUnit},
                                                {"seconds", qRound(seconds * 1000) / 1000.0}}}});
    else
        out << QString("Probed %1 in %2 s: %3 found%4.")
                   .arg(probed)
                   .arg(seconds, 0, 'f', 1)
                   .arg(found)
                   .arg(everyUnit ? ", one server answers every unit id" : "")
            << Qt::endl;
    return ExitOf(found, garbled, linkLost);
}

// Prints only after ScanRegisters has returned, so a long scan shows nothing until its end. CSV
// gets the ranges alone; trace and JSON add a summary with the largest block accepted and the
// number of exchanges.
int RunRegisters(THvsModbus& client, const TScanOptions& s, QTextStream& out, QTextStream& err)
{
    QElapsedTimer clock;
    clock.start();
    const THvsRegisterScanResult r = ScanRegisters(client, s.Registers, stopScan);
    if (s.Format == TCliFormat::Csv) {
        out << QString::fromStdString(RegisterRangesCsv(s.Registers, r));
    } else {
        for (const THvsRegisterRange& g : r.Ranges) {
            // Both ends are inclusive, hence the + 1. It is kept in an int because the full range
            // 0..65535 counts 65536, one more than 16 bits can hold.
            const int count = int(g.Last) - g.First + 1;
            if (s.Format == TCliFormat::Json)
                PrintJson(out, {{"first", g.First}, {"last", g.Last}, {"count", count}});
            else
                out << QString("%1..%2 (%3)").arg(g.First).arg(g.Last).arg(count) << Qt::endl;
        }
        const double seconds = double(clock.elapsed()) / 1000.0;
        if (s.Format == TCliFormat::Json)
            PrintJson(out, {{"summary", QJsonObject{{"ranges", int(r.Ranges.size())},
                                                    {"largest_block", r.LargestBlock},
                                                    {"exchanges", r.Exchanges},
                                                    {"seconds", qRound(seconds * 1000) / 1000.0}}}});
        else
            out << QString("%1 range(s) answer; the largest block accepted: %2; %3 exchanges in %4 s.")
                       .arg(r.Ranges.size())
                       .arg(r.LargestBlock)
                       .arg(r.Exchanges)
                       .arg(seconds, 0, 'f', 1)
                << Qt::endl;
    }
    // Unlike in ExitOf, a lost link gives 4 even when ranges were found, since the list printed
    // above may then be incomplete.
    if (r.LinkLost) {
        err << "wirecheck-cli: the link went away during the scan\n";
        return 4;
    }
    if (!r.Ranges.empty())
        return 0;
    // With no range at all, silence or no recorded error gives 1; any other last error means
    // something did come back or go wrong, and gives 3.
    return r.LastError == meNoResponse || r.LastError == meNone ? 1 : 3;
}

}   // namespace

// Looks for the word anywhere in the arguments, since link options may stand before the command.
bool IsScanCommand(const QStringList& args) { return args.contains("scan") || args.contains("scan-registers"); }

// The order of the steps matters: scan options are removed first, because ParseCliOptions gets
// what remains; then the link is parsed, the signals, transports and passphrase are prepared, and
// only then is anything opened. Exit status 64 is a wrong command line, 4 a link or key file that
// could not be used; otherwise the scan's own result is returned.
int RunScanCommand(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    QStringList args = arguments;
    TScanOptions s;
    QString message;
    auto usage = [&](const QString& m) {
        err << "wirecheck-cli: " << m << "\nTry 'wirecheck-cli --help'.\n";
        return 64;
    };
    if (!TakeScanOptions(args, s, message))
        return usage(message);
    // The link through the other commands' parser, with a command it accepts.
    TCliOptions o;
    bool help = false;
    // "read 0 1" is there only to satisfy the parser; the command, start and count it leaves in o
    // are not used. Only the link settings, device and key file are.
    if (!ParseCliOptions(args + QStringList{"read", "0", "1"}, o, message, help)) {
        // The parser returns false for --help as well as for errors, so help has to be tested
        // before the message is treated as a usage error.
        if (help) {
            out << CliHelpText() << ScanHelpText();
            return 0;
        }
        return usage(message);
    }
    if (s.Sweep && !IsSerialMedium(o.Link.Medium))
        return usage("--bauds, --parities and --stops sweep a serial line (--serial) only");
    if (!s.TimeoutGiven)
        s.Units.TimeoutMs = 0;   // the arithmetic of the line
    // THvsRegisterScanRequest is given no time-out here, so the user's value goes in through the
    // link settings. This must happen before OpenLink receives them.
    if (s.Command == TScanCommand::Registers && s.TimeoutGiven)
        o.Link.ResponseTimeout = s.Units.TimeoutMs;

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    // Carries Ctrl+C from the handler's flag to the scan. The stop takes effect when the pump next
    // runs, and the scan then returns normally, so results so far are still printed and the link
    // is closed.
    SetEventPump([] {
        QCoreApplication::processEvents();
        if (interrupted)
            stopScan = true;
    });
    InstallQtDebugOutput();
    THvsModbus client;
    client.Transports = QtTransports();
    if (!o.SerialDevice.isEmpty()) {
        const QString device = o.SerialDevice;
        // The link settings name a port by number while the command line gives a device path. The
        // resolver returns that path for any number, so the 1 below merely has to be a port
        // number. The path is captured by value and does not depend on o.
        SetSerialPortResolver([device](int) { return device; });
        o.Link.ComPort = 1;
    }
    // Must come before the link is opened, as it puts the passphrase into o.Link. It reports its
    // own failure on err, so nothing is added here.
    if (!ReadKeyPassphrase(o, err))
        return 4;
    // A sweep is left out because ScanLineSettings opens the line itself, once for each setting,
    // and reports through OpenFailed when none could be opened.
    if (!(s.Command == TScanCommand::Units && s.Sweep) && !OpenLink(client, o.Link)) {
        const QString why = QString::fromStdString(client.LastOpenError);
        if (IsTcpMedium(o.Link.Medium))
            err << "wirecheck-cli: cannot connect to " << QString::fromStdString(o.Link.Host) << ":" << o.Link.TcpPort;
        else
            err << "wirecheck-cli: cannot open " << o.SerialDevice;
        if (!why.isEmpty())
            err << " (" << why << ")";
        err << "\n";
        return 4;
    }
    const int status = s.Command == TScanCommand::Units ? RunUnits(client, o, s, out, err)
                                                        : RunRegisters(client, s, out, err);
    // Reached by every scan that ran, including one that was interrupted or lost its link.
    CloseLink(client);
    return status;
}

// Printed straight after CliHelpText. The raw string starts with a line break, which sets this
// section off from the text before it. The exit codes listed must agree with ExitOf, RunRegisters
// and RunScanCommand.
QString ScanHelpText()
{
    return QStringLiteral(R"(
Scanning:
  scan [--units A-B] [--probe read|server-id|device-id] [--timeout MS] [--format trace|json|csv]
                               probe every unit of A-B (1-247) once, no retry: read one holding
                               register (--address N, 0), report server id (17), or read device
                               identification (43/14). Each answering unit is identified
                               (43/14 basic objects, else 17); --no-identify leaves that out.
                               A server that answers every unit id alike is one finding.
  scan --bauds LIST --parities LIST --stops LIST ...
                               serial only: open the line at each setting (bit rates such as
                               1200,9600,19200; none,even,odd; 1,2) with parity checking on,
                               probe the units, and after the first bit rate that answers try
                               its other parities and stop bits; --sweep-all tries every one
  scan-registers --unit N --table holding|input|coils|discrete START END [--block N]
                               the address ranges of one table that answer, read in blocks
                               (split on exception 02, smaller blocks on 03)
  --timeout MS                 the probe's time-out; default: the probe and its answer on the
                               wire at the line's speed + 16 ms (USB adapters) + --turnaround
                               (20 ms, the device's thinking time) + 2 ms
  JSON lines: one per finding {"unit", "kind" (device, every-unit, gateway-empty, garbled,
  late), "response_ms", "identity" (vendor, product_code, revision, or null), "server_id"
  (hexadecimal or null), "exception", and on serial "baud", "parity", "stop"}; a sweep adds
  {"line_settings": {...}}; last {"summary": {"probed", "found", "every_unit", "seconds"}}.
  Scan exit status: 0 a device was found, 1 nothing answered (a gateway's 0Ah/0Bh counts
  as nothing), 3 only garbled answers came, 4 the link could not be opened or went away,
  64 the command line is wrong.
)");
}
