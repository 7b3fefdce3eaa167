// The poll definition dialog and the write dialog of a monitor row. Both hand back plain values.
#pragma once

#include <functional>

#include "MonitorDefinition.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

inline const QString BroadcastHintText = QStringLiteral(
    "Device 0 is the broadcast address: every device takes a write, none answers, so reads "
    "time out.");

class TMonitorDefinitionDialog : public QDialog {
    Q_OBJECT

public:
    explicit TMonitorDefinitionDialog(QWidget* parent = nullptr);
    void SetDefinition(const TPollDefinition& definition);
    // What the fields say; false with why when they do not make a definition.
    bool Read(TPollDefinition& definition, QString& why) const;

    QLineEdit* NameEdit = nullptr;
    QComboBox* MediumBox = nullptr;   // Modbus TCP, RTU over TCP, RTU (serial), ASCII (serial)
    QLineEdit* HostEdit = nullptr;
    QSpinBox* TcpPortBox = nullptr;
    QComboBox* ComPortBox = nullptr;   // Com1..Com20
    QComboBox* BaudBox = nullptr;
    QComboBox* ParityBox = nullptr;
    QComboBox* StopBitsBox = nullptr;
    QSpinBox* DeviceBox = nullptr;
    QComboBox* ObjectBox = nullptr;
    QComboBox* BaseBox = nullptr;
    QLineEdit* StartEdit = nullptr;   // in the chosen base
    QSpinBox* CountBox = nullptr;
    QSpinBox* ScanBox = nullptr;   // ms
    QComboBox* TypeBox = nullptr;
    QComboBox* OrderBox = nullptr;
    QSpinBox* TimeoutBox = nullptr;   // ms
    QSpinBox* DelayBox = nullptr;     // ms
    QCheckBox* MultipleWriteBox = nullptr;
    // Modbus/TCP Security over a TCP medium, with the console's Certificates dialog.
    QCheckBox* TlsBox = nullptr;
    QPushButton* CertificatesButton = nullptr;
    void CertificatesClick();
    // Shown for device 0: nothing answers a broadcast.
    QLabel* BroadcastHint = nullptr;

    void accept() override;

private:
    void MediumChanged();
    void ObjectChanged();
    void BaseChanged();
    void ShowReferenceExample();
    TAddressBase ShownBase = TAddressBase::Zero;
    TPollDefinition Kept;   // aliases and row types pass through unchanged
    QList<QWidget*> TcpWidgets;
    QList<QWidget*> SerialWidgets;
};

// The value for one row, in the row's type.
class TMonitorWriteDialog : public QDialog {
    Q_OBJECT

public:
    TMonitorWriteDialog(const QString& what, const QString& current, QWidget* parent = nullptr);
    QString Value() const;
    // Shows, under the value and as it is typed, what preview makes of it (a scaled row's raw
    // value, or why it is refused).
    void SetPreview(std::function<QString(const QString& text)> preview);
    QLineEdit* ValueEdit = nullptr;
    QLabel* WhatLabel = nullptr;
    QLabel* PreviewLabel = nullptr;   // only with a preview
};
