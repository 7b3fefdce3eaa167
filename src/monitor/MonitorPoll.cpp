/*
 * Runs one monitor from its definition: it registers a poller with the link service, whose worker
 * reads the block and posts the result back. The result then updates the counts, the row
 * statistics, the traffic and the recording before listeners hear of the poll. Writes go through
 * the same poller and ask for a new poll when done. The worker gets its own copy of the
 * definition, and the read plan is touched only there. Leaving the link clears the poller id, by
 * which late results are known and ignored.
 */
#include "MonitorPoll.h"

#include "HvsSerialTransport.h"
#include "MonitorRequests.h"

#include <QFileInfo>
#include <QTextStream>

#include <cmath>

// The first time sets both ends, whatever MinMs and MaxMs held before. The sum and the count are
// kept, so a mean needs no list of samples.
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
    // A local time would print without its zone; the fixed offset makes the text end in one such
    // as +02:00.
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

// Quotes only where a comma, a quote or a line break asks for it, and doubles inner quotes first:
// 5" pipe becomes "5"" pipe".
QString CsvField(const QString& text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n')) &&
        !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

namespace {

// Chains a job's own taking of frames onto the worker's hooks (which time the response); the
// worker puts its own back after the job. Stamped in UTC: the local zone is asked on the window's
// thread, when a frame is shown.
void TakeFrames(TLinkJobContext& job, std::vector<TTrafficFrame>& frames)
{
    THvsModbus& client = job.Client;
    // Both hooks hold the caller's vector by reference, so it must outlive the job. The hook that
    // was there runs first, so that the response time does not include the copying here.
    auto take = [&frames](THvsModbus_OnData before, bool sent) {
        return [&frames, before = std::move(before), sent](const std::string& frame) {
            if (before)
                before(frame);
            frames.push_back(TTrafficFrame{sent, frame, QDateTime::currentDateTimeUtc()});
        };
    };
    client.OnDataOut = take(client.OnDataOut, true);
    client.OnDataIn = take(client.OnDataIn, false);
}

// One read of the block on the link's worker; what it brought goes back to the monitor, queued.
void PollOnWorker(TLinkJobContext& job, const TPollDefinition& def, TReadPlanner* planner, TMonitor* monitor)
{
    TMonitor::TPollResult result;
    // The start and not the end is kept, so the achieved scan rate does not depend on how long
    // each answer took.
    result.StartedAt = std::chrono::steady_clock::now();
    if (!job.LinkOpen) {
        result.OpenError = job.OpenError;
    } else {
        THvsModbus_Options options;
        InitOptions(options);
        options.Retries = 1;
        TakeFrames(job, result.Frames);
        if (planner) {
            result.Ok = ReadPlanned(job.Client, def, *planner, &options, result.Values, result.Requests);
            // Asked after the read, which gets the planner to change: the monitor hears of the
            // plan as it stands now.
            result.PlannedRequests = uint32_t(planner->Blocks().size());
            result.Maximum = planner->Maximum();
        } else {
            result.Ok = ReadBlock(job.Client, def, &options, result.Values);
        }
        result.Code = job.Client.LastResult;
        result.ResponseMs = job.LastResponseMs();
    }
    job.Post([monitor, result = std::move(result)] { monitor->TakePollResult(result); });
}

}   // namespace

TMonitor::TMonitor(const TPollDefinition& definition, TLinkService& links, QObject* parent)
    : QObject(parent), Def(definition), Links(&links)
{
    connect(Links, &TLinkService::ClaimChanged, this, &TMonitor::ClaimChanged);
}

// The poller's job holds a bare pointer to this monitor, so the poller is removed before the
// object goes.
TMonitor::~TMonitor()
{
    StopRecording();
    Leave();
}

// A blank alias removes the entry instead of storing an empty name.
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
    // Choosing the monitor's own type removes the row's exception, so the row follows that type
    // again.
    if (type == Def.Type)
        Def.RowTypes.remove(address);
    else
        Def.RowTypes[address] = type;
    // The old minimum and maximum were numbers of the other type. The row's statistics begin anew
    // from the last block, with no need to wait for a poll.
    Rows.erase(address);
    if (!Block.empty())
        Apply(Block);
}

// The recording and the poller end before Def changes, as both belong to the old rows and the old
// link. All counts start at zero. A pause by the user stays, and the monitor runs again only if it
// ran before.
void TMonitor::Redefine(const TPollDefinition& definition)
{
    const bool wasStarted = Started;
    StopRecording();
    Leave();
    Def = definition;
    Block.clear();
    Rows.clear();
    IsStale = false;
    StaleReason.clear();
    StaleException = 0;
    ValidCount = ErrorCount = TimeOutCount = 0;
    ResponseTimes = TResponseStats{};
    Polls = 0;
    TrafficRing.Clear();
    LastFailure = TLastError{};
    if (wasStarted)
        Start();
    else
        emit StateChanged();
}

void TMonitor::Start()
{
    StopReason.clear();
    // Looked up before any poller is made, so a missing port shows as the reason for the stop and
    // not as a link that fails at every poll.
    if (Def.Link.IsSerial()) {
        const QString node = ResolveSerialPort(Def.Link.ComPort);
        if (node.isEmpty() || !QFileInfo::exists(node)) {
            Stop(QStringLiteral("Com%1 is not on this system (no such serial port).").arg(Def.Link.ComPort));
            return;
        }
    }
    // An empty text means the definition can run; anything else becomes the stop reason.
    const QString check = Def.Check();
    if (!check.isEmpty()) {
        Stop(check);
        return;
    }
    Started = true;
    // A second start with a poller already there keeps that poller.
    if (!Poller && Links) {
        const THvsModbus_Settings settings = Def.Link.EngineSettings();
        // Kept to compare with the keys the service announces, in State and ClaimChanged.
        Key = TLinkService::KeyOf(settings);
        // The worker reads the block as it was defined at the start; a row's own type only
        // changes how the values read here.
        const TPollDefinition def = Def;
        // A profile's plan lives on the link's worker, which alone reads and teaches it.
        std::shared_ptr<TReadPlanner> planner;
        // Without a profile there is no planner, and PollOnWorker reads the block as one.
        if (!Def.Profile.isEmpty())
            planner = std::make_shared<TReadPlanner>(Def.ReadSpans(), !IsRegisterObject(Def.Object), Def.Limits);
        Planner = planner;
        PlannedRequests = planner ? uint32_t(planner->Blocks().size()) : 0;
        DeviceMaximum = planner ? planner->Maximum() : 0;
        // The interval is capped at 86400000 ms, which is 24 hours. The job holds its own share of
        // the planner, so the plan outlives a Leave for as long as the job does.
        Poller = Links->AddPoller(
            settings, this, std::min<uint32_t>(Def.ScanMs, 86400000),
            [def, planner, self = this](TLinkJobContext& job) { PollOnWorker(job, def, planner.get(), self); },
            Def.Title());
        // A pause set while the monitor was stopped, or kept through Redefine, takes hold here.
        if (UserPaused)
            Links->SetPollerActive(Poller, false);
    }
    emit StateChanged();
}

// Only posts the change, because the planner belongs to the worker. DeviceMaximum stays as it is
// until the next poll's result brings the new value.
void TMonitor::LowerDeviceMaximum(int maximum)
{
    if (!Poller || !Links || !Planner || maximum >= DeviceMaximum)
        return;
    Links->PostToPoller(Poller, [planner = Planner, maximum](TLinkJobContext&) {
        // Compared again on the worker: the plan may have learnt a smaller maximum since the job
        // was posted, and SetMaximum would raise it.
        if (maximum < planner->Maximum())
            planner->SetMaximum(maximum);
    });
}

void TMonitor::Leave()
{
    if (Poller) {
        const TLinkService::TPollerId poller = Poller;
        // Cleared before the removal, so that whatever runs during that call already finds the
        // monitor without a poller.
        Poller = 0;
        Key.clear();
        Planner.reset();
        if (Links)
            Links->RemovePoller(poller);
    }
}

// An open recording is left alone: no rows come while stopped, and a later Start goes on in the
// same file.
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
    // Kept even without a poller, for the next Start to apply.
    UserPaused = paused;
    // Resumed, the poll is due at once.
    if (Poller && Links)
        Links->SetPollerActive(Poller, !paused);
    emit StateChanged();
}

// The order matters: stopped hides a pause, and the user's pause hides the console's.
TMonitorState TMonitor::State() const
{
    if (!Started)
        return TMonitorState::Stopped;
    if (UserPaused)
        return TMonitorState::Paused;
    if (Poller && Links && Links->Claimed(Key))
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
    // Staleness shows only while polling; a stopped or paused monitor names that state instead.
    if (IsStale)
        return QStringLiteral("Stale: ") + StaleLine();
    return QStringLiteral("Polling every %1 ms").arg(Def.ScanMs);
}

QString TMonitor::StaleLine() const
{
    // Exception 2 reads as (exception 02); with 0 nothing is added.
    return StaleReason + (StaleException
                              ? QStringLiteral(" (exception %1)").arg(StaleException, 2, 10, QLatin1Char('0'))
                              : QString());
}

void TMonitor::PollNow()
{
    if (!Started || UserPaused || !Poller || !Links)
        return;
    Links->PollNow(Poller);
}

void TMonitor::ClaimChanged(const QString& key, bool)
{
    // The service announces claims on all links; only one on this monitor's own link changes its
    // state.
    if (Poller && key == Key)
        emit StateChanged();
}

// The values stay on show: the last block is applied again, so each row's minimum and maximum
// restart from what is there now. With Polls at 0 the next poll also sets a new start for the scan
// rate.
void TMonitor::Reset()
{
    ValidCount = ErrorCount = TimeOutCount = 0;
    ResponseTimes = TResponseStats{};
    Polls = 0;
    Rows.clear();
    LastFailure = TLastError{};
    if (!Block.empty())
        Apply(Block);
    emit Polled(!IsStale);
}

double TMonitor::AchievedScanRatio() const
{
    // One poll gives no interval, so there is no ratio before the second.
    if (Polls < 2 || Def.ScanMs == 0)
        return 0;
    const double elapsedMs = std::chrono::duration<double, std::milli>(LastPollAt - FirstPollAt).count();
    if (elapsedMs <= 0)
        return 0;
    // Eleven polls in 20 s are ten intervals, or 0.5 a second; with a scan time of 1000 ms the
    // ratio is 0.5.
    const double achievedHz = double(Polls - 1) * 1000.0 / elapsedMs;
    return achievedHz / (1000.0 / double(Def.ScanMs));
}

std::vector<uint16_t> TMonitor::RowWords(uint16_t address) const
{
    const std::span<const uint16_t> words = Def.RowWordsIn(Block, address);
    return std::vector<uint16_t>(words.begin(), words.end());
}

// Empty means the block holds no words for the row; a dash means there are words that give no
// text.
QString TMonitor::RowText(uint16_t address) const
{
    const std::vector<uint16_t> words = RowWords(address);
    if (words.empty())
        return QString();
    if (const TProfileRow* row = Def.ProfileRow(address)) {
        const QString scaled = ScaledText(*row, words);
        return scaled.isEmpty() ? QStringLiteral("-") : scaled;
    }
    const std::string text = FormatValue(words, Def.RowType(address), Def.Order);
    return text.empty() ? QStringLiteral("-") : QString::fromStdString(text);
}

// Not-a-number stands for a value that cannot be had, and Apply leaves it out of the minimum and
// maximum. Coils and discrete inputs give 0 or 1.
double TMonitor::RowNumber(uint16_t address) const
{
    const std::vector<uint16_t> words = RowWords(address);
    if (const TProfileRow* row = Def.ProfileRow(address)) {
        const auto raw = RawNumber(*row, words);
        return raw ? EngineeringValue(*row, *raw) : std::nan("");
    }
    if (!IsRegisterObject(Def.Object))
        return words.empty() ? std::nan("") : double(words[0] != 0);
    return NumericValue(words, Def.RowType(address), Def.Order);
}

const TRowStats& TMonitor::RowStatistics(uint16_t address) const
{
    // Rows not seen yet share one empty record, so a lookup neither fails nor adds a row to the
    // map.
    static const TRowStats none;
    const auto it = Rows.find(address);
    return it == Rows.end() ? none : it->second;
}

void TMonitor::Apply(const std::vector<uint16_t>& values)
{
    // Stored first, because RowNumber below reads from Block and not from the argument.
    Block = values;
    // The clock in local time asks the time zone each time: read once, and only for a change.
    QDateTime now;
    for (uint16_t address : Def.RowAddresses()) {
        TRowStats& row = Rows[address];
        // Words seen last time are a number already counted in the minimum and maximum.
        const std::span<const uint16_t> seen = Def.RowWordsIn(Block, address);
        // Unchanged rows end here, before any number is formed or limit checked, so a quiet block
        // costs little.
        if (row.Seen && std::equal(seen.begin(), seen.end(), row.Last.begin(), row.Last.end()))
            continue;
        const std::vector<uint16_t> words(seen.begin(), seen.end());
        const double number = RowNumber(address);
        if (const TProfileRow* profile = Def.ProfileRow(address)) {
            // Comes before the first-sight case below, so even a row's first value is checked
            // against its limits.
            const TLimitEvent event = row.Limit.Update(*profile, number);
            if (event != TLimitEvent::None) {
                if (!now.isValid())
                    now = QDateTime::currentDateTime();
                const QString line = Rfc3339(now) + u' ' +
                                     LimitEventText(*profile, event, number, row.Limit.Excursions());
                Events << line;
                // Keeps the latest 1000 events; the oldest goes first.
                if (Events.size() > 1000)
                    Events.removeFirst();
                emit LimitEvent(line);
            }
        }
        // The first value fills the minimum, maximum and last words but is no change: readings of
        // 5, 5 and 7 give one change, minimum 5 and maximum 7.
        if (!row.Seen) {
            row.Seen = true;
            row.Min = row.Max = number;
            row.MinWords = row.MaxWords = row.Last = words;
            continue;
        }
        if (!std::isnan(number)) {
            // A first value that was not a number left Min as one; any real number then replaces
            // it, which a plain comparison would never do.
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
            if (!now.isValid())
                now = QDateTime::currentDateTime();
            ++row.Changes;
            row.LastChange = now;
            row.Last = words;
        }
    }
}

// Block is kept, so the last good values can still be shown beside the reason. StaleException is
// the caller's to set.
void TMonitor::MarkStale(const QString& why)
{
    IsStale = true;
    StaleReason = why;
}

void TMonitor::TakePollResult(const TPollResult& result)
{
    // Stopped meanwhile, or the console's run took the link after this poll: it does not count.
    if (!Started || !Poller || !Links || Links->Claimed(Key))
        return;
    // A link that did not open counts neither as a poll nor as an error or time-out, so the scan
    // rate and the counts speak of real requests only. LinkUnavailable goes first, for it sets the
    // reason that the traffic entry takes.
    if (!result.OpenError.isEmpty()) {
        LinkUnavailable(result.OpenError);
        NoteTraffic(result, StaleReason);
        emit Polled(false);
        return;
    }
    LastPoll = QDateTime::currentDateTime();
    if (Polls == 0)
        FirstPollAt = result.StartedAt;
    LastPollAt = result.StartedAt;
    ++Polls;
    if (!Def.Profile.isEmpty()) {
        LastRequests = result.Requests;
        PlannedRequests = result.PlannedRequests;
        // Compared before DeviceMaximum takes the new value, or a drop would never be seen.
        const bool lowered = result.Maximum > 0 && result.Maximum < DeviceMaximum;
        DeviceMaximum = result.Maximum;
        if (lowered)
            emit DeviceMaximumLowered(DeviceMaximum);
    }
    if (result.Ok) {
        ++ValidCount;
        // A negative time means none was measured and would spoil the minimum.
        if (result.ResponseMs >= 0)
            ResponseTimes.Add(result.ResponseMs);
        IsStale = false;
        StaleReason.clear();
        StaleException = 0;
        // Must come before RecordPoll and the signal, since both the recorded rows and a
        // listener's lookups read the block stored here.
        Apply(result.Values);
        NoteTraffic(result, QString());
    } else {
        const THvsModbus_Error code = result.Code;
        if (code == meNoResponse)
            ++TimeOutCount;
        else
            ++ErrorCount;
        // No engine error and still not Ok: the exchange went through, but the read did not accept
        // the answer.
        MarkStale(code == meNone ? QStringLiteral("The answer did not match the request.")
                                 : QString::fromStdString(ModbusErrorMessage(code)));
        std::string received;
        // The last frame received wins, as it is the one that ended the exchange.
        for (const TTrafficFrame& f : result.Frames)
            if (!f.Sent)
                received = f.Bytes;
        StaleException = ExceptionCodeOf(code, received, Def.Link.EngineSettings().Medium);
        NoteTraffic(result, StaleLine());
    }
    RecordPoll(result.Ok);
    emit Polled(result.Ok);
}

void TMonitor::LinkUnavailable(const QString& why)
{
    MarkStale(QStringLiteral("The link did not open: ") + why);
    // Clears the code of an earlier answer, which StaleLine would otherwise add to this reason.
    StaleException = 0;
    RecordPoll(false);
}

// An empty outcome stands for success. The last failure is left in place by later successes until
// Reset or Redefine clears it.
void TMonitor::NoteTraffic(const TPollResult& result, const QString& outcome)
{
    TTrafficExchange exchange;
    exchange.At = QDateTime::currentDateTimeUtc();
    exchange.Ok = outcome.isEmpty();
    exchange.Outcome = outcome;
    exchange.Frames = result.Frames;
    TrafficRing.Add(std::move(exchange));
    if (!outcome.isEmpty())
        LastFailure.Note(outcome, QDateTime::currentDateTime());
}

// True means only that the write was queued; how it went comes later with WriteFinished. On false
// nothing was sent and why holds the reason.
bool TMonitor::Write(uint16_t address, const QString& text, QString& why)
{
    if (!IsWritable(Def.Object)) {
        why = QStringLiteral("%1 cannot be written.").arg(QString::fromStdString(ObjectTitle(Def.Object)));
        return false;
    }
    if (!Started || !Poller || !Links) {
        why = QStringLiteral("The monitor is not running.");
        return false;
    }
    const TValueType type = Def.RowType(address);
    std::vector<uint16_t> words;
    // A profile's row takes its text in engineering units, so it goes through the scaling instead
    // of the plain type.
    if (Def.ProfileRow(address)) {
        TScaledWrite scaled;
        if (!PrepareWrite(address, text, scaled, why))
            return false;
        words = scaled.Words;
    } else if (!ParseValue(text.toStdString(), type, Def.Order, words)) {
        why = QStringLiteral("\"%1\" is no %2 value.").arg(text, QString::fromStdString(TypeTitle(type)));
        return false;
    }
    // Addresses end at 65535: two words at 65534 just fit, and two at 65535 make 65537 and are
    // refused. The sum is taken in 32 bits, as 16 would wrap.
    if (uint32_t(address) + words.size() > 65536) {
        why = QStringLiteral("The value runs past the last address.");
        return false;
    }
    // A copy for the worker, as the monitor's own may change before the job runs.
    const TPollDefinition def = Def;
    struct TWriteOutcome {
        bool Ok = false;
        QString Text;
        TPollResult Taken;   // its frames
    };
    // Shared by the job, which fills it in, and the completion, which reports it, so it lives
    // until both are done.
    auto outcome = std::make_shared<TWriteOutcome>();
    Links->PostToPoller(
        Poller,
        [def, address, words, outcome](TLinkJobContext& job) {
            if (!job.LinkOpen) {
                outcome->Text = QStringLiteral("The write failed: the link did not open: ") + job.OpenError;
                return;
            }
            THvsModbus_Options options;
            InitOptions(options);
            options.Retries = 1;
            // WriteBlock sets this to the function it used, for the message.
            uint8_t function = 0;
            TakeFrames(job, outcome->Taken.Frames);
            const bool ok = WriteBlock(job.Client, def.Device, def.Object, address, words, def.MultipleWriteForSingle,
                                       &options, function);
            outcome->Ok = ok;
            if (ok)
                outcome->Text = QStringLiteral("Written with function %1.").arg(function);
            else
                outcome->Text = QStringLiteral("The write (function %1) failed: %2")
                                    .arg(function)
                                    .arg(job.Client.LastResult == meNone
                                             ? QStringLiteral("the answer did not match the request.")
                                             : QString::fromStdString(ModbusErrorMessage(job.Client.LastResult)));
        },
        [this, outcome] {
            // A write's frames join the traffic, but the poll counts and the stale state stay as
            // they are.
            NoteTraffic(outcome->Taken, outcome->Ok ? QString() : outcome->Text);
            emit WriteFinished(outcome->Ok, outcome->Text);
            // The table shows what the device holds now.
            PollNow();
        });
    return true;
}

// Checks and scales the text without sending anything; Write sends the words it leaves in write.
bool TMonitor::PrepareWrite(uint16_t address, const QString& text, TScaledWrite& write, QString& why) const
{
    const TProfileRow* row = Def.ProfileRow(address);
    if (!row) {
        why = QStringLiteral("The row has no profile.");
        return false;
    }
    if (!row->Writable) {
        why = QStringLiteral("%1 is not writable in its profile.")
                  .arg(row->Name.isEmpty() ? QStringLiteral("The row") : row->Name);
        return false;
    }
    if (!ScaledWrite(*row, text, write, why)) {
        // The reasons from ScaledWrite get their full stop here, to read like the others.
        why += u'.';
        return false;
    }
    return true;
}

// The running recording ends first, even if the new file then fails to open. A file of that name
// is overwritten.
bool TMonitor::StartRecording(const QString& fileName, QString& why)
{
    StopRecording();
    auto file = std::make_unique<QFile>(fileName);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        why = file->errorString();
        return false;
    }
    // A profile's recording adds its engineering values as a last column.
    file->write(Def.Profile.isEmpty() ? "time,address,raw,value\n" : "time,address,raw,value,scaled\n");
    // Puts the header in the file at once, before the first poll brings rows.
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
    // Taken once, so all rows of one poll carry the same time.
    const QString time = Rfc3339(LastPoll.isValid() ? LastPoll : QDateTime::currentDateTime());
    QByteArray out;
    if (!ok) {
        // The three commas leave address and raw empty, which puts the error text in the value
        // column.
        out += (time + QStringLiteral(",,,") + CsvField(QStringLiteral("error: ") + StaleReason) + u'\n').toUtf8();
    } else {
        for (uint16_t address : Def.RowAddresses()) {
            QStringList raw;
            // Registers are written as four hex digits, so 255 becomes 00FF, and the words of a
            // longer value are parted by spaces. Bits are written as plain numbers.
            for (uint16_t w : RowWords(address))
                raw << (IsRegisterObject(Def.Object) ? QStringLiteral("%1").arg(w, 4, 16, QLatin1Char('0')).toUpper()
                                                     : QString::number(w));
            if (Def.ProfileRow(address)) {
                // With a profile the value column keeps the number by its type, since RowText
                // already gives the scaled text for the last column.
                const std::string typed = FormatValue(RowWords(address), Def.RowType(address), Def.Order);
                out += (time + u',' + QString::fromStdString(AddressText(address, Def.Object, Def.Base)) + u',' +
                        raw.join(u' ') + u',' + CsvField(QString::fromStdString(typed)) + u',' +
                        CsvField(RowText(address)) + u'\n')
                           .toUtf8();
                continue;
            }
            out += (time + u',' + QString::fromStdString(AddressText(address, Def.Object, Def.Base)) + u',' +
                    raw.join(u' ') + u',' + CsvField(RowText(address)) + u'\n')
                       .toUtf8();
        }
    }
    // Rows are buffered, so a full disk may show only at the flush; both results are checked.
    if (Record->write(out) != out.size() || !Record->flush()) {
        // Read before StopRecording, which destroys the file and its error text with it.
        const QString why = Record->errorString();
        StopRecording();
        // Shown as the stale reason until the next good poll clears it.
        MarkStale(QStringLiteral("Recording stopped: ") + why);
    }
}
