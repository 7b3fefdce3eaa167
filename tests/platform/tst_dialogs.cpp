// The save dialog on the real QFileDialog: the extension added to a bare name follows the file
// type the operator picks, and the answer reports that type's index.
#include "HvsDialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

class TestDialogs : public QObject {
    Q_OBJECT

private slots:
    void suffixOfFilter_data();
    void suffixOfFilter();
    void bareNameTakesTheChosenTypesExtension_data();
    void bareNameTakesTheChosenTypesExtension();
};

void TestDialogs::suffixOfFilter_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("suffix");
    // clang-format off
    QTest::newRow("rtf") << "RTF File (*.rtf)" << "rtf";
    QTest::newRow("txt") << "Text File (*.txt)" << "txt";
    QTest::newRow("first of several") << "Logs (*.log *.txt)" << "log";
    QTest::newRow("any file") << "All Files (*)" << "";
    // clang-format on
}

void TestDialogs::suffixOfFilter()
{
    QFETCH(QString, filter);
    QFETCH(QString, suffix);
    QCOMPARE(Dialogs::SuffixOfFilter(filter), suffix);
}

void TestDialogs::bareNameTakesTheChosenTypesExtension_data()
{
    QTest::addColumn<int>("startIndex");
    QTest::addColumn<int>("pickIndex");   // -1: leave the type as it starts
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("answerIndex");
    QTest::newRow("RTF as it starts") << 1 << -1 << "mylog.rtf" << 1;
    QTest::newRow("Text picked") << 1 << 1 << "mylog.txt" << 2;
    QTest::newRow("Text as it starts") << 2 << -1 << "mylog.txt" << 2;
    QTest::newRow("back to RTF") << 2 << 0 << "mylog.rtf" << 1;
}

void TestDialogs::bareNameTakesTheChosenTypesExtension()
{
    QFETCH(int, startIndex);
    QFETCH(int, pickIndex);
    QFETCH(QString, expected);
    QFETCH(int, answerIndex);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    bool driven = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!types || !name)
            return dialog->reject();
        if (pickIndex >= 0) {   // as the operator's pick: the combo reports it as activated
            types->setCurrentIndex(pickIndex);
            emit types->activated(pickIndex);
            emit types->textActivated(types->itemText(pickIndex));
        }
        name->setText(QStringLiteral("mylog"));
        driven = true;
        QMetaObject::invokeMethod(dialog, "accept");
    });
    Dialogs::SaveRequest request;
    request.Title = QStringLiteral("Save Log File");
    request.Filter = QStringLiteral("RTF File|*.rtf|Text File|*.txt");
    request.FilterIndex = startIndex;
    request.DefaultExt = QStringLiteral("rtf");
    request.InitialDir = dir.path();
    const Dialogs::SaveAnswer answer = Dialogs::SaveFile(nullptr, request);
    QVERIFY(driven);
    QVERIFY(answer.Accepted);
    QCOMPARE(QFileInfo(answer.FileName).fileName(), expected);
    QCOMPARE(answer.FilterIndex, answerIndex);
}

QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
