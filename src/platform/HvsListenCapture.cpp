#include "HvsListenCapture.h"

#include <QMetaObject>

#include <algorithm>

THvsListenCapture::THvsListenCapture(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<THvsListenBatches>();
    qRegisterMetaType<THvsListenOpened>();
    connect(&Thread, &QThread::finished, this, &THvsListenCapture::finished);
}

THvsListenCapture::~THvsListenCapture() { Stop(true); }

bool THvsListenCapture::Start(const THvsListenConfig& config)
{
    if (Thread.isRunning())
        return false;
    StopAsked = false;
    Thread.Body = [this, config] { Run(config); };
    Thread.start();
    return true;
}

void THvsListenCapture::Stop(bool wait)
{
    if (!Thread.isRunning())
        return;
    StopAsked = true;
    Port.Interrupt();
    if (wait)
        Thread.wait();
}

void THvsListenCapture::Run(const THvsListenConfig& config)
{
    THvsListenOpened result;
    result.Ok = Port.Open(config);
    result.Error = QString::fromStdString(Port.LastError());
    result.Hold = QString::fromStdString(Port.HoldText());
    result.AnchorWallUs = Port.AnchorWallUs();
    result.AnchorMonotonicUs = Port.AnchorMonotonicUs();
    // Every signal leaves from the owner's thread, so its receivers need no lock.
    QMetaObject::invokeMethod(
        this, [this, result] { emit opened(result); }, Qt::QueuedConnection);
    if (!result.Ok)
        return;
    THvsListenBatches pending;
    int64_t postAtUs = 0;
    const auto post = [&] {
        if (!pending.empty())
            QMetaObject::invokeMethod(
                this, [this, batches = std::move(pending)] { emit batchesArrived(batches); }, Qt::QueuedConnection);
        pending.clear();
    };
    while (!StopAsked) {
        const int64_t now = ListenMonotonicUs();
        const int timeoutMs = pending.empty() ? QuietMs : int(std::max<int64_t>(0, (postAtUs - now + 999) / 1000));
        THvsListenBatch batch;
        const THvsListenRead r = Port.Read(timeoutMs, batch);
        if (r == THvsListenRead::Bytes) {
            if (pending.empty())
                postAtUs = batch.ArrivalUs + int64_t(GatherMs) * 1000;
            pending.push_back(std::move(batch));
            if (ListenMonotonicUs() >= postAtUs)
                post();
        } else if (r == THvsListenRead::Quiet) {
            post();
            const qint64 until = ListenMonotonicUs();
            QMetaObject::invokeMethod(
                this, [this, until] { emit lineQuiet(until); }, Qt::QueuedConnection);
        } else if (r == THvsListenRead::Gone) {
            post();
            const QString why = QString::fromStdString(Port.LastError());
            QMetaObject::invokeMethod(
                this, [this, why] { emit portGone(why); }, Qt::QueuedConnection);
            break;
        }
        // Interrupted: the loop's test sees the stop.
    }
    post();
    Port.Close();
}
