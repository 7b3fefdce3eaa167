// The test run on the window: Start and Stop, the run request read from the fields, opening and
// closing the link. The run's sequence itself is RunTest (src/run).
#include "HvsDialogs.h"
#include "HvsQtTransports.h"
#include "HvsShared.h"
#include "HvsUiHelper.h"
#include "LinkService.h"
#include "Serial.h"
#include "SerialRunOutput.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

namespace {
constexpr uint16_t SerialRetryDelayMs = 100;
constexpr uint16_t EthernetRetryDelayMs = 500;

const QString SerialOpenFailedText = QStringLiteral(
    "Unable to open the selected communication port. Please select a different port in Step 1.");
const QString EthernetOpenFailedText = QStringLiteral(
    "Unable to open communication with the select IP address on the selected port. Please select a "
    "different IP address and/or port in Step 1.");

// The Qt transports, unless the owner (a test) has put others in.
void UseQtTransportsUnlessSet(THvsModbus& client)
{
    if (!client.Transports.CreateSerialPort && !client.Transports.CreateTcpClient)
        client.Transports = QtTransports();
}
}   // namespace

void TSerialSetup::Stop1Click() { StopFlag = true; }

void TSerialSetup::CloseConnection()
{
    CloseLink(Modbus);
    LinkOpen = false;
    if (Links)
        Links->Release();
}

bool TSerialSetup::EthernetActive() const
{
    return cpcStp1 && ctsStp1_Ethr && cpcStp1->currentWidget() == ctsStp1_Ethr;
}

THvsModbus_Settings TSerialSetup::LinkSettings()
{
    THvsModbus_Settings settings;
    InitSettings(settings);
    settings.Options = 0;

    // A numeric field holds what its text shows (Ah is 10), so the link reads it the same way the
    // run reads every other field; the value stays within the field's range.
    auto fieldWord = [this](QLineEdit* edit, int index) {
        const TKeyValueSettings_Integer& entry = IntegerSettings[std::size_t(index)];
        return uint16_t(
            qBound<qint64>(qMax<qint64>(entry.Min, 0), FieldValue(edit, index), qMin<qint64>(entry.Max, 65535)));
    };

    if (EthernetActive()) {
        settings.TransmitDelay = fieldWord(Transmit_Delay_Ip, fiTransmissionDelay2);
        settings.RetryDelay = EthernetRetryDelayMs;
        // Modbus TCP Security frames as Modbus TCP (ApplyTlsSettings adds the TLS settings).
        settings.Medium = (cboModbTcp_Medm && cboModbTcp_Medm->currentIndex() == ProtocolRtuOverTcpIndex) ? mdRtuOverTcp
                                                                                                          : mdTcp;
        settings.ResponseTimeout = fieldWord(Response_Delay_Ip, fiResponseDelay2);
        if (IpAddr)
            settings.Host = IpAddr->text().trimmed().toStdString();
        settings.TcpPort = fieldWord(FixedPort502, fiModbusTcpPort);
        ApplyTlsSettings(settings);
    } else {
        settings.TransmitDelay = fieldWord(Transmit_Delay, fiTransmissionDelay);
        settings.RetryDelay = SerialRetryDelayMs;
        settings.Medium = mdRtu;
        if (BaudR)
            SetBaudRateText(settings, BaudR->currentText().toStdString());
        settings.Echoback = Checked(EchoB);
        if (Parity)
            SetParityText(settings, Parity->currentText().toStdString());
        if (ComPort)
            settings.ComPort = uint8_t(ComPort->currentIndex() + 1);
        if (StopBits)
            SetStopBitsText(settings, StopBits->currentText().toStdString());
        settings.ResponseTimeout = fieldWord(Response, fiResponseDelay);
        settings.RtsMode = Checked(RTSControl) ? 2 : 0;
    }
    return settings;
}

void TSerialSetup::OpenConnection()
{
    LinkOpen = false;
    const bool ethernet = EthernetActive();
    const THvsModbus_Settings settings = LinkSettings();
    UseQtTransportsUnlessSet(Modbus);
    // Monitors on this link pause (and free a serial port) while the run uses it.
    if (Links)
        Links->Claim(settings);
    LinkOpen = OpenLink(Modbus, settings);
    ReportLinkOutcome(ethernet);
}

void TSerialSetup::ReportLinkOutcome(bool ethernet)
{
    if (LinkOpen) {
        LogSetupBanner();
        LogPortDevice();   // which device the serial port stands for
        LogTlsSession();   // version, cipher and the server's certificate
        return;
    }
    // Why it failed goes to the log (for a permission problem with what fixes it); the
    // operator's message keeps its own text.
    LogOpenFailure();
    Dialogs::MessageBox(this, ethernet ? EthernetOpenFailedText : SerialOpenFailedText, Dialogs::Kind::Warning,
                        Dialogs::Buttons::Ok);
}

TRunRequest TSerialSetup::ReadRunRequest()
{
    TRunRequest r;
    r.Ethernet = EthernetActive();
    r.Link = LinkSettings();

    const std::array<QRadioButton*, 3> commands = CommandButtons();
    r.Command = TRunCommand(CheckedRadioIndex(commands, rcWriteMultiple, rcNone));
    r.CommandText = CheckedRadioText(commands, rcWriteMultiple, QString());
    // The Step 2 values, cut to the width of their use.
    r.Device = uint8_t(FieldValue(Address, fiAddress));
    r.StartRegister = uint16_t(FieldValue(MainReg, fiRegister1));
    r.ReadFunction = uint8_t(FieldValue(ReadMultipleFunction, fiReceiveChar));
    r.WriteSingleFunction = uint8_t(FieldValue(WriteSingleFunction, fiSendChar));
    r.WriteMultipleFunction = uint8_t(FieldValue(WriteMultipleFunction, fiSendChar2));
    r.ReadCount = ReadCount;
    r.WriteCount = WriteCount;
    r.ReadCountText = TotalRead ? TotalRead->text() : QString();
    r.WriteCountText = TotalWrite ? TotalWrite->text() : QString();
    r.WriteValues.resize(WriteBoxCount, 0);
    for (int n = 1; n <= WriteBoxCount; ++n)
        r.WriteValues[std::size_t(n - 1)] = uint16_t(FieldValue(WriteBox(n), fiRegWriteData));

    r.ReverseCrc = Checked(Reverse_CRC);
    r.Loop = Checked(RepeatMessage);
    r.ExchangeLimit = ExchangeLimit;
    return r;
}

void TSerialSetup::SetRunState(bool idle)
{
    Enable(Start1, idle);
    Enable(Stop1, !idle);
    Enable(CopyBtn, idle);
    Enable(CopyToLog, idle);
    Enable(SaveButton2, idle);
    Enable(SaveButton, idle);
    Enable(AutoUpdateSettings1, idle);
    Enable(CheckforUpdate, idle);
    Enable(SerialPortMap1, idle);   // a remap during a run would change the port under it
    DisablePageControl(cpcStp1, !idle, false);
    DisableContainer(pnlStp2, !idle, false);
    // Re-enabling the panel enables every child; "Show Error Dialog" follows "Error Checking".
    if (idle)
        ErrorCheckBoxClick();
    QCoreApplication::processEvents();
}

void TSerialSetup::Start1Click()
{
    if (Running)
        return;
    Running = true;
    RunExchanges = 0;

    // The register counts, as if their fields had just been left.
    TotalReadExit();
    TotalWriteExit();
    LogFieldRewrites();
    const TRunRequest request = ReadRunRequest();

    SetRunState(false);
    UseQtTransportsUnlessSet(Modbus);
    // Monitors on this link pause (and free a serial port) while the run uses it.
    if (Links)
        Links->Claim(request.Link);
    RunTest(Modbus, request, StopFlag, *RunOutput);

    SetRunState(true);
    CloseConnection();
    Running = false;
    FlushMonitorLines();
}
