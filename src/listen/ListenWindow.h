// "Listen to Bus...": a listen-only capture of the traffic another master drives on a serial
// line, framed and paired by the decoder; the live table of exchanges with its filters, Pause
// and Follow, the statistics per unit, and the selected exchange decoded field by field.
#pragma once

#include "HvsCaptureFiles.h"
#include "HvsListenCapture.h"
#include "HvsModbusSniff.h"
#include "ListenLinkCapture.h"
#include "ListenModel.h"

#include <QWidget>

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class QTableWidget;
class QTimer;
class TCustomRegistry;

// The line the window listens to, as its fields give it.
struct TListenLine {
    THvsListenConfig Port;
    uint8_t Medium = mdRtu;   // mdRtu or mdAscii
};

class TListenWindow : public QWidget {
    Q_OBJECT

public:
    // store: where the live table's bound is read ("LISTENER", "LiveRows"); may be null.
    // links: the link service the capture runs on, as a long job on the port's link, when the
    // port is one of the console's (ComN); without it, or for another port, on a thread of its own.
    explicit TListenWindow(TCustomRegistry* store = nullptr, QWidget* parent = nullptr, TLinkService* links = nullptr);
    ~TListenWindow() override;

    // The line's fields.
    TListenLine Line() const;
    void SetLine(const TListenLine& line);

    void StartClick();
    void StopClick();
    void PauseClick();
    void ClearClick();
    bool Listening() const;
    // Whether the capture runs on the link service (else on a thread of its own).
    bool OnLinkService() const { return UsingLinks; }

    // A new decoder for the line (Start makes one); the anchor ties its times to the wall clock.
    void BeginDecoding(const TListenLine& line, const TSniffClockAnchor& anchor = {});
    // Batches as the capture hands them over (also how a test or a file feeds the window).
    void FeedBatches(const THvsListenBatches& batches);
    void LineQuiet(qint64 untilUs);

    TListenTableModel* Model() const { return Table; }
    TListenFilterModel* Filter() const { return Filtered; }
    const THvsSniffStats& Statistics() const { return Stats; }
    // Ties the rows' times (UTC) to the capture's monotonic clock.
    const TSniffClockAnchor& ClockAnchor() const { return Anchor; }
    // How often new rows reach the table while exchanges keep coming, in ms.
    static constexpr int RowsMs = 200;
    // Exchanges held back while paused.
    std::size_t HeldBack() const { return Held.size(); }

    QComboBox* PortBox = nullptr;
    QComboBox* BaudBox = nullptr;
    QComboBox* ParityBox = nullptr;
    QComboBox* DataBitsBox = nullptr;
    QComboBox* StopBitsBox = nullptr;
    QComboBox* ModeBox = nullptr;
    QComboBox* HoldBox = nullptr;
    QPushButton* StartButton = nullptr;
    QPushButton* PauseButton = nullptr;
    QPushButton* ClearButton = nullptr;
    QCheckBox* FollowBox = nullptr;
    QCheckBox* ErrorsBox = nullptr;
    QLineEdit* UnitEdit = nullptr;
    QLineEdit* FunctionEdit = nullptr;
    QLineEdit* FileEdit = nullptr;   // a pcap file that keeps every frame (empty: none)
    QLabel* StatusLabel = nullptr;
    QTableView* View = nullptr;
    QTableWidget* StatsTable = nullptr;
    QPlainTextEdit* DecodeText = nullptr;

signals:
    // A capture started (opened true) or ended.
    void ListeningChanged(bool listening);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void Build();
    void Wire();
    void RefreshState();
    void RefreshStatistics();
    void FiltersChanged();
    void SelectionChanged();
    void Opened(const THvsListenOpened& result);
    void PortGone(const QString& why);
    void CaptureFinished();
    void AddExchanges(std::vector<TSniffExchange> exchanges);
    void TakeFrames();
    void FlushRows();

    void OpenCaptureFile();
    void CloseCaptureFile();

    TListenTableModel* Table = nullptr;
    TListenFilterModel* Filtered = nullptr;
    THvsListenCapture Capture;
    TListenLinkCapture* LinkCapture = nullptr;
    bool UsingLinks = false;
    std::unique_ptr<THvsSniffer> Sniffer;
    THvsSniffStats Stats;
    TSniffClockAnchor Anchor;
    std::vector<TListenRow> Held;      // paused: what waits for Resume (bounded like the table)
    std::vector<TListenRow> Pending;   // what the table shows at its next refresh
    QTimer* RowsTimer = nullptr;
    QTimer* StatsTimer = nullptr;
    QString Ending;   // why the last capture ended, when not by Stop
    THvsPcapWriter Pcap;
    QString PcapNote;   // what became of the capture file
};
