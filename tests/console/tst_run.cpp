// The test run end to end against the simulated device: reads fill the table, writes reach the
// device, a loop stops on Stop and on closing the window, the trace of a serial read, and a link
// that does not open.
#include "ConsoleFixture.h"

#include "HvsQtTransports.h"
#include "HvsRichViewLog.h"
#include "HvsShared.h"
#include "VARDRIVE.h"

#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QtTest>

using namespace consolefixture;
using WirecheckPeers::DeviceProcess;
using WirecheckPeers::SocatPair;

namespace {

// Each test builds a console window and, for most, a simulated device on one of three media, sets
// the form's fields, calls Start1Click, and then checks the read boxes, the counters, the log and
// the device's own tally. Start1Click returns only when the run is over, so the checks after it
// need no waiting. Whatever must happen during a run is therefore arranged beforehand: AfterFrames
// hooks the sending of frames, WhenPumped hooks the event pump, and both let a Stop or a close
// arrive in the middle. Link starts the device before it points the console at it, because the
// device's port is known only then.
enum Medium { Tcp, RtuPty, RtuOverTcp };

// A device on the medium, and the console pointed at it.
struct Link {
    DeviceProcess Device;
    // Stays null on both TCP media; only the pty medium needs the pair, and it has to live as long
    // as the device and the console use its two ends.
    std::unique_ptr<SocatPair> Pair;

    // Returns false as soon as the pair or the device does not start, so callers wrap it in
    // QVERIFY. The faults are appended to the device's command line, as in "--drop always", which
    // makes a device that never answers.
    bool Start(Medium medium, Console& console, const QStringList& faults = {})
    {
        QStringList args;
        if (medium == RtuPty) {
            // The pair comes up before the device, since its path is one of the device's
            // arguments. The device takes one end and the console the other.
            Pair = std::make_unique<SocatPair>();
            if (!Pair->start())
                return false;
            args << QStringLiteral("--rtu") << Pair->pathA() << QStringLiteral("--baud") << QStringLiteral("115200");
        } else {
            // Port 0 lets the system pick a free port, so runs do not collide on a fixed one.
            // Device.port() tells which it was, and that is what the console is given below.
            args << (medium == Tcp ? QStringLiteral("--tcp") : QStringLiteral("--rtu-tcp"))
                 << QStringLiteral("127.0.0.1:0");
        }
        if (!Device.start(args + faults))
            return false;
        if (medium == RtuPty)
            console.UseSerial(ConsoleNode(*Pair));
        else
            console.UseEthernet(Device.port(), medium == RtuOverTcp);
        return true;
    }
};

// Counts lines that begin with the prefix, not those that merely contain it. The tests use it with
// "Device Address: ", which is logged once for each exchange, so the count is the number of
// exchanges begun.
int CountStartingWith(const QStringList& lines, const QString& prefix)
{
    int n = 0;
    for (const QString& l : lines)
        n += l.startsWith(prefix) ? 1 : 0;
    return n;
}

// Counts the frames the console sends and, after the n-th, posts an action to the window's event
// queue, as an operator's click would arrive while that exchange is under way.
class AfterFrames {
public:
    // Wraps the window's OnDataOut handler. The hook captures this and is not taken out again, so
    // the object has to outlive the last frame the window sends; the tests keep it on the stack
    // across Start1Click.
    AfterFrames(TSerialSetup& w, int n, std::function<void()> action)
    {
        Original = w.Modbus.OnDataOut;
        // The window's own handler runs first, so its work on the frame is done before the count
        // moves. The action is queued rather than called: it runs when the engine next processes
        // events, not inside the send. Testing for equality with n makes it fire once, however
        // many frames follow.
        w.Modbus.OnDataOut = [this, &w, n, action](const std::string& frame) {
            Original(frame);
            if (++Sent == n)
                QMetaObject::invokeMethod(&w, action, Qt::QueuedConnection);
        };
    }
    THvsModbus_OnData Original;
    int Sent = 0;
};

// Runs the pump the engine waits with, and acts once the condition holds.
class WhenPumped {
public:
    // Replaces the event pump for the lifetime of the object. The condition is tested before the
    // events are processed, on each turn of the pump, so the action runs directly inside the
    // engine's wait and not from the event queue.
    WhenPumped(std::function<bool()> condition, std::function<void()> action)
    {
        SetEventPump([this, condition, action] {
            // Done is set before the action runs, so a pump turn started from within the action
            // cannot fire it a second time.
            if (!Done && condition()) {
                Done = true;
                action();
            }
            QCoreApplication::processEvents();
        });
    }
    // Puts the usual Qt pump back, so later tests do not call a lambda whose captured objects are
    // gone.
    ~WhenPumped() { InstallQtEventPump(); }
    bool Done = false;
};

}   // namespace

// Every test slot makes its own Console, so counters and log start afresh. A slot ending in _data
// supplies the rows for the slot of the same name, which then runs once per row.
class TestRun : public QObject {
    Q_OBJECT

private slots:
    void readFillsTable_data();
    void readFillsTable();
    void writeSingleSendsBoxOne_data();
    void writeSingleSendsBoxOne();
    void writeMultipleSendsFirstBoxes_data();
    void writeMultipleSendsFirstBoxes();
    void loopedReadStopsOnStop();
    void serialReadTrace();
    void closingDuringLoop();
    void closingWhileWaitingForAnswer();
    void linkFailsToOpen_data();
    void linkFailsToOpen();
    void hexadecimalDelayIsRead();
    void stopDuringTransmitDelay();
    void closingAsRunStarts();
};

// The medium travels as an int column, because the enum is not registered as a Qt metatype; the
// tests cast it back with Medium(medium).
static void addMedia()
{
    QTest::addColumn<int>("medium");
    QTest::newRow("tcp") << int(Tcp);
    QTest::newRow("rtu-pty") << int(RtuPty);
    QTest::newRow("rtu-over-tcp") << int(RtuOverTcp);
}

void TestRun::readFillsTable_data()
{
    QTest::addColumn<int>("medium");
    QTest::addColumn<int>("count");
    // Six rows: each medium with the smallest count and with 125, the most registers that one
    // Modbus read of holding registers may ask for.
    for (auto [name, m] : {std::pair{"tcp", Tcp}, {"rtu-pty", RtuPty}, {"rtu-over-tcp", RtuOverTcp}}) {
        QTest::addRow("%s, 1 register", name) << int(m) << 1;
        QTest::addRow("%s, 125 registers", name) << int(m) << 125;
    }
}

void TestRun::readFillsTable()
{
    QFETCH(int, medium);
    QFETCH(int, count);
    Console c;
    Link link;
    QVERIFY(link.Start(Medium(medium), c));
    const int start = 300;
    c.Command(0, start, count);

    // The same read runs twice in one window, first shown in hexadecimal, then in decimal. The
    // second pass also shows that a finished run leaves the window ready for another, and it is
    // why Valid is 2 at the end.
    for (bool hex : {true, false}) {
        c->ReadHexView->setChecked(hex);
        c->Start1Click();
        QCOMPARE(c.Errors() + c.TimeOuts(), 0u);
        for (int n = 1; n <= ReadBoxCount; ++n) {
            // Box n shows register start + n - 1: with start 300, box 1 holds register 300 and box
            // 125 holds register 424. Boxes past the count must read "-", so with a count of 1
            // that applies from box 2 on.
            const QString expected = n <= count ? WordToText(DeviceRegister(start + n - 1), hex) : QStringLiteral("-");
            QCOMPARE(c->ReadBox(n)->text(), expected);
        }
    }
    QCOMPARE(c.Valid(), 2u);
    QVERIFY(!c->Modbus.Connected);
    QVERIFY(c->Start1->isEnabled());
    QVERIFY(!c->Stop1->isEnabled());
}

void TestRun::writeSingleSendsBoxOne_data() { addMedia(); }

void TestRun::writeSingleSendsBoxOne()
{
    QFETCH(int, medium);
    Console c;
    Link link;
    QVERIFY(link.Start(Medium(medium), c));
    // The h suffix marks the text as hexadecimal. Box 2 holds a different value that must not
    // reach the device.
    c->WriteBox(1)->setText(QStringLiteral("BEEFh"));
    c->WriteBox(2)->setText(QStringLiteral("4321"));
    c->TotalWrite->setText(QStringLiteral("5"));   // plays no part in a single write
    c.Command(1, 40, 1);
    c->Start1Click();
    QCOMPARE(c.Valid(), 1u);

    // Reads back two registers although one was written: register 40 must hold BEEFh, and register
    // 41 must still hold the device's own value, which shows that box 2 was not sent.
    c->ReadHexView->setChecked(true);
    c.Command(0, 40, 2);
    c->Start1Click();
    QCOMPARE(c->ReadBox(1)->text(), QStringLiteral("BEEFh"));
    QCOMPARE(c->ReadBox(2)->text(), WordToText(DeviceRegister(41), true));
    // The tally comes from stopping the device, so this has to be the last step. One write means
    // that the two reads did not add any.
    QCOMPARE(link.Device.stop().value(QStringLiteral("writes")).toInt(), 1);
}

void TestRun::writeMultipleSendsFirstBoxes_data() { addMedia(); }

void TestRun::writeMultipleSendsFirstBoxes()
{
    QFETCH(int, medium);
    Console c;
    Link link;
    QVERIFY(link.Start(Medium(medium), c));
    // Five boxes are filled but only four registers are asked for. Registers 500 to 503 must
    // receive 1001 to 1004, while register 504 keeps the device's value instead of 1005.
    for (int n = 1; n <= 5; ++n)
        c->WriteBox(n)->setText(QString::number(1000 + n));
    c.Command(2, 500, 4);
    c->Start1Click();
    QCOMPARE(c.Valid(), 1u);
    QCOMPARE(c->WriteCount, 4);

    c->ReadHexView->setChecked(false);
    c.Command(0, 500, 5);
    c->Start1Click();
    for (int n = 1; n <= 4; ++n)
        QCOMPARE(c->ReadBox(n)->text(), QString::number(1000 + n) + u'd');
    QCOMPARE(c->ReadBox(5)->text(), WordToText(DeviceRegister(504), false));
}

void TestRun::loopedReadStopsOnStop()
{
    Console c;
    Link link;
    QVERIFY(link.Start(Tcp, c));
    // Ten registers per exchange, repeated without an end of its own; only the Stop queued by the
    // hook below lets Start1Click return.
    c.Command(0, 0, 10);
    c->RepeatMessage->setChecked(true);
    // Stop is pressed while the fourth exchange is under way.
    AfterFrames stop(*c, 4, [&] { QTest::mouseClick(c->Stop1, Qt::LeftButton); });
    c->Start1Click();
    QCOMPARE(stop.Sent, 4);
    QVERIFY(c->StopFlag);
    const QStringList lines = UnstampedTexts(*c);
    QVERIFY(lines.contains(QStringLiteral("Read Holding Register(s), Repeat Loop")));
    const int requests = CountStartingWith(lines, QStringLiteral("Device Address: "));
    // The exchange in progress when Stop came is finished, then the loop ends.
    QCOMPARE(requests, 4);
    QCOMPARE(c.Valid(), 4u);
    QCOMPARE(c.Errors() + c.TimeOuts(), 0u);
    // After the stop the link is closed and the controls of Steps 1 and 2 can be used again.
    QVERIFY(!c->Modbus.Connected);
    QVERIFY(c->Start1->isEnabled());
    QVERIFY(c->pnlStp2->isEnabled());
    QVERIFY(c->cpcStp1->isEnabled());
}

void TestRun::serialReadTrace()
{
    Console c;
    SocatPair pair;
    QVERIFY(pair.start());
    DeviceProcess device;
    QVERIFY(device.start({QStringLiteral("--rtu"), pair.pathA(), QStringLiteral("--baud"), QStringLiteral("9600")}));
    // The two numbers are the response delay and the transmit delay in milliseconds; they come
    // back in the banner's third line as 1000 ms and 50 ms.
    c.UseSerial(ConsoleNode(pair), 1000, 50);
    // The banner prints these settings, so they are set here and do not depend on what the window
    // starts with.
    c->BaudR->setCurrentIndex(c->BaudR->findText(QStringLiteral("9600")));
    c->DataFormat->setCurrentIndex(c->DataFormat->findText(QStringLiteral("8 Bits")));
    c->EchoB->setChecked(false);
    c->RTSControl->setChecked(false);
    c->Reverse_CRC->setChecked(false);
    c->LogHexView->setChecked(true);
    c->ReadHexView->setChecked(true);

    // The device answers 10 and 20.
    c->WriteBox(1)->setText(QStringLiteral("10"));
    c->WriteBox(2)->setText(QStringLiteral("20"));
    c.Command(2, 0, 2);
    c->Start1Click();
    QCOMPARE(c.Valid(), 1u);

    // The write's lines are cleared away first. The start index is taken after the clear, so
    // whatever the clear leaves in the log is skipped as well.
    c->ClearLogClick();
    const int from = int(LogLines(*c).size());
    c.Command(0, 0, 2);
    c->Start1Click();
    const QList<LogLine> all = LogLines(*c);
    const QList<LogLine> lines = all.mid(from);
    // The request is unit 1, function 3, start 0000h, count 0002h, then the CRC with its low byte
    // first. In the answer 04h is the byte count, two registers of two bytes, followed by 000Ah
    // for 10, 0014h for 20 and the CRC.
    const QStringList expected{
        QStringLiteral("===========================[Serial Port Setup]========================================="),
        QStringLiteral("Com1, Baud Rate: 9600, Data Bits: 8 Bits, Parity: None, Stop Bits: 1 Stop Bit"),
        QStringLiteral("Echoback: Off, RTS Control: Off, Transmit Delay: 50 ms, Response Delay: 1000 ms"),
        QString(87, u'='),
        QStringLiteral("Com1 = ") + ConsoleNode(pair),
        QStringLiteral("Read Holding Register(s)"),
        QStringLiteral("Device Address: 01h, Register: 0000h, Number of Registers: 2"),
        QStringLiteral("|-> Read Register: 0000h, Number of Registers : 2"),
        QStringLiteral("-> [01h] [03h] [00h] [00h] [00h] [02h] [C4h] [0Bh] "),
        QStringLiteral("<- [01h] [03h] [04h] [00h] [0Ah] [00h] [14h] [DAh] [3Eh] "),
    };
    // The size is checked before the loop, because the loop indexes lines by the length of
    // expected.
    QCOMPARE(lines.size(), expected.size());
    // Only the ninth line, the frame sent, is blue; the answer is black like the rest.
    const QList<int> styles{lsCourierBlack, lsCourierBlack, lsCourierBlack, lsCourierBlack, lsCourierBlack,
                            lsCourierBlack, lsCourierBlack, lsCourierBlack, lsCourierBlue,  lsCourierBlack};
    for (int i = 0; i < expected.size(); ++i) {
        // The stamp differs from run to run, so only its form, hh:mm:ss.zzz followed by a colon
        // and a space, is checked. Unstamped then removes it for the exact comparison.
        QVERIFY2(
            QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d: ")).match(lines[i].Text).hasMatch(),
            qPrintable(lines[i].Text));
        QCOMPARE(Unstamped(lines[i].Text), expected[i]);
        QCOMPARE(lines[i].Style, styles[i]);
    }
    c->ShowRegisterPage(2);   // "Raw Data"
    // DataInMemo holds the request the console sent, and DataOutMemo the device's answer.
    QCOMPARE(c->DataInMemo->toPlainText(), QStringLiteral("[01h] [03h] [00h] [00h] [00h] [02h] [C4h] [0Bh] "));
    QCOMPARE(c->DataOutMemo->toPlainText(), QStringLiteral("[01h] [03h] [04h] [00h] [0Ah] [00h] [14h] [DAh] [3Eh] "));
    QCOMPARE(c->ReadBox(1)->text(), QStringLiteral("000Ah"));
    QCOMPARE(c->ReadBox(2)->text(), QStringLiteral("0014h"));
    QCOMPARE(c->LineCounter->text(), QStringLiteral("Lines: ") + QString::number(c->Log.LineCount()));

    // The same read with the log in decimal.
    c->LogHexView->setChecked(false);
    c->ClearLogClick();
    const int from2 = int(LogLines(*c).size());
    c->Start1Click();
    const QStringList dec = UnstampedTexts(*c, from2);
    QVERIFY(dec.contains(QStringLiteral("Device Address: 1d, Register: 0d, Number of Registers: 2")));
    QVERIFY(dec.contains(QStringLiteral("|-> Read Register: 0d, Number of Registers : 2")));
    // Bytes are padded to three digits in decimal. The CRC bytes are the same as before: C4h is 12
    // * 16 + 4 = 196 and 0Bh is 11.
    QVERIFY(dec.contains(QStringLiteral("-> [001d] [003d] [000d] [000d] [000d] [002d] [196d] [011d] ")));
    // The memos follow the read table's box, still hexadecimal.
    c->ShowRegisterPage(2);
    QCOMPARE(c->DataInMemo->toPlainText(), QStringLiteral("[01h] [03h] [00h] [00h] [00h] [02h] [C4h] [0Bh] "));
}

void TestRun::closingDuringLoop()
{
    auto c = std::make_unique<Console>();
    Link link;
    QVERIFY(link.Start(Tcp, *c));
    (*c).Command(0, 0, 4);
    (*c)->MainReg->setText(QStringLiteral("77"));
    (*c)->RepeatMessage->setChecked(true);
    // The Console keeps ownership of the window, so w stays valid after the close and its flags
    // and log can still be read.
    TSerialSetup* w = c->Window.get();
    AfterFrames closer(*w, 3, [w] { w->close(); });
    w->Start1Click();
    QCOMPARE(closer.Sent, 3);
    QVERIFY(w->StopFlag);
    const QStringList lines = UnstampedTexts(*w);
    const int requests = CountStartingWith(lines, QStringLiteral("Device Address: "));
    QCOMPARE(requests, 3);
    QCOMPARE(c->Valid(), 3u);
    // No exchange began after the end line.
    int endLine = -1;
    // There is no break, so endLine ends up at the last matching line. The check that it is not
    // negative must come before the next loop, which starts at that index.
    for (int i = 0; i < lines.size(); ++i)
        if (lines[i].startsWith(QStringLiteral("End Program: ")))
            endLine = i;
    QVERIFY(endLine >= 0);
    for (int i = endLine; i < lines.size(); ++i)
        QVERIFY2(!lines[i].startsWith(QStringLiteral("Device Address: ")), qPrintable(lines[i]));

    // The saved log ends with the end line (and the blank line that follows it).
    const QString logFile = w->DataFolder + QStringLiteral("/") + LogFileName;
    QVERIFY(QFileInfo::exists(logFile));
    THvsLogView view;
    THvsRichViewLog saved;
    QVERIFY(saved.Init(&view, 999, QString()));
    QVERIFY(saved.LoadRTF(logFile));
    // The file is read back through a second log view and compared as plain text, so the check
    // covers what was written to disk and not what the window still holds.
    QStringList savedLines = PlainText(view.Items()).split(u'\n');
    while (!savedLines.isEmpty() && savedLines.last().trimmed().isEmpty())
        savedLines.removeLast();
    QVERIFY(!savedLines.isEmpty());
    // Checked before the stamps are stripped below, so the end line must stand in the file without
    // a time stamp. The request lines do carry one and are counted only after the strip.
    QVERIFY2(savedLines.last().startsWith(QStringLiteral("End Program: ")), qPrintable(savedLines.last()));
    for (QString& l : savedLines)
        l = Unstamped(l);
    QCOMPARE(CountStartingWith(savedLines, QStringLiteral("Device Address: ")), 3);

    // The settings were saved.
    TReg reg;
    // A separate TReg reads the stored value, independent of the window. The 77 typed into the
    // register field above is there to be recognised here.
    reg.Path = RegistryPath;
    QCOMPARE(reg.ReadString(SetupSection, QStringLiteral("REGISTER1"), QString()), QStringLiteral("77"));
}

void TestRun::closingWhileWaitingForAnswer()
{
    // The window closes while the exchange in progress still waits for a device that never
    // answers: that exchange ends without a dialog, and the end line stays the log's last.
    auto c = std::make_unique<Console>();
    Link link;
    QVERIFY(link.Start(Tcp, *c, {QStringLiteral("--drop"), QStringLiteral("always")}));
    (*c).Command(0, 0, 1);
    (*c)->RepeatMessage->setChecked(true);
    (*c)->ErrorCheckBox->setChecked(true);
    (*c)->ErrorDialogCheckBox->setChecked(true);
    // Error checking and its dialog are both switched on, so nothing in the settings holds a
    // dialog back. Should one appear, it is counted and answered with Abort, and the test fails on
    // the count instead of hanging.
    int dialogs = 0;
    Dialogs::SetModalAnswerer([&dialogs](QDialog*) {
        ++dialogs;
        return int(Dialogs::mrAbort);
    });
    TSerialSetup* w = c->Window.get();
    AfterFrames closer(*w, 1, [w] { w->close(); });
    w->Start1Click();
    // The answerer holds a reference to the local counter, so it is removed before the test can
    // return.
    Dialogs::SetModalAnswerer({});
    QCOMPARE(closer.Sent, 1);
    QCOMPARE(dialogs, 0);
    QStringList lines = UnstampedTexts(*w);
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
        lines.removeLast();
    QVERIFY(!lines.isEmpty());
    QVERIFY2(lines.last().startsWith(QStringLiteral("End Program: ")), qPrintable(lines.join(u'\n')));
}

void TestRun::linkFailsToOpen_data()
{
    QTest::addColumn<bool>("ethernet");
    QTest::addColumn<QString>("warning");
    QTest::newRow("serial") << false
                            << QStringLiteral("Unable to open the selected communication port. Please select a "
                                              "different port in Step 1.");
    QTest::newRow("ethernet") << true
                              << QStringLiteral("Unable to open communication with the select IP address on the "
                                                "selected port. Please select a different IP address and/or port in "
                                                "Step 1.");
}

void TestRun::linkFailsToOpen()
{
    QFETCH(bool, ethernet);
    QFETCH(QString, warning);
    Console c;
    QTemporaryDir dir;
    if (ethernet) {
        // The system picks the port, and leaving the block closes the server again, so the
        // console's connection attempt finds no listener there.
        quint16 port;
        {
            QTcpServer server;   // a port that nothing listens on
            QVERIFY(server.listen(QHostAddress::LocalHost));
            port = server.serverPort();
        }
        c.UseEthernet(port);
    } else {
        c.UseSerial(dir.filePath(QStringLiteral("no-such-port")));
    }
    c.Command(0, 0, 1);
    // With repeat on, a single warning below also shows that a failed open ends the run instead of
    // trying again in a loop.
    c->RepeatMessage->setChecked(true);
    c->ErrorCheckBox->setChecked(false);   // greys out "Show Error Dialog"
    // Remembers the log's length, so that only lines added by this run are checked.
    const int before = int(LogLines(*c).size());
    c->Start1Click();
    // Re-enabling Step 2 after the run keeps "Show Error Dialog" with "Error Checking".
    QVERIFY(c->ErrorCheckBox->isEnabled());
    QVERIFY(!c->ErrorDialogCheckBox->isEnabled());
    const QList<Dialogs::Message> shown = Dialogs::TakeShownMessages();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].Text, warning);
    QCOMPARE(shown[0].MessageKind, Dialogs::Kind::Warning);
    QCOMPARE(shown[0].ButtonSet, Dialogs::Buttons::Ok);
    QVERIFY(!c->LinkOpen);
    QVERIFY(!c->Modbus.Connected);
    // No banner, no command line; only the reason, as an error line.
    for (const QString& line : UnstampedTexts(*c, before))
        QVERIFY2(line.startsWith(QStringLiteral("Error > ")), qPrintable(line));
    QCOMPARE(c.Valid() + c.Errors() + c.TimeOuts(), 0u);
    QVERIFY(c->Start1->isEnabled());
    QVERIFY(!c->Stop1->isEnabled());
    QVERIFY(c->pnlStp2->isEnabled());
    QVERIFY(c->cpcStp1->isEnabled());
    QVERIFY(c->cpcStp1->currentWidget()->isEnabled());
    QVERIFY(c->CopyBtn->isEnabled());
}

void TestRun::hexadecimalDelayIsRead()
{
    // A port shown in hexadecimal is used as the number it shows.
    Console c;
    Link link;
    QVERIFY(link.Start(Tcp, c));
    // For example, port 5020 is typed as 139Ch. The valid exchange below is possible only if the h
    // suffix is honoured, since the device listens on no other port.
    c->FixedPort502->setText(QString::number(link.Device.port(), 16).toUpper() + u'h');
    c->Response_Delay_Ip->setText(QStringLiteral("3E8h"));   // 1000 ms
    c.Command(0, 0, 1);
    c->Start1Click();
    QCOMPARE(c.Valid(), 1u);
    // The log repeats the fields as they were typed, so the delay appears as "3E8h ms" and not as
    // 1000.
    QVERIFY(UnstampedTexts(*c).contains(QStringLiteral("IP: 127.0.0.1, Port Number: ") + c->FixedPort502->text() +
                                        QStringLiteral(", Transmit Delay: 5 ms, Response Delay: 3E8h ms")));
}

void TestRun::stopDuringTransmitDelay()
{
    Console c;
    Link link;
    QVERIFY(link.Start(Tcp, c));
    // Five seconds leave ample room for the Stop to land inside the delay, before the frame goes
    // out.
    c->Transmit_Delay_Ip->setText(QStringLiteral("5000"));
    c.Command(0, 0, 3);
    // Gives box 1 an old value, so the check for "Error" proves that it was overwritten.
    c->ReadBox(1)->setText(QStringLiteral("1234h"));
    int sent = 0;
    const THvsModbus_OnData original = c->Modbus.OnDataOut;
    c->Modbus.OnDataOut = [&](const std::string& f) {
        ++sent;
        original(f);
    };
    // Stop comes once the request lines are written, that is inside the transmit delay.
    WhenPumped stop(
        [&] { return c->Running && LogLines(*c).last().Text.contains(QStringLiteral("|-> Read Register")); },
        [&] { QTest::mouseClick(c->Stop1, Qt::LeftButton); });
    c->Start1Click();
    QVERIFY(stop.Done);
    // Nothing was sent, so no counter moves and the device saw no request. The three boxes asked
    // for still show "Error", and box 4, outside the request, shows "-".
    QCOMPARE(sent, 0);
    QCOMPARE(c.Valid() + c.Errors() + c.TimeOuts(), 0u);
    for (int n = 1; n <= 3; ++n)
        QCOMPARE(c->ReadBox(n)->text(), QStringLiteral("Error"));
    QCOMPARE(c->ReadBox(4)->text(), QStringLiteral("-"));
    QCOMPARE(link.Device.stop().value(QStringLiteral("requests")).toInt(), 0);
}

void TestRun::closingAsRunStarts()
{
    // The close arrives while Start locks the controls, before the run clears its stop request:
    // the loop still ends after one exchange instead of running on behind a closed window.
    Console c;
    Link link;
    QVERIFY(link.Start(Tcp, c));
    c.Command(0, 0, 1);
    c->RepeatMessage->setChecked(true);
    c->ExchangeLimit = 20;   // only a failing test gets this far
    TSerialSetup* w = c.Window.get();
    // Queued before Start1Click is called, so the close is delivered the first time the run
    // processes events.
    QMetaObject::invokeMethod(
        w, [w] { w->close(); }, Qt::QueuedConnection);
    w->Start1Click();
    QVERIFY(w->Closed);
    QCOMPARE(c.Valid(), 1u);
    QVERIFY(!w->Modbus.Connected);
}

// The class with Q_OBJECT is declared in a .cpp, so its moc output has to be included here, after
// the class.
QTEST_MAIN(TestRun)
#include "tst_run.moc"
