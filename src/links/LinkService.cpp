/*
 * Hands jobs and polls from the GUI thread to one worker thread per link and brings their results
 * back. A call finds or starts the link by its key, stores the work in the link's state under that
 * state's Lock and wakes the worker; what the worker has to say returns through Deliver and is run
 * by DrainInbox. LinkMap, PollerMap, Retiring and ClaimKey have no lock, so they belong to the GUI
 * thread alone. A link with nothing left to do moves from LinkMap to Retiring until its thread has
 * ended.
 */
#include "LinkService.h"

#include "HvsQtTransports.h"
#include "HvsSerialTransport.h"
#include "HvsShared.h"
#include "HvsTcpTransport.h"
#include "LinkWorker.h"

#include <QDeadlineTimer>

#include <chrono>

namespace {

// Small: a worker runs the engine's plain calls and the transports, nothing deep.
constexpr uint WorkerStackBytes = 512 * 1024;

// Three and a half characters of eleven bits: the quiet that ends a frame on a serial line.
uint32_t LineSilenceMs(const THvsModbus_Settings& s)
{
    // Network links have no such quiet, and a zero baud rate would divide by zero below.
    if (!IsSerialMedium(s.Medium) || s.BaudRate == 0)
        return 0;
    // Both sides are scaled by ten to keep 3.5 in integers, and the result is rounded up: at 9600
    // baud 385000 / 96000 is 4.01 and gives 5 ms.
    return uint32_t((35u * 11u * 1000u + 10u * s.BaudRate - 1) / (10u * s.BaudRate));
}

}   // namespace

TLinkJobContext::TLinkJobContext(THvsModbus& client, TLinkState& link, std::shared_ptr<TLinkJobState> job)
    : Client(client), Link(link), Job(std::move(job))
{}

// Folds the job's own stop and the link's stop into AnyStop, so engine waits that watch that one
// flag end too. It only ever sets the flag; RunOne gives it its starting value.
bool TLinkJobContext::StopRequested() const
{
    const bool stop = Job->StopAsked.load() || Link.StopAll.load();
    if (stop)
        Job->AnyStop = true;
    return stop;
}

// Brought up to date once before it is handed out; later stops reach it because Stop, Claim and
// Shutdown write AnyStop of the running job themselves.
const std::atomic<bool>& TLinkJobContext::StopFlag() const
{
    StopRequested();
    return Job->AnyStop;
}

double TLinkJobContext::LastResponseMs() const { return Link.ResponseMs.load(); }

// The receiver is tested when the call runs on the GUI thread, not when it is posted; the captured
// job keeps the guarded pointer alive until then.
void TLinkJobContext::Post(std::function<void()> fn) const
{
    Link.PostToGui([job = Job, fn = std::move(fn)] {
        if (job->Receiver)
            fn();
    });
}

// Does not take the job off the queue: one that has not started still runs and finds the stop set.
// StopAsked lasts until then, since RunOne sets AnyStop afresh from it; AnyStop is for a job
// already running.
void TLinkJobHandle::Stop()
{
    if (State) {
        State->StopAsked = true;
        State->AnyStop = true;
    }
}

// An empty handle, such as Post returns after the close, counts as finished.
bool TLinkJobHandle::Finished() const { return !State || State->Ended.load(); }

TLinkService::TLinkService(QObject* parent) : QObject(parent), Transports(QtTransports()) {}

TLinkService::~TLinkService() { Shutdown(); }

void TLinkService::SetTransports(THvsTransportFactory factory) { Transports = std::move(factory); }

// Two port numbers that resolve to one device give one key and so share one worker.
QString TLinkService::KeyOf(const THvsModbus_Settings& s)
{
    if (IsSerialMedium(s.Medium)) {
        const QString node = ResolveSerialPort(s.ComPort);
        return QStringLiteral("serial:") + (node.isEmpty() ? QStringLiteral("Com%1").arg(s.ComPort) : node);
    }
    // TLS is part of the key: a plain and a secured link to one port are two connections, each
    // with its own settings.
    return QStringLiteral("tcp:%1:%2:%3%4")
        .arg(QString::fromStdString(s.Host).trimmed())
        .arg(s.TcpPort)
        .arg(s.Medium)
        .arg(s.Tls ? QStringLiteral(":tls") : QString());
}

// A serial port shows its number and, when known, its device, as in "RTU Com1 (/dev/ttyUSB0)
// 19200".
QString TLinkService::TextOf(const THvsModbus_Settings& s)
{
    if (IsSerialMedium(s.Medium)) {
        const QString node = ResolveSerialPort(s.ComPort);
        return QStringLiteral("%1 Com%2%3 %4")
            .arg(s.Medium == mdAscii ? QStringLiteral("ASCII") : QStringLiteral("RTU"))
            .arg(s.ComPort)
            .arg(node.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(node))
            .arg(s.BaudRate);
    }
    const QString medium = s.Medium == mdRtuOverTcp ? QStringLiteral("RTU over TCP")
                           : s.Tls                  ? QStringLiteral("Modbus/TCP Security")
                                                    : QStringLiteral("Modbus TCP");
    // The two-argument form fills both places in one pass, so a percent sign in the host is not
    // taken for a place marker.
    return QStringLiteral("%1 %2").arg(medium, HostPortText(QString::fromStdString(s.Host), s.TcpPort));
}

// The settings count only when the link is made: a later caller with the same key gets the
// existing link with the settings of the first.
std::shared_ptr<TLinkState> TLinkService::LinkFor(const THvsModbus_Settings& settings)
{
    const QString key = KeyOf(settings);
    auto& slot = LinkMap[key];
    if (slot)
        return slot;
    auto link = std::make_shared<TLinkState>(key, settings, Transports, this);
    if (IsSerialMedium(settings.Medium))
        link->SerialNode = ResolveSerialPort(settings.ComPort);
    // A worker of the same key still letting go of its port goes first.
    for (const std::shared_ptr<TLinkState>& old : Retiring)
        if (old->Key == key)
            link->Before = old;
    // A link made while its key is claimed starts out claimed, so its worker waits for the release
    // before it opens anything. No lock is needed, as the thread has not started yet.
    link->ClaimAsked = (key == ClaimKey);
    link->StopAll = link->ClaimAsked;
    auto* worker = new TLinkWorker(link);
    worker->setStackSize(WorkerStackBytes);
    link->Thread = worker;
    // The signal comes from the worker's thread, so this runs as a queued call on the service's
    // thread. Once Shutdown has emptied Retiring it finds nothing and leaves the thread object
    // alone.
    connect(worker, &QThread::finished, this, [this, raw = link.get()] {
        for (int i = 0; i < Retiring.size(); ++i) {
            if (Retiring[i].get() != raw)
                continue;
            std::shared_ptr<TLinkState> ended = Retiring.takeAt(i);
            // The signal is emitted shortly before the thread is really over; the wait closes that
            // gap ahead of the delete.
            ended->Thread->wait();
            delete ended->Thread;
            ended->Thread = nullptr;
            return;
        }
    });
    slot = link;
    worker->start();
    return link;
}

TLinkJobHandle TLinkService::Post(const THvsModbus_Settings& settings, QObject* receiver, TLinkJob job,
                                  std::function<void()> done, TLinkJobOptions options)
{
    if (Closed)
        return {};
    const std::shared_ptr<TLinkState> link = LinkFor(settings);
    auto state = std::make_shared<TLinkJobState>();
    state->Receiver = receiver;
    state->Run = std::move(job);
    state->Done = std::move(done);
    state->Options = std::move(options);
    state->PostedAtMs = NowMs();
    state->LinkStop = &link->StopAll;
    // Jobs and pollers draw on one counter that starts at 1, so an id names just one of them and
    // AddPoller can return 0 for none.
    const uint64_t id = NextId++;
    {
        // The state and the scheduler's entry go in under one lock, because RunOne skips an id it
        // finds no state for.
        std::lock_guard<std::mutex> hold(link->Lock);
        link->Jobs[id] = state;
        link->Scheduler.PushJob(id);
    }
    link->Wake.notify_all();
    return TLinkJobHandle(state);
}

void TLinkService::JobDone(const QString& key) { RetireIfIdle(key); }

void TLinkService::Deliver(std::function<void()> fn)
{
    std::lock_guard<std::mutex> hold(InboxLock);
    Inbox.push_back(std::move(fn));
    // One queued event serves the whole inbox: whatever arrives before the drain joins the same
    // batch.
    if (DrainPosted)
        return;
    DrainPosted = true;
    QMetaObject::invokeMethod(this, &TLinkService::DrainInbox, Qt::QueuedConnection);
}

// The batch is swapped out and run without InboxLock, since its functions may call Deliver again
// or take a link's Lock, which a worker can hold while it delivers. DrainPosted is cleared under
// the same lock as the swap, so a later Deliver posts a new drain and nothing is left lying.
void TLinkService::DrainInbox()
{
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard<std::mutex> hold(InboxLock);
        batch.swap(Inbox);
        DrainPosted = false;
    }
    for (std::function<void()>& fn : batch)
        fn();
}

TLinkService::TPollerId TLinkService::AddPoller(const THvsModbus_Settings& settings, QObject* receiver,
                                                uint32_t periodMs, TLinkJob poll, const QString& label)
{
    if (Closed)
        return 0;
    const std::shared_ptr<TLinkState> link = LinkFor(settings);
    auto state = std::make_shared<TLinkJobState>();
    state->Receiver = receiver;
    state->Run = std::move(poll);
    state->Options.Label = label;
    state->LinkStop = &link->StopAll;
    const TPollerId id = NextId++;
    {
        std::lock_guard<std::mutex> hold(link->Lock);
        link->Pollers[id] = state;
        link->Scheduler.AddPoller(id, periodMs, NowMs());
    }
    PollerMap[id] = TPollerEntry{link, label};
    link->Wake.notify_all();
    return id;
}

// A poll already running goes on to its end, as InFlight shares its state. RetireIfIdle then
// leaves the link alone, and RunOne asks again once that poll is over.
void TLinkService::RemovePoller(TPollerId id)
{
    const auto it = PollerMap.find(id);
    if (it == PollerMap.end())
        return;
    const std::shared_ptr<TLinkState> link = it->second.Link;
    PollerMap.erase(it);
    {
        std::lock_guard<std::mutex> hold(link->Lock);
        link->Pollers.erase(id);
        link->Scheduler.RemovePoller(id);
    }
    link->Wake.notify_all();
    RetireIfIdle(link->Key);
}

void TLinkService::SetPollerActive(TPollerId id, bool active)
{
    const auto it = PollerMap.find(id);
    if (it == PollerMap.end())
        return;
    TLinkState& link = *it->second.Link;
    {
        std::lock_guard<std::mutex> hold(link.Lock);
        link.Scheduler.SetPollerActive(id, active, NowMs());
    }
    link.Wake.notify_all();
}

void TLinkService::PollNow(TPollerId id)
{
    const auto it = PollerMap.find(id);
    if (it == PollerMap.end())
        return;
    TLinkState& link = *it->second.Link;
    {
        std::lock_guard<std::mutex> hold(link.Lock);
        link.Scheduler.PollNow(id, NowMs());
    }
    link.Wake.notify_all();
}

TLinkJobHandle TLinkService::PostToPoller(TPollerId id, TLinkJob job, std::function<void()> done)
{
    const auto it = PollerMap.find(id);
    if (it == PollerMap.end())
        return {};
    const std::shared_ptr<TLinkState> link = it->second.Link;
    QObject* receiver = nullptr;
    {
        // Held only to read the receiver: Post takes the same mutex, which is not recursive.
        std::lock_guard<std::mutex> hold(link->Lock);
        const auto p = link->Pollers.find(id);
        if (p != link->Pollers.end())
            receiver = p->second->Receiver.data();
    }
    return Post(link->Settings, receiver, std::move(job), std::move(done));
}

QString TLinkService::PollerKey(TPollerId id) const
{
    const auto it = PollerMap.find(id);
    return it == PollerMap.end() ? QString() : it->second.Link->Key;
}

// Ends a link that has no pollers, no queued jobs and nothing in flight; otherwise it changes
// nothing, so it may be called whenever one of these may have gone. A later Post for the key makes
// a new link, which waits for this one through Before.
void TLinkService::RetireIfIdle(const QString& key)
{
    const auto it = LinkMap.find(key);
    if (it == LinkMap.end())
        return;
    const std::shared_ptr<TLinkState> link = it->second;
    {
        std::lock_guard<std::mutex> hold(link->Lock);
        if (!link->Pollers.empty() || !link->Jobs.empty() || link->InFlight)
            return;
        link->Quit = true;
        link->StopAll = true;
    }
    link->Wake.notify_all();
    LinkMap.erase(it);
    // Appending after the wake is in time: the worker's finished handler is queued to this same
    // thread and cannot run before this returns.
    Retiring.append(link);
}

// Blocks the calling thread until the worker has closed the link or the time is up. The claim
// stands even when it returns false, and it also covers a key that has no link yet, through
// LinkFor.
bool TLinkService::Claim(const THvsModbus_Settings& settings)
{
    Release();
    ClaimKey = KeyOf(settings);
    bool letGo = true;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(settings.ResponseTimeout + LineSilenceMs(settings));
    const auto it = LinkMap.find(ClaimKey);
    if (it != LinkMap.end()) {
        TLinkState& link = *it->second;
        // The line's own time-out bounds the wait for the job in flight, not the console's.
        const auto own = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(link.Settings.ResponseTimeout + LineSilenceMs(link.Settings));
        std::unique_lock<std::mutex> lock(link.Lock);
        link.ClaimAsked = true;
        link.StopAll = true;
        // A long job's engine waits end on its own flag.
        if (link.InFlight)
            link.InFlight->AnyStop = true;
        link.Wake.notify_all();
        // ClaimHeld may still be true from a claim released a moment ago. That is no mistake: the
        // worker clears it under this lock before it runs anything, so the link is still closed.
        letGo = link.ClaimWake.wait_until(lock, own, [&] { return link.ClaimHeld || link.Ended; });
    }
    // A retired link of the same key may still have the port open, so its end is awaited as well,
    // within the console's own time-out.
    for (const std::shared_ptr<TLinkState>& old : Retiring) {
        if (old->Key != ClaimKey)
            continue;
        std::unique_lock<std::mutex> lock(old->Lock);
        letGo = old->EndWake.wait_until(lock, deadline, [&] { return old->Ended; }) && letGo;
    }
    emit ClaimChanged(ClaimKey, true);
    return letGo;
}

// ClaimKey is cleared first, so a slot connected to ClaimChanged already sees the link as free.
// The link may have been retired during the claim; the signal goes out all the same.
void TLinkService::Release()
{
    if (ClaimKey.isEmpty())
        return;
    const QString key = ClaimKey;
    ClaimKey.clear();
    const auto it = LinkMap.find(key);
    if (it != LinkMap.end()) {
        TLinkState& link = *it->second;
        {
            std::lock_guard<std::mutex> hold(link.Lock);
            link.ClaimAsked = false;
            link.StopAll = false;
        }
        link.Wake.notify_all();
    }
    emit ClaimChanged(key, false);
}

bool TLinkService::Claimed(const QString& key) const { return !ClaimKey.isEmpty() && ClaimKey == key; }

QList<TLinkService::TLinkInfo> TLinkService::Links() const
{
    QList<TLinkInfo> out;
    for (const auto& [key, link] : LinkMap) {
        TLinkInfo info;
        info.Key = key;
        info.Text = TextOf(link->Settings);
        info.Claimed = Claimed(key);
        for (const auto& [id, entry] : PollerMap)
            if (entry.Link == link)
                info.Pollers << entry.Label;
        // Taken for one link at a time, so each entry is consistent in itself but the list is no
        // snapshot of all links at one moment.
        std::lock_guard<std::mutex> hold(link->Lock);
        info.Open = link->Open;
        info.QueuedJobs = int(link->Jobs.size());
        info.Busy = bool(link->InFlight);
        if (link->InFlight)
            info.Running = link->InFlight->Options.Label;
        info.Requests = link->Requests;
        info.LateMeanMs = link->Scheduler.Lateness().MeanMs();
        info.LateMaxMs = link->Scheduler.Lateness().MaxMs;
        info.LastError = link->LastError;
        out << info;
    }
    return out;
}

int TLinkService::LinkCount() const { return int(LinkMap.size()); }

// Runs once; Closed makes Post and AddPoller refuse from here on, and the destructor's call then
// does nothing after an earlier one.
void TLinkService::Shutdown(int boundMs)
{
    if (Closed)
        return;
    Closed = true;
    Release();
    QList<std::shared_ptr<TLinkState>> all = Retiring;
    for (auto& [key, link] : LinkMap)
        all << link;
    LinkMap.clear();
    Retiring.clear();
    PollerMap.clear();
    // Every worker is told to quit before the first wait, so they wind down side by side and share
    // the one bound.
    for (const std::shared_ptr<TLinkState>& link : all) {
        {
            std::lock_guard<std::mutex> hold(link->Lock);
            link->Quit = true;
            link->StopAll = true;
            if (link->InFlight)
                link->InFlight->AnyStop = true;
        }
        link->Wake.notify_all();
    }
    // Each worker closes its own link on its way out; all together wait at most the bound.
    const QDeadlineTimer deadline(boundMs);
    for (const std::shared_ptr<TLinkState>& link : all) {
        TLinkWorker* worker = link->Thread;
        if (!worker)
            continue;
        if (worker->wait(deadline)) {
            delete worker;
            link->Thread = nullptr;
            continue;
        }
        // Stuck in a system call: it keeps its state and posts nothing more; its thread object
        // is never destroyed while it runs.
        link->Detach();
        worker->disconnect(this);
        ++Stuck;
    }
}
