// A desktop tool's habits in the monitor windows, against real devices: the traffic panel and
// the last error, editing an open monitor, the save question, the clipboard and the keys.
#include "HvsDialogs.h"
#include "HvsQtTransports.h"
#include "LinkService.h"
#include "MonitorDialogs.h"
#include "MonitorTrafficView.h"
#include "MonitorWorkspace.h"
#include "Peers.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

using wirecheck::DeviceStartValue;
using WirecheckPeers::DeviceProcess;

namespace {

constexpr int PeerWaitMs = 30000;

TPollDefinition TcpBlock(quint16 port, uint16_t start, uint16_t count, uint32_t scanMs = 50)
{
    TPollDefinition d;
    d.Link.Medium = TMonitorMedium::Tcp;
    d.Link.Host = QStringLiteral("127.0.0.1");
    d.Link.TcpPort = port;
    d.Link.ResponseTimeoutMs = 1000;
    d.Start = start;
    d.Count = count;
    d.ScanMs = scanMs;
    return d;
}

}   // namespace

class TstMonitorHabits : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void trafficAfterPollsAndAFailure();
    void trafficRingIsBounded();

private:
    TMonitorWindow* Open(const TPollDefinition& d);
    QList<QPointer<TMonitorWindow>> Windows;
    QTemporaryDir Scratch;
    TLinkService Links;
};

void TstMonitorHabits::initTestCase()
{
    InstallQtEventPump();
    QVERIFY(Scratch.isValid());
    Dialogs::SetMessageAnswerer([](const Dialogs::Message&) { return int(Dialogs::mrOk); });
}

void TstMonitorHabits::cleanup()
{
    for (const QPointer<TMonitorWindow>& w : Windows)
        if (w)
            w->close();
    Windows.clear();
    Dialogs::SetModalAnswerer({});
    Dialogs::SetMessageAnswerer([](const Dialogs::Message&) { return int(Dialogs::mrOk); });
    QTRY_COMPARE_WITH_TIMEOUT(Links.LinkCount(), 0, PeerWaitMs);
}

TMonitorWindow* TstMonitorHabits::Open(const TPollDefinition& d)
{
    auto* w = new TMonitorWindow(d, Links);
    w->show();
    Windows << w;
    return w;
}

void TstMonitorHabits::trafficAfterPollsAndAFailure()
{
    // Every fourth request is answered with exception 02.
    DeviceProcess device;
    QVERIFY2(device.start({"--tcp", "127.0.0.1:0", "--exception", "2:every:4"}), qPrintable(device.errorString()));
    TMonitorWindow* w = Open(TcpBlock(device.port(), 0, 2));
    TMonitor* m = w->Monitor();
    w->TrafficButton->click();
    QVERIFY(w->TrafficView() && w->TrafficView()->isVisible());
    // A failed poll: its stale text names the exception code; the last error line says when.
    QString staleStatus;
    auto conn = connect(m, &TMonitor::Polled, this, [&](bool ok) {
        if (!ok && staleStatus.isEmpty())
            staleStatus = w->StatusLabel->text();
    });
    QTRY_VERIFY_WITH_TIMEOUT(!staleStatus.isEmpty(), PeerWaitMs);
    disconnect(conn);
    QCOMPARE(staleStatus, QStringLiteral("Stale: ") + QString::fromStdString(ModbusErrorMessage(meIllegalAddress)) +
                              QStringLiteral(" (exception 02)"));
    // Good polls after it: the status line is clean again, the last error stays with its count.
    const uint64_t errors = m->ErrorCount;
    QTRY_VERIFY_WITH_TIMEOUT(m->ValidCount >= 6 && !m->Stale(), PeerWaitMs);
    QVERIFY(m->LastError().Valid());
    QVERIFY(m->LastError().Count >= errors);
    const QString lastError = w->LastErrorLabel->text();
    QVERIFY2(lastError.startsWith(QStringLiteral("Last error ")), qPrintable(lastError));
    QVERIFY2(lastError.endsWith(QStringLiteral("(exception 02)")), qPrintable(lastError));
    QVERIFY(lastError.contains(m->LastError().At.toString(QStringLiteral("HH:mm:ss.zzz"))));
    // The frames as the console's trace writes them: a read of 2 registers from 0, the answer with
    // its 2 words, and the exception frame (function 83h, code 02h).
    const QString text = w->TrafficView()->Text();
    const QString request = QStringLiteral("[01h] [03h] [00h] [00h] [00h] [02h] ");
    QVERIFY2(text.contains(QStringLiteral(" -> ")) && text.contains(request), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral(" <- ")) && text.contains(QStringLiteral("[01h] [03h] [04h] ")),
             qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("[01h] [83h] [02h] ")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral(" !! ") + m->LastError().Text), qPrintable(text));
    // Decimal bytes, as the console offers them too.
    w->TrafficView()->HexBox->setChecked(false);
    QVERIFY(w->TrafficView()->Text().contains(QStringLiteral("[001d] [131d] [002d] ")));
    // Reset starts the last error again.
    w->ResetClick();
    QVERIFY(!m->LastError().Valid());
    QCOMPARE(w->LastErrorLabel->text(), QString());
}

void TstMonitorHabits::trafficRingIsBounded()
{
    DeviceProcess device;
    QVERIFY2(device.start({"--tcp", "127.0.0.1:0"}), qPrintable(device.errorString()));
    TMonitorWindow* w = Open(TcpBlock(device.port(), 0, 1, 10));
    TMonitor* m = w->Monitor();
    // Out of sight first, then shown: it shows what the ring holds, and only that.
    const std::size_t ring = m->Traffic().Capacity();
    QTRY_VERIFY_WITH_TIMEOUT(m->Polls > ring + 5, PeerWaitMs);
    QCOMPARE(m->Traffic().Exchanges().size(), ring);
    w->ShowTraffic(true);
    const QStringList lines = w->TrafficView()->Text().split(u'\n');
    QCOMPARE(qsizetype(lines.size()), qsizetype(2 * ring));
    // Polls go on while it is in sight: still the ring's frames and no more, the newest last.
    const uint64_t polls = m->Polls;
    QTRY_VERIFY_WITH_TIMEOUT(m->Polls > polls + 10, PeerWaitMs);
    w->TrafficView()->Refresh();
    const QStringList after = w->TrafficView()->Text().split(u'\n');
    QCOMPARE(qsizetype(after.size()), qsizetype(2 * ring));
    const TTrafficExchange& newest = m->Traffic().Exchanges().back();
    QCOMPARE(after.last(), TMonitorTraffic::Lines(newest, true).last());
}

QTEST_MAIN(TstMonitorHabits)
#include "tst_monitor_habits.moc"
