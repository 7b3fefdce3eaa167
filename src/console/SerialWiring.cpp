// Every connection of the main window in one place: buttons and menu entries to their handlers,
// the on-exit handlers and key filters of the fields, and the client's hooks.
#include "Serial.h"

#include "HvsUiHelper.h"
#include "SerialRunOutput.h"
#include "uLink.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

void TSerialSetup::WireControls()
{
    // Menus
    connect(SaveButton, &QAction::triggered, this, [this] { SaveButtonClick(); });
    connect(SerialPortMap1, &QAction::triggered, this, [this] { SerialPortMap1Click(); });
    connect(OpenLogFolder, &QAction::triggered, this, [this] { OpenLogFolderClick(); });
    connect(AutoUpdateSettings1, &QAction::triggered, this, [this] { AutoUpdateSettings1Click(); });
    connect(CloseButton, &QAction::triggered, this, [this] { CloseButtonClick(); });
    connect(ClearLog, &QAction::triggered, this, [this] { ClearLogClick(); });
    connect(dxBarButton1, &QAction::triggered, this, [this] { ShowRegisterPage(rpReadRegisters); });
    connect(dxBarButton2, &QAction::triggered, this, [this] { ShowRegisterPage(rpWriteRegisters); });
    connect(dxBarButton4, &QAction::triggered, this, [this] { ShowRegisterPage(rpRawData); });
    connect(dxBarButton3, &QAction::triggered, this, [this] { ShowRegisterPage(rpDataLog); });
    connect(HelpLargeButton1, &QAction::triggered, this, [this] { HelpClick(); });
    connect(btnHomePage, &QAction::triggered, this, [this] { btnHomePageClick(); });
    connect(CheckforUpdate, &QAction::triggered, this, [this] { CheckforUpdateClick(); });
    connect(btnAboutUs, &QAction::triggered, this, [this] { btnAboutUsClick(); });
    addAction(HelpLargeButton1);   // F1 also while the menu is closed

    // Step 1: the port list tells which device the chosen port is.
    connect(ComPort, &QComboBox::currentIndexChanged, this, [this] { UpdatePortHint(); });
    // Adapters come and go: the hints are made afresh when the operator points at or opens the list.
    ComPort->installEventFilter(this);
    // Modbus TCP Security: the port follows the operator's choice only, never a loaded setting.
    connect(cboModbTcp_Medm, &QComboBox::activated, this, [this](int index) { cboModbTcp_MedmSelect(index); });
    connect(cboModbTcp_Medm, &QComboBox::currentIndexChanged, this, [this] { UpdateTlsControls(); });
    connect(btnCertificates, &QPushButton::clicked, this, [this] { btnCertificatesClick(); });

    // Step 2
    connect(Serial_Command_R1, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            Serial_Command_R1Click();
    });
    connect(Serial_Command_R2, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            Serial_Command_R2Click();
    });
    connect(Serial_Command_R3, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            Serial_Command_R3Click();
    });
    connect(ErrorCheckBox, &QCheckBox::toggled, this, [this] { ErrorCheckBoxClick(); });
    connect(ResetReadHoldingRegFunc, &QToolButton::clicked, this, [this] { ResetReadHoldingRegFuncClick(); });
    connect(ResetWriteSingleHoldingRegFunc, &QToolButton::clicked, this,
            [this] { ResetWriteSingleHoldingRegFuncClick(); });
    connect(ResetWriteMultipleHoldingRegFunc, &QToolButton::clicked, this,
            [this] { ResetWriteMultipleHoldingRegFuncClick(); });

    // Step 3
    connect(Start1, &QPushButton::clicked, this, [this] { Start1Click(); });
    connect(Stop1, &QPushButton::clicked, this, [this] { Stop1Click(); });
    // Any Reset starts the response times afresh: they describe the answers since a reset.
    connect(btrReset1, &QPushButton::clicked, this, [this] {
        btrReset1Click();
        ResetResponseTimes();
    });
    connect(btrReset2, &QPushButton::clicked, this, [this] {
        btrReset2Click();
        ResetResponseTimes();
    });
    connect(btrReset3, &QPushButton::clicked, this, [this] {
        btrReset3Click();
        ResetResponseTimes();
    });
    connect(CopyBtn, &QPushButton::clicked, this, [this] { CopyBtnClick(); });
    connect(CopyToLog, &QPushButton::clicked, this, [this] { CopyToLogClick(); });
    connect(ClearLog2, &QPushButton::clicked, this, [this] { ClearLogClick(); });
    connect(SaveButton2, &QPushButton::clicked, this, [this] { SaveButtonClick(); });
    CommunicationLog->OnCopyCommand = [this] { N1Click(); };

    // Status bar: the update panel is a label, so its click comes through the event filter.
    STATUSPANEL4->installEventFilter(this);

    // On-exit handlers and key filters.
    auto field = [this](QLineEdit* edit, std::function<void()> onExit, bool ip = false) {
        ExitHandlers.insert(edit, std::move(onExit));
        KeyFilters.insert(
            edit, ip ? std::function<void(QObject*, QChar&)>([this](QObject* s, QChar& k) { IpAddrKeyPress(s, k); })
                     : std::function<void(QObject*, QChar&)>([this](QObject* s, QChar& k) { HexKeyPress(s, k); }));
        edit->installEventFilter(this);
    };
    field(Address, [this] { AddressExit(); });
    field(MainReg, [this] { MainRegExit(); });
    field(ReadMultipleFunction, [this] { ReadMultipleFunctionExit(); });
    field(WriteSingleFunction, [this] { WriteSingleFunctionExit(); });
    field(WriteMultipleFunction, [this] { WriteMultipleFunctionExit(); });
    field(TotalRead, [this] { TotalReadExit(); });
    field(TotalWrite, [this] { TotalWriteExit(); });
    field(Transmit_Delay, [this] { Transmit_DelayExit(); });
    field(Response, [this] { ResponseExit(); });
    field(FixedPort502, [this] { FixedPort502Exit(); });
    field(Transmit_Delay_Ip, [this] { Transmit_Delay_IpExit(); });
    field(Response_Delay_Ip, [this] { Response_Delay_IpExit(); });
    field(
        IpAddr, [this] { IpAddrExit(); }, true);
    for (QLineEdit* box : ValueBoxes)
        field(box, [this, box] { DataValueExit(box); });

    // The client's hooks, bound to this window's run output for the window's whole life.
    RunOutput = std::make_unique<TSerialRunOutput>(*this);
    BindRunOutput(Modbus, *RunOutput);
}

bool TSerialSetup::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ComPort && (event->type() == QEvent::ToolTip || event->type() == QEvent::MouseButtonPress))
        UpdatePortHint();
    if (event->type() == QEvent::ToolTip)
        UpdateReadToolTip(watched);
    switch (event->type()) {
    case QEvent::FocusOut: {
        // Leaving the field for another control of this window; switching to another window or
        // opening a menu is no exit.
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason)
            break;
        if (auto it = ExitHandlers.constFind(watched); it != ExitHandlers.constEnd())
            it.value()();
        break;
    }
    case QEvent::KeyPress: {
        auto it = KeyFilters.constFind(watched);
        if (it == KeyFilters.constEnd())
            break;
        auto* key = static_cast<QKeyEvent*>(event);
        // Focus moves, cursor keys and the edit's shortcuts (copy, paste, undo) are not typed
        // characters; what they bring in is rewritten when the field is left.
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab)
            break;
        if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
            break;
        const QString text = key->text();
        if (text.isEmpty())
            break;   // cursor keys, Delete, Home, End
        if (key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Delete)
            break;
        for (QChar c : text) {
            QChar k = c;
            it.value()(watched, k);
            if (k.isNull())
                return true;   // discarded
        }
        if (auto* edit = qobject_cast<QLineEdit*>(watched); edit && !RoomToType(edit))
            return true;
        break;
    }
    case QEvent::MouseButtonRelease:
        if (watched == STATUSPANEL4 && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            // Like the menu entry it stands for: not during a run (an update may restart the program).
            if (CheckforUpdate->isEnabled())
                CheckforUpdateClick();
            return true;
        }
        break;
    default: break;
    }
    return QMainWindow::eventFilter(watched, event);
}
