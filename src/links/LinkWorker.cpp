/*
 * Runs one link on its own thread: makes the engine client, loops over what the scheduler gives,
 * then closes and destroys the client and reports the end. Loop and RunOne share the link's state
 * with the GUI thread under Lock, which is held between jobs and let go while a job runs or the
 * link closes. Results go back through PostToGui. Where locks nest, the order is Lock, then
 * HubLock, then the service's inbox lock.
 */
#include "LinkWorker.h"

#include "HvsSerialTransport.h"
#include "HvsShared.h"

#include <chrono>

#include <pthread.h>
#include <signal.h>

namespace {

// Stop, interrupt and hang-up reach the window's handler, never a worker.
void BlockTerminationSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// How long the link this one follows may take to let go of its port.
constexpr auto FollowBound = std::chrono::milliseconds(2000);

}   // namespace

TLinkState::TLinkState(QString key, const THvsModbus_Settings& settings, THvsTransportFactory transports,
                       TLinkService* hub)
    : Key(std::move(key)), Settings(settings), Transports(std::move(transports)), Hub(hub)
{}

// HubLock stays held through Deliver, so Detach cannot return halfway through a hand-over. After
// Detach the function is dropped without a word.
void TLinkState::PostToGui(std::function<void()> fn)
{
    std::lock_guard<std::mutex> hold(HubLock);
    if (Hub)
        Hub->Deliver(std::move(fn));
}

TLinkService* TLinkState::HubObject()
{
    std::lock_guard<std::mutex> hold(HubLock);
    return Hub;
}

void TLinkState::Detach()
{
    std::lock_guard<std::mutex> hold(HubLock);
    Hub = nullptr;
}

TLinkWorker::TLinkWorker(std::shared_ptr<TLinkState> link) : Link(std::move(link))
{
    setObjectName(QStringLiteral("link ") + Link->Key);
}

void TLinkWorker::run()
{
    // The mask holds for the calling thread only, so it is set here and not where the worker is
    // made.
    BlockTerminationSignals();
    // The port's device as the window's thread resolved it: the worker reads no store.
    if (IsSerialMedium(Link->Settings.Medium)) {
        const int port = Link->Settings.ComPort;
        const QString node = Link->SerialNode;
        // Answers for the link's own port only; any other number gives an empty string.
        SetThreadSerialPortResolver([port, node](int n) { return n == port ? node : QString(); });
    }
    if (const std::shared_ptr<TLinkState> before = Link->Before) {
        std::unique_lock<std::mutex> lock(before->Lock);
        // The wait is bounded, so an older worker that is stuck delays this one but does not stop
        // it.
        before->EndWake.wait_for(lock, FollowBound, [&] { return before->Ended; });
    }
    {
        // Made, used and destroyed here: the transport's objects belong to this thread.
        auto client = std::make_unique<THvsModbus>();
        client->Settings = Link->Settings;
        client->Transports = Link->Transports;
        std::chrono::steady_clock::time_point sentAt;
        TLinkState* link = Link.get();
        // Each write restarts the clock and marks the answer as missing; each piece received
        // overwrites the time. With pieces 12 and 15 ms after the write, 15 is what remains.
        client->OnDataOut = [&sentAt, link](const std::string&) {
            sentAt = std::chrono::steady_clock::now();
            link->ResponseMs = -1.0;
        };
        client->OnDataIn = [&sentAt, link](const std::string&) {
            link->ResponseMs =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sentAt).count();
        };
        Loop(*client);
        CloseLink(*client);
        // Done by hand because sentAt was declared later and would be destroyed first, while the
        // client's hooks still refer to it.
        client.reset();
    }
    // Ended is set only after the client is gone, so whoever waits on it finds the port let go.
    // EndWake serves a following link and a claim on a retired one, ClaimWake a claim on a live
    // link.
    std::lock_guard<std::mutex> hold(Link->Lock);
    Link->Open = false;
    Link->Ended = true;
    Link->EndWake.notify_all();
    Link->ClaimWake.notify_all();
}

// Lock is held at the top of every turn. Quit is looked at before the claim, so a claimed link can
// still be shut down, and each wake-up starts over from the state as it then is.
void TLinkWorker::Loop(THvsModbus& client)
{
    std::unique_lock<std::mutex> lock(Link->Lock);
    for (;;) {
        if (Link->Quit)
            return;
        if (Link->ClaimAsked) {
            if (!Link->ClaimHeld) {
                // Closing may take time, so it is done without the lock. If the claim is released
                // meanwhile, the wait below returns at once and the next turn clears ClaimHeld.
                lock.unlock();
                CloseLink(client);
                lock.lock();
                Link->Open = false;
                Link->ClaimHeld = true;
                Link->ClaimWake.notify_all();
            }
            Link->Wake.wait(lock, [&] { return Link->Quit || !Link->ClaimAsked; });
            continue;
        }
        Link->ClaimHeld = false;
        const uint64_t now = NowMs();
        const TLinkScheduler::TNext next = Link->Scheduler.Next(now);
        if (next.Kind == TLinkScheduler::TNext::None) {
            // With now at 1000 and AtMs at 1250 it sleeps 250 ms unless woken sooner; with AtMs 0
            // it sleeps until something changes.
            if (next.AtMs > now)
                Link->Wake.wait_for(lock, std::chrono::milliseconds(next.AtMs - now));
            else
                Link->Wake.wait(lock);
            continue;
        }
        RunOne(client, lock);
    }
}

// Called and left with the lock held. Next is asked again here, but the lock has not been dropped
// since Loop asked, so no job or poller came or went between.
bool TLinkWorker::RunOne(THvsModbus& client, std::unique_lock<std::mutex>& lock)
{
    const uint64_t now = NowMs();
    const TLinkScheduler::TNext next = Link->Scheduler.Next(now);
    std::shared_ptr<TLinkJobState> job;
    const bool isPoll = next.Kind == TLinkScheduler::TNext::Poll;
    if (isPoll) {
        const auto it = Link->Pollers.find(next.Id);
        if (it != Link->Pollers.end())
            job = it->second;
    } else {
        // A job leaves the map for good, while a poller's state stays for its next turn; from here
        // InFlight is what keeps the link from being retired.
        const auto it = Link->Jobs.find(next.Id);
        if (it != Link->Jobs.end()) {
            job = it->second;
            Link->Jobs.erase(it);
        }
    }
    Link->Scheduler.Started(next, now);
    // The scheduler was told of a start, so it must be told of an end too, or it would go on
    // counting a request as running.
    if (!job) {
        Link->Scheduler.Finished(now);
        return false;
    }
    Link->InFlight = job;
    job->AnyStop = job->StopAsked.load() || Link->StopAll.load();
    const TLinkJob run = job->Run;
    lock.unlock();

    TLinkJobContext context(client, *Link, job);
    context.DueAtMs = isPoll ? next.AtMs : job->PostedAtMs;
    context.StartedAtMs = now;
    if (job->Options.OpenLink && !client.Connected) {
        if (!OpenLink(client, Link->Settings)) {
            context.OpenError = QString::fromStdString(client.LastOpenError);
            if (context.OpenError.isEmpty())
                context.OpenError = QStringLiteral("The link did not open.");
        }
    }
    // The job runs even when the link did not open; it has to look at LinkOpen and OpenError
    // itself.
    context.LinkOpen = client.Connected;
    // Cleared so that an error left by an earlier job is not booked to this one below.
    client.LastResult = meNone;
    // What a job may change for itself (its own hooks, its own line settings) lasts for that job.
    const THvsModbus_OnData dataIn = client.OnDataIn;
    const THvsModbus_OnData dataOut = client.OnDataOut;
    const THvsModbus_OnError onError = client.OnError;
    if (run) {
        try {
            run(context);
        } catch (...) {
            // A job that throws ends; the link and its worker go on.
            context.OpenError = QStringLiteral("The job ended with an exception.");
        }
    }
    client.OnDataIn = dataIn;
    client.OnDataOut = dataOut;
    client.OnError = onError;
    // It opened the port its own way: the next job finds the link closed.
    if (!job->Options.OpenLink)
        CloseLink(client);
    // Put back only after the close above, and before the next job can open the link.
    client.Settings = Link->Settings;

    lock.lock();
    // The time is read anew, as the gap counts from the end of the job and not from its start.
    Link->Scheduler.Finished(NowMs());
    Link->InFlight.reset();
    ++Link->Requests;
    Link->Open = client.Connected;
    // An open failure or an exception goes before the engine's last result. Success leaves the old
    // text standing, so LastError is the latest error, not the present state.
    if (!context.OpenError.isEmpty())
        Link->LastError = context.OpenError;
    else if (client.LastResult != meNone)
        Link->LastError = QString::fromStdString(ModbusErrorMessage(client.LastResult));
    if (isPoll) {
        // The last poller left while this poll ran: the link may go now.
        if (Link->Pollers.empty() && Link->Jobs.empty()) {
            TLinkState* link = Link.get();
            Link->PostToGui([link] {
                if (TLinkService* service = link->HubObject())
                    service->JobDone(link->Key);
            });
        }
    } else {
        job->Ended = true;
        TLinkState* link = Link.get();
        // JobDone comes after Done in the same call, so a Done that posts the next job to this
        // link keeps the link from being retired. Clearing both functions frees what they captured
        // even while a handle still holds the state.
        Link->PostToGui([job, link] {
            if (job->Receiver && job->Done)
                job->Done();
            job->Done = nullptr;
            job->Run = nullptr;
            if (TLinkService* service = link->HubObject())
                service->JobDone(link->Key);
        });
    }
    return true;
}
