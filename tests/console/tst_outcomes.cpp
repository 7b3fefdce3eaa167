// Outcomes of failed exchanges against the simulated device's faults: counters, error lines,
// the Error Detected dialog and its answers; the counters themselves.
#include "ConsoleFixture.h"

#include "Commerr.h"
#include "HvsModbus.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>

using namespace consolefixture;
using WirecheckPeers::DeviceProcess;

namespace {

// Answers every showing of the error dialog with the next of the given answers (then Ignore) and
// keeps what the dialog showed.
struct DialogScript {
    // Escape and CloseBox are kept apart from Abort so that a test can show that leaving the
    // dialog either way has the same effect as the button.
    enum Answer { Retry, Ignore, Abort, Escape, CloseBox };
    // Used up from the front, one for each showing.
    QList<Answer> Answers;
    QStringList Texts;
    QList<bool> IgnoreEnabled;

    // The callback keeps a pointer to this object, so the script must stay in place while dialogs
    // can appear; the destructor removes the callback.
    explicit DialogScript(QList<Answer> answers) : Answers(std::move(answers))
    {
        Dialogs::SetModalAnswerer([this](QDialog* dialog) {
            auto* form = qobject_cast<TERRFORM*>(dialog);
            if (!form)
                return int(Dialogs::mrCancel);
            // Text and button state are read before the dialog runs, as the console has set them
            // up by then.
            Texts << form->ErrMes2->text();
            IgnoreEnabled << form->Ignore->isEnabled();
            // An unplanned extra showing is ignored rather than left open, so the test goes on and
            // fails on the number shown instead of hanging.
            const Answer a = Answers.isEmpty() ? Ignore : Answers.takeFirst();
            // The dialog runs for real; the answer arrives as the operator's would.
            QMetaObject::invokeMethod(
                form,
                [form, a] {
                    // Queued, so it runs only once the dialog's own event loop has started below.
                    // Called directly, it would act on a dialog that is not yet running.
                    switch (a) {
                    case Retry: QTest::mouseClick(form->RetryB, Qt::LeftButton); break;
                    case Ignore: QTest::mouseClick(form->Ignore, Qt::LeftButton); break;
                    case Abort: QTest::mouseClick(form->AbortB, Qt::LeftButton); break;
                    case Escape: QTest::keyClick(form, Qt::Key_Escape); break;
                    case CloseBox: form->close(); break;
                    }
                },
                Qt::QueuedConnection);
            // The result is the dialog's own, so the path from button, key or close box to the
            // result is tested as well.
            return form->exec();
        });
    }
    ~DialogScript() { Dialogs::SetModalAnswerer({}); }
    int Shown() const { return int(Texts.size()); }
};

// Gives -1 as soon as an error line is not in the red style. No expected count matches that, so
// the colour is checked wherever the lines are counted.
int ErrorLines(const TSerialSetup& w)
{
    int n = 0;
    for (const LogLine& l : LogLines(w))
        if (Unstamped(l.Text).startsWith(QStringLiteral("Error > "))) {
            ++n;
            if (l.Style != lsCourierRed)
                return -1;
        }
    return n;
}

// Counts the requests the console logged, which can differ from the frames a device received when
// an attempt is repeated.
int RequestLines(const TSerialSetup& w)
{
    int n = 0;
    for (const QString& l : UnstampedTexts(w))
        n += l.startsWith(QStringLiteral("Device Address: ")) ? 1 : 0;
    return n;
}

// The faults are passed on to the device as further arguments. The console is pointed at the
// device after the start has succeeded, because the port is not known earlier; on failure its
// settings stay as they were.
bool StartDevice(DeviceProcess& device, Console& c, const QStringList& faults, bool rtuOverTcp = false,
                 int timeoutMs = 200)
{
    if (!device.start(QStringList{rtuOverTcp ? QStringLiteral("--rtu-tcp") : QStringLiteral("--tcp"),
                                  QStringLiteral("127.0.0.1:0")} +
                      faults))
        return false;
    c.UseEthernet(device.port(), rtuOverTcp, timeoutMs);
    return true;
}

}   // namespace

// The tests pair a device that fails in a set way with a scripted operator. They then compare the
// counters, the log and the dialogs, and in several cases the device's own tally, which shows how
// often a request really went out.
class TestOutcomes : public QObject {
    Q_OBJECT

private slots:
    void silentDeviceWithoutErrorChecking();
    void errorLineWithoutDialogGoesOn();
    void crcRetryRetryIgnore();
    void silentDeviceRetriedOnce();
    void wrongEchoOfWriteIsAnError_data();
    void wrongEchoOfWriteIsAnError();
    void abortEndsLoop_data();
    void abortEndsLoop();
    void broadcastAddressCountsNothing();
    void gatewayErrorShowsConsoleWording();
    void dialogTexts_data();
    void dialogTexts();
    void resetDuringRun();
    void countsPastSevenDigits();
};

void TestOutcomes::silentDeviceWithoutErrorChecking()
{
    Console c;
    DeviceProcess device;
    QVERIFY(StartDevice(device, c, {QStringLiteral("--drop"), QStringLiteral("always")}));
    DialogScript dialog({});
    // With error checking off the silence is still counted as a time-out, but there is no error
    // line and no dialog, and the loop goes on to its limit.
    c->ErrorCheckBox->setChecked(false);
    c.Command(0, 0, 2);
    c->RepeatMessage->setChecked(true);
    c->ExchangeLimit = 3;
    c->Start1Click();
    QCOMPARE(c.TimeOuts(), 3u);
    QCOMPARE(c.Errors(), 0u);
    QCOMPARE(c.Valid(), 0u);
    QCOMPARE(dialog.Shown(), 0);
    QCOMPARE(ErrorLines(*c), 0);
    QCOMPARE(RequestLines(*c), 3);
    QCOMPARE(c->ReadBox(1)->text(), QStringLiteral("Error"));
    // Three requests and three dropped: nothing was sent again behind the operator's back.
    QCOMPARE(device.stop().value(QStringLiteral("dropped")).toInt(), 3);
}

void TestOutcomes::errorLineWithoutDialogGoesOn()
{
    Console c;
    DeviceProcess device;
    // Every second request is refused with exception 2, illegal data address. Four requests thus
    // give two valid answers and two errors.
    QVERIFY(StartDevice(device, c, {QStringLiteral("--exception"), QStringLiteral("2:every:2")}));
    DialogScript dialog({});
    // Only the dialog is off; error checking stays on, so the red lines and the error count
    // remain.
    c->ErrorDialogCheckBox->setChecked(false);
    c.Command(0, 0, 1);
    c->RepeatMessage->setChecked(true);
    c->ExchangeLimit = 4;
    c->Start1Click();
    QCOMPARE(RequestLines(*c), 4);
    QCOMPARE(c.Valid(), 2u);
    QCOMPARE(c.Errors(), 2u);
    QCOMPARE(ErrorLines(*c), 2);
    QCOMPARE(dialog.Shown(), 0);
    QVERIFY(UnstampedTexts(*c).contains(QStringLiteral("Error > Illegal data address.")));
}

void TestOutcomes::crcRetryRetryIgnore()
{
    Console c;
    DeviceProcess device;
    // The last argument selects RTU framing over TCP. Plain Modbus TCP frames carry no checksum
    // that could be wrong.
    QVERIFY(StartDevice(device, c, {QStringLiteral("--bad-crc"), QStringLiteral("always")}, true));
    DialogScript dialog({DialogScript::Retry, DialogScript::Retry, DialogScript::Ignore});
    c.Command(0, 0, 1);
    c->Start1Click();
    QCOMPARE(dialog.Shown(), 3);
    QCOMPARE(dialog.Texts, QStringList(3, QStringLiteral("Invalid checksum in response.")));
    QCOMPARE(dialog.IgnoreEnabled, QList<bool>(3, true));
    // Lines and error count follow the dialogs shown, not the requests sent: three of each, while
    // the device answered twice.
    QCOMPARE(ErrorLines(*c), 3);
    QCOMPARE(c.Errors(), 3u);
    QCOMPARE(c.TimeOuts(), 0u);
    QVERIFY(!c->StopFlag);
    // Three dialogs for two attempts.
    QCOMPARE(device.stop().value(QStringLiteral("bad_crc")).toInt(), 2);
}

// A silent device differs from a bad checksum here: retry and then ignore give two dialogs and two
// time-outs for two requests, with no third question.
void TestOutcomes::silentDeviceRetriedOnce()
{
    Console c;
    DeviceProcess device;
    QVERIFY(StartDevice(device, c, {QStringLiteral("--drop"), QStringLiteral("always")}));
    DialogScript dialog({DialogScript::Retry, DialogScript::Ignore});
    c.Command(0, 0, 1);
    c->Start1Click();
    QCOMPARE(dialog.Shown(), 2);
    QCOMPARE(dialog.Texts.first(), QStringLiteral("No response received."));
    QCOMPARE(c.TimeOuts(), 2u);
    QCOMPARE(device.stop().value(QStringLiteral("dropped")).toInt(), 2);
}

// Both write commands are tried, as their answers echo different things after the address: the
// value for one register, the number of registers for several.
void TestOutcomes::wrongEchoOfWriteIsAnError_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("count");
    QTest::newRow("write single register") << 1 << 1;
    QTest::newRow("write multiple registers") << 2 << 3;
}

void TestOutcomes::wrongEchoOfWriteIsAnError()
{
    QFETCH(int, command);
    QFETCH(int, count);
    // An independent device whose answer to a write echoes the next address.
    Console c;
    DeviceProcess device{WirecheckPeers::PymodbusFaultyDevice()};
    QVERIFY2(device.start(
                 {QStringLiteral("--tcp"), QStringLiteral("0"), QStringLiteral("--wrong-echo"), QStringLiteral("1")}),
             qPrintable(device.errorString()));
    c.UseEthernet(device.port(), false, 300);
    // Asked and counted like a bad checksum: three questions for two attempts.
    DialogScript dialog({DialogScript::Retry, DialogScript::Retry, DialogScript::Ignore});
    // The write goes to address 5 and the device echoes 6, which gives the two addresses in the
    // expected text.
    c.Command(command, 5, count);
    c->Start1Click();
    const QString text = QStringLiteral(
        "Improperly formatted response. (echo differs: address 0005 sent, 0006 received)");
    QCOMPARE(dialog.Texts, QStringList(3, text));
    QCOMPARE(ErrorLines(*c), 3);
    QVERIFY(UnstampedTexts(*c).contains(QStringLiteral("Error > ") + text));
    QCOMPARE(c.Errors(), 3u);
    QCOMPARE(c.Valid(), 0u);
    QCOMPARE(c.TimeOuts(), 0u);
    const QJsonObject tally = device.stop();
    // The device's tally confirms that a retry really repeats the write: two requests arrived, and
    // both got the wrong echo.
    QCOMPARE(tally.value(QStringLiteral("requests")).toInt(), 2);
    QCOMPARE(tally.value(QStringLiteral("wrongEcho")).toInt(), 2);
}

void TestOutcomes::abortEndsLoop_data()
{
    QTest::addColumn<int>("answer");
    QTest::newRow("Abort button") << int(DialogScript::Abort);
    QTest::newRow("Escape") << int(DialogScript::Escape);
    QTest::newRow("close box") << int(DialogScript::CloseBox);
}

// Repeat is on, so a single request proves that the answer ended the loop and not just the
// exchange.
void TestOutcomes::abortEndsLoop()
{
    QFETCH(int, answer);
    Console c;
    DeviceProcess device;
    QVERIFY(StartDevice(device, c, {QStringLiteral("--bad-crc"), QStringLiteral("always")}, true));
    DialogScript dialog({DialogScript::Answer(answer)});
    c.Command(0, 0, 1);
    c->RepeatMessage->setChecked(true);
    c->ExchangeLimit = 50;   // only a failing test gets this far
    c->Start1Click();
    QCOMPARE(dialog.Shown(), 1);
    QVERIFY(c->StopFlag);
    QCOMPARE(RequestLines(*c), 1);
    QCOMPARE(c.Errors(), 1u);
    // Neither request flag may stay set after an abort, or it could be taken for the answer to a
    // later error.
    QVERIFY(!RetryRequested);
    QVERIFY(!IgnoreRequested);
    QVERIFY(c->Start1->isEnabled());
}

// Modbus devices do not answer address 0, so the missing reply is neither valid, an error nor a
// time-out. The read boxes still show "Error", as there is no value to put in them.
void TestOutcomes::broadcastAddressCountsNothing()
{
    Console c;
    DeviceProcess device;
    QVERIFY(StartDevice(device, c, {}));
    DialogScript dialog({});
    c.Command(0, 0, 2, 0);
    QCOMPARE(c->Address->text(), QStringLiteral("0"));
    c->RepeatMessage->setChecked(true);
    c->ExchangeLimit = 2;
    c->Start1Click();
    QCOMPARE(RequestLines(*c), 2);   // the loop went on
    QCOMPARE(c.Valid() + c.Errors() + c.TimeOuts(), 0u);
    QCOMPARE(dialog.Shown(), 0);
    QCOMPARE(ErrorLines(*c), 0);
    QCOMPARE(c->ReadBox(1)->text(), QStringLiteral("Error"));
    QCOMPARE(c->ReadBox(2)->text(), QStringLiteral("Error"));
    QVERIFY(!c->StopFlag);
}

// Exception 11 has two wordings: the log line names the gateway target, while the dialog has a
// shorter text of its own.
void TestOutcomes::gatewayErrorShowsConsoleWording()
{
    Console c;
    DeviceProcess device;
    QVERIFY(StartDevice(device, c, {QStringLiteral("--exception"), QStringLiteral("11:always")}));
    DialogScript dialog({DialogScript::Ignore});
    c.Command(0, 0, 1);
    c->Start1Click();
    QCOMPARE(dialog.Texts, QStringList{QStringLiteral("Device failed to respond.")});
    QVERIFY(UnstampedTexts(*c).contains(QStringLiteral("Error > Gateway target device failed to respond.")));
    QCOMPARE(c.Errors(), 1u);
}

void TestOutcomes::dialogTexts_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("dialogText");
    QTest::newRow("12 device address") << int(meDeviceAddress)
                                       << QStringLiteral("Incorrect Device address in response.");
    QTest::newRow("14 device failure") << int(meDeviceFailure) << QStringLiteral("Device failure.");
    QTest::newRow("19 gateway target") << int(meGatewayTarget) << QStringLiteral("Device failed to respond.");
    QTest::newRow("23 device busy") << int(meDeviceBusy) << QStringLiteral("Device busy.");
    QTest::newRow("11 crc, the client's text") << int(meCrc) << QStringLiteral("Invalid checksum in response.");
}

// Calls the error handler directly, without a device, so codes that are hard to provoke can be
// tried as well.
void TestOutcomes::dialogTexts()
{
    QFETCH(int, code);
    QFETCH(QString, dialogText);
    Console c;
    DialogScript dialog({DialogScript::Retry});
    // Starts as abort, so that retry afterwards can only have come from the dialog.
    THvsModbus_ErrorAction action = eaAbort;
    c->HandleModbusError(THvsModbus_Error(code), ModbusErrorText[std::size_t(code)], false, action);
    QCOMPARE(action, eaRetry);
    QCOMPARE(dialog.Texts, QStringList{dialogText});
    // The false passed to the handler makes the dialog show Ignore disabled.
    QCOMPARE(dialog.IgnoreEnabled, QList<bool>{false});
    const QList<LogLine> lines = LogLines(*c);
    // The log takes its text from the client's table even for codes where the dialog has its own.
    QCOMPARE(Unstamped(lines.last().Text),
             QStringLiteral("Error > ") + QString::fromLatin1(ModbusErrorText[std::size_t(code)]));
    QCOMPARE(lines.last().Style, lsCourierRed);
    QCOMPARE(c.Errors(), 1u);
}

void TestOutcomes::resetDuringRun()
{
    Console c;
    DeviceProcess device;
    QVERIFY(StartDevice(device, c, {}));
    c.Command(0, 0, 1);
    c->RepeatMessage->setChecked(true);
    c->ExchangeLimit = 5;
    int sent = 0;
    // The console's own handler is kept and called first, so that the replacement adds the click
    // without taking away what the console does with outgoing data.
    const THvsModbus_OnData original = c->Modbus.OnDataOut;
    c->Modbus.OnDataOut = [&](const std::string& f) {
        original(f);
        if (++sent == 3)   // two exchanges counted so far
            QTest::mouseClick(c->btrReset1, Qt::LeftButton);
    };
    c->Start1Click();
    // The click comes as the third request goes out, with two exchanges counted. They are wiped,
    // and the third, fourth and fifth give 3. A count held elsewhere and written back would give
    // 5.
    QCOMPARE(c.Valid(), 3u);
    QCOMPARE(c->CounterValid->intValue(), 3);
}

void TestOutcomes::countsPastSevenDigits()
{
    Console c;
    // One below the limit, so the first step gives 9999999 in seven digits and the second 10000000
    // in eight.
    c->SetCounter(c->CounterErr, 9999998);
    c->IncrementCounter(c->CounterErr);
    // The largest seven-digit count still fits the designed display.
    QCOMPARE(c.Errors(), 9999999u);
    QCOMPARE(c->CounterErr->digitCount(), 7);
    QVERIFY(!c->CounterErr->checkOverflow(9999999));
    QCOMPARE(qint64(c->CounterErr->value()), qint64(9999999));
    c->IncrementCounter(c->CounterErr);
    QCOMPARE(c.Errors(), 10000000u);
    // The display shows every digit, so the count cannot be read as a smaller one.
    QVERIFY(c->CounterErr->digitCount() >= 8);
    QVERIFY(!c->CounterErr->checkOverflow(10000000));
    QCOMPARE(qint64(c->CounterErr->value()), qint64(10000000));

    // The top of an unsigned 32-bit count. The display must have room for all ten digits of
    // 4294967295.
    c->SetCounter(c->CounterTimeOut, 0xFFFFFFFFu);
    c->IncrementCounter(c->CounterTimeOut);
    QCOMPARE(c.TimeOuts(), 0xFFFFFFFFu);   // stays at the top rather than wrap to 0
    QVERIFY(!c->CounterTimeOut->checkOverflow(4294967295.0));

    c->btrReset2Click();
    QCOMPARE(c.Errors(), 0u);
    // The reset also takes the widened display back to its seven digits.
    QCOMPARE(c->CounterErr->digitCount(), 7);
    c->IncrementCounter(nullptr);   // no counter: nothing
}

QTEST_MAIN(TestOutcomes)
#include "tst_outcomes.moc"
