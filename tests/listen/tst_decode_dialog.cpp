// The Decode Frame dialog on the offscreen platform: a frame typed as hex decoded field by
// field as it is typed, the medium guessed or chosen, the checksum said, text that is no frame
// named, and request or answer chosen by hand.
#include "DecodeFrameDialog.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

// Qt Test runs decodes once for each row of decodes_data. Each test function builds a dialog of
// its own, so no text, medium or direction carries over.
class TstDecodeDialog : public QObject {
    Q_OBJECT

private slots:
    void decodes_data();
    void decodes();
    void decodesWhileTyped();
    void directionChosen();
};

void TstDecodeDialog::decodes_data()
{
    // The medium travels as an int and is cast back in decodes. The row column holds one line
    // expected in the table, as "field|value|bytes"; left empty, it means the text gives no frame.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("medium");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("checksum");
    QTest::addColumn<QString>("row");
    QTest::newRow("01 03 00 00 00 0A C5 CD") << "01 03 00 00 00 0A C5 CD" << int(dmGuess)
                                             << "RTU (guessed): Read Holding Registers request: 10 registers from 0"
                                             << "Checksum correct"
                                             << "Quantity of registers|10 (0x000A)|000A";
    // The byte count 02 makes one register, and the frame ends in 78 48 where its CRC is 78 47.
    // The medium is chosen, so the status lacks "(guessed)"; the fields are still listed despite
    // the wrong checksum.
    QTest::newRow("01030200057848 bad CRC")
        << "01030200057848" << int(dmRtu) << "RTU: Read Holding Registers answer: 1 register"
        << "Checksum wrong"
        << "CRC|7848 (wrong: 0x78 0x47 expected)|7848";
    // The length 0006 counts the six bytes after it: 01 03 00 00 00 01.
    QTest::newRow("000100000006010300000001") << "00 01 00 00 00 06 01 03 00 00 00 01" << int(dmGuess)
                                              << "TCP (guessed): Read Holding Registers request: 1 register from 0"
                                              << "No checksum on TCP"
                                              << "Transaction ID|1 (0x0001)|0001";
    // The LRC is the two's complement of the byte sum: 01 + 03 + 01 = 05, which gives FB.
    QTest::newRow(":010300000001FB") << ":010300000001FB" << int(dmGuess)
                                     << "ASCII (guessed): Read Holding Registers request: 1 register from 0"
                                     << "Checksum correct"
                                     << "LRC|FB (correct)|FB";
    // 0x83 is function 3 with the exception bit 0x80 set; the byte after it is the exception code.
    QTest::newRow("018302C0F1 as RTU over TCP")
        << "018302C0F1" << int(dmRtuOverTcp) << "RTU over TCP: Read Holding Registers exception 2 Illegal Data Address"
        << "Checksum correct"
        << "Exception code|2 Illegal Data Address|02";
    QTest::newRow("01 0G") << "01 0G" << int(dmGuess) << "Not a frame: 'G' is no hex digit."
                           << ""
                           << "";
    QTest::newRow("empty") << "" << int(dmGuess) << "Type or paste a frame as hex digits."
                           << ""
                           << "";
}

void TstDecodeDialog::decodes()
{
    QFETCH(QString, text);
    QFETCH(int, medium);
    QFETCH(QString, status);
    QFETCH(QString, checksum);
    QFETCH(QString, row);
    TDecodeFrameDialog dialog;
    dialog.show();
    dialog.SetMedium(TDecodeMediumChoice(medium));
    dialog.SetFrameText(text);
    QCOMPARE(dialog.StatusText(), status);
    QCOMPARE(dialog.findChild<QLabel*>("DecodeChecksum")->text(), checksum);
    auto* table = dialog.findChild<QTableWidget*>("DecodeFields");
    QCOMPARE(table->rowCount(), int(dialog.Decoded().Fields.size()));
    // Text that is no frame must leave the table without rows, so there are no items to read
    // below.
    if (row.isEmpty()) {
        QCOMPARE(table->rowCount(), 0);
        return;
    }
    QStringList rows;
    for (int r = 0; r < table->rowCount(); ++r)
        rows << table->item(r, dcField)->text() + "|" + table->item(r, dcValue)->text() + "|" +
                    table->item(r, dcBytes)->text();
    QVERIFY2(rows.contains(row), qPrintable(rows.join('\n')));
    // The bytes column, read top to bottom, is the frame.
    QString bytes;
    for (int r = 0; r < table->rowCount(); ++r)
        bytes += table->item(r, dcBytes)->text();
    // Catches a field that is missing, doubled or out of order, which the search for one row above
    // would miss.
    QCOMPARE(bytes, QString::fromStdString(SniffHex(dialog.Decoded().Binary)));
}

void TstDecodeDialog::decodesWhileTyped()
{
    TDecodeFrameDialog dialog;
    dialog.show();
    // The spy must exist before the first key, since it records only what is emitted after it is
    // made.
    QSignalSpy decoded(&dialog, &TDecodeFrameDialog::FrameDecoded);
    auto* input = dialog.findChild<QPlainTextEdit*>("DecodeInput");
    input->setFocus();
    // Fifteen digits leave the last byte, 0A of the CRC 84 0A, half typed; the next key completes
    // the eighth byte.
    QTest::keyClicks(input, "010300000001840");
    QVERIFY(dialog.StatusText().startsWith("Not a frame: an odd number of hex digits"));
    QTest::keyClicks(input, "A");
    QCOMPARE(dialog.StatusText(), QString("RTU (guessed): Read Holding Registers request: 1 register from 0"));
    QVERIFY(dialog.Decoded().ChecksumOk);
    QVERIFY(decoded.count() > 0);
}

void TstDecodeDialog::directionChosen()
{
    TDecodeFrameDialog dialog;
    dialog.show();
    // A Write Single Register answer echoes its request, so these bytes alone cannot tell which it
    // is. The value 0x1234 is 4660.
    dialog.SetFrameText("010600011234D57D");
    QCOMPARE(dialog.StatusText(), QString("RTU (guessed): Write Single Register request or answer: register 1 = 4660"));
    // Picks the answer by its position in the list, so reordering the entries breaks this. The
    // text is not set again: the choice alone must decode it anew.
    dialog.findChild<QComboBox*>("DecodeDirection")->setCurrentIndex(2);
    QCOMPARE(dialog.StatusText(), QString("RTU (guessed): Write Single Register answer: register 1 = 4660"));
    QCOMPARE(int(dialog.Decoded().Direction), int(sdAnswer));
}

QTEST_MAIN(TstDecodeDialog)
#include "tst_decode_dialog.moc"
