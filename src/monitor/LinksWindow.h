// Window > Links: the links the service has open, the monitors on each, its queue, how late its
// polls start against their periods, and its last error. It reads the service's figures twice a
// second while it is shown.
#pragma once

#include <QTimer>
#include <QWidget>

class QTableWidget;
class TLinkService;

enum TLinksColumn : int { lcLink = 0, lcState, lcMonitors, lcQueue, lcRequests, lcLate, lcLastError, lcColumnCount };

class TLinksWindow : public QWidget {
    Q_OBJECT

public:
    TLinksWindow(TLinkService& links, QWidget* parent = nullptr);

    // Reads the service's figures into the table now.
    void Refresh();

    QTableWidget* Table = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    TLinkService& Links;
    QTimer Every;
};
