// The window's composition: every control's name, caption, hint, size and place, the 248 value
// boxes made from the hidden templates, the menus, growing with the window, and a picture of it.
#include "HvsUiHelper.h"
#include "WindowFixture.h"
#include "uLink.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLCDNumber>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>

using namespace windowfixture;

// Compares the main window with its designed measurements, texts and menus, using tables of object
// names where there are many controls. A single window, opened on a cleared profile, serves nearly
// all the cases, so what one case changes is seen by those after it; Qt Test runs them in the
// order they are declared. The resizing case opens a window of its own to keep the shared one at
// its designed size. The screenshot case comes last because it switches pages and writes into a
// value box.
class TestLayout : public QObject {
    Q_OBJECT

    std::unique_ptr<TSerialSetup> W;

private slots:
    void initTestCase()
    {
        NameApplication();
        // Cleared before the window opens, so that the controls show their defaults, such as the
        // read count of 1 that the colour checks rely on.
        ClearProfile();
        W = OpenWindow();
    }
    void cleanupTestCase() { W.reset(); }

    void designedClientArea()
    {
        QCOMPARE(W->size(), QSize(970, 634));
        QCOMPARE(W->font().family(), QStringLiteral("Arial"));
        // A size in pixels does not change with the screen's resolution, which the fixed places
        // below depend on.
        QCOMPARE(W->font().pixelSize(), 13);
        QCOMPARE(W->menuBar()->height(), 26);
        // The heights add up to the window: 26 for the menu bar, 582 down to the status bar and 26
        // for the bar itself make 634.
        QCOMPARE(W->StatusBar->geometry(), QRect(0, 582, 970, 26));
    }

    // Places are relative to the parent widget, not to the window. ComPort and Address can
    // therefore both stand at (10, 26), each in its own panel.
    void placesAndSizes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("place");
        // The three bands are 90, 108 and 344 high with gaps of 10: 10 + 90 + 10 = 110, 110 + 108
        // + 10 = 228, and 228 + 344 + 10 = 582, where the status bar begins.
        QTest::newRow("StepMarker1") << "StepMarker1" << QRect(10, 10, 70, 90);
        QTest::newRow("StepMarker2") << "StepMarker2" << QRect(10, 110, 70, 108);
        QTest::newRow("StepMarker3") << "StepMarker3" << QRect(10, 228, 70, 344);
        QTest::newRow("cpcStp1") << "cpcStp1" << QRect(90, 10, 870, 90);
        // The fields are 95 wide with gaps of 10, so a new one starts every 105 pixels: 10, 115,
        // 220 and so on to 640, with the check boxes in the next column at 745.
        QTest::newRow("ComPort") << "ComPort" << QRect(10, 26, 95, 22);
        QTest::newRow("BaudR") << "BaudR" << QRect(115, 26, 95, 22);
        QTest::newRow("DataFormat") << "DataFormat" << QRect(220, 26, 95, 22);
        QTest::newRow("Parity") << "Parity" << QRect(325, 26, 95, 22);
        QTest::newRow("StopBits") << "StopBits" << QRect(430, 26, 95, 22);
        QTest::newRow("Transmit_Delay") << "Transmit_Delay" << QRect(535, 26, 95, 22);
        QTest::newRow("Response") << "Response" << QRect(640, 26, 95, 22);
        QTest::newRow("EchoB") << "EchoB" << QRect(745, 1, 105, 17);
        QTest::newRow("RTSControl") << "RTSControl" << QRect(745, 18, 105, 17);
        QTest::newRow("Reverse_CRC") << "Reverse_CRC" << QRect(745, 35, 105, 17);
        // A width of 200 covers two of the 95-pixel columns and the gap between them, so IpAddr
        // starts at 220, in line with DataFormat.
        QTest::newRow("cboModbTcp_Medm") << "cboModbTcp_Medm" << QRect(10, 26, 200, 22);
        QTest::newRow("IpAddr") << "IpAddr" << QRect(220, 26, 200, 22);
        QTest::newRow("FixedPort502") << "FixedPort502" << QRect(430, 26, 95, 22);
        QTest::newRow("Transmit_Delay_Ip") << "Transmit_Delay_Ip" << QRect(535, 26, 95, 22);
        QTest::newRow("Response_Delay_Ip") << "Response_Delay_Ip" << QRect(640, 26, 95, 22);
        QTest::newRow("pnlStp2") << "pnlStp2" << QRect(90, 110, 870, 108);
        QTest::newRow("Address") << "Address" << QRect(10, 26, 95, 22);
        QTest::newRow("MainReg") << "MainReg" << QRect(10, 74, 95, 22);
        QTest::newRow("Serial_Command_R1") << "Serial_Command_R1" << QRect(115, 30, 200, 20);
        QTest::newRow("Serial_Command_R2") << "Serial_Command_R2" << QRect(115, 54, 200, 20);
        QTest::newRow("Serial_Command_R3") << "Serial_Command_R3" << QRect(115, 78, 200, 20);
        QTest::newRow("TotalRead") << "TotalRead" << QRect(325, 26, 95, 22);
        QTest::newRow("TotalWrite") << "TotalWrite" << QRect(325, 74, 95, 22);
        QTest::newRow("ReadMultipleFunction") << "ReadMultipleFunction" << QRect(430, 26, 60, 22);
        QTest::newRow("WriteSingleFunction") << "WriteSingleFunction" << QRect(430, 50, 60, 22);
        QTest::newRow("WriteMultipleFunction") << "WriteMultipleFunction" << QRect(430, 74, 60, 22);
        QTest::newRow("ResetReadHoldingRegFunc") << "ResetReadHoldingRegFunc" << QRect(500, 25, 25, 24);
        QTest::newRow("RepeatMessage") << "RepeatMessage" << QRect(535, 4, 160, 17);
        QTest::newRow("ErrorCheckBox") << "ErrorCheckBox" << QRect(535, 23, 160, 17);
        QTest::newRow("ErrorDialogCheckBox") << "ErrorDialogCheckBox" << QRect(550, 43, 160, 17);
        QTest::newRow("pnlStp3") << "pnlStp3" << QRect(90, 228, 870, 344);
        QTest::newRow("Start1") << "Start1" << QRect(10, 10, 88, 44);
        QTest::newRow("Stop1") << "Stop1" << QRect(108, 10, 88, 44);
        // Counters (116 wide) and their reset buttons (85 wide) alternate with gaps of 10: 207 +
        // 116 + 10 = 333, 333 + 85 + 10 = 428, and so on. The last button ends at 775 + 85 = 860,
        // which leaves 10 to the edge of the 870-wide panel.
        QTest::newRow("CounterValid") << "CounterValid" << QRect(207, 26, 116, 28);
        QTest::newRow("btrReset1") << "btrReset1" << QRect(333, 26, 85, 28);
        QTest::newRow("CounterErr") << "CounterErr" << QRect(428, 26, 116, 28);
        QTest::newRow("btrReset2") << "btrReset2" << QRect(554, 26, 85, 28);
        QTest::newRow("CounterTimeOut") << "CounterTimeOut" << QRect(649, 26, 116, 28);
        QTest::newRow("btrReset3") << "btrReset3" << QRect(775, 26, 85, 28);
        // Leaves one pixel for the border of pnlStp3: 1 + 868 + 1 = 870 across and 64 + 279 + 1 =
        // 344 down.
        QTest::newRow("RegisterDataPanel") << "RegisterDataPanel" << QRect(1, 64, 868, 279);
        QTest::newRow("ReadHexView") << "ReadHexView" << QRect(6, 212, 120, 17);
        QTest::newRow("CopyBtn") << "CopyBtn" << QRect(428, 212, 211, 26);
        QTest::newRow("CopyToLog") << "CopyToLog" << QRect(649, 212, 211, 26);
        // The templates mark the ends of a row of 16 boxes: the first column at 61 and the last at
        // 61 + 15 * 50 = 811.
        QTest::newRow("CopyRegisterActive1") << "CopyRegisterActive1" << QRect(61, 10, 50, 24);
        QTest::newRow("CopyRegister1") << "CopyRegister1" << QRect(811, 10, 50, 24);
        QTest::newRow("CopyRegisterActive2") << "CopyRegisterActive2" << QRect(61, 10, 50, 24);
        QTest::newRow("CopyRegister2") << "CopyRegister2" << QRect(811, 10, 50, 24);
        QTest::newRow("RawDataFrame") << "RawDataFrame" << QRect(6, 10, 856, 227);
        QTest::newRow("DataInMemo") << "DataInMemo" << QRect(16, 36, 836, 82);
        QTest::newRow("DataOutMemo") << "DataOutMemo" << QRect(16, 144, 836, 82);
        QTest::newRow("CommunicationLog") << "CommunicationLog" << QRect(6, 10, 856, 192);
        QTest::newRow("LogHexView") << "LogHexView" << QRect(6, 214, 120, 17);
        QTest::newRow("cbClearLogOnStart") << "cbClearLogOnStart" << QRect(304, 214, 190, 17);
        QTest::newRow("STATUSPANEL4") << "STATUSPANEL4" << QRect(797, 4, 169, 19);
    }
    void placesAndSizes()
    {
        QFETCH(QString, name);
        QFETCH(QRect, place);
        // The search by object name covers the whole widget tree, including tab pages that are not
        // in front. A renamed control gives null, and the check below ends the row before it is
        // used.
        auto* c = W->findChild<QWidget*>(name);
        QVERIFY2(c, qPrintable(name));
        QCOMPARE(c->geometry(), place);
    }

    // An empty caption means that the caption is not checked, as for combo boxes and edits. An
    // empty hint is a real expectation: RepeatMessage must have no tool tip.
    void captionsAndHints_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("hint");
        // clang-format off
        QTest::newRow("EchoB") << "EchoB" << "Echoback" << "Suppress echoed back request";
        QTest::newRow("RTSControl") << "RTSControl" << "RTS Control" << "Set RTS levels during transmission";
        QTest::newRow("Reverse_CRC") << "Reverse_CRC" << "Reverse CRC" << "Reverse bytes in CRC";
        QTest::newRow("cboModbTcp_Medm") << "cboModbTcp_Medm" << "" << "Communication port selection";
        QTest::newRow("TotalRead") << "TotalRead" << "" << "Number of holding registers to read";
        QTest::newRow("TotalWrite") << "TotalWrite" << "" << "Number of holding registers to write";
        QTest::newRow("ResetWriteSingleHoldingRegFunc") << "ResetWriteSingleHoldingRegFunc" << ""
                                                        << "Reset to original function code";
        QTest::newRow("RepeatMessage") << "RepeatMessage" << "Loop Command" << "";
        QTest::newRow("ErrorCheckBox") << "ErrorCheckBox" << "Error Checking" << "";
        QTest::newRow("ErrorDialogCheckBox") << "ErrorDialogCheckBox" << "Show Error Dialog" << "";
        QTest::newRow("Start1") << "Start1" << "Start" << "Start";
        QTest::newRow("Stop1") << "Stop1" << "Stop" << "Stop";
        QTest::newRow("btrReset1") << "btrReset1" << "Reset" << "Reset Counter";
        QTest::newRow("btrReset3") << "btrReset3" << "Reset" << "Reset Counter";
        QTest::newRow("CopyBtn") << "CopyBtn" << "Copy Data to Write Registers" << "Copy Data to Write Registers";
        QTest::newRow("CopyToLog") << "CopyToLog" << "Copy Data to Log" << "Copy Data to Log";
        QTest::newRow("ReadHexView") << "ReadHexView" << "Hexadecimal" << "";
        QTest::newRow("LogHexView") << "LogHexView" << "Hexadecimal" << "";
        QTest::newRow("cbClearLogOnStart") << "cbClearLogOnStart" << "Clear on program start"
                                           << "When checked clears log automatically everytime program is started";
        QTest::newRow("ClearLog2") << "ClearLog2" << "Clear Log" << "Clear Log";
        QTest::newRow("SaveButton2") << "SaveButton2" << "Save Log" << "Save Log";
        QTest::newRow("URL") << "URL" << "" << "Click here to visit our website";
        QTest::newRow("STATUSPANEL4") << "STATUSPANEL4" << "Update Available" << "Click here to update software";
        QTest::newRow("LineCounter") << "LineCounter" << "" << "";
        // clang-format on
    }
    void captionsAndHints()
    {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(QString, hint);
        auto* c = W->findChild<QWidget*>(name);
        QVERIFY2(c, qPrintable(name));
        if (!caption.isEmpty()) {
            QString text;
            // Check boxes, radio buttons and push buttons share the QAbstractButton base, so one
            // cast serves them. A control that is neither a button nor a label leaves the text
            // empty and fails if a caption was given.
            if (auto* b = qobject_cast<QAbstractButton*>(c))
                text = b->text();
            else if (auto* l = qobject_cast<QLabel*>(c))
                text = l->text();
            QCOMPARE(text, caption);
        }
        QCOMPARE(c->toolTip(), hint);
    }

    void pictureBesideTheCaption()
    {
        // "Copy Data to Log" has its picture on the right, beside the caption and not over it.
        auto* b = dynamic_cast<TPictureRightButton*>(W->CopyToLog);
        QVERIFY(b);
        // Brings the button's page to the front, so that its rectangles are measured on a button
        // that has been laid out. The shared window stays on this page for the cases that follow.
        W->RegisterDataPanel->setCurrentWidget(W->ReadRegisters);
        const QRect caption = b->CaptionRect(), picture = b->PictureRect();
        // The caption's area must be at least as wide as its text, or the text would be cut off.
        QVERIFY(caption.width() >= b->fontMetrics().horizontalAdvance(b->text()));
        QVERIFY(!picture.isEmpty());
        // QRect::right() is the last column inside the rectangle, so a strict comparison allows
        // the two to touch but not to overlap: a caption at 0 with width 10 ends at 9, and a
        // picture at 10 passes.
        QVERIFY2(
            caption.right() < picture.left(),
            qPrintable(
                QStringLiteral("caption ends at %1, picture starts at %2").arg(caption.right()).arg(picture.left())));
        QVERIFY(b->rect().contains(caption));
        QVERIFY(b->rect().contains(picture));
        QVERIFY(!b->grab().isNull());   // painted without complaint
    }

    void listsAndTabs()
    {
        QCOMPARE(W->ComPort->count(), 20);
        QCOMPARE(W->ComPort->itemText(19), QStringLiteral("Com20"));
        QCOMPARE(W->BaudR->count(), 9);
        QCOMPARE(W->BaudR->itemText(8), QStringLiteral("230400"));
        QCOMPARE(W->Parity->itemText(4), QStringLiteral("Space"));
        QCOMPARE(W->cpcStp1->tabText(0), QStringLiteral("Serial"));
        QCOMPARE(W->cpcStp1->tabText(1), QStringLiteral("Ethernet"));
        QCOMPARE(W->cpcStp1->tabBar()->tabRect(0).size(), QSize(150, 30));
        const QStringList pages{"Read Registers", "Write Registers", "Raw Data", "Data Log"};
        for (int i = 0; i < 4; ++i)
            QCOMPARE(W->RegisterDataPanel->tabText(i), pages[i]);
        QCOMPARE(W->RegisterDataPanel->tabBar()->tabRect(2).size(), QSize(150, 30));
        for (QLCDNumber* c : {W->CounterValid, W->CounterErr, W->CounterTimeOut}) {
            QCOMPARE(c->digitCount(), 7);
            // No command has run in this window, so the counters must still stand at zero.
            QCOMPARE(c->intValue(), 0);
        }
        QVERIFY(!W->STATUSPANEL4->isVisible());
        QCOMPARE(W->URL->text(), Maker::WebAddress());
        QCOMPARE(W->URL->URL, Maker::WebSite());
    }

    void valueBoxesFromTheTemplates()
    {
        for (int n = 0; n < ReadBoxCount; ++n) {
            QLineEdit* box = W->ValueBoxes[std::size_t(n)];
            QCOMPARE(box->objectName(), QStringLiteral("PANEL_RREG%1").arg(n));
            QCOMPARE(box->parentWidget(), W->ReadRegisters);
            // Sixteen boxes to a row, 50 apart across and 24 down. Box n = 17 falls in column 1 of
            // row 1, at 61 + 50 = 111 and 10 + 24 = 34.
            QCOMPARE(box->geometry(), QRect(61 + (n % 16) * 50, 10 + (n / 16) * 24, 50, 24));
            QVERIFY(!box->isEnabled());
            // Five characters are enough for the largest 16-bit value, 65535, and for a
            // hexadecimal form such as 0001h.
            QCOMPARE(TypedLength(box), 5);
            // A widget counts as visible only if its parents are, so the check has meaning when
            // the page is in front and passes when it is not.
            QVERIFY(box->isVisible() || !W->ReadRegisters->isVisible());
        }
        for (int n = 0; n < WriteBoxCount; ++n) {
            // WriteBox counts from 1 while the object names count from 0, so WriteBox(1) is
            // PANEL_WREG0.
            QLineEdit* box = W->WriteBox(n + 1);
            QCOMPARE(box->objectName(), QStringLiteral("PANEL_WREG%1").arg(n));
            QCOMPARE(box->parentWidget(), W->WriteRegisters);
            QCOMPARE(box->geometry(), QRect(61 + (n % 16) * 50, 10 + (n / 16) * 24, 50, 24));
            QVERIFY(box->isEnabled());
            QCOMPARE(box->text(), QStringLiteral("0"));
        }
        // Box 125 has index 124, and 124 % 16 = 12 with 124 / 16 = 7 gives its column and row.
        QCOMPARE(W->ReadBox(125)->geometry().topLeft(), QPoint(61 + 12 * 50, 10 + 7 * 24));
        for (QLineEdit* t : {W->CopyRegister1, W->CopyRegister2, W->CopyRegisterActive1, W->CopyRegisterActive2})
            QVERIFY(t->isHidden());
        QCOMPARE(EditDisabledColor(W->CopyRegisterActive1), QColor(Qt::yellow));
        // The two read templates supply the colours checked on the boxes below: yellow from
        // CopyRegisterActive1 within the count, pale blue from CopyRegister1 beyond it.
        QCOMPARE(EditDisabledColor(W->CopyRegister1), QColor(0xD9, 0xEC, 0xFD));
        QCOMPARE(EditColor(W->CopyRegisterActive2), QColor(Qt::yellow));
        // Box 1 within the loaded count of 1, box 2 beyond it.
        QCOMPARE(EditDisabledColor(W->ReadBox(1)), QColor(Qt::yellow));
        QCOMPARE(EditDisabledColor(W->ReadBox(2)), QColor(0xD9, 0xEC, 0xFD));
        // Write boxes are enabled, so their normal colour is checked; read boxes are disabled and
        // are judged by their disabled colour.
        QCOMPARE(EditColor(W->WriteBox(1)), QColor(Qt::yellow));
    }

    void menus()
    {
        const QList<QAction*> top = W->menuBar()->actions();
        QStringList titles;
        for (QAction* a : top)
            titles << a->text();
        QCOMPARE(titles, (QStringList{"&File", "&Edit", "&View", "&Window", "&Help"}));
        // Turns a menu into a list of "objectName=text", with "-" for a separator, so that one
        // comparison covers names, captions, order and grouping.
        auto entries = [](QMenu* m) {
            QStringList out;
            for (QAction* a : m->actions())
                out << (a->isSeparator() ? QStringLiteral("-") : a->objectName() + u'=' + a->text());
            return out;
        };
        QCOMPARE(entries(W->FileMenu),
                 (QStringList{"NewMonitor1=New &Monitor...", "ImportProfile1=&Import Device Profile...",
                              "ExportProfile1=Export &Device Profile...", "OpenWorkspace1=&Open Workspace...",
                              "SaveWorkspace1=Save &Workspace...", "-", "SaveButton=&Save Log",
                              "SerialPortMap1=Serial &Port Map...", "OpenLogFolder=Open &Log Folder", "-",
                              "AutoUpdateSettings1=&Auto Update Settings", "-", "CloseButton=E&xit"}));
        QCOMPARE(entries(W->EditMenu), (QStringList{"ClearLog=Clear Log"}));
        QCOMPARE(entries(W->ViewMenu), (QStringList{"dxBarButton1=Read Registers", "dxBarButton2=Write Registers",
                                                    "dxBarButton4=Raw Data", "dxBarButton3=Data Log"}));
        QCOMPARE(entries(W->HelpMenu), (QStringList{"HelpLargeButton1=Help", "-", "btnHomePage=Visit us on the web",
                                                    "CheckforUpdate=Check for update...", "-", "btnAboutUs=About"}));
        QCOMPARE(W->HelpLargeButton1->shortcut(), QKeySequence(Qt::Key_F1));
        // An action without a tool tip of its own reports its text, stripped of the ampersand and
        // the trailing dots.
        QCOMPARE(W->CheckforUpdate->toolTip(), QStringLiteral("Check for update"));
        QCOMPARE(W->CloseButton->toolTip(), QStringLiteral("Exit"));
    }

    void growingWithTheWindow()
    {
        // A second window takes the resizing, so the shared one keeps the size the other cases
        // measure.
        auto w = OpenWindow();
        w->resize(1270, 834);   // 300 wider, 200 higher
        // Lets pending resize and layout events run before the places are read.
        QCoreApplication::processEvents();
        QCOMPARE(w->cpcStp1->geometry(), QRect(90, 10, 1170, 90));
        QCOMPARE(w->pnlStp2->geometry(), QRect(90, 110, 1170, 108));
        // The extra height goes to the third band alone: 344 + 200 = 544, while the first two keep
        // 90 and 108. All three take the extra width, 870 + 300 = 1170.
        QCOMPARE(w->pnlStp3->geometry(), QRect(90, 228, 1170, 544));
        QCOMPARE(w->StepMarker3->height(), 544);
        QCOMPARE(w->RegisterDataPanel->size(), QSize(1168, 479));
        QCOMPARE(w->CommunicationLog->size(), QSize(1156, 392));
        // The buttons keep to the log's right edge: 982 + 180 = 1162, which is also 6 + 1156.
        // ClearLog2 ends at 810 + 167 = 977, five pixels before SaveButton2.
        QCOMPARE(w->SaveButton2->geometry(), QRect(982, 412, 180, 26));
        QCOMPARE(w->ClearLog2->geometry(), QRect(810, 412, 167, 26));
        // The check box stays at the left and moves down by the added height alone, from 214 to
        // 414.
        QCOMPARE(w->LogHexView->pos(), QPoint(6, 414));
        QCOMPARE(w->StatusBar->geometry(), QRect(0, 782, 1270, 26));
        // The buttons stay inside the page, at its bottom right.
        w->RegisterDataPanel->setCurrentIndex(3);
        QCoreApplication::processEvents();
        const QRect page = w->ctsStp3_Data_Log->rect();
        QVERIFY(page.contains(w->SaveButton2->geometry()));
        QVERIFY(page.right() - w->SaveButton2->geometry().right() < 10);
        QVERIFY(page.bottom() - w->SaveButton2->geometry().bottom() < 20);
        // Smaller than designed: the designed places stay.
        w->resize(970, 634);
        QCoreApplication::processEvents();
        // Going back to the first size must give exactly the first place, which catches offsets
        // that pile up from one resize to the next.
        QCOMPARE(w->pnlStp3->geometry(), QRect(90, 228, 870, 344));
    }

    void screenshot()
    {
        W->RegisterDataPanel->setCurrentIndex(0);
        // Changes the shared window, which expects nothing more of this box once the earlier
        // checks have run.
        W->ReadBox(1)->setText(QStringLiteral("0001h"));
        QCoreApplication::processEvents();
        const QPixmap shot = W->grab();
        // A grabbed pixmap is measured in device pixels, so this size holds on a screen with a
        // scale factor of 1.
        QCOMPARE(shot.size(), QSize(970, 634));
        // WIRECHECK_BINARY_DIR has to be defined by the build as a string literal, because it is
        // joined to the file name at compile time.
        const QString path = QStringLiteral(WIRECHECK_BINARY_DIR "/screenshot.png");
        QVERIFY(shot.save(path));
        W->RegisterDataPanel->setCurrentIndex(3);
        QVERIFY(W->grab().save(QStringLiteral(WIRECHECK_BINARY_DIR "/screenshot-log.png")));
    }
};

// Supplies main with a QApplication, which has to exist before initTestCase opens the window.
QTEST_MAIN(TestLayout)
#include "tst_layout.moc"
