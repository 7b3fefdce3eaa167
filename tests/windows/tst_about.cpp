// The about box and the link label on the real Qt window (offscreen); the shell is replaced so
// that no browser starts.
#include "Help.h"
#include "HvsShell.h"
#include "uLink.h"

#include <QApplication>
#include <QEnterEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

// Drives a link label and an about dialog with synthetic mouse, key and hover events and compares
// their state with expected values. Before each test, init empties the shared opened list and
// installs an opener that records the URL and reports success, so a test reads opened to learn
// what a click would have launched. The Enter and Leave helpers hand hover events straight to a
// widget, so no real pointer has to move. Each test builds its own widgets on the stack, and the
// window tests wait for exposure or activation before they act.
class TstAbout : public QObject {
    Q_OBJECT

    QStringList opened;

    static void Enter(QWidget* w)
    {
        QEnterEvent e(QPointF(2, 2), QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)));
        QApplication::sendEvent(w, &e);
    }
    static void Leave(QWidget* w)
    {
        QEvent e(QEvent::Leave);
        QApplication::sendEvent(w, &e);
    }

private slots:
    void init()
    {
        // Qt Test runs the slots on one object, so without this the URLs of an earlier test would
        // break the exact list comparisons.
        opened.clear();
        Shell::SetOpener([this](const QString& url) {
            opened << url;
            return true;
        });
    }
    // The opener captures this; replacing it after each test keeps the lambda from outliving the
    // test object.
    void cleanup() { Shell::SetOpener({}); }

    void newLinkLooks()
    {
        TLink link;
        QVERIFY(link.font().underline());
        QCOMPARE(link.FontColor(), QColor(Qt::blue));
        QCOMPARE(link.width(), 50);
        QCOMPARE(link.HoverColor, QColor(Qt::black));
        QVERIFY(link.URL.isEmpty());
    }

    void clickOpensUrl()
    {
        TLink link;
        link.setText("www.halvard.example");
        link.URL = "https://www.halvard.example/products";
        QSignalSpy clicks(&link, &TLink::clicked);
        link.show();
        QTest::mouseClick(&link, Qt::LeftButton, {}, QPoint(3, 3));
        QCOMPARE(opened, QStringList{"https://www.halvard.example/products"});
        // With a URL set, the click goes to the opener and the clicked signal stays silent.
        QCOMPARE(clicks.count(), 0);
        // A click made from code takes the same route as the mouse, so the list grows from one
        // entry to two.
        link.Click();
        QCOMPARE(opened.size(), 2);
    }

    void clickWithoutUrlRaisesClickEvent()
    {
        TLink link;
        link.setText("no address");
        QSignalSpy clicks(&link, &TLink::clicked);
        link.show();
        QTest::mouseClick(&link, Qt::LeftButton, {}, QPoint(3, 3));
        QCOMPARE(clicks.count(), 1);
        QVERIFY(opened.isEmpty());
        // A right click or a press that leaves the label is no click.
        QTest::mouseClick(&link, Qt::RightButton, {}, QPoint(3, 3));
        // The press lands inside the label and the release outside it; the count must stay at the
        // 1 left by the first click.
        QTest::mousePress(&link, Qt::LeftButton, {}, QPoint(3, 3));
        QTest::mouseRelease(&link, Qt::LeftButton, {}, QPoint(-20, -20));
        QCOMPARE(clicks.count(), 1);
    }

    void keyboardOpensLink()
    {
        TLink link;
        link.URL = "https://www.halvard.example";
        QTest::keyClick(&link, Qt::Key_Return);
        QCOMPARE(opened, QStringList{"https://www.halvard.example"});
    }

    void hoverTurnsRedAndRestores()
    {
        TLink link;
        SetupMakerLink(&link);
        // A cursor other than the default proves that leaving restores the earlier shape instead
        // of just resetting it.
        link.setCursor(Qt::CrossCursor);
        link.show();
        Enter(&link);
        QCOMPARE(link.FontColor(), QColor(Qt::red));
        QCOMPARE(link.cursor().shape(), Qt::PointingHandCursor);
        Leave(&link);
        QCOMPARE(link.FontColor(), QColor(Qt::blue));
        QCOMPARE(link.cursor().shape(), Qt::CrossCursor);

        // A colour set by code between two visits is what the next leave restores.
        link.SetFontColor(Qt::darkGreen);
        Enter(&link);
        QCOMPARE(link.FontColor(), QColor(Qt::red));
        Leave(&link);
        QCOMPARE(link.FontColor(), QColor(Qt::darkGreen));
    }

    void makerLink()
    {
        TLink link;
        SetupMakerLink(&link);
        QCOMPARE(link.text(), QString("www.halvard.example"));
        QCOMPARE(link.URL, QString("https://www.halvard.example"));
        // A new label has black here, so red shows that the setup function changed it.
        QCOMPARE(link.HoverColor, QColor(Qt::red));
        QCOMPARE(link.font().family(), QString("Arial"));
        QCOMPARE(link.font().pointSize(), 10);
        QVERIFY(link.font().underline());
    }

    void aboutBoxLayout()
    {
        TAboutBox about;
        QCOMPARE(about.windowTitle(), QString("About Wirecheck for Modbus Devices"));
        QCOMPARE(about.size(), QSize(513, 340));
        // Equal minimum and maximum sizes mean that the user cannot resize the box.
        QCOMPARE(about.minimumSize(), about.maximumSize());
        QCOMPARE(about.palette().color(QPalette::Window), QColor(Qt::white));
        QCOMPARE(about.Version->text(), QString("Version 2.0.6.1"));
        // The right edge is checked, not x, so the label's width does not matter: 513 - 505 leaves
        // a margin of 8, like the one at the top.
        QCOMPARE(about.Version->geometry().x() + about.Version->width(), 505);
        QCOMPARE(about.Version->y(), 8);
        QVERIFY(about.Version->alignment() & Qt::AlignRight);
        QCOMPARE(about.Version->font().pointSize(), 10);
        QCOMPARE(about.URL->pos(), QPoint(8, 241));
        QCOMPARE(about.URL->text(), QString("www.halvard.example"));
        QCOMPARE(about.URL->URL, QString("https://www.halvard.example"));
        QCOMPARE(about.CloseButton->geometry(), QRect(459, 230, 49, 35));
        QVERIFY(about.CloseButton->text().isEmpty());
        QVERIFY(!about.CloseButton->icon().isNull());
        QCOMPARE(about.Image1->geometry(), QRect(0, 0, 513, 340));
        QVERIFY(!about.Image1->pixmap().isNull());
        QVERIFY(!about.isVisible());
        // A modal box would block its parent, and losingFocusCloses needs the main window to take
        // the focus.
        QVERIFY(!about.isModal());
    }

    void aboutLinkOpensMakerSite()
    {
        TAboutBox about;
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        QTest::mouseClick(about.URL, Qt::LeftButton, {}, QPoint(3, 3));
        QCOMPARE(opened, QStringList{"https://www.halvard.example"});
    }

    void closeButtonAndEscClose()
    {
        TAboutBox about;
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        QTest::mouseClick(about.CloseButton, Qt::LeftButton);
        QVERIFY(!about.isVisible());
        // Shown again on the next request.
        about.show();
        // Closing only hides the box, so the same object can be shown again.
        QVERIFY(about.isVisible());
        QTest::keyClick(&about, Qt::Key_Escape);
        QVERIFY(!about.isVisible());
    }

    void losingFocusCloses()
    {
        QWidget main;
        main.resize(300, 200);
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        TAboutBox about(&main);
        about.show();
        about.activateWindow();
        // The box must be active first, or activating the main window would take no focus away
        // from it.
        QVERIFY(QTest::qWaitForWindowActive(&about));
        main.activateWindow();
        // Activation is asynchronous, so the condition is polled for up to 10 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!about.isVisible(), 10000);
        about.show();
        about.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&about));
        QVERIFY(about.isVisible());
    }

    void centredOnScreen()
    {
        TAboutBox about;
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        const QPoint screenCentre = about.screen()->availableGeometry().center();
        // The tolerance of 2 pixels absorbs the integer rounding of the two centres.
        QVERIFY(qAbs(about.frameGeometry().center().x() - screenCentre.x()) <= 2);
        QVERIFY(qAbs(about.frameGeometry().center().y() - screenCentre.y()) <= 2);
    }
};

// The class with Q_OBJECT lives in a .cpp file, so its moc output has to be included after it.
QTEST_MAIN(TstAbout)
#include "tst_about.moc"
