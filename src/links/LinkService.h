// The link service: the links of the monitors, scans and captures, each on a worker thread of its
// own. A worker owns its link's engine instance and transport (made, opened, used, closed and
// destroyed on that thread) and runs the link's jobs one at a time, as its TLinkScheduler says,
// with no event pump and no event loop inside a job. What a job has to say goes back to the GUI
// thread as a queued call to a guarded receiver: once the receiver has gone, nothing arrives.
//
// The console's run stays on the window's thread; when it needs a link a worker holds it claims
// it (Claim), and the link is idle and closed until Release.
#pragma once

#include "HvsModbus.h"
#include "HvsModbusTransport.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

class TLinkState;
struct TLinkJobState;

// What a job sees on its worker.
class TLinkJobContext {
public:
    // The link's engine instance: open when the job asked for it and the link opened.
    THvsModbus& Client;
    // Whether the link is open for this job, and why not when it is not (from the transport).
    bool LinkOpen = false;
    QString OpenError;
    // When the job was due (a poll) or posted, and when it started, on the engine's clock (ms).
    uint64_t DueAtMs = 0;
    uint64_t StartedAtMs = 0;

    // True once the job should end soon: it was stopped, the console claims the link, or the
    // service closes. A long job reads it between its exchanges.
    bool StopRequested() const;
    // The flag itself, atomic: put it in THvsModbus_Options::StopSignal and the exchange's
    // delays and retries end on it too.
    const std::atomic<bool>& StopFlag() const;
    // The response time of the last exchange on this link (first byte written to the last
    // received), taken on the worker; negative when no answer came.
    double LastResponseMs() const;
    // Runs fn on the GUI thread, queued, unless the job's receiver has gone by then.
    void Post(std::function<void()> fn) const;

    TLinkJobContext(THvsModbus& client, TLinkState& link, std::shared_ptr<TLinkJobState> job);

private:
    TLinkState& Link;
    std::shared_ptr<TLinkJobState> Job;
};

using TLinkJob = std::function<void(TLinkJobContext& job)>;

struct TLinkJobOptions {
    // The worker opens the link before the job. A job that opens the port its own way (a
    // listen-only capture, a scan across line settings) says false: it gets the client closed,
    // may open it with settings of its own, and the worker closes it after the job. The hooks
    // and settings a job sets on the client last for that job.
    bool OpenLink = true;
    // Shown in the Links window.
    QString Label;
};

// A posted job: Stop asks it to end (an atomic flag the job reads), Finished says it has.
class TLinkJobHandle {
public:
    TLinkJobHandle() = default;
    explicit TLinkJobHandle(std::shared_ptr<TLinkJobState> state) : State(std::move(state)) {}
    void Stop();
    bool Finished() const;
    bool Valid() const { return bool(State); }

private:
    std::shared_ptr<TLinkJobState> State;
};

class TLinkService : public QObject {
    Q_OBJECT

public:
    explicit TLinkService(QObject* parent = nullptr);
    // Shutdown with its bound.
    ~TLinkService() override;

    // How workers make their transports: the Qt ones unless set before the first link opens.
    void SetTransports(THvsTransportFactory factory);

    // The key a link is known by: "serial:/dev/ttyUSB0" (ComN resolved; "serial:ComN" when it
    // stands for no device), or "tcp:host:port:medium", with ":tls" for Modbus/TCP Security.
    static QString KeyOf(const THvsModbus_Settings& settings);
    // "Modbus TCP 127.0.0.1:502", "RTU /dev/ttyUSB0 19200": for lines and the Links window.
    static QString TextOf(const THvsModbus_Settings& settings);

    // Runs job on the worker of settings' link (started when there is none), after the link's
    // jobs before it and before its next poll; then done on the GUI thread. Neither the job's
    // posts nor done arrive once receiver has gone; a job still queued then is dropped.
    TLinkJobHandle Post(const THvsModbus_Settings& settings, QObject* receiver, TLinkJob job,
                        std::function<void()> done = {}, TLinkJobOptions options = {});

    // Post with a result handed to done on the GUI thread (the runThenCallback shape).
    template <class R>
    TLinkJobHandle RunThen(const THvsModbus_Settings& settings, QObject* receiver,
                           std::function<R(TLinkJobContext&)> job, std::function<void(R)> done,
                           TLinkJobOptions options = {})
    {
        auto result = std::make_shared<R>();
        return Post(
            settings, receiver, [job = std::move(job), result](TLinkJobContext& c) { *result = job(c); },
            [done = std::move(done), result] {
                if (done)
                    done(std::move(*result));
            },
            std::move(options));
    }

    // A long job (a scan, a capture): Post by another name, said so the caller knows the terms.
    // It holds the link (no poll runs on it meanwhile) until it returns, and returns soon once
    // StopRequested says so: after the handle's Stop, the console's claim, or the close.
    TLinkJobHandle RunLong(const THvsModbus_Settings& settings, QObject* receiver, TLinkJob job,
                           std::function<void()> done = {}, TLinkJobOptions options = {})
    {
        return Post(settings, receiver, std::move(job), std::move(done), std::move(options));
    }

    // A poll run on the link's worker every periodMs (the due polls of a link in turn, posted
    // jobs first); what it has to say it posts through its context. Starts active, due at once.
    using TPollerId = uint64_t;
    TPollerId AddPoller(const THvsModbus_Settings& settings, QObject* receiver, uint32_t periodMs, TLinkJob poll,
                        const QString& label = {});
    void RemovePoller(TPollerId id);
    void SetPollerActive(TPollerId id, bool active);
    void PollNow(TPollerId id);
    // A job on the poller's link (a monitor's write), run before its next poll.
    TLinkJobHandle PostToPoller(TPollerId id, TLinkJob job, std::function<void()> done = {});
    QString PollerKey(TPollerId id) const;

    // The console's run wants this link: the worker finishes its job in flight, closes the
    // connection and runs nothing on it until Release; its pollers pause (ClaimChanged). Waits at
    // most the link's response time-out plus the line's silence; false when the worker had not
    // let go by then. One claim at a time: a new one releases the last.
    bool Claim(const THvsModbus_Settings& settings);
    void Release();
    bool Claimed(const QString& key) const;
    QString ClaimedKey() const { return ClaimKey; }

    struct TLinkInfo {
        QString Key;
        QString Text;
        bool Open = false;
        bool Claimed = false;
        QStringList Pollers;   // their labels
        int QueuedJobs = 0;
        bool Busy = false;   // a job in flight
        QString Running;     // its label
        uint64_t Requests = 0;
        // How late polls start against their periods, ms.
        double LateMeanMs = 0;
        uint64_t LateMaxMs = 0;
        QString LastError;
    };
    QList<TLinkInfo> Links() const;
    int LinkCount() const;

    // Closes every link by a job on its worker and ends the workers, waiting at most boundMs in
    // all. A worker still stuck in a system call is left running (a running thread object is
    // never destroyed) and posts nothing more. Nothing can be posted afterwards.
    void Shutdown(int boundMs = 2000);
    int StuckWorkers() const { return Stuck; }

signals:
    void ClaimChanged(const QString& key, bool claimed);

private:
    friend class TLinkJobContext;
    friend class TLinkWorker;
    friend class TLinkState;
    std::shared_ptr<TLinkState> LinkFor(const THvsModbus_Settings& settings);
    void Retire(const std::shared_ptr<TLinkState>& link);
    void RetireIfIdle(const QString& key);
    void JobDone(const QString& key);
    // From any thread: fn runs on the GUI thread, in the order given. The hand-over is a plain
    // mutex, so whatever fn reads was written before it (a race checker sees that as well).
    void Deliver(std::function<void()> fn);
    void DrainInbox();
    std::mutex InboxLock;
    std::deque<std::function<void()>> Inbox;
    bool DrainPosted = false;

    THvsTransportFactory Transports;
    std::map<QString, std::shared_ptr<TLinkState>> LinkMap;
    // Links whose workers are ending; joined at Shutdown or when they have ended.
    QList<std::shared_ptr<TLinkState>> Retiring;
    struct TPollerEntry {
        std::shared_ptr<TLinkState> Link;
        QString Label;
    };
    std::map<TPollerId, TPollerEntry> PollerMap;
    TPollerId NextId = 1;
    QString ClaimKey;
    bool Closed = false;
    int Stuck = 0;
};
