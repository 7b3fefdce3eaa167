#include "ListenLinkCapture.h"

#include "HvsSerialTransport.h"

#include <QFileInfo>

TListenLinkCapture::TListenLinkCapture(TLinkService& links, QObject* parent) : QObject(parent), Links(links) {}

TListenLinkCapture::~TListenLinkCapture() { Stop(); }

int TListenLinkCapture::PortNumberOf(const std::string& node)
{
    // A link is known by its device; the same device under another name (a link to it) is one.
    const QString wanted = QFileInfo(QString::fromStdString(node)).canonicalFilePath();
    if (wanted.isEmpty())
        return 0;
    for (int n = 1; n <= 20; ++n) {
        const QString resolved = ResolveSerialPort(n);
        if (!resolved.isEmpty() && QFileInfo(resolved).canonicalFilePath() == wanted)
            return n;
    }
    return 0;
}

bool TListenLinkCapture::Start(const THvsListenConfig& config, int portNo)
{
    if (Running())
        return false;
    THvsModbus_Settings s;
    InitSettings(s);
    s.Medium = mdRtu;
    s.ComPort = uint8_t(portNo);
    s.BaudRate = config.BaudRate;
    TLinkJobOptions options;
    options.OpenLink = false;   // the capture opens the port its own way: read-only
    options.Label = QStringLiteral("Listen to Bus");
    Ended = false;
    Claimed = false;
    Handle = Links.RunLong(
        s, this,
        [this, config](TLinkJobContext& job) {
            THvsListenPort port;
            // Each piece of news goes to the window's thread, unless this object has gone.
            THvsListenSink sink;
            sink.Opened = [this, &job](const THvsListenOpened& r) { job.Post([this, r] { emit opened(r); }); };
            sink.Batches = [this, &job](THvsListenBatches b) {
                job.Post([this, b = std::move(b)] { emit batchesArrived(b); });
            };
            sink.Quiet = [this, &job](qint64 until) { job.Post([this, until] { emit lineQuiet(until); }); };
            sink.Gone = [this, &job](const QString& why) { job.Post([this, why] { emit portGone(why); }); };
            RunListenLoop(
                port, config, [&job] { return job.StopRequested(); }, sink);
        },
        [this, key = TLinkService::KeyOf(s)] {
            Ended = true;
            Claimed = Links.Claimed(key);
            emit finished();
        },
        options);
    return true;
}

void TListenLinkCapture::Stop()
{
    if (Handle.Valid())
        Handle.Stop();
}
