// Fields that say what they changed: a field whose leaving turned what was typed into another
// value is marked (warning background, tooltip with both texts) until its text changes again,
// and the first Start after the change logs it. The IP address field also takes host names and
// IPv6 addresses, here against the simulated device reached by "localhost" and by "::1".
#include "ConsoleFixture.h"

#include "HvsUiHelper.h"
#include "VARDRIVE.h"

#include <QFocusEvent>
#include <QLabel>
#include <QScopeGuard>
#include <QTcpServer>
#include <QtTest>

using namespace consolefixture;
using WirecheckPeers::DeviceProcess;

namespace {

QStringList LinesStartingWith(const TSerialSetup& w, const QString& prefix)
{
    QStringList out;
    for (const QString& line : UnstampedTexts(w))
        if (line.startsWith(prefix))
            out << line;
    return out;
}

const QString ChangedPrefix = QStringLiteral("Field changed > ");

}   // namespace

class TestRewrites : public QObject {
    Q_OBJECT

    std::unique_ptr<Console> C;

    QLineEdit* Field(const QString& name) { return (*C)->findChild<QLineEdit*>(name); }

private slots:
    void initTestCase()
    {
        C = std::make_unique<Console>();
        // An error dialog would wait for an answer: it gets Abort, and the counters tell.
        Dialogs::SetModalAnswerer([](QDialog*) { return int(Dialogs::mrAbort); });
    }
    void cleanupTestCase() { C.reset(); }

    void leavingMarksWhatChanged_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("used");
        QTest::addColumn<bool>("marked");
        QTest::addColumn<QString>("usedShown");   // as the tooltip and the log line give it
        // Another value: marked.
        // clang-format off
        QTest::newRow("Device emptied: broadcast") << "Address" << "Device" << "" << "0" << true << "0";
        QTest::newRow("Device 256") << "Address" << "Device" << "256" << "255" << true << "255";
        QTest::newRow("Device FFF") << "Address" << "Device" << "FFF" << "FFh" << true << "FFh (255)";
        QTest::newRow("Device ff: letters only") << "Address" << "Device" << "ff" << "FFh" << true << "FFh (255)";
        QTest::newRow("Timeout abc") << "Response" << "Serial Timeout (ms)" << "abc" << "ABCh" << true << "ABCh (2748)";
        QTest::newRow("Delay 1") << "Transmit_Delay" << "Serial Delay (ms)" << "1" << "5" << true << "5";
        QTest::newRow("Register -99999") << "MainReg" << "Register" << "-99999" << "65535" << true << "65535";
        QTest::newRow("Register 1h2") << "MainReg" << "Register" << "1h2" << "12" << true << "12";
        QTest::newRow("Register 12h and a blank") << "MainReg" << "Register" << "12h " << "12" << true << "12";
        QTest::newRow("Function 0") << "ReadMultipleFunction" << "Function of Read Holding Register(s)" << "0" << "1"
                                    << true << "1";
        QTest::newRow("Function 80h") << "WriteSingleFunction" << "Function of Write Single Holding Register"
                                      << "80h" << "7Fh" << true << "7Fh (127)";
        QTest::newRow("# Registers 200") << "TotalRead" << "# Registers to read" << "200" << "125" << true << "125";
        QTest::newRow("Ethernet Timeout 9999") << "Response_Delay_Ip" << "Ethernet Timeout (ms)" << "9999" << "5000"
                                               << true << "5000";
        QTest::newRow("Ethernet Delay emptied") << "Transmit_Delay_Ip" << "Ethernet Delay (ms)" << "" << "5" << true
                                                << "5";
        QTest::newRow("write box 70000") << "PANEL_WREG4" << "Write Registers box 5" << "70000" << "65535" << true
                                         << "65535";
        QTest::newRow("IP 300.1.1.1") << "IpAddr" << "IP Address" << "300.1.1.1" << "255.1.1.1" << true << "255.1.1.1";
        QTest::newRow("IP three numbers") << "IpAddr" << "IP Address" << "10.0.0" << "10.0.0.0" << true << "10.0.0.0";
        QTest::newRow("IP emptied") << "IpAddr" << "IP Address" << "" << "192.168.16.99" << true << "192.168.16.99";
        // Only another form: not marked.
        QTest::newRow("Device 0012") << "Address" << "Device" << "0012" << "12" << false << "";
        QTest::newRow("Device 0ffh") << "Address" << "Device" << "0ffh" << "FFh" << false << "";
        QTest::newRow("Register 0x1a") << "MainReg" << "Register" << "0x1a" << "1Ah" << false << "";
        QTest::newRow("Delay 1A: a digit and a letter") << "Transmit_Delay" << "Serial Delay (ms)" << "1A" << "1Ah"
                                                        << false << "";
        QTest::newRow("# Registers $10") << "TotalWrite" << "# Registers to write" << "$10" << "10h" << false << "";
        QTest::newRow("Port with a blank") << "FixedPort502" << "Ethernet Port" << " 1502" << "1502" << false << "";
        QTest::newRow("write box 1a") << "PANEL_WREG0" << "Write Registers box 1" << "1a" << "1Ah" << false << "";
        QTest::newRow("IP 010.0.0.1") << "IpAddr" << "IP Address" << "010.0.0.1" << "10.0.0.1" << false << "";
        QTest::newRow("IP host name") << "IpAddr" << "IP Address" << "plc-01.local" << "plc-01.local" << false << "";
        QTest::newRow("IP host name, blanks") << "IpAddr" << "IP Address" << " localhost " << "localhost" << false << "";
        QTest::newRow("IP ::1") << "IpAddr" << "IP Address" << "::1" << "::1" << false << "";
        // Nothing changed at all.
        QTest::newRow("Device 1") << "Address" << "Device" << "1" << "1" << false << "";
        QTest::newRow("Delay 1388h") << "Transmit_Delay" << "Serial Delay (ms)" << "1388h" << "1388h" << false << "";
        // clang-format on
    }
    void leavingMarksWhatChanged()
    {
        QFETCH(QString, field);
        QFETCH(QString, name);
        QFETCH(QString, typed);
        QFETCH(QString, used);
        QFETCH(bool, marked);
        QFETCH(QString, usedShown);
        QLineEdit* edit = Field(field);
        QVERIFY2(edit, qPrintable(field));
        // From a value of its own, so that every row changes the text.
        const QString start = field == QLatin1String("IpAddr") ? QStringLiteral("10.0.0.7") : QStringLiteral("7");
        const auto restore = qScopeGuard([edit, original = edit->text()] {
            edit->setText(original);
            Leave(edit);
        });
        edit->setText(start);
        Leave(edit);
        QVERIFY(!IsMarkedRewritten(edit));
        const QString hint = edit->toolTip();

        edit->setText(typed);
        Leave(edit);
        QCOMPARE(edit->text(), used);   // the rewriting itself is the same as ever
        QCOMPARE(IsMarkedRewritten(edit), marked);
        QCOMPARE((*C)->FieldName(edit), name);
        const int before = LinesStartingWith(**C, ChangedPrefix).size();
        (*C)->LogFieldRewrites();
        const QStringList lines = LinesStartingWith(**C, ChangedPrefix);
        if (!marked) {
            QCOMPARE(edit->toolTip(), hint);
            QCOMPARE(lines.size(), before);
            return;
        }
        QCOMPARE(edit->toolTip(), QStringLiteral("Typed: \"%1\"\nUsed: %2").arg(typed, usedShown));
        QCOMPARE(lines.size(), before + 1);
        QCOMPARE(lines.last(), QStringLiteral("Field changed > %1: typed \"%2\", used %3").arg(name, typed, usedShown));
        // Logged once: a second call adds nothing, the mark stays.
        (*C)->LogFieldRewrites();
        QCOMPARE(LinesStartingWith(**C, ChangedPrefix).size(), before + 1);
        QVERIFY(IsMarkedRewritten(edit));

        // Leaving again without an edit keeps the mark; any edit ends it and gives the hint back.
        Leave(edit);
        QVERIFY(IsMarkedRewritten(edit));
        edit->end(false);
        QTest::keyClick(edit, Qt::Key_Backspace);
        QVERIFY(!IsMarkedRewritten(edit));
        QCOMPARE(edit->toolTip(), hint);
    }

    void markIsPaintedAndKeepsTheBoxColours()
    {
        QLineEdit* box = (*C)->WriteBox(3);
        (*C)->TotalWrite->setText(QStringLiteral("5"));
        (*C)->TotalWriteExit();
        const QColor within = EditColor(box);
        box->setText(QStringLiteral("-1"));
        Leave(box);
        QVERIFY(IsMarkedRewritten(box));
        // The warning background is what shows, at the free end of the box.
        const QImage marked = box->grab().toImage();
        QCOMPARE(marked.pixelColor(marked.width() - 6, marked.height() / 2), RewriteMarkColor);
        // The box keeps its colour for "within the count" under the mark, and shows it after.
        (*C)->TotalWrite->setText(QStringLiteral("2"));
        (*C)->TotalWriteExit();
        QCOMPARE(EditColor(box), EditColor((*C)->CopyRegister2));
        (*C)->TotalWrite->setText(QStringLiteral("5"));
        (*C)->TotalWriteExit();
        QCOMPARE(EditColor(box), within);
        // A value the program puts in (copying the read table) ends the mark too.
        box->setText(QStringLiteral("12"));
        QVERIFY(!IsMarkedRewritten(box));
        const QImage plain = box->grab().toImage();
        QCOMPARE(plain.pixelColor(plain.width() - 6, plain.height() / 2), within);
    }

    void firstStartLogsTheChange()
    {
        DeviceProcess device;
        QVERIFY(device.start({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0")}));
        C->UseEthernet(device.port());
        C->Command(0, 0, 2);
        (*C)->Response_Delay_Ip->setText(QStringLiteral("abc"));   // 2748 ms: a long time-out, no harm
        Leave((*C)->Response_Delay_Ip);
        QVERIFY(IsMarkedRewritten((*C)->Response_Delay_Ip));
        const int before = LinesStartingWith(**C, ChangedPrefix).size();
        const quint32 valid = C->Valid();

        (*C)->Start1Click();
        QCOMPARE(C->Valid(), valid + 1);
        const QStringList lines = LinesStartingWith(**C, ChangedPrefix);
        QCOMPARE(lines.size(), before + 1);
        QCOMPARE(lines.last(),
                 QStringLiteral("Field changed > Ethernet Timeout (ms): typed \"abc\", used ABCh (2748)"));
        // Before the set-up banner of its run.
        const QStringList all = UnstampedTexts(**C);
        const int at = int(all.lastIndexOf(lines.last()));
        QVERIFY(at >= 0 && at + 1 < all.size());
        QVERIFY(std::any_of(all.begin() + at + 1, all.end(),
                            [](const QString& l) { return l.startsWith(QStringLiteral("IP: ")); }));

        (*C)->Start1Click();   // the second Start: the change is told already
        QCOMPARE(C->Valid(), valid + 2);
        QCOMPARE(LinesStartingWith(**C, ChangedPrefix).size(), before + 1);
        QVERIFY(IsMarkedRewritten((*C)->Response_Delay_Ip));   // still shown until edited
        (*C)->Response_Delay_Ip->setText(QStringLiteral("1000"));
        QVERIFY(!IsMarkedRewritten((*C)->Response_Delay_Ip));
        device.stop();
    }

    void hostNamesAndIpv6_data()
    {
        QTest::addColumn<QString>("listen");
        QTest::addColumn<QString>("typed");
        QTest::newRow("localhost") << "127.0.0.1:0"
                                   << "localhost";
        QTest::newRow("::1") << "[::1]:0"
                             << "::1";
    }
    void hostNamesAndIpv6()
    {
        QFETCH(QString, listen);
        QFETCH(QString, typed);
        if (listen.startsWith(u'[')) {
            QTcpServer probe;
            if (!probe.listen(QHostAddress::LocalHostIPv6))
                QSKIP("this machine has no IPv6 loopback");
        }
        DeviceProcess device;
        QVERIFY2(device.start({QStringLiteral("--tcp"), listen}), qPrintable(device.errorString()));
        C->UseEthernet(device.port());
        C->Command(0, 10, 3);
        (*C)->ReadHexView->setChecked(true);
        (*C)->IpAddr->setText(typed);
        Leave((*C)->IpAddr);
        QCOMPARE((*C)->IpAddr->text(), typed);   // taken as it is, not turned into numbers
        QVERIFY(!IsMarkedRewritten((*C)->IpAddr));
        const quint32 valid = C->Valid();
        const quint32 failed = C->Errors() + C->TimeOuts();
        (*C)->Start1Click();
        QCOMPARE(C->Errors() + C->TimeOuts(), failed);
        QCOMPARE(C->Valid(), valid + 1);
        for (int n = 1; n <= 3; ++n)
            QCOMPARE((*C)->ReadBox(n)->text(), WordToText(DeviceRegister(9 + n), true));
        const QStringList lines = UnstampedTexts(**C);
        QVERIFY(std::any_of(lines.cbegin(), lines.cend(), [&](const QString& l) {
            return l.startsWith(QStringLiteral("IP: ") + typed + QStringLiteral(", "));
        }));
        QCOMPARE(device.stop().value(QStringLiteral("valid")).toInt(), 1);
    }
};

QTEST_MAIN(TestRewrites)
#include "tst_rewrites.moc"
