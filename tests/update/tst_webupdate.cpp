// The update component against a real update server on loopback (and through tinyproxy):
// what it fetches, in which order it asks, and that nothing unverified ever reaches the program folder.
#include "HvsWebUpdate.h"
#include "UpdatePeers.h"

#include <QFile>
#include <QJsonObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTest>

#include <optional>

namespace {
// The login that the servers in these tests demand. A test for a refused login changes only what
// the component sends, not what the server expects.
const QString kUser = QStringLiteral("wcuser");
const QString kPassword = QStringLiteral("test-login-7Q");
// When run, this script writes restarted.marker beside itself. The installed old script only
// echoes a word, so the marker proves that the new program was the one started.
const QByteArray kNewProgram = "#!/bin/sh\necho restarted > \"$(dirname \"$0\")/restarted.marker\"\n";
}   // namespace

// Drives TWebUpdate through whole checks and updates and judges it from outside. A typical test
// installs old files in an UpdateFixture, offers new ones, publishes the control file, starts a
// server on the fixture's folder and lets Configure wire the component to a Run. After the call it
// compares the recorded statuses and events, the server's request log and the content of the
// program folder. Offers come before Publish, and deliberate damage to the control file comes
// after it.
class TestWebUpdate : public QObject {
    Q_OBJECT

    struct Run {
        // Status codes in the order reported. Codes below 100 are failures; progress and harmless
        // outcomes such as wusNoNewVersion are 100 or above.
        QList<int> Statuses;
        // One list for all callbacks, so a single comparison checks their order as well as their
        // arguments.
        QStringList Events;
        bool Quit = false;
        bool HasFailure() const
        {
            for (int s : Statuses)
                if (s < 100)
                    return true;
            return false;
        }
    };

    // The installed version 2.0.0.0 and an offered 2.0.1.0 with two files and both texts.
    void Prepare(UpdateFixture& fx)
    {
        // The installed files carry the same names as those in OfferGood but different content, so
        // reading one back tells whether it was replaced.
        fx.Install(QStringLiteral("wirecheck"), "#!/bin/sh\necho old\n", true);
        fx.Install(QStringLiteral("help/index.htm"), "<p>old</p>");
    }
    void OfferGood(UpdateFixture& fx)
    {
        fx.OfferTexts("Faster polling.\n", "Use it well.\n");
        // The mode matters: the program is started after the update, so the installed copy must be
        // executable.
        fx.Offer(QStringLiteral("wirecheck"), kNewProgram, 0755);
        fx.Offer(QStringLiteral("help/index.htm"), "<p>new</p>");
    }
    // The callbacks keep a reference to run, so it has to be alive whenever one of them is called.
    // Every question is answered with consent here; a test that wants another answer replaces the
    // handler after this call.
    void Configure(TWebUpdate& wu, UpdateFixture& fx, UpdateServer& server, Run& run,
                   const QString& password = kPassword)
    {
        wu.URL = server.Url(QStringLiteral("update.wcu"));
        wu.UserID = kUser;
        wu.Password = password;
        wu.AppFolder = fx.ProgramFolder();
        wu.CurrentVersion = QStringLiteral("2.0.0.0");
        wu.ProductID = QStringLiteral("WIRECHECK_MBRTU001");
        // The public half of the fixture's key pair. A control file signed with another secret key
        // must fail against it.
        wu.VerificationKey = fx.Keys.PublicKey;
        wu.RestartProgram = fx.ProgramFolder() + QStringLiteral("/wirecheck");
        // Only notes the request, so the test process survives to make its checks.
        wu.Quit = [&run] { run.Quit = true; };
        wu.OnStatus = [&run](const QString&, int s, int) { run.Statuses << s; };
        // The answer 1 means go on; answersStopTheUpdate uses 2 to cancel. Trimming drops the
        // newline that ends the offered texts.
        wu.OnDownloadedWhatsNew = [&run](const QString& t, int& a) {
            run.Events << "whatsnew:" + t.trimmed();
            a = 1;
        };
        wu.OnDownloadedEULA = [&run](const QString& t, int& a) {
            run.Events << "eula:" + t.trimmed();
            a = 1;
        };
        wu.OnGetFileList = [&run](QStringList& l) { run.Events << "files:" + l.join(u','); };
        wu.OnFileProgress = [&run](const QString& f, qint64 p, qint64 s) {
            const QString e = QStringLiteral("progress:%1:%2/%3").arg(f).arg(p).arg(s);
            // Drops a report equal to the one just before it, so the list does not depend on how
            // often the same position is reported: 0/10, 10/10, 10/10 is kept as 0/10, 10/10.
            if (run.Events.isEmpty() || run.Events.last() != e)
                run.Events << e;
        };
        wu.OnAppRestart = [&run](bool& allow) {
            run.Events << QStringLiteral("restart");
            allow = true;
        };
    }

private slots:
    void checkFindsNewerVersion()
    {
        UpdateFixture fx;
        Prepare(fx);
        OfferGood(fx);
        fx.Publish(QStringLiteral("2.0.1.0"));
        UpdateServer server;
        QVERIFY(server.Start(fx.ServerRoot(), kUser, kPassword));
        TWebUpdate wu;
        Run run;
        Configure(wu, fx, server, run);
        QVERIFY(wu.NewVersionAvailable());
        // The count comes from the control file alone; the request count below shows that neither
        // file was downloaded.
        QCOMPARE(wu.FileCount(), 2);
        // A check shows what's new but not the licence, which belongs to the update itself.
        QCOMPARE(run.Events, QStringList{QStringLiteral("whatsnew:Faster polling.")});
        QVERIFY(!run.HasFailure());
        const auto requests = server.Requests();
        // The control file and the what's new text. As both requests carry the login, there was no
        // first attempt without it that had to be repeated.
        QCOMPARE(requests.size(), 2);
        for (const QJsonObject& r : requests) {
            QVERIFY(r[QStringLiteral("auth")].toBool());
            QCOMPARE(r[QStringLiteral("agent")].toString(), QStringLiteral("TWebUpdate"));
        }
    }

    void versionsCompareNumerically_data()
    {
        QTest::addColumn<QString>("offered");
        QTest::addColumn<QString>("running");
        QTest::addColumn<bool>("newer");
        // clang-format off
        QTest::newRow("2.0.10.0 over 2.0.9.1") << "2.0.10.0" << "2.0.9.1" << true;
        QTest::newRow("same version") << "2.0.0.0" << "2.0.0.0" << false;
        // The first field decides here, 1 against 2, however large the later ones are.
        QTest::newRow("older offered") << "1.9.9.9" << "2.0.0.0" << false;
        // clang-format on
    }
    void versionsCompareNumerically()
    {
        QFETCH(QString, offered);
        QFETCH(QString, running);
        QFETCH(bool, newer);
        UpdateFixture fx;
        Prepare(fx);
        OfferGood(fx);
        fx.Publish(offered);
        UpdateServer server;
        QVERIFY(server.Start(fx.ServerRoot(), kUser, kPassword));
        TWebUpdate wu;
        Run run;
        Configure(wu, fx, server, run);
        wu.CurrentVersion = running;
        QCOMPARE(wu.NewVersionAvailable(), newer);
        QVERIFY(!run.HasFailure());
        // Having nothing newer is reported by a status of its own, which does not count as a
        // failure.
        QCOMPARE(run.Statuses.contains(wusNoNewVersion), !newer);
    }

    void updateInstallsAndRestarts()
    {
        UpdateFixture fx;
        Prepare(fx);
        OfferGood(fx);
        fx.Publish(QStringLiteral("2.0.1.0"));
        UpdateServer server;
        QVERIFY(server.Start(fx.ServerRoot(), kUser, kPassword));
        TWebUpdate wu;
        Run run;
        Configure(wu, fx, server, run);
        wu.DoUpdate();
        QVERIFY2(!run.HasFailure(), qPrintable(QString::number(run.Statuses.value(0))));
        // The script's size is computed so that its text can change freely; "<p>new</p>" is the 10
        // bytes written out below.
        const QString n = QString::number(kNewProgram.size());
        // The exact order is the point: both texts are accepted and the files chosen before the
        // first download, and restart is asked only after the last file is complete.
        QCOMPARE(run.Events,
                 (QStringList{"whatsnew:Faster polling.", "eula:Use it well.", "files:wirecheck,help/index.htm",
                              "progress:wirecheck:0/" + n, "progress:wirecheck:" + n + "/" + n,
                              "progress:help/index.htm:0/10", "progress:help/index.htm:10/10", "restart"}));
        QCOMPARE(fx.Installed(QStringLiteral("wirecheck")), kNewProgram);
        QCOMPARE(fx.Installed(QStringLiteral("help/index.htm")), QByteArray("<p>new</p>"));
        QVERIFY(QFileInfo(fx.ProgramFolder() + QStringLiteral("/wirecheck")).isExecutable());
        // The component asks this program to quit once the new one has been started.
        QVERIFY(run.Quit);
        // The new program was started from the program folder.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(fx.ProgramFolder() + QStringLiteral("/restarted.marker")), 60000);
        // A full listing, so a temporary or backup file left behind would fail the test. The
        // marker is part of it, which is why the wait above has to come first.
        QCOMPARE(fx.ProgramFiles(), (QStringList{"help", "help/index.htm", "restarted.marker", "wirecheck"}));
        for (const QJsonObject& r : server.Requests())
            QVERIFY(r[QStringLiteral("auth")].toBool());
    }

    void badUpdateRefused_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("status");
        QTest::newRow("tampered file") << "tampered file" << int(wusSignatureError);
        // The served file begins with exactly the 10 listed bytes, so checking only the listed
        // length would let it through.
        QTest::newRow("longer file than listed") << "longer file" << int(wusSignatureError);
        QTest::newRow("tampered control file") << "tampered control" << int(wusSignatureError);
        QTest::newRow("signed with another key") << "other key" << int(wusSignatureError);
        QTest::newRow("name with ..") << "dotdot" << int(wusIncorrectSource);
        QTest::newRow("absolute name") << "absolute" << int(wusIncorrectSource);
        QTest::newRow("folder reached through a link") << "symlink" << int(wusIncorrectSource);
        QTest::newRow("another product") << "product" << int(wusIncorrectSource);
        // A value of -1 means that any failure will do; no particular status is required.
        QTest::newRow("truncated download") << "truncated" << -1;
    }
    void badUpdateRefused()
    {
        QFETCH(QString, fault);
        QFETCH(int, status);
        UpdateFixture fx;
        Prepare(fx);
        // The folder exists beforehand, so that a write escaping the program folder would succeed
        // and be noticed at the end.
        QDir().mkpath(fx.Scratch() + QStringLiteral("/outside"));
        fx.OfferTexts("Faster polling.\n", "Use it well.\n");
        fx.Offer(QStringLiteral("wirecheck"), kNewProgram, 0755);
        QByteArray extra;
        QString product = QStringLiteral("WIRECHECK_MBRTU001");
        QByteArray key;
        QStringList serverArgs;
        // The second argument is what the control file lists, the third what the server delivers.
        // In the tampered case both are 10 bytes long, so the size cannot give it away.
        if (fault == u"tampered file")
            fx.OfferServed(QStringLiteral("help/index.htm"), "<p>new</p>", "<p>bad</p>");
        else if (fault == u"longer file")
            fx.OfferServed(QStringLiteral("help/index.htm"), "<p>new</p>", "<p>new</p> and more");
        else if (fault == u"dotdot")
            extra = UpdateControl::FileLine(QStringLiteral("../outside/evil"), "x");
        else if (fault == u"absolute")
            extra = UpdateControl::FileLine(fx.Scratch() + QStringLiteral("/outside/evil"), "x");
        else if (fault == u"symlink") {
            // The name docs/evil looks harmless, with no ".." and no leading slash, yet the link
            // leads it out of the program folder. The link is made before the listing is taken, so
            // it counts as part of the old state.
            QFile::link(fx.Scratch() + QStringLiteral("/outside"), fx.ProgramFolder() + QStringLiteral("/docs"));
            fx.Offer(QStringLiteral("docs/evil"), "x");
        } else if (fault == u"product")
            product = QStringLiteral("OTHER_PRODUCT");
        else if (fault == u"other key")
            key = UpdateControl::MakeKeyPair().SecretKey;
        else if (fault == u"truncated") {
            // The control file lists all 200000 bytes, while the server is told to cut the
            // transfer short.
            fx.Offer(QStringLiteral("help/index.htm"), QByteArray(200000, 'h'));
            serverArgs << QStringLiteral("--truncate") << QStringLiteral("help/index.htm");
        }
        // The other faults get a sound help file, so the fault under test is the only reason to
        // refuse. The three left out have already offered their own version of it.
        if (fault != u"tampered file" && fault != u"longer file" && fault != u"truncated")
            fx.Offer(QStringLiteral("help/index.htm"), "<p>new</p>");
        fx.Publish(QStringLiteral("2.0.1.0"), product, extra, key);
        if (fault == u"tampered control") {
            QFile f(fx.ControlPath());
            QVERIFY(f.open(QIODevice::ReadWrite));
            QByteArray data = f.readAll();
            data.replace("version 2.0.1.0", "version 2.0.2.0");
            f.seek(0);
            f.write(data);
        }
        // Taken after the fault is set up and before the update runs, so any difference later is
        // the update's doing.
        const QStringList before = fx.ProgramFiles();
        const QByteArray oldProgram = fx.Installed(QStringLiteral("wirecheck"));
        const QByteArray oldHelp = fx.Installed(QStringLiteral("help/index.htm"));

        UpdateServer server;
        QVERIFY(server.Start(fx.ServerRoot(), kUser, kPassword, serverArgs));
        TWebUpdate wu;
        Run run;
        Configure(wu, fx, server, run);
        wu.DoUpdate();
        QVERIFY(run.HasFailure());
        // Looks for the status anywhere in the list, because an update may report that it stopped
        // after it has reported the cause.
        if (status > 0)
            QVERIFY2(run.Statuses.contains(status), qPrintable(QString::number(run.Statuses.last())));
        QVERIFY(!run.Events.contains(QStringLiteral("restart")));
        QVERIFY(!run.Quit);
        // An equal listing also rules out leftovers of the refused download.
        QCOMPARE(fx.ProgramFiles(), before);
        QCOMPARE(fx.Installed(QStringLiteral("wirecheck")), oldProgram);
        QCOMPARE(fx.Installed(QStringLiteral("help/index.htm")), oldHelp);
        // Catches the ".." name, the absolute name and the link alike, since all three point into
        // this folder.
        QVERIFY(QDir(fx.Scratch() + QStringLiteral("/outside")).isEmpty());
    }

    void failedReplacePutsEveryFileBack()
    {
        UpdateFixture fx;
        Prepare(fx);
        // A folder stands where the update wants to put a file.
        fx.Install(QStringLiteral("plugins/keep.txt"), "keep");
        // This file could be replaced without trouble. The update must undo it all the same when
        // the other one fails, or the folder would hold a mix of two versions.
        fx.Offer(QStringLiteral("wirecheck"), kNewProgram, 0755);
        // A file named like the existing folder, which is not empty and so cannot simply give way
        // to it.
        fx.Offer(QStringLiteral("plugins"), "a file now");
        fx.Publish(QStringLiteral("2.0.1.0"));
        const QStringList before = fx.ProgramFiles();
        UpdateServer server;
        QVERIFY(server.Start(fx.ServerRoot(), kUser, kPassword));
        TWebUpdate wu;
        Run run;
        Configure(wu, fx, server, run);
        wu.DoUpdate();
        QCOMPARE(run.Statuses.last(), int(wusFileReplaceError));
        // The program must have its old content back, not merely exist, which the listing alone
        // would not show.
        QCOMPARE(fx.Installed(QStringLiteral("wirecheck")), QByteArray("#!/bin/sh\necho old\n"));
        QCOMPARE(fx.ProgramFiles(), before);
        QVERIFY(!run.Quit);
    }

    void restartThatCannotStartIsASpawningError()
    {
        UpdateFixture fx;
        Prepare(fx);
        OfferGood(fx);
        fx.Publish(QStringLiteral("2.0.1.0"));
        UpdateServer server;
        QVERIFY(server.Start(fx.ServerRoot(), kUser, kPassword));
        TWebUpdate wu;
        Run run;
        Configure(wu, fx, server, run);
        // Set after Configure, which points to the real program. The path does not exist, so the
        // start has to fail.
        wu.RestartProgram = fx.ProgramFolder() + QStringLiteral("/no-such-program");
        wu.DoUpdate();
        QCOMPARE(run.Statuses.last(), int(wusSpawningError));
        QVERIFY(!run.Quit);   // this program keeps running rather than leave the operator with none
        // The failed start does not undo the update: the new files stay installed.
        QCOMPARE(fx.Installed(QStringLiteral("help/index.htm")), QByteArray("<p>new</p>"));
    }

    void wrongLoginIsAnAccessError()
    {
        UpdateFixture fx;
        Prepare(fx);
        OfferGood(fx);
        fx.Publish(QStringLiteral("2.0.1.0"));
        UpdateServer server;
        QVERIFY(server.Start(fx.ServerRoot(), kUser, kPassword));
        TWebUpdate wu;
        Run run;
        // Only the component gets the wrong password; the server still expects kPassword.
        Configure(wu, fx, server, run, QStringLiteral("wrong"));
        int error = 0;
        // Replaces the handler from Configure in order to keep the third argument as well, which
        // carries the HTTP status of a failure.
        wu.OnStatus = [&](const QString&, int s, int e) {
            run.Statuses << s;
            if (s < 100)
                error = e;
        };
        QVERIFY(!wu.NewVersionAvailable());
        // The whole list is compared, so a second attempt or an additional message would fail the
        // test.
        QCOMPARE(run.Statuses, (QList<int>{wusConnecting, wusAccessError}));
        QCOMPARE(error, 401);
        // The refused login is not tried again.
        QCOMPARE(server.Requests().size(), 1);
    }

    void missingControlFileIsUpdateNotFound()
    {
        // Nothing is published, and the login is right, so the answer is about the missing file
        // and not about access.
        UpdateFixture fx;
        UpdateServer server;
        QVERIFY(server.Start(fx.ServerRoot(), kUser, kPassword));
        TWebUpdate wu;
        Run run;
        Configure(wu, fx, server, run);
        QVERIFY(!wu.NewVersionAvailable());
        QCOMPARE(run.Statuses.last(), int(wusUpdateNotFound));
    }

    void answersStopTheUpdate_data()
    {
        QTest::addColumn<QString>("step");
        QTest::newRow("what's new cancelled") << "whatsnew";
        QTest::newRow("licence cancelled") << "eula";
        QTest::newRow("every file unchecked") << "files";
        QTest::newRow("cancelled during download") << "progress";
        QTest::newRow("restart refused") << "restart";
    }
    // Each row changes a single answer and leaves the others consenting, so the update gets
    // exactly as far as the step named.
    void answersStopTheUpdate()
    {
        QFETCH(QString, step);
        UpdateFixture fx;
        Prepare(fx);
        OfferGood(fx);
        fx.Publish(QStringLiteral("2.0.1.0"));
        UpdateServer server;
        QVERIFY(server.Start(fx.ServerRoot(), kUser, kPassword));
        TWebUpdate wu;
        Run run;
        Configure(wu, fx, server, run);
        // The answer 2 cancels, where Configure's handler gives 1.
        if (step == u"whatsnew")
            wu.OnDownloadedWhatsNew = [](const QString&, int& a) { a = 2; };
        if (step == u"eula")
            wu.OnDownloadedEULA = [](const QString&, int& a) { a = 2; };
        // An unchecked file is an emptied entry; the list keeps its length. With every entry empty
        // there is nothing left to fetch.
        if (step == u"files")
            wu.OnGetFileList = [](QStringList& l) {
                for (QString& s : l)
                    s.clear();
            };
        // Calls StopUpdate from inside the component's own callback, so stopping has to work while
        // a transfer is being reported.
        if (step == u"progress")
            wu.OnFileProgress = [&wu](const QString&, qint64, qint64) { wu.StopUpdate(); };
        if (step == u"restart")
            wu.OnAppRestart = [](bool& allow) { allow = false; };
        const QStringList before = fx.ProgramFiles();
        wu.DoUpdate();
        // A user's refusal is not an error, so no status below 100 may appear.
        QVERIFY(!run.HasFailure());
        QVERIFY(!run.Quit);
        // Restart is asked after the files have been replaced. Refusing it leaves the new version
        // installed, unlike the earlier steps, which must leave the folder untouched.
        if (step == u"restart") {
            QCOMPARE(fx.Installed(QStringLiteral("help/index.htm")), QByteArray("<p>new</p>"));
            return;
        }
        QCOMPARE(fx.ProgramFiles(), before);
        QCOMPARE(fx.Installed(QStringLiteral("help/index.htm")), QByteArray("<p>old</p>"));
        // When stopped before the downloads, the update must not have asked for the help file at
        // all. The progress row is exempt because downloading has already begun there.
        for (const QJsonObject& r : server.Requests())
            if (step != u"progress")
                QVERIFY(!r[QStringLiteral("path")].toString().contains(QStringLiteral("index.htm")));
    }

    void stalledTransferEndsAfterReceiveTimeOut()
    {
        UpdateFixture fx;
        Prepare(fx);
        OfferGood(fx);
        // Offered after the two good files, so those can be complete when this one stalls.
        fx.Offer(QStringLiteral("big.bin"), QByteArray(100000, 'b'));
        fx.Publish(QStringLiteral("2.0.1.0"));
        UpdateServer server;
        QVERIFY(
            server.Start(fx.ServerRoot(), kUser, kPassword, {QStringLiteral("--stall"), QStringLiteral("big.bin")}));
        TWebUpdate wu;
        Run run;
        Configure(wu, fx, server, run);
        wu.ReceiveTimeOut = 4000;   // the dialog's 20000 ms would only make the test slow
        const QStringList before = fx.ProgramFiles();
        wu.DoUpdate();
        QCOMPARE(run.Statuses.last(), int(wusAccessError));
        QCOMPARE(fx.ProgramFiles(), before);
        // Still old although its own download was sound: nothing is replaced until every file has
        // arrived.
        QCOMPARE(fx.Installed(QStringLiteral("help/index.htm")), QByteArray("<p>old</p>"));
    }

    void deadlinesFollowTheListedSize()
    {
        TWebUpdate wu;
        QCOMPARE(wu.TextDeadline, 60000);
        QCOMPARE(wu.FileDeadline(0), 30000);
        // The deadline is a base of 30000 ms plus the time for the size: 16 KiB add 1000 ms. By
        // the same rate, 10 MiB are 640 times as much and add 640000 ms.
        QCOMPARE(wu.FileDeadline(16 * 1024), 31000);
        QCOMPARE(wu.FileDeadline(10 * 1024 * 1024), 30000 + 640000);
        wu.FileDeadlineBase = 0;
        // A base of 0 gives 0 whatever the size; otherwise 1 MiB would still have added 64000 ms.
        QCOMPARE(wu.FileDeadline(1 << 20), 0);
    }

    // A server (or a captive portal, or a broken proxy) that keeps the connection alive with a byte
    // now and then, or with nothing after its headers, or that stalls half-way: the gap time-out
    // never fires, so each transfer ends at its overall deadline, and nothing is replaced.
    void transferEndsAtItsDeadline_data()
    {
        // The option is the way the server misbehaves, the path is the one file it does so for,
        // and the flag chooses DoUpdate over a mere check. The licence and the program files need
        // an update, since a check does not fetch them.
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("update");
        // clang-format off
        QTest::newRow("control file dribbled, check") << "--dribble" << "update.wcu" << false;
        QTest::newRow("control file dribbled, update") << "--dribble" << "update.wcu" << true;
        QTest::newRow("control file: headers, then nothing") << "--headers-only" << "update.wcu" << false;
        QTest::newRow("what's new dribbled") << "--dribble" << "whatsnew.txt" << false;
        QTest::newRow("licence: headers, then nothing") << "--headers-only" << "license.txt" << true;
        QTest::newRow("file dribbled") << "--dribble" << "big.bin" << true;
        QTest::newRow("file: headers, then nothing") << "--headers-only" << "big.bin" << true;
        QTest::newRow("file stalls half-way") << "--stall" << "big.bin" << true;
        // clang-format on
    }
    void transferEndsAtItsDeadline()
    {
        QFETCH(QString, option);
        QFETCH(QString, path);
        QFETCH(bool, update);
        UpdateFixture fx;
        Prepare(fx);
        // An old copy is installed, so a partly received replacement would show in its content.
        fx.Install(QStringLiteral("big.bin"), "old");
        OfferGood(fx);
        fx.Offer(QStringLiteral("big.bin"), QByteArray(5000, 'b'));
        fx.Publish(QStringLiteral("2.0.1.0"));
        UpdateServer server;
        QVERIFY(server.Start(fx.ServerRoot(), kUser, kPassword, {option, path}));
        TWebUpdate wu;
        Run run;
        Configure(wu, fx, server, run);
        QStringList texts;
        // Keeps the message beside each code, so that one index finds both.
        wu.OnStatus = [&](const QString& t, int s, int) {
            run.Statuses << s;
            texts << t;
        };
        // The gap time-out stays far above the deadlines, so only a deadline can end the transfer.
        wu.ReceiveTimeOut = 120000;
        wu.TextDeadline = 3000;
        // Also applies to the small files that come before big.bin: the 10 bytes of the help file
        // add just 4 ms to the 2 s, which is ample on loopback.
        wu.FileDeadlineBase = 2000;
        wu.FileDeadlineRate = 2500;
        const QStringList before = fx.ProgramFiles();
        if (update)
            wu.DoUpdate();
        else
            QVERIFY(!wu.NewVersionAvailable());
        // The first failure reported is the time-out (an update then also says it stopped).
        qsizetype failure = 0;
        while (failure < run.Statuses.size() && run.Statuses[failure] >= 100)
            ++failure;
        // If nothing failed, the index is one past the end and must not be used below.
        QVERIFY(failure < run.Statuses.size());
        QCOMPARE(run.Statuses[failure], int(wusAccessError));
        // 3 s for the control file and the texts, 2 s + 5000 bytes at 2500 bytes/s for the file.
        const QString within = path == u"big.bin" ? QStringLiteral("within 4 s") : QStringLiteral("within 3 s");
        // The message states the limit, which shows that the right deadline ended the transfer and
        // not merely some error.
        QVERIFY2(texts[failure].contains(within), qPrintable(texts[failure]));
        QVERIFY(!run.Quit);
        QVERIFY(!run.Events.contains(QStringLiteral("restart")));
        QCOMPARE(fx.ProgramFiles(), before);
        QCOMPARE(fx.Installed(QStringLiteral("big.bin")), QByteArray("old"));
        QCOMPARE(fx.Installed(QStringLiteral("help/index.htm")), QByteArray("<p>old</p>"));
        // A transfer that was cut off must leave the component ready for another run.
        QVERIFY(!wu.Busy());
    }

    // The start-up form of the check: it returns before the answer, and the answer comes from
    // the event loop.
    void checkWithoutWaiting_data()
    {
        QTest::addColumn<QString>("offered");
        QTest::addColumn<bool>("newer");
        QTest::newRow("newer version") << "2.0.1.0" << true;
        QTest::newRow("same version") << "2.0.0.0" << false;
    }
    void checkWithoutWaiting()
    {
        QFETCH(QString, offered);
        QFETCH(bool, newer);
        UpdateFixture fx;
        Prepare(fx);
        OfferGood(fx);
        fx.Publish(offered);
        UpdateServer server;
        QVERIFY(server.Start(fx.ServerRoot(), kUser, kPassword));
        TWebUpdate wu;
        Run run;
        Configure(wu, fx, server, run);
        // An optional keeps "not answered yet" apart from the answer false.
        std::optional<bool> answer;
        QVERIFY(wu.StartNewVersionCheck([&](bool available) { answer = available; }));
        // The callback must not run inside the starting call; it waits for the event loop.
        QVERIFY(!answer);
        QVERIFY(wu.Busy());
        // One at a time, as with the waiting form.
        QVERIFY(!wu.StartNewVersionCheck([](bool) { QFAIL("a second check ran"); }));
        // This false means refused because busy, even in the row where a newer version is offered.
        // The first check must go on undisturbed.
        QVERIFY(!wu.NewVersionAvailable());
        // The wait runs the event loop, without which the answer could not arrive.
        QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 60000);
        QCOMPARE(*answer, newer);
        QVERIFY(!wu.Busy());
        // The text is shown just once, and only for a newer version, so the refused calls added
        // nothing.
        QCOMPARE(run.Events, newer ? QStringList{QStringLiteral("whatsnew:Faster polling.")} : QStringList{});
        QVERIFY(!run.HasFailure());
        QCOMPARE(fx.Installed(QStringLiteral("help/index.htm")), QByteArray("<p>old</p>"));
    }

    void checkWithoutWaitingStopsAtOnce_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("control file dribbled") << "update.wcu";
        QTest::newRow("what's new dribbled") << "whatsnew.txt";
    }
    void checkWithoutWaitingStopsAtOnce()
    {
        QFETCH(QString, path);
        UpdateFixture fx;
        Prepare(fx);
        OfferGood(fx);
        fx.Publish(QStringLiteral("2.0.1.0"));
        UpdateServer server;
        QVERIFY(server.Start(fx.ServerRoot(), kUser, kPassword, {QStringLiteral("--dribble"), path}));
        TWebUpdate wu;
        Run run;
        Configure(wu, fx, server, run);
        std::optional<bool> answer;
        QVERIFY(wu.StartNewVersionCheck([&](bool available) { answer = available; }));
        // Waits until the dribbled file itself has been requested: the control file is the first
        // request, what's new the second. Stopping earlier would test another stage.
        QTRY_VERIFY_WITH_TIMEOUT(server.Requests().size() == (path == u"update.wcu" ? 1 : 2), 60000);
        wu.StopUpdate();
        // Well before any time-out or deadline (20 s, 60 s) could have ended it.
        QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 10000);
        // A stopped check still calls back, with false, so the caller is not left waiting.
        QVERIFY(!*answer);
        QVERIFY(!wu.Busy());
        QVERIFY(!run.HasFailure());   // a stopped check reports nothing
        // In the second row the text was already on its way; a part of it must not be shown.
        QVERIFY(run.Events.isEmpty());
    }

    // The component freed while its check waits (the program ends): no answer, nothing touched.
    void checkWithoutWaitingOutlivedByNothing()
    {
        UpdateFixture fx;
        Prepare(fx);
        OfferGood(fx);
        fx.Publish(QStringLiteral("2.0.1.0"));
        UpdateServer server;
        QVERIFY(server.Start(fx.ServerRoot(), kUser, kPassword,
                             {QStringLiteral("--dribble"), QStringLiteral("update.wcu")}));
        // Lives outside the inner block because the callback refers to it, and a late call after
        // the component is gone has to be detectable.
        bool answered = false;
        {
            // Declared before the component and therefore destroyed after it, so the callbacks'
            // reference holds while the component is taken down.
            Run run;
            TWebUpdate wu;
            Configure(wu, fx, server, run);
            QVERIFY(wu.StartNewVersionCheck([&](bool) { answered = true; }));
            // Makes sure the transfer is under way, so the component is freed in the middle of it.
            QTRY_VERIFY_WITH_TIMEOUT(!server.Requests().isEmpty(), 60000);
        }
        QTest::qWait(200);   // any event the freed component left behind would run now
        QVERIFY(!answered);
    }

    void httpsWithVerifiedCertificate_data()
    {
        QTest::addColumn<bool>("trusted");
        QTest::newRow("certificate trusted") << true;
        QTest::newRow("self-signed, not trusted") << false;
    }
    void httpsWithVerifiedCertificate()
    {
        QFETCH(bool, trusted);
        UpdateFixture fx;
        Prepare(fx);
        OfferGood(fx);
        fx.Publish(QStringLiteral("2.0.1.0"));
        UpdateServer server;
        QVERIFY(server.StartTls(fx.ServerRoot(), kUser, kPassword));
        // The default configuration is shared by the whole process, so it is kept here and put
        // back afterwards.
        const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
        if (trusted) {
            QSslConfiguration conf = saved;
            // The server's certificate is self-signed, so adding it as an authority is what makes
            // it verifiable.
            conf.addCaCertificates(QSslCertificate::fromPath(server.CertificatePath()));
            QSslConfiguration::setDefaultConfiguration(conf);
        }
        TWebUpdate wu;
        Run run;
        Configure(wu, fx, server, run);
        QVERIFY(wu.URL.startsWith(QStringLiteral("https://")));
        wu.DoUpdate();
        // Restored before any check, because a failing check returns from the function at once and
        // would leave the certificate trusted for the tests that follow.
        QSslConfiguration::setDefaultConfiguration(saved);
        if (trusted) {
            QVERIFY(!run.HasFailure());
            QCOMPARE(fx.Installed(QStringLiteral("help/index.htm")), QByteArray("<p>new</p>"));
        } else {
            QCOMPARE(run.Statuses.last(), int(wusAccessError));
            // The connection ends in the TLS handshake, before any HTTP request, so the login was
            // not sent to the unverified server.
            QVERIFY(server.Requests().isEmpty());
            QCOMPARE(fx.Installed(QStringLiteral("help/index.htm")), QByteArray("<p>old</p>"));
        }
    }

    void throughProxyWithLogin()
    {
        UpdateFixture fx;
        Prepare(fx);
        OfferGood(fx);
        fx.Publish(QStringLiteral("2.0.1.0"));
        UpdateServer server;
        QVERIFY(server.Start(fx.ServerRoot(), kUser, kPassword));
        TinyProxy proxy;
        QVERIFY(proxy.Start(QStringLiteral("proxyuser"), QStringLiteral("proxy-pass-3")));
        TWebUpdate wu;
        Run run;
        Configure(wu, fx, server, run);
        wu.Proxy = QStringLiteral("127.0.0.1");
        wu.Port = proxy.Port();
        // This login is for the proxy alone; the update server's own login from Configure stays in
        // use beside it.
        wu.ProxyUserID = QStringLiteral("proxyuser");
        wu.ProxyPassword = QStringLiteral("proxy-pass-3");
        wu.DoUpdate();
        QVERIFY(!run.HasFailure());
        QCOMPARE(fx.Installed(QStringLiteral("help/index.htm")), QByteArray("<p>new</p>"));
        const auto requests = server.Requests();
        // The control file, the two texts and the two files.
        QCOMPARE(requests.size(), 5);
        for (const QJsonObject& r : requests) {
            // The proxy adds its name to the Via header, so this shows for each request that none
            // went directly to the server.
            QVERIFY2(r[QStringLiteral("via")].toString().contains(QStringLiteral("tinyproxy")),
                     qPrintable(r[QStringLiteral("path")].toString()));
            QVERIFY(r[QStringLiteral("auth")].toBool());
        }
    }

    void wrongProxyPasswordFailsCleanly()
    {
        UpdateFixture fx;
        Prepare(fx);
        OfferGood(fx);
        fx.Publish(QStringLiteral("2.0.1.0"));
        UpdateServer server;
        QVERIFY(server.Start(fx.ServerRoot(), kUser, kPassword));
        TinyProxy proxy;
        QVERIFY(proxy.Start(QStringLiteral("proxyuser"), QStringLiteral("proxy-pass-3")));
        TWebUpdate wu;
        Run run;
        Configure(wu, fx, server, run);
        wu.Proxy = QStringLiteral("127.0.0.1");
        wu.Port = proxy.Port();
        wu.ProxyUserID = QStringLiteral("proxyuser");
        // Only the proxy password is wrong; the server's login is right, so the failure has to
        // come from the proxy.
        wu.ProxyPassword = QStringLiteral("wrong");
        QVERIFY(!wu.NewVersionAvailable());
        QCOMPARE(run.Statuses.last(), int(wusAccessError));
        // The proxy turns the request away, and the component must not fall back to a direct
        // connection.
        QVERIFY(server.Requests().isEmpty());
    }
};

// A plain QCoreApplication is enough: network replies and timers need its event loop, but no
// display.
QTEST_GUILESS_MAIN(TestWebUpdate)
#include "tst_webupdate.moc"
