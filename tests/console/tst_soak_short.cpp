// The soak in short: 2,000 exchanges against a device that drops, corrupts, refuses and splits
// answers at random; the counters equal the device's tally and the saved log holds every
// exchange's lines. (`make soak` runs the same for 100,000.)
#include "ConsoleFixture.h"

#include "ConsoleLoop.h"

#include <QtTest>

class TestSoakShort : public QObject {
    Q_OBJECT

private slots:
    void twoThousandExchanges()
    {
        const consoleloop::SoakResult r = consoleloop::RunSoak(2000, 7);
        for (const QString& line : r.Lines)
            qInfo("%s", qPrintable(line));
        QVERIFY2(r.Passed, qPrintable(r.Lines.join(u'\n')));
    }
};

QTEST_MAIN(TestSoakShort)
#include "tst_soak_short.moc"
