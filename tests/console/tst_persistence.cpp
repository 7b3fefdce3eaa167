// Settings persistence through the real store (an INI file in the scratch profile): what a first
// start shows and leaves behind, what each stored text turns into on the screen, the write
// table, the function-code reset buttons and the serial port map.
#include "ConsoleFixture.h"
#include "HvsSerialTransport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>
#include <QTabWidget>

using namespace consolefixture;

// Seeds the profile with single entries, opens the console window on it and compares what the
// controls show; in the other direction it edits controls, closes the window and reads the entries
// back. Store has to come before OpenWindow, because the tests look at the controls straight after
// opening and expect the stored value there. Controls are reached either as window members or by
// object name, which lets one test body serve a table of different controls. A method ending in
// _data supplies the rows for the test of the same name.
class TestPersistence : public QObject {
    Q_OBJECT

private slots:
    // Runs once, ahead of the first init(), so the application has its name before the profile is
    // cleared or a window is opened.
    void initTestCase() { NameApplication(); }
    // QtTest calls this before each test function and also before each data row, so an entry
    // stored for one row cannot influence the next.
    void init() { ClearProfile(); }
    void cleanupTestCase()
    {
        Dialogs::SetMessageAnswerer({});
        Dialogs::SetModalAnswerer({});
    }

    // With nothing stored, the controls must show the built-in defaults. Closing the untouched
    // window must then write a full set of entries, which is compared by name, by number and, for
    // some, by value.
    void firstStartShowsTheDefaults()
    {
        auto w = OpenWindow();
        QCOMPARE(w->ComPort->currentText(), QStringLiteral("Com1"));
        QCOMPARE(w->BaudR->currentText(), QStringLiteral("9600"));
        QCOMPARE(w->DataFormat->currentText(), QStringLiteral("8 Bits"));
        QCOMPARE(w->Parity->currentText(), QStringLiteral("None"));
        QCOMPARE(w->StopBits->currentText(), QStringLiteral("1 Stop Bit"));
        QCOMPARE(w->Transmit_Delay->text(), QStringLiteral("5"));
        QCOMPARE(w->Response->text(), QStringLiteral("100"));
        QVERIFY(!w->EchoB->isChecked());
        QVERIFY(!w->RTSControl->isChecked());
        QVERIFY(!w->Reverse_CRC->isChecked());
        QCOMPARE(w->cboModbTcp_Medm->currentText(), QStringLiteral("Modbus TCP"));
        QCOMPARE(w->IpAddr->text(), QStringLiteral("192.168.16.99"));
        QCOMPARE(w->FixedPort502->text(), QStringLiteral("502"));
        QCOMPARE(w->Transmit_Delay_Ip->text(), QStringLiteral("5"));
        QCOMPARE(w->Response_Delay_Ip->text(), QStringLiteral("100"));
        QCOMPARE(w->cpcStp1->currentWidget(), w->ctsStp1_Serl);
        QCOMPARE(w->Address->text(), QStringLiteral("1"));
        QCOMPARE(w->MainReg->text(), QStringLiteral("1"));
        QVERIFY(w->Serial_Command_R1->isChecked());
        QCOMPARE(w->TotalRead->text(), QStringLiteral("1"));
        QCOMPARE(w->TotalWrite->text(), QStringLiteral("1"));
        QCOMPARE(w->ReadMultipleFunction->text(), QStringLiteral("3"));
        QCOMPARE(w->WriteSingleFunction->text(), QStringLiteral("6"));
        QCOMPARE(w->WriteMultipleFunction->text(), QStringLiteral("16"));
        QVERIFY(!w->RepeatMessage->isChecked());
        QVERIFY(w->ErrorCheckBox->isChecked());
        QVERIFY(w->ErrorDialogCheckBox->isChecked());
        // The dialog box can be used here because error checking is on;
        // errorCheckingOffDisablesTheDialogBox covers the opposite case.
        QVERIFY(w->ErrorDialogCheckBox->isEnabled());
        QVERIFY(w->ReadHexView->isChecked());
        QVERIFY(w->LogHexView->isChecked());
        QVERIFY(w->cbClearLogOnStart->isChecked());
        QCOMPARE(w->RegisterDataPanel->currentWidget(), w->ReadRegisters);
        // Boxes are numbered from 1, while the stored names REGWRITE_DATA count from 0.
        for (int n = 1; n <= WriteBoxCount; ++n)
            QCOMPARE(w->WriteBox(n)->text(), QStringLiteral("0"));

        // The entries are looked at only after the close, since closing is what writes the state
        // of the controls.
        CloseWindow(w);
        const QStringList names = StoredNames();
        const QStringList named{"ADDRESS",
                                "BAUDRATE",
                                "ClearLog",
                                "CMD",
                                "CRC",
                                "DATABITS",
                                "ECHOBACK",
                                "ERRORCHECK",
                                "ERRORDIALOG",
                                "LOGHEX",
                                "MEDIUM",
                                "ModbusTcp_Host",
                                "ModbusTcp_Medium",
                                "ModbusTcp_Port",
                                "PARITY",
                                "PORT",
                                "READ_TOTAL",
                                "READHEX",
                                "RECEIVE_CHAR",
                                "REGISTER1",
                                "REPEAT",
                                "RESPONSE_DELAY",
                                "RESPONSE_DELAY2",
                                "RTS",
                                "SEND_CHAR",
                                "SEND_CHAR2",
                                "STOPBITS",
                                "TRANSMISSION_DELAY",
                                "TRANSMISSION_DELAY2",
                                "WRITE_TOTAL"};
        // Guards the list itself: the same 30 goes into the total below, so a name added to the
        // list must change both numbers.
        QCOMPARE(named.size(), 30);
        // This finds missing names only. An unexpected extra name is caught by the total further
        // down.
        for (const QString& name : named)
            QVERIFY2(names.contains(name), qPrintable(name));
        // Entry n belongs to box n + 1: REGWRITE_DATA0 holds WriteBox(1).
        for (int n = 0; n < WriteBoxCount; ++n)
            QCOMPARE(Stored(QStringLiteral("REGWRITE_DATA%1").arg(n)), QStringLiteral("0"));
        // Together with the two loops above this makes the set exact: a setting that starts to
        // write a new entry fails here until it is listed.
        QCOMPARE(names.size(), 30 + WriteBoxCount);
        QCOMPARE(Stored("ADDRESS"), QStringLiteral("1"));
        QCOMPARE(Stored("ClearLog"), QStringLiteral("1"));
        QCOMPARE(Stored("ERRORCHECK"), QStringLiteral("1"));
        QCOMPARE(Stored("CRC"), QStringLiteral("0"));
        QCOMPARE(Stored("ModbusTcp_Host"), QStringLiteral("192.168.16.99"));
        QCOMPARE(Stored("ModbusTcp_Port"), QStringLiteral("502"));
        // Lists are stored by position and not by text: 9600 is the fourth rate, hence index 3.
        // Reordering the rates would change the meaning of profiles already written.
        QCOMPARE(Stored("BAUDRATE"), QStringLiteral("3"));
    }

    // Each row gives an entry, its stored text, the object name of the control and the text
    // expected there. The rows cover three rules: numbers outside the range move to the nearest
    // limit, text that is no number gives the default, and hexadecimal input stays hexadecimal in
    // a uniform spelling.
    void storedTextsOnTheScreen_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("shown");
        // clang-format off
        QTest::newRow("PORT 25") << "PORT" << "25" << "ComPort" << "Com20";
        // The port is a zero-based index kept inside the list: -1 becomes 0 and shows Com1, 4
        // shows Com5, and 25 ends at Com20.
        QTest::newRow("PORT -1") << "PORT" << "-1" << "ComPort" << "Com1";
        QTest::newRow("PORT 4") << "PORT" << "4" << "ComPort" << "Com5";
        QTest::newRow("PORT no number") << "PORT" << "x" << "ComPort" << "Com1";
        QTest::newRow("BAUDRATE 7") << "BAUDRATE" << "7" << "BaudR" << "115200";
        // Index 99 is past the end and selects 230400, while 7 is a real index and selects 115200.
        QTest::newRow("BAUDRATE 99") << "BAUDRATE" << "99" << "BaudR" << "230400";
        QTest::newRow("PARITY 2") << "PARITY" << "2" << "Parity" << "Even";
        QTest::newRow("STOPBITS 1") << "STOPBITS" << "1" << "StopBits" << "2 Stop Bits";
        QTest::newRow("DATABITS 0") << "DATABITS" << "0" << "DataFormat" << "7 Bits";
        QTest::newRow("ModbusTcp_Medium 1") << "ModbusTcp_Medium" << "1" << "cboModbTcp_Medm" << "Modbus over TCP";
        // The h suffix marks hexadecimal. The value is written afresh, so the leading zero of 0FFh
        // disappears.
        QTest::newRow("ADDRESS 0FFh") << "ADDRESS" << "0FFh" << "Address" << "FFh";
        // 300 exceeds the upper limit of the address and is lowered to 255.
        QTest::newRow("ADDRESS 300") << "ADDRESS" << "300" << "Address" << "255";
        // Empty text counts as the number 0, unlike the unreadable zz in the next row, which
        // brings back the default 1.
        QTest::newRow("ADDRESS empty") << "ADDRESS" << "" << "Address" << "0";
        QTest::newRow("ADDRESS no number") << "ADDRESS" << "zz" << "Address" << "1";
        // The letter A is enough to make the text hexadecimal without a suffix, and the suffix is
        // added on display.
        QTest::newRow("REGISTER1 1A") << "REGISTER1" << "1A" << "MainReg" << "1Ah";
        QTest::newRow("READ_TOTAL 0") << "READ_TOTAL" << "0" << "TotalRead" << "1";
        // The write limit is 123 registers; closingStoresWhatTheControlsHold shows the read limit,
        // 125.
        QTest::newRow("WRITE_TOTAL 500") << "WRITE_TOTAL" << "500" << "TotalWrite" << "123";
        // 1388h is 5000, and it stays in the notation in which it was stored.
        QTest::newRow("TRANSMISSION_DELAY 1388h") << "TRANSMISSION_DELAY" << "1388h" << "Transmit_Delay" << "1388h";
        // The response delay has a lower limit of 5, so 2 is raised; the next row shows the upper
        // limit of 5000 on the network counterpart.
        QTest::newRow("RESPONSE_DELAY 2") << "RESPONSE_DELAY" << "2" << "Response" << "5";
        QTest::newRow("RESPONSE_DELAY2 6000") << "RESPONSE_DELAY2" << "6000" << "Response_Delay_Ip" << "5000";
        QTest::newRow("TRANSMISSION_DELAY2 20") << "TRANSMISSION_DELAY2" << "20" << "Transmit_Delay_Ip" << "20";
        QTest::newRow("ModbusTcp_Port 1502") << "ModbusTcp_Port" << "1502" << "FixedPort502" << "1502";
        // Function codes are held between 1 and 127: 0 is raised to 1 here, and 128 is lowered to
        // 127 two rows below.
        QTest::newRow("RECEIVE_CHAR 0") << "RECEIVE_CHAR" << "0" << "ReadMultipleFunction" << "1";
        QTest::newRow("SEND_CHAR 41h") << "SEND_CHAR" << "41h" << "WriteSingleFunction" << "41h";
        QTest::newRow("SEND_CHAR2 128") << "SEND_CHAR2" << "128" << "WriteMultipleFunction" << "127";
        // Register values are capped at 65535, the largest 16-bit number. The object names
        // PANEL_WREG count from 0 like the stored names.
        QTest::newRow("REGWRITE_DATA10 70000") << "REGWRITE_DATA10" << "70000" << "PANEL_WREG10" << "65535";
        QTest::newRow("REGWRITE_DATA0 ffh") << "REGWRITE_DATA0" << "ffh" << "PANEL_WREG0" << "FFh";
        QTest::newRow("REGWRITE_DATA122 7") << "REGWRITE_DATA122" << "7" << "PANEL_WREG122" << "7";
        QTest::newRow("ModbusTcp_Host abc") << "ModbusTcp_Host" << "abc" << "IpAddr" << "abc";
        // A stored empty host is shown empty. The default address appears only when no entry
        // exists or, as hostShownAsStoredUntilLeft checks, once the field is left.
        QTest::newRow("ModbusTcp_Host empty") << "ModbusTcp_Host" << "" << "IpAddr" << "";
        // clang-format on
    }
    void storedTextsOnTheScreen()
    {
        QFETCH(QString, name);
        QFETCH(QString, stored);
        QFETCH(QString, control);
        QFETCH(QString, shown);
        Store(name, stored);
        auto w = OpenWindow();
        // The lookup goes by object name, so renaming a control in the form breaks its row here at
        // run time and not at compile time.
        QObject* c = w->findChild<QObject*>(control);
        QVERIFY2(c, qPrintable(control));
        // A row must name a combo box or a line edit, the two kinds handled here.
        if (auto* combo = qobject_cast<QComboBox*>(c))
            QCOMPARE(combo->currentText(), shown);
        else
            QCOMPARE(qobject_cast<QLineEdit*>(c)->text(), shown);
        // c points into the window and must not be used after this.
        w.reset();
    }

    // A flag is set when its stored number is greater than zero. Apart from the rows CRC -1 and
    // ClearLog junk, each row expects the opposite of the first-start default, so an entry that
    // was ignored would fail its row.
    void storedFlags_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("control");
        QTest::addColumn<bool>("checked");
        // clang-format off
        QTest::newRow("ERRORCHECK 0") << "ERRORCHECK" << "0" << "ErrorCheckBox" << false;
        QTest::newRow("CRC 1") << "CRC" << "1" << "Reverse_CRC" << true;
        QTest::newRow("CRC 5 is true") << "CRC" << "5" << "Reverse_CRC" << true;
        // A test for "not zero" would tick the box here; the rule is "greater than zero".
        QTest::newRow("CRC -1 is false") << "CRC" << "-1" << "Reverse_CRC" << false;
        QTest::newRow("REPEAT 1") << "REPEAT" << "1" << "RepeatMessage" << true;
        QTest::newRow("READHEX 0") << "READHEX" << "0" << "ReadHexView" << false;
        QTest::newRow("LOGHEX 0") << "LOGHEX" << "0" << "LogHexView" << false;
        QTest::newRow("ECHOBACK 1") << "ECHOBACK" << "1" << "EchoB" << true;
        QTest::newRow("RTS 1") << "RTS" << "1" << "RTSControl" << true;
        QTest::newRow("ERRORDIALOG 0") << "ERRORDIALOG" << "0" << "ErrorDialogCheckBox" << false;
        QTest::newRow("ClearLog 0") << "ClearLog" << "0" << "cbClearLogOnStart" << false;
        // "yes" is no number, so the default remains, and for this flag the default is ticked.
        QTest::newRow("ClearLog junk") << "ClearLog" << "yes" << "cbClearLogOnStart" << true;
        // clang-format on
    }
    void storedFlags()
    {
        QFETCH(QString, name);
        QFETCH(QString, stored);
        QFETCH(QString, control);
        QFETCH(bool, checked);
        Store(name, stored);
        auto w = OpenWindow();
        // The typed lookup gives null when the name is missing or belongs to something other than
        // a check box, and the next line turns that into a plain failure.
        auto* box = w->findChild<QCheckBox*>(control);
        QVERIFY(box);
        QCOMPARE(box->isChecked(), checked);
    }

    void errorCheckingOffDisablesTheDialogBox()
    {
        Store("ERRORCHECK", "0");
        auto w = OpenWindow();
        QVERIFY(!w->ErrorDialogCheckBox->isEnabled());
    }

    // Three commands share two pages: command 0 reads and shows page 0, commands 1 and 2 write and
    // share page 1. Stored numbers outside 0 to 2 go to the nearer end.
    void commandAndItsPage_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("page");
        QTest::newRow("CMD 0") << "0" << 0 << 0;
        QTest::newRow("CMD 1") << "1" << 1 << 1;
        QTest::newRow("CMD 2") << "2" << 2 << 1;
        QTest::newRow("CMD 7 clamps to 2") << "7" << 2 << 1;
        QTest::newRow("CMD -3 clamps to 0") << "-3" << 0 << 0;
    }
    void commandAndItsPage()
    {
        QFETCH(QString, stored);
        QFETCH(int, button);
        QFETCH(int, page);
        Store("CMD", stored);
        auto w = OpenWindow();
        QVERIFY(w->CommandButtons()[std::size_t(button)]->isChecked());
        QCOMPARE(w->RegisterDataPanel->currentIndex(), page);
        // The index alone would still match if the two pages were swapped in the form, so the
        // page's name is checked as well.
        QCOMPARE(w->RegisterDataPanel->widget(page)->objectName(),
                 page == 0 ? QStringLiteral("ReadRegisters") : QStringLiteral("WriteRegisters"));
    }

    void mediumSelectsTheTab()
    {
        // 5 lies beyond the two values for the tabs and still leads to the Ethernet page, which a
        // closing window stores as 1.
        Store("MEDIUM", "5");
        auto w = OpenWindow();
        QCOMPARE(w->cpcStp1->currentWidget(), w->ctsStp1_Ethr);
    }

    void hostShownAsStoredUntilLeft_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("left");
        // clang-format off
        QTest::newRow("abc: a host name") << "abc" << "abc";
        QTest::newRow("dotted numbers") << "300.1.2.3" << "255.1.2.3";
        QTest::newRow("empty") << "" << "192.168.16.99";
        // clang-format on
    }
    void hostShownAsStoredUntilLeft()
    {
        QFETCH(QString, stored);
        QFETCH(QString, left);
        Store("ModbusTcp_Host", stored);
        auto w = OpenWindow();
        QCOMPARE(w->IpAddr->text(), stored);
        // The correction belongs to leaving the field, not to loading it, which is why the text is
        // compared both before and after this call.
        Leave(w->IpAddr);
        QCOMPARE(w->IpAddr->text(), left);
    }

    // The texts are set by code and the fields are never left, so any correction found in the
    // entries was made on the way to the store.
    void closingStoresWhatTheControlsHold()
    {
        auto w = OpenWindow();
        w->WriteBox(1)->setText(QStringLiteral("1A"));
        w->WriteBox(123)->setText(QStringLiteral("99999"));
        // E is a hexadecimal digit and r is not, so reading stops after the first letter; the
        // entry checked below is Eh, that is 14.
        w->WriteBox(50)->setText(QStringLiteral("Error"));
        w->Address->setText(QStringLiteral("0ffh"));
        w->IpAddr->setText(QStringLiteral("not checked"));
        w->TotalRead->setText(QStringLiteral("300"));
        w->ComPort->setCurrentIndex(7);
        w->cpcStp1->setCurrentIndex(1);
        w->Serial_Command_R3->setChecked(true);
        w->cbClearLogOnStart->setChecked(false);
        w->EchoB->setChecked(true);
        CloseWindow(w);
        QCOMPARE(Stored("REGWRITE_DATA0"), QStringLiteral("1Ah"));
        QCOMPARE(Stored("REGWRITE_DATA122"), QStringLiteral("65535"));
        QCOMPARE(Stored("REGWRITE_DATA49"), QStringLiteral("Eh"));
        QCOMPARE(Stored("ADDRESS"), QStringLiteral("FFh"));
        // The host is saved as typed, with no correction such as the numeric fields get.
        QCOMPARE(Stored("ModbusTcp_Host"), QStringLiteral("not checked"));
        // 300 is lowered to the read limit of 125.
        QCOMPARE(Stored("READ_TOTAL"), QStringLiteral("125"));
        QCOMPARE(Stored("PORT"), QStringLiteral("7"));
        QCOMPARE(Stored("MEDIUM"), QStringLiteral("1"));
        QCOMPARE(Stored("CMD"), QStringLiteral("2"));
        QCOMPARE(Stored("ClearLog"), QStringLiteral("0"));
        QCOMPARE(Stored("ECHOBACK"), QStringLiteral("1"));

        // ... and the next start shows it again.
        w = OpenWindow();
        // The text comes back from the store in its uniform spelling, no longer as the 1A that was
        // typed.
        QCOMPARE(w->WriteBox(1)->text(), QStringLiteral("1Ah"));
        QCOMPARE(w->ComPort->currentText(), QStringLiteral("Com8"));
        QCOMPARE(w->cpcStp1->currentWidget(), w->ctsStp1_Ethr);
        QVERIFY(w->Serial_Command_R3->isChecked());
        QCOMPARE(w->RegisterDataPanel->currentWidget(), w->WriteRegisters);
        QVERIFY(!w->cbClearLogOnStart->isChecked());
    }

    // An empty name means that no entry is stored; the reset then gives the built-in code, 3, 6 or
    // 16. A stored code is brought into range first, so 200 comes back as 127.
    void functionCodeResetRestoresTheStoredCode_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("restored");
        // clang-format off
        QTest::newRow("read, stored 4") << "RECEIVE_CHAR" << "ReadMultipleFunction" << "ResetReadHoldingRegFunc" << "4" << "4";
        QTest::newRow("read, none stored") << "" << "ReadMultipleFunction" << "ResetReadHoldingRegFunc" << "" << "3";
        QTest::newRow("single, stored 41h") << "SEND_CHAR" << "WriteSingleFunction" << "ResetWriteSingleHoldingRegFunc" << "41h" << "41h";
        QTest::newRow("single, none stored") << "" << "WriteSingleFunction" << "ResetWriteSingleHoldingRegFunc" << "" << "6";
        QTest::newRow("multiple, stored 200") << "SEND_CHAR2" << "WriteMultipleFunction" << "ResetWriteMultipleHoldingRegFunc" << "200" << "127";
        QTest::newRow("multiple, none stored") << "" << "WriteMultipleFunction" << "ResetWriteMultipleHoldingRegFunc" << "" << "16";
        // clang-format on
    }
    void functionCodeResetRestoresTheStoredCode()
    {
        QFETCH(QString, name);
        QFETCH(QString, field);
        QFETCH(QString, button);
        QFETCH(QString, stored);
        QFETCH(QString, restored);
        // Nothing may be stored for these rows, as an entry with empty text is a different case
        // from a missing entry.
        if (!name.isEmpty())
            Store(name, stored);
        auto w = OpenWindow();
        auto* edit = w->findChild<QLineEdit*>(field);
        // 99 is not the expected result of any row, so a button that does nothing cannot pass.
        edit->setText(QStringLiteral("99"));
        QTest::mouseClick(w->findChild<QWidget*>(button), Qt::LeftButton);
        QCOMPARE(edit->text(), restored);
    }

    void portMapFeedsTheResolver()
    {
        Store(QStringLiteral("Com3"), QStringLiteral("/dev/ttyWIRECHECK3"), PortsSection);
        auto w = OpenWindow();
        // ResolveSerialPort is a free function with no window argument; it sees the map only while
        // a window that loaded it exists.
        QCOMPARE(ResolveSerialPort(3), QStringLiteral("/dev/ttyWIRECHECK3"));
        QCOMPARE(ResolveSerialPort(4), DefaultSerialPortNode(4));
        // Index 2 is Com3. Selecting it must put its device into the hint of the box itself; the
        // hint of the list row is checked separately below.
        w->ComPort->setCurrentIndex(2);
        QVERIFY2(w->ComPort->toolTip().contains(QStringLiteral("/dev/ttyWIRECHECK3")),
                 qPrintable(w->ComPort->toolTip()));
        QVERIFY(w->ComPort->itemData(2, Qt::ToolTipRole).toString().contains(QStringLiteral("/dev/ttyWIRECHECK3")));
        w.reset();
        // A window gone leaves the system's own numbering.
        QCOMPARE(ResolveSerialPort(3), DefaultSerialPortNode(3));
    }
};

// A class with Q_OBJECT defined in a source file needs its generated moc code included after the
// class, as the next line does.
QTEST_MAIN(TestPersistence)
#include "tst_persistence.moc"
