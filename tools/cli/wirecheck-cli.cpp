// wirecheck-cli: the console's engine as a command-line Modbus master for scripts and device CI.
#include "CliListen.h"
#include "CliOptions.h"
#include "CliScan.h"
#include "HvsModbus.h"
#include "HvsQtTransports.h"
#include "HvsSerialTransport.h"
#include "HvsShared.h"
#include "HvsTlsTransport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <csignal>
#include <cstdio>
#include <optional>

namespace {

volatile std::sig_atomic_t interrupted = 0;
bool stopFlag = false;

void OnSignal(int) { interrupted = 1; }

// RFC 3339 with the local offset.
QString Stamp()
{
    const QDateTime now = QDateTime::currentDateTime();
    return now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

// Upper-case hexadecimal digits, zero-padded to width.
QString HexDigits(unsigned value, int width)
{
    return QString::number(value, 16).toUpper().rightJustified(width, QLatin1Char('0'));
}

QString FrameBytes(const std::string& frame, bool hex)
{
    QString out;
    for (unsigned char c : frame) {
        if (hex)
            out += QStringLiteral("[%1h] ").arg(HexDigits(c, 2));
        else
            out += QStringLiteral("[%1d] ").arg(c, 3, 10, QLatin1Char('0'));
    }
    return out.trimmed();
}

// Exit classes, lowest wins when several occur.
int ExitClassOf(THvsModbus_Error e)
{
    switch (e) {
    case meNone: return 3;   // the exchange passed but the operation's own check did not
    case meNoResponse: return 1;
    case meIllegalFunction:
    case meIllegalAddress:
    case meIllegalValue:
    case meDeviceFailure:
    case meDeviceBusy:
    case meNak:
    case meMemoryParity:
    case meGatewayPath:
    case meGatewayTarget:
    case meUnknownException: return 2;
    default: return 3;
    }
}

QString CommandName(const TCliOptions& o)
{
    switch (o.Command) {
    case TCliCommand::Read: return QStringLiteral("read");
    case TCliCommand::WriteSingle: return QStringLiteral("write-single");
    case TCliCommand::WriteMultiple: return QStringLiteral("write-multiple");
    case TCliCommand::Field: return FieldCommandName(o.Fields);
    }
    return {};
}

// A negative zero as the number -0.0 (JSON readers take -0 for the integer 0), keeping the sign
// as the trace and CSV do.
QByteArray KeepNegativeZero(QByteArray json) { return json.replace(R"("\u0001-0.0")", "-0.0"); }

QString CsvField(const QString& s)
{
    if (!s.contains(u',') && !s.contains(u'"') && !s.contains(u'\n'))
        return s;
    return u'"' + QString(s).replace(u'"', QLatin1String("\"\"")) + u'"';
}

}   // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);

    if (IsScanCommand(app.arguments().mid(1)))
        return RunScanCommand(app.arguments().mid(1), out, err);
    if (IsListenCommand(app.arguments().mid(1)))
        return RunListenCommand(app.arguments().mid(1), out, err);

    TCliOptions o;
    QString message;
    bool help = false;
    if (!ParseCliOptions(app.arguments().mid(1), o, message, help)) {
        if (help) {
            out << CliHelpText() << ScanHelpText();
            return 0;
        }
        err << "wirecheck-cli: " << message << "\nTry 'wirecheck-cli --help'.\n";
        return 64;
    }

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    // The engine's waits pump events; the pump also notices an interrupt and raises the abort flag.
    SetEventPump([] {
        QCoreApplication::processEvents();
        if (interrupted)
            stopFlag = true;
    });
    InstallQtDebugOutput();

    THvsModbus client;
    client.Transports = QtTransports();
    if (!o.SerialDevice.isEmpty()) {
        const QString device = o.SerialDevice;
        SetSerialPortResolver([device](int) { return device; });
        o.Link.ComPort = 1;
    }

    const bool trace = o.Format == TCliFormat::Trace && !o.Quiet;
    // Only writes are broadcast (a read to unit 0 is a usage error); nothing answers them.
    const bool broadcast = o.Unit == 0;
    QElapsedTimer clock;
    std::optional<qint64> writtenAt;
    double responseMs = -1;
    client.OnDataOut = [&](const std::string& frame) {
        writtenAt = clock.nsecsElapsed();
        if (trace)
            out << Stamp() << ": -> " << FrameBytes(frame, o.Hex) << Qt::endl;
    };
    client.OnDataIn = [&](const std::string& frame) {
        if (writtenAt)
            responseMs = double(clock.nsecsElapsed() - *writtenAt) / 1e6;
        if (trace)
            out << Stamp() << ": <- " << FrameBytes(frame, o.Hex) << Qt::endl;
    };
    // Whether the exchange's failure was put to the hook (and so traced) in this poll.
    bool asked = false;
    client.OnError = [&](THvsModbus_Error code, const std::string& text, bool, THvsModbus_ErrorAction& action) {
        asked = true;
        if (trace && !(broadcast && code == meNoResponse))
            out << Stamp() << ": Error > " << QString::fromStdString(text) << Qt::endl;
        action = eaAbort;
    };
    clock.start();

    if (!ReadKeyPassphrase(o, err))
        return 4;

    if (!OpenLink(client, o.Link)) {
        QString why = QString::fromStdString(client.LastOpenError);
        if (IsTcpMedium(o.Link.Medium))
            err << "wirecheck-cli: cannot connect to " << QString::fromStdString(o.Link.Host) << ":" << o.Link.TcpPort;
        else
            err << "wirecheck-cli: cannot open " << o.SerialDevice;
        if (!why.isEmpty())
            err << " (" << why << ")";
        err << "\n";
        return 4;
    }

    const THvsTlsSession tls = client.TcpClient ? client.TcpClient->TlsSession() : THvsTlsSession{};
    if (!tls.KeyWarning.empty())
        err << "wirecheck-cli: warning: " << QString::fromStdString(tls.KeyWarning) << "\n";
    if (trace && !tls.Version.empty())
        out << Stamp() << ": " << QString::fromStdString(TlsSessionLine(tls)) << Qt::endl;

    if (o.Format == TCliFormat::Csv && !o.Quiet)
        out << "time,poll,command,unit,start,count,valid,error,message,response_ms,values\n";

    THvsModbus_Options options;
    InitOptions(options);
    options.AbortFlag = &stopFlag;
    // Every failed attempt is retried, whatever its error, up to --retries attempts; a broadcast
    // goes out once.
    options.RetryEveryError = true;
    if (broadcast)
        options.Retries = 1;
    options.FunctionCode = o.FunctionCode;
    int exitStatus = 0;
    std::vector<uint16_t> values(o.Count);

    for (uint32_t poll = 1; (o.Polls == 0 || poll <= o.Polls) && !stopFlag && !interrupted; ++poll) {
        writtenAt.reset();
        responseMs = -1;
        asked = false;
        bool ok = false;
        TCliFieldResult field;
        switch (o.Command) {
        case TCliCommand::Read: ok = ReadHoldingRegisters(client, o.Unit, o.Start, &options, values); break;
        case TCliCommand::WriteSingle: ok = WriteSingleRegister(client, o.Unit, o.Start, &options, o.Values[0]); break;
        case TCliCommand::WriteMultiple:
            ok = WriteMultipleRegisters(client, o.Unit, o.Start, &options, o.Values);
            break;
        case TCliCommand::Field: ok = RunFieldCommand(client, o.Unit, o.Fields, &options, field); break;
        }
        if (stopFlag && !ok && client.LastResult == meNone)
            break;   // interrupted before the write: not an outcome
        // A broadcast gets no answer by design: once written it is sent, neither valid nor failed.
        const bool sent = broadcast && !ok && client.LastResult == meNoResponse && writtenAt.has_value();
        // An answer that passed the exchange but not what the operation asks of a sequence of them
        // (a device identification that names an object already read) is improperly formatted too.
        const THvsModbus_Error code = ok || sent                    ? meNone
                                      : client.LastResult == meNone ? meBadFormat
                                                                    : client.LastResult;
        if (!ok && !sent) {
            const int cls = ExitClassOf(code);
            exitStatus = exitStatus == 0 ? cls : std::min(exitStatus, cls);
        }
        const QString transport = QString::fromStdString(client.LastTransportDetail);
        const std::string detail = client.LastResult == meNone ? std::string("the answers do not fit the request")
                                                               : client.LastAnswerDetail;
        const QString text = sent ? QStringLiteral("Broadcast sent; no answer is expected.")
                             : ok ? QString()
                                  : QString::fromStdString(ModbusErrorMessage(code, detail));
        const std::vector<uint16_t>& shown = o.Command == TCliCommand::Read ? values : o.Values;
        if (trace && !transport.isEmpty())
            out << Stamp() << ": Link > " << transport << Qt::endl;
        if (o.Quiet) {
        } else if (o.Format == TCliFormat::Json) {
            QJsonObject line{{"time", Stamp()}, {"poll", qint64(poll)}, {"command", CommandName(o)},
                             {"unit", o.Unit},  {"start", o.Start},     {"count", o.Count},
                             {"valid", ok},     {"error", int(code)},   {"message", text}};
            line.insert("response_ms", responseMs >= 0 ? QJsonValue(responseMs) : QJsonValue());
            if (broadcast)
                line.insert("broadcast", true);
            if (!transport.isEmpty())
                line.insert("transport", transport);
            if (poll == 1 && !tls.Version.empty())
                line.insert("tls", QJsonObject{{"version", QString::fromStdString(tls.Version)},
                                               {"cipher", QString::fromStdString(tls.Cipher)},
                                               {"peer_subject", QString::fromStdString(tls.PeerSubject)},
                                               {"peer_expiry", QString::fromStdString(tls.PeerExpiry)},
                                               {"handshake_ms", tls.HandshakeMs}});
            if (o.Command == TCliCommand::Field) {
                AddFieldJson(line, o.Fields, field, ok);
            } else {
                // The members the typed forms print, in the protocol's base.
                line.insert("address", o.Start);
                if (ok || o.Command != TCliCommand::Read) {
                    QJsonArray a;
                    for (uint16_t v : shown)
                        a.append(int(v));
                    line.insert("registers", a);
                    line.insert("values", a);
                }
            }
            out << KeepNegativeZero(QJsonDocument(line).toJson(QJsonDocument::Compact)) << Qt::endl;
        } else if (o.Format == TCliFormat::Csv) {
            QStringList vs;
            if (o.Command == TCliCommand::Field)
                vs << FieldCsvValues(o.Fields, field, ok);
            else if (ok || o.Command != TCliCommand::Read)
                for (uint16_t v : shown)
                    vs << QString::number(v);
            const QString start = o.Command == TCliCommand::Field ? FieldStartText(o.Fields) : QString::number(o.Start);
            out << Stamp() << ',' << poll << ',' << CommandName(o) << ',' << o.Unit << ',' << start << ',' << o.Count
                << ',' << (ok ? "1" : "0") << ',' << int(code) << ',' << CsvField(text) << ','
                << (responseMs >= 0 ? QString::number(responseMs, 'f', 3) : QString()) << ',' << CsvField(vs.join(u' '))
                << Qt::endl;
        } else if (sent) {
            out << Stamp() << ": Broadcast > sent to every device; no answer is expected." << Qt::endl;
        } else if (o.Command == TCliCommand::Field) {
            for (const QString& l : FieldTraceLines(o.Fields, field, ok))
                out << Stamp() << ": " << l << Qt::endl;
            if (!ok && !asked)
                out << Stamp() << ": Error > " << text << Qt::endl;
        } else if (ok && o.Command == TCliCommand::Read) {
            for (uint16_t i = 0; i < o.Count; ++i)
                out << Stamp() << ": Register " << (o.Start + i) << " = " << values[i]
                    << QStringLiteral(" (%1h)").arg(HexDigits(values[i], 4)) << Qt::endl;
        } else if (!ok && !asked) {
            out << Stamp() << ": Error > " << text << Qt::endl;
        }
        // A link that has gone ends the run at once: a serial device that disappeared, or a TCP
        // connection that closed and cannot be opened again.
        if ((o.Polls == 0 || poll < o.Polls) && !stopFlag && !LinkUsable(client)) {
            QString why;
            if (IsSerialMedium(o.Link.Medium)) {
                why = client.SerialPort ? QString::fromStdString(client.SerialPort->LastError()) : QString();
            } else if (!OpenLink(client, o.Link)) {
                why = QString::fromStdString(client.LastOpenError);
            }
            if (!LinkUsable(client)) {
                err << "wirecheck-cli: the link went away";
                if (!why.isEmpty())
                    err << " (" << why << ")";
                err << "\n";
                CloseLink(client);
                return 4;
            }
        }
        if (o.Polls == 0 || poll < o.Polls)
            for (uint32_t left = o.IntervalMs; left > 0 && !stopFlag;) {
                const uint16_t slice = uint16_t(std::min<uint32_t>(left, 50000));
                Delay(slice, &stopFlag);
                left -= slice;
            }
    }
    CloseLink(client);
    return exitStatus;
}
