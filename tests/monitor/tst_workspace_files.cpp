// Workspace files that are not what they seem: a FIFO, a device, a folder, a file over the size
// limit, more monitors than allowed, host names no resolver takes. Each is refused with a reason
// and changes nothing, and none of them blocks the open or the reopen at start. Real files, a
// real FIFO and the real settings store in a scratch folder.
#include "HvsDialogs.h"
#include "HvsQtTransports.h"
#include "HvsSerialTransport.h"
#include "LinkService.h"
#include "MonitorWorkspace.h"
#include "uReg.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

QString scratchConfig;   // $XDG_CONFIG_HOME of this run

// One monitor on a serial port the system does not have: it opens a window, and no link.
QJsonObject QuietMonitor(const QString& host = {})
{
    QJsonObject link{{"medium", "rtu"}, {"port", "Com7"}};
    if (!host.isNull())
        link = QJsonObject{{"medium", "tcp"}, {"host", host}, {"tcpPort", 1}};
    return QJsonObject{{"definition", QJsonObject{{"link", link}, {"start", 0}, {"count", 4}}}, {"paused", true}};
}

QJsonObject Workspace(int monitors, const QString& host = {})
{
    QJsonArray list;
    for (int i = 0; i < monitors; ++i)
        list.append(QuietMonitor(host));
    return QJsonObject{{"format", "wirecheck-workspace"}, {"version", 1}, {"monitors", list}};
}

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A valid one-monitor workspace padded with blanks to exactly size bytes.
QByteArray PaddedWorkspace(qint64 size)
{
    QByteArray bytes = QJsonDocument(Workspace(1)).toJson(QJsonDocument::Compact);
    bytes.append(QByteArray(size - bytes.size(), ' '));
    return bytes;
}

}   // namespace

class TstWorkspaceFiles : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    // Not a regular file: refused from the open descriptor, without waiting for a writer.
    void notARegularFile_data();
    void notARegularFile();
    void sizeLimit_data();
    void sizeLimit();
    void monitorLimit();
    void hostNameLimit_data();
    void hostNameLimit();
    // The last workspace at start: a FIFO or device says why in the line given back; a file that
    // is gone says nothing.
    void reopenAtStart_data();
    void reopenAtStart();

private:
    QTemporaryDir Scratch;
    TLinkService Links;
};

void TstWorkspaceFiles::initTestCase()
{
    InstallQtEventPump();
    QVERIFY(Scratch.isValid());
    Dialogs::SetMessageAnswerer([](const Dialogs::Message&) { return int(Dialogs::mrOk); });
    SetSerialPortResolver([](int n) { return n == 7 ? QStringLiteral("/dev/wirecheck-no-such-port") : QString(); });
    QVERIFY(::mkfifo(QFile::encodeName(Scratch.filePath("fifo.wcws")).constData(), 0600) == 0);
    QVERIFY(QDir().mkpath(Scratch.filePath("folder.wcws")));
}

void TstWorkspaceFiles::cleanup() { QTRY_COMPARE_WITH_TIMEOUT(Links.LinkCount(), 0, 30000); }

void TstWorkspaceFiles::notARegularFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("why");
    QTest::newRow("FIFO") << Scratch.filePath("fifo.wcws") << "It is no regular file (a pipe, a device or a socket).";
    QTest::newRow("/dev/zero") << "/dev/zero"
                               << "It is no regular file (a pipe, a device or a socket).";
    QTest::newRow("folder") << Scratch.filePath("folder.wcws") << "It is a folder, not a file.";
}

void TstWorkspaceFiles::notARegularFile()
{
    QFETCH(QString, path);
    QFETCH(QString, why);
    QWidget owner;
    TMonitorManager manager(&owner, nullptr, Links);
    QString got;
    QVERIFY(!manager.OpenWorkspace(path, got));
    QCOMPARE(got, why);
    QCOMPARE(manager.Windows().size(), 0);
}

void TstWorkspaceFiles::sizeLimit_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("opens");
    QTest::newRow("16 MiB") << qint64(MaxWorkspaceBytes) << true;
    QTest::newRow("16 MiB and one byte") << qint64(MaxWorkspaceBytes + 1) << false;
}

void TstWorkspaceFiles::sizeLimit()
{
    QFETCH(qint64, size);
    QFETCH(bool, opens);
    // A valid workspace either way: only the size decides.
    const QString path = Scratch.filePath("padded.wcws");
    QVERIFY(WriteFile(path, PaddedWorkspace(size)));
    QCOMPARE(QFileInfo(path).size(), size);
    QWidget owner;
    TMonitorManager manager(&owner, nullptr, Links);
    QString why;
    QCOMPARE(manager.OpenWorkspace(path, why), opens);
    if (opens) {
        QCOMPARE(manager.Windows().size(), 1);
        manager.CloseAll();
    } else {
        QCOMPARE(why, QStringLiteral("The file is larger than 16 MiB."));
        QCOMPARE(manager.Windows().size(), 0);
    }
    QVERIFY(QFile::remove(path));
}

void TstWorkspaceFiles::monitorLimit()
{
    QList<TPollDefinition> definitions;
    QString why;
    QVERIFY2(ReadWorkspaceDefinitions(Workspace(MaxWorkspaceMonitors), definitions, why), qPrintable(why));
    QCOMPARE(definitions.size(), MaxWorkspaceMonitors);
    // One more: refused before any entry is read, and no window opens.
    const QString path = Scratch.filePath("501.wcws");
    QVERIFY(WriteFile(path, QJsonDocument(Workspace(MaxWorkspaceMonitors + 1)).toJson()));
    QWidget owner;
    TMonitorManager manager(&owner, nullptr, Links);
    QVERIFY(!manager.OpenWorkspace(path, why));
    QCOMPARE(why, QStringLiteral("The workspace holds more than 500 monitors."));
    QCOMPARE(manager.Windows().size(), 0);
}

void TstWorkspaceFiles::hostNameLimit_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("taken");
    QTest::newRow("253") << 253 << true;
    QTest::newRow("254") << 254 << false;
    QTest::newRow("100000") << 100000 << false;
}

void TstWorkspaceFiles::hostNameLimit()
{
    QFETCH(int, length);
    QFETCH(bool, taken);
    QList<TPollDefinition> definitions;
    QString why;
    QCOMPARE(ReadWorkspaceDefinitions(Workspace(1, QString(length, u'a')), definitions, why), taken);
    if (!taken)
        QCOMPARE(why, QStringLiteral("Monitor 1 of the workspace: The host name is longer than 253 characters."));
}

void TstWorkspaceFiles::reopenAtStart_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("line");
    const QString fifo = Scratch.filePath("fifo.wcws");
    QTest::newRow("FIFO") << fifo
                          << QStringLiteral("The last workspace %1 did not open: It is no regular file (a pipe, a "
                                            "device or a socket).")
                                 .arg(fifo);
    QTest::newRow("/dev/zero") << "/dev/zero"
                               << "The last workspace /dev/zero did not open: It is no regular file (a pipe, a "
                                  "device or a socket).";
    QTest::newRow("gone") << Scratch.filePath("gone.wcws") << QString();
}

void TstWorkspaceFiles::reopenAtStart()
{
    QFETCH(QString, path);
    QFETCH(QString, line);
    TReg store;
    store.Path = QStringLiteral("SOFTWARE\\HALVARD\\WRCHK\\WIRECHK");
    store.WriteString(MonitorsSection, LastWorkspaceValue, path);
    QWidget owner;
    TMonitorManager manager(&owner, &store, Links);
    QVERIFY(manager.ReopenAtStart());
    QCOMPARE(manager.ReopenLastWorkspace(), line);
    QCOMPARE(manager.Windows().size(), 0);
    // The setting stays: the file may be back next time.
    QCOMPARE(manager.LastWorkspace(), path);
}

int main(int argc, char** argv)
{
    // The settings store takes its folder from the environment at first use.
    QTemporaryDir config;
    if (!config.isValid())
        return 1;
    scratchConfig = config.path();
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(scratchConfig));
    QApplication app(argc, argv);
    TstWorkspaceFiles test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_workspace_files.moc"
