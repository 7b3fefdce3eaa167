// A link job's stop reaches the engine from another thread as an atomic flag: the transmit delay,
// the silence before a request and the retries end on it as they do on the console's Stop.
#include "support_scripted.h"

#include <QTest>

#include <atomic>

class TstStopSignal : public QObject {
    Q_OBJECT

private slots:
    void stopEndsTheRetries();
    void stopDuringTheTransmitDelaySkipsTheRequest();
};

void TstStopSignal::stopEndsTheRetries()
{
    // A silent device and no retry limit: attempts of 250 ms (time-out 100, retry pause 150)
    // until the flag rises at 5200 ms, in the 21st attempt's pause.
    THvsManualClock clock;
    THvsScopedClock scope(clock.Hooks());
    auto script = std::make_shared<TScript>(clock);
    THvsModbus client;
    client.Transports = ScriptedTransports(script);
    THvsModbus_Settings settings;
    settings.Medium = mdRtu;
    settings.Retries = 0;
    settings.RetryDelay = 150;
    settings.TransmitDelay = 0;
    QVERIFY(OpenLink(client, settings));
    std::atomic<bool> stop{false};
    clock.OnSleep = [&](uint64_t now) {
        if (now >= 5200)
            stop = true;
    };
    THvsModbus_Options o;
    o.StopSignal = &stop;
    std::string data;
    QCOMPARE(Transact(client, 1, 3, std::string("\x00\x00\x00\x0A", 4), 21, data, &o), meNoResponse);
    QCOMPARE(int(script->Writes.size()), 21);
    CloseLink(client);
}

void TstStopSignal::stopDuringTheTransmitDelaySkipsTheRequest()
{
    THvsManualClock clock;
    THvsScopedClock scope(clock.Hooks());
    auto script = std::make_shared<TScript>(clock);
    THvsModbus client;
    client.Transports = ScriptedTransports(script);
    THvsModbus_Settings settings;
    settings.Medium = mdRtu;
    QVERIFY(OpenLink(client, settings));
    std::atomic<bool> stop{false};
    clock.OnSleep = [&](uint64_t now) {
        if (now == 10)
            stop = true;
    };
    script->Replies.push_back(TScriptedReply::Now(ReadAnswerRtu(1, 10)));
    THvsModbus_Options o;
    o.StopSignal = &stop;
    std::string data;
    QCOMPARE(Transact(client, 1, 3, std::string("\x00\x00\x00\x0A", 4), 21, data, &o), meNone);
    QVERIFY(script->Writes.empty());
    QVERIFY(data.empty());
    CloseLink(client);
}

QTEST_GUILESS_MAIN(TstStopSignal)
#include "tst_stop_signal.moc"
