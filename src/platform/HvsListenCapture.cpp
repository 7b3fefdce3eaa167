/*
 * Runs a listen-only capture on a worker thread and hands its news to the owner's thread. Start
 * makes Run the thread's body; Run fills a sink whose calls are queued back to this object as
 * signals, and RunListenLoop opens, reads and closes the port. While it runs, the port belongs to
 * the worker, apart from the Interrupt that Stop sends after setting StopAsked. The Opened report
 * comes before any batch, and gathered batches are posted before Gone.
 */
#include "HvsListenCapture.h"

#include <QMetaObject>

#include <algorithm>
#include <utility>

THvsListenCapture::THvsListenCapture(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<THvsListenBatches>();
    qRegisterMetaType<THvsListenOpened>();
    connect(&Thread, &QThread::finished, this, &THvsListenCapture::finished);
}

// Waits for the worker, because it uses Port, StopAsked and this object until Run returns.
THvsListenCapture::~THvsListenCapture() { Stop(true); }

bool THvsListenCapture::Start(const THvsListenConfig& config)
{
    if (Thread.isRunning())
        return false;
    // Cleared before the thread starts; the flag left by an earlier Stop would end the new loop at
    // its first test.
    StopAsked = false;
    Thread.Body = [this, config] { Run(config); };
    Thread.start();
    return true;
}

void THvsListenCapture::Stop(bool wait)
{
    if (!Thread.isRunning())
        return;
    // Set before the wake-up, so a Read that returns Interrupted finds stop() true at the next
    // test.
    StopAsked = true;
    Port.Interrupt();
    if (wait)
        Thread.wait();
}

void THvsListenCapture::Run(const THvsListenConfig& config)
{
    // Every signal leaves from the owner's thread, so its receivers need no lock.
    THvsListenSink sink;
    sink.Opened = [this](const THvsListenOpened& result) {
        QMetaObject::invokeMethod(
            this, [this, result] { emit opened(result); }, Qt::QueuedConnection);
    };
    sink.Batches = [this](THvsListenBatches batches) {
        QMetaObject::invokeMethod(
            this, [this, batches = std::move(batches)] { emit batchesArrived(batches); }, Qt::QueuedConnection);
    };
    sink.Quiet = [this](qint64 until) {
        QMetaObject::invokeMethod(
            this, [this, until] { emit lineQuiet(until); }, Qt::QueuedConnection);
    };
    sink.Gone = [this](const QString& why) {
        QMetaObject::invokeMethod(
            this, [this, why] { emit portGone(why); }, Qt::QueuedConnection);
    };
    RunListenLoop(
        Port, config, [this] { return StopAsked.load(); }, sink);
}

void RunListenLoop(THvsListenPort& port, const THvsListenConfig& config, const std::function<bool()>& stop,
                   const THvsListenSink& sink)
{
    THvsListenOpened result;
    result.Ok = port.Open(config);
    result.Error = QString::fromStdString(port.LastError());
    result.Hold = QString::fromStdString(port.HoldText());
    result.AnchorWallUs = port.AnchorWallUs();
    result.AnchorMonotonicUs = port.AnchorMonotonicUs();
    sink.Opened(result);
    if (!result.Ok)
        return;
    THvsListenBatches pending;
    int64_t postAtUs = 0;
    const auto post = [&] {
        if (!pending.empty())
            sink.Batches(std::exchange(pending, {}));
    };
    while (!stop()) {
        const int64_t now = ListenMonotonicUs();
        // Rounded up to whole milliseconds so the wait does not end before the deadline: 1 us left
        // gives (1 + 999) / 1000 = 1 ms, and a deadline already past gives 0.
        const int timeoutMs = pending.empty() ? ListenQuietMs
                                              : int(std::max<int64_t>(0, (postAtUs - now + 999) / 1000));
        THvsListenBatch batch;
        const THvsListenRead r = port.Read(timeoutMs, batch);
        if (r == THvsListenRead::Bytes) {
            // Only the first batch of a gather sets the deadline, so steady traffic cannot keep
            // pushing it back.
            if (pending.empty())
                postAtUs = batch.ArrivalUs + int64_t(ListenGatherMs) * 1000;
            pending.push_back(std::move(batch));
            if (ListenMonotonicUs() >= postAtUs)
                post();
        } else if (r == THvsListenRead::Quiet) {
            // The gather's time is up, or the line has been quiet for ListenQuietMs: only the
            // second is news for the framer (a batching adapter is silent between its batches).
            const bool gathered = !pending.empty();
            post();
            if (!gathered)
                sink.Quiet(ListenMonotonicUs());
        } else if (r == THvsListenRead::Gone) {
            post();
            sink.Gone(QString::fromStdString(port.LastError()));
            break;
        }
        // Interrupted: the loop's test sees the stop.
    }
    post();
    port.Close();
}
