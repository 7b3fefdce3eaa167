// The read table's Format choice: the default display unchanged, typed values over their boxes,
// the tooltips, the two copy buttons in a typed format, and the choice kept with the settings.
#include "ConsoleFixture.h"

#include "HvsModbusValues.h"
#include "HvsRichViewLog.h"
#include "HvsUiHelper.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHelpEvent>
#include <QLineEdit>
#include <QtTest>

#include <vector>

using namespace consolefixture;

Q_DECLARE_METATYPE(std::vector<uint16_t>)

namespace {

int FormatIndex(THvsValueType t) { return int(t) + 1; }

std::vector<QString> LogTexts(const TSerialSetup& w)
{
    std::vector<QString> out;
    for (const TLogItem& item : w.CommunicationLog->Items()) {
        if (item.ParaStart || out.empty())
            out.emplace_back();
        if (item.IsText())
            out.back() += item.Text;
    }
    return out;
}

// What the read box shows as its tooltip when the pointer rests on it.
QString Tip(TSerialSetup& w, int n)
{
    QLineEdit* box = w.ReadBox(n);
    QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), box->mapToGlobal(QPoint(2, 2)));
    QCoreApplication::sendEvent(box, &help);
    return box->toolTip();
}

}   // namespace

class TestReadFormat : public QObject {
    Q_OBJECT

private slots:
    void init();
    void defaultIsTheSixteenBitDisplay();
    void typedBoxes_data();
    void typedBoxes();
    void toolTips();
    // A typed value's box takes the width of its registers' boxes, so its text shows whole.
    void typedValueShowsWhole_data();
    void typedValueShowsWhole();
    void copyToLogShowsValues();
    void copyToWriteTableGivesWords();
    void storedWithTheSettings();
};

void TestReadFormat::init() { ClearProfile(); }

void TestReadFormat::defaultIsTheSixteenBitDisplay()
{
    auto w = OpenWindow();
    QCOMPARE(w->ReadFormat->currentIndex(), 0);
    QCOMPARE(w->ReadFormat->currentText(), QStringLiteral("16-bit words"));
    QCOMPARE(w->ReadOrder->currentText(), QStringLiteral("ABCD"));
    QCOMPARE(w->ReadFormat->count(), 1 + ValueTypeCount);
    const std::vector<uint16_t> v = {0x3F80, 0x0000, 10};
    w->ReadHexView->setChecked(true);
    w->ShowReadValues(v, 3);
    QCOMPARE(w->ReadBox(1)->text(), QStringLiteral("3F80h"));
    QCOMPARE(w->ReadBox(2)->text(), QStringLiteral("0000h"));
    QCOMPARE(w->ReadBox(3)->text(), QStringLiteral("000Ah"));
    QCOMPARE(w->ReadBox(4)->text(), QStringLiteral("-"));
    w->ReadHexView->setChecked(false);
    w->ShowReadValues(v, 3);
    QCOMPARE(w->ReadBox(3)->text(), QStringLiteral("10d"));
    CloseWindow(w);
    // Nothing stored under the new names while the default stands.
    QVERIFY(!StoredNames().contains(QStringLiteral("READ_FORMAT")));
    QVERIFY(!StoredNames().contains(QStringLiteral("READ_ORDER")));
}

void TestReadFormat::typedBoxes_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("order");
    QTest::addColumn<std::vector<uint16_t>>("words");
    QTest::addColumn<QStringList>("boxes");
    const QString part = QStringLiteral("\u2190");
    // Five registers: whole values first, a word left over shown as a 16-bit word.
    QTest::newRow("f32 ABCD") << int(vtF32) << int(woABCD) << std::vector<uint16_t>{0x3F80, 0, 0x4060, 0, 0xBFA0}
                              << QStringList{"1", part, "3.5", part, "BFA0h", "-"};
    QTest::newRow("f32 CDAB") << int(vtF32) << int(woCDAB) << std::vector<uint16_t>{0, 0x3F80, 0, 0x7FC0, 1}
                              << QStringList{"1", part, "NaN", part, "0001h", "-"};
    QTest::newRow("s16") << int(vtS16) << int(woABCD) << std::vector<uint16_t>{0xFFFB, 5, 0x8000, 0, 0}
                         << QStringList{"-5", "5", "-32768", "0", "0", "-"};
    QTest::newRow("u64") << int(vtU64) << int(woABCD) << std::vector<uint16_t>{0, 0, 1, 0, 7}
                         << QStringList{"65536", part, part, part, "0007h", "-"};
    QTest::newRow("ascii") << int(vtAscii) << int(woABCD)
                           << std::vector<uint16_t>{0x4869, 0x2100, 0x4142, 0x4344, 0x4546}
                           << QStringList{"Hi", "!\\x00", "AB", "CD", "EF", "-"};
    QTest::newRow("bin") << int(vtBin) << int(woABCD) << std::vector<uint16_t>{5, 0, 0, 0, 0xFFFF}
                         << QStringList{"0000000000000101", "0000000000000000", "0000000000000000",
                                        "0000000000000000", "1111111111111111", "-"};
    // The byte-swapping orders show hex and bin as they read u16: the register A100h is 00A1h.
    QTest::newRow("hex BADC") << int(vtHex) << int(woBADC) << std::vector<uint16_t>{0xA100, 0x3412, 0, 0, 0xFF00}
                              << QStringList{"00A1h", "1234h", "0000h", "0000h", "00FFh", "-"};
    QTest::newRow("bin DCBA") << int(vtBin) << int(woDCBA) << std::vector<uint16_t>{0x0500, 0, 0, 0, 0x0080}
                              << QStringList{"0000000000000101", "0000000000000000", "0000000000000000",
                                             "0000000000000000", "1000000000000000", "-"};
    QTest::newRow("u16 BADC") << int(vtU16) << int(woBADC) << std::vector<uint16_t>{0xA100, 0, 0, 0, 1}
                              << QStringList{"161", "0", "0", "0", "256", "-"};
}

void TestReadFormat::typedBoxes()
{
    QFETCH(int, type);
    QFETCH(int, order);
    QFETCH(std::vector<uint16_t>, words);
    QFETCH(QStringList, boxes);
    auto w = OpenWindow();
    w->ReadHexView->setChecked(true);
    w->ReadFormat->setCurrentIndex(FormatIndex(THvsValueType(type)));
    w->ReadOrder->setCurrentIndex(order);
    w->ShowReadValues(words, int(words.size()));
    for (int n = 1; n <= boxes.size(); ++n)
        QCOMPARE(w->ReadBox(n)->text(), boxes[n - 1]);
    // The colours stay those of the count.
    QCOMPARE(EditDisabledColor(w->ReadBox(2)), EditDisabledColor(w->CopyRegisterActive1));
    QCOMPARE(EditDisabledColor(w->ReadBox(6)), EditDisabledColor(w->CopyRegister1));
    // A failed read shows "Error" whatever the format.
    w->ShowReadError(3);
    QCOMPARE(w->ReadBox(2)->text(), QStringLiteral("Error"));
}

void TestReadFormat::typedValueShowsWhole_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<std::vector<uint16_t>>("words");
    QTest::addColumn<QString>("text");
    // 5.9029233e-28 as f32 is 123B1234h.
    QTest::newRow("f32 123B1234") << int(vtF32) << std::vector<uint16_t>{0x123B, 0x1234}
                                  << QStringLiteral("5.9029233e-28");
    QTest::newRow("u64 max") << int(vtU64) << std::vector<uint16_t>{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}
                             << QStringLiteral("18446744073709551615");
}

void TestReadFormat::typedValueShowsWhole()
{
    QFETCH(int, type);
    QFETCH(std::vector<uint16_t>, words);
    QFETCH(QString, text);
    auto w = OpenWindow();
    const int oneBox = w->ReadBox(1)->width();
    w->ReadFormat->setCurrentIndex(FormatIndex(THvsValueType(type)));
    w->ShowReadValues(words, int(words.size()));
    QLineEdit* box = w->ReadBox(1);
    QCOMPARE(box->text(), text);
    // The text fits inside the frame and its margins, and the box lies over the boxes it stands for.
    QVERIFY2(box->fontMetrics().horizontalAdvance(text) <= box->width() - 8, qPrintable(QString::number(box->width())));
    QCOMPARE(w->ReadBox(2)->text(), QStringLiteral("\u2190"));
    QCOMPARE(w->ReadBox(2)->width(), oneBox);
    // The default display gives every box its own width back.
    w->ReadFormat->setCurrentIndex(0);
    w->ShowReadValues(words, int(words.size()));
    QCOMPARE(box->width(), oneBox);
    CloseWindow(w);
}

void TestReadFormat::toolTips()
{
    auto w = OpenWindow();
    w->MainReg->setText(QStringLiteral("100"));
    w->ReadFormat->setCurrentIndex(FormatIndex(vtF64));
    const std::vector<uint16_t> pi = {0x4009, 0x21FB, 0x5444, 0x2D18, 0x0041};
    w->ShowReadValues(pi, 5);
    // The value does not fit the box; the box holds it whole, and so does the tooltip.
    QCOMPARE(w->ReadBox(1)->text(), QStringLiteral("3.141592653589793"));
    const QString first = Tip(*w, 1);
    QVERIFY2(first.contains(QStringLiteral("Register 100 (base 0), 101 (base 1), 40101")), qPrintable(first));
    QVERIFY2(first.contains(QStringLiteral("u16 16393, s16 16393, hex 4009h, bin 0100000000001001")),
             qPrintable(first));
    QVERIFY2(first.contains(QStringLiteral("f64 ABCD over boxes 1..4: 3.141592653589793")), qPrintable(first));
    const QString third = Tip(*w, 3);
    QVERIFY2(third.contains(QStringLiteral("Register 102 (base 0), 103 (base 1), 40103")), qPrintable(third));
    QVERIFY2(third.contains(QStringLiteral("hex 5444h")), qPrintable(third));
    QVERIFY2(third.contains(QStringLiteral("Part of the f64 ABCD value in box 1")), qPrintable(third));
    const QString fifth = Tip(*w, 5);
    QVERIFY2(fifth.contains(QStringLiteral("s16 65, hex 0041h")) && fifth.contains(QStringLiteral("ascii \"\\x00A\"")),
             qPrintable(fifth));
    QVERIFY(Tip(*w, 6).isEmpty());
    // The default format has tooltips too.
    w->ReadFormat->setCurrentIndex(0);
    w->MainReg->setText(QStringLiteral("65535"));
    w->ShowReadValues(std::vector<uint16_t>{0xFFFB}, 1);
    const QString tip = Tip(*w, 1);
    QVERIFY2(tip.contains(QStringLiteral("Register 65535 (base 0), 65536 (base 1), 465536")), qPrintable(tip));
    QVERIFY2(tip.contains(QStringLiteral("u16 65531, s16 -5, hex FFFBh, bin 1111111111111011")), qPrintable(tip));
    w->ShowReadError(1);
    QVERIFY(!Tip(*w, 1).contains(QStringLiteral("u16")));
    // Read Holding Registers sent as function 4 reads input registers: 3xxxx references.
    w->ReadMultipleFunction->setText(QStringLiteral("4"));
    w->MainReg->setText(QStringLiteral("0"));
    w->ShowReadValues(std::vector<uint16_t>{1}, 1);
    QVERIFY2(Tip(*w, 1).contains(QStringLiteral("Register 0 (base 0), 1 (base 1), 30001")), qPrintable(Tip(*w, 1)));
}

void TestReadFormat::copyToLogShowsValues()
{
    auto w = OpenWindow();
    w->ReadFormat->setCurrentIndex(FormatIndex(vtF32));
    w->ShowReadValues(std::vector<uint16_t>{0x4060, 0, 0x7F7F, 0xFFFF}, 4);
    const std::size_t from = LogTexts(*w).size();
    w->CopyToLogClick();
    const std::vector<QString> lines = LogTexts(*w);
    QCOMPARE(lines.size() - from, std::size_t(10));
    QVERIFY2(lines[from + 1].startsWith(QStringLiteral("[001:3.5][002:\u2190][003:3.4028235e+38][004:\u2190][005:-]")),
             qPrintable(lines[from + 1]));
}

void TestReadFormat::copyToWriteTableGivesWords()
{
    auto w = OpenWindow();
    w->ReadHexView->setChecked(false);
    w->ReadFormat->setCurrentIndex(FormatIndex(vtF32));
    w->ShowReadValues(std::vector<uint16_t>{0x4060, 0, 0xBFA0}, 3);
    w->CopyBtnClick();
    // The words read, in the write table's form: writing them back writes the same values.
    QCOMPARE(w->WriteBox(1)->text(), QStringLiteral("4060h"));
    QCOMPARE(w->WriteBox(2)->text(), QStringLiteral("0h"));
    QCOMPARE(w->WriteBox(3)->text(), QStringLiteral("BFA0h"));
    QCOMPARE(w->WriteBox(4)->text(), QStringLiteral("0"));
    QCOMPARE(w->FieldValue(w->WriteBox(1), fiRegWriteData), qint64(0x4060));
    // After a failed read nothing of the old values is copied.
    w->ShowReadError(3);
    w->CopyBtnClick();
    QCOMPARE(w->WriteBox(1)->text(), QStringLiteral("0"));
}

void TestReadFormat::storedWithTheSettings()
{
    auto w = OpenWindow();
    w->ReadFormat->setCurrentIndex(FormatIndex(vtS32));
    w->ReadOrder->setCurrentIndex(int(woDCBA));
    CloseWindow(w);
    QCOMPARE(Stored(QStringLiteral("READ_FORMAT")), QStringLiteral("s32"));
    QCOMPARE(Stored(QStringLiteral("READ_ORDER")), QStringLiteral("DCBA"));
    w = OpenWindow();
    QCOMPARE(w->ReadFormat->currentText(), QStringLiteral("s32"));
    QCOMPARE(w->ReadOrder->currentText(), QStringLiteral("DCBA"));
    // Back to the default: stored as such, since the profile had the values.
    w->ReadFormat->setCurrentIndex(0);
    w->ReadOrder->setCurrentIndex(0);
    CloseWindow(w);
    QCOMPARE(Stored(QStringLiteral("READ_FORMAT")), QString());
    // A value no build wrote reads as the default.
    Store(QStringLiteral("READ_FORMAT"), QStringLiteral("f128"));
    Store(QStringLiteral("READ_ORDER"), QStringLiteral("ZYXW"));
    w = OpenWindow();
    QCOMPARE(w->ReadFormat->currentIndex(), 0);
    QCOMPARE(w->ReadOrder->currentIndex(), 0);
    CloseWindow(w);
}

QTEST_MAIN(TestReadFormat)
#include "tst_read_format.moc"
