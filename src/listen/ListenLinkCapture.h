// The listen-only capture as a long job on the link service: the link's worker opens the port
// read-only its own way and runs the capture loop until the job is stopped, the console claims
// the port for its run, or the service closes. Same signals as THvsListenCapture, its own-thread
// twin for a port the link service has no name for.
#pragma once

#include "HvsListenCapture.h"
#include "LinkService.h"

#include <QObject>

class TListenLinkCapture : public QObject {
    Q_OBJECT

public:
    TListenLinkCapture(TLinkService& links, QObject* parent = nullptr);
    ~TListenLinkCapture() override;

    // The console's port number (ComN) whose device is node, 0 when none is.
    static int PortNumberOf(const std::string& node);

    // Posts the capture on the link of port number portNo; false when one is running.
    bool Start(const THvsListenConfig& config, int portNo);
    void Stop();
    bool Running() const { return Handle.Valid() && !Ended; }
    // Whether the last capture ended because the console's run claimed its port.
    bool ClaimedAway() const { return Claimed; }

signals:
    void opened(const THvsListenOpened& result);
    void batchesArrived(const THvsListenBatches& batches);
    void lineQuiet(qint64 untilUs);
    void portGone(const QString& why);
    void finished();

private:
    TLinkService& Links;
    TLinkJobHandle Handle;
    bool Ended = true;
    bool Claimed = false;
};
