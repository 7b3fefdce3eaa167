// One link of the service: its scheduler and queues behind one mutex, shared by the GUI thread
// (which adds and removes work) and the link's worker thread (which runs it). The engine
// instance lives only on the worker.
#pragma once

#include "LinkScheduler.h"
#include "LinkService.h"

#include <QPointer>
#include <QThread>

#include <condition_variable>
#include <mutex>

struct TLinkJobState {
    // Read on the GUI thread only.
    QPointer<QObject> Receiver;
    TLinkJob Run;
    std::function<void()> Done;
    TLinkJobOptions Options;
    uint64_t PostedAtMs = 0;
    std::atomic<bool> StopAsked{false};
    std::atomic<bool> Ended{false};
    // The link's flag: set when it is claimed or closes (read with the job's own).
    const std::atomic<bool>* LinkStop = nullptr;
    // One flag a job's engine waits can end on: the job's or the link's.
    std::atomic<bool> AnyStop{false};
};

class TLinkWorker;

class TLinkState {
public:
    TLinkState(QString key, const THvsModbus_Settings& settings, THvsTransportFactory transports, TLinkService* hub);

    const QString Key;
    const THvsModbus_Settings Settings;
    const THvsTransportFactory Transports;
    // A serial link's device, resolved from ComN on the window's thread when the link was made.
    QString SerialNode;

    std::mutex Lock;
    std::condition_variable Wake;
    TLinkScheduler Scheduler;
    std::map<uint64_t, std::shared_ptr<TLinkJobState>> Pollers;
    std::map<uint64_t, std::shared_ptr<TLinkJobState>> Jobs;
    std::shared_ptr<TLinkJobState> InFlight;

    // Set by the GUI thread, read by the worker.
    bool ClaimAsked = false;
    bool Quit = false;
    // Set by the worker: the link is closed for the claim.
    bool ClaimHeld = false;
    std::condition_variable ClaimWake;
    std::atomic<bool> StopAll{false};

    // For the Links window.
    bool Open = false;
    uint64_t Requests = 0;
    QString LastError;

    // The worker has left its loop and destroyed the engine instance.
    bool Ended = false;
    std::condition_variable EndWake;
    // The link this one follows on the same key: its worker must have let go of the port first.
    std::shared_ptr<TLinkState> Before;

    // Queued to the service on the GUI thread, unless it has let go of this link.
    void PostToGui(std::function<void()> fn);
    void Detach();
    // The service, on the GUI thread (null once detached).
    TLinkService* HubObject();

    // Set by the worker when a request goes out and its answer comes in.
    std::atomic<double> ResponseMs{-1.0};

    TLinkWorker* Thread = nullptr;

private:
    std::mutex HubLock;
    TLinkService* Hub;
};

class TLinkWorker : public QThread {
    Q_OBJECT

public:
    explicit TLinkWorker(std::shared_ptr<TLinkState> link);

protected:
    void run() override;

private:
    void Loop(THvsModbus& client);
    bool RunOne(THvsModbus& client, std::unique_lock<std::mutex>& lock);
    std::shared_ptr<TLinkState> Link;
};
