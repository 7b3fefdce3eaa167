// The monitor table's model and view: a poll signals exactly the cells whose text or colour it
// changed and a poll that changes nothing signals nothing; on the real window against
// wirecheck-device, the view repaints those cells and no others.
#include "HvsQtTransports.h"
#include "LinkService.h"
#include "MonitorTableModel.h"
#include "MonitorWindow.h"
#include "Peers.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QStyledItemDelegate>
#include <QTcpSocket>
#include <QTest>

#include <map>
#include <set>
#include <utility>

using wirecheck::DeviceStartValue;
using WirecheckPeers::DeviceProcess;

using TCells = std::set<std::pair<int, int>>;   // (row, column)
Q_DECLARE_METATYPE(TCells)
using TRowList = QList<int>;

namespace {

// Upper limit for waits on the device process and on sockets. The waits end as soon as their
// condition holds, so the length is felt only when something fails.
constexpr int PeerWaitMs = 30000;

// Fields not set here keep their defaults, and the tests build on that: a count of 125 must give
// 125 rows, so the default type has to take one register per row. TcpPort is left alone too; the
// window test fills it in once the device has chosen its port.
TPollDefinition Holding(uint16_t start, uint16_t count)
{
    TPollDefinition d;
    d.Link.Medium = TMonitorMedium::Tcp;
    d.Link.Host = QStringLiteral("127.0.0.1");
    d.Start = start;
    d.Count = count;
    return d;
}

// The rows' statistics as a monitor keeps them: seen, lowest and highest words, changes.
class TStats {
public:
    // The block must begin at the register d.Start, since RowSpan finds a row's words from that
    // start and the row's address. A row of several registers is taken once, under its first
    // address. The time is passed in instead of read here, so that a test can compare the
    // last-change text exactly.
    void Take(const TPollDefinition& d, const std::vector<uint16_t>& block, const QDateTime& now)
    {
        for (uint16_t a : d.RowAddresses()) {
            const std::span<const uint16_t> span = RowSpan(block, d.Start, a, d.RowType(a));
            const std::vector<uint16_t> words(span.begin(), span.end());
            TRowStats& row = Rows[a];
            // NumericValue can return NaN, as it does for an F32 row with a single word. Both
            // comparisons below are then false and Min and Max stay as they were.
            const double number = NumericValue(words, d.RowType(a), d.Order);
            if (!row.Seen) {
                row.Seen = true;
                row.Min = row.Max = number;
                row.MinWords = row.MaxWords = row.Last = words;
                // The first sight of a row sets its statistics and is no change, which is why
                // Changes still reads 0 after the first poll.
                continue;
            }
            if (number < row.Min) {
                row.Min = number;
                row.MinWords = words;
            }
            if (number > row.Max) {
                row.Max = number;
                row.MaxWords = words;
            }
            // Words are compared, not numbers. Text rows are judged by their content this way, and
            // a NaN, which is unequal to itself, does not count as a change on every poll.
            if (words != row.Last) {
                ++row.Changes;
                row.LastChange = now;
                row.Last = words;
            }
        }
    }
    // Not const, because operator[] adds an empty entry for an address not taken yet. The
    // reference stays valid while later rows are added, as a std::map does not move its elements.
    const TRowStats& Of(uint16_t address) { return Rows[address]; }

private:
    std::map<uint16_t, TRowStats> Rows;
};

// Every cell a batch of dataChanged signals covers.
TCells Covered(const QSignalSpy& spy, int role = Qt::DisplayRole)
{
    TCells cells;
    for (const QList<QVariant>& signal : spy) {
        const QModelIndex from = signal.at(0).toModelIndex();
        const QModelIndex to = signal.at(1).toModelIndex();
        // By Qt's convention an empty role list means that all roles may have changed, so such a
        // signal counts for whichever role is asked about.
        const QList<int> roles = signal.at(2).value<QList<int>>();
        if (!roles.isEmpty() && !roles.contains(role))
            continue;
        // Both corners are inclusive: a signal from (1, 1) to (2, 1) adds two cells. Overlapping
        // signals merge in the set, so a test that cares how many signals came must look at the
        // spy's count as well.
        for (int r = from.row(); r <= to.row(); ++r)
            for (int c = from.column(); c <= to.column(); ++c)
                cells.insert({r, c});
    }
    return cells;
}

// The cells a view's delegate paints.
class TPaintLog : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        Painted.insert({index.row(), index.column()});
        QStyledItemDelegate::paint(painter, option, index);
    }
    // Mutable because paint() is const. Cells pile up here until a test clears the set, so a
    // comparison covers what was painted since the last clear.
    mutable TCells Painted;
};

// Writes single registers of the device with function 6, as another master on the link would.
bool WriteRegisters(quint16 port, const std::map<uint16_t, uint16_t>& values)
{
    // One connection serves all the values, and a request is sent only after the answer to the one
    // before, in address order because the map is sorted. A false return may leave earlier
    // registers already written.
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!s.waitForConnected(PeerWaitMs))
        return false;
    for (const auto& [address, value] : values) {
        // The last four bytes are placeholders, filled in below with the address and then the
        // value, high byte first. Address 6 with value 0x0102 ends the request in 00 06 01 02.
        QByteArray request = QByteArray::fromHex("000100000006010600000000");
        request[8] = char(address >> 8);
        request[9] = char(address);
        request[10] = char(value >> 8);
        request[11] = char(value);
        s.write(request);
        QByteArray answer;
        // TCP may deliver the answer in pieces, so reading goes on to the full 12 bytes. A
        // successful function 6 answer echoes the request; an exception answer is shorter, so the
        // wait runs out and the comparison below fails.
        while (answer.size() < 12 && s.waitForReadyRead(PeerWaitMs))
            answer += s.readAll();
        if (answer != request)
            return false;
    }
    return true;
}

}   // namespace

// The first four tests drive the model alone, with TStats standing in for a monitor's statistics.
// The window test then runs the whole path from device to painted cell, and the last two compare
// images. Every test builds its own model or window, so none depends on what another left behind.
class TstMonitorTable : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void pollSignalsChangedCellsOnly_data();
    void pollSignalsChangedCellsOnly();
    void staleGreysTheValuesOnly();
    void rowTypeRemakesItsRow();
    void aliasEditOnlyInItsColumn();
    void windowRepaintsChangedCells();
    void cellsLookAsTheStylePaintsThem();
    void countersLineLooksAsALabel();
};

// Qt Test calls this once before the first test, so the event pump is in place by the time the
// window test opens a link.
void TstMonitorTable::initTestCase() { InstallQtEventPump(); }

void TstMonitorTable::pollSignalsChangedCellsOnly_data()
{
    QTest::addColumn<TRowList>("up");     // rows whose value goes up by one
    QTest::addColumn<TRowList>("down");   // rows whose value goes down by one
    // The lists hold row numbers, not register addresses. Rows 0 and 124 are the first and last of
    // the 125, so an error at either end of the range shows here.
    QTest::newRow("3 of 125 up, apart") << TRowList{0, 64, 124} << TRowList{};
    QTest::newRow("3 of 125 up, side by side") << TRowList{10, 11, 12} << TRowList{};
    QTest::newRow("3 of 125, two up one down") << TRowList{3, 90} << TRowList{50};
    QTest::newRow("unchanged poll") << TRowList{} << TRowList{};
}

void TstMonitorTable::pollSignalsChangedCellsOnly()
{
    QFETCH(TRowList, up);
    QFETCH(TRowList, down);
    const TPollDefinition d = Holding(100, 125);
    TMonitorTableModel model;
    // The tester listens to the model from here on and fails the test if its signals and its
    // contents contradict each other. It is attached before SetRows so that the change of rows is
    // checked as well.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.SetRows(d);
    QCOMPARE(model.rowCount(), 125);
    TStats stats;
    std::vector<uint16_t> block(125);
    for (std::size_t r = 0; r < block.size(); ++r)
        block[r] = DeviceStartValue(uint32_t(100 + r));
    // The return type is spelled out because a plain lambda would deduce TRowStats and return a
    // copy instead of the reference that Of gives.
    auto of = [&stats](uint16_t a) -> const TRowStats& { return stats.Of(a); };
    const QColor black(Qt::black);
    // This first poll fills the table before the spy exists, so its signals are not counted. It
    // also leaves Min and Max equal in every row, on which the expected cells below rely.
    stats.Take(d, block, QDateTime::currentDateTime());
    model.Show(d, block, of, black);
    QCOMPARE(model.Text(5, mcValue), QString::number(DeviceStartValue(105)));
    QCOMPARE(model.Text(5, mcChanges), QStringLiteral("0"));

    QSignalSpy spy(&model, &QAbstractItemModel::dataChanged);
    for (int r : up)
        ++block[std::size_t(r)];
    for (int r : down)
        --block[std::size_t(r)];
    const QDateTime at = QDateTime::currentDateTime().addSecs(1);
    stats.Take(d, block, at);
    model.Show(d, block, of, black);

    TCells expected;
    // A rise moves the maximum and leaves the minimum: a row going from 10 to 11 shows value 11,
    // maximum 11, minimum still 10 and one change. A fall, in the next loop, moves the minimum
    // instead.
    for (int r : up)
        for (int c : {mcValue, mcMax, mcChanges, mcLastChange})
            expected.insert({r, c});
    for (int r : down)
        for (int c : {mcValue, mcMin, mcChanges, mcLastChange})
            expected.insert({r, c});
    QCOMPARE(Covered(spy), expected);
    // Covered skips signals for other roles, so an empty set alone would not prove silence. The
    // count does.
    if (expected.empty())
        QCOMPARE(spy.count(), 0);
    for (int r : up + down) {
        QCOMPARE(model.Text(r, mcValue), QString::number(block[std::size_t(r)]));
        QCOMPARE(model.Text(r, mcChanges), QStringLiteral("1"));
        QCOMPARE(model.Text(r, mcLastChange), at.toString(QStringLiteral("HH:mm:ss.zzz")));
    }
    for (int r : up)
        QCOMPARE(model.Text(r, mcMax), QString::number(block[std::size_t(r)]));
    for (int r : down)
        QCOMPARE(model.Text(r, mcMin), QString::number(block[std::size_t(r)]));

    // The same values again: nothing is signalled.
    spy.clear();
    // The time is later but the words are equal, so Take leaves LastChange alone and no cell gets
    // a new text.
    stats.Take(d, block, at.addSecs(1));
    model.Show(d, block, of, black);
    QCOMPARE(spy.count(), 0);
}

void TstMonitorTable::staleGreysTheValuesOnly()
{
    const TPollDefinition d = Holding(0, 10);
    TMonitorTableModel model;
    model.SetRows(d);
    TStats stats;
    const std::vector<uint16_t> block(10, 7);
    auto of = [&stats](uint16_t a) -> const TRowStats& { return stats.Of(a); };
    stats.Take(d, block, QDateTime::currentDateTime());
    model.Show(d, block, of, Qt::black);
    QSignalSpy spy(&model, &QAbstractItemModel::dataChanged);
    const QColor grey(0x90, 0x90, 0x90);
    model.Show(d, block, of, grey);
    // Ten rows turn grey in one signal that spans the value column and names the foreground role
    // alone, since no text has changed.
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(2).value<QList<int>>(), QList<int>{Qt::ForegroundRole});
    TCells values;
    for (int r = 0; r < 10; ++r)
        values.insert({r, mcValue});
    QCOMPARE(Covered(spy, Qt::ForegroundRole), values);
    QCOMPARE(model.data(model.index(4, mcValue), Qt::ForegroundRole).value<QBrush>().color(), grey);
    // An invalid variant means the model gives this cell no colour of its own, so the stale colour
    // stays out of the minimum column.
    QVERIFY(!model.data(model.index(4, mcMin), Qt::ForegroundRole).isValid());
    // The same colour again: nothing.
    spy.clear();
    model.Show(d, block, of, grey);
    QCOMPARE(spy.count(), 0);
}

void TstMonitorTable::rowTypeRemakesItsRow()
{
    TPollDefinition d = Holding(0, 6);
    TMonitorTableModel model;
    model.SetRows(d);
    TStats stats;
    std::vector<uint16_t> block{0xFFFF, 2, 3, 4, 5, 6};
    auto of = [&stats](uint16_t a) -> const TRowStats& { return stats.Of(a); };
    stats.Take(d, block, QDateTime::currentDateTime());
    model.Show(d, block, of, Qt::black);
    QCOMPARE(model.Text(0, mcValue), QStringLiteral("65535"));
    QSignalSpy spy(&model, &QAbstractItemModel::dataChanged);
    // RowTypes is keyed by register address; with Start 0 that equals the row number. SetRows is
    // not called again, so Show itself has to notice the new type.
    d.RowTypes[0] = TValueType::S16;
    TStats fresh;   // a row's new type starts its statistics again
    fresh.Take(d, block, QDateTime::currentDateTime());
    model.Show(
        d, block, [&fresh](uint16_t a) -> const TRowStats& { return fresh.Of(a); }, Qt::black);
    // The word 0xFFFF reads 65535 as unsigned and -1 as signed, so value, minimum and maximum
    // change along with the type. Changes stays 0 and the last change stays empty in the fresh
    // statistics, so those two cells must not be signalled.
    QCOMPARE(Covered(spy), (TCells{{0, mcValue}, {0, mcType}, {0, mcMin}, {0, mcMax}}));
    QCOMPARE(model.Text(0, mcValue), QStringLiteral("-1"));
    QCOMPARE(model.Text(0, mcType), QStringLiteral("Signed 16-bit"));
    QCOMPARE(model.Text(0, mcMin), QStringLiteral("-1"));
}

void TstMonitorTable::aliasEditOnlyInItsColumn()
{
    TPollDefinition d = Holding(0, 4);
    d.Aliases[2] = QStringLiteral("flow");
    TMonitorTableModel model;
    model.SetRows(d);
    QCOMPARE(model.Text(2, mcAlias), QStringLiteral("flow"));
    QVERIFY(model.flags(model.index(2, mcAlias)) & Qt::ItemIsEditable);
    QVERIFY(!(model.flags(model.index(2, mcValue)) & Qt::ItemIsEditable));
    QSignalSpy edited(&model, &TMonitorTableModel::AliasEdited);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // This refused edit comes after the spies are set up, so the counts below also prove that it
    // signalled nothing.
    QVERIFY(!model.setData(model.index(2, mcValue), QStringLiteral("9")));
    // The blanks around the text are deliberate: the signal must carry the text exactly as it was
    // entered, untrimmed.
    QVERIFY(model.setData(model.index(1, mcAlias), QStringLiteral(" level ")));
    QCOMPARE(edited.count(), 1);
    QCOMPARE(edited.at(0).at(0).toInt(), 1);
    QCOMPARE(edited.at(0).at(1).toString(), QStringLiteral(" level "));
    QCOMPARE(Covered(changed), (TCells{{1, mcAlias}}));
    // The same text again is no edit.
    QVERIFY(model.setData(model.index(1, mcAlias), QStringLiteral(" level ")));
    // Setting an equal text still returns true, yet AliasEdited is not emitted a second time.
    QCOMPARE(edited.count(), 1);
}

void TstMonitorTable::windowRepaintsChangedCells()
{
    DeviceProcess device;
    // Port 0 lets the system pick a free port, which device.port() returns below, so the test does
    // not collide with a port already in use.
    QVERIFY2(device.start({"--tcp", "127.0.0.1:0"}), qPrintable(device.errorString()));
    TPollDefinition d = Holding(0, 125);
    d.Link.TcpPort = device.port();
    d.ScanMs = 600000;   // polls come only when asked for
    TLinkService links;
    auto* w = new TMonitorWindow(d, links);
    // A view does not take ownership of its delegate, so the table is made its parent. It is
    // installed before show() so that the first painting is logged too.
    auto* log = new TPaintLog(w->Table);
    w->Table->setItemDelegate(log);
    w->resize(1200, 700);   // every column in sight
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    TMonitor* m = w->Monitor();
    QTRY_COMPARE_WITH_TIMEOUT(m->Polls, 1u, PeerWaitMs);
    // Once the first values are painted, the events still pending are run, so that late paints of
    // the first poll do not land in the log after it is cleared.
    QTRY_VERIFY_WITH_TIMEOUT(log->Painted.count({1, mcValue}) == 1, PeerWaitMs);
    QApplication::processEvents();

    // Three registers in sight go up by one, as another master writes them (two side by side:
    // one signal covers both).
    QVERIFY(WriteRegisters(device.port(), {{1, uint16_t(DeviceStartValue(1) + 1)},
                                           {2, uint16_t(DeviceStartValue(2) + 1)},
                                           {6, uint16_t(DeviceStartValue(6) + 1)}}));
    // The registers are already written, but no poll comes before PollNow because of the long scan
    // time. The spy therefore sees the signals of this one poll.
    QSignalSpy spy(w->Model, &QAbstractItemModel::dataChanged);
    log->Painted.clear();
    m->PollNow();
    QTRY_COMPARE_WITH_TIMEOUT(m->Polls, 2u, PeerWaitMs);
    TCells expected;
    for (int r : {1, 2, 6})
        for (int c : {mcValue, mcMax, mcChanges, mcLastChange})
            expected.insert({r, c});
    QCOMPARE(Covered(spy), expected);
    // Painting follows the signals through the event loop, so the first paint is waited for and
    // the rest flushed before the sets are compared. Equality catches cells repainted without need
    // as well as cells missed, for example when a whole row is repainted for one value.
    QTRY_VERIFY_WITH_TIMEOUT(!log->Painted.empty(), PeerWaitMs);
    QApplication::processEvents();
    QCOMPARE(log->Painted, expected);
    QCOMPARE(w->Table->item(2, mcValue)->text(), QString::number(uint16_t(DeviceStartValue(2) + 1)));

    // A poll that changes nothing signals and paints nothing in the table.
    spy.clear();
    log->Painted.clear();
    m->PollNow();
    QTRY_COMPARE_WITH_TIMEOUT(m->Polls, 3u, PeerWaitMs);
    QApplication::processEvents();
    QCOMPARE(spy.count(), 0);
    QCOMPARE(log->Painted, TCells{});
    w->close();
    // The links and the device are locals of this test. Waiting for the count to reach 0 lets the
    // window's link end before they are destroyed.
    QTRY_COMPARE_WITH_TIMEOUT(links.LinkCount(), 0, PeerWaitMs);
}

void TstMonitorTable::cellsLookAsTheStylePaintsThem()
{
    // Every kind of cell: right- and left-aligned, grey (stale) values, a long alias cut off,
    // empty cells, a selected row and the current cell's focus frame.
    TPollDefinition d = Holding(30000, 12);
    d.Aliases[30001] = QStringLiteral("a very long alias that does not fit in its column at all");
    d.Aliases[30003] = QStringLiteral("flow");
    // This row takes registers 30004 and 30005, whose words 0x42F6 and 0xE979 make 123.456 in the
    // ABCD order. Later rows move up by one, so row 5 is address 30006.
    d.RowTypes[30004] = TValueType::F32;
    d.RowTypes[30008] = TValueType::Ascii;
    TMonitorTableModel model;
    model.SetRows(d);
    TStats stats;
    std::vector<uint16_t> block{1, 0xFFFF, 3, 400, 0x42F6, 0xE979, 7, 8, 0x4142, 10, 11};   // the last row is missing
    auto of = [&stats](uint16_t a) -> const TRowStats& { return stats.Of(a); };
    stats.Take(d, block, QDateTime::currentDateTime());
    // The second poll raises address 30002 from 3 to 33, giving that row a minimum unlike its
    // maximum, a change count of 1 and a last-change time to draw.
    block[2] = 33;
    stats.Take(d, block, QDateTime::currentDateTime());
    model.Show(d, block, of, QColor(0x90, 0x90, 0x90));
    // Both pictures come from the same steps on a new view, so the delegate is the one thing that
    // differs. Model and delegates are declared outside the lambda because the view owns neither
    // and they have to outlive it.
    auto shot = [&model](QAbstractItemDelegate* delegate) {
        TMonitorTableView view;
        view.setModel(&model);
        view.setItemDelegate(delegate);
        view.setSelectionBehavior(QAbstractItemView::SelectRows);
        view.verticalHeader()->setVisible(false);
        view.verticalHeader()->setDefaultSectionSize(20);
        view.setColumnWidth(mcAlias, 120);
        view.setColumnWidth(mcValue, 110);
        view.resize(900, 320);
        view.show();
        view.selectRow(3);
        view.setCurrentIndex(model.index(5, mcValue));
        view.setFocus();
        QApplication::processEvents();
        return view.grab().toImage();
    };
    QStyledItemDelegate style;
    TMonitorCellDelegate own;
    const QImage expected = shot(&style);
    const QImage painted = shot(&own);
    QCOMPARE(painted.size(), expected.size());
    if (painted != expected) {
        painted.save(QDir::temp().filePath(QStringLiteral("monitor-cells-own.png")));
        expected.save(QDir::temp().filePath(QStringLiteral("monitor-cells-style.png")));
    }
    QVERIFY2(painted == expected, "the cells differ from the style's (both saved in the temporary folder)");
}

void TstMonitorTable::countersLineLooksAsALabel()
{
    const QString text = QStringLiteral(
        "Valid: 12   Errors: 1   Time-outs: 0   Response min / mean / max: 1.20 / 2.34 / 10.5 ms");
    QWidget window;
    auto* line = new TFixedLine(&window);
    auto* label = new QLabel(text, &window);
    line->Label()->setText(text);
    // The line keeps the height it chose itself, and the plain label gets the same width and
    // height lower in the same window. The two crops compared below are then equal in size and
    // share font and background.
    line->setGeometry(0, 0, 600, line->height());
    label->setGeometry(0, 40, 600, line->height());
    window.resize(620, 80);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(line->height(), QLabel(text).sizeHint().height());
    QCOMPARE(line->Label()->size(), line->size());
    // As the window shows them.
    QCOMPARE(window.grab(line->geometry()).toImage(), window.grab(label->geometry()).toImage());
    // A new text keeps the line's size.
    line->Label()->setText(text + text);
    // Text twice as long must leave the geometry alone, so that updating the counters never moves
    // what is laid out around the line.
    QCOMPARE(line->Label()->size(), line->size());
    QCOMPARE(line->sizeHint().height(), line->height());
}

// The tests show widgets and grab their pictures, so this main creates a full QApplication.
QTEST_MAIN(TstMonitorTable)
#include "tst_monitor_table.moc"
