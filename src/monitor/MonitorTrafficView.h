// The traffic panel of a monitor window: its last exchanges' frames as the console's trace shows
// them (hexadecimal or decimal bytes), filled from the monitor's ring while it is in sight.
#pragma once

#include <QWidget>

#include <cstdint>
#include <deque>

class QCheckBox;
class QPlainTextEdit;
class QTimer;
class TMonitorTraffic;

class TMonitorTrafficView : public QWidget {
    Q_OBJECT

public:
    explicit TMonitorTrafficView(const TMonitorTraffic& traffic, QWidget* parent = nullptr);
    // Appends what the ring gained since the last call; the whole ring when it was passed by.
    void Refresh();
    // A Refresh soon: polls that come quickly are shown a few times a second, not each one.
    void Schedule();
    // Every line, oldest first, brought up to date.
    QString Text();

    QCheckBox* HexBox = nullptr;
    QPlainTextEdit* Lines = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Rebuild();
    const TMonitorTraffic& Traffic;
    uint64_t Shown = 0;
    QTimer* Pending = nullptr;
    // Lines of each exchange in sight, oldest first.
    std::deque<int> LineCounts;
};
