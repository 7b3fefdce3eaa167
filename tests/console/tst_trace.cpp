// The communication trace: number texts, frame lines and memos, banners, request and header
// lines, the clear and program lines, and the line counter.
#include "ConsoleFixture.h"

#include "VARDRIVE.h"
#include "WindowSteps.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QtTest>

using namespace consolefixture;

// Sends frames and commands through the window's own handlers and checks the lines they add to the
// log, the two memos and the line counter. A Console is built for each test and data row, so
// settings such as the number view start afresh. Log lines are compared by text and style after
// Unstamped has removed the time stamp. Lines that opening the window has already written are
// skipped by counting from a stored position or from the end of the log.
class TestTrace : public QObject {
    Q_OBJECT

private slots:
    void numberTexts_data();
    void numberTexts();
    void frameLinesAndMemos();
    void emptyFrameWritesNothing();
    void banners_data();
    void banners();
    void requestAndHeaderLines_data();
    void requestAndHeaderLines();
    void clearLogAndProgramLines();
    void newestLineFullyInSight();
    void textStyleNames_data();
    void textStyleNames();
};

// Hexadecimal text has a fixed width, two digits for a byte and four for a word, so 255 is FFh or
// 00FFh. Decimal text is not padded and is the same for both.
void TestTrace::numberTexts_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("word");
    QTest::addColumn<QString>("hex");
    QTest::addColumn<QString>("dec");
    // clang-format off
    QTest::newRow("byte 0") << 0 << false << "00h" << "0d";
    QTest::newRow("byte 10") << 10 << false << "0Ah" << "10d";
    QTest::newRow("byte 255") << 255 << false << "FFh" << "255d";
    QTest::newRow("word 0") << 0 << true << "0000h" << "0d";
    QTest::newRow("word 255") << 255 << true << "00FFh" << "255d";
    QTest::newRow("word 65535") << 65535 << true << "FFFFh" << "65535d";
    // clang-format on
}

void TestTrace::numberTexts()
{
    QFETCH(int, value);
    QFETCH(bool, word);
    QFETCH(QString, hex);
    QFETCH(QString, dec);
    QCOMPARE(word ? WordToText(uint16_t(value), true) : ByteToText(uint8_t(value), true), hex);
    QCOMPARE(word ? WordToText(uint16_t(value), false) : ByteToText(uint8_t(value), false), dec);
    // Only bytes occur in frames. There the decimal form is padded to three digits so that the
    // columns line up: 10 becomes [010d], while ByteToText gives 10d. The blank after the bracket
    // is part of the text.
    if (!word) {
        QCOMPARE(FrameByteText(uint8_t(value), true), u'[' + hex + QStringLiteral("] "));
        QCOMPARE(FrameByteText(uint8_t(value), false),
                 u'[' + QString::number(value).rightJustified(3, u'0') + QStringLiteral("d] "));
    }
}

void TestTrace::frameLinesAndMemos()
{
    Console c;
    // The two views are set to opposites on purpose: the memos follow ReadHexView and the log
    // follows LogHexView, so a mix-up of the two would show in the expected texts.
    c->ReadHexView->setChecked(true);
    c->LogHexView->setChecked(false);
    // The length is passed because the frames contain zero bytes, at which a plain string literal
    // would end.
    const std::string sent("\x01\x03\x00\x00\x00\x01\x84\x0A", 8);
    const std::string received("\x01\x03\x02\x00\xFF\xF8\x04", 7);
    // Page 0 keeps the memos hidden while the frames arrive, so their texts have to be caught up
    // later.
    c->ShowRegisterPage(0);
    // This one-byte frame is replaced by the next one in the same direction and must not appear in
    // the memo.
    c->HandleDataOut(std::string("\x09", 1));
    c->HandleDataOut(sent);
    c->HandleDataIn(received);
    // A hidden memo takes its text when it is shown: the last frame of each direction.
    QVERIFY(!c->DataInMemo->isVisible());
    c->ShowRegisterPage(2);
    QVERIFY(c->DataInMemo->isVisible());
    // A frame given to HandleDataOut lands in DataInMemo, and one given to HandleDataIn in
    // DataOutMemo. The expected texts depend on this pairing.
    QCOMPARE(c->DataInMemo->toPlainText(), QStringLiteral("[01h] [03h] [00h] [00h] [00h] [01h] [84h] [0Ah] "));
    QCOMPARE(c->DataOutMemo->toPlainText(), QStringLiteral("[01h] [03h] [02h] [00h] [FFh] [F8h] [04h] "));
    const QList<LogLine> lines = LogLines(*c);
    // The sent frame is the last line but one, marked with -> in blue; the received one follows
    // with <- in black.
    QCOMPARE(Unstamped(lines[lines.size() - 2].Text),
             QStringLiteral("-> [001d] [003d] [000d] [000d] [000d] [001d] [132d] [010d] "));
    QCOMPARE(lines[lines.size() - 2].Style, lsCourierBlue);
    QCOMPARE(Unstamped(lines.last().Text), QStringLiteral("<- [001d] [003d] [002d] [000d] [255d] [248d] [004d] "));
    QCOMPARE(lines.last().Style, lsCourierBlack);
    QCOMPARE(c->LineCounter->text(), QStringLiteral("Lines: ") + QString::number(c->Log.LineCount()));

    // The memos hold only the last frame; a shown memo takes it at once.
    c->HandleDataOut(std::string("\x05", 1));
    QCOMPARE(c->DataInMemo->toPlainText(), QStringLiteral("[05h] "));
    // A memo that appended instead of replacing would have a second block here.
    QCOMPARE(c->DataInMemo->blockCount(), 1);
}

void TestTrace::emptyFrameWritesNothing()
{
    Console c;
    c->ShowRegisterPage(2);
    // DataOutMemo is the one HandleDataIn writes to. The marker text shows that an empty frame
    // does not even clear it.
    c->DataOutMemo->setPlainText(QStringLiteral("keep"));
    const int before = c->Log.LineCount();
    c->HandleDataIn(std::string());
    QCOMPARE(c->Log.LineCount(), before);
    QCOMPARE(c->DataOutMemo->toPlainText(), QStringLiteral("keep"));
    // The same rule holds one level lower: an empty text adds no line, not even a bare time stamp.
    c->LogStampedLine(QString(), lsCourierBlack);
    QCOMPARE(c->Log.LineCount(), before);
}

void TestTrace::banners_data()
{
    QTest::addColumn<bool>("ethernet");
    QTest::newRow("serial") << false;
    QTest::newRow("ethernet") << true;
}

// The Ethernet banner has three lines, the serial one four, because the serial settings need two
// lines between the rules.
void TestTrace::banners()
{
    QFETCH(bool, ethernet);
    Console c;
    if (ethernet) {
        // The third argument is the response delay and the fourth the transmit delay, as the
        // expected line shows. The address and port fields are then overwritten, and 1F6h, which
        // is 502, must appear in the banner as typed.
        c.UseEthernet(502, false, 100, 5);
        c->IpAddr->setText(QStringLiteral("10.1.2.3"));
        c->FixedPort502->setText(QStringLiteral("1F6h"));
    } else {
        c.UseSerial(QStringLiteral("/dev/null"), 1000, 50);
        c->EchoB->setChecked(true);
        c->RTSControl->setChecked(false);
        // The first entry of the list stands for 7 data bits, no parity and 1 stop bit, which the
        // second banner line spells out.
        c->DataFormat->setCurrentIndex(0);
    }
    const int from = int(LogLines(*c).size());
    c->LogSetupBanner();
    const QList<LogLine> lines = LogLines(*c).mid(from);
    QCOMPARE(lines.size(), ethernet ? 3 : 4);
    for (const LogLine& l : lines) {
        QCOMPARE(l.Style, lsCourierBlack);
        QVERIFY(l.Text != Unstamped(l.Text));
    }
    const QString first = Unstamped(lines.first().Text);
    // Title and closing rule have the same width. For Ethernet that is 26 signs, a title of 21
    // characters and 40 signs; for serial it is 27, 19 and 41. Both add up to 87, so a changed
    // title needs new side lengths.
    QCOMPARE(first.size(), 87);
    QCOMPARE(Unstamped(lines.last().Text), QString(87, u'='));
    if (ethernet) {
        QCOMPARE(first, QString(26, u'=') + QStringLiteral("[Ethernet Port Setup]") + QString(40, u'='));
        QCOMPARE(Unstamped(lines[1].Text),
                 QStringLiteral("IP: 10.1.2.3, Port Number: 1F6h, Transmit Delay: 5 ms, Response Delay: 100 ms"));
    } else {
        QCOMPARE(first, QString(27, u'=') + QStringLiteral("[Serial Port Setup]") + QString(41, u'='));
        QCOMPARE(Unstamped(lines[1].Text),
                 QStringLiteral("Com1, Baud Rate: 115200, Data Bits: 7 Bits, Parity: None, Stop Bits: 1 Stop Bit"));
        QCOMPARE(Unstamped(lines[2].Text),
                 QStringLiteral("Echoback: On, RTS Control: Off, Transmit Delay: 50 ms, Response Delay: 1000 ms"));
    }
}

// Address and register follow the log's number view, but the count is printed as its field shows
// it: 2 stays 2 in the hexadecimal view, and a typed a appears as Ah. A count of 1 is left out.
// The header has a blank before the colon of the count and the request line has none.
void TestTrace::requestAndHeaderLines_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("count");
    QTest::addColumn<bool>("hex");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("header");
    QTest::newRow("read 1") << 0 << "1" << true << "Device Address: 11h, Register: 0100h"
                            << "|-> Read Register: 0100h";
    QTest::newRow("read Ah") << 0 << "a" << true << "Device Address: 11h, Register: 0100h, Number of Registers: Ah"
                             << "|-> Read Register: 0100h, Number of Registers : Ah";
    QTest::newRow("read 125 decimal") << 0 << "125" << false
                                      << "Device Address: 17d, Register: 256d, Number of Registers: 125"
                                      << "|-> Read Register: 256d, Number of Registers : 125";
    QTest::newRow("write multiple 2") << 2 << "2" << true
                                      << "Device Address: 11h, Register: 0100h, Number of Registers: 2"
                                      << "|-> Write Register: 0100h, Number of Registers : 2";
    QTest::newRow("write multiple 1") << 2 << "1" << true << "Device Address: 11h, Register: 0100h"
                                      << "|-> Write Register: 0100h";
    // Writing a single register ignores the count field, so the 9 must not appear in either line.
    QTest::newRow("write single") << 1 << "9" << true << "Device Address: 11h, Register: 0100h"
                                  << "|-> Write Register: 0100h";
}

void TestTrace::requestAndHeaderLines()
{
    QFETCH(int, command);
    QFETCH(QString, count);
    QFETCH(bool, hex);
    QFETCH(QString, request);
    QFETCH(QString, header);
    Console c;
    c->LogHexView->setChecked(hex);
    c->TotalRead->setText(count);
    c->TotalWrite->setText(count);
    // The exit handlers must run before the lines are built: they turn the typed text into its
    // canonical form, a into Ah, and set ReadCount and WriteCount, which are used below.
    c->TotalReadExit();
    c->TotalWriteExit();
    // Command 0 reads, 2 writes several registers and 1 writes one. The 0 passed for a single
    // write suppresses the count part, just as a count of 1 does.
    const int n = command == 0 ? c->ReadCount : command == 2 ? c->WriteCount : 0;
    const QString countText = command == 0 ? c->TotalRead->text() : c->TotalWrite->text();
    c->LogLine(WindowSteps::RequestLine(*c, 0x11, 0x100, n, countText), lsCourierBlack, true);
    if (command == 0)
        WindowSteps::LogReadHeader(*c, 0x100);
    else if (command == 2)
        WindowSteps::LogWriteHeader(*c, 0x100);
    else
        WindowSteps::LogWriteSingleHeader(*c, 0x100);
    const QList<LogLine> lines = LogLines(*c);
    // The request line comes first and the header after it, so they are the last two lines,
    // whatever the window logged when it opened.
    QCOMPARE(Unstamped(lines[lines.size() - 2].Text), request);
    QCOMPARE(Unstamped(lines.last().Text), header);
    QCOMPARE(lines.last().Style, lsCourierBlack);
}

// Clearing does not leave the log empty: a line with the program name and version and one with the
// time of clearing are written at once. A new version number has to be changed in the expected
// text too.
void TestTrace::clearLogAndProgramLines()
{
    Console c;
    c->LogLine(QStringLiteral("something"), lsCourierBlack, true);
    c->ClearLogClick();
    QList<LogLine> lines = LogLines(*c);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0].Text, QStringLiteral("Halvard Wirecheck for Modbus Devices, Version: 2.0.6.1"));
    QCOMPARE(lines[0].Style, lsCourierBlue);
    QVERIFY(lines[1].Text.startsWith(QStringLiteral("Clear Log : Start > ")));
    QVERIFY(lines[1].Text.endsWith(u'\t'));
    QCOMPARE(lines[1].Style, lsGrayNormal);
    // The time is read again here, later than the line was written, so only its first six
    // characters are compared; the seconds may have moved on in between.
    QVERIFY(lines[1].Text.contains(TSerialSetup::DateTimeText().left(6)));
    // Local time as the clock shows it, without a time-zone name after the seconds.
    QVERIFY2(
        QRegularExpression(QStringLiteral("\\d\\d(\\s*[AaPp][Mm])?$")).match(TSerialSetup::DateTimeText()).hasMatch(),
        qPrintable(TSerialSetup::DateTimeText()));
    QCOMPARE(c->LineCounter->text(), QStringLiteral("Lines: ") + QString::number(c->Log.LineCount()));

    c->LogEndLines();
    lines = LogLines(*c);
    // The end lines take positions 2 and 3 behind the two lines left by the clearing. The start
    // line therefore has to be found at position 4.
    QVERIFY(lines[2].Text.startsWith(QStringLiteral("End Program: ")));
    QCOMPARE(lines[3].Text, QStringLiteral(" \t"));
    QCOMPARE(lines[3].Style, lsGrayNormal);
    c->LogStartLines();
    QVERIFY(LogLines(*c)[4].Text.startsWith(QStringLiteral("Start Program: ")));
}

void TestTrace::newestLineFullyInSight()
{
    // The window's log follows the end: the newest line stays whole above the horizontal bar
    // that a line wider than the page brings up.
    Console c;
    // The log's page must be the current one, because the scroll bars are checked for real
    // visibility and size.
    c->RegisterDataPanel->setCurrentWidget(c->ctsStp3_Data_Log);
    // Thirty lines are meant to overfill the page, which the check on the vertical maximum below
    // confirms. The line after them has 20 times 17, or 340, characters and brings up the
    // horizontal bar.
    for (int i = 0; i < 30; ++i)
        c->LogStampedLine(QStringLiteral("line %1").arg(i), lsCourierBlack);
    c->LogStampedLine(QStringLiteral("0123456789ABCDEF ").repeated(20), lsCourierBlack);
    THvsLogView* view = c->CommunicationLog;
    // The bar may only appear once events have been processed, so this waits for it. The
    // measurements below make sense only after that, since the bar takes height away from the
    // viewport.
    QTRY_VERIFY(view->horizontalScrollBar()->isVisible());
    QScrollBar* v = view->verticalScrollBar();
    QVERIFY(v->maximum() > 0);
    QCOMPARE(v->value(), v->maximum());
    // Standing at the maximum is not enough, as that maximum could still belong to the taller
    // viewport from before the bar. So the end of the text is computed: a document 500 high,
    // scrolled by 304, ends at 4 + 500 - 304 = 200, and the viewport must be at least that high.
    QVERIFY(4 + view->DocumentHeight() - v->value() <= view->viewport()->height());   // 4: the view's margin
}

void TestTrace::textStyleNames_data()
{
    QTest::addColumn<int>("style");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("name");
    // The indexes are kept in saved logs: the names stand for these numbers, never others.
    QTest::newRow("9 Gray Normal") << int(lsGrayNormal) << 9 << "Gray Normal";
    QTest::newRow("10 CourierBlack") << int(lsCourierBlack) << 10 << "CourierBlack";
    QTest::newRow("11 CourierBlue") << int(lsCourierBlue) << 11 << "CourierBlue";
    QTest::newRow("12 CourierRed") << int(lsCourierRed) << 12 << "CourierRed";
    QTest::newRow("13 Timeout") << int(lsTimeout) << 13 << "Timeout";
    QTest::newRow("14 Register") << int(lsRegister) << 14 << "Register";
}

// Two links are checked: the enum constant still has its fixed number, and the style sheet has the
// expected name at that position. Reordering either the enum or the sheet breaks one of them.
void TestTrace::textStyleNames()
{
    QFETCH(int, style);
    QFETCH(int, index);
    QFETCH(QString, name);
    QCOMPARE(style, index);
    const TLogStyleSheet sheet = RVStyle1Sheet();
    QCOMPARE(sheet.Text(style).StyleName, name);
}

QTEST_MAIN(TestTrace)
#include "tst_trace.moc"
