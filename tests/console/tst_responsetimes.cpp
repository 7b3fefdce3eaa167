// Response times beside the counters: the last, min, mean and max since the counters were reset,
// from the end of the write to the end of the receive; an exchange without an answer leaves none.
#include "ConsoleFixture.h"
#include "SerialResponseTimes.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

using namespace consolefixture;
using WirecheckPeers::DeviceProcess;
using WirecheckPeers::SocatPair;

namespace {
const QRegularExpression Figures(QStringLiteral(
    "^Response (\\d+\\.\\d) ms  \\(min (\\d+\\.\\d) / mean (\\d+\\.\\d) / max (\\d+\\.\\d) ms, (\\d+) answers?\\)$"));
const QString NoAnswers = QStringLiteral("Response -- ms  (no answers)");
}   // namespace

class TestResponseTimes : public QObject {
    Q_OBJECT

private slots:
    void figures_data()
    {
        QTest::addColumn<QList<double>>("samples");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << QList<double>{} << NoAnswers;
        QTest::newRow("one") << QList<double>{12.34}
                             << "Response 12.3 ms  (min 12.3 / mean 12.3 / max 12.3 ms, 1 answer)";
        QTest::newRow("three") << QList<double>{12.0, 11.9, 15.0, 10.7}
                               << "Response 10.7 ms  (min 10.7 / mean 12.4 / max 15.0 ms, 4 answers)";
    }
    void figures()
    {
        QFETCH(QList<double>, samples);
        QFETCH(QString, text);
        TResponseTimes t;
        for (double ms : samples)
            t.Add(ms);
        QCOMPARE(t.Text(), text);
        t.Reset();
        QCOMPARE(t.Text(), NoAnswers);
    }

    void receiveWithoutWriteLeavesNoSample()
    {
        TResponseTimes t;
        QVERIFY(!t.Received());
        t.Sent();
        t.Reset();   // a reset in the middle of an exchange drops its sample
        QVERIFY(!t.Received());
        t.Sent();
        QVERIFY(t.Received());
        QVERIFY(!t.Received());
        QCOMPARE(t.Answers(), 1u);
    }

    // Reads against the simulated device fill the figures; every Reset button clears them.
    void readsAndReset_data()
    {
        QTest::addColumn<int>("reset");
        QTest::newRow("Valid Response(s) Reset") << 1;
        QTest::newRow("Error Response(s) Reset") << 2;
        QTest::newRow("Timeout(s) Reset") << 3;
    }
    void readsAndReset()
    {
        QFETCH(int, reset);
        DeviceProcess device;
        QVERIFY2(device.start({QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0")}),
                 qPrintable(device.errorString()));
        Console c;
        c.UseEthernet(device.port(), false, 3000, 0);
        c.Command(0, 0, 10);
        c->ResetResponseTimes();
        QCOMPARE(c->ResponseTime->text(), NoAnswers);

        for (int i = 0; i < 3; ++i)
            c->Start1Click();
        QCOMPARE(c.Valid(), 3u);
        const QRegularExpressionMatch m = Figures.match(c->ResponseTime->text());
        QVERIFY2(m.hasMatch(), qPrintable(c->ResponseTime->text()));
        QCOMPARE(m.captured(5), QStringLiteral("3"));
        const double last = m.captured(1).toDouble(), min = m.captured(2).toDouble(), mean = m.captured(3).toDouble(),
                     max = m.captured(4).toDouble();
        QVERIFY(min <= mean && mean <= max && min <= last && last <= max);
        QVERIFY(c->ResponseTime->isVisible());

        QPushButton* button = reset == 1 ? c->btrReset1 : reset == 2 ? c->btrReset2 : c->btrReset3;
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(c->ResponseTime->text(), NoAnswers);
        c->Start1Click();
        QVERIFY(Figures.match(c->ResponseTime->text()).captured(5) == QStringLiteral("1"));
    }

    // A device that never answers: time-outs, and the figures stay as they were.
    void timeOutsDoNotCount()
    {
        SocatPair pair;
        QVERIFY2(pair.start(), qPrintable(pair.errorString()));
        Console c;
        c.UseSerial(ConsoleNode(pair), 100, 0);
        c->ErrorCheckBox->setChecked(false);
        c.Command(0, 0, 2);
        c->ResetResponseTimes();
        c->ResponseTimes.Add(5.0);
        c->UpdateResponseTime();
        const QString before = c->ResponseTime->text();
        c->Start1Click();
        QCOMPARE(c.TimeOuts(), 1u);   // without error checking the time-out is ignored at once
        QCOMPARE(c->ResponseTime->text(), before);
        QCOMPARE(c->ResponseTimes.Answers(), 1u);
    }
};

QTEST_MAIN(TestResponseTimes)
#include "tst_responsetimes.moc"
