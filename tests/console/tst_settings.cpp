// Settings and validation on the real window: the canonical rewriting of every numeric field when
// it is left, the value a run reads, the IP address check, the key filters, the command buttons
// and the interface helpers.
#include "ConsoleFixture.h"
#include "HvsUiHelper.h"

#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>
#include <QTabWidget>

using namespace consolefixture;

// Opens one real window, drives it with text, key events and clicks, and compares what its fields
// show with the expected result. The window is created once in initTestCase and shared by the
// functions that follow, so a test first sets the state it depends on. The table-driven tests put
// raw text into a field, trigger the leave handling or a key press and read the text back, while
// valueForARun asks the window directly for the number. The helper tests near the end do without
// the shared window, except the page control test, which unlocks the control again when it is
// done.
class TestSettings : public QObject {
    Q_OBJECT

    std::unique_ptr<TSerialSetup> W;

    // Data rows name a field by its object name, so a row can be added without new code. findChild
    // searches the whole widget tree and returns null for an unknown name, so callers check the
    // pointer before using it.
    QLineEdit* Field(const QString& name) { return W->findChild<QLineEdit*>(name); }

private slots:
    void initTestCase()
    {
        NameApplication();
        ClearProfile();
        // The window comes last, once the application is named and the profile cleared, so nothing
        // it does while opening can run ahead of those two steps.
        W = OpenWindow();
    }
    void cleanupTestCase()
    {
        W.reset();   // destroyed without the close handling: nothing of these tests is kept
        // Empty answerers replace whatever was installed. This comes after the window is gone, so
        // the answerers stay in place while it is being destroyed.
        Dialogs::SetMessageAnswerer({});
        Dialogs::SetModalAnswerer({});
    }

    // Pins the table sizes and a few entries reached through their enum index. An entry inserted
    // into a table without its enum value, or the reverse, shifts the later ones and shows up
    // here. The sizes are cast to int because QCOMPARE wants both sides to have the same type.
    void descriptorTables()
    {
        QCOMPARE(int(BooleanSettings.size()), 8);
        QCOMPARE(int(IntegerSettings.size()), 22);
        QCOMPARE(IntegerSettings[fiTransmissionDelay].ValueName, QStringLiteral("TRANSMISSION_DELAY"));
        QCOMPARE(IntegerSettings[fiModbusTcpPort].Default, 502);
        QCOMPARE(IntegerSettings[fiReadTotal].Max, 125);
        QCOMPARE(StringSettings[siModbusTcpHost].Default, QStringLiteral("192.168.16.99"));
        QCOMPARE(BooleanSettings[biErrorDialog].ValueName, QStringLiteral("ERRORDIALOG"));
    }

    // Text is read as hexadecimal when it holds a hex letter, starts with $ or ends in h, and the
    // result keeps that notation. FFF is 4095, is clamped to 255 and comes back as FFh, while 256
    // is clamped to 255 in decimal. An h counts as a marker only in last place: 1h2 and "12h "
    // with a trailing blank both become 12. An emptied field counts as 0 and is then raised to the
    // minimum, so Address shows 0 although its default is 1, and TotalRead shows 1.
    void leavingAField_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        // clang-format off
        QTest::newRow("Address emptied") << "Address" << "" << "0";
        QTest::newRow("Address FFh") << "Address" << "FFh" << "FFh";
        QTest::newRow("Address FFF") << "Address" << "FFF" << "FFh";
        QTest::newRow("Address 256") << "Address" << "256" << "255";
        QTest::newRow("Address 0ffh") << "Address" << "0ffh" << "FFh";
        QTest::newRow("Address ff") << "Address" << "ff" << "FFh";
        QTest::newRow("Address 0012") << "Address" << "0012" << "12";
        QTest::newRow("Address hh: the default, in hexadecimal") << "Address" << "hh" << "1h";
        // 1388h is 5000, exactly the upper limit of this field, so neither the clamping nor the
        // length of the text may change it.
        QTest::newRow("Transmit_Delay 1388h is not cut") << "Transmit_Delay" << "1388h" << "1388h";
        QTest::newRow("MainReg 1h2") << "MainReg" << "1h2" << "12";
        QTest::newRow("MainReg 12h blank") << "MainReg" << "12h " << "12";
        QTest::newRow("MainReg 70000") << "MainReg" << "70000" << "65535";
        QTest::newRow("MainReg 0x1a") << "MainReg" << "0x1a" << "1Ah";
        QTest::newRow("TotalRead 0") << "TotalRead" << "0" << "1";
        QTest::newRow("TotalRead emptied") << "TotalRead" << "" << "1";
        QTest::newRow("TotalRead 200") << "TotalRead" << "200" << "125";
        QTest::newRow("TotalWrite 124") << "TotalWrite" << "124" << "123";
        QTest::newRow("Transmit_Delay 1") << "Transmit_Delay" << "1" << "5";
        QTest::newRow("Transmit_Delay 9999") << "Transmit_Delay" << "9999" << "5000";
        QTest::newRow("Transmit_Delay a") << "Transmit_Delay" << "a" << "Ah";
        QTest::newRow("Response 4") << "Response" << "4" << "5";
        QTest::newRow("Transmit_Delay_Ip 6000") << "Transmit_Delay_Ip" << "6000" << "5000";
        QTest::newRow("Response_Delay_Ip $64") << "Response_Delay_Ip" << "$64" << "64h";
        QTest::newRow("FixedPort502 65536") << "FixedPort502" << "65536" << "65535";
        QTest::newRow("FixedPort502 emptied") << "FixedPort502" << "" << "0";
        QTest::newRow("ReadMultipleFunction 0") << "ReadMultipleFunction" << "0" << "1";
        // 80h is 128, one above the limit of 127, and the limit is written in the notation that
        // was typed: 7Fh.
        QTest::newRow("WriteSingleFunction 80h") << "WriteSingleFunction" << "80h" << "7Fh";
        QTest::newRow("WriteMultipleFunction 200") << "WriteMultipleFunction" << "200" << "127";
        QTest::newRow("write box 1A") << "PANEL_WREG0" << "1A" << "1Ah";
        QTest::newRow("write box 70000") << "PANEL_WREG122" << "70000" << "65535";
        // clang-format on
    }
    void leavingAField()
    {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QLineEdit* edit = Field(field);
        QVERIFY2(edit, qPrintable(field));
        edit->setText(typed);
        // setText does not count as finishing an edit, so the raw text stays in the field until
        // this call triggers the rewriting.
        Leave(edit);
        QCOMPARE(edit->text(), shown);
    }

    // FieldValue drops characters that are no hex digits and does not clamp: 300 stays 300 even
    // for the address, which is cut to 255 only when the field is left. Empty or blank text gives
    // the default. A trailing d is a hex digit here, so 10d is 10Dh, or 269, and Error shrinks to
    // its E, or 14. A lone h gives 0, unlike hh in a field being left, which turns into the
    // default.
    void valueForARun_data()
    {
        QTest::addColumn<int>("fieldIndex");
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("value");
        QTest::newRow("12h") << int(fiAddress) << "12h" << qint64(18);
        QTest::newRow("empty gives the default") << int(fiAddress) << "" << qint64(1);
        QTest::newRow("blanks give the default") << int(fiReceiveChar) << "  " << qint64(3);
        QTest::newRow("0012") << int(fiAddress) << "0012" << qint64(12);
        QTest::newRow("unclamped") << int(fiAddress) << "300" << qint64(300);
        QTest::newRow("10d reads as hex") << int(fiRegWriteData) << "10d" << qint64(0x10D);
        QTest::newRow("minus is no digit") << int(fiRegWriteData) << "-" << qint64(0);
        QTest::newRow("Error is E") << int(fiRegWriteData) << "Error" << qint64(14);
        QTest::newRow("markers only") << int(fiSendChar2) << "h" << qint64(0);
        QTest::newRow("no number") << int(fiSendChar2) << "xyz" << qint64(16);
    }
    void valueForARun()
    {
        QFETCH(int, fieldIndex);
        QFETCH(QString, text);
        QFETCH(qint64, value);
        // An edit outside the window is enough, because FieldValue takes the text from the edit
        // and the default from the table entry chosen by the index.
        QLineEdit edit;
        edit.setText(text);
        QCOMPARE(W->FieldValue(&edit, fieldIndex), value);
        // Without an edit the default is returned, whatever text the row carries.
        QCOMPARE(W->FieldValue(nullptr, fieldIndex), qint64(IntegerSettings[std::size_t(fieldIndex)].Default));
    }

    // An address made of numbers is brought to four octets: missing or empty pieces become 0, a
    // fifth is dropped and values above 255 are cut, so 300.1.2.3.4 becomes 255.1.2.3. Text with
    // other letters or colons counts as a host name or IPv6 address and loses only the blanks
    // around it. Letters after a $ are hex digits instead, so $c0 is 192. Empty or blank text
    // brings back the default host.
    void ipAddress_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        // clang-format off
        QTest::newRow("emptied") << "" << "192.168.16.99";
        QTest::newRow("blanks") << "  " << "192.168.16.99";
        QTest::newRow("three octets") << "192.168.1" << "192.168.1.0";
        QTest::newRow("10.0.0") << "10.0.0" << "10.0.0.0";
        QTest::newRow("five, one too big") << "300.1.2.3.4" << "255.1.2.3";
        QTest::newRow("empty piece") << "1..2.3" << "1.0.2.3";
        QTest::newRow("trailing dot") << "127.0.0." << "127.0.0.0";
        QTest::newRow("letters: a host name") << "abc" << "abc";
        QTest::newRow("host name") << "plc-01.local" << "plc-01.local";
        QTest::newRow("host name, blanks around") << " localhost " << "localhost";
        QTest::newRow("IPv6 loopback") << "::1" << "::1";
        QTest::newRow("IPv6") << "fe80::1%eth0" << "fe80::1%eth0";
        QTest::newRow("a letter among the numbers") << "10.0.0.x" << "10.0.0.x";
        QTest::newRow("hexadecimal after $") << "$c0.168.1.1" << "192.168.1.1";
        // Without dots the whole number is the first octet: 1234 is cut to 255 and the other three
        // are filled with 0.
        QTest::newRow("digits only") << "1234" << "255.0.0.0";
        QTest::newRow("blanks around pieces") << " 10 . 1 .2. 3 " << "10.1.2.3";
        QTest::newRow("loopback") << "127.0.0.1" << "127.0.0.1";
        // clang-format on
    }
    void ipAddress()
    {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        W->IpAddr->setText(typed);
        Leave(W->IpAddr);
        QCOMPARE(W->IpAddr->text(), shown);
    }

    // Each row presses one key with the cursor behind a "1", so a result of "1" means the key was
    // swallowed. Number fields take hex digits and h, but not $ or a blank, although the leave
    // handling understands both when they arrive by other means. The address field also takes the
    // letters, dot, minus and colon that host names and IPv6 need.
    void keyFilters_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        // clang-format off
        QTest::newRow("x") << "Address" << int(Qt::Key_X) << "x" << "1";
        QTest::newRow("dollar") << "Address" << int(Qt::Key_Dollar) << "$" << "1";
        QTest::newRow("minus") << "Address" << int(Qt::Key_Minus) << "-" << "1";
        QTest::newRow("blank") << "Address" << int(Qt::Key_Space) << " " << "1";
        QTest::newRow("Enter") << "Address" << int(Qt::Key_Return) << "\r" << "1";
        QTest::newRow("h") << "Address" << int(Qt::Key_H) << "h" << "1h";
        QTest::newRow("F") << "Address" << int(Qt::Key_F) << "F" << "1F";
        QTest::newRow("7") << "Address" << int(Qt::Key_7) << "7" << "17";
        QTest::newRow("write box g") << "PANEL_WREG5" << int(Qt::Key_G) << "g" << "1";
        QTest::newRow("write box a") << "PANEL_WREG5" << int(Qt::Key_A) << "a" << "1a";
        QTest::newRow("ip dot") << "IpAddr" << int(Qt::Key_Period) << "." << "1.";
        QTest::newRow("ip h") << "IpAddr" << int(Qt::Key_H) << "h" << "1h";
        QTest::newRow("ip a") << "IpAddr" << int(Qt::Key_A) << "a" << "1a";
        QTest::newRow("ip Z") << "IpAddr" << int(Qt::Key_Z) << "Z" << "1Z";
        QTest::newRow("ip minus") << "IpAddr" << int(Qt::Key_Minus) << "-" << "1-";
        QTest::newRow("ip colon") << "IpAddr" << int(Qt::Key_Colon) << ":" << "1:";
        QTest::newRow("ip blank") << "IpAddr" << int(Qt::Key_Space) << " " << "1";
        QTest::newRow("ip slash") << "IpAddr" << int(Qt::Key_Slash) << "/" << "1";
        // clang-format on
    }
    void keyFilters()
    {
        QFETCH(QString, field);
        QFETCH(int, key);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QLineEdit* edit = Field(field);
        QVERIFY(edit);
        edit->setText(QStringLiteral("1"));
        edit->setCursorPosition(1);
        // The event is built by hand so that it carries exactly the character of the row, which is
        // what the filter judges, whatever the keyboard layout. sendEvent delivers it before
        // returning, so the text can be compared at once.
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, typed);
        QCoreApplication::sendEvent(edit, &press);
        QCOMPARE(edit->text(), shown);
        // Backspace always passes.
        QKeyEvent back(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier, QString(QChar(8)));
        // Two characters with the cursor at the end: a Backspace that gets through leaves "1", a
        // swallowed one would leave "12".
        edit->setText(QStringLiteral("12"));
        edit->setCursorPosition(2);
        QCoreApplication::sendEvent(edit, &back);
        QCOMPARE(edit->text(), QStringLiteral("1"));
    }

    void typingStopsAtTheFieldsLength()
    {
        W->Address->setText(QStringLiteral("123"));
        W->Address->setCursorPosition(3);
        QTest::keyClick(W->Address, Qt::Key_4);
        QCOMPARE(W->Address->text(), QStringLiteral("123"));
        // With the text selected, the typed key replaces it, so a full field still accepts input.
        // The length limit applies to the result, not to the text before the key.
        W->Address->selectAll();
        QTest::keyClick(W->Address, Qt::Key_4);
        QCOMPARE(W->Address->text(), QStringLiteral("4"));
        // Text put in by the program is never cut.
        W->Transmit_Delay->setText(QStringLiteral("1388h"));
        QCOMPARE(W->Transmit_Delay->text(), QStringLiteral("1388h"));
    }

    void commandButtonsSwitchTheRegisterPage()
    {
        // Starts on a page that none of the three buttons leads to, so the first click has to
        // cause a real change.
        W->RegisterDataPanel->setCurrentIndex(3);
        W->Serial_Command_R2->click();
        QCOMPARE(W->RegisterDataPanel->currentWidget(), W->WriteRegisters);
        W->Serial_Command_R1->click();
        QCOMPARE(W->RegisterDataPanel->currentWidget(), W->ReadRegisters);
        W->Serial_Command_R3->click();
        QCOMPARE(W->RegisterDataPanel->currentIndex(), 1);
        // Goes back to the read command, because the window is shared with the tests that follow.
        W->Serial_Command_R1->click();
    }

    void errorCheckingEnablesTheDialogBox()
    {
        // setChecked only fixes the starting state. The changes under test use click, which also
        // emits clicked, as a user's mouse would. The second click leaves the box checked again.
        W->ErrorCheckBox->setChecked(true);
        W->ErrorCheckBox->click();
        QVERIFY(!W->ErrorDialogCheckBox->isEnabled());
        W->ErrorCheckBox->click();
        QVERIFY(W->ErrorDialogCheckBox->isEnabled());
    }

    // FilterKey takes the character by reference and sets it to null when it refuses it, so the
    // result is visible in both the return value and the character. Backspace, character 8, passes
    // even though it is in neither key set's visible range, while Tab, character 9, is refused.
    void filterKey()
    {
        QChar k = QLatin1Char('x');
        QVERIFY(!FilterKey(k, HexKeys));
        QVERIFY(k.isNull());
        k = QLatin1Char('H');
        QVERIFY(FilterKey(k, HexKeys));
        QCOMPARE(k, QLatin1Char('H'));
        k = QChar(8);
        QVERIFY(FilterKey(k, IpKeys));
        k = QChar(9);
        QVERIFY(!FilterKey(k, IpKeys));
    }

    // The second argument is the highest index to look at, not a count: 2 covers three buttons.
    // The buttons share a parent, so Qt keeps them exclusive and checking one clears the others.
    void radioHelpers()
    {
        QWidget group;
        auto* a = new QRadioButton(QStringLiteral("A"), &group);
        auto* b = new QRadioButton(QStringLiteral("B"), &group);
        auto* c = new QRadioButton(QStringLiteral("C"), &group);
        std::array<QRadioButton*, 3> buttons{a, b, c};
        // Nothing is checked yet, so the fallback comes back as given, even though 7 is no valid
        // index.
        QCOMPARE(CheckedRadioIndex(buttons, 2, 7), 7);
        QCOMPARE(CheckedRadioText(buttons, 2, QStringLiteral("none")), QStringLiteral("none"));
        CheckRadioIndex(buttons, 2, 1, 0);
        QCOMPARE(CheckedRadioIndex(buttons, 2, 0), 1);
        QCOMPARE(CheckedRadioText(buttons, 2, QString()), QStringLiteral("B"));
        CheckRadioIndex(buttons, 2, 9, 2);   // out of range: the fallback
        QCOMPARE(CheckedRadioIndex(buttons, 2, 0), 2);
        CheckRadioIndex(buttons, 2, -1, 5);   // neither in range: nothing
        QCOMPARE(CheckedRadioIndex(buttons, 2, 0), 2);
        // A highest index of -1 describes an empty group: even index 0 and fallback 0 are out of
        // range, and C stays checked.
        CheckRadioIndex(buttons, -1, 0, 0);
        QCOMPARE(CheckedRadioIndex(buttons, 2, 0), 2);
        std::array<QRadioButton*, 3> gap{nullptr, b, c};
        b->setChecked(true);
        // The missing first entry is skipped but still counts, so B keeps index 1 instead of
        // moving up to 0.
        QCOMPARE(CheckedRadioIndex(gap, 2, 0), 1);
        // The fallback applies to an index out of range, not to a missing button: 0 is in range,
        // so C at index 2 is not checked in its place.
        CheckRadioIndex(gap, 2, 0, 2);   // absent entry: nothing
        QVERIFY(b->isChecked());
    }

    // The third argument selects recursion. Qt disables the children of a disabled widget anyway,
    // so isEnabled could not tell the two cases apart. WA_ForceDisabled is set only on a widget
    // that was disabled explicitly, which shows how deep the call really went.
    void disableContainerIsNotRecursive()
    {
        QWidget panel;
        auto* edit = new QLineEdit(&panel);
        auto* inner = new QWidget(&panel);
        auto* innerEdit = new QLineEdit(inner);
        DisableContainer(&panel, true, false);
        QVERIFY(!panel.isEnabled());
        QVERIFY(edit->testAttribute(Qt::WA_ForceDisabled));
        QVERIFY(inner->testAttribute(Qt::WA_ForceDisabled));
        QVERIFY(!innerEdit->testAttribute(Qt::WA_ForceDisabled));
        QVERIFY(EditTextColor(edit) != QColor(Qt::black));
        // Enabling has to clear the explicit mark on each direct child. Had it enabled the panel
        // alone, edit and inner would stay disabled.
        DisableContainer(&panel, false, false);
        QVERIFY(edit->isEnabled());
        QVERIFY(inner->isEnabled());
        QCOMPARE(EditTextColor(edit), QColor(Qt::black));
        DisableContainer(&panel, true, true);
        QVERIFY(innerEdit->testAttribute(Qt::WA_ForceDisabled));
        // A null container must be tolerated; the check is simply that the call returns.
        DisableContainer(nullptr, true, true);
    }

    void disablePageControlLocksTheActivePage()
    {
        // The helper works on the page that is current, so the one holding ComPort is selected
        // first.
        W->cpcStp1->setCurrentIndex(0);
        DisablePageControl(W->cpcStp1, true, false);
        QVERIFY(!W->cpcStp1->isEnabled());
        QVERIFY(W->ComPort->testAttribute(Qt::WA_ForceDisabled));
        QVERIFY(!W->IpAddr->testAttribute(Qt::WA_ForceDisabled));   // the other page is left alone
        DisablePageControl(W->cpcStp1, false, false);
        QVERIFY(W->cpcStp1->isEnabled());
        // isEnabled is true only if the parents are enabled too, so this covers the page and the
        // control around ComPort as well.
        QVERIFY(W->ComPort->isEnabled());
    }
};

// The macro creates the application object before the test object, which the widgets in these
// tests need.
QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
