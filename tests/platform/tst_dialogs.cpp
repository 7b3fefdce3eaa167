// The save dialog on the real QFileDialog: the extension added to a bare name follows the file
// type the operator picks, and the answer reports that type's index, whether the dialog runs
// modally or is opened without an event loop of its own. The message box and a dialog opened
// that way: the call returns at once and the answer comes when the operator closes it.
#include "HvsDialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// A slot with a _data partner runs once for each row of its table. No operator is needed: a timer
// queued beforehand, a click on the box's own button or a direct accept plays that part on the
// real dialog. The tests of opened dialogs first check that the call came back unanswered, then
// run the event loop until the answer or the deletion arrives. The last slot installs answerers
// through free functions, so they outlive the slot unless cleared, and it clears them at its end.
class TestDialogs : public QObject {
    Q_OBJECT

private slots:
    void suffixOfFilter_data();
    void suffixOfFilter();
    void bareNameTakesTheChosenTypesExtension_data();
    void bareNameTakesTheChosenTypesExtension();
    void openedMessageBoxAnswersLater();
    void openedDialogGoesAfterItsAnswer();
    void answerersAnswerOpenedQuestionsInPlace();
};

void TestDialogs::suffixOfFilter_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("suffix");
    // clang-format off
    QTest::newRow("rtf") << "RTF File (*.rtf)" << "rtf";
    QTest::newRow("txt") << "Text File (*.txt)" << "txt";
    // With several patterns the first one decides: "*.log *.txt" gives log.
    QTest::newRow("first of several") << "Logs (*.log *.txt)" << "log";
    // A bare * names no extension, so there is nothing to add to a name.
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
    // This counts from 0, as the rows of the combo box do, while startIndex and answerIndex count
    // from 1. In "Text picked" the pick 1 is the second type, so the answer reports 2.
    QTest::addColumn<int>("pickIndex");   // -1: leave the type as it starts
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("answerIndex");
    QTest::addColumn<bool>("opened");   // Dialogs::OpenSaveFile rather than SaveFile
    for (bool opened : {false, true}) {
        const char* how = opened ? " (opened)" : "";
        QTest::addRow("RTF as it starts%s", how) << 1 << -1 << "mylog.rtf" << 1 << opened;
        QTest::addRow("Text picked%s", how) << 1 << 1 << "mylog.txt" << 2 << opened;
        QTest::addRow("Text as it starts%s", how) << 2 << -1 << "mylog.txt" << 2 << opened;
        QTest::addRow("back to RTF%s", how) << 2 << 0 << "mylog.rtf" << 1 << opened;
    }
}

void TestDialogs::bareNameTakesTheChosenTypesExtension()
{
    QFETCH(int, startIndex);
    QFETCH(int, pickIndex);
    QFETCH(QString, expected);
    QFETCH(int, answerIndex);
    QFETCH(bool, opened);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    bool driven = false;
    // Queued before the dialog exists, because SaveFile does not return until its dialog closes.
    // The timer fires in whichever event loop runs next: the dialog's own, or that of QTRY_VERIFY
    // for an opened one.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        // Leaves driven false, which the check after the answer reports.
        if (!dialog)
            return;
        auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        // Closing the dialog lets a modal SaveFile return, so a changed widget name ends in a
        // failed check of driven instead of an endless wait.
        if (!types || !name)
            return dialog->reject();
        // setCurrentIndex alone does not emit activated or textActivated, which Qt keeps for a
        // user's choice, so both are emitted by hand.
        if (pickIndex >= 0) {   // as the operator's pick: the combo reports it as activated
            types->setCurrentIndex(pickIndex);
            emit types->activated(pickIndex);
            emit types->textActivated(types->itemText(pickIndex));
        }
        name->setText(QStringLiteral("mylog"));
        driven = true;
        // accept is protected in QFileDialog, so it is called by name through the meta-object.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    Dialogs::SaveRequest request;
    request.Title = QStringLiteral("Save Log File");
    // Label and pattern alternate between the bars, so these four parts are two types: 1 is RTF, 2
    // is Text.
    request.Filter = QStringLiteral("RTF File|*.rtf|Text File|*.txt");
    request.FilterIndex = startIndex;
    // Stays rtf in every row; the rows that expect mylog.txt therefore show that the chosen type
    // outweighs the default extension.
    request.DefaultExt = QStringLiteral("rtf");
    request.InitialDir = dir.path();
    Dialogs::SaveAnswer answer;
    if (opened) {
        bool answered = false;
        Dialogs::OpenSaveFile(nullptr, request, [&](const Dialogs::SaveAnswer& a) {
            answer = a;
            answered = true;
        });
        QVERIFY(!answered);   // the call has returned; the dialog is open
        // Runs the event loop, and with it the queued timer that fills in the name and accepts.
        QTRY_VERIFY(answered);
    } else {
        answer = Dialogs::SaveFile(nullptr, request);
    }
    QVERIFY(driven);
    QVERIFY(answer.Accepted);
    QCOMPARE(QFileInfo(answer.FileName).fileName(), expected);
    QCOMPARE(answer.FilterIndex, answerIndex);
}

void TestDialogs::openedMessageBoxAnswersLater()
{
    int result = -1;
    Dialogs::OpenMessageBox(nullptr, QStringLiteral("Overwrite?"), Dialogs::Kind::Confirmation, Dialogs::Buttons::YesNo,
                            QStringLiteral("Save"), [&result](int r) { result = r; });
    // Still the starting value: the call came back before anyone answered.
    QCOMPARE(result, -1);
    QMessageBox* box = nullptr;
    // The test holds no pointer to the box, so it looks for a visible message box among the
    // top-level windows.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible())
            box = b;
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("Overwrite?"));
    QCOMPARE(box->windowTitle(), QStringLiteral("Save"));
    // A QPointer turns null when its object is deleted, which makes the deletion visible below.
    QPointer<QMessageBox> gone(box);
    box->button(QMessageBox::Yes)->click();
    // No event loop runs between the click and this check, so the answer has to arrive within the
    // click itself. The deletion may come later and is waited for.
    QCOMPARE(result, int(Dialogs::mrYes));
    QTRY_VERIFY(!gone);
}

void TestDialogs::openedDialogGoesAfterItsAnswer()
{
    // Made on the heap because the opened dialog is deleted after its answer, as the check of gone
    // requires.
    auto* dialog = new QDialog;
    QPointer<QDialog> gone(dialog);
    int result = -1;
    int answers = 0;
    Dialogs::Open(dialog, [&](int r) {
        result = r;
        ++answers;
    });
    QVERIFY(dialog->isVisible());
    QCOMPARE(answers, 0);
    dialog->accept();
    QCOMPARE(result, int(QDialog::Accepted));
    QTRY_VERIFY(!gone);
    // Counted again after the deletion, so that a second answer given while the dialog goes away
    // would show.
    QCOMPARE(answers, 1);
}

void TestDialogs::answerersAnswerOpenedQuestionsInPlace()
{
    // With answerers set, the callbacks must have run by the time each opening call returns; no
    // event loop runs before the checks. The modal and message answerers give different codes, so
    // a question sent to the wrong one is noticed.
    Dialogs::SetModalAnswerer([](QDialog*) { return int(Dialogs::mrOk); });
    Dialogs::SetMessageAnswerer([](const Dialogs::Message&) { return int(Dialogs::mrNo); });
    // Handing back the request's own FileName shows that the request reached the answerer; the 2
    // shows that the answer's index reaches the callback.
    Dialogs::SetSaveAnswerer([](const Dialogs::SaveRequest& r) { return Dialogs::SaveAnswer{true, r.FileName, 2}; });
    Dialogs::SetOpenAnswerer([](const Dialogs::OpenRequest& r) { return r.FileName; });
    int modal = -1;
    int message = -1;
    Dialogs::SaveAnswer saved;
    QString openedName;
    Dialogs::Open(new QDialog, [&](int r) { modal = r; });
    Dialogs::OpenMessageBox(nullptr, QStringLiteral("?"), Dialogs::Kind::Confirmation, Dialogs::Buttons::YesNo, {},
                            [&](int r) { message = r; });
    Dialogs::SaveRequest save;
    save.FileName = QStringLiteral("a.csv");
    Dialogs::OpenSaveFile(nullptr, save, [&](const Dialogs::SaveAnswer& a) { saved = a; });
    Dialogs::OpenRequest open;
    open.FileName = QStringLiteral("b.wcws");
    Dialogs::OpenOpenFile(nullptr, open, [&](const QString& f) { openedName = f; });
    QCOMPARE(modal, int(Dialogs::mrOk));
    QCOMPARE(message, int(Dialogs::mrNo));
    QVERIFY(saved.Accepted);
    QCOMPARE(saved.FileName, QStringLiteral("a.csv"));
    QCOMPARE(saved.FilterIndex, 2);
    QCOMPARE(openedName, QStringLiteral("b.wcws"));
    // Of the four questions asked here, just the message box is recorded as a shown message.
    QCOMPARE(Dialogs::TakeShownMessages().size(), 1);
    // An empty function removes an answerer; left in place it would go on answering dialogs opened
    // later in this process.
    Dialogs::SetModalAnswerer({});
    Dialogs::SetMessageAnswerer({});
    Dialogs::SetSaveAnswerer({});
    Dialogs::SetOpenAnswerer({});
}

QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
