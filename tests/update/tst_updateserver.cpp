// The update server's address and login: installation values, per-user overrides, protected password.
#include "HvsProtect.h"
#include "HvsUpdateServer.h"
#include "UpdatePeers.h"
#include "uReg.h"

#include <QFile>
#include <QSettings>
#include <QTest>

class TestUpdateServer : public QObject {
    Q_OBJECT

    QTemporaryDir scratch;
    int counter = 0;
    QString path;
    const QString section = QStringLiteral("AutomaticUpdate\\Server");

    void Write(TRoot root, const QString& name, const QString& value)
    {
        TReg reg;
        reg.Path = path;
        reg.SetRoot(root);
        reg.WriteString(section, name, value);
    }

private slots:
    void initTestCase()
    {
        IsolateSettings(scratch.path());
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, scratch.path() + QStringLiteral("/machine"));
    }
    void init() { path = QStringLiteral("SOFTWARE\\HALVARD\\WRCHK\\S%1").arg(++counter); }

    void unconfiguredUsesTheReservedDomain()
    {
        const TUpdateServerSettings s = LoadUpdateServerSettings(path);
        QCOMPARE(s.ControlFileURL, DefaultControlFileURL());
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
        StoreUserUpdateServerLogin(path, QStringLiteral("me"), QStringLiteral("my-login"));
        const TUpdateServerSettings s = LoadUpdateServerSettings(path);
        QCOMPARE(s.ControlFileURL, QStringLiteral("http://127.0.0.1:8/u.wcu"));
        QCOMPARE(s.UserID, QStringLiteral("me"));
        QCOMPARE(s.Password, QStringLiteral("my-login"));
        QFile file(UserSettingsFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains("my-login"));
    }

    void unreadableUserPasswordFallsBack()
    {
        Write(rHKEY_LOCAL_MACHINE, QStringLiteral("URL"), QStringLiteral("https://updates.lan/wc/update.wcu"));
        Write(rHKEY_LOCAL_MACHINE, QStringLiteral("UserID"), QStringLiteral("site"));
        Write(rHKEY_LOCAL_MACHINE, QStringLiteral("PW"), QStringLiteral("site-login"));
        Write(rHKEY_CURRENT_USER, QStringLiteral("PW"), QStringLiteral("bm90IHNlYWxlZA=="));
        QCOMPARE(LoadUpdateServerSettings(path).Password, QStringLiteral("site-login"));
    }

    void configuredAddressWithoutLoginStaysEmpty()
    {
        Write(rHKEY_LOCAL_MACHINE, QStringLiteral("URL"), QStringLiteral("https://updates.lan/wc/update.wcu"));
        const TUpdateServerSettings s = LoadUpdateServerSettings(path);
        QVERIFY(s.UserID.isEmpty() && s.Password.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestUpdateServer)
#include "tst_updateserver.moc"
