// The static composition of the main window: every control with its name, caption, hint, size
// and place in pixels of the designed window (970 x 634 client area), and what stretches when
// the window grows.
#include "Serial.h"

#include "HvsModbusValues.h"
#include "HvsUiHelper.h"
#include "uLink.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLCDNumber>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>

namespace {

// The designed sizes are the zero point of all later resizing: the Build methods place controls
// for 970 x 634, and ApplyLayout adds only what the window has beyond that. The client area is
// what the menu bar leaves, 634 - 26 = 608, split into 582 for the main area and 26 for the status
// bar.
constexpr int DesignWidth = 970;
constexpr int DesignHeight = 634;
constexpr int MenuBarHeight = 26;
constexpr int StatusBarHeight = 26;
// Left edge of the response time label in the status bar. BuildStatusBar and ApplyLayout both
// compute the label's width from it, so the room for the link to its left is set in this one
// place.
constexpr int ResponseTimeLeft = 300;
// The main area between menu bar and status bar at the designed size.
constexpr int MainAreaHeight = DesignHeight - MenuBarHeight - StatusBarHeight;   // 582
// Height of the single-line edits and lists made by NumberEdit and List. The value boxes do not
// use it; they take 24 pixels from their template.
constexpr int EditHeight = 22;

const QColor PanelGrey(0xF0, 0xF0, 0xF0);
const QColor StepMarkerColor(0xFF, 0xFF, 0x80);
// Used for the captions of step 1 and also for the three counter captions in step 3.
const QColor Step1CaptionColor(0xB0, 0xDC, 0xFF);
const QColor Step2CaptionColor(0xC8, 0xE6, 0xC8);
const QColor StatusBarColor(0xEB, 0xF5, 0xFE);
const QColor RawDataBack(0xF4, 0xFA, 0xFF);
const QColor RawDataFrameColor(0x00, 0x79, 0xC2);
// Disabled background of the template whose palette the read boxes copy, so it is the colour those
// boxes start with.
const QColor BeyondCountColor(0xD9, 0xEC, 0xFD);

// The size is given in pixels rather than points, so that text keeps its proportion to controls
// that are themselves placed in pixels, whatever the font resolution of the screen.
QFont ArialPixels(int pixels, bool bold = false)
{
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

// A plain child widget does not paint its own background, so without the auto-fill flag the
// palette colour would have no effect. The palette is read, changed in one role and set back,
// which keeps the other roles; later steps recolour WindowText in the same way without losing this
// background.
void Fill(QWidget* w, const QColor& color)
{
    w->setAutoFillBackground(true);
    QPalette p = w->palette();
    p.setColor(QPalette::Window, color);
    w->setPalette(p);
}

// Creates the control as a child of parent, which thereby owns and deletes it; callers keep plain
// pointers. The position is relative to that parent, not to the window. T needs a constructor that
// takes just the parent, and the name must be Latin-1.
template <typename T>
T* Make(QWidget* parent, const char* name, int x, int y, int w, int h)
{
    auto* c = new T(parent);
    c->setObjectName(QString::fromLatin1(name));
    c->setGeometry(x, y, w, h);
    return c;
}

// The fixed height of 16 lets a caption sit directly on its control: a caption at y 10 ends at 26,
// where the edits and lists of that column begin. In step 2 the same holds for 58 and 74. The
// label gets no object name.
QLabel* Caption(QWidget* parent, const QString& text, int x, int y, int w, const QColor& back)
{
    auto* l = Make<QLabel>(parent, "", x, y, w, 16);
    l->setText(text);
    l->setAlignment(Qt::AlignCenter);
    Fill(l, back);
    return l;
}

// Unlike Caption this fills no background, so the colour of the page shows through. The object
// name stays empty; a caller that needs one sets it afterwards, as is done for LineCounter.
QLabel* Plain(QWidget* parent, const QString& text, int x, int y, int w, int h)
{
    auto* l = Make<QLabel>(parent, "", x, y, w, h);
    l->setText(text);
    return l;
}

// Only a typed length is set here, with no validator for digits or range. That is why the host
// name field can use the same helper, and why a length of 3 by itself does not rule out 999.
QLineEdit* NumberEdit(QWidget* parent, const char* name, int x, int y, int w, int maxLength)
{
    auto* e = Make<QLineEdit>(parent, name, x, y, w, EditHeight);
    SetTypedLength(e, maxLength);
    return e;
}

// Adding items to an empty list makes the first one current, so each list starts at index 0 until
// something else is selected. The order of the items passed in therefore fixes both the indexes
// and the initial choice.
QComboBox* List(QWidget* parent, const char* name, int x, int y, int w, const QStringList& items)
{
    auto* c = Make<QComboBox>(parent, name, x, y, w, EditHeight);
    c->addItems(items);
    c->setEditable(false);
    return c;
}

QCheckBox* Check(QWidget* parent, const char* name, const QString& text, int x, int y, int w)
{
    auto* c = Make<QCheckBox>(parent, name, x, y, w, 17);
    c->setText(text);
    return c;
}

// The marker covers x 10 to 80, leaving 10 pixels before the step's panel at 90. Top and height
// are passed in and have to equal those of the panel beside it; for step 3 ApplyLayout keeps the
// two heights in step.
QLabel* StepMarker(QWidget* parent, const char* name, const QString& text, int y, int h)
{
    auto* l = Make<QLabel>(parent, name, 10, y, 70, h);
    l->setText(text);
    l->setAlignment(Qt::AlignCenter);
    l->setFont(ArialPixels(21, true));
    l->setFrameShape(QFrame::Box);
    Fill(l, StepMarkerColor);
    return l;
}

// Seven digits show counts up to 9999999; QLCDNumber emits overflow() for a number that does not
// fit. Flat segments are drawn in WindowText, while Light and Dark shade the raised frame, so all
// three get the segment colour against the near-black background.
QLCDNumber* Counter(QWidget* parent, const char* name, int x, const QColor& segments)
{
    auto* c = Make<QLCDNumber>(parent, name, x, 26, 116, 28);
    c->setDigitCount(7);
    c->setSegmentStyle(QLCDNumber::Flat);
    c->setFrameShape(QFrame::Box);
    c->display(0);
    c->setAutoFillBackground(true);
    QPalette p = c->palette();
    p.setColor(QPalette::Window, QColor(0x10, 0x10, 0x10));
    p.setColor(QPalette::WindowText, segments);
    p.setColor(QPalette::Light, segments);
    p.setColor(QPalette::Dark, segments);
    c->setPalette(p);
    return c;
}

// Sets only looks and place; no click is connected here.
QPushButton* Button(QWidget* parent, const char* name, const QString& text, const QString& hint, int x, int y, int w,
                    int h)
{
    auto* b = Make<QPushButton>(parent, name, x, y, w, h);
    b->setText(text);
    b->setToolTip(hint);
    return b;
}

// Takes the icon from the style in use, so a QApplication must exist before the layout is built.
QIcon StdIcon(QStyle::StandardPixmap p) { return QApplication::style()->standardIcon(p); }

// A hidden edit that is never used as a value box itself. It carries the size, palette, font,
// typed length, enabled state and origin that CreateValueBoxes reads when it makes the real boxes.
// The top of 10 matches the first row of RowLabels.
QLineEdit* Template(QWidget* page, const char* name, int x, bool enabled)
{
    auto* t = Make<QLineEdit>(page, name, x, 10, 50, 24);
    t->setText(QStringLiteral("0"));
    SetTypedLength(t, 5);
    t->setEnabled(enabled);
    t->setVisible(false);
    SetEditTextColor(t, Qt::black);
    return t;
}

// Labels for the rows of 16 registers, 24 pixels apart, the same pitch CreateValueBoxes uses.
// Seven full rows cover 7 * 16 = 112 registers; the eighth starts at 113 and ends differently on
// the two pages, so its text is passed in.
void RowLabels(QWidget* page, const QString& last)
{
    static const char* const rows[] = {"001..016:", "017..032:", "033..048:", "049..064:",
                                       "065..080:", "081..096:", "097..112:"};
    for (int r = 0; r < 7; ++r)
        Plain(page, QString::fromLatin1(rows[r]), 6, 10 + 24 * r, 55, 24);
    // Row 7 starts at 10 + 24 * 7 = 178 and ends at 202, clear of the controls that begin at 212
    // on the read page.
    Plain(page, last, 6, 10 + 24 * 7, 55, 24);
}

}   // namespace

// Order matters. The font comes first so that children inherit it, MainArea has to exist before
// the step builders put panels into it, and the central widget before BuildStatusBar asks for it.
// ApplyLayout goes last because it touches controls from several builders. The value boxes are not
// made here: CreateValueBoxes needs the templates built here and is a separate call. OpenKeptLog
// also relies on this having run, since it uses CommunicationLog and cbClearLogOnStart.
void TSerialSetup::BuildLayout()
{
    setFont(ArialPixels(13));
    setObjectName(QStringLiteral("SerialSetup"));
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("ClientArea"));
    Fill(central, Qt::white);
    setCentralWidget(central);

    BuildMenus();

    MainArea = Make<QWidget>(central, "MainArea", 0, 0, DesignWidth, MainAreaHeight);
    Fill(MainArea, Qt::white);
    StepMarker1 = StepMarker(MainArea, "StepMarker1", QStringLiteral("Step 1"), 10, 90);
    StepMarker2 = StepMarker(MainArea, "StepMarker2", QStringLiteral("Step 2"), 110, 108);
    StepMarker3 = StepMarker(MainArea, "StepMarker3", QStringLiteral("Step 3"), 228, 344);

    BuildStep1();
    BuildStep2();
    BuildStep3();
    BuildStatusBar();

    // The minimum is set on the client area, 970 x 608, because the menu bar takes its 26 pixels
    // outside the central widget. Below this size the fixed coordinates would be cut off.
    central->setMinimumSize(DesignWidth, DesignHeight - MenuBarHeight);
    resize(DesignWidth, DesignHeight);
    ApplyLayout();
}

void TSerialSetup::BuildMenus()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("dxBarManager1Bar1"));
    // Keeps the bar inside the window even on desktops that show menus in a global bar; the height
    // computation counts on its 26 pixels being there.
    bar->setNativeMenuBar(false);
    bar->setFixedHeight(MenuBarHeight);
    // The flat blue bar of the designed look.
    bar->setStyleSheet(
        QStringLiteral("QMenuBar { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #E3EFFF, stop:1 #C4DDFF);"
                       " border-bottom: 1px solid #9EBEF5; }"
                       "QMenuBar::item { padding: 4px 10px; background: transparent; color: #15428B; }"
                       "QMenuBar::item:selected { background: #FFE7A2; border: 1px solid #FFBD69; }"));

    // Makes an action owned by the window, not by the menu, and returns it for the member that
    // keeps it. SP_CustomBase serves as the mark for no icon. The hint is set as both tool tip and
    // status tip; a QMenu shows tool tips only after setToolTipsVisible, hence that call on every
    // menu here.
    auto action = [this](QMenu* menu, const char* name, const QString& text, const QString& hint,
                         QStyle::StandardPixmap icon = QStyle::SP_CustomBase) {
        auto* a = new QAction(text, this);
        a->setObjectName(QString::fromLatin1(name));
        a->setToolTip(hint);
        a->setStatusTip(hint);
        if (icon != QStyle::SP_CustomBase)
            a->setIcon(StdIcon(icon));
        menu->addAction(a);
        return a;
    };

    FileMenu = bar->addMenu(QStringLiteral("&File"));
    FileMenu->setToolTipsVisible(true);
    SaveButton = action(FileMenu, "SaveButton", QStringLiteral("&Save Log"), QStringLiteral("Save Log"),
                        QStyle::SP_DialogSaveButton);
    SerialPortMap1 = action(FileMenu, "SerialPortMap1", QStringLiteral("Serial &Port Map..."),
                            QStringLiteral("Which device each serial port stands for"), QStyle::SP_DriveNetIcon);
    OpenLogFolder = action(FileMenu, "OpenLogFolder", QStringLiteral("Open &Log Folder"),
                           QStringLiteral("Open the folder that keeps the log's history"), QStyle::SP_DirOpenIcon);
    FileMenu->addSeparator();
    AutoUpdateSettings1 = action(FileMenu, "AutoUpdateSettings1", QStringLiteral("&Auto Update Settings"),
                                 QStringLiteral("Auto Update Settings"), QStyle::SP_BrowserReload);
    FileMenu->addSeparator();
    CloseButton = action(FileMenu, "CloseButton", QStringLiteral("E&xit"), QStringLiteral("Exit"),
                         QStyle::SP_DialogCloseButton);

    EditMenu = bar->addMenu(QStringLiteral("&Edit"));
    EditMenu->setToolTipsVisible(true);
    ClearLog = action(EditMenu, "ClearLog", QStringLiteral("Clear Log"), QStringLiteral("Clear Log"),
                      QStyle::SP_TrashIcon);

    ViewMenu = bar->addMenu(QStringLiteral("&View"));
    ViewMenu->setToolTipsVisible(true);
    dxBarButton1 = action(ViewMenu, "dxBarButton1", QStringLiteral("Read Registers"), QStringLiteral("Read Registers"),
                          QStyle::SP_ArrowDown);
    dxBarButton2 = action(ViewMenu, "dxBarButton2", QStringLiteral("Write Registers"),
                          QStringLiteral("Write Registers"), QStyle::SP_ArrowUp);
    dxBarButton4 = action(ViewMenu, "dxBarButton4", QStringLiteral("Raw Data"), QStringLiteral("Raw Data"),
                          QStyle::SP_FileDialogDetailedView);
    dxBarButton3 = action(ViewMenu, "dxBarButton3", QStringLiteral("Data Log"), QStringLiteral("Data Log"),
                          QStyle::SP_FileDialogContentsView);

    HelpMenu = bar->addMenu(QStringLiteral("&Help"));
    HelpMenu->setToolTipsVisible(true);
    HelpLargeButton1 = action(HelpMenu, "HelpLargeButton1", QStringLiteral("Help"), QStringLiteral("Help"),
                              QStyle::SP_DialogHelpButton);
    HelpLargeButton1->setShortcut(QKeySequence(Qt::Key_F1));
    // With application scope F1 triggers this action from other windows of the program too, not
    // just while the main window is active.
    HelpLargeButton1->setShortcutContext(Qt::ApplicationShortcut);
    HelpMenu->addSeparator();
    btnHomePage = action(HelpMenu, "btnHomePage", QStringLiteral("Visit us on the web"),
                         QStringLiteral("Visit us on the web"), QStyle::SP_DirHomeIcon);
    CheckforUpdate = action(HelpMenu, "CheckforUpdate", QStringLiteral("Check for update..."),
                            QStringLiteral("Check for update"), QStyle::SP_BrowserReload);
    HelpMenu->addSeparator();
    btnAboutUs = action(HelpMenu, "btnAboutUs", QStringLiteral("About"), QStringLiteral("About"),
                        QStyle::SP_MessageBoxInformation);
    BuildMonitorMenus();
    BuildToolsMenu();
}

// Builds the two connection pages, Serial at tab index 0 and Ethernet at 1. Both lay their fields
// on the same columns, 95 wide and 105 apart, with a 200 pixel field spanning two of them: 95 + 10
// + 95. Changing a column on one page breaks the match with the other.
void TSerialSetup::BuildStep1()
{
    cpcStp1 = Make<QTabWidget>(MainArea, "cpcStp1", 90, 10, 870, 90);
    cpcStp1->tabBar()->setStyleSheet(QStringLiteral("QTabBar::tab { width: 150px; height: 30px; }"));
    cpcStp1->tabBar()->setExpanding(false);

    // Made without a parent because addTab takes the page over; from then on the tab widget owns
    // it and sets its geometry.
    ctsStp1_Serl = new QWidget;
    ctsStp1_Serl->setObjectName(QStringLiteral("ctsStp1_Serl"));
    Fill(ctsStp1_Serl, PanelGrey);
    cpcStp1->addTab(ctsStp1_Serl, StdIcon(QStyle::SP_DriveNetIcon), QStringLiteral("Serial"));
    ctsStp1_Ethr = new QWidget;
    ctsStp1_Ethr->setObjectName(QStringLiteral("ctsStp1_Ethr"));
    Fill(ctsStp1_Ethr, PanelGrey);
    cpcStp1->addTab(ctsStp1_Ethr, StdIcon(QStyle::SP_ComputerIcon), QStringLiteral("Ethernet"));

    QWidget* s = ctsStp1_Serl;
    Caption(s, QStringLiteral("Port"), 10, 10, 95, Step1CaptionColor);
    QStringList ports;
    // Com1 to Com20 in order, so the list index is the port number less one: Com5 is at index 4.
    for (int i = 1; i <= 20; ++i)
        ports << QStringLiteral("Com%1").arg(i);
    ComPort = List(s, "ComPort", 10, 26, 95, ports);
    Caption(s, QStringLiteral("Baud Rate"), 115, 10, 95, Step1CaptionColor);
    BaudR = List(s, "BaudR", 115, 26, 95,
                 {QStringLiteral("1200"), QStringLiteral("2400"), QStringLiteral("4800"), QStringLiteral("9600"),
                  QStringLiteral("19200"), QStringLiteral("38400"), QStringLiteral("57600"), QStringLiteral("115200"),
                  QStringLiteral("230400")});
    Caption(s, QStringLiteral("Data Bits"), 220, 10, 95, Step1CaptionColor);
    DataFormat = List(s, "DataFormat", 220, 26, 95, {QStringLiteral("7 Bits"), QStringLiteral("8 Bits")});
    Caption(s, QStringLiteral("Parity"), 325, 10, 95, Step1CaptionColor);
    Parity = List(s, "Parity", 325, 26, 95,
                  {QStringLiteral("None"), QStringLiteral("Odd"), QStringLiteral("Even"), QStringLiteral("Mark"),
                   QStringLiteral("Space")});
    Caption(s, QStringLiteral("Stop Bits"), 430, 10, 95, Step1CaptionColor);
    StopBits = List(s, "StopBits", 430, 26, 95, {QStringLiteral("1 Stop Bit"), QStringLiteral("2 Stop Bits")});
    Caption(s, QStringLiteral("Delay (ms)"), 535, 10, 95, Step1CaptionColor);
    // Four characters, enough for a delay of up to 9999 ms; the timeout and the two Ethernet
    // fields use the same length.
    Transmit_Delay = NumberEdit(s, "Transmit_Delay", 535, 26, 95, 4);
    Caption(s, QStringLiteral("Timeout (ms)"), 640, 10, 95, Step1CaptionColor);
    Response = NumberEdit(s, "Response", 640, 26, 95, 4);
    // The three check boxes are stacked without a gap, each 17 high: tops at 1, 18 and 35, ending
    // at 52.
    EchoB = Check(s, "EchoB", QStringLiteral("Echoback"), 745, 1, 105);
    EchoB->setToolTip(QStringLiteral("Suppress echoed back request"));
    RTSControl = Check(s, "RTSControl", QStringLiteral("RTS Control"), 745, 18, 105);
    RTSControl->setToolTip(QStringLiteral("Set RTS levels during transmission"));
    Reverse_CRC = Check(s, "Reverse_CRC", QStringLiteral("Reverse CRC"), 745, 35, 105);
    Reverse_CRC->setToolTip(QStringLiteral("Reverse bytes in CRC"));

    QWidget* e = ctsStp1_Ethr;
    Caption(e, QStringLiteral("Protocol"), 10, 10, 200, Step1CaptionColor);
    cboModbTcp_Medm = List(e, "cboModbTcp_Medm", 10, 26, 200,
                           {QStringLiteral("Modbus TCP"), QStringLiteral("Modbus over TCP"),
                            QStringLiteral("Modbus TCP Security (TLS)")});
    cboModbTcp_Medm->setToolTip(QStringLiteral("Communication port selection"));
    Caption(e, QStringLiteral("IP Address"), 220, 10, 200, Step1CaptionColor);
    // Room for a host name or an IPv6 address (253: the longest host name).
    IpAddr = NumberEdit(e, "IpAddr", 220, 26, 200, 253);
    Caption(e, QStringLiteral("Port"), 430, 10, 95, Step1CaptionColor);
    // Five characters hold the highest TCP port, 65535. The length does not bound the value, as
    // 99999 is just as long.
    FixedPort502 = NumberEdit(e, "FixedPort502", 430, 26, 95, 5);
    Caption(e, QStringLiteral("Delay (ms)"), 535, 10, 95, Step1CaptionColor);
    Transmit_Delay_Ip = NumberEdit(e, "Transmit_Delay_Ip", 535, 26, 95, 4);
    Caption(e, QStringLiteral("Timeout (ms)"), 640, 10, 95, Step1CaptionColor);
    Response_Delay_Ip = NumberEdit(e, "Response_Delay_Ip", 640, 26, 95, 4);
    // Only for Modbus TCP Security (UpdateTlsControls shows it).
    btnCertificates = Button(e, "btnCertificates", QStringLiteral("Certificates..."),
                             QStringLiteral("CA, client certificate and key for Modbus TCP Security"), 745, 26, 105,
                             22);
    btnCertificates->setVisible(false);
}

// Lays out the command as a grid in which each command has its own row: radio button, count,
// function code and reset button line up at tops near 26, 50 and 74. The middle row, the single
// register write, has no count field. A control moved in one column has to move with its row.
void TSerialSetup::BuildStep2()
{
    pnlStp2 = Make<QFrame>(MainArea, "pnlStp2", 90, 110, 870, 108);
    Fill(pnlStp2, PanelGrey);
    QWidget* p = pnlStp2;
    Caption(p, QStringLiteral("Device"), 10, 10, 95, Step2CaptionColor);
    Address = NumberEdit(p, "Address", 10, 26, 95, 3);
    Caption(p, QStringLiteral("Register"), 10, 58, 95, Step2CaptionColor);
    MainReg = NumberEdit(p, "MainReg", 10, 74, 95, 5);

    Caption(p, QStringLiteral("Command"), 115, 10, 200, Step2CaptionColor);
    // The three buttons share the panel as parent, and Qt makes sibling radio buttons exclusive,
    // so checking one unchecks the others without a button group. A radio button added to this
    // panel for another purpose would join the same group.
    auto radio = [p](const char* name, const QString& text, int top) {
        auto* r = Make<QRadioButton>(p, name, 115, top, 200, 20);
        r->setText(text);
        return r;
    };
    Serial_Command_R1 = radio("Serial_Command_R1", QStringLiteral("Read Holding Register(s)"), 30);
    Serial_Command_R2 = radio("Serial_Command_R2", QStringLiteral("Write Single Holding Register"), 54);
    Serial_Command_R3 = radio("Serial_Command_R3", QStringLiteral("Write Holding Register(s)"), 78);

    Caption(p, QStringLiteral("# Registers"), 325, 10, 95, Step2CaptionColor);
    TotalRead = NumberEdit(p, "TotalRead", 325, 26, 95, 3);
    TotalRead->setToolTip(QStringLiteral("Number of holding registers to read"));
    TotalWrite = NumberEdit(p, "TotalWrite", 325, 74, 95, 3);
    TotalWrite->setToolTip(QStringLiteral("Number of holding registers to write"));

    Caption(p, QStringLiteral("Function"), 430, 10, 95, Step2CaptionColor);
    ReadMultipleFunction = NumberEdit(p, "ReadMultipleFunction", 430, 26, 60, 3);
    WriteSingleFunction = NumberEdit(p, "WriteSingleFunction", 430, 50, 60, 3);
    WriteMultipleFunction = NumberEdit(p, "WriteMultipleFunction", 430, 74, 60, 3);
    // The button is 24 high beside an edit of 22, so its top is one pixel above the edit's. It
    // runs from 500 to 525, the right end of the Function caption (430 + 95).
    auto reset = [p](const char* name, int top) {
        auto* b = Make<QToolButton>(p, name, 500, top, 25, 24);
        b->setIcon(StdIcon(QStyle::SP_BrowserReload));
        b->setToolTip(QStringLiteral("Reset to original function code"));
        return b;
    };
    ResetReadHoldingRegFunc = reset("ResetReadHoldingRegFunc", 25);
    ResetWriteSingleHoldingRegFunc = reset("ResetWriteSingleHoldingRegFunc", 49);
    ResetWriteMultipleHoldingRegFunc = reset("ResetWriteMultipleHoldingRegFunc", 73);

    RepeatMessage = Check(p, "RepeatMessage", QStringLiteral("Loop Command"), 535, 4, 160);
    ErrorCheckBox = Check(p, "ErrorCheckBox", QStringLiteral("Error Checking"), 535, 23, 160);
    // Set 15 pixels further right than the box above, which shows it as a sub-option of Error
    // Checking. Only the indent says so; no dependency is set up here.
    ErrorDialogCheckBox = Check(p, "ErrorDialogCheckBox", QStringLiteral("Show Error Dialog"), 550, 43, 160);
    // Designed states; the stored settings replace them when the window is first shown.
    Serial_Command_R1->setChecked(true);
    ErrorCheckBox->setChecked(true);
    ErrorDialogCheckBox->setChecked(true);
}

// Start and stop, the three counters and the tabbed data pages. Each counter block is 211 wide,
// made of the display (116), a gap of 10 and the reset button (85), and the blocks start at 207,
// 428 and 649, so the last one ends at 860.
void TSerialSetup::BuildStep3()
{
    pnlStp3 = Make<QFrame>(MainArea, "pnlStp3", 90, 228, 870, 344);
    Fill(pnlStp3, PanelGrey);
    QWidget* p = pnlStp3;

    Start1 = Button(p, "Start1", QStringLiteral("Start"), QStringLiteral("Start"), 10, 10, 88, 44);
    Start1->setFont(ArialPixels(21, true));
    Start1->setIcon(StdIcon(QStyle::SP_MediaPlay));
    Stop1 = Button(p, "Stop1", QStringLiteral("Stop"), QStringLiteral("Stop"), 108, 10, 88, 44);
    Stop1->setFont(ArialPixels(21, true));
    Stop1->setIcon(StdIcon(QStyle::SP_MediaStop));

    Caption(p, QStringLiteral("Valid Response(s)"), 207, 10, 211, Step1CaptionColor);
    CounterValid = Counter(p, "CounterValid", 207, QColor(0x00, 0xFF, 0x00));
    btrReset1 = Button(p, "btrReset1", QStringLiteral("Reset"), QStringLiteral("Reset Counter"), 333, 26, 85, 28);
    Caption(p, QStringLiteral("Error Response(s)"), 428, 10, 211, Step1CaptionColor);
    CounterErr = Counter(p, "CounterErr", 428, QColor(0xFF, 0x00, 0x00));
    btrReset2 = Button(p, "btrReset2", QStringLiteral("Reset"), QStringLiteral("Reset Counter"), 554, 26, 85, 28);
    Caption(p, QStringLiteral("Timeout(s)"), 649, 10, 211, Step1CaptionColor);
    CounterTimeOut = Counter(p, "CounterTimeOut", 649, QColor(0xFF, 0xFF, 0x00));
    btrReset3 = Button(p, "btrReset3", QStringLiteral("Reset"), QStringLiteral("Reset Counter"), 775, 26, 85, 28);

    // One pixel is left free all round, as 1 + 868 = 869 of 870 and 64 + 279 = 343 of 344. It has
    // to exist before BuildRegisterPages, which adds its pages to it.
    RegisterDataPanel = Make<QTabWidget>(p, "RegisterDataPanel", 1, 64, 868, 279);
    RegisterDataPanel->tabBar()->setStyleSheet(QStringLiteral("QTabBar::tab { width: 150px; height: 30px; }"));
    RegisterDataPanel->tabBar()->setExpanding(false);
    BuildRegisterPages();
}

// Fills the four data pages. The read and write pages get only labels, hidden templates and, for
// reading, the controls underneath; the boxes themselves come from CreateValueBoxes.
void TSerialSetup::BuildRegisterPages()
{
    // The tab index follows from the order of these calls, and the page opened at the end is
    // chosen by the index rpDataLog, so a page inserted or moved here shifts what that index
    // means.
    auto page = [this](const char* name, const QString& text, QStyle::StandardPixmap icon) {
        auto* w = new QWidget;
        w->setObjectName(QString::fromLatin1(name));
        Fill(w, PanelGrey);
        RegisterDataPanel->addTab(w, StdIcon(icon), text);
        return w;
    };
    ReadRegisters = page("ReadRegisters", QStringLiteral("Read Registers"), QStyle::SP_ArrowDown);
    WriteRegisters = page("WriteRegisters", QStringLiteral("Write Registers"), QStyle::SP_ArrowUp);
    RawData = page("RawData", QStringLiteral("Raw Data"), QStyle::SP_FileDialogDetailedView);
    ctsStp3_Data_Log = page("ctsStp3_Data_Log", QStringLiteral("Data Log"), QStyle::SP_FileDialogContentsView);

    // Read Registers
    RowLabels(ReadRegisters, QStringLiteral("113..125:"));
    // Two templates per page. This one, at x 61, gives the origin of the grid; the one at 811
    // gives size, colours and state, and stands where the sixteenth column falls: 61 + 15 * 50 =
    // 811. The read templates are disabled, so the read boxes made from them cannot be typed into,
    // while the write templates are enabled.
    CopyRegisterActive1 = Template(ReadRegisters, "CopyRegisterActive1", 61, false);
    // Yellow stays on this template: CreateValueBoxes copies the palette of CopyRegister1, not of
    // this one.
    SetEditDisabledColor(CopyRegisterActive1, Qt::yellow);
    CopyRegister1 = Template(ReadRegisters, "CopyRegister1", 811, false);
    SetEditDisabledColor(CopyRegister1, BeyondCountColor);
    ReadHexView = Check(ReadRegisters, "ReadHexView", QStringLiteral("Hexadecimal"), 6, 212, 120);
    ReadHexView->setChecked(true);
    ReadFormatLabel = Plain(ReadRegisters, QStringLiteral("Format"), 126, 214, 47, 16);
    QStringList formats{QStringLiteral("16-bit words")};
    // The plain words entry occupies index 0, so value type t stands at index t + 1 in the list.
    // Code that turns the index back into a type has to take off that one.
    for (int t = 0; t < ValueTypeCount; ++t)
        formats << QString::fromStdString(ValueTypeName(THvsValueType(t)));
    ReadFormat = List(ReadRegisters, "ReadFormat", 174, 212, 112, formats);
    ReadFormat->setToolTip(QStringLiteral("How the registers read are shown: as 16-bit words (Hexadecimal or "
                                          "decimal), or as values of a type over one, two or four registers"));
    QStringList orders;
    // No extra entry comes first here, so the index equals the THvsWordOrder value, unlike in the
    // format list.
    for (int o = 0; o < WordOrderCount; ++o)
        orders << QString::fromStdString(WordOrderName(THvsWordOrder(o)));
    ReadOrder = List(ReadRegisters, "ReadOrder", 290, 212, 70, orders);
    ReadOrder->setToolTip(QStringLiteral("Byte order of 32- and 64-bit values: ABCD big-endian, CDAB words "
                                         "swapped, BADC bytes swapped, DCBA little-endian"));
    CopyBtn = Button(ReadRegisters, "CopyBtn", QStringLiteral("Copy Data to Write Registers"),
                     QStringLiteral("Copy Data to Write Registers"), 428, 212, 211, 26);
    CopyBtn->setIcon(StdIcon(QStyle::SP_ArrowRight));
    // The picture on the right of the caption.
    CopyToLog = Make<TPictureRightButton>(ReadRegisters, "CopyToLog", 649, 212, 211, 26);
    CopyToLog->setText(QStringLiteral("Copy Data to Log"));
    CopyToLog->setToolTip(QStringLiteral("Copy Data to Log"));
    CopyToLog->setIcon(StdIcon(QStyle::SP_FileDialogContentsView));

    // Write Registers
    RowLabels(WriteRegisters, QStringLiteral("113..123:"));
    CopyRegisterActive2 = Template(WriteRegisters, "CopyRegisterActive2", 61, true);
    SetEditColor(CopyRegisterActive2, Qt::yellow);
    CopyRegister2 = Template(WriteRegisters, "CopyRegister2", 811, true);
    SetEditColor(CopyRegister2, Qt::white);

    // Raw Data
    RawDataFrame = Make<QFrame>(RawData, "RawDataFrame", 6, 10, 856, 227);
    RawDataFrame->setFrameShape(QFrame::Box);
    Fill(RawDataFrame, RawDataBack);
    {
        // A Box frame is drawn in WindowText, so this colours the border. Children inherit the
        // palette, which is why rawLabel sets its text back to black.
        QPalette pal = RawDataFrame->palette();
        pal.setColor(QPalette::WindowText, RawDataFrameColor);
        RawDataFrame->setPalette(pal);
    }
    auto rawLabel = [this](const QString& text, int y) {
        QLabel* l = Plain(RawDataFrame, text, 16, y, 200, 16);
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, Qt::black);
        l->setPalette(pal);
    };
    rawLabel(QStringLiteral("Data Out:"), 15);
    // Names and captions cross on this page: DataInMemo is the box under "Data Out:", and
    // DataOutMemo the one under "Data In:". Go by the caption when deciding which bytes belong
    // where.
    DataInMemo = Make<QPlainTextEdit>(RawDataFrame, "DataInMemo", 16, 36, 836, 82);
    DataInMemo->setReadOnly(true);
    rawLabel(QStringLiteral("Data In:"), 123);
    DataOutMemo = Make<QPlainTextEdit>(RawDataFrame, "DataOutMemo", 16, 144, 836, 82);
    DataOutMemo->setReadOnly(true);

    // Data Log
    CommunicationLog = Make<THvsLogView>(ctsStp3_Data_Log, "CommunicationLog", 6, 10, 856, 192);
    // The view is given the address of RVStyle1. OpenKeptLog later takes the style back through
    // CommunicationLog->Style() for the kept log, so it has to be set before that.
    CommunicationLog->SetStyleSheet(&RVStyle1);
    LogHexView = Check(ctsStp3_Data_Log, "LogHexView", QStringLiteral("Hexadecimal"), 6, 214, 120);
    LogHexView->setChecked(true);
    LineCounter = Plain(ctsStp3_Data_Log, QStringLiteral("Lines: 0"), 166, 217, 130, 16);
    LineCounter->setObjectName(QStringLiteral("LineCounter"));
    cbClearLogOnStart = Check(ctsStp3_Data_Log, "cbClearLogOnStart", QStringLiteral("Clear on program start"), 304, 214,
                              190);
    // OpenKeptLog reads this box at start: checked, the view is cleared instead of the kept
    // history being restored into it.
    cbClearLogOnStart->setChecked(true);
    cbClearLogOnStart->setToolTip(QStringLiteral("When checked clears log automatically everytime program is started"));
    ClearLog2 = Button(ctsStp3_Data_Log, "ClearLog2", QStringLiteral("Clear Log"), QStringLiteral("Clear Log"), 510,
                       212, 167, 26);
    ClearLog2->setIcon(StdIcon(QStyle::SP_TrashIcon));
    SaveButton2 = Button(ctsStp3_Data_Log, "SaveButton2", QStringLiteral("Save Log"), QStringLiteral("Save Log"), 682,
                         212, 180, 26);
    SaveButton2->setIcon(StdIcon(QStyle::SP_DialogSaveButton));
    RegisterDataPanel->setCurrentIndex(rpDataLog);
}

// The bar is a plain frame at the bottom of the central widget, not the status bar of QMainWindow,
// so Qt does not place it; ApplyLayout moves it when the window grows. Its grey WindowText colours
// the frame and would be inherited as text colour, so both labels here set their own.
void TSerialSetup::BuildStatusBar()
{
    StatusBar = Make<QFrame>(centralWidget(), "StatusBar", 0, MainAreaHeight, DesignWidth, StatusBarHeight);
    StatusBar->setFrameShape(QFrame::Box);
    Fill(StatusBar, StatusBarColor);
    {
        QPalette pal = StatusBar->palette();
        pal.setColor(QPalette::WindowText, Qt::gray);
        StatusBar->setPalette(pal);
    }
    URL = new TLink(StatusBar);
    URL->setObjectName(QStringLiteral("URL"));
    SetupMakerLink(URL);
    URL->move(8, 6);
    // Sized only after SetupMakerLink, so that the size fits what the link shows by then.
    URL->adjustSize();
    URL->setToolTip(QStringLiteral("Click here to visit our website"));

    // Starts at 970 - 169 - 4 = 797, four pixels from the right edge. It stays hidden until other
    // code shows it, but the response time label leaves its room free all the same.
    STATUSPANEL4 = Make<QLabel>(StatusBar, "STATUSPANEL4", DesignWidth - 169 - 4, 4, 169, 19);
    STATUSPANEL4->setText(QStringLiteral("Update Available"));
    STATUSPANEL4->setAlignment(Qt::AlignCenter);
    STATUSPANEL4->setFont(ArialPixels(13, true));
    {
        QPalette pal = STATUSPANEL4->palette();
        pal.setColor(QPalette::WindowText, Qt::red);
        STATUSPANEL4->setPalette(pal);
    }
    STATUSPANEL4->setCursor(Qt::PointingHandCursor);
    STATUSPANEL4->setToolTip(QStringLiteral("Click here to update software"));
    STATUSPANEL4->setVisible(false);

    // Between the link and the update panel; ApplyLayout gives it the room that is left.
    ResponseTime = Make<QLabel>(StatusBar, "ResponseTime", ResponseTimeLeft, 4,
                                DesignWidth - ResponseTimeLeft - 169 - 12, 19);
    ResponseTime->setFont(ArialPixels(13, false));
    ResponseTime->setToolTip(QStringLiteral("From the end of the request to the end of the answer; "
                                            "min, mean and max since the counters were last reset"));
    {
        QPalette pal = ResponseTime->palette();
        pal.setColor(QPalette::WindowText, Qt::black);
        ResponseTime->setPalette(pal);
    }
    // Comes last, when the label it concerns exists.
    UpdateResponseTime();
}

// Makes the value boxes of both pages from the hidden templates, so BuildLayout must have run. All
// boxes share one array: read box n is at index n, write box n at ReadBoxCount + n. The index is
// not checked, so ValueBoxes must hold at least ReadBoxCount + WriteBoxCount entries.
void TSerialSetup::CreateValueBoxes()
{
    auto make = [this](QWidget* page, QLineEdit* sizeTemplate, QLineEdit* placeTemplate, const char* prefix, int count,
                       int first) {
        for (int n = 0; n < count; ++n) {
            auto* box = new QLineEdit(page);
            box->setObjectName(QString::fromLatin1(prefix) + QString::number(n));
            box->resize(sizeTemplate->size());
            box->setPalette(sizeTemplate->palette());
            box->setFont(sizeTemplate->font());
            SetTypedLength(box, TypedLength(sizeTemplate));
            // isEnabled() is also false when a parent is disabled, so the page has to be enabled
            // at this moment for the template's own state to be copied.
            box->setEnabled(sizeTemplate->isEnabled());
            // Sixteen boxes to a row, with steps equal to the template size of 50 x 24, so that
            // they touch. Box 17 goes to column 1, row 1: x 61 + 50 = 111, y 10 + 24 = 34. Box 124
            // goes to column 12, row 7: x 661, y 178.
            box->move(placeTemplate->x() + (n % 16) * 50, placeTemplate->y() + (n / 16) * 24);
            box->setText(QStringLiteral("0"));
            // A widget added to a parent that is already visible stays hidden until it is shown
            // explicitly.
            box->show();
            ValueBoxes[std::size_t(first + n)] = box;
        }
    };
    make(ReadRegisters, CopyRegister1, CopyRegisterActive1, "PANEL_RREG", ReadBoxCount, 0);
    make(WriteRegisters, CopyRegister2, CopyRegisterActive2, "PANEL_WREG", WriteBoxCount, ReadBoxCount);
}

// Places everything from the designed figures plus the growth, never from the current geometry, so
// repeated calls do not drift. The figures repeat those in the Build methods and have to be
// changed in both places. Controls not named here keep their designed place and size, among them
// the value grids and the raw data frame.
void TSerialSetup::ApplyLayout()
{
    // Lets a call before the layout exists pass without effect. Only these two are tested; the
    // other controls are used unchecked, so no call may come between the making of MainArea and
    // the end of BuildStatusBar.
    if (!MainArea || !centralWidget())
        return;
    const QSize client = centralWidget()->size();
    // The lower bounds keep dw and dh from going negative. A client area of 1070 x 708 gives a
    // main height of 682 and a growth of 100 each way, so the log view becomes 956 x 292; at 970 x
    // 608 or less both are 0.
    const int mainHeight = std::max(client.height() - StatusBarHeight, MainAreaHeight);
    const int width = std::max(client.width(), DesignWidth);
    const int dw = width - DesignWidth;
    const int dh = mainHeight - MainAreaHeight;

    MainArea->setGeometry(0, 0, width, mainHeight);
    StatusBar->setGeometry(0, mainHeight, width, StatusBarHeight);
    STATUSPANEL4->move(width - 169 - 4, 4);
    // Ends 8 pixels before the update panel at any width: at 970 the label is 489 wide and ends at
    // 789, and the panel starts at 797.
    ResponseTime->resize(width - ResponseTimeLeft - 169 - 12, 19);

    // Extra height goes to step 3 alone; steps 1 and 2 only get wider.
    StepMarker3->resize(70, 344 + dh);
    cpcStp1->resize(870 + dw, 90);
    pnlStp2->resize(870 + dw, 108);
    pnlStp3->resize(870 + dw, 344 + dh);
    RegisterDataPanel->resize(868 + dw, 279 + dh);
    CommunicationLog->resize(856 + dw, 192 + dh);
    // The controls below the log follow its lower edge. Those on the left move down only, while
    // the two buttons also move right, so the gap between the groups takes up the extra width.
    LogHexView->move(6, 214 + dh);
    LineCounter->move(166, 217 + dh);
    cbClearLogOnStart->move(304, 214 + dh);
    ClearLog2->move(510 + dw, 212 + dh);
    SaveButton2->move(682 + dw, 212 + dh);
}
