// The maker's signing tool end to end: key pair, file lines, signature, and what the console accepts.
#include "HvsUpdateControl.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Runs the built signing program as a child process and checks its exit codes and output against
// the UpdateControl functions called in the test itself. One slot walks the whole chain: create a
// key, build the content lines, sign the body, verify the result with the program, then parse it
// here. Later steps read files that earlier ones left in the shared temporary folder, so their
// order matters.
class TestSignUpdate : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    const QString tool = QStringLiteral(WIRECHECK_BINARY_DIR "/tools/sign-update/wirecheck-sign-update");

    // Gives the exit code, or -1 when the program does not start, crashes or runs past 60 seconds.
    // On a failed start or a timeout, out keeps its old value.
    int Run(const QStringList& args, QByteArray* out = nullptr)
    {
        QProcess p;
        p.start(tool, args);
        if (!p.waitForFinished(60000))
            return -1;
        if (out)
            *out = p.readAllStandardOutput();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    QString Path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    void Write(const char* name, const QByteArray& data)
    {
        // The destructor flushes and closes the file on return, so the program started next reads
        // the complete contents.
        QFile f(Path(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(data);
    }

private slots:
    void keygenSignVerify()
    {
        QVERIFY2(QFile::exists(tool), "build the wirecheck-sign-update target");
        QByteArray pub;
        QCOMPARE(Run({QStringLiteral("keygen"), Path("maker.key")}, &pub), 0);
        pub = pub.trimmed();
        // 32 key bytes as hex digits; fromHex() below turns them back into the raw form Parse()
        // takes.
        QCOMPARE(pub.size(), 64);
        QVERIFY(!(QFile::permissions(Path("maker.key")) & (QFileDevice::ReadOther | QFileDevice::ReadGroup)));
        // A second keygen never overwrites the secret key.
        QVERIFY(Run({QStringLiteral("keygen"), Path("maker.key")}) != 0);
        QByteArray again;
        QCOMPARE(Run({QStringLiteral("public"), Path("maker.key")}, &again), 0);
        QCOMPARE(again.trimmed(), pub);

        Write("wirecheck", "program");
        Write("news.txt", "news");
        QByteArray body = "wirecheck-update 1\nproduct WIRECHECK_MBRTU001\nversion 2.0.1.0\n";
        QByteArray line;
        QCOMPARE(Run({QStringLiteral("whatsnew"), QStringLiteral("news.txt"), Path("news.txt")}, &line), 0);
        body += line;
        QCOMPARE(Run({QStringLiteral("file"), QStringLiteral("bin/wirecheck"), Path("wirecheck"),
                      QStringLiteral("0755")},
                     &line),
                 0);
        // Both sides must agree byte for byte, line ending included, because the line goes into
        // the signed body untrimmed.
        QCOMPARE(line, UpdateControl::FileLine(QStringLiteral("bin/wirecheck"), "program", 0755));
        body += line;
        QVERIFY(Run({QStringLiteral("file"), QStringLiteral("../evil"), Path("wirecheck")}) != 0);
        Write("body", body);
        QCOMPARE(Run({QStringLiteral("sign"), Path("maker.key"), Path("body"), Path("update.wcu")}), 0);
        QCOMPARE(Run({QStringLiteral("verify"), QString::fromLatin1(pub), Path("update.wcu")}), 0);

        QFile f(Path("update.wcu"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        UpdateControl::ControlFile cf;
        QCOMPARE(UpdateControl::Parse(f.readAll(), QByteArray::fromHex(pub), cf), UpdateControl::Verdict::Ok);
        // The whatsnew line is kept apart from Files, so the two content lines give one entry.
        QCOMPARE(cf.Files.size(), 1);
        QCOMPARE(cf.Files[0].Mode, 0755);

        // Another key does not verify it.
        QByteArray other;
        QCOMPARE(Run({QStringLiteral("keygen"), Path("other.key")}, &other), 0);
        QVERIFY(Run({QStringLiteral("verify"), QString::fromLatin1(other.trimmed()), Path("update.wcu")}) != 0);
        // A body that is no control file is not signed.
        Write("junk", "hello\n");
        QVERIFY(Run({QStringLiteral("sign"), Path("maker.key"), Path("junk")}) != 0);
    }
};

QTEST_GUILESS_MAIN(TestSignUpdate)
#include "tst_signupdate.moc"
