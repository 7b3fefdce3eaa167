// The Error Detected dialog: layout, captions and hints, and what each way of closing it answers.
#include "Commerr.h"
#include "HvsDialogs.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>

// Opens the error dialog as a modal window, closes it in different ways, and checks the modal
// result together with the global flags RetryRequested and IgnoreRequested. The closing tests
// clear both flags, queue a press or key on the form, and then enter Dialogs::ShowModal. The
// queued call has to be posted first, because ShowModal does not return until something closes the
// form. The layout test builds a form of its own and leaves the shared one from ErrorForm() alone.
class TestCommerr : public QObject {
    Q_OBJECT

private slots:
    void layout();
    void answers_data();
    void answers();
    void enterPressesTheFocusedButton_data();
    void enterPressesTheFocusedButton();
};

void TestCommerr::layout()
{
    TERRFORM form;
    QCOMPARE(form.windowTitle(), QStringLiteral("Error Detected"));
    QCOMPARE(form.size(), QSize(477, 179));
    QCOMPARE(form.Label1->text(), QStringLiteral("Communication Error"));
    QVERIFY(form.Label1->font().bold());
    QCOMPARE(form.Label1->height(), 25);
    QCOMPARE(form.Label1->palette().color(QPalette::Window), QColor(Qt::red));
    QCOMPARE(form.Label1->palette().color(QPalette::WindowText), QColor(Qt::white));
    QCOMPARE(form.ErrMes2->alignment(), Qt::AlignCenter);
    QCOMPARE(form.RetryB->text(), QStringLiteral("&Retry"));
    QCOMPARE(form.Ignore->text(), QStringLiteral("&Ignore"));
    QCOMPARE(form.AbortB->text(), QStringLiteral("&Abort"));
    QCOMPARE(form.RetryB->toolTip(), QStringLiteral("Send command again"));
    QCOMPARE(form.Ignore->toolTip(), QStringLiteral("Ignore error and continue"));
    QCOMPARE(form.AbortB->toolTip(), QStringLiteral("Abort transmission"));
    form.show();
    // The buttons' x positions are compared once the window is exposed, so that they are read from
    // a dialog that has been shown and laid out.
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(form.RetryB->x() < form.Ignore->x());
    QVERIFY(form.Ignore->x() < form.AbortB->x());
}

void TestCommerr::answers_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("retry");
    QTest::addColumn<bool>("ignore");
    QTest::addColumn<int>("result");
    QTest::newRow("Retry") << "retry" << true << false << int(Dialogs::mrRetry);
    QTest::newRow("Ignore") << "ignore" << false << true << int(Dialogs::mrIgnore);
    QTest::newRow("Abort") << "abort" << false << false << int(Dialogs::mrAbort);
    // Escape and the close box must answer as Abort does: both flags stay false, and the result
    // code alone tells Abort from a dialog that recorded nothing.
    QTest::newRow("Escape") << "escape" << false << false << int(Dialogs::mrAbort);
    QTest::newRow("close box") << "close" << false << false << int(Dialogs::mrAbort);
}

void TestCommerr::answers()
{
    QFETCH(QString, how);
    QFETCH(bool, retry);
    QFETCH(bool, ignore);
    QFETCH(int, result);
    TERRFORM* form = ErrorForm();
    QCOMPARE(ErrorForm(), form);   // one instance
    // The flags are globals and outlive a data row. The Ignore row runs right after the Retry row
    // yet expects RetryRequested to be false, so both are cleared before the dialog opens.
    RetryRequested = false;
    IgnoreRequested = false;
    QMetaObject::invokeMethod(
        form,
        [form, how] {
            if (how == QLatin1String("retry"))
                QTest::mouseClick(form->RetryB, Qt::LeftButton);
            else if (how == QLatin1String("ignore"))
                QTest::mouseClick(form->Ignore, Qt::LeftButton);
            else if (how == QLatin1String("abort"))
                QTest::mouseClick(form->AbortB, Qt::LeftButton);
            else if (how == QLatin1String("escape"))
                QTest::keyClick(form, Qt::Key_Escape);
            else
                form->close();
        },
        Qt::QueuedConnection);
    QCOMPARE(Dialogs::ShowModal(form), result);
    QCOMPARE(RetryRequested, retry);
    QCOMPARE(IgnoreRequested, ignore);
    QVERIFY(!form->isVisible());
}

void TestCommerr::enterPressesTheFocusedButton_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("retry");
    QTest::addColumn<bool>("ignore");
    QTest::addColumn<int>("result");
    QTest::newRow("Retry, Return") << "RetryB" << int(Qt::Key_Return) << true << false << int(Dialogs::mrRetry);
    QTest::newRow("Ignore, Return") << "Ignore" << int(Qt::Key_Return) << false << true << int(Dialogs::mrIgnore);
    QTest::newRow("Abort, Return") << "AbortB" << int(Qt::Key_Return) << false << false << int(Dialogs::mrAbort);
    // Qt gives the keypad's Enter a key code of its own, apart from Key_Return, so handling one
    // does not prove the other.
    QTest::newRow("Ignore, keypad Enter") << "Ignore" << int(Qt::Key_Enter) << false << true << int(Dialogs::mrIgnore);
}

void TestCommerr::enterPressesTheFocusedButton()
{
    QFETCH(QString, button);
    QFETCH(int, key);
    QFETCH(bool, retry);
    QFETCH(bool, ignore);
    QFETCH(int, result);
    TERRFORM* form = ErrorForm();
    RetryRequested = false;
    IgnoreRequested = false;
    // Filled in by the queued lambda through a reference; that call runs inside ShowModal below,
    // while this variable is still alive.
    QString focused;
    QMetaObject::invokeMethod(
        form,
        [form, button, key, &focused] {
            auto* b = form->findChild<QPushButton*>(button);
            b->setFocus(Qt::TabFocusReason);
            // The key goes to the widget that really holds the focus, not straight to the button,
            // so a button that refused focus shows up in the name comparison. The form's own focus
            // widget is the fallback for when the application has none, as with an inactive
            // window.
            QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : form->focusWidget();
            focused = target ? target->objectName() : QString();
            QTest::keyClick(target ? target : b, Qt::Key(key));
            if (form->isVisible())
                form->done(-1);   // the key did nothing: end the test's dialog rather than hang
        },
        Qt::QueuedConnection);
    QCOMPARE(Dialogs::ShowModal(form), result);
    QCOMPARE(focused, button);
    QCOMPARE(RetryRequested, retry);
    QCOMPARE(IgnoreRequested, ignore);
}

QTEST_MAIN(TestCommerr)
#include "tst_commerr.moc"
