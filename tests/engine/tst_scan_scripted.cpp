// The unit sweep on a scripted line: the exact class of every kind of answer (late, garbled,
// 0Ah / 0Bh, exceptions), the identification order, one attempt per probe, the default time-out
// arithmetic, the stop flag, and the register scan's splitting and shrinking.
#include "HvsModbusScan.h"
#include "support_scripted.h"

#include <QTest>

namespace {

std::string FromHex(const char* hex) { return QByteArray::fromHex(hex).toStdString(); }

struct TRig {
    explicit TRig(uint8_t medium = mdRtu)
    {
        Client.Transports = ScriptedTransports(S);
        Settings.Medium = medium;
        Settings.BaudRate = 19200;
        Settings.Parity = 1;
        // What the owner had: the scan must not use it, and must give it back.
        Settings.Retries = 5;
        Settings.RetryDelay = 100;
        Settings.TransmitDelay = 50;
        Settings.ResponseTimeout = 1000;
    }
    ~TRig() { CloseLink(Client); }
    TRig(const TRig&) = delete;
    TRig& operator=(const TRig&) = delete;

    bool Open() { return OpenLink(Client, Settings); }
    THvsScanSummary Scan(THvsScanRequest request)
    {
        return ScanUnits(Client, request, Stop, {[this](const THvsScanFinding& f) { Reported.push_back(f); }, {}});
    }

    THvsManualClock Clock;
    THvsScopedClock Scope{Clock.Hooks()};
    std::shared_ptr<TScript> S = std::make_shared<TScript>(Clock);
    THvsModbus Client;
    THvsModbus_Settings Settings;
    std::atomic<bool> Stop{false};
    std::vector<THvsScanFinding> Reported;
};

// One unit, nothing else asked: the probe alone decides.
THvsScanRequest OneUnit(uint8_t unit, uint16_t timeoutMs = 20)
{
    THvsScanRequest r;
    r.FirstUnit = r.LastUnit = unit;
    r.TimeoutMs = timeoutMs;
    r.Identify = false;
    r.DetectEveryUnit = false;
    return r;
}

std::string Answer(uint8_t unit, uint16_t value)
{
    std::string body;
    AppendByte(body, unit);
    AppendByte(body, 3);
    AppendByte(body, 2);
    AppendWord(body, value);
    return RtuFrame(body);
}

}   // namespace

class TestScanScripted : public QObject {
    Q_OBJECT

private slots:
    void classification_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("exception");
        QTest::addColumn<int>("responseMs");

        auto row = [](const char* name, const std::string& reply, int delay, THvsScanKind kind, int exception, int ms) {
            QTest::newRow(name) << QByteArray::fromStdString(reply) << delay << int(kind) << exception << ms;
        };
        row("050302002A (a value)", Answer(5, 42), 7, skDevice, 0, 7);
        row("058302 (illegal address: a device)", ExceptionRtu(5, 3, 2), 3, skDevice, 2, 3);
        row("058301 (illegal function: a device)", ExceptionRtu(5, 3, 1), 3, skDevice, 1, 3);
        row("058306 (busy: a device)", ExceptionRtu(5, 3, 6), 3, skDevice, 6, 3);
        row("05830A (gateway path)", ExceptionRtu(5, 3, 0x0A), 3, skGatewayEmpty, 0x0A, 3);
        row("05830B (gateway target)", ExceptionRtu(5, 3, 0x0B), 3, skGatewayEmpty, 0x0B, 3);
        std::string badCrc = Answer(5, 42);
        badCrc.back() = char(badCrc.back() ^ 0x5A);
        row("050302002A bad CRC (garbled)", badCrc, 7, skGarbled, 0, 7);
        row("noise (garbled)", FromHex("FF00FF00FF00FF"), 7, skGarbled, 0, 7);
        // A cut answer is over when its characters stop for the inter-character gap (35 ms here).
        row("050302 cut short (garbled)", Answer(5, 42).substr(0, 4), 7, skGarbled, 0, 42);
        row("answer 1 ms after the time-out (late)", Answer(5, 42), 21, skLate, 0, 21);
        row("silence", std::string(), 0, skSilent, 0, 0);
    }

    void classification()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, delayMs);
        QFETCH(int, kind);
        QFETCH(int, exception);
        QFETCH(int, responseMs);
        TRig r;
        QVERIFY(r.Open());
        r.S->Replies.push_back(reply.isEmpty() ? TScriptedReply::Silent()
                                               : TScriptedReply::After(uint32_t(delayMs), reply.toStdString()));
        const THvsScanSummary s = r.Scan(OneUnit(5));
        // One attempt, whatever came back.
        QCOMPARE(r.S->Writes.size(), std::size_t(1));
        QCOMPARE(r.S->Writes[0], RtuFrame(FromHex("050300000001")));
        QCOMPARE(s.Probed, 1);
        if (kind == skSilent) {
            QVERIFY(s.Findings.empty());
            QVERIFY(r.Reported.empty());
            QCOMPARE(s.Found, 0);
            return;
        }
        QCOMPARE(s.Findings.size(), std::size_t(1));
        const THvsScanFinding& f = s.Findings.front();
        QCOMPARE(int(f.Unit), 5);
        QCOMPARE(int(f.Kind), kind);
        QCOMPARE(int(f.ExceptionCode), exception);
        QCOMPARE(int(f.ResponseMs), responseMs);
        QCOMPARE(f.BaudRate, 19200u);
        QCOMPARE(s.Found, ScanFound(THvsScanKind(kind)) ? 1 : 0);
        QCOMPARE(s.Garbled, kind == skGarbled ? 1 : 0);
        QCOMPARE(r.Reported.size(), std::size_t(1));
    }

    // The scan sets one attempt, no retry delay and its own time-out, and gives the owner's
    // settings and hooks back.
    void ownerSettingsRestored()
    {
        TRig r;
        QVERIFY(r.Open());
        bool asked = false;
        r.Client.OnError = [&](THvsModbus_Error, const std::string&, bool, THvsModbus_ErrorAction& action) {
            asked = true;
            action = eaRetry;
        };
        const uint64_t before = r.Clock.Now;
        r.Scan(OneUnit(5, 20));
        QVERIFY(!asked);
        QCOMPARE(r.S->Writes.size(), std::size_t(1));
        // The silence before the request (3.5 characters at 19200 8E1: 2.005 ms, kept in
        // microseconds), the time-out, the silence spent looking for a late answer (3 ms), and
        // the 1 ms the engine's shortest pause takes; no transmit delay, no retry delay.
        QCOMPARE(r.Clock.Now - before, uint64_t(2 + 20 + 3 + 1));
        QCOMPARE(int(r.Client.Settings.Retries), 5);
        QCOMPARE(int(r.Client.Settings.RetryDelay), 100);
        QCOMPARE(int(r.Client.Settings.TransmitDelay), 50);
        QCOMPARE(int(r.Client.Settings.ResponseTimeout), 1000);
        QVERIFY(bool(r.Client.OnError));
    }

    // An answer that comes during the next unit's probe names the unit before: that one
    // answered late, and the next one is asked again.
    void lateAnswerDuringTheNextProbe()
    {
        TRig r;
        QVERIFY(r.Open());
        r.S->Replies.push_back(TScriptedReply::After(35, Answer(1, 7)));
        r.S->Replies.push_back(TScriptedReply::Silent());
        r.S->Replies.push_back(TScriptedReply::After(4, Answer(2, 8)));
        THvsScanRequest q = OneUnit(1);
        q.LastUnit = 2;
        const THvsScanSummary s = r.Scan(q);
        QCOMPARE(r.S->Writes.size(), std::size_t(3));
        QCOMPARE(r.S->Writes[2], RtuFrame(FromHex("020300000001")));
        QCOMPARE(s.Findings.size(), std::size_t(2));
        QCOMPARE(int(s.Findings[0].Unit), 1);
        QCOMPARE(int(s.Findings[0].Kind), int(skLate));
        QCOMPARE(int(s.Findings[0].ResponseMs), 35);
        QCOMPARE(int(s.Findings[1].Unit), 2);
        QCOMPARE(int(s.Findings[1].Kind), int(skDevice));
        QCOMPARE(s.Found, 2);
        QVERIFY(ScanKindText(s.Findings[0]) == "answered late (35 ms)");
    }

    // Modbus TCP: a late answer carries its request's transaction id; met while the next unit's
    // exchange waits for its own, it is that earlier unit's.
    void lateAnswerOverTcp()
    {
        TRig r(mdTcp);
        QVERIFY(r.Open());
        r.S->Replies.push_back(TScriptedReply::After(30, ReadAnswerTcp(0, 1, 1)));
        r.S->Replies.push_back(TScriptedReply::After(15, ReadAnswerTcp(1, 2, 1)));
        THvsScanRequest q = OneUnit(1);
        q.LastUnit = 2;
        const THvsScanSummary s = r.Scan(q);
        QCOMPARE(r.S->Writes.size(), std::size_t(2));
        QCOMPARE(s.Findings.size(), std::size_t(2));
        QCOMPARE(int(s.Findings[0].Kind), int(skLate));
        QCOMPARE(int(s.Findings[0].ResponseMs), 30);
        QCOMPARE(int(s.Findings[1].Kind), int(skDevice));
        QCOMPARE(s.Found, 2);
        // The owner's hook is back.
        QVERIFY(!r.Client.OnForeignFrame);
    }

    // One that comes right after the time-out is caught by the short look that follows it.
    void lateAnswerOverTcpRightAfterTheTimeout()
    {
        TRig r(mdTcp);
        QVERIFY(r.Open());
        r.S->Replies.push_back(TScriptedReply::After(21, ReadAnswerTcp(0, 1, 1)));
        r.S->Replies.push_back(TScriptedReply::Silent());
        THvsScanRequest q = OneUnit(1);
        q.LastUnit = 2;
        const THvsScanSummary s = r.Scan(q);
        QCOMPARE(s.Findings.size(), std::size_t(1));
        QCOMPARE(int(s.Findings[0].Unit), 1);
        QCOMPARE(int(s.Findings[0].Kind), int(skLate));
    }

    void identification_data()
    {
        QTest::addColumn<QByteArray>("deviceId");
        QTest::addColumn<QByteArray>("serverId");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("writes");
        // 43/14 basic: vendor "Acme", product "P1", revision "3".
        const std::string basic = RtuFrame(FromHex("052B0E0181000003") + FromHex("000441636D65") + FromHex("01025031") +
                                           FromHex("020133"));
        QTest::newRow("43/14 answers") << QByteArray::fromStdString(basic) << QByteArray() << "Acme P1 3" << 2;
        QTest::newRow("43/14 refused, 17 answers")
            << QByteArray::fromStdString(ExceptionRtu(5, 43, 1))
            << QByteArray::fromStdString(RtuFrame(FromHex("0511035AFF41"))) << "server id Z<FF>A" << 3;
        QTest::newRow("neither") << QByteArray::fromStdString(ExceptionRtu(5, 43, 1))
                                 << QByteArray::fromStdString(ExceptionRtu(5, 17, 1)) << "no identity" << 3;
        QTest::newRow("43/14 silent, 17 answers")
            << QByteArray() << QByteArray::fromStdString(RtuFrame(FromHex("0511025AFF"))) << "server id Z<FF>" << 3;
    }

    void identification()
    {
        QFETCH(QByteArray, deviceId);
        QFETCH(QByteArray, serverId);
        QFETCH(QString, text);
        QFETCH(int, writes);
        TRig r;
        QVERIFY(r.Open());
        r.S->Replies.push_back(TScriptedReply::After(5, Answer(5, 1)));
        auto reply = [](const QByteArray& b) {
            return b.isEmpty() ? TScriptedReply::Silent() : TScriptedReply::After(5, b.toStdString());
        };
        r.S->Replies.push_back(reply(deviceId));
        if (!serverId.isEmpty())
            r.S->Replies.push_back(reply(serverId));
        THvsScanRequest q = OneUnit(5);
        q.Identify = true;
        const THvsScanSummary s = r.Scan(q);
        QCOMPARE(int(r.S->Writes.size()), writes);
        QCOMPARE(r.S->Writes[1], RtuFrame(FromHex("052B0E0100")));
        QCOMPARE(s.Findings.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(ScanIdentityText(s.Findings[0].Identity)), text);
    }

    void defaultTimeout_data()
    {
        QTest::addColumn<int>("medium");
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("parity");
        QTest::addColumn<int>("turnaround");
        QTest::addColumn<int>("timeout");
        // Read probe: 8 bytes out, 7 back. 19200 8E1: 15 x 11 bits = 8.6 ms, so 9 + 16 + 20 + 2.
        QTest::newRow("rtu 19200 8E1") << int(mdRtu) << 19200 << 1 << 20 << 47;
        // 9600 8N1: 15 x 10 bits = 15.6 ms.
        QTest::newRow("rtu 9600 8N1") << int(mdRtu) << 9600 << 0 << 20 << 54;
        QTest::newRow("rtu 9600 8N1, allowance 100 ms") << int(mdRtu) << 9600 << 0 << 100 << 134;
        // 1200 8N1: 15 characters of 8.334 ms (rounded up to the microsecond) are 126 ms.
        QTest::newRow("rtu 1200 8N1") << int(mdRtu) << 1200 << 0 << 20 << 164;
        // No wire and no USB adapter on a TCP link.
        QTest::newRow("tcp") << int(mdTcp) << 9600 << 0 << 20 << 22;
    }

    void defaultTimeout()
    {
        QFETCH(int, medium);
        QFETCH(int, baud);
        QFETCH(int, parity);
        QFETCH(int, turnaround);
        QFETCH(int, timeout);
        THvsModbus_Settings s;
        s.Medium = uint8_t(medium);
        s.BaudRate = uint32_t(baud);
        s.Parity = uint8_t(parity);
        QCOMPARE(int(ScanDefaultTimeoutMs(s, spReadHolding, uint16_t(turnaround))), timeout);
    }

    // A stop raised between probes ends the sweep before the next one.
    void stopBetweenProbes()
    {
        TRig r;
        QVERIFY(r.Open());
        THvsScanRequest q = OneUnit(1);
        q.LastUnit = 247;
        int progress = 0;
        const THvsScanSummary s = ScanUnits(r.Client, q, r.Stop, {{}, [&](const THvsScanProgress& p) {
                                                                      ++progress;
                                                                      QVERIFY(p.Total >= 247);
                                                                      if (p.Done == 3)
                                                                          r.Stop = true;
                                                                  }});
        QVERIFY(s.Stopped);
        QCOMPARE(s.Probed, 3);
        QCOMPARE(r.S->Writes.size(), std::size_t(3));
        QVERIFY(progress >= 3);
    }

    // A gateway with nothing behind most ids answers 0Bh for each: never a device.
    void gatewayEmptyIsNoEveryUnitServer()
    {
        TRig r(mdTcp);
        QVERIFY(r.Open());
        // The rare id 247 first, then the range.
        const uint8_t units[] = {247, 1, 2, 3, 4, 5};
        for (int i = 0; i < 6; ++i)
            r.S->Replies.push_back(TScriptedReply::Now(ExceptionTcp(uint16_t(i), units[i], 3, 0x0B)));
        THvsScanRequest q = OneUnit(1);
        q.LastUnit = 5;
        q.DetectEveryUnit = true;
        const THvsScanSummary s = r.Scan(q);
        QVERIFY(!s.EveryUnit);
        QCOMPARE(s.Found, 0);
        QCOMPARE(s.Probed, 6);
        QCOMPARE(s.Findings.size(), std::size_t(5));
        for (const THvsScanFinding& f : s.Findings)
            QCOMPARE(int(f.Kind), int(skGatewayEmpty));
    }

    void registerScan_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("ranges");
        QTest::addColumn<int>("largest");
        // Addresses 0..9 in blocks of 8: 0..7 refused (02) then split: 0..3 answers, 4..7 refused,
        // 4..5 answers, 6..7 refused, 6 and 7 refused; 8..9 answers.
        QTest::newRow("split on 02") << "ok:02,ok,02,ok,02,02,02,ok"
                                     << "0-5,8-9" << 4;
        // 0..7 too many (03): shrunk to 4, then 0..3 and 4..7 answer, 8..9 answers.
        QTest::newRow("shrink on 03") << "03,ok,ok,ok"
                                      << "0-9" << 4;
    }

    void registerScan()
    {
        QFETCH(QString, script);
        QFETCH(QString, ranges);
        QFETCH(int, largest);
        TRig r;
        QVERIFY(r.Open());
        r.Client.Settings.ResponseTimeout = 20;
        // Each step answers the request it follows: "ok" with zeros, or an exception.
        for (const QString& step : script.remove("ok:").split(',')) {
            r.S->Replies.push_back({});
            r.S->Replies.back().Segments.push_back(
                {2, step == "ok" ? std::string() : ExceptionRtu(1, 3, uint8_t(step.toInt()))});
        }
        // "ok" replies are filled in as the requests come: their size follows the request.
        std::size_t answered = 0;
        r.S->OnWait = [&] {
            for (; answered < r.S->Writes.size(); ++answered) {
                const std::string& w = r.S->Writes[answered];
                for (auto& [at, bytes] : r.S->Pending)
                    if (bytes.empty()) {
                        const int count = MakeWord(uint8_t(w[4]), uint8_t(w[5]));
                        bytes = ReadAnswerRtu(1, count);
                        break;
                    }
            }
        };
        THvsRegisterScanRequest q;
        q.Unit = 1;
        q.First = 0;
        q.Last = 9;
        q.BlockSize = 8;
        std::atomic<bool> stop{false};
        const THvsRegisterScanResult s = ScanRegisters(r.Client, q, stop);
        QStringList got;
        for (const THvsRegisterRange& g : s.Ranges)
            got << QString("%1-%2").arg(g.First).arg(g.Last);
        QCOMPARE(got.join(','), ranges);
        QCOMPARE(int(s.LargestBlock), largest);
        QVERIFY(
            QString::fromStdString(RegisterRangesCsv(q, s)).startsWith("unit,table,first,last,count\r\n1,holding,"));
    }

    void lineSummary_data()
    {
        QTest::addColumn<QString>("verdicts");
        QTest::addColumn<bool>("confirmed");
        QTest::addColumn<QString>("text");
        QTest::newRow("one clean")
            << "N1:garbled,E1:silent,O1:clean" << true
            << "Confirmed 9600 8O1: the only setting with clean answers; 9600 8N1: garbled answers; 9600 8E1: no "
               "answer.";
        QTest::newRow("silent elsewhere")
            << "4800/N1:silent,4800/O1:silent,N1:clean,O1:silent" << true
            << "Confirmed 9600 8N1: the only setting with clean answers; 9600 8O1: no answer; no answer at 2 other "
               "settings.";
        QTest::newRow("two clean") << "N1:clean,E1:clean,O1:garbled" << false
                                   << "Parity not determined: clean answers at 9600 8N1, 9600 8E1; 9600 8O1: "
                                      "garbled answers.";
        QTest::newRow("stop bits") << "N1:clean,N2:clean" << false
                                   << "Stop bits not determined: clean answers at 9600 8N1, 9600 8N2.";
        QTest::newRow("nothing") << "N1:silent,E1:silent" << false << "No setting answered.";
    }

    void lineSummary()
    {
        QFETCH(QString, verdicts);
        QFETCH(bool, confirmed);
        QFETCH(QString, text);
        THvsLineSweepResult result;
        for (QString v : verdicts.split(',')) {
            THvsLineTrial t;
            t.Setting.BaudRate = 9600;
            if (v.contains('/')) {
                t.Setting.BaudRate = v.section('/', 0, 0).toUInt();
                v = v.section('/', 1);
            }
            t.Setting.Parity = v[0] == 'E' ? 1 : v[0] == 'O' ? 3 : 0;
            t.Setting.StopBits = v[1] == '2' ? 2 : 0;
            const QString verdict = v.mid(3);
            t.Verdict = verdict == "clean" ? lvClean : verdict == "garbled" ? lvGarbled : lvSilent;
            result.Trials.push_back(t);
        }
        SummarizeLineSweep(result);
        QCOMPARE(result.Confirmed, confirmed);
        QCOMPARE(QString::fromStdString(result.Text), text);
    }

    // Valid answers with parity errors counted by the port are not clean.
    void lineVerdictCountsErrors()
    {
        THvsScanFinding device;
        device.Kind = skDevice;
        QCOMPARE(int(LineVerdict({device}, {})), int(lvClean));
        QCOMPARE(int(LineVerdict({device}, {0, 2})), int(lvLineErrors));
        QCOMPARE(int(LineVerdict({}, {1, 0})), int(lvGarbled));
        QCOMPARE(int(LineVerdict({}, {})), int(lvSilent));
    }
};

QTEST_GUILESS_MAIN(TestScanScripted)
#include "tst_scan_scripted.moc"
