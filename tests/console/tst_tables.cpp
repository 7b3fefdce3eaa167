// The register tables: counts and colours, values and errors of a read, the write boxes, and
// the two copy buttons.
#include "ConsoleFixture.h"

#include "HvsUiHelper.h"

#include <QtTest>

#include <array>

using namespace consolefixture;

// Checks how the register boxes take on counts, values and errors, and how their contents travel
// on to the write boxes and the log. Each test builds a Console of its own and works on the window
// behind it, so no state passes from one test or data row to the next. The handlers are called
// directly instead of through events, and the results are read back from the texts, colours and
// log lines.
class TestTables : public QObject {
    Q_OBJECT

private slots:
    void readCountColours_data();
    void readCountColours();
    void writeCountColours();
    void readValuesAndErrors();
    void copyToWriteTable_data();
    void copyToWriteTable();
    void copyToLog();
    void dataValueExitValidates();
};

void TestTables::readCountColours_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("canonical");
    QTest::addColumn<int>("count");
    // clang-format off
    QTest::newRow("125") << "125" << "125" << 125;
    QTest::newRow("1") << "1" << "1" << 1;
    QTest::newRow("0 becomes 1") << "0" << "1" << 1;
    QTest::newRow("200 becomes 125") << "200" << "125" << 125;
    QTest::newRow("hexadecimal 10") << "a" << "Ah" << 10;
    // clang-format on
}

// Leaving the count field rewrites its text, stores the number in ReadCount and recolours the
// boxes. With a count of 10, boxes 1 to 10 take the active colour and 11 to 125 the other one.
void TestTables::readCountColours()
{
    QFETCH(QString, text);
    QFETCH(QString, canonical);
    QFETCH(int, count);
    Console c;
    c->TotalRead->setText(text);
    c->TotalReadExit();
    QCOMPARE(c->TotalRead->text(), canonical);
    QCOMPARE(int(c->ReadCount), count);
    // Two sample widgets supply the reference colours. The disabled palette is read because the
    // read boxes are shown disabled.
    const QColor yellow = EditDisabledColor(c->CopyRegisterActive1);
    const QColor beyond = EditDisabledColor(c->CopyRegister1);
    QCOMPARE(beyond, QColor(217, 236, 253));
    for (int n = 1; n <= ReadBoxCount; ++n)
        QCOMPARE(EditDisabledColor(c->ReadBox(n)), n <= count ? yellow : beyond);
}

void TestTables::writeCountColours()
{
    Console c;
    c->TotalWrite->setText(QStringLiteral("124"));
    c->TotalWriteExit();
    QCOMPARE(c->TotalWrite->text(), QStringLiteral("123"));
    QCOMPARE(int(c->WriteCount), 123);
    // Going down from 123 to 3 shows that boxes 4 to 123 lose the active colour again, not only
    // that the first three gain it.
    c->TotalWrite->setText(QStringLiteral("3"));
    c->TotalWriteExit();
    for (int n = 1; n <= WriteBoxCount; ++n)
        QCOMPARE(EditColor(c->WriteBox(n)), n <= 3 ? EditColor(c->CopyRegisterActive2) : EditColor(c->CopyRegister2));
}

// Hexadecimal values are padded to four digits, decimal ones are not padded and end in d. Boxes
// past the given count show a dash, up to the last one.
void TestTables::readValuesAndErrors()
{
    Console c;
    c->ReadHexView->setChecked(true);
    const std::array<uint16_t, 3> values{0, 255, 65535};
    c->ShowReadValues(values, 3);
    QCOMPARE(c->ReadBox(1)->text(), QStringLiteral("0000h"));
    QCOMPARE(c->ReadBox(2)->text(), QStringLiteral("00FFh"));
    QCOMPARE(c->ReadBox(3)->text(), QStringLiteral("FFFFh"));
    QCOMPARE(c->ReadBox(4)->text(), QStringLiteral("-"));
    QCOMPARE(c->ReadBox(125)->text(), QStringLiteral("-"));
    QCOMPARE(EditDisabledColor(c->ReadBox(4)), EditDisabledColor(c->CopyRegister1));
    c->ReadHexView->setChecked(false);
    // The values are shown a second time so that the texts are built in the decimal view.
    c->ShowReadValues(values, 3);
    QCOMPARE(c->ReadBox(2)->text(), QStringLiteral("255d"));
    QCOMPARE(c->ReadBox(3)->text(), QStringLiteral("65535d"));

    // A failed read after a good one: the values are gone, the boxes red.
    c->ShowReadError(2);
    // The error covers the two requested boxes only. Box 3 still held 65535d from the read before
    // and must fall back to the dash.
    QCOMPARE(c->ReadBox(1)->text(), QStringLiteral("Error"));
    QCOMPARE(c->ReadBox(2)->text(), QStringLiteral("Error"));
    QCOMPARE(c->ReadBox(3)->text(), QStringLiteral("-"));
    QCOMPARE(EditDisabledColor(c->ReadBox(1)), QColor(Qt::red));
    QVERIFY(!c->ReadBox(1)->isEnabled());
}

// The text cannot be copied as it stands, because a write box would misread it: 10d would count as
// hexadecimal 10Dh, or 269, and Error as Eh, or 14. So the d is removed, leading zeros go while
// the h stays, and a dash or an error becomes 0.
void TestTables::copyToWriteTable_data()
{
    QTest::addColumn<QString>("readText");
    QTest::addColumn<QString>("writeText");
    QTest::addColumn<int>("value");
    // clang-format off
    QTest::newRow("000Ah") << "000Ah" << "Ah" << 10;
    QTest::newRow("10d") << "10d" << "10" << 10;
    QTest::newRow("FFFFh") << "FFFFh" << "FFFFh" << 65535;
    QTest::newRow("65535d") << "65535d" << "65535" << 65535;
    QTest::newRow("0000h") << "0000h" << "0h" << 0;
    QTest::newRow("-") << "-" << "0" << 0;
    QTest::newRow("Error") << "Error" << "0" << 0;
    // clang-format on
}

void TestTables::copyToWriteTable()
{
    QFETCH(QString, readText);
    QFETCH(QString, writeText);
    QFETCH(int, value);
    Console c;
    // Boxes 1 and 123 are the two ends of the write table; box 124 checks that the copy stops
    // there.
    c->ReadBox(1)->setText(readText);
    c->ReadBox(123)->setText(readText);
    c->ReadBox(124)->setText(QStringLiteral("1234h"));   // no counterpart
    c->CopyBtnClick();
    QCOMPARE(c->WriteBox(1)->text(), writeText);
    QCOMPARE(c->WriteBox(123)->text(), writeText);
    QCOMPARE(c->FieldValue(c->WriteBox(1), fiRegWriteData), qint64(value));
    // The copied text is already canonical: leaving the box keeps it.
    c->DataValueExit(c->WriteBox(1));
    QCOMPARE(c->WriteBox(1)->text(), writeText);
}

// The 125 boxes are logged sixteen to a row: seven full rows make 112, and the eighth holds the
// remaining 13, starting at box 113. With the start and end lines that makes ten.
void TestTables::copyToLog()
{
    Console c;
    c->ReadHexView->setChecked(true);
    std::array<uint16_t, 20> values{};
    // Steps of 16 give each box its own text: box 2 shows 0010h and box 17, the first of the
    // second row, 0100h.
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = uint16_t(i * 16);
    c->ShowReadValues(values, 20);
    // Set by hand, to show that the log takes the text of the box and not a stored value.
    c->ReadBox(125)->setText(QStringLiteral("Error"));
    // The log already has lines from opening the window, so only those added after this point are
    // compared.
    const int from = int(LogLines(*c).size());
    c->CopyToLogClick();
    const QList<LogLine> lines = LogLines(*c).mid(from);
    QCOMPARE(lines.size(), 10);
    QCOMPARE(Unstamped(lines[0].Text), QStringLiteral("-> Start Data Block Read Registers"));
    // The two differ only if there was a stamp to remove. The data rows below are compared
    // unstripped, so they carry none.
    QVERIFY(lines[0].Text != Unstamped(lines[0].Text));
    QCOMPARE(lines[0].Style, lsCourierBlack);
    QCOMPARE(Unstamped(lines[9].Text), QStringLiteral("-> End Data Block Read Registers"));
    QCOMPARE(lines[9].Style, lsCourierBlack);
    QString row1;
    for (int n = 1; n <= 16; ++n)
        row1 += QStringLiteral("[%1:%2]").arg(n, 3, 10, QLatin1Char('0')).arg(c->ReadBox(n)->text());
    QCOMPARE(lines[1].Text, row1);
    QVERIFY(lines[1].Text.startsWith(QStringLiteral("[001:0000h][002:0010h]")));
    for (int r = 1; r <= 8; ++r) {
        QCOMPARE(lines[r].Style, lsCourierBlue);
        QCOMPARE(int(lines[r].Text.count(u'[')), r < 8 ? 16 : 13);
    }
    QVERIFY(lines[2].Text.startsWith(QStringLiteral("[017:0100h][018:0110h][019:0120h][020:0130h][021:-]")));
    QVERIFY(lines[8].Text.startsWith(QStringLiteral("[113:-]")));
    QVERIFY(lines[8].Text.endsWith(QStringLiteral("[125:Error]")));
}

void TestTables::dataValueExitValidates()
{
    Console c;
    c->WriteBox(7)->setText(QStringLiteral("99999"));
    c->DataValueExit(c->WriteBox(7));
    QCOMPARE(c->WriteBox(7)->text(), QStringLiteral("65535"));
    c->WriteBox(7)->setText(QStringLiteral("0ffh"));
    c->DataValueExit(c->WriteBox(7));
    QCOMPARE(c->WriteBox(7)->text(), QStringLiteral("FFh"));
    // The handler receives a plain QObject and has to find out for itself whether it is a line
    // edit.
    c->DataValueExit(this);   // not an edit: nothing
}

QTEST_MAIN(TestTables)
#include "tst_tables.moc"
