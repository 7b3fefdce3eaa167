// The update server's address and login: installation values, per-user overrides, protected password.
#include "HvsProtect.h"
#include "HvsUpdateServer.h"
#include "UpdatePeers.h"
#include "uReg.h"

#include <QFile>
#include <QSettings>
#include <QTest>

// Checks how the address, user ID and password of the update server are put together from two
// settings roots. A test seeds values under a fresh path with Write, or with
// StoreUserUpdateServerLogin for a protected password, then calls LoadUpdateServerSettings on that
// path and compares the result. The roots are pointed into the scratch folder once, before the
// first test, and the tests share that storage, so the path alone keeps them apart.
class TestUpdateServer : public QObject {
    Q_OBJECT

    QTemporaryDir scratch;
    // Qt Test calls init() before each data row too, so the rows of a data-driven test get S1, S2
    // and so on for themselves. With a shared path, values left by one row would decide the next.
    int counter = 0;
    QString path;
    const QString section = QStringLiteral("AutomaticUpdate\\Server");

    void Write(TRoot root, const QString& name, const QString& value)
    {
        // The registry object is local, so it is gone before the settings are loaded. The root has
        // to be chosen before WriteString, as it decides which store takes the value.
        TReg reg;
        reg.Path = path;
        reg.SetRoot(root);
        reg.WriteString(section, name, value);
    }

private slots:
    void initTestCase()
    {
        IsolateSettings(scratch.path());
        // QSettings::setPath does not affect objects that already exist, so this has to run before
        // the first settings access.
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope,
                           scratch.path() + QStringLiteral("/machine"));
    }
    void init() { path = QStringLiteral("SOFTWARE\\HALVARD\\WRCHK\\S%1").arg(++counter); }

    void unconfiguredUsesTheReservedDomain()
    {
        const TUpdateServerSettings s = LoadUpdateServerSettings(path);
        QCOMPARE(s.ControlFileURL, DefaultControlFileURL());
        // The .example domain is reserved and belongs to nobody, so an unconfigured program cannot
        // send its login to a real host.
        QVERIFY(QUrl(s.ControlFileURL).host().endsWith(QStringLiteral(".example")));
        // Non-empty, so the dialog initialises and its quiet start-up check fails quietly.
        QVERIFY(!s.UserID.isEmpty() && !s.Password.isEmpty());
    }

    void installationValues()
    {
        Write(rHKEY_LOCAL_MACHINE, QStringLiteral("URL"), QStringLiteral("https://updates.lan/wc/update.wcu"));
        Write(rHKEY_LOCAL_MACHINE, QStringLiteral("UserID"), QStringLiteral("site"));
        Write(rHKEY_LOCAL_MACHINE, QStringLiteral("PW"), QStringLiteral("site-login"));
        const TUpdateServerSettings s = LoadUpdateServerSettings(path);
        QCOMPARE(s.ControlFileURL, QStringLiteral("https://updates.lan/wc/update.wcu"));
        QCOMPARE(s.UserID, QStringLiteral("site"));
        QCOMPARE(s.Password, QStringLiteral("site-login"));
    }

    void userValuesOverride()
    {
        Write(rHKEY_LOCAL_MACHINE, QStringLiteral("URL"), QStringLiteral("https://updates.lan/wc/update.wcu"));
        Write(rHKEY_LOCAL_MACHINE, QStringLiteral("UserID"), QStringLiteral("site"));
        Write(rHKEY_LOCAL_MACHINE, QStringLiteral("PW"), QStringLiteral("site-login"));
        Write(rHKEY_CURRENT_USER, QStringLiteral("URL"), QStringLiteral("http://127.0.0.1:8/u.wcu"));
        // The login goes through the storing function instead of Write, because the password has
        // to be protected on its way into the file.
        StoreUserUpdateServerLogin(path, QStringLiteral("me"), QStringLiteral("my-login"));
        const TUpdateServerSettings s = LoadUpdateServerSettings(path);
        QCOMPARE(s.ControlFileURL, QStringLiteral("http://127.0.0.1:8/u.wcu"));
        QCOMPARE(s.UserID, QStringLiteral("me"));
        QCOMPARE(s.Password, QStringLiteral("my-login"));
        // Reads the raw file rather than the loaded settings: loading gives the plain password
        // back, so only the bytes on disk show whether it was protected.
        QFile file(UserSettingsFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains("my-login"));
    }

    void unreadableUserPasswordFallsBack()
    {
        Write(rHKEY_LOCAL_MACHINE, QStringLiteral("URL"), QStringLiteral("https://updates.lan/wc/update.wcu"));
        Write(rHKEY_LOCAL_MACHINE, QStringLiteral("UserID"), QStringLiteral("site"));
        Write(rHKEY_LOCAL_MACHINE, QStringLiteral("PW"), QStringLiteral("site-login"));
        // Written directly, past StoreUserUpdateServerLogin, so the loader finds a user password
        // it cannot unprotect and must use the installation's.
        Write(rHKEY_CURRENT_USER, QStringLiteral("PW"), QStringLiteral("bm90IHNlYWxlZA=="));
        QCOMPARE(LoadUpdateServerSettings(path).Password, QStringLiteral("site-login"));
    }

    void configuredAddressWithoutLoginStaysEmpty()
    {
        Write(rHKEY_LOCAL_MACHINE, QStringLiteral("URL"), QStringLiteral("https://updates.lan/wc/update.wcu"));
        const TUpdateServerSettings s = LoadUpdateServerSettings(path);
        // The built-in login belongs to the built-in address only. Once an address is configured,
        // a missing login stays visibly missing.
        QVERIFY(s.UserID.isEmpty() && s.Password.isEmpty());
    }

    // What is wrong with a stored login is said in one sentence that names the file and the mend;
    // a usable one, or none configured at all, says nothing.
    void loginProblemSaysWhatAndWhere_data()
    {
        QTest::addColumn<QString>("setup");
        // clang-format off
        QTest::addColumn<QString>("expected");   // empty: no problem
        QTest::newRow("unconfigured") << "none" << "";
        QTest::newRow("installation login") << "machine" << "";
        QTest::newRow("own sealed login") << "user" << "";
        QTest::newRow("sealed password that cannot be read") << "damaged" << "cannot be read";
        // The problem is reported even though an installation password is there to fall back on.
        QTest::newRow("damaged, installation password beside it") << "damaged+machine" << "cannot be read";
        QTest::newRow("own address without a login") << "user url" << "without a user ID and password";
        QTest::newRow("installation address without a login") << "machine url" << "without a user ID and password";
        // clang-format on
    }
    void loginProblemSaysWhatAndWhere()
    {
        QFETCH(QString, setup);
        QFETCH(QString, expected);
        // The prefix covers "machine" and "machine url". "damaged+machine" begins with "damaged",
        // so it needs its own comparison, and it also enters the damaged branch below.
        if (setup.startsWith(u"machine") || setup == u"damaged+machine") {
            Write(rHKEY_LOCAL_MACHINE, QStringLiteral("URL"), QStringLiteral("https://updates.lan/wc/update.wcu"));
            if (setup != u"machine url") {
                Write(rHKEY_LOCAL_MACHINE, QStringLiteral("UserID"), QStringLiteral("site"));
                Write(rHKEY_LOCAL_MACHINE, QStringLiteral("PW"), QStringLiteral("site-login"));
            }
        }
        if (setup == u"user")
            StoreUserUpdateServerLogin(path, QStringLiteral("me"), QStringLiteral("my-login"));
        if (setup.startsWith(u"damaged")) {
            Write(rHKEY_CURRENT_USER, QStringLiteral("URL"), QStringLiteral("http://127.0.0.1:8/u.wcu"));
            Write(rHKEY_CURRENT_USER, QStringLiteral("UserID"), QStringLiteral("me"));
            Write(rHKEY_CURRENT_USER, QStringLiteral("PW"), QStringLiteral("bm90IHNlYWxlZA=="));
        }
        if (setup == u"user url")
            Write(rHKEY_CURRENT_USER, QStringLiteral("URL"), QStringLiteral("http://127.0.0.1:8/u.wcu"));
        const TUpdateServerSettings s = LoadUpdateServerSettings(path);
        // Has to return here: every string contains the empty string, so the checks below would
        // prove nothing for these rows.
        if (expected.isEmpty()) {
            QCOMPARE(s.Problem, QString());
            return;
        }
        QVERIFY2(s.Problem.contains(expected), qPrintable(s.Problem));
        TReg user;
        user.Path = path;
        TReg machine;
        machine.Path = path;
        machine.SetRoot(rHKEY_LOCAL_MACHINE);
        // Only "machine url" blames the installation's file. For "damaged+machine" the fault lies
        // in the user's value, so the user's file must be named.
        const QString file = setup == u"machine url" ? machine.FileName() : user.FileName();
        QVERIFY2(s.Problem.contains(file), qPrintable(s.Problem));
        QVERIFY(s.Problem.contains(QStringLiteral("The automatic update check is skipped until")));
        // The message may be shown or logged, so neither the plain password nor the stored text
        // may appear in it.
        QVERIFY(!s.Problem.contains(QStringLiteral("site-login")) && !s.Problem.contains(QStringLiteral("bm90")));
    }
};

QTEST_GUILESS_MAIN(TestUpdateServer)
#include "tst_updateserver.moc"
