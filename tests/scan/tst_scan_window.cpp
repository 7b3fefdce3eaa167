// The scanner's window on the link service against wirecheck-device: the live table, the scan
// off the window's thread, Stop, Export CSV through the dialogs seam, and Open Monitor.
#include "HvsDialogs.h"
#include "HvsShared.h"
#include "LinkService.h"
#include "ScanWindow.h"

#include "Peers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using WirecheckPeers::DeviceProcess;

namespace {

// Loopback link settings for the given port. InitSettings has to run first, because the lines
// after it override what it fills in.
THvsModbus_Settings TcpLink(quint16 port)
{
    THvsModbus_Settings s;
    InitSettings(s);
    s.Medium = mdTcp;
    s.Host = "127.0.0.1";
    s.TcpPort = port;
    s.ConnectTimeout = 3000;
    return s;
}

// Long enough for any scan of these tests on a busy machine; the scans end far sooner.
constexpr int ScanBoundMs = 120000;

}   // namespace

// The tests find the window's fields by object name, so renaming a field breaks them at findChild.
// Those that scan create the ScanFinished spy before they start. QSignalSpy::wait counts only
// signals that arrive after it is entered, so the window has to report the end through the event
// loop, not from within the start or stop call.
class TestScanWindow : public QObject {
    Q_OBJECT

private slots:
    // The device serves units 3 and 5 and stands in as a gateway for the others, so each unit from
    // 1 to 6 gives a row and row n holds unit n + 1: row 2 is unit 3.
    void findingsFillTheTable()
    {
        // Declared first so that it is destroyed last: the window goes first, then the link
        // service, then the device they talk to.
        DeviceProcess dev;
        QVERIFY2(dev.start({"--tcp", "127.0.0.1:0", "--units", "3,5", "--gateway"}), qPrintable(dev.errorString()));
        TLinkService links;
        TScanWindow w(links, TcpLink(dev.port()));
        w.show();
        w.findChild<QSpinBox*>("ScanLastUnit")->setValue(6);
        // The scan's own time-out arithmetic, shown before it starts.
        QVERIFY(w.findChild<QLabel*>("ScanTimeoutText")->text().startsWith("22 ms a probe"));
        // Room for a busy machine.
        w.findChild<QSpinBox*>("ScanTimeout")->setValue(500);
        QVERIFY(w.findChild<QLabel*>("ScanTimeoutText")->text().startsWith("500 ms a probe"));
        QSignalSpy finished(&w, &TScanWindow::ScanFinished);
        const Qt::HANDLE gui = QThread::currentThreadId();
        // Starts as the window's own thread, so the check below also fails if the posted job never
        // ran.
        Qt::HANDLE scanThread = gui;
        // Posted with the same link settings as the scan and ahead of it, so it shows which thread
        // serves that link. It writes a local by reference, which is read only after ScanFinished.
        links.Post(TcpLink(dev.port()), &w, [&](TLinkJobContext&) { scanThread = QThread::currentThreadId(); });
        QTest::mouseClick(w.findChild<QPushButton*>("ScanStart"), Qt::LeftButton);
        // Checked without returning to the event loop: the click itself must mark the window as
        // running and lock Start, or a second click could start another scan.
        QVERIFY(w.Running());
        QVERIFY(!w.findChild<QPushButton*>("ScanStart")->isEnabled());
        QVERIFY(finished.wait(ScanBoundMs));
        QVERIFY(!w.Running());
        // The link's jobs, the scan's among them, run on its worker, not here.
        QVERIFY(scanThread != gui);
        QTableWidget* table = w.findChild<QTableWidget*>("ScanFindings");
        QCOMPARE(table->rowCount(), 6);
        QCOMPARE(table->item(2, scUnit)->text(), QString("3"));
        QCOMPARE(table->item(2, scKind)->text(), QString("device"));
        QCOMPARE(table->item(2, scIdentity)->text(), QString("Halvard WRCHK-DEV 2.0"));
        // Unit 1 is not served, so the gateway answers for it with an exception. That still makes
        // a row, but one with no identity.
        QCOMPARE(table->item(0, scKind)->text(), QString("gateway says nobody is there (exception 0Bh)"));
        QCOMPARE(table->item(0, scIdentity)->text(), QString());
        // The summary counts devices, not rows: six rows, of which units 3 and 5 are found.
        QVERIFY2(w.ResultText().contains(": 2 found."), qPrintable(w.ResultText()));
        QCOMPARE(w.findChild<QProgressBar*>("ScanProgress")->value(),
                 w.findChild<QProgressBar*>("ScanProgress")->maximum());
    }

    void exportWritesTheFindings()
    {
        DeviceProcess dev;
        // No gateway here, so units 1 and 3 stay out of the findings and the file holds one
        // record, for unit 2.
        QVERIFY2(dev.start({"--tcp", "127.0.0.1:0", "--units", "2"}), qPrintable(dev.errorString()));
        TLinkService links;
        TScanWindow w(links, TcpLink(dev.port()));
        w.findChild<QSpinBox*>("ScanLastUnit")->setValue(3);
        w.findChild<QSpinBox*>("ScanTimeout")->setValue(500);
        QSignalSpy finished(&w, &TScanWindow::ScanFinished);
        w.StartClick();
        QVERIFY(finished.wait(ScanBoundMs));
        QTemporaryDir dir;
        const QString file = dir.filePath("scan.csv");
        // Answers the save dialog in place of an operator. It accepts only if the request offers a
        // CSV filter; otherwise nothing would be written and opening the file below would fail.
        Dialogs::SetSaveAnswerer([&](const Dialogs::SaveRequest& r) {
            Dialogs::SaveAnswer a;
            a.Accepted = r.Filter.contains("*.csv");
            a.FileName = file;
            return a;
        });
        QVERIFY(w.findChild<QPushButton*>("ScanExport")->isEnabled());
        w.ExportClick();
        // The answerer holds references to locals of this test, so it is taken out before they go.
        Dialogs::SetSaveAnswerer({});
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray csv = f.readAll();
        // The response time differs from run to run, so the record is compared up to the empty
        // exception field here and from the vendor on below. The file is read without text
        // translation, so the CRLF line ends count too.
        QVERIFY(csv.startsWith("unit,kind,exception,response_ms,vendor,product_code,revision,server_id\r\n2,device,,"));
        QVERIFY(csv.endsWith(",Halvard,WRCHK-DEV,2.0,\r\n"));
    }

    void openMonitorOnAFinding()
    {
        DeviceProcess dev;
        QVERIFY2(dev.start({"--tcp", "127.0.0.1:0", "--units", "9"}), qPrintable(dev.errorString()));
        TLinkService links;
        TScanWindow w(links, TcpLink(dev.port()));
        // First and last unit are both 9, so one address is probed and the table gets exactly one
        // row.
        w.findChild<QSpinBox*>("ScanFirstUnit")->setValue(9);
        w.findChild<QSpinBox*>("ScanLastUnit")->setValue(9);
        w.findChild<QSpinBox*>("ScanAddress")->setValue(100);
        w.findChild<QSpinBox*>("ScanTimeout")->setValue(500);
        // Start values that the expected 9 and 100 cannot be confused with, so a callback that
        // never ran is noticed.
        int unit = 0, address = -1;
        uint16_t port = 0;
        w.SetOpenMonitor([&](const THvsModbus_Settings& link, uint8_t u, uint16_t a) {
            unit = u;
            address = a;
            port = link.TcpPort;
        });
        QSignalSpy finished(&w, &TScanWindow::ScanFinished);
        w.StartClick();
        QVERIFY(finished.wait(ScanBoundMs));
        QTableWidget* table = w.findChild<QTableWidget*>("ScanFindings");
        QCOMPARE(table->rowCount(), 1);
        // Open Monitor acts on the selected row, so a finding has to be selected before the button
        // is used.
        table->selectRow(0);
        QVERIFY(w.findChild<QPushButton*>("ScanOpenMonitor")->isEnabled());
        QTest::mouseClick(w.findChild<QPushButton*>("ScanOpenMonitor"), Qt::LeftButton);
        QCOMPARE(unit, 9);
        QCOMPARE(address, 100);
        QCOMPARE(port, dev.port());
        // A monitor cannot follow a finding inside TLS: the operator is told, nothing opens.
        unit = 0;
        w.findChild<QCheckBox*>("ScanTls")->setChecked(true);
        QStringList told;
        // Records the message and answers OK, so that no message box waits for an operator.
        Dialogs::SetMessageAnswerer([&](const Dialogs::Message& m) {
            told << m.Text;
            return int(Dialogs::mrOk);
        });
        w.OpenMonitorClick();
        Dialogs::SetMessageAnswerer({});
        // Still the 0 set above: the callback was not called a second time.
        QCOMPARE(unit, 0);
        QCOMPARE(told.size(), 1);
        QVERIFY(told[0].contains("Modbus/TCP Security"));
    }

    // Stop ends the scan between probes; the window says so and can start again.
    void stopEndsTheScan()
    {
        DeviceProcess dev;
        QVERIFY2(dev.start({"--tcp", "127.0.0.1:0", "--units", "1"}), qPrintable(dev.errorString()));
        TLinkService links;
        TScanWindow w(links, TcpLink(dev.port()));
        // The last unit is left at the window's own value. Units other than 1 give no row, so the
        // scan is still waiting on them when Stop is pressed.
        w.findChild<QSpinBox*>("ScanTimeout")->setValue(200);
        QSignalSpy finished(&w, &TScanWindow::ScanFinished);
        w.StartClick();
        // Stopped once the first unit has been reported.
        QTableWidget* table = w.findChild<QTableWidget*>("ScanFindings");
        QTRY_VERIFY_WITH_TIMEOUT(table->rowCount() >= 1, ScanBoundMs);
        QTest::mouseClick(w.findChild<QPushButton*>("ScanStop"), Qt::LeftButton);
        QVERIFY(finished.wait(ScanBoundMs));
        QVERIFY2(w.ResultText().endsWith("(stopped)."), qPrintable(w.ResultText()));
        QVERIFY(w.findChild<QPushButton*>("ScanStart")->isEnabled());
        // Whatever was probed before the stop took effect, unit 1 remains the only finding.
        QCOMPARE(table->rowCount(), 1);
    }

    // A link that cannot be opened is said so, and the window can be used again.
    void linkThatCannotOpen()
    {
        TLinkService links;
        // No device is started for this port, so opening the link fails. ScanFinished must come in
        // that case too, or the window would stay busy.
        TScanWindow w(links, TcpLink(WirecheckPeers::FreeTcpPort()));
        QSignalSpy finished(&w, &TScanWindow::ScanFinished);
        w.StartClick();
        QVERIFY(finished.wait(ScanBoundMs));
        QVERIFY2(w.ResultText().startsWith("The link could not be opened"), qPrintable(w.ResultText()));
        QVERIFY(w.findChild<QPushButton*>("ScanStart")->isEnabled());
    }

    // The sweep and the port fields belong to serial lines; TLS to Modbus TCP.
    void fieldsFollowTheMedium()
    {
        // No scan is started: the port and the CA path only have to pass from the settings into
        // the fields and back out through Setup().
        TLinkService links;
        THvsModbus_Settings s = TcpLink(502);
        s.Tls = true;
        s.TlsCaFile = "/ca.pem";
        TScanWindow w(links, s);
        QVERIFY(!w.findChild<QGroupBox*>("ScanSweep")->isEnabled());
        QVERIFY(w.findChild<QWidget*>("ScanCaFile")->isEnabled());
        QCOMPARE(w.Setup().Link.TlsCaFile, std::string("/ca.pem"));
        QVERIFY(w.Setup().Link.Tls);
        auto* medium = w.findChild<QComboBox*>("ScanMedium");
        // Looked up by the medium's value, so the order of the entries in the list may change.
        medium->setCurrentIndex(medium->findData(int(mdRtu)));
        QVERIFY(w.findChild<QGroupBox*>("ScanSweep")->isEnabled());
        QVERIFY(!w.findChild<QWidget*>("ScanCaFile")->isEnabled());
        // The link came in with TLS on; choosing a serial medium must drop it from the setup.
        QVERIFY(!w.Setup().Link.Tls);
        w.findChild<QGroupBox*>("ScanSweep")->setChecked(true);
        const TScanSetup setup = w.Setup();
        QVERIFY(setup.Sweep);
        QCOMPARE(setup.Line.BaudRates.size(), std::size_t(8));
        // The extra parentheses keep the commas of the braced list from splitting the macro's
        // arguments.
        QCOMPARE(setup.Line.Parities, (std::vector<uint8_t>{0, 1, 3}));
        QCOMPARE(setup.Line.StopBits, (std::vector<uint8_t>{0}));
        QCOMPARE(setup.Link.TransmitDelay, uint16_t(0));
    }
};

// The window is a widget, so the generated main has to set up a QApplication before the tests run.
QTEST_MAIN(TestScanWindow)
#include "tst_scan_window.moc"
