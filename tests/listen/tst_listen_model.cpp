// The listener's table below the window: a row of each kind of exchange, the ring's bound, the
// filter by unit, function and errors.
#include "HvsModbusSniff.h"
#include "ListenModel.h"

#include <QTest>

namespace {

// fromHex skips characters that are not hex digits, so a typing slip in a test frame shortens it
// without an error.
std::string Bytes(const char* hex) { return QByteArray::fromHex(hex).toStdString(); }

// An exchange as the pairer gives it: RTU frames (the checksum bytes are not read here).
TSniffExchange Exchange(const char* request, const char* answer, TSniffStatus status = ssValid)
{
    TSniffExchange e;
    e.Medium = mdRtu;
    e.Status = status;
    // A null or an empty string means that side was not heard.
    e.HasRequest = request && *request;
    e.HasAnswer = answer && *answer;
    if (e.HasRequest) {
        e.Request.Binary = Bytes(request);
        // Monotonic microseconds: the request starts at 5 s and the answer 10 ms later.
        // timeIsTheRequestsFirstCharacter relies on both values.
        e.Request.FirstMicros = 5000000;
        e.Unit = uint8_t(e.Request.Binary[0]);
        // The mask drops the exception bit, so 0x83 counts as function 3. A frame given here needs
        // at least two bytes, as both are read unchecked.
        e.Function = uint8_t(e.Request.Binary[1]) & 0x7F;
    }
    if (e.HasAnswer) {
        e.Answer.Binary = Bytes(answer);
        e.Answer.FirstMicros = 5010000;
        // The request decides unit and function when there is one; the answer's bytes serve only
        // when it came alone, as the noise rows do.
        if (!e.HasRequest) {
            e.Unit = uint8_t(e.Answer.Binary[0]);
            e.Function = uint8_t(e.Answer.Binary[1]) & 0x7F;
        }
    }
    // A fixed 2.5 ms, not worked out from the two start times above. With one side missing there
    // is no turnaround to give.
    e.TurnaroundMicros = e.HasAnswer && e.HasRequest ? 2500 : SniffNoTime;
    return e;
}

}   // namespace

// The tests build exchanges by hand, turn them into rows with ListenRowOf and read them back
// through the table model or the filter, so no serial line or pairer is needed.
class TstListenModel : public QObject {
    Q_OBJECT

private slots:
    void rowOfAnExchange_data();
    void rowOfAnExchange();
    void timeIsTheRequestsFirstCharacter();
    void theRingKeepsTheNewest();
    void filterByUnitFunctionAndErrors();
    void filterLists_data();
    void filterLists();
};

void TstListenModel::rowOfAnExchange_data()
{
    // An exception of -1 leaves the exchange's code untouched; an address or count of -1 is what a
    // row shows when it has none. The statuses travel as ints and are cast back in the test.
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("exception");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("values");
    QTest::addColumn<QString>("statusText");
    // Address and count come from the request, the values from the answer: 0x1234 is 4660 and
    // 0x123B is 4667.
    QTest::newRow("010300000002C40B") << "010300000002C40B"
                                      << "0103041234123B0000" << int(ssValid) << -1 << 0 << 2 << "4660 4667"
                                      << "valid";
    // Coils are packed lowest bit first: 0x49 gives 1 0 0 1 0 0 1 0, then 0x01 gives the last two,
    // 1 0. The count of 10 cuts off the padding bits.
    QTest::newRow("01010000000A") << "01010000000A0000"
                                  << "01010249010000" << int(ssValid) << -1 << 0 << 10 << "1 0 0 1 0 0 1 0 1 0"
                                  << "valid";
    // This function carries no quantity, so the count is 1. The value FF00 stands for ON.
    QTest::newRow("0105000300FF00") << "01050003FF000000"
                                    << "01050003FF000000" << int(ssValid) << -1 << 3 << 1 << "ON"
                                    << "valid";
    QTest::newRow("010600070063") << "0106000700630000"
                                  << "0106000700630000" << int(ssValid) << -1 << 7 << 1 << "99"
                                  << "valid";
    // The answer to a multiple write repeats only address and count, so the values must come from
    // the request: 0x15, lowest bit first, is 1 0 1 0 1.
    QTest::newRow("010F00000005011A") << "010F000000050115"
                                         "0000"
                                      << "010F000000050000" << int(ssValid) << -1 << 0 << 5 << "1 0 1 0 1"
                                      << "valid";
    QTest::newRow("0110000A0003") << "0110000A000306000100020003"
                                     "0000"
                                  << "0110000A00030000" << int(ssValid) << -1 << 10 << 3 << "1 2 3"
                                  << "valid";
    // The address FFFF must come out as 65535, not as the -1 that marks a missing one. Address and
    // count are still known from the request although the device refused it.
    QTest::newRow("exception 2") << "0103FFFF00020000"
                                 << "018302C0F1" << int(ssException) << 2 << 65535 << 2
                                 << "exception 2 Illegal Data Address"
                                 << "exception 2";
    QTest::newRow("no answer") << "010300000002C40B"
                               << "" << int(ssNoAnswer) << -1 << 0 << 2 << ""
                               << "no answer";
    // The same bytes as the first row, but with a failed checksum the values must not be shown;
    // address and count stay.
    QTest::newRow("checksum") << "010300000002C40B"
                              << "0103041234123B0000" << int(ssChecksum) << -1 << 0 << 2 << ""
                              << "checksum";
    // With no request and no readable frame, the row has no address, count or values.
    QTest::newRow("noise") << ""
                           << "A5A5A5" << int(ssNoise) << -1 << -1 << -1 << ""
                           << "noise";
}

void TstListenModel::rowOfAnExchange()
{
    QFETCH(QString, request);
    QFETCH(QString, answer);
    QFETCH(int, status);
    QFETCH(int, exception);
    QFETCH(int, address);
    QFETCH(int, count);
    QFETCH(QString, values);
    QFETCH(QString, statusText);
    // The toLatin1 temporaries live until this statement ends, and Exchange has copied their bytes
    // by then.
    TSniffExchange e = Exchange(request.toLatin1().constData(), answer.toLatin1().constData(), TSniffStatus(status));
    if (exception >= 0)
        e.ExceptionCode = uint8_t(exception);
    const TListenRow r = ListenRowOf(e, TSniffClockAnchor{});
    QCOMPARE(r.Address, address);
    QCOMPARE(r.Count, count);
    QCOMPARE(ListenValuesText(r), values);
    QCOMPARE(ListenStatusText(r), statusText);
    // Exceptions, missing answers, bad checksums and noise count as errors alike. The errors-only
    // filter is tested on the same notion.
    QCOMPARE(r.IsError(), status != ssValid);
    // Exchange does put a unit into a noise exchange, its first byte 0xA5, but the row must not
    // offer it to the filter.
    QCOMPARE(r.FilterUnit(), status == ssNoise ? -1 : 1);
    TListenTableModel model;
    // The same texts must also come through the model's cells.
    model.Append({r});
    QCOMPARE(model.data(model.index(0, lcValues), Qt::DisplayRole).toString(), values);
    QCOMPARE(model.data(model.index(0, lcStatus), Qt::DisplayRole).toString(), statusText);
    QCOMPARE(model.data(model.index(0, lcTurnaround), Qt::DisplayRole).toString(),
             e.HasAnswer && e.HasRequest ? QStringLiteral("2.5") : QString());
}

void TstListenModel::timeIsTheRequestsFirstCharacter()
{
    TSniffClockAnchor anchor;
    anchor.MonotonicMicros = 1000000;
    // The cast comes first so that the product is worked out in 64 bits; it would overflow an int.
    anchor.WallMicros = int64_t(1798934400) * 1000000;   // 2027-01-03 00:00:00 UTC
    const TListenRow r = ListenRowOf(Exchange("010300000002C40B", "0103041234123B0000"), anchor);
    // The anchor ties 1 s of monotonic time to midnight, so a request at 5 s falls 4 s after it.
    // Taking the answer's start instead would give 10 ms more.
    QCOMPARE(r.TimeUs, anchor.WallMicros + 4000000);
    TListenTableModel model;
    // One hour east of UTC turns 00:00:04 into 01:00:04 on display; the row's own time stays in
    // UTC.
    model.SetUtcOffsetSeconds(3600);
    model.Append({r});
    QCOMPARE(model.data(model.index(0, lcTime), Qt::DisplayRole).toString(), QStringLiteral("01:00:04.000"));
}

void TstListenModel::theRingKeepsTheNewest()
{
    TListenTableModel model;
    model.SetLimit(50);
    std::vector<TListenRow> rows;
    for (int i = 0; i < 80; ++i) {
        TListenRow r = ListenRowOf(Exchange("010300000002C40B", "0103041234123B0000"), TSniffClockAnchor{});
        // The index tells otherwise equal rows apart, so the checks below can see which ones were
        // kept.
        r.Index = uint64_t(i);
        rows.push_back(r);
    }
    model.Append(std::vector<TListenRow>(rows.begin(), rows.begin() + 30));
    QCOMPARE(model.rowCount(), 30);
    // 30 rows and then 50 make 80, so the oldest 30 go and indexes 30 to 79 remain. Total still
    // counts the dropped ones.
    model.Append(std::vector<TListenRow>(rows.begin() + 30, rows.end()));
    QCOMPARE(model.rowCount(), 50);
    QCOMPARE(model.Row(0).Index, uint64_t(30));
    QCOMPARE(model.Row(49).Index, uint64_t(79));
    QCOMPARE(model.Total(), uint64_t(80));
    // More than the ring at once: the newest stay.
    model.Append(std::vector<TListenRow>(rows.begin(), rows.end()));
    QCOMPARE(model.rowCount(), 50);
    QCOMPARE(model.Row(0).Index, uint64_t(30));
    // A smaller limit takes effect at once, without waiting for the next append, and again drops
    // the oldest: 70 to 79 remain.
    model.SetLimit(10);
    QCOMPARE(model.rowCount(), 10);
    QCOMPARE(model.Row(0).Index, uint64_t(70));
    model.Clear();
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.Total(), uint64_t(0));
}

void TstListenModel::filterByUnitFunctionAndErrors()
{
    TListenTableModel model;
    TListenFilterModel filter;
    filter.setSourceModel(&model);
    // Units 1, 2 and 2 with functions 3, 6 and 3, then noise; the last two rows are the errors.
    // The counts below follow from this mix.
    model.Append({ListenRowOf(Exchange("010300000002C40B", "0103041234123B0000"), TSniffClockAnchor{}),
                  ListenRowOf(Exchange("0206000700630000", "0206000700630000"), TSniffClockAnchor{}),
                  ListenRowOf(Exchange("0203000000020000", "", ssNoAnswer), TSniffClockAnchor{}),
                  ListenRowOf(Exchange("", "A5A5", ssNoise), TSniffClockAnchor{})});
    QCOMPARE(filter.rowCount(), 4);
    filter.SetUnits({2});
    QCOMPARE(filter.rowCount(), 2);
    // Filters combine: unit 2 and function 3 together leave only the unanswered request.
    filter.SetFunctions({3});
    QCOMPARE(filter.rowCount(), 1);
    // An empty set means no restriction, not that nothing passes: function 3 alone matches the
    // first and third rows.
    filter.SetUnits({});
    QCOMPARE(filter.rowCount(), 2);
    filter.SetFunctions({});
    filter.SetErrorsOnly(true);
    QCOMPARE(filter.rowCount(), 2);   // the unanswered request and the noise
    filter.SetUnits({1, 2});
    QCOMPARE(filter.rowCount(), 1);   // noise belongs to no unit
}

void TstListenModel::filterLists_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QList<int>>("values");
    // Empty text is valid and gives the empty set, which the filter takes as no restriction.
    QTest::newRow("empty") << "" << true << QList<int>{};
    QTest::newRow("one") << "3" << true << QList<int>{3};
    // Spaces around the commas are allowed, and a range includes both its ends: 5-7 gives 5, 6 and
    // 7.
    QTest::newRow("list and range") << "1, 5-7 ,16" << true << QList<int>{1, 5, 6, 7, 16};
    QTest::newRow("past 255") << "256" << false << QList<int>{};
    QTest::newRow("backwards range") << "7-5" << false << QList<int>{};
    QTest::newRow("words") << "three" << false << QList<int>{};
}

void TstListenModel::filterLists()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QList<int>, values);
    std::set<int> got;
    QCOMPARE(TListenFilterModel::ParseList(text, got), ok);
    // What a refused text leaves in the set is not checked. The set iterates in ascending order,
    // so the expected lists must be written that way.
    if (ok)
        QCOMPARE(QList<int>(got.begin(), got.end()), values);
}

QTEST_GUILESS_MAIN(TstListenModel)
#include "tst_listen_model.moc"
