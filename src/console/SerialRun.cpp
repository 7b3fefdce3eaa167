// The test run: Start and Stop, opening and closing the link, and the three command loops.
#include "HvsDialogs.h"
#include "HvsQtTransports.h"
#include "HvsShared.h"
#include "HvsUiHelper.h"
#include "Serial.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include <vector>

namespace {
constexpr int CourierBlack = 10;
// Between closing and reopening the link at Start, so the device sees a clean break.
constexpr uint32_t ReopenPauseMs = 250;
constexpr uint16_t SerialRetryDelayMs = 100;
constexpr uint16_t EthernetRetryDelayMs = 500;

const QString SerialOpenFailedText = QStringLiteral(
    "Unable to open the selected communication port. Please select a different port in Step 1.");
const QString EthernetOpenFailedText = QStringLiteral(
    "Unable to open communication with the select IP address on the selected port. Please select a "
    "different IP address and/or port in Step 1.");

bool Checked(const QAbstractButton* box) { return box && box->isChecked(); }

void Enable(QWidget* w, bool on)
{
    if (w) w->setEnabled(on);
}
void Enable(QAction* a, bool on)
{
    if (a) a->setEnabled(on);
}
} // namespace

void TSerialSetup::Stop1Click() { StopFlag = true; }

void TSerialSetup::CloseConnection()
{
    CloseLink(Modbus);
    LinkOpen = false;
}

void TSerialSetup::OpenConnection()
{
    LinkOpen = false;
    THvsModbus_Settings settings;
    InitSettings(settings);
    settings.Options = 0;

    // A numeric field holds what its text shows (Ah is 10), so the link reads it the same way the
    // run reads every other field; the value stays within the field's range.
    auto fieldWord = [this](QLineEdit* edit, int index) {
        const TKeyValueSettings_Integer& entry = IntegerSettings[std::size_t(index)];
        return uint16_t(qBound<qint64>(qMax<qint64>(entry.Min, 0), FieldValue(edit, index),
                                       qMin<qint64>(entry.Max, 65535)));
    };

    const bool ethernet = cpcStp1 && ctsStp1_Ethr && cpcStp1->currentWidget() == ctsStp1_Ethr;
    if (ethernet) {
        settings.TransmitDelay = fieldWord(Transmit_Delay_Ip, fiTransmissionDelay2);
        settings.RetryDelay = EthernetRetryDelayMs;
        settings.Medium = (cboModbTcp_Medm && cboModbTcp_Medm->currentIndex() != 0) ? mdRtuOverTcp : mdTcp;
        settings.ResponseTimeout = fieldWord(Response_Delay_Ip, fiResponseDelay2);
        if (IpAddr)
            settings.Host = IpAddr->text().trimmed().toStdString();
        settings.TcpPort = fieldWord(FixedPort502, fiModbusTcpPort);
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

    if (!Modbus.Transports.CreateSerialPort && !Modbus.Transports.CreateTcpClient)
        Modbus.Transports = QtTransports();

    LinkOpen = OpenLink(Modbus, settings);
    if (LinkOpen) {
        LogSetupBanner();
        LogPortDevice();   // which device the serial port stands for
        return;
    }
    // Why it failed goes to the log (for a permission problem with what fixes it); the
    // operator's message keeps its own text.
    LogOpenFailure();
    Dialogs::MessageBox(this, ethernet ? EthernetOpenFailedText : SerialOpenFailedText, Dialogs::Kind::Warning,
                        Dialogs::Buttons::Ok);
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

    // 1. The register counts, as if their fields had just been left.
    TotalReadExit();
    TotalWriteExit();

    // 2. The Step 2 values, cut to the width of their use.
    const auto device = uint8_t(FieldValue(Address, fiAddress));
    const auto startRegister = uint16_t(FieldValue(MainReg, fiRegister1));
    const auto readFunction = uint8_t(FieldValue(ReadMultipleFunction, fiReceiveChar));
    const auto writeMultipleFunction = uint8_t(FieldValue(WriteMultipleFunction, fiSendChar2));
    const auto writeSingleFunction = uint8_t(FieldValue(WriteSingleFunction, fiSendChar));

    SetRunState(false);
    StopFlag = false;
    CloseConnection();
    SleepMs(ReopenPauseMs);   // no window events meanwhile
    OpenConnection();

    std::vector<uint16_t> writeValues(WriteBoxCount, 0);
    for (int n = 1; n <= WriteBoxCount; ++n)
        writeValues[std::size_t(n - 1)] = uint16_t(FieldValue(WriteBox(n), fiRegWriteData));

    if (LinkOpen) {
        const std::array<QRadioButton*, 3> commands = CommandButtons();
        const int command = CheckedRadioIndex(commands, 2, -1);
        QString commandLine = CheckedRadioText(commands, 2, QString());
        if (!commandLine.isEmpty() && Checked(RepeatMessage))
            commandLine += QStringLiteral(", Repeat Loop");
        LogStampedLine(commandLine, CourierBlack);

        THvsModbus_Options options;
        InitOptions(options);
        options.AbortFlag = &StopFlag;
        options.Retries = 1;
        options.Options = OptionBit(moAllowIgnore);
        if (Checked(Reverse_CRC))
            options.Options |= OptionBit(moReverseCrc);
        options.DebugOutput = false;

        // After each exchange: let the window work, then decide whether another one follows.
        auto passEnds = [this] {
            QCoreApplication::processEvents();
            ++RunExchanges;
            // A window closed before this run cleared StopFlag still ends it.
            return StopFlag || Closed || !Checked(RepeatMessage) ||
                   (ExchangeLimit != 0 && RunExchanges >= ExchangeLimit);
        };

        switch (command) {
        case 0: {
            options.FunctionCode = readFunction;
            std::vector<uint16_t> values(ReadCount, 0);
            do {
                LogLine(RequestLine(device, startRegister, ReadCount, TotalRead ? TotalRead->text() : QString()),
                        CourierBlack, true);
                LogReadHeader(startRegister);
                if (ReadHoldingRegisters(Modbus, device, startRegister, &options, values)) {
                    IncrementCounter(CounterValid);
                    ShowReadValues(values, ReadCount);
                } else {
                    ShowReadError(ReadCount);
                }
            } while (!passEnds());
            break;
        }
        case 1:
            options.FunctionCode = writeSingleFunction;
            do {
                LogLine(RequestLine(device, startRegister, 0, QString()), CourierBlack, true);
                LogWriteSingleHeader(startRegister);
                if (WriteSingleRegister(Modbus, device, startRegister, &options, writeValues[0]))
                    IncrementCounter(CounterValid);
            } while (!passEnds());
            break;
        case 2: {
            options.FunctionCode = writeMultipleFunction;
            const std::vector<uint16_t> values(writeValues.begin(), writeValues.begin() + WriteCount);
            do {
                LogLine(RequestLine(device, startRegister, WriteCount, TotalWrite ? TotalWrite->text() : QString()),
                        CourierBlack, true);
                LogWriteHeader(startRegister);
                if (WriteMultipleRegisters(Modbus, device, startRegister, &options, values))
                    IncrementCounter(CounterValid);
            } while (!passEnds());
            break;
        }
        default:
            break;   // no command chosen: nothing is sent
        }
    }

    SetRunState(true);
    CloseConnection();
    Running = false;
}
