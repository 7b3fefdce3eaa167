#include "MonitorPoll.h"

#include "HvsSerialTransport.h"
#include "MonitorLinks.h"
#include "MonitorRequests.h"

#include <QFileInfo>
#include <QTextStream>

#include <cmath>

void TResponseStats::Add(double ms)
{
    if (Count == 0 || ms < MinMs)
        MinMs = ms;
    if (Count == 0 || ms > MaxMs)
        MaxMs = ms;
    SumMs += ms;
    ++Count;
}

QString Rfc3339(const QDateTime& time)
{
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

QString CsvField(const QString& text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n')) &&
        !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

TMonitor::TMonitor(const TPollDefinition& definition, QObject* parent) : QObject(parent), Def(definition)
{
    ScanTimer.setTimerType(Qt::PreciseTimer);
    connect(&ScanTimer, &QTimer::timeout, this, &TMonitor::Tick);
}

TMonitor::~TMonitor()
{
    StopRecording();
    Leave();
}

void TMonitor::SetAlias(uint16_t address, const QString& alias)
{
    if (alias.trimmed().isEmpty())
        Def.Aliases.remove(address);
    else
        Def.Aliases[address] = alias.trimmed();
}

void TMonitor::SetRowType(uint16_t address, TValueType type)
{
    if (!IsRegisterObject(Def.Object) || type == TValueType::Bool)
        return;
    if (type == Def.Type)
        Def.RowTypes.remove(address);
    else
        Def.RowTypes[address] = type;
    Rows.erase(address);
    if (!Block.empty())
        Apply(Block);
}

void TMonitor::Start()
{
    StopReason.clear();
    if (Def.Link.IsSerial()) {
        const QString node = ResolveSerialPort(Def.Link.ComPort);
        if (node.isEmpty() || !QFileInfo::exists(node)) {
            Stop(QStringLiteral("Com%1 is not on this system (no such serial port).").arg(Def.Link.ComPort));
            return;
        }
    }
    const QString check = Def.Check();
    if (!check.isEmpty()) {
        Stop(check);
        return;
    }
    Started = true;
    if (!Link)
        Link = TMonitorLinkPool::Instance().Attach(this, Def.Link);
    ScanTimer.start(int(std::min<uint32_t>(Def.ScanMs, 86400000)));
    if (!UserPaused)
        PollNow();
    emit StateChanged();
}

void TMonitor::Leave()
{
    ScanTimer.stop();
    Due = false;
    if (Link) {
        TMonitorLink* link = Link;
        Link = nullptr;
        TMonitorLinkPool::Instance().Detach(this, link);
    }
}

void TMonitor::Stop(const QString& why)
{
    Started = false;
    StopReason = why;
    Leave();
    emit StateChanged();
}

void TMonitor::SetPaused(bool paused)
{
    if (UserPaused == paused)
        return;
    UserPaused = paused;
    if (paused)
        Due = false;
    else if (Started)
        PollNow();
    emit StateChanged();
}

TMonitorState TMonitor::State() const
{
    if (!Started)
        return TMonitorState::Stopped;
    if (UserPaused)
        return TMonitorState::Paused;
    if (Link && Link->PausedForConsole())
        return TMonitorState::ConsolePaused;
    return TMonitorState::Polling;
}

QString TMonitor::StatusText() const
{
    switch (State()) {
    case TMonitorState::Stopped:
        return StopReason.isEmpty() ? QStringLiteral("Stopped") : QStringLiteral("Stopped: ") + StopReason;
    case TMonitorState::Paused: return QStringLiteral("Paused");
    case TMonitorState::ConsolePaused:
        return QStringLiteral("Paused: the console's Start loop uses this link; polling goes on when it stops");
    case TMonitorState::Polling: break;
    }
    if (IsStale)
        return QStringLiteral("Stale: ") + StaleReason;
    return QStringLiteral("Polling every %1 ms").arg(Def.ScanMs);
}

void TMonitor::Tick()
{
    if (!Started || UserPaused)
        return;
    // A poll still waiting for the link is not asked for twice: each waits for the one before.
    PollNow();
}

void TMonitor::PollNow()
{
    if (!Started || UserPaused || !Link)
        return;
    Due = true;
    Link->Kick();
}

void TMonitor::Reset()
{
    ValidCount = ErrorCount = TimeOutCount = 0;
    ResponseTimes = TResponseStats{};
    Polls = 0;
    Rows.clear();
    if (!Block.empty())
        Apply(Block);
    emit Polled(!IsStale);
}

double TMonitor::AchievedScanRatio() const
{
    if (Polls < 2 || Def.ScanMs == 0)
        return 0;
    const double elapsedMs = std::chrono::duration<double, std::milli>(LastPollAt - FirstPollAt).count();
    if (elapsedMs <= 0)
        return 0;
    const double achievedHz = double(Polls - 1) * 1000.0 / elapsedMs;
    return achievedHz / (1000.0 / double(Def.ScanMs));
}

std::vector<uint16_t> TMonitor::RowWords(uint16_t address) const
{
    if (Block.empty() || address < Def.Start)
        return {};
    const std::size_t at = address - Def.Start;
    const std::size_t n = std::size_t(TypeWords(Def.RowType(address)));
    if (at >= Block.size())
        return {};
    const std::size_t end = std::min(Block.size(), at + n);
    return std::vector<uint16_t>(Block.begin() + long(at), Block.begin() + long(end));
}

QString TMonitor::RowText(uint16_t address) const
{
    const std::vector<uint16_t> words = RowWords(address);
    if (words.empty())
        return QString();
    const std::string text = FormatValue(words, Def.RowType(address), Def.Order);
    return text.empty() ? QStringLiteral("-") : QString::fromStdString(text);
}

double TMonitor::RowNumber(uint16_t address) const
{
    const std::vector<uint16_t> words = RowWords(address);
    if (!IsRegisterObject(Def.Object))
        return words.empty() ? std::nan("") : double(words[0] != 0);
    return NumericValue(words, Def.RowType(address), Def.Order);
}

const TRowStats& TMonitor::RowStatistics(uint16_t address) const
{
    static const TRowStats none;
    const auto it = Rows.find(address);
    return it == Rows.end() ? none : it->second;
}

void TMonitor::Apply(const std::vector<uint16_t>& values)
{
    Block = values;
    const QDateTime now = QDateTime::currentDateTime();
    for (uint16_t address : Def.RowAddresses()) {
        const std::vector<uint16_t> words = RowWords(address);
        TRowStats& row = Rows[address];
        // Words seen last time are a number already counted in the minimum and maximum.
        if (row.Seen && words == row.Last)
            continue;
        const double number = RowNumber(address);
        if (!row.Seen) {
            row.Seen = true;
            row.Min = row.Max = number;
            row.MinWords = row.MaxWords = row.Last = words;
            continue;
        }
        if (!std::isnan(number)) {
            if (std::isnan(row.Min) || number < row.Min) {
                row.Min = number;
                row.MinWords = words;
            }
            if (std::isnan(row.Max) || number > row.Max) {
                row.Max = number;
                row.MaxWords = words;
            }
        }
        if (words != row.Last) {
            ++row.Changes;
            row.LastChange = now;
            row.Last = words;
        }
    }
}

void TMonitor::MarkStale(const QString& why)
{
    IsStale = true;
    StaleReason = why;
}

void TMonitor::PollOn(THvsModbus& client, TMonitorLink& link)
{
    Due = false;
    const TPollDefinition def = Def;
    THvsModbus_Options options;
    InitOptions(options);
    options.Retries = 1;
    std::vector<uint16_t> values;
    QPointer<TMonitor> self(this);
    const auto startedAt = std::chrono::steady_clock::now();
    const bool ok = ReadBlock(client, def, &options, values);
    // The wait ran window events: the monitor may have been closed, stopped or paused by now.
    if (!self || !Started)
        return;
    if (link.PausedForConsole())
        return;
    LastPoll = QDateTime::currentDateTime();
    if (Polls == 0)
        FirstPollAt = startedAt;
    LastPollAt = startedAt;
    ++Polls;
    if (ok) {
        ++ValidCount;
        if (link.LastResponseMs() >= 0)
            ResponseTimes.Add(link.LastResponseMs());
        IsStale = false;
        StaleReason.clear();
        Apply(values);
    } else {
        const THvsModbus_Error code = client.LastResult;
        if (code == meNoResponse)
            ++TimeOutCount;
        else
            ++ErrorCount;
        MarkStale(code == meNone ? QStringLiteral("The answer did not match the request.")
                                 : QString::fromStdString(ModbusErrorMessage(code)));
    }
    RecordPoll(ok);
    emit Polled(ok);
}

void TMonitor::LinkUnavailable(const QString& why)
{
    Due = false;
    MarkStale(QStringLiteral("The link did not open: ") + why);
    RecordPoll(false);
    emit Polled(false);
}

void TMonitor::LinkPauseChanged(bool) { emit StateChanged(); }

bool TMonitor::Write(uint16_t address, const QString& text, QString& why)
{
    if (!IsWritable(Def.Object)) {
        why = QStringLiteral("%1 cannot be written.").arg(QString::fromStdString(ObjectTitle(Def.Object)));
        return false;
    }
    if (!Started || !Link) {
        why = QStringLiteral("The monitor is not running.");
        return false;
    }
    const TValueType type = Def.RowType(address);
    std::vector<uint16_t> words;
    if (!ParseValue(text.toStdString(), type, Def.Order, words)) {
        why = QStringLiteral("\"%1\" is no %2 value.").arg(text, QString::fromStdString(TypeTitle(type)));
        return false;
    }
    if (uint32_t(address) + words.size() > 65536) {
        why = QStringLiteral("The value runs past the last address.");
        return false;
    }
    const TPollDefinition def = Def;
    QPointer<TMonitor> self(this);
    Link->Enqueue(this, [self, def, address, words](THvsModbus& client) {
        THvsModbus_Options options;
        InitOptions(options);
        options.Retries = 1;
        uint8_t function = 0;
        const bool ok = WriteBlock(client, def.Device, def.Object, address, words, def.MultipleWriteForSingle, &options,
                                   function);
        if (!self)
            return;
        QString result;
        if (ok)
            result = QStringLiteral("Written with function %1.").arg(function);
        else
            result = QStringLiteral("The write (function %1) failed: %2")
                         .arg(function)
                         .arg(client.LastResult == meNone
                                  ? QStringLiteral("the answer did not match the request.")
                                  : QString::fromStdString(ModbusErrorMessage(client.LastResult)));
        emit self->WriteFinished(ok, result);
        // The table shows what the device holds now.
        if (self)
            self->PollNow();
    });
    return true;
}

bool TMonitor::StartRecording(const QString& fileName, QString& why)
{
    StopRecording();
    auto file = std::make_unique<QFile>(fileName);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        why = file->errorString();
        return false;
    }
    file->write("time,address,raw,value\n");
    file->flush();
    Record = std::move(file);
    return true;
}

void TMonitor::StopRecording()
{
    if (Record) {
        Record->flush();
        Record->close();
        Record.reset();
    }
}

void TMonitor::RecordPoll(bool ok)
{
    if (!Record)
        return;
    const QString time = Rfc3339(LastPoll.isValid() ? LastPoll : QDateTime::currentDateTime());
    QByteArray out;
    if (!ok) {
        out += (time + QStringLiteral(",,,") + CsvField(QStringLiteral("error: ") + StaleReason) + u'\n').toUtf8();
    } else {
        for (uint16_t address : Def.RowAddresses()) {
            QStringList raw;
            for (uint16_t w : RowWords(address))
                raw << (IsRegisterObject(Def.Object) ? QStringLiteral("%1").arg(w, 4, 16, QLatin1Char('0')).toUpper()
                                                     : QString::number(w));
            out += (time + u',' + QString::fromStdString(AddressText(address, Def.Object, Def.Base)) + u',' +
                    raw.join(u' ') + u',' + CsvField(RowText(address)) + u'\n')
                       .toUtf8();
        }
    }
    if (Record->write(out) != out.size() || !Record->flush()) {
        const QString why = Record->errorString();
        StopRecording();
        MarkStale(QStringLiteral("Recording stopped: ") + why);
    }
}
