/*
 * Runs the monitors' exchanges over shared links, one at a time on each link. A kick posts a
 * zero-time timer, whose service pass takes a queued job or else the next monitor that is due,
 * opens the link if needed and runs the exchange. The pool owns the links by key and counts the
 * exchanges on the stack. That count decides which links may start and when deferred dialogs run.
 * When an exchange ends, the pool drops the link if nobody is left on it, or kicks it and the
 * links that were held back.
 */
#include "MonitorLinks.h"

#include "HvsQtTransports.h"
#include "HvsSerialTransport.h"
#include "MonitorPoll.h"

#include <QTimer>

namespace {

double MsSince(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

}   // namespace

TMonitorLink::TMonitorLink(const QString& key, const TMonitorLinkSettings& settings)
    : LinkKey(key), LinkSettings(settings)
{
    Client.Settings = settings.EngineSettings();
    // Each frame sent restarts the clock and puts the time back to -1, so an exchange without an
    // answer leaves a negative time and not the one before it.
    Client.OnDataOut = [this](const std::string&) {
        SentAt = std::chrono::steady_clock::now();
        ResponseMs = -1;
    };
    Client.OnDataIn = [this](const std::string&) { ResponseMs = MsSince(SentAt); };
}

TMonitorLink::~TMonitorLink() { CloseLink(Client); }

void TMonitorLink::Kick()
{
    // Many kicks before the timer fires make one service pass.
    if (KickPosted)
        return;
    KickPosted = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the pass: a kick that comes in while the exchange waits must be able to
        // post a new timer.
        KickPosted = false;
        Service();
    });
}

void TMonitorLink::Enqueue(QObject* owner, std::function<void(THvsModbus&)> job)
{
    Jobs.append(TJob{owner, std::move(job)});
    Kick();
}

// With nothing on the stack any idle link may start, healthy or not. At depth 2 only a healthy one
// may, and at depth 4 none. A new link is not healthy yet, so its first exchange waits for an
// empty stack.
bool TMonitorLink::MayStart() const
{
    const int depth = TMonitorLinkPool::Instance().Depth();
    if (InExchange || ConsolePaused || Orphan)
        return false;
    if (depth == 0)
        return true;
    return Healthy && depth < MaxExchangeNesting;
}

bool TMonitorLink::EnsureOpen(QString& why)
{
    if (Client.Connected)
        return true;
    // Taken from the pool at the first open and not in the constructor, so factories set on the
    // pool before then still count.
    if (!Client.Transports.CreateSerialPort && !Client.Transports.CreateTcpClient)
        Client.Transports = TMonitorLinkPool::Instance().Transports;
    if (OpenLink(Client, LinkSettings.EngineSettings()))
        return true;
    why = QString::fromStdString(Client.LastOpenError);
    if (why.isEmpty())
        why = QStringLiteral("The link did not open.");
    return false;
}

void TMonitorLink::Service()
{
    if (!MayStart())
        return;
    // Writes first: the operator waits for them.
    std::function<void(THvsModbus&)> job;
    // Jobs whose owner has gone are thrown away here; the first one with a living owner ends the
    // loop, and the rest stay queued.
    while (!Jobs.isEmpty() && !job) {
        TJob next = Jobs.takeFirst();
        if (next.Owner)
            job = std::move(next.Run);
    }
    QPointer<TMonitor> monitor;
    if (!job) {
        // The search starts after the monitor served last, so a fast one cannot starve the others.
        // With three monitors and NextMonitor at 2 the order is 2, 0, 1. The modulo also covers a
        // NextMonitor left past the end when monitors have gone.
        for (int i = 0; i < Monitors.size() && !monitor; ++i) {
            const int at = (NextMonitor + i) % int(Monitors.size());
            if (Monitors[at] && Monitors[at]->PollDue()) {
                monitor = Monitors[at];
                NextMonitor = at + 1;
            }
        }
        if (!monitor)
            return;
    }

    TMonitorLinkPool& pool = TMonitorLinkPool::Instance();
    // Set before the open, not only before the read: events that run meanwhile must find this link
    // busy and the depth already raised.
    InExchange = true;
    pool.ExchangeStarted();
    QString why;
    if (!EnsureOpen(why)) {
        Healthy = false;
        // Every monitor waiting on the link hears why; each keeps trying at its own rate.
        const QList<QPointer<TMonitor>> waiting = Monitors;
        // Walks a copy, since a monitor told of the failure may lead to a detach that changes the
        // list.
        for (const QPointer<TMonitor>& m : waiting)
            if (m && (m->PollDue() || m == monitor))
                m->LinkUnavailable(why);
    } else if (job) {
        job(Client);
        // An exception answer still counts as healthy, because the device did answer. Only
        // silence, a failed send or a lost connection makes the link wait for an empty stack.
        Healthy = Client.Connected && Client.LastResult != meNoResponse && Client.LastResult != meSendFailed;
    } else {
        monitor->PollOn(Client, *this);
        Healthy = Client.Connected && Client.LastResult != meNoResponse && Client.LastResult != meSendFailed;
    }
    // Cleared before the pool hears of the end, or the kick's next pass and a later detach would
    // still take the link for busy.
    InExchange = false;
    // A console run that began during the exchange wants the port.
    if (ConsolePaused)
        CloseLink(Client);
    // Nothing of the link is touched after this call, which may drop it.
    pool.ExchangeEnded(this);
}

void TMonitorLink::SetConsolePaused(bool paused)
{
    if (ConsolePaused == paused)
        return;
    // Set before the close, so that no pass can open the link again in between.
    ConsolePaused = paused;
    // The engine parks a transport closed during one of its waits until the wait returns.
    if (paused)
        CloseLink(Client);
    const QList<QPointer<TMonitor>> monitors = Monitors;
    for (const QPointer<TMonitor>& m : monitors)
        if (m)
            m->LinkPauseChanged(paused);
    if (!paused)
        Kick();
}

TMonitorLinkPool::TMonitorLinkPool() { Transports = QtTransports(); }

TMonitorLinkPool& TMonitorLinkPool::Instance()
{
    // Made at the first call and never deleted, so no link is torn down among the static
    // destructors at exit.
    static TMonitorLinkPool* pool = new TMonitorLinkPool;
    return *pool;
}

// Only what names the line goes into the key. Two monitors that differ in other settings share one
// link, which keeps the settings of the monitor that made it.
QString TMonitorLinkPool::KeyOf(const THvsModbus_Settings& s)
{
    if (IsSerialMedium(s.Medium)) {
        const QString node = ResolveSerialPort(s.ComPort);
        return QStringLiteral("serial:") + (node.isEmpty() ? QStringLiteral("Com%1").arg(s.ComPort) : node);
    }
    return QStringLiteral("tcp:%1:%2:%3").arg(QString::fromStdString(s.Host).trimmed()).arg(s.TcpPort).arg(s.Medium);
}

TMonitorLink* TMonitorLinkPool::Link(const QString& key) const
{
    const auto it = Links.find(key);
    return it == Links.end() ? nullptr : it->second.get();
}

TMonitorLink* TMonitorLinkPool::Attach(TMonitor* monitor, const TMonitorLinkSettings& settings)
{
    const QString key = KeyOf(settings);
    auto& slot = Links[key];
    if (!slot || slot->Orphan) {
        if (slot && slot->Orphan) {
            // Still unwinding an exchange: it lives on as its own until then.
            slot->Orphan = false;
        } else {
            slot = std::make_unique<TMonitorLink>(key, settings);
        }
    }
    TMonitorLink* link = slot.get();
    if (!link->Monitors.contains(monitor))
        link->Monitors.append(monitor);
    // A link attached while the console holds its key must start paused, as ConsoleClaims found no
    // link to pause then.
    if (ConsoleUses(key))
        link->ConsolePaused = true;
    return link;
}

void TMonitorLinkPool::Detach(TMonitor* monitor, TMonitorLink* link)
{
    if (!link)
        return;
    link->Monitors.removeAll(QPointer<TMonitor>(monitor));
    link->Monitors.removeAll(QPointer<TMonitor>());
    if (!link->Monitors.isEmpty())
        return;
    // The link's own service pass is on the stack here, so it is only marked, and ExchangeEnded
    // drops it.
    if (link->InExchange)
        link->Orphan = true;
    else
        Drop(link);
}

void TMonitorLinkPool::Drop(TMonitorLink* link)
{
    const auto it = Links.find(link->Key());
    if (it == Links.end() || it->second.get() != link)
        return;
    // Closed now (the last monitor has stopped); the object goes once its timers are done.
    CloseLink(link->Client);
    // Released to deleteLater because the caller may be the link's own service pass. The entry
    // goes at once, so the next Attach makes a new link.
    it->second.release()->deleteLater();
    Links.erase(it);
}

void TMonitorLinkPool::ExchangeEnded(TMonitorLink* link)
{
    --ExchangeDepth;
    if (link->Orphan) {
        Drop(link);
    } else {
        // Work left over gets a new timer instead of a loop here, so other links have their turn.
        bool more = !link->Jobs.isEmpty();
        for (const QPointer<TMonitor>& m : link->Monitors)
            more = more || (m && m->PollDue());
        if (more)
            link->Kick();
    }
    // Links held back while exchanges were on the stack may start now.
    if (ExchangeDepth == 0)
        for (auto& [key, l] : Links)
            if (l.get() != link && !l->InExchange)
                l->Kick();
    // Last: what waited for no exchange on the stack (a dialog) may run its own event loop.
    if (ExchangeDepth == 0 && !Deferred.empty()) {
        // Moved out first: a function that runs an event loop may add to the list while this one
        // is being walked.
        auto run = std::move(Deferred);
        Deferred.clear();
        for (auto& [context, fn] : run)
            if (context)
                fn();
    }
}

void TMonitorLinkPool::RunWhenNoExchange(QObject* context, std::function<void()> fn)
{
    if (ExchangeDepth == 0)
        fn();
    else
        Deferred.emplace_back(context, std::move(fn));
}

void TMonitorLinkPool::ConsoleClaims(const THvsModbus_Settings& settings)
{
    // The console holds one link at most, so a claim lets go of the one before.
    ConsoleReleases();
    ConsoleKey = KeyOf(settings);
    if (TMonitorLink* link = Link(ConsoleKey))
        link->SetConsolePaused(true);
    emit ConsoleUseChanged(ConsoleKey, true);
}

void TMonitorLinkPool::ConsoleReleases()
{
    if (ConsoleKey.isEmpty())
        return;
    const QString key = ConsoleKey;
    // Cleared before the link resumes, so that whoever is told already finds it free.
    ConsoleKey.clear();
    if (TMonitorLink* link = Link(key))
        link->SetConsolePaused(false);
    emit ConsoleUseChanged(key, false);
}

void RunOutsideExchanges(QObject* context, std::function<void()> fn)
{
    TMonitorLinkPool::Instance().RunWhenNoExchange(context, std::move(fn));
}

bool DeferWhileExchanging(QObject* context, std::function<void()> again)
{
    if (TMonitorLinkPool::Instance().Depth() == 0)
        return false;
    RunOutsideExchanges(context, std::move(again));
    return true;
}
