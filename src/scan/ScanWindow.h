// Tools > Scan Bus...: the link (as the console's Step 1, Modbus/TCP Security included), the range
// and probe, the line settings to sweep, and a live table of what answered. The scan runs as a
// long job on its port's link worker; the window only shows what comes back.
#pragma once

#include "HvsModbusScan.h"
#include "LinkService.h"
#include "ScanJob.h"

#include <QWidget>

#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;

// Columns of the findings table.
enum TScanColumn { scUnit, scKind, scSettings, scIdentity, scResponse, scColumnCount };

class TScanWindow : public QWidget {
    Q_OBJECT

public:
    TScanWindow(TLinkService& links, const THvsModbus_Settings& initial, QWidget* parent = nullptr);
    ~TScanWindow() override;

    // "Open Monitor" on a finding: the link it answered on and the unit, with the probe's address.
    using TOpenMonitor = std::function<void(const THvsModbus_Settings& link, uint8_t unit, uint16_t address)>;
    void SetOpenMonitor(TOpenMonitor open) { OpenMonitorHook = std::move(open); }

    // What the fields say, as the scan would run it.
    TScanSetup Setup() const;
    void SetLink(const THvsModbus_Settings& settings);
    bool Running() const { return Job.Valid() && !Done; }
    const std::vector<THvsScanFinding>& Findings() const { return Rows; }
    QString ResultText() const;

public slots:
    void StartClick();
    void StopClick();
    void OpenMonitorClick();
    void ExportClick();

signals:
    // The scan ended (stopped, done, or the link failed).
    void ScanFinished();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildLinkGroup(QGroupBox* box);
    void BuildScanGroup(QGroupBox* box);
    void BuildSweepGroup();
    void UpdateFields();
    void UpdateTimeout();
    void SetRunning(bool running);
    void AddFinding(const THvsScanFinding& f);
    void ShowProgress(const TScanProgressText& p);
    void ShowTrial(const THvsLineTrial& t);
    void ShowOutcome(const TScanOutcome& o);
    THvsModbus_Settings LinkFromFields() const;

    TLinkService& Links;
    TLinkJobHandle Job;
    bool Done = true;
    TOpenMonitor OpenMonitorHook;
    std::vector<THvsScanFinding> Rows;
    // What the fields keep that the window does not show: the owner's passphrase, retries.
    THvsModbus_Settings Initial;

    QComboBox* Medium = nullptr;
    QComboBox* Port = nullptr;
    QComboBox* Baud = nullptr;
    QComboBox* ParityBox = nullptr;
    QComboBox* Stop = nullptr;
    QLineEdit* Host = nullptr;
    QSpinBox* TcpPort = nullptr;
    QCheckBox* Tls = nullptr;
    QLineEdit* CaFile = nullptr;
    QLineEdit* CertFile = nullptr;
    QLineEdit* KeyFile = nullptr;
    QLineEdit* Passphrase = nullptr;
    QLineEdit* ServerName = nullptr;
    QSpinBox* FirstUnit = nullptr;
    QSpinBox* LastUnit = nullptr;
    QComboBox* Probe = nullptr;
    QSpinBox* Address = nullptr;
    QSpinBox* Timeout = nullptr;
    QSpinBox* Turnaround = nullptr;
    QLabel* TimeoutText = nullptr;
    QCheckBox* Identify = nullptr;
    QGroupBox* Sweep = nullptr;
    std::vector<std::pair<uint32_t, QCheckBox*>> SweepBauds;
    std::vector<std::pair<uint8_t, QCheckBox*>> SweepParities;
    std::vector<std::pair<uint8_t, QCheckBox*>> SweepStops;
    QCheckBox* SweepAll = nullptr;
    QTableWidget* Table = nullptr;
    QProgressBar* Progress = nullptr;
    QLabel* TimeLeft = nullptr;
    QLabel* Result = nullptr;
    QPushButton* StartButton = nullptr;
    QPushButton* StopButton = nullptr;
    QPushButton* MonitorButton = nullptr;
    QPushButton* ExportButton = nullptr;
};
