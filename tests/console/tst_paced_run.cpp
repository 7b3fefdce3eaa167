// The console's run on a serial line that runs at its bit rate (the paced relay between two
// pseudo-terminal pairs), with every link setting at its default: the longest read is valid.
#include "ConsoleFixture.h"

#include "Serial.h"

#include <QTest>

using namespace consolefixture;
using WirecheckPeers::DeviceProcess;
using WirecheckPeers::PacedLine;

class TestPacedRun : public QObject {
    Q_OBJECT

private slots:
    void longestReadAtDefaults_data();
    void longestReadAtDefaults();
};

void TestPacedRun::longestReadAtDefaults_data()
{
    QTest::addColumn<QStringList>("relay");
    QTest::newRow("9600") << QStringList{};
    QTest::newRow("9600, 16 ms batches") << QStringList{"--batch", "16"};
}

void TestPacedRun::longestReadAtDefaults()
{
    QFETCH(QStringList, relay);
    Console c;
    // The defaults the operator meets: 9600 bit/s, 8 data bits, no parity, time-out 100 ms.
    QCOMPARE(c->BaudR->currentText(), QStringLiteral("9600"));
    QCOMPARE(c->Response->text(), QStringLiteral("100"));
    PacedLine line;
    QVERIFY2(line.start(9600, 10, relay), qPrintable(line.errorString()));
    DeviceProcess device;
    QVERIFY2(device.start(
                 {QStringLiteral("--rtu"), line.devicePath(), QStringLiteral("--baud"), QStringLiteral("9600")}),
             qPrintable(device.errorString()));
    c->Regist.WriteString(PortsSection, QStringLiteral("Com1"), QFileInfo(line.masterPath()).canonicalFilePath());
    c->cpcStp1->setCurrentWidget(c->ctsStp1_Serl);
    c->ComPort->setCurrentIndex(0);
    int dialogs = 0;
    Dialogs::SetModalAnswerer([&dialogs](QDialog*) {
        ++dialogs;
        return int(Dialogs::mrCancel);
    });
    // 125 registers: 255 bytes, 292 ms on the wire, well past the 100 ms time-out.
    c.Command(0, 0, 125);
    for (int i = 0; i < 20; ++i)
        c->Start1Click();
    Dialogs::SetModalAnswerer({});
    QCOMPARE(c.Valid(), 20u);
    QCOMPARE(c.Errors(), 0u);
    QCOMPARE(c.TimeOuts(), 0u);
    QCOMPARE(dialogs, 0);
    const QString last = QString::number(DeviceRegister(124), 16).toUpper().rightJustified(4, u'0') + u'h';
    QCOMPARE(c->ReadBox(125)->text(), last);
    QCOMPARE(device.stop().value("requests").toInt(), 20);
}

QTEST_MAIN(TestPacedRun)
#include "tst_paced_run.moc"
