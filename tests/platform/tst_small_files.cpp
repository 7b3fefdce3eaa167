// Small files the console reads that may not be what they seem (workspaces, certificates, keys):
// a FIFO, a device, a folder, a file over the limit are refused from the open descriptor without
// blocking; a key others can read is named; a data folder that is a link says where it points.
// Real files, a real FIFO and real links in a scratch folder.
#include "HvsCertificates.h"
#include "HvsFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

class TstSmallFiles : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void read_data();
    void read();
    // Certificate and key files are judged the same way: a FIFO never hangs the dialog's check.
    // A certificate file longer than what is looked at is described from its start, as before.
    void readStart();
    void largeCertificateFileDescribed();
    void certificateFileProblem_data();
    void certificateFileProblem();
    void readableByOthers_data();
    void readableByOthers();
    void dataFolderThatIsALink_data();
    void dataFolderThatIsALink();

private:
    QString Make(const QString& name, const QByteArray& bytes, int mode = 0600);
    QTemporaryDir Scratch;
};

QString TstSmallFiles::Make(const QString& name, const QByteArray& bytes, int mode)
{
    const QString path = Scratch.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return {};
    f.close();
    ::chmod(QFile::encodeName(path).constData(), mode_t(mode));
    return path;
}

void TstSmallFiles::initTestCase()
{
    QVERIFY(Scratch.isValid());
    QVERIFY(::mkfifo(QFile::encodeName(Scratch.filePath("fifo")).constData(), 0600) == 0);
    QVERIFY(QDir().mkpath(Scratch.filePath("folder")));
    QVERIFY(!Make("ten", "0123456789").isEmpty());
    QVERIFY(!Make("eleven", "0123456789A").isEmpty());
    QVERIFY(!Make("empty", "").isEmpty());
}

void TstSmallFiles::read_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("why");
    QTest::addColumn<bool>("missing");
    // The limit is 10 bytes.
    QTest::newRow("at the limit") << Scratch.filePath("ten") << true << QString() << false;
    QTest::newRow("empty") << Scratch.filePath("empty") << true << QString() << false;
    QTest::newRow("one byte over") << Scratch.filePath("eleven") << false << "The file is larger than 10 bytes."
                                   << false;
    QTest::newRow("FIFO") << Scratch.filePath("fifo") << false
                          << "It is no regular file (a pipe, a device or a socket)." << false;
    QTest::newRow("/dev/zero") << "/dev/zero" << false << "It is no regular file (a pipe, a device or a socket)."
                               << false;
    QTest::newRow("folder") << Scratch.filePath("folder") << false << "It is a folder, not a file." << false;
    QTest::newRow("missing") << Scratch.filePath("gone") << false << "No such file or directory" << true;
}

void TstSmallFiles::read()
{
    QFETCH(QString, path);
    QFETCH(bool, ok);
    QFETCH(QString, why);
    QFETCH(bool, missing);
    QByteArray data = "untouched";
    QString got;
    bool gone = !missing;
    QCOMPARE(Folders::ReadSmallRegularFile(path, 10, data, got, &gone), ok);
    QCOMPARE(got, why);
    QCOMPARE(gone, missing);
    if (ok) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(data, f.readAll());
    } else {
        QCOMPARE(data, QByteArray("untouched"));
    }
}

void TstSmallFiles::readStart()
{
    QByteArray data;
    QString why;
    QVERIFY(Folders::ReadRegularFileStart(Scratch.filePath("eleven"), 10, data, why));
    QCOMPARE(data, QByteArray("0123456789"));
    QVERIFY(!Folders::ReadRegularFileStart(Scratch.filePath("fifo"), 10, data, why));
    QCOMPARE(why, QStringLiteral("It is no regular file (a pipe, a device or a socket)."));
}

void TstSmallFiles::largeCertificateFileDescribed()
{
    const QString key = Scratch.filePath("big.key");
    const QString cert = Scratch.filePath("big.pem");
    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                              "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=big bundle"});
    QVERIFY(openssl.waitForFinished(60000));
    QCOMPARE(openssl.exitCode(), 0);
    QFile f(cert);
    QVERIFY(f.open(QIODevice::Append));
    f.write(QByteArray(3 << 20, '\n'));   // a bundle's worth of text after the first certificate
    f.close();
    const Certificates::TFileSummary s = Certificates::DescribeFile(cert, Certificates::fkCertificate);
    QVERIFY2(s.Ok, qPrintable(s.Text));
    QVERIFY2(s.Text.startsWith(QStringLiteral("Subject CN=big bundle; ")), qPrintable(s.Text));
    QCOMPARE(Certificates::KeyMatchesCertificate(cert, key), Certificates::kmMatches);
}

void TstSmallFiles::certificateFileProblem_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("problem");
    QTest::addColumn<QString>("described");
    QTest::newRow("FIFO") << Scratch.filePath("fifo") << "is no regular file"
                          << "Is no regular file.";
    QTest::newRow("/dev/zero") << "/dev/zero"
                               << "is no regular file"
                               << "Is no regular file.";
    QTest::newRow("folder") << Scratch.filePath("folder") << "is a folder, not a file"
                            << "Is a folder, not a file.";
    QTest::newRow("not PEM") << Scratch.filePath("ten") << ""
                             << "Holds no PEM certificate.";
}

void TstSmallFiles::certificateFileProblem()
{
    QFETCH(QString, path);
    QFETCH(QString, problem);
    QFETCH(QString, described);
    QCOMPARE(Certificates::FileProblem(path), problem);
    QCOMPARE(Certificates::DescribeFile(path, Certificates::fkCertificate).Text, described);
    QVERIFY(!Certificates::DescribeFile(path, Certificates::fkCertificate).Ok);
    QCOMPARE(Certificates::KeyMatchesCertificate(path, path), Certificates::kmUnknown);
}

void TstSmallFiles::readableByOthers_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("warned");
    QTest::newRow("0600") << 0600 << false;
    QTest::newRow("0400") << 0400 << false;
    QTest::newRow("0640") << 0640 << true;
    QTest::newRow("0604") << 0604 << true;
    QTest::newRow("0777") << 0777 << true;
}

void TstSmallFiles::readableByOthers()
{
    QFETCH(int, mode);
    QFETCH(bool, warned);
    const QString key = Make(QStringLiteral("key-%1.pem").arg(mode, 0, 8), "-----BEGIN PRIVATE KEY-----\n", mode);
    QVERIFY(!key.isEmpty());
    const QString said = Certificates::ReadableByOthers(key);
    if (!warned) {
        QCOMPARE(said, QString());
        return;
    }
    QCOMPARE(said, QStringLiteral("%1 can be read by other users (mode %2); it is used, but keep it to yourself: "
                                  "chmod 600 %1")
                       .arg(key)
                       .arg(mode, 4, 8, QLatin1Char('0')));
    // Neither a folder nor a file that is not there is a key to warn about.
    QCOMPARE(Certificates::ReadableByOthers(Scratch.filePath("folder")), QString());
    QCOMPARE(Certificates::ReadableByOthers(Scratch.filePath("gone")), QString());
}

void TstSmallFiles::dataFolderThatIsALink_data()
{
    QTest::addColumn<bool>("dangling");
    QTest::newRow("to a folder") << false;
    QTest::newRow("dangling") << true;
}

void TstSmallFiles::dataFolderThatIsALink()
{
    QFETCH(bool, dangling);
    QTemporaryDir home;
    const QByteArray before = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    const QString target = home.filePath(dangling ? "nowhere" : "elsewhere");
    if (!dangling)
        QVERIFY(QDir().mkpath(target));
    QVERIFY(QDir().mkpath(QFileInfo(folder).path()));
    QVERIFY(QFile::link(target, folder));
    const QString data = Folders::DataFolder();
    const QString problem = Folders::DataFolderProblem();
    qputenv("XDG_DATA_HOME", before);
    QCOMPARE(data, QString());
    QCOMPARE(problem, QStringLiteral("is a symbolic link to %1, which is not followed").arg(target));
    // Nothing was made where the link points.
    QCOMPARE(QFileInfo::exists(target), !dangling);
    if (!dangling)
        QVERIFY(QDir(target).isEmpty());
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    app.setOrganizationName(QStringLiteral("HALVARD"));
    app.setApplicationName(QStringLiteral("WRCHK"));
    TstSmallFiles test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_small_files.moc"
