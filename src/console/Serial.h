// TSerialSetup, the console's main window: Step 1 sets up the link, Step 2 picks device, command
// and registers, Step 3 runs the test and shows counters, register tables, raw data and the log.
//
// One class, split by concern into files that share it:
//   SerialLayout.cpp       the controls, their names, captions, hints, sizes and places
//   SerialWiring.cpp       every connect, exit handler and key filter binding
//   SerialSettings.cpp     descriptor tables, field validation and conversion, key filters
//   SerialPersistence.cpp  loading and saving the settings, the serial port map
//   SerialPortMap.cpp      the port map dialog, the ports' device texts, a port that has gone
//   SerialResponseTimes.*  the response times beside the counters
//   SerialSecurity.cpp     Modbus/TCP Security: the protocol entry, certificates, their settings
//   SerialLifecycle.cpp    create, show, close, destroy, menus, help, save log, fatal errors
//   SerialKeptLog.cpp      the kept log at start and close, the log folder
//   SerialRun.cpp          Start/Stop, the run request from the fields, the link's outcome, close
//   SerialRunOutput.*      the run's outcomes turned into the window's lines, counters and tables
//   SerialOutcomes.cpp     the error hook and the counters
//   SerialTrace.cpp        the communication trace into the log
//   SerialTables.cpp       the read and write register tables
//   SerialMonitors.cpp     File's monitor and workspace entries, the Window menu, the link service
//   SerialTools.cpp        the Tools menu: the bus scanner and the frame decoder
//
// The run itself (reopening the link, the command line, the passes) is RunTest in src/run,
// without widgets: Start1Click reads a TRunRequest from the fields once, claims the link from
// the link service (monitors on it pause) and hands the request over with TSerialRunOutput;
// CloseConnection releases the link. The client's hooks go to TSerialRunOutput for the window's
// life: OnDataOut starts the response-time clock before HandleDataOut, OnDataIn takes the time
// before HandleDataIn, and OnError first asks StopIfPortGone, so a serial device that has
// disappeared ends the run with a log line instead of the error dialog. After an open the
// window logs the setup banner, the port's device (LogPortDevice) and the TLS session, or why
// the link did not open (LogOpenFailure, a TLS refusal included) before the warning.
//
// SerialWiring.cpp connects the designed window's controls (buttons, menu entries, exit handlers,
// key filters) and binds the client's hooks; the menus added later (monitors, tools), the port
// map dialog and timers connect their own.
// FormCreate makes the 248 value boxes (ReadBox(n), WriteBox(n), n from 1) from the hidden
// templates, whose colours they copy; FormShow opens the kept log (its newest items into the
// view, or ClearLogClick), writes the start lines and reopens the last workspace; LoadSettings
// ends with TotalReadExit and TotalWriteExit; closeEvent closes the monitor windows, then the
// link service. Numeric fields and value boxes have no QLineEdit maxLength, which would cut texts
// the program sets (a stored delay of 1388h in a 4-character field): the typing limit is kept
// with SetTypedLength/TypedLength (HvsUiHelper.h) and applied by the key filter. A field whose
// leaving rewrote the typed text is marked with a style sheet (the value boxes' palette colours
// stay theirs) until its text changes; Start logs those rewrites before the run.
// QLocale's long time format in the start and end lines carries the time zone ("05:20:41 UTC").
#pragma once

#include "CertificatesDialog.h"
#include "HvsModbus.h"
#include "HvsModbusValues.h"
#include "HvsRichViewLog.h"
#include "HvsRunLoop.h"
#include "SerialResponseTimes.h"
#include "uReg.h"

#include <QApplication>
#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

class QAction;
class TDecodeFrameDialog;
class TLinkService;
class TScanWindow;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLCDNumber;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTextBrowser;
class QToolButton;
class QWidget;

class TAboutBox;
class TMonitorManager;
class TLink;
class TUpdateAvailableDialog;

// The program's title, shown as the main window's caption and in the log's version line.
inline const QString ProgramTitle = QStringLiteral("Halvard Wirecheck for Modbus Devices");
inline const QString ProgramVersion = QStringLiteral(WIRECHECK_VERSION);
// Where the console keeps its settings (section "SETUP") and the update its own values.
inline const QString RegistryPath = QStringLiteral("SOFTWARE\\HALVARD\\WRCHK\\WIRECHK");
inline const QString SetupSection = QStringLiteral("SETUP");
// Per-user map of "ComN" to a device node, below the same key.
inline const QString PortsSection = QStringLiteral("PORTS");
inline const QString LogFileName = QStringLiteral("HVWRCHK-MB.rtf");
inline const QString OverflowFileName = QStringLiteral("HVWRCHK-MB.rvf");
inline const QString HelpFileBase = QStringLiteral("WRCHK_MB");
constexpr std::uint16_t LogMaxLines = 999;

// The descriptors of every stored setting: value name, default and range. The integer table's
// index is the field index used by ValidateField, FieldValue and the persistence operations.
extern const std::array<TKeyValueSettings_Boolean, 8> BooleanSettings;
extern const std::array<TKeyValueSettings_Integer, 22> IntegerSettings;
extern const std::array<TKeyValueSettings_String, 1> StringSettings;

// Field indexes of IntegerSettings.
enum TFieldIndex : int {
    fiCmd = 0,
    fiReg = 1,
    fiRegWriteData = 2,
    fiAddress = 3,
    fiRegister1 = 4,
    fiReceiveChar = 5,
    fiSendChar = 6,
    fiSendChar2 = 7,
    fiMedium = 8,
    fiReadTotal = 9,
    fiWriteTotal = 10,
    fiBaudRate = 11,
    fiDataBits = 12,
    fiParity = 13,
    fiPort = 14,
    fiTransmissionDelay = 15,
    fiResponseDelay = 16,
    fiStopBits = 17,
    fiModbusTcpMedium = 18,
    fiModbusTcpPort = 19,
    fiTransmissionDelay2 = 20,
    fiResponseDelay2 = 21,
};
// Indexes of BooleanSettings.
enum TBoolIndex : int {
    biErrorCheck = 0,
    biErrorDialog = 1,
    biCrc = 2,
    biLogHex = 3,
    biRepeat = 4,
    biReadHex = 5,
    biEchoBack = 6,
    biRts = 7,
};

// Indexes of StringSettings.
enum TStringIndex : int {
    siModbusTcpHost = 0,
};
// The pages of RegisterDataPanel, in the order of the View menu's entries.
enum TRegisterPage : int {
    rpReadRegisters = 0,
    rpWriteRegisters = 1,
    rpRawData = 2,
    rpDataLog = 3,
};

constexpr int ReadBoxCount = int(ModbusMaxReadRegisters);
constexpr int WriteBoxCount = int(ModbusMaxWriteRegisters);
constexpr int ValueBoxCount = ReadBoxCount + WriteBoxCount;

// Shows an uncaught exception's message ("EXCEPTION ERROR: " ... " Program Aborted!") and ends
// the program at once: nothing is saved.
[[noreturn]] void ReportFatalException(const QString& message);

// The application: an exception that reaches the event loop goes to ReportFatalException.
class TWirecheckApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override;
};

class TSerialSetup : public QMainWindow {
    Q_OBJECT

public:
    explicit TSerialSetup(QWidget* parent = nullptr);
    ~TSerialSetup() override;

    // The windows created after this one at start (not owned; may stay null in tests).
    TAboutBox* AboutBox = nullptr;
    TUpdateAvailableDialog* UpdateAvailableDialog = nullptr;

    // ---- Menu bar and commands --------------------------------------------------------------
    QMenu* FileMenu = nullptr;
    QMenu* EditMenu = nullptr;
    QMenu* ViewMenu = nullptr;
    QMenu* HelpMenu = nullptr;
    QAction* SaveButton = nullptr;            // "&Save Log"
    QAction* SerialPortMap1 = nullptr;        // "Serial &Port Map..."
    QAction* OpenLogFolder = nullptr;         // "Open &Log Folder"
    QAction* AutoUpdateSettings1 = nullptr;   // "&Auto Update Settings"
    QAction* CloseButton = nullptr;           // "E&xit"
    QAction* ClearLog = nullptr;              // "Clear Log"
    QAction* dxBarButton1 = nullptr;          // "Read Registers"
    QAction* dxBarButton2 = nullptr;          // "Write Registers"
    QAction* dxBarButton4 = nullptr;          // "Raw Data"
    QAction* dxBarButton3 = nullptr;          // "Data Log"
    QAction* HelpLargeButton1 = nullptr;      // "Help", F1
    QAction* btnHomePage = nullptr;           // "Visit us on the web"
    QAction* CheckforUpdate = nullptr;        // "Check for update..."
    QAction* btnAboutUs = nullptr;            // "About"
    QAction* N1 = nullptr;                    // the log's context menu "&Copy"
    // Monitor windows (SerialMonitors.cpp): File's New Monitor and workspaces, the Window menu.
    QMenu* WindowMenu = nullptr;
    QAction* NewMonitor1 = nullptr;      // "New &Monitor..."
    QAction* OpenWorkspace1 = nullptr;   // "&Open Workspace..."
    QAction* SaveWorkspace1 = nullptr;   // "Save &Workspace..."
    TMonitorManager* Monitors = nullptr;
    // Exit without the question about unsaved monitor windows (a termination signal).
    bool CloseWithoutAsking = false;
    // Monitors' log lines that came during a run's exchange, logged as its pass ends.
    QStringList HeldMonitorLines;
    void FlushMonitorLines();
    // The monitors' links, each on a worker of its own; ended when the window closes.
    TLinkService* Links = nullptr;
    void BuildMonitorMenus();
    // At the first show: the last workspace, when the setting says so; a line in the log says so.
    void ReopenMonitorWorkspace();
    // Tools (SerialTools.cpp), before the Window menu: the bus scanner, the bus listener, the
    // frame decoder's dialog.
    QMenu* ToolsMenu = nullptr;
    void BuildToolsMenu();
    QAction* ScanBus1 = nullptr;   // "&Scan Bus..."
    QPointer<TScanWindow> ScanView;
    TScanWindow* ScanBusClick();
    QAction* ListenToBus1 = nullptr;   // "&Listen to Bus..."
    QPointer<QWidget> ListenWindow;
    void ListenToBusClick();
    QAction* DecodeFrame1 = nullptr;   // "&Decode Frame..."
    QPointer<TDecodeFrameDialog> DecodeFrameView;
    TDecodeFrameDialog* DecodeFrameClick();

    // ---- Main area --------------------------------------------------------------------------
    QWidget* MainArea = nullptr;
    QLabel* StepMarker1 = nullptr;
    QLabel* StepMarker2 = nullptr;
    QLabel* StepMarker3 = nullptr;

    // Step 1
    QTabWidget* cpcStp1 = nullptr;
    QWidget* ctsStp1_Serl = nullptr;
    QWidget* ctsStp1_Ethr = nullptr;
    QComboBox* ComPort = nullptr;
    QComboBox* BaudR = nullptr;
    QComboBox* DataFormat = nullptr;
    QComboBox* Parity = nullptr;
    QComboBox* StopBits = nullptr;
    QLineEdit* Transmit_Delay = nullptr;
    QLineEdit* Response = nullptr;
    QCheckBox* EchoB = nullptr;
    QCheckBox* RTSControl = nullptr;
    QCheckBox* Reverse_CRC = nullptr;
    QComboBox* cboModbTcp_Medm = nullptr;
    QLineEdit* IpAddr = nullptr;
    QLineEdit* FixedPort502 = nullptr;
    QLineEdit* Transmit_Delay_Ip = nullptr;
    QLineEdit* Response_Delay_Ip = nullptr;
    QPushButton* btnCertificates = nullptr;   // "Certificates...", shown for Modbus TCP Security

    // ---- Modbus/TCP Security (SerialSecurity.cpp) -----------------------------------------------
    // The protocol list's entries: 0 Modbus TCP, 1 Modbus over TCP, 2 Modbus TCP Security (TLS).
    static constexpr int ProtocolTcpIndex = 0;
    static constexpr int ProtocolRtuOverTcpIndex = 1;
    static constexpr int ProtocolTlsIndex = 2;
    TTlsFiles TlsFiles;
    bool TlsSelected() const;
    // The operator chose a protocol: TLS moves a port still at 502 to 802.
    void cboModbTcp_MedmSelect(int index);
    // Shows the Certificates button exactly when TLS is the protocol.
    void UpdateTlsControls();
    void btnCertificatesClick();
    // The stored protocol: "ModbusTcp_Medium" keeps its 0/1; "ModbusTcp_Security" says TLS.
    void LoadTlsSettings();
    void SaveTlsSettings();
    // The link's TLS part from the Ethernet tab, and its log line after the link opened.
    void ApplyTlsSettings(THvsModbus_Settings& settings) const;
    void LogTlsSession();

    // Step 2
    QFrame* pnlStp2 = nullptr;
    QLineEdit* Address = nullptr;
    QLineEdit* MainReg = nullptr;
    QRadioButton* Serial_Command_R1 = nullptr;
    QRadioButton* Serial_Command_R2 = nullptr;
    QRadioButton* Serial_Command_R3 = nullptr;
    QLineEdit* TotalRead = nullptr;
    QLineEdit* TotalWrite = nullptr;
    QLineEdit* ReadMultipleFunction = nullptr;
    QLineEdit* WriteSingleFunction = nullptr;
    QLineEdit* WriteMultipleFunction = nullptr;
    QToolButton* ResetReadHoldingRegFunc = nullptr;
    QToolButton* ResetWriteSingleHoldingRegFunc = nullptr;
    QToolButton* ResetWriteMultipleHoldingRegFunc = nullptr;
    QCheckBox* RepeatMessage = nullptr;
    QCheckBox* ErrorCheckBox = nullptr;
    QCheckBox* ErrorDialogCheckBox = nullptr;

    // Step 3
    QFrame* pnlStp3 = nullptr;
    QPushButton* Start1 = nullptr;
    QPushButton* Stop1 = nullptr;
    QLCDNumber* CounterValid = nullptr;
    QLCDNumber* CounterErr = nullptr;
    QLCDNumber* CounterTimeOut = nullptr;
    QPushButton* btrReset1 = nullptr;
    QPushButton* btrReset2 = nullptr;
    QPushButton* btrReset3 = nullptr;
    QTabWidget* RegisterDataPanel = nullptr;
    QWidget* ReadRegisters = nullptr;      // rpReadRegisters
    QWidget* WriteRegisters = nullptr;     // rpWriteRegisters
    QWidget* RawData = nullptr;            // rpRawData
    QWidget* ctsStp3_Data_Log = nullptr;   // rpDataLog
    QCheckBox* ReadHexView = nullptr;
    // Beside "Hexadecimal": item 0 shows the words as it says; the others are the value types.
    QLabel* ReadFormatLabel = nullptr;
    QComboBox* ReadFormat = nullptr;
    QComboBox* ReadOrder = nullptr;   // word order of 32- and 64-bit values
    QPushButton* CopyBtn = nullptr;
    QPushButton* CopyToLog = nullptr;
    QFrame* RawDataFrame = nullptr;
    QPlainTextEdit* DataInMemo = nullptr;    // under "Data Out:": the last frame sent
    QPlainTextEdit* DataOutMemo = nullptr;   // under "Data In:": the last frame received
    THvsLogView* CommunicationLog = nullptr;
    QCheckBox* LogHexView = nullptr;
    QLabel* LineCounter = nullptr;
    QCheckBox* cbClearLogOnStart = nullptr;
    QPushButton* ClearLog2 = nullptr;
    QPushButton* SaveButton2 = nullptr;
    // Hidden templates: sources of the value boxes' size, colours and position.
    QLineEdit* CopyRegisterActive1 = nullptr;
    QLineEdit* CopyRegister1 = nullptr;
    QLineEdit* CopyRegisterActive2 = nullptr;
    QLineEdit* CopyRegister2 = nullptr;
    // Read boxes 1..125 (entries 0..124), then write boxes 1..123 (entries 125..247).
    std::array<QLineEdit*, ValueBoxCount> ValueBoxes{};
    QLineEdit* ReadBox(int n) const { return ValueBoxes[std::size_t(n - 1)]; }                   // n = 1..125
    QLineEdit* WriteBox(int n) const { return ValueBoxes[std::size_t(ReadBoxCount + n - 1)]; }   // 1..123

    // Status bar
    QFrame* StatusBar = nullptr;
    TLink* URL = nullptr;
    QLabel* STATUSPANEL4 = nullptr;
    // The last exchange's response time and min / mean / max since the counters' last reset.
    QLabel* ResponseTime = nullptr;
    TResponseTimes ResponseTimes;
    // Any of the three Reset buttons resets the times as well.
    void ResetResponseTimes();
    void UpdateResponseTime();

    // ---- Non-visual parts -------------------------------------------------------------------
    TReg Regist;
    THvsModbus Modbus;
    THvsKeptLog Kept;   // the history on disk; before Log, which points at it
    THvsRichViewLog Log;
    TLogStyleSheet RVStyle1 = RVStyle1Sheet();

    // Folders (InitFolders), without a trailing separator.
    QString ProgramFolder;
    QString DataFolder;
    QString DataFolderWhy;   // why there is none, when DataFolder is empty
    QString DocumentsFolder;
    // First folder the save-log dialog shows; afterwards the folder of the last save.
    QString SaveLogFolder;
    int SaveLogFilterIndex = 1;
    int SaveProgressDelayMs = 500;   // a save shorter than this shows no progress

    // ---- Lifecycle (SerialLifecycle.cpp) ------------------------------------------------------
    void InitFolders();
    void FormCreate();
    void FormShow();
    void StartUpdateCheck();   // after the first show: the quiet update check, without a wait
    void FormClose();
    void FormDestroy();
    void SaveButtonClick();
    void AutoUpdateSettings1Click();
    void CloseButtonClick();
    void ShowRegisterPage(int pageIndex);   // the View menu
    void HelpClick();
    void GetHelp(const QString& topic);
    void btnHomePageClick();
    void CheckforUpdateClick();
    void btnAboutUsClick();
    void N1Click();
    // The kept log (SerialKeptLog.cpp): opened and restored at show, written at close.
    void OpenKeptLog();
    void KeepLogAtClose();
    void LogKeptNotes(const std::vector<THvsKeptLog::TNote>& notes);
    void OpenLogFolderClick();
    bool SaveLogRTF(const QString& fileName);
    bool SaveLogText(const QString& fileName);
    // The help pages: next to the program, in the build tree or in the installation's data folder.
    QString HelpFolder() const;
    QTextBrowser* HelpViewer = nullptr;
    bool Shown = false;
    bool Closed = false;

    // ---- Settings and validation (SerialSettings.cpp) ------------------------------------------
    void ValidateField(QLineEdit* edit, int fieldIndex);
    qint64 FieldValue(QLineEdit* edit, int fieldIndex) const;
    void AddressExit();
    void MainRegExit();
    void ReadMultipleFunctionExit();
    void WriteSingleFunctionExit();
    void WriteMultipleFunctionExit();
    void Transmit_DelayExit();
    void ResponseExit();
    void FixedPort502Exit();
    void Transmit_Delay_IpExit();
    void Response_Delay_IpExit();
    void IpAddrExit();
    // Key filters: Key becomes 0 when it is not allowed.
    void HexKeyPress(QObject* sender, QChar& key);
    void IpAddrKeyPress(QObject* sender, QChar& key);
    void Serial_Command_R1Click();
    void Serial_Command_R2Click();
    void Serial_Command_R3Click();
    void ErrorCheckBoxClick();
    std::array<QRadioButton*, 3> CommandButtons() const;
    // A field whose leaving changed what the operator typed into another value (not only another
    // form) stays marked until its text changes again; the first Start after the change logs it.
    struct TFieldRewrite {
        QString Typed;
        QString Used;
        bool Logged = false;
        QMetaObject::Connection Watch;
    };
    QHash<QLineEdit*, TFieldRewrite> FieldRewrites;
    void NoteRewrite(QLineEdit* edit, const QString& typed, const QString& usedText);
    void ForgetRewrite(QLineEdit* edit);
    // The field as the operator knows it: "Device", "Serial Timeout (ms)", "Write Registers box 5".
    QString FieldName(const QLineEdit* edit) const;
    // One line per change not logged yet: "Field changed > Device: typed "", used 0".
    void LogFieldRewrites();

    // ---- Persistence (SerialPersistence.cpp) ---------------------------------------------------
    bool LoadBoolSetting(int index);
    void SaveBoolSetting(int index, bool value);
    qint32 LoadIntSetting(int index);
    void SaveIntSetting(int index, qint32 value);
    QString LoadFieldText(int index, const QString& suffix = QString());
    void SaveFieldText(int index, const QString& text, const QString& suffix = QString());
    QString LoadStringSetting(int index);
    void SaveStringSetting(int index, const QString& text);
    bool LoadSettings();
    bool SaveSettings();
    void ResetReadHoldingRegFuncClick();
    void ResetWriteSingleHoldingRegFuncClick();
    void ResetWriteMultipleHoldingRegFuncClick();
    // "ComN" -> device node from the section "PORTS", else the N-th port the system reports.
    QString PortMapping(int portNo);
    void InstallPortResolver();
    void UpdatePortHint();

    // ---- Port map (SerialPortMap.cpp) ----------------------------------------------------------
    // The File menu's "Serial Port Map...": edits the section "PORTS" and refreshes the hints.
    void SerialPortMap1Click();
    // The log line for the link just opened: the serial port's device.
    void LogPortDevice();
    // A failed exchange on a serial port whose device has gone (adapter unplugged): counted and
    // logged like any failure, then the run stops without asking; true when that was the case.
    bool StopIfPortGone(THvsModbus_Error code, const std::string& message, THvsModbus_ErrorAction& action);

    // ---- Run, outcomes, trace and register tables ----------------------------------------------
    // (SerialRun.cpp, SerialOutcomes.cpp, SerialTrace.cpp, SerialTables.cpp)
    bool StopFlag = false;
    bool LinkOpen = false;
    std::uint8_t ReadCount = 1;
    std::uint8_t WriteCount = 1;
    // A run is on (Start1Click is on the stack); a second Start while it is does nothing.
    bool Running = false;
    // Exchanges of the current run so far, and an optional bound for unattended runs (soak and
    // benchmark): the loop ends after that many exchanges; 0 means no bound.
    std::uint64_t RunExchanges = 0;
    std::uint64_t ExchangeLimit = 0;
    // The three counts behind the seven-segment displays: 32-bit, saturating at the top.
    std::uint32_t ValidCount = 0;
    std::uint32_t ErrCount = 0;
    std::uint32_t TimeOutCount = 0;
    // The count a display shows (0 for anything else).
    std::uint32_t CounterValue(const QLCDNumber* counter) const;
    void SetCounter(QLCDNumber* counter, std::uint32_t value);

    // Start: validate, read the request, disable, run, restore. The run itself is RunTest.
    void Start1Click();
    void Stop1Click();
    // What the run does, read from the fields once at Start.
    TRunRequest ReadRunRequest();
    // The link's settings from the Step 1 tab in front.
    THvsModbus_Settings LinkSettings();
    bool EthernetActive() const;
    // The run's output on this window; the client's hooks are bound to it.
    std::unique_ptr<TRunOutput> RunOutput;
    void CloseConnection();
    // After an open: the setup banner when LinkOpen, else the reason in the log and the warning.
    void ReportLinkOutcome(bool ethernet);
    // The log line for a link that did not open: why, and for a permission problem what fixes it.
    void LogOpenFailure();
    void SetRunState(bool idle);

    void HandleModbusError(THvsModbus_Error code, const std::string& message, bool allowIgnore,
                           THvsModbus_ErrorAction& action);
    void IncrementCounter(QLCDNumber* counter);
    void btrReset1Click();
    void btrReset2Click();
    void btrReset3Click();

    void LogLine(const QString& text, int style, bool stamped);
    void LogStampedLine(const QString& text, int style);
    void LogTabLine(const QString& text, int style);
    void UpdateLineCounter();
    void TraceFrame(const std::string& bytes, bool sent);
    // A memo's text; while the memo is hidden (another page is in front) the text waits and is
    // put in when the memo is shown, since laying out a long frame costs more than the exchange.
    void SetMemoText(QPlainTextEdit* memo, const QString& text);
    QHash<QPlainTextEdit*, QString> PendingMemoText;
    QObject* MemoShowWatcher = nullptr;
    void HandleDataOut(const std::string& frame);
    void HandleDataIn(const std::string& frame);
    void LogSetupBanner();
    static QString OnOffText(bool flag);
    void ClearLogClick();
    // The start and end lines of the program (written by the window's show and close).
    void LogStartLines();
    void LogEndLines();
    // Current date in the user's short format, a blank, the time in the long format.
    static QString DateTimeText();
    // "hh:nn:ss.zzz: " of the current local time.
    static QString TimeStamp();

    void TotalReadExit();
    void TotalWriteExit();
    void ShowReadValues(std::span<const std::uint16_t> values, int count);
    void ShowReadError(int count);
    void DataValueExit(QObject* sender);
    void CopyBtnClick();
    void CopyToLogClick();
    // The read table's Format choice, stored under value names of its own.
    void LoadReadFormat();
    void SaveReadFormat();
    // The words of the last successful read and the register of the first, for the tooltips
    // and the copy to the write table in a typed format.
    std::vector<std::uint16_t> ReadWords;
    std::uint16_t ReadWordsStart = 0;
    void SetReadToolTips(int count);
    // A read box's tooltip (n = 1..125): its address in the three bases, its word in every
    // 16-bit form and what the box shows, as of the last read.
    QString ReadToolTip(int n) const;
    void UpdateReadToolTip(QObject* watched);
    struct TReadTips {
        int Count = 0;
        bool Typed = false;
        THvsValueType Type = vtU16;
        THvsWordOrder Order = woABCD;
        THvsObjectType Table = otHoldingRegister;
    } ReadTips;
    // ---- end of the run block --------------------------------------------------------------

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // SerialLayout.cpp
    void BuildLayout();
    void BuildMenus();
    void BuildStep1();
    void BuildStep2();
    void BuildStep3();
    void BuildRegisterPages();
    void BuildStatusBar();
    void CreateValueBoxes();
    void ApplyLayout();   // places what stretches with the window
    // SerialWiring.cpp
    void WireControls();
    QHash<QObject*, std::function<void()>> ExitHandlers;
    QHash<QObject*, std::function<void(QObject*, QChar&)>> KeyFilters;
};
