// A listen-only capture on a thread of its own: the port is opened, read and closed on that
// thread, each batch stamped as it arrives there; the batches come back to the owner's thread as
// queued signals, gathered for at most GatherMs so a line that delivers one byte at a time does
// not cost one signal per byte.
#pragma once

#include "HvsListenPort.h"

#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <vector>

using THvsListenBatches = std::vector<THvsListenBatch>;
Q_DECLARE_METATYPE(THvsListenBatches)

// How long the worker gathers batches before it posts them.
constexpr int ListenGatherMs = 20;
// How often a quiet line says so (lineQuiet), so a request with no answer is named in time; also
// how soon a loop sees a stop that comes without an interrupt.
constexpr int ListenQuietMs = 50;

// What the worker says when the port is open (or could not be opened).
struct THvsListenOpened {
    bool Ok = false;
    QString Error;   // why it could not be opened
    QString Hold;    // what holds the driver at receive
    int64_t AnchorWallUs = 0;
    int64_t AnchorMonotonicUs = 0;
};
Q_DECLARE_METATYPE(THvsListenOpened)

// Where the capture loop's news goes; each call is made on the loop's thread, and the owner
// hands it to its own thread.
struct THvsListenSink {
    std::function<void(const THvsListenOpened&)> Opened;
    std::function<void(THvsListenBatches)> Batches;
    std::function<void(qint64 untilUs)> Quiet;
    std::function<void(const QString& why)> Gone;
};

// The capture's body on whatever thread runs it: opens the port, reads and gathers batches until
// stop() says so or the port goes away, then closes the port. stop() is asked at least every
// QuietMs.
void RunListenLoop(THvsListenPort& port, const THvsListenConfig& config, const std::function<bool()>& stop,
                   const THvsListenSink& sink);

class THvsListenCapture : public QObject {
    Q_OBJECT
public:
    explicit THvsListenCapture(QObject* parent = nullptr);
    ~THvsListenCapture() override;

    // Starts the worker, which opens the port; opened() tells how that went. False when a
    // capture is already running.
    bool Start(const THvsListenConfig& config);
    // Ends the capture: the worker stops waiting at once, posts what it holds and closes the port;
    // finished() follows. Waits for the thread when wait is set (the owner's destructor).
    void Stop(bool wait = false);
    bool Running() const { return Thread.isRunning(); }


signals:
    void opened(const THvsListenOpened& result);
    void batchesArrived(const THvsListenBatches& batches);
    // Nothing arrived until untilUs (monotonic): everything before it has been posted.
    void lineQuiet(qint64 untilUs);
    // The line went away (hang-up, unplugged); the capture has ended.
    void portGone(const QString& why);
    void finished();

private:
    // The worker's body: it blocks in the port's wait, never in an event loop.
    class TWorker : public QThread {
    public:
        std::function<void()> Body;
        void run() override { Body(); }
    };
    void Run(const THvsListenConfig& config);

    TWorker Thread;
    THvsListenPort Port;
    std::atomic<bool> StopAsked{false};
};
