/*
 * Starts the outside processes and builds the files that the update tests run against. The server
 * and the proxy each hold a QProcess with a scratch folder, wait until the program can be used and
 * stop it in the destructor. The fixture gathers list lines in memory while files and texts are
 * offered, and publishing signs them into one control file, so offers come first. The settings
 * path is read back from the environment variable that the isolation step sets, so that step must
 * run before it.
 */
#include "UpdatePeers.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace {
// Does nothing for a process that never started or has already ended, so an explicit Stop()
// followed by the destructor is fine.
void StopProcess(QProcess& p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();   // SIGTERM to this pid only
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(5000);
    }
}

// Port 0 lets the OS choose; the listener closes on return, so tinyproxy can bind the number
// written into its configuration. A failed listen gives 0.
quint16 FreePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

void WriteFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(data);
}
}   // namespace

bool UpdateServer::Start(const QString& root, const QString& user, const QString& password, const QStringList& extra)
{
    m_log = m_dir.path() + QStringLiteral("/requests.log");
    QStringList args{QStringLiteral(WIRECHECK_PEERS "/update/update_server.py"),
                     QStringLiteral("--root"),
                     root,
                     QStringLiteral("--user"),
                     user,
                     QStringLiteral("--password"),
                     password,
                     QStringLiteral("--lifetime"),
                     QStringLiteral("300"),
                     QStringLiteral("--log"),
                     m_log};
    m_proc.start(QStringLiteral("/usr/bin/python3"), args + extra);
    if (!m_proc.waitForStarted(30000))
        return false;
    QByteArray out;
    // The line may arrive in pieces, so output is gathered up to the newline; the loop also ends
    // when the process exits or stays silent for 30 s. From "PORT 40123", mid(5) leaves 40123, and
    // text that is no number becomes 0, which counts as failure.
    while (!out.contains('\n') && m_proc.waitForReadyRead(30000))
        out += m_proc.readAllStandardOutput();
    if (!out.startsWith("PORT "))
        return false;
    m_port = quint16(out.mid(5).trimmed().toUInt());
    return m_port != 0;
}

bool UpdateServer::StartTls(const QString& root, const QString& user, const QString& password)
{
    const QString key = m_dir.path() + QStringLiteral("/key.pem");
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-days"), QStringLiteral("2"),
                   QStringLiteral("-keyout"), key, QStringLiteral("-out"), CertificatePath()});
    // waitForFinished() is also false when openssl could not be started.
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
        return false;
    m_tls = true;
    return Start(root, user, password,
                 {QStringLiteral("--tls-cert"), CertificatePath(), QStringLiteral("--tls-key"), key});
}

void UpdateServer::Stop() { StopProcess(m_proc); }

QString UpdateServer::Url(const QString& path) const
{
    // The path goes in last, so a %1 inside it is not taken for a placeholder.
    return QStringLiteral("%1://127.0.0.1:%2/%3").arg(m_tls ? "https" : "http").arg(m_port).arg(path);
}

// Reads the whole log again on each call. A log that does not exist yet gives an empty list, and
// the empty piece after the last newline is skipped.
QList<QJsonObject> UpdateServer::Requests() const
{
    QList<QJsonObject> out;
    QFile f(m_log);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (!line.isEmpty())
            out << QJsonDocument::fromJson(line).object();
    return out;
}

bool TinyProxy::Start(const QString& user, const QString& password)
{
    m_port = FreePort();
    const QString conf = m_dir.path() + QStringLiteral("/tinyproxy.conf");
    // User and password go in with one arg() call, so a %3 inside the user name is not replaced by
    // the password.
    WriteFile(conf, QStringLiteral("Port %1\nListen 127.0.0.1\nTimeout 60\nMaxClients 20\nAllow 127.0.0.1\n"
                                   "LogLevel Warning\nBasicAuth %2 %3\n")
                        .arg(m_port)
                        .arg(user, password)
                        .toUtf8());
    m_proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_proc.setStandardOutputFile(m_dir.path() + QStringLiteral("/tinyproxy.out"));
    m_proc.start(QStringLiteral("/usr/bin/tinyproxy"), {QStringLiteral("-d"), QStringLiteral("-c"), conf});
    if (!m_proc.waitForStarted(30000))
        return false;
    // Ready once it accepts a connection.
    for (int i = 0; i < 300 && m_proc.state() == QProcess::Running; ++i) {
        // A socket is made afresh for each try; qWait() runs events, which lets m_proc notice an
        // early exit and end the loop.
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, m_port);
        if (probe.waitForConnected(1000))
            return true;
        QTest::qWait(100);
    }
    return false;
}

void TinyProxy::Stop() { StopProcess(m_proc); }

UpdateFixture::UpdateFixture() : Keys(UpdateControl::MakeKeyPair())
{
    QDir().mkpath(ProgramFolder());
    QDir().mkpath(ServerRoot());
}

void UpdateFixture::Install(const QString& name, const QByteArray& contents, bool executable)
{
    const QString path = ProgramFolder() + u'/' + name;
    WriteFile(path, contents);
    if (executable)
        QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner | QFileDevice::ExeUser);
}

// The marker text keeps an absent file apart from an empty one.
QByteArray UpdateFixture::Installed(const QString& name) const
{
    QFile f(ProgramFolder() + u'/' + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void UpdateFixture::Offer(const QString& name, const QByteArray& contents, int mode)
{
    OfferServed(name, contents, contents, mode);
}

void UpdateFixture::OfferServed(const QString& name, const QByteArray& listed, const QByteArray& served, int mode)
{
    // A name refused here is still listed, but nothing is written for it on the server.
    if (UpdateControl::SafeRelativeName(name))
        WriteFile(ServerRoot() + u'/' + name, served);
    m_lines += UpdateControl::FileLine(name, listed, mode);
}

void UpdateFixture::OfferTexts(const QByteArray& whatsNew, const QByteArray& license)
{
    WriteFile(ServerRoot() + QStringLiteral("/whatsnew.txt"), whatsNew);
    WriteFile(ServerRoot() + QStringLiteral("/license.txt"), license);
    m_lines += UpdateControl::TextLine("whatsnew", QStringLiteral("whatsnew.txt"), whatsNew);
    m_lines += UpdateControl::TextLine("license", QStringLiteral("license.txt"), license);
}

void UpdateFixture::Publish(const QString& version, const QString& product, const QByteArray& extraLines,
                            const QByteArray& secretKey)
{
    // Extra lines are joined before signing, so the signature covers them too. m_lines is kept, so
    // a second Publish() lists the same files again.
    const QByteArray body = "wirecheck-update 1\nproduct " + product.toUtf8() + "\nversion " + version.toUtf8() + '\n' +
                            m_lines + extraLines;
    WriteFile(ControlPath(), UpdateControl::Sign(body, secretKey.isEmpty() ? Keys.SecretKey : secretKey));
}

QStringList UpdateFixture::ProgramFiles() const
{
    QStringList out;
    // Folders are entries too, so an empty one left behind shows up; sorting makes the order
    // independent of the file system.
    QDirIterator it(ProgramFolder(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(ProgramFolder()).relativeFilePath(it.next());
    out.sort();
    return out;
}

void IsolateSettings(const QString& scratch)
{
    qputenv("XDG_CONFIG_HOME", (scratch + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_CONFIG_DIRS", (scratch + QStringLiteral("/machine")).toUtf8());
    qputenv("XDG_DATA_HOME", (scratch + QStringLiteral("/data")).toUtf8());
    // Test mode would make QStandardPaths use its own fixed folders instead of these variables.
    QStandardPaths::setTestModeEnabled(false);
}

QString UserSettingsFile()
{
    return QString::fromUtf8(qgetenv("XDG_CONFIG_HOME")) + QStringLiteral("/HALVARD/WRCHK.conf");
}
