// The listener's framer and pairer on scripted byte streams: every function code's request and
// answer, batching that cuts frames or glues them, garbage and bad checksums, collisions,
// timing and the time-stamp granularity. CRCs and LRCs in the fixtures were computed with an
// independent implementation.
#include "HvsModbusDecode.h"
#include "HvsModbusSniff.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <random>

namespace {

// QByteArray::fromHex skips characters that are not hex digits, so a typing slip in a fixture
// gives shorter bytes, not an error.
std::string FromHex(const QString& hex) { return QByteArray::fromHex(hex.toLatin1()).toStdString(); }
QString ToHex(const std::string& bytes) { return QString::fromStdString(SniffHex(bytes)); }

// One step of a script: "b HEX T" a batch arriving at T us; "p HEX T" the bytes one by one at
// the line's pace from T (byte i arrives at T + (i + 1) character times); "a TEXT T" an ASCII
// batch (CR LF added where the text ends in "|"); "i T" the line quiet until T.
struct TScriptRun {
    // Frames and exchanges are kept in two separate lists, each in the order it was given out; how
    // the two interleaved is not recorded.
    std::vector<TSniffFrame> Frames;
    std::vector<TSniffExchange> Exchanges;
    TSniffMicros Granularity = SniffNoTime;
};

// Plays a script through one THvsSniffer and gathers all it gives out. Time comes only from the
// script's numbers, so a run does not depend on the speed of the machine.
TScriptRun RunScript(const QStringList& script, const TSniffConfig& config)
{
    THvsSniffer sniffer(config);
    const TSniffMicros c = SniffCharacterMicros(config);
    TScriptRun run;
    // Moves out whatever is ready and appends it, so results taken after different steps join into
    // one list in order.
    const auto take = [&] {
        for (auto& f : sniffer.TakeFrames())
            run.Frames.push_back(std::move(f));
        for (auto& e : sniffer.TakeExchanges())
            run.Exchanges.push_back(std::move(e));
    };
    for (const QString& step : script) {
        const QStringList parts = step.split(' ');
        const QString kind = parts.value(0);
        // A step with three words has its time in the third; "i T" has two, so the time is the
        // second. Words are split at single spaces, so the data itself must not contain a space.
        const TSniffMicros at = parts.size() > 2 ? parts[2].toLongLong() : parts.value(1).toLongLong();
        if (kind == "b") {
            sniffer.Feed(FromHex(parts[1]), at);
        } else if (kind == "p") {
            const std::string bytes = FromHex(parts[1]);
            // The time given for a byte is the end of its character, so T is the moment the line
            // starts to carry the first one. At 1146 us a character, five bytes sent from 0 are
            // stamped 1146, 2292 and so on up to 5730.
            for (std::size_t i = 0; i < bytes.size(); ++i)
                sniffer.Feed(std::string_view(bytes).substr(i, 1), at + TSniffMicros(i + 1) * c);
        } else if (kind == "a") {
            QString text = parts[1];
            text.replace("|", "\r\n");
            sniffer.Feed(text.toStdString(), at);
        } else if (kind == "i") {
            sniffer.Idle(at);
        } else {
            // qFatal ends the whole test program, so a misspelt step cannot pass as a script that
            // simply yields fewer frames.
            qFatal("unknown script step %s", qPrintable(step));
        }
        // Draining after each step also checks that taking results midway does not disturb a frame
        // that is still incomplete.
        take();
    }
    // Read before Finish, so it is the estimate as it stood after the last step of the script.
    run.Granularity = sniffer.Framer().GranularityMicros();
    // Bytes still held back, such as a frame with a bad CRC at the very end, have no later step to
    // push them out; Finish does, and so one more take is needed.
    sniffer.Finish();
    take();
    return run;
}

// Writes a frame as the short text the data rows expect, for example "ans 01030200057848 bad".
// Words for the flags follow the bytes in a fixed order, and flags without a word here stay
// invisible to those comparisons.
QString Describe(const TSniffFrame& f)
{
    QString text = f.Direction == sdRequest  ? "req"
                   : f.Direction == sdAnswer ? "ans"
                   : f.Direction == sdNoise  ? "noise"
                                             : "?";
    // ASCII frames print as their own text with the closing CR LF trimmed off. Noise prints as hex
    // even on an ASCII line, since it may hold anything: "xy:01030" becomes 78793A3031303330.
    if (f.Medium == mdAscii && f.Direction != sdNoise)
        text += " " + QString::fromStdString(f.Wire).trimmed();
    else
        text += " " + ToHex(f.Wire);
    // Noise has no checksum to judge, so it is not marked bad.
    if (!f.ChecksumOk && f.Direction != sdNoise)
        text += " bad";
    if (f.Flags & sfChecksumOnly)
        text += " cksum-only";
    if (f.Flags & sfCollision)
        text += " collision";
    return text;
}

QStringList Describe(const std::vector<TSniffFrame>& frames)
{
    QStringList out;
    for (const TSniffFrame& f : frames)
        out << Describe(f);
    return out;
}

// Gives the status, then unit and function in decimal, for example "exception 2 u1 f3". The
// exception number is part of the status text. Noise has no unit or function to show.
QString Describe(const TSniffExchange& e)
{
    QString text = QString::fromStdString(SniffStatusText(e));
    if (e.Status != ssNoise)
        text += QString(" u%1 f%2").arg(e.Unit).arg(e.Function);
    if (e.Flags & sfCollision)
        text += " collision";
    return text;
}

QStringList Describe(const std::vector<TSniffExchange>& exchanges)
{
    QStringList out;
    for (const TSniffExchange& e : exchanges)
        out << Describe(e);
    return out;
}

// Fields not set here keep the defaults of TSniffConfig. These come to 11 bits a character, as
// timing() confirms with 1146 us at 9600 baud; at the default 19200 a character takes 573 us.
TSniffConfig Rtu(uint32_t baud = 19200)
{
    TSniffConfig config;
    config.Medium = mdRtu;
    config.BaudRate = baud;
    return config;
}

// Pairs of a request and its answer for every function code with a layout.
struct TPair {
    // Name becomes part of the test row's label. Request and Answer are whole RTU frames in hex:
    // unit, function, data and the two CRC bytes.
    const char* Name;
    const char* Request;
    const char* Answer;
};
// The number in a name is decimal while the frame holds hex, so fc43 is 2B. Each answer must suit
// its request, since the pairer checks one against the other: fc3 asks for 000A registers and gets
// 14 hex, that is 20 bytes. All frames are for unit 1, which everyFunctionCode relies on. The fc8
// pair uses sub-function 000A because the length for 0000 is not known in advance, and such a
// frame would be marked as framed by checksum only.
const TPair Pairs[] = {
    {"fc1", "01010000000ABC0D", "010102CD012CAC"},
    {"fc2", "01020000000879CC", "010201AA21F7"},
    {"fc3", "01030000000AC5CD", "01031400010002000300040005000600070008000900100EDD"},
    {"fc4", "01040000000271CB", "010404000100022B85"},
    {"fc5", "01050003FF007C3A", "01050003FF007C3A"},
    {"fc6", "010600011234D57D", "010600011234D57D"},
    {"fc7", "010741E2", "01076DE3DD"},
    {"fc8", "0108000A0000C009", "0108000A0000C009"},
    {"fc11", "010B41E7", "010B00000108A45D"},
    {"fc12", "010C0025", "010C0800000108012120000DC1"},
    {"fc15", "010F0013000A02CD0172CB", "010F0013000A2409"},
    {"fc16", "01100001000204000A01029230", "0110000100021008"},
    {"fc17", "0111C02C", "011103ABCDFF98BD"},
    {"fc20", "01140706000400010002D8E5", "01140605060DFE00208B4E"},
    {"fc21", "01150D0600040007000306AF04BE100DD60B", "01150D0600040007000306AF04BE100DD60B"},
    {"fc22", "0116000400F2002567EE", "0116000400F2002567EE"},
    {"fc23", "011700030006000E00030600FF00FF00FF4691", "01170C00FE0ACD00010003000D00FF1D79"},
    {"fc24", "011804DE0347", "01180006000201B812841918"},
    {"fc43", "012B0E01007077", "012B0E01010000030003414243010250310203312E30E8FF"},
};

}   // namespace

// Qt Test runs each private slot as a test, once per row where a slot of the same name ending in
// _data supplies rows. The slots share no members, so each test builds its own sniffer and can run
// alone.
class TstSniff : public QObject {
    Q_OBJECT

private slots:
    void pduSizes_data();
    void pduSizes();
    void framer_data();
    void framer();
    void everyFunctionCode_data();
    void everyFunctionCode();
    void pairing_data();
    void pairing();
    void tcpStreams_data();
    void tcpStreams();
    void timing();
    void granularity_data();
    void granularity();
    void collision();
    void batchingKeepsFrames_data();
    void batchingKeepsFrames();
    void garbageLosesNoFrame_data();
    void garbageLosesNoFrame();
    void statistics();
    void texts();
};

// Rows hold a bare PDU, with no unit and no CRC, possibly cut short. When the fit is pfNeedMore,
// size is how many bytes must be there before the next decision can be made; when it is pfLength,
// size is the whole PDU.
void TstSniff::pduSizes_data()
{
    QTest::addColumn<QString>("pdu");
    QTest::addColumn<bool>("request");
    QTest::addColumn<int>("fit");
    QTest::addColumn<int>("size");
    QTest::newRow("03 req") << "0300000001" << true << int(pfLength) << 5;
    QTest::newRow("03 ans needs count") << "03" << false << int(pfNeedMore) << 2;
    // Function and byte count make 2 bytes, and the count announces 2 more, hence 4.
    QTest::newRow("03 ans") << "0302" << false << int(pfLength) << 4;
    // The byte count of a function 10 request is its sixth byte, after the function, address and
    // quantity. Only five are given here. The next row adds it with the value 4, and the size
    // becomes 6 + 4 = 10.
    QTest::newRow("10 req needs count") << "1000010002" << true << int(pfNeedMore) << 6;
    QTest::newRow("10 req") << "100001000204" << true << int(pfLength) << 10;
    // Four two-byte fields follow the function, so the count is the tenth byte. With a count of 6
    // the next row gives 10 + 6 = 16.
    QTest::newRow("17 req") << "1700030006000E0003" << true << int(pfNeedMore) << 10;
    QTest::newRow("17 req count") << "1700030006000E000306" << true << int(pfLength) << 16;
    // This answer has a two-byte count: 1 + 2 + 6 = 9.
    QTest::newRow("18 ans") << "180006" << false << int(pfLength) << 9;
    QTest::newRow("2B0E req") << "2B0E" << true << int(pfLength) << 4;
    // Function 2B has a known layout only for sub-type 0E; with 0D the length cannot be told.
    QTest::newRow("2B0D req") << "2B0D" << true << int(pfUnknown) << 0;
    // The seventh byte announces two objects. The first takes three bytes (id 00, length 01, data
    // 41), which ends at byte 10; the second needs its id and length before its size is known,
    // hence 12.
    QTest::newRow("2B0E ans objects") << "2B0E0101000002000141" << false << int(pfNeedMore) << 12;
    QTest::newRow("080000 req") << "080000" << true << int(pfUnknown) << 0;
    QTest::newRow("41 req") << "41" << true << int(pfUnknown) << 0;
    // The high bit marks an exception, which is the function and one code. Only an answer may
    // carry it, so the next row rejects the same bytes as a request, and 80 is rejected because
    // function 0 lies beneath the bit.
    QTest::newRow("83 ans") << "8302" << false << int(pfLength) << 2;
    QTest::newRow("83 req") << "8302" << true << int(pfInvalid) << 0;
    QTest::newRow("80 ans") << "8002" << false << int(pfInvalid) << 0;
}

void TstSniff::pduSizes()
{
    QFETCH(QString, pdu);
    QFETCH(bool, request);
    QFETCH(int, fit);
    QFETCH(int, size);
    const std::string bytes = FromHex(pdu);
    const TPduSize got = request ? RequestPduSize(bytes) : AnswerPduSize(bytes);
    QCOMPARE(int(got.Fit), fit);
    // No size is defined when the length is unknown or the PDU is invalid; the 0 in those rows is
    // only a filler.
    if (fit != int(pfUnknown) && fit != int(pfInvalid))
        QCOMPARE(int(got.Size), size);
}

// Each row is a script and the frames it must yield, in the notation of Describe. Stamps matter as
// much as bytes: the same bytes can be one frame, or noise and a frame, depending on the quiet
// between them.
void TstSniff::framer_data()
{
    QTest::addColumn<int>("medium");
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QStringList>("frames");

    // Qt Test requires a row value to have exactly the type of its column, so the enumerator is
    // turned into an int first.
    const int rtu = mdRtu;
    QTest::newRow("010300000001840A") << rtu << QStringList{"b 010300000001840A 1000"}
                                      << QStringList{"req 010300000001840A"};
    QTest::newRow("010300000001840A+01030200057847 glued")
        << rtu << QStringList{"b 010300000001840A01030200057847 1000"}
        << QStringList{"req 010300000001840A", "ans 01030200057847"};
    // The byte count 14 hex makes the answer 3 + 20 + 2 = 25 bytes, which arrive as 5, 13 and 7.
    // The 16 ms between the stamps must not end the frame early.
    QTest::newRow("01031400..0EDD cut in three batches")
        << rtu
        << QStringList{"b 01030000000AC5CD 1000", "b 0103140001 20000", "b 00020003000400050006000700 36000",
                       "b 08000900100EDD 52000"}
        << QStringList{"req 01030000000AC5CD", "ans 01031400010002000300040005000600070008000900100EDD"};
    QTest::newRow("request cut after its function code")
        << rtu << QStringList{"b 0103 1000", "b 000000 2000", "b 01840A 3000"} << QStringList{"req 010300000001840A"};
    // At 19200 baud the first copy ends at 8 x 573 = 4584 us and the second starts at 9000, so
    // only 4416 us of quiet separate them. The second copy must still be seen as a request, not as
    // an answer.
    QTest::newRow("010300000001840A twice back to back")
        << rtu << QStringList{"p 010300000001840A 0", "p 010300000001840A 9000"}
        << QStringList{"req 010300000001840A", "req 010300000001840A"};
    // One batch has one stamp, so there is no gap to go by; the frames must be separated by their
    // lengths and checksums alone. The byte left over comes out as noise.
    QTest::newRow("request, answer and the next request in one batch")
        << rtu << QStringList{"b 010300000001840A01030200057847020300000001843900 100000"}
        << QStringList{"req 010300000001840A", "ans 01030200057847", "req 0203000000018439", "noise 00"};
    QTest::newRow("FFFE garbage then 010300000001840A")
        << rtu << QStringList{"b FFFE010300000001840A 1000"} << QStringList{"noise FFFE", "req 010300000001840A"};
    // Read from the start, the first eight bytes have the shape of a function 03 request but fail
    // the CRC. The framer must then look again from inside those bytes, or it would swallow the
    // first half of the real request.
    QTest::newRow("garbage that starts like a request") << rtu << QStringList{"b 0103000101030000000AC5CD 1000"}
                                                        << QStringList{"noise 01030001", "req 01030000000AC5CD"};
    // A frame that fails its CRC is still reported as an answer, marked bad, and not as noise. Its
    // length comes from its byte count, and the request that follows must be found whole.
    QTest::newRow("01030200057848 bad CRC then the next request")
        << rtu << QStringList{"b 010300000001840A 1000", "b 01030200057848 20000", "b 010300000001840A 300000"}
        << QStringList{"req 010300000001840A", "ans 01030200057848 bad", "req 010300000001840A"};
    QTest::newRow("01030200057848 bad CRC at the end of the capture")
        << rtu << QStringList{"b 010300000001840A 1000", "b 01030200057848 20000"}
        << QStringList{"req 010300000001840A", "ans 01030200057848 bad"};
    QTest::newRow("010300000001840B bad CRC request then a good one")
        << rtu << QStringList{"b 010300000001840B 1000", "b 010300000001840A 200000"}
        << QStringList{"req 010300000001840B bad", "req 010300000001840A"};
    // The length for function 41 is unknown, so the end is found where the CRC fits, and the frame
    // carries the checksum-only mark.
    QTest::newRow("0141DEADBEEFA620 unknown code")
        << rtu << QStringList{"b 0141DEADBEEFA620 1000", "i 900000"} << QStringList{"req 0141DEADBEEFA620 cksum-only"};
    QTest::newRow("0141DEADBEEFA620 unknown code then a known request")
        << rtu << QStringList{"b 0141DEADBEEFA620 1000", "b 010300000001840A 100000"}
        << QStringList{"req 0141DEADBEEFA620 cksum-only", "req 010300000001840A"};
    // Sub-function 0000 echoes data of any length, so both frames are found by checksum. They are
    // identical; their order makes the first the request and the second the answer.
    QTest::newRow("01080000A537DA8D return query data echoed")
        << rtu << QStringList{"b 01080000A537DA8D 1000", "b 01080000A537DA8D 20000"}
        << QStringList{"req 01080000A537DA8D cksum-only", "ans 01080000A537DA8D cksum-only"};
    QTest::newRow("018302C0F1 exception") << rtu << QStringList{"b 010300000001840A 1000", "b 018302C0F1 20000"}
                                          << QStringList{"req 010300000001840A", "ans 018302C0F1"};
    // Unit 0 addresses all devices and none replies, so the next frame must be read as a request.
    QTest::newRow("00060001000399DA broadcast then a request")
        << rtu << QStringList{"b 00060001000399DA 1000", "b 010300000001840A 100000"}
        << QStringList{"req 00060001000399DA", "req 010300000001840A"};
    // A write of one register is answered with the same bytes, so only time tells an answer from a
    // repeat. About two seconds later the wait for an answer is over; pairing_data has the same
    // frame 19 ms after the first, where it is the answer.
    QTest::newRow("010600011234D57D repeated after the answer time-out is a request")
        << rtu << QStringList{"b 010600011234D57D 1000", "b 010600011234D57D 2000000"}
        << QStringList{"req 010600011234D57D", "req 010600011234D57D"};
    // The quiet alone ends the incomplete frame. In the next row there is no idle step, and the
    // late stamp of the following batch must have the same effect.
    QTest::newRow("a frame cut short by a quiet line, then a whole one")
        << rtu << QStringList{"b 01030000 1000", "i 200000", "b 010300000001840A 300000"}
        << QStringList{"noise 01030000", "req 010300000001840A"};
    QTest::newRow("a frame cut short, the next batch after a long quiet")
        << rtu << QStringList{"b 01030000 1000", "b 010300000001840A 300000"}
        << QStringList{"noise 01030000", "req 010300000001840A"};

    // Four characters take 4 x 573 = 2292 us, so the rest of the answer starts near 59708, almost
    // 40 ms after the first part. The idle step at 40000 must not give the frame up, while the 199
    // ms of quiet in the rows above must.
    QTest::newRow("01030200057847 split by a 40 ms pause")
        << rtu << QStringList{"b 010300000001840A 1000", "b 010302 20000", "i 40000", "b 00057847 62000"}
        << QStringList{"req 010300000001840A", "ans 01030200057847"};
    // The answer ends where its byte count says, and what follows belongs to no frame.
    QTest::newRow("A5A5A5A5A5 trailing an answer, then quiet")
        << rtu << QStringList{"b 010300000001840A 1000", "b 01030200057847A5A5A5A5A5 20000", "i 900000"}
        << QStringList{"req 010300000001840A", "ans 01030200057847", "noise A5A5A5A5A5"};
    QTest::newRow("A5A5A5 trailing an answer, then the next request")
        << rtu << QStringList{"b 010300000001840A 1000", "b 01030200057847A5A5A5 20000", "b 010300000001840A 300000"}
        << QStringList{"req 010300000001840A", "ans 01030200057847", "noise A5A5A5", "req 010300000001840A"};

    // With the CRC wrong, only the byte count shows where the answer ends: 3 + 2 + 2 = 7 bytes.
    // The trailing bytes must not be drawn into the bad frame, nor hide the next request.
    QTest::newRow("01030200057848 bad CRC with A5A5A5 trailing, then the next request")
        << rtu << QStringList{"b 010300000001840A 1000", "b 01030200057848A5A5A5 20000", "b 010300000001840A 300000"}
        << QStringList{"req 010300000001840A", "ans 01030200057848 bad", "noise A5A5A5", "req 010300000001840A"};
    QTest::newRow("01030200057848 bad CRC with A5A5A5 trailing, then quiet")
        << rtu << QStringList{"b 010300000001840A 1000", "b 01030200057848A5A5A5 20000", "i 900000"}
        << QStringList{"req 010300000001840A", "ans 01030200057848 bad", "noise A5A5A5"};

    const int ascii = mdAscii;
    // The LRC is the two's complement of the sum of the bytes: 01 + 03 + 01 = 05 gives FB, and 01
    // + 03 + 02 + 05 = 0B gives F5 in the next row.
    QTest::newRow(":010300000001FB") << ascii << QStringList{"a :010300000001FB| 1000"}
                                     << QStringList{"req :010300000001FB"};
    QTest::newRow(":010300000001FB+:0103020005F5 cut and glued")
        << ascii << QStringList{"a :0103000 1000", "a 00001FB|:01030 20000", "a 20005F5| 36000"}
        << QStringList{"req :010300000001FB", "ans :0103020005F5"};
    QTest::newRow(":0103020005F6 bad LRC") << ascii << QStringList{"a :010300000001FB| 1000", "a :0103020005F6| 20000"}
                                           << QStringList{"req :010300000001FB", "ans :0103020005F6 bad"};
    // A colon starts a new frame wherever it appears, so the unfinished one before it becomes
    // noise together with the garbage ahead of it.
    QTest::newRow("garbage, a cut frame, then :010300000001FB")
        << ascii << QStringList{"a xy:01030:010300000001FB| 1000"}
        << QStringList{"noise 78793A3031303330", "req :010300000001FB"};
    QTest::newRow(":0183027A exception") << ascii << QStringList{"a :010300000001FB|:0183027A| 1000"}
                                         << QStringList{"req :010300000001FB", "ans :0183027A"};
}

// Checks two things for each row: the frames come out as listed, and the wire bytes of all results
// joined together equal the input.
void TstSniff::framer()
{
    QFETCH(int, medium);
    QFETCH(QStringList, script);
    QFETCH(QStringList, frames);
    TSniffConfig config = Rtu();
    config.Medium = uint8_t(medium);
    const TScriptRun run = RunScript(script, config);
    QStringList got = Describe(run.Frames);
    // Noise given out in pieces reads as one run of it.
    QStringList merged;
    for (const QString& f : got) {
        // Drops the leading "noise " of the later piece, six characters, and appends its hex to
        // the earlier one. ASCII noise is compared piece by piece as it comes.
        if (!merged.isEmpty() && f.startsWith("noise ") && merged.last().startsWith("noise ") && medium != mdAscii)
            merged.last() += f.mid(6);
        else
            merged << f;
    }
    QVERIFY2(merged == frames, qPrintable(merged.join(" / ")));
    // Every byte comes out in some frame, in wire order.
    std::string in, out;
    for (const QString& step : script) {
        const QStringList parts = step.split(' ');
        if (parts[0] == "a")
            in += QString(parts[1]).replace("|", "\r\n").toStdString();
        else if (parts[0] != "i")
            in += FromHex(parts[1]);
    }
    // The sum works only because Wire keeps the bytes as received, including the CR LF of ASCII
    // frames that Describe trims.
    for (const TSniffFrame& f : run.Frames)
        out += f.Wire;
    QCOMPARE(ToHex(out), ToHex(in));
}

void TstSniff::everyFunctionCode_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("batched");
    // Two rows per pair: paced, where quiet separates the frames, and glued, where all bytes share
    // one stamp.
    for (const TPair& p : Pairs) {
        QTest::newRow(qPrintable(QString("%1 %2 paced").arg(p.Name, p.Request))) << p.Request << p.Answer << false;
        QTest::newRow(qPrintable(QString("%1 %2 glued").arg(p.Name, p.Request))) << p.Request << p.Answer << true;
    }
}

// Sends request, answer and the request again. For functions that echo, such as fc5 and fc6, all
// three frames are identical, so the test also proves that the roles alternate. The last request
// stays open and must end as unanswered.
void TstSniff::everyFunctionCode()
{
    QFETCH(QString, request);
    QFETCH(QString, answer);
    QFETCH(bool, batched);
    QStringList script;
    if (batched)
        script << "b " + request + answer + request + " 100000";
    else
        script << "p " + request + " 0"
               << "p " + answer + " 30000"
               << "p " + request + " 200000";
    const TScriptRun run = RunScript(script, Rtu());
    QCOMPARE(Describe(run.Frames), (QStringList{"req " + request, "ans " + answer, "req " + request}));
    QCOMPARE(int(run.Exchanges.size()), 2);
    // The second byte of the frame is the function code, and it is printed in decimal as Describe
    // does: 2B gives f43.
    QCOMPARE(Describe(run.Exchanges[0]), QString("valid u1 f%1").arg(uint8_t(FromHex(request)[1])));
    QCOMPARE(int(run.Exchanges[1].Status), int(ssNoAnswer));
    // The frame must have been cut by the known layout of its function; finding it by checksum
    // alone would not prove that the layout is right.
    QVERIFY(!(run.Frames[0].Flags & sfChecksumOnly));
}

void TstSniff::pairing_data()
{
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QStringList>("exchanges");
    QTest::newRow("010300000001840A answered")
        << QStringList{"b 010300000001840A 1000", "b 01030200057847 20000"} << QStringList{"valid u1 f3"};
    // The second request comes about 1.5 s after the first, which closes the first as unanswered.
    // The answer then belongs to the second.
    QTest::newRow("010300000001840A unanswered, then answered")
        << QStringList{"b 010300000001840A 1000", "b 010300000001840A 1500000", "b 01030200057847 1520000"}
        << QStringList{"no answer u1 f3", "valid u1 f3"};
    QTest::newRow("018302C0F1 exception 2")
        << QStringList{"b 010300000001840A 1000", "b 018302C0F1 20000"} << QStringList{"exception 2 u1 f3"};
    QTest::newRow("01030200057847 without a request")
        << QStringList{"b 01030200057847 1000"} << QStringList{"unpaired u1 f3"};
    // The damaged answer still closes its request, with the status "checksum". The request at
    // 300000 is a new one and is left open when the capture ends.
    QTest::newRow("01030200057848 answer with bad CRC")
        << QStringList{"b 010300000001840A 1000", "b 01030200057848 20000", "b 010300000001840A 300000"}
        << QStringList{"checksum u1 f3", "no answer u1 f3"};
    // The CRC is correct, but one register was asked for, which is 2 bytes, and the answer carries
    // 4.
    QTest::newRow("010304000100022A32 byte count for two registers")
        << QStringList{"b 010300000001840A 1000", "b 010304000100022A32 20000"} << QStringList{"mismatch u1 f3"};
    QTest::newRow("00060001000399DA broadcast")
        << QStringList{"b 00060001000399DA 1000"} << QStringList{"broadcast u0 f6"};
    // An answer from another unit must not close the open request, so one transaction gives two
    // results.
    QTest::newRow("0203000000018439 answered by unit 1 instead")
        << QStringList{"b 0203000000018439 1000", "b 01030200057847 20000"}
        << QStringList{"no answer u2 f3", "unpaired u1 f3"};
    QTest::newRow("010600011234D57D write echoed")
        << QStringList{"b 010600011234D57D 1000", "b 010600011234D57D 20000"} << QStringList{"valid u1 f6"};
    // The echo returns the value 1235 where 1234 was written. Its CRC is correct, so only the
    // comparison with the request reveals the difference.
    QTest::newRow("010600011234D57D echo with another value")
        << QStringList{"b 010600011234D57D 1000", "b 01060001123514BD 20000"} << QStringList{"mismatch u1 f6"};
    // A stray byte does not break the pairing. It arrived before the answer but is expected after
    // the exchange in the list.
    QTest::newRow("garbage between request and answer")
        << QStringList{"b 010300000001840A 1000", "b FF 10000", "b 01030200057847 20000"}
        << QStringList{"valid u1 f3", "noise"};
}

void TstSniff::pairing()
{
    QFETCH(QStringList, script);
    QFETCH(QStringList, exchanges);
    const TScriptRun run = RunScript(script, Rtu());
    QCOMPARE(Describe(run.Exchanges), exchanges);
}

// Each row gives the two directions of one connection separately. A frame starts with transaction
// id, protocol 0000 and a length that counts the unit and the PDU: 0006 covers 010300000001.
void TstSniff::tcpStreams_data()
{
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QStringList>("exchanges");
    QTest::newRow("000100000006010300000001 answered")
        << QStringList{"b 000100000006010300000001 1000"} << QStringList{"b 0001000000050103020000 2000"}
        << QStringList{"valid u1 f3"};
    // Both answers come in one segment with the second transaction first, so they must be matched
    // by id. The exchanges are expected in the order of the requests.
    QTest::newRow("two requests answered out of order in one segment")
        << QStringList{"b 000100000006010300000001000200000006010400000001 1000"}
        << QStringList{"b 00020000000501040200070001000000050103020000 2000"}
        << QStringList{"valid u1 f3", "valid u1 f4"};
    // The segments cut through the header and the data: 4 + 5 + 4 = 13 bytes, the 6 up to the
    // length field and the 7 it announces.
    QTest::newRow("answer split over three segments")
        << QStringList{"b 000700000006010300000002 1000"}
        << QStringList{"b 00070000 2000", "b 0007010304 3000", "b 00010002 4000"} << QStringList{"valid u1 f3"};
    // The first five bytes are the tail of an earlier frame. The framer must find the header that
    // starts at 0008 and give the tail out as noise.
    QTest::newRow("stream starting mid-frame")
        << QStringList{"b 0300000002000800000006010300000002 1000"} << QStringList{"b 00080000000701030400010002 2000"}
        << QStringList{"noise", "valid u1 f3"};
    QTest::newRow("exception with another transaction id unpaired")
        << QStringList{"b 000100000006010300000001 1000"} << QStringList{"b 000900000003018302 2000"}
        << QStringList{"no answer u1 f3", "unpaired u1 f3"};
}

// Uses two framers and a pairer directly in place of THvsSniffer, because on TCP the direction is
// known from the side of the connection and need not be worked out from the bytes.
void TstSniff::tcpStreams()
{
    QFETCH(QStringList, requests);
    QFETCH(QStringList, answers);
    QFETCH(QStringList, exchanges);
    TSniffConfig config;
    config.Medium = mdTcp;
    // The config is copied into use one direction at a time: it is changed between the two
    // constructors, so their order matters.
    config.Direction = sdRequest;
    THvsSniffFramer toServer(config);
    config.Direction = sdAnswer;
    THvsSniffFramer toClient(config);
    THvsSniffPairer pairer(config);
    // Both directions carry the same stream number, which marks them as halves of one connection.
    toServer.SetStream(1);
    toClient.SetStream(1);
    const auto feed = [](THvsSniffFramer& framer, const QString& step) {
        const QStringList parts = step.split(' ');
        framer.Feed(FromHex(parts[1]), parts[2].toLongLong());
    };
    // All requests are added to the pairer before the first answer frame, so an answer finds its
    // request whichever order the answers take.
    for (const QString& step : requests)
        feed(toServer, step);
    for (const TSniffFrame& f : toServer.TakeFrames())
        pairer.Add(f);
    for (const QString& step : answers)
        feed(toClient, step);
    toServer.Finish();
    toClient.Finish();
    for (const TSniffFrame& f : toClient.TakeFrames())
        pairer.Add(f);
    pairer.Finish();
    QCOMPARE(Describe(pairer.TakeExchanges()), exchanges);
}

void TstSniff::timing()
{
    // 9600 baud, 8 data bits, even parity, 1 stop bit: 11 bits, 1146 us a character.
    TSniffConfig config = Rtu(9600);
    const TSniffMicros c = SniffCharacterMicros(config);
    QCOMPARE(c, TSniffMicros(1146));
    THvsModbus_Settings link;
    link.BaudRate = 9600;
    link.Parity = 1;
    QCOMPARE(SniffCharacterMicros(SniffConfigFor(link)), c);
    link.Medium = mdAscii;
    link.Parity = 0;
    link.StopBits = 2;
    // An ASCII character has 7 data bits: 1 start + 7 data + 0 parity + 2 stop = 10.
    QCOMPARE(int(SniffConfigFor(link).BitsPerCharacter), 10);
    // The request fills 0 to 8 x 1146 = 9168 and the answer starts 30000 later, at 39168.
    const TScriptRun run = RunScript({"p 010300000001840A 0", "p 01030200057847 " + QString::number(8 * c + 30000)},
                                     config);
    QCOMPARE(int(run.Exchanges.size()), 1);
    const TSniffExchange& e = run.Exchanges[0];
    // The first byte is stamped 1146, at its end, and the frame must be dated back by one
    // character to where it began. Turnaround is then measured from the end of the request to the
    // start of the answer.
    QCOMPARE(e.Request.FirstMicros, TSniffMicros(0));
    QCOMPARE(e.Request.LastMicros, 8 * c);
    QCOMPARE(e.RequestMicros, 8 * c);
    QCOMPARE(e.TurnaroundMicros, TSniffMicros(30000));
    QCOMPARE(e.AnswerMicros, 7 * c);
    // Each byte came with its own exact stamp, so no batching may be detected and none of the
    // flags that cast doubt on times may be set.
    QCOMPARE(run.Granularity, TSniffMicros(0));
    QVERIFY2(!(e.Flags & (sfApproximate | sfGapsNotMeasurable | sfGapInside | sfShortSilence)),
             SniffFlagsText(e.Flags).c_str());
}

void TstSniff::granularity_data()
{
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<uint>("present");
    QTest::addColumn<uint>("absent");
    // 9600 8E1: 1146 us a character.
    QTest::newRow("paced, gap of 3 characters inside 010300000001840A")
        << QStringList{"p 0103000000 0", "p 01840A 9168"} << uint(sfGapInside)
        << uint(sfGapsNotMeasurable | sfApproximate);
    // The request ends at 9168 and the answer starts at 11460: 2292 us, or 2 characters, where RTU
    // asks for at least 3.5 between frames.
    QTest::newRow("paced, 2 characters of silence between frames")
        << QStringList{"p 010300000001840A 0", "p 01030200057847 11460"} << uint(sfShortSilence)
        << uint(sfGapsNotMeasurable | sfGapInside);
    QTest::newRow("paced answer 01030200057847 paused 40 ms inside")
        << QStringList{"p 010300000001840A 0", "p 010302 30000", "p 00057847 80000"} << uint(sfGapInside)
        << uint(sfGapsNotMeasurable | sfApproximate);
    // Each request is cut by a batch border, so 16 ms seem to pass inside it. That distance comes
    // from the delivery and not from the line, so it must not be reported as a gap.
    QTest::newRow("batched every 16 ms: gaps not measurable, times approximate")
        << QStringList{"b 0103000000 16000", "b 01840A01030200057847 32000", "b 0103000000 48000",
                       "b 01840A01030200057847 64000"}
        << uint(sfGapsNotMeasurable | sfApproximate) << uint(sfGapInside | sfShortSilence);
}

void TstSniff::granularity()
{
    QFETCH(QStringList, script);
    QFETCH(uint, present);
    QFETCH(uint, absent);
    const TScriptRun run = RunScript(script, Rtu(9600));
    QVERIFY(!run.Frames.empty());
    // Flags are joined over all frames: a flag in present must appear on at least one, and a flag
    // in absent on none.
    uint32_t flags = 0;
    for (const TSniffFrame& f : run.Frames) {
        QVERIFY2(f.Direction != sdNoise, qPrintable(Describe(f)));
        flags |= f.Flags;
    }
    QVERIFY2((flags & present) == present, SniffFlagsText(flags).c_str());
    QVERIFY2((flags & absent) == 0, SniffFlagsText(flags).c_str());
}

void TstSniff::collision()
{
    // A device answers late while the master already sends its next request: on a bus, the two
    // senders' characters arrive interleaved, twice as fast as one sender could send them.
    const TSniffConfig config = Rtu(9600);
    const TSniffMicros c = SniffCharacterMicros(config);
    THvsSniffer sniffer(config);
    TSniffMicros t = 0;
    // Sends one byte per step and moves the shared clock t along, so the later additions to t are
    // quiet time on the line.
    const auto paced = [&](const std::string& bytes, TSniffMicros step) {
        for (char b : bytes) {
            t += step;
            sniffer.Feed(std::string(1, b), t);
        }
    };
    paced(FromHex("010300000001840A"), c);
    t += 300000;
    const std::string late = FromHex("01030200057847"), next = FromHex("0203000000018439");
    std::string mixed;
    // Takes bytes in turn from both senders, starting 01 02 03 03. The answer has 7 bytes and the
    // request 8, so the last byte stands alone and the mix has 15.
    for (std::size_t i = 0; i < next.size(); ++i) {
        if (i < late.size())
            mixed += late[i];
        mixed += next[i];
    }
    // At 573 us a byte the 15 bytes take 8595 us, where a single sender at 9600 baud would need
    // 17190. That speed is the evidence for a collision.
    paced(mixed, c / 2);
    t += 300000;
    // A clean request and answer follow, to show that the sniffer recovers after the mix.
    paced(FromHex("010300000001840A"), c);
    t += 20000;
    paced(FromHex("01030200057847"), c);
    sniffer.Finish();
    const QStringList got = Describe(sniffer.TakeExchanges());
    // Only a minimum is checked, because the number of pieces the mixed bytes fall into is not
    // part of the promise.
    QVERIFY2(got.size() >= 3, qPrintable(got.join(" / ")));
    QCOMPARE(got.first(), QString("no answer u1 f3 collision"));
    QVERIFY2(got.contains("noise collision"), qPrintable(got.join(" / ")));
    QCOMPARE(got.last(), QString("valid u1 f3"));
}

namespace {

// Every pair's request and answer, in order, as one stream.
std::vector<std::string> TrafficFrames()
{
    std::vector<std::string> frames;
    for (const TPair& p : Pairs) {
        frames.push_back(FromHex(p.Request));
        frames.push_back(FromHex(p.Answer));
    }
    return frames;
}

// Feeds the stream in batches of 1..maxBatch bytes (random, by seed), each stamped as if the
// line had carried it.
std::vector<TSniffFrame> FeedInBatches(const std::string& stream, int maxBatch, unsigned seed)
{
    THvsSniffer sniffer(Rtu());
    // The C++ standard fixes the output of mt19937, and plain remainders are used in place of a
    // distribution, so a seed gives the same batches with any standard library.
    std::mt19937 random(seed);
    TSniffMicros t = 0;
    for (std::size_t at = 0; at < stream.size();) {
        const std::size_t n = std::min<std::size_t>(stream.size() - at, 1 + random() % unsigned(maxBatch));
        // 573 us is one character at 19200 baud. The random extra is at most 1999 us, just under
        // 3.5 characters, and falls at batch borders and not at frame borders, so the quiet does
        // not show where frames end.
        t += TSniffMicros(n) * 573 + TSniffMicros(random() % 2000);
        sniffer.Feed(std::string_view(stream).substr(at, n), t);
        at += n;
    }
    // Results are taken only once, at the end, so Finish must come first to release what is still
    // held.
    sniffer.Finish();
    return sniffer.TakeFrames();
}

}   // namespace

void TstSniff::batchingKeepsFrames_data()
{
    QTest::addColumn<int>("maxBatch");
    QTest::addColumn<uint>("seed");
    // 1 delivers byte by byte, while 400 mostly gives batches longer than any single fixture, so
    // several frames arrive glued together.
    for (int maxBatch : {1, 3, 8, 32, 400})
        for (uint seed : {1u, 2u, 3u})
            QTest::newRow(qPrintable(QString("batches up to %1, seed %2").arg(maxBatch).arg(seed))) << maxBatch << seed;
}

void TstSniff::batchingKeepsFrames()
{
    QFETCH(int, maxBatch);
    QFETCH(uint, seed);
    std::string stream;
    const std::vector<std::string> frames = TrafficFrames();
    for (const std::string& f : frames)
        stream += f;
    const std::vector<TSniffFrame> got = FeedInBatches(stream, maxBatch, seed);
    // A failed QCOMPARE returns from the test, so the loop below cannot index past the end of got.
    QCOMPARE(int(got.size()), int(frames.size()));
    for (std::size_t i = 0; i < frames.size(); ++i) {
        QCOMPARE(ToHex(got[i].Wire), ToHex(frames[i]));
        QCOMPARE(int(got[i].Direction), int(i % 2 == 0 ? sdRequest : sdAnswer));
    }
}

void TstSniff::garbageLosesNoFrame_data()
{
    QTest::addColumn<uint>("seed");
    for (uint seed = 1; seed <= 40; ++seed)
        QTest::newRow(qPrintable(QString("seed %1").arg(seed))) << seed;
}

void TstSniff::garbageLosesNoFrame()
{
    QFETCH(uint, seed);
    std::mt19937 random(seed);
    std::string stream;
    const std::vector<std::string> frames = TrafficFrames();
    for (const std::string& f : frames) {
        // Up to 12 random bytes before each frame; a truncated copy of it now and then.
        const unsigned garbage = random() % 13;
        for (unsigned i = 0; i < garbage; ++i)
            stream += char(random());
        // About one frame in four is preceded by its own first half, for example 01030000 ahead of
        // an 8-byte request. This is the hardest noise, as it has the right unit and function and
        // asks for bytes that belong to the real frame.
        if (random() % 4 == 0)
            stream += f.substr(0, f.size() / 2);
        stream += f;
    }
    const std::vector<TSniffFrame> got = FeedInBatches(stream, 16, seed);
    std::vector<std::string> found;
    std::string all;
    for (const TSniffFrame& f : got) {
        all += f.Wire;
        // Noise and frames with a bad checksum may come out in any number; only frames that pass
        // are held against the originals.
        if (f.Direction != sdNoise && f.ChecksumOk)
            found.push_back(f.Wire);
    }
    QCOMPARE(ToHex(all), ToHex(stream));
    // Every frame is found whole, in order; nothing the noise made up comes between them.
    QCOMPARE(int(found.size()), int(frames.size()));
    for (std::size_t i = 0; i < frames.size(); ++i)
        QCOMPARE(ToHex(found[i]), ToHex(frames[i]));
}

// Unit 1 gets a normal answer and an exception, unit 2 stays silent and unit 0 receives a
// broadcast, so each counter has a known value.
void TstSniff::statistics()
{
    const TScriptRun run = RunScript({"b 010300000001840A 1000", "b 01030200057847 21000", "b 010300000001840A 100000",
                                      "b 018302C0F1 130000", "b 0203000000018439 200000", "b 00060001000399DA 1500000"},
                                     Rtu());
    THvsSniffStats stats;
    for (const TSniffExchange& e : run.Exchanges)
        stats.Add(e);
    const TSniffUnitStats& one = stats.Units().at(1);
    QCOMPARE(one.Requests, uint64_t(2));
    // An exception is an answer too, so it counts in both Answers and Exceptions. The two answers
    // arrive 20 ms and 30 ms after their requests, which makes the shortest and longest turnaround
    // differ.
    QCOMPARE(one.Answers, uint64_t(2));
    QCOMPARE(one.Exceptions, uint64_t(1));
    QCOMPARE(one.Turnarounds, uint64_t(2));
    QVERIFY(one.TurnaroundMinMicros < one.TurnaroundMaxMicros);
    // With two samples the mean is half their sum, rounded up at a half: 10 and 13 would give 12.
    QCOMPARE(one.TurnaroundMeanMicros(), (one.TurnaroundMinMicros + one.TurnaroundMaxMicros + 1) / 2);
    QCOMPARE(stats.Units().at(2).NoAnswer, uint64_t(1));
    QCOMPARE(stats.Units().at(0).Broadcasts, uint64_t(1));
    // The broadcast counts as a request as well: 2 for unit 1, 1 for unit 2 and 1 for unit 0.
    QCOMPARE(stats.Total().Requests, uint64_t(4));
}

void TstSniff::texts()
{
    const TScriptRun run = RunScript({"b 010300000001840A 1000", "b 01030200057847 21000"}, Rtu());
    QCOMPARE(int(run.Exchanges.size()), 1);
    TSniffClockAnchor anchor;
    // The anchor ties one moment of the capture clock to one of the wall clock; other times are
    // placed by their distance from it.
    anchor.MonotonicMicros = -1000000;
    anchor.WallMicros = 1798934400000000;   // 2027-01-03T00:00:00Z
    const std::string json = SniffExchangeJson(run.Exchanges[0], anchor);
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
    QVERIFY2(!o.isEmpty(), json.c_str());
    QCOMPARE(o["unit"].toInt(), 1);
    QCOMPARE(o["function"].toInt(), 3);
    QCOMPARE(o["request"].toString(), QString("010300000001840A"));
    QCOMPARE(o["response"].toString(), QString("01030200057847"));
    QCOMPARE(o["status"].toString(), QString("valid"));
    QVERIFY(o["flags"].isArray());
    QVERIFY(o["turnaround_ms"].isDouble());
    // The batch arrives at 1000 and its 8 characters take 4584 us, so the request began near
    // -3584, about 996416 us after the anchor. The second is therefore still 00, and the fraction
    // is left out of the comparison.
    QCOMPARE(o["time"].toString().left(20), QString("2027-01-03T00:00:00."));
    const QString csv = QString::fromStdString(SniffExchangeCsv(run.Exchanges[0], anchor));
    // This splits at each comma, quoted or not, so it holds only while no field of this exchange
    // contains one.
    QCOMPARE(csv.split(',').size(), QString::fromStdString(SniffCsvHeader()).split(',').size());
    QVERIFY(QString::fromStdString(SniffExchangeTrace(run.Exchanges[0], anchor)).contains("Read Holding Registers"));
    QCOMPARE(QString::fromStdString(SniffFlagsText(sfChecksumOnly | sfApproximate)),
             QString("framed by checksum only,approximate"));
}

// No application object is created, which suffices because the tests need no event loop. The moc
// include below is required because the Q_OBJECT class is declared in a .cpp file.
QTEST_APPLESS_MAIN(TstSniff)
#include "tst_sniff.moc"
