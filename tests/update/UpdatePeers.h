// Real peers for the update suites: the loopback update server, tinyproxy, and a published update
// (signed control file, texts and files) in a scratch folder.
#pragma once

#include "HvsUpdateControl.h"

#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

// Python's http.server with basic authentication, on a port the OS picks, bounded in time.
class UpdateServer {
public:
    ~UpdateServer() { Stop(); }
    bool Start(const QString& root, const QString& user, const QString& password, const QStringList& extra = {});
    void Stop();
    // HTTPS with a self-signed certificate for 127.0.0.1 (made by openssl in a scratch folder).
    bool StartTls(const QString& root, const QString& user, const QString& password);
    QString CertificatePath() const { return m_dir.path() + QStringLiteral("/cert.pem"); }
    QString Url(const QString& path) const;
    // Every request seen so far, oldest first: path, auth (bool), agent, via.
    QList<QJsonObject> Requests() const;

private:
    QProcess m_proc;
    quint16 m_port = 0;
    bool m_tls = false;
    QString m_log;
    QTemporaryDir m_dir;
};

// tinyproxy on loopback with basic authentication, run in the foreground and stopped by pid.
class TinyProxy {
public:
    ~TinyProxy() { Stop(); }
    bool Start(const QString& user, const QString& password);
    void Stop();
    quint16 Port() const { return m_port; }

private:
    QProcess m_proc;
    quint16 m_port = 0;
    QTemporaryDir m_dir;
};

// A scratch program folder with its installed files and a server folder holding the update.
class UpdateFixture {
public:
    UpdateFixture();
    QString ProgramFolder() const { return m_dir.path() + QStringLiteral("/program"); }
    QString ServerRoot() const { return m_dir.path() + QStringLiteral("/server"); }
    QString Scratch() const { return m_dir.path(); }
    UpdateControl::KeyPair Keys;

    void Install(const QString& name, const QByteArray& contents, bool executable = false);
    QByteArray Installed(const QString& name) const;
    // Puts a file on the server and lists it; `served` may differ from what the list promises.
    void Offer(const QString& name, const QByteArray& contents, int mode = 0644);
    void OfferServed(const QString& name, const QByteArray& listed, const QByteArray& served, int mode = 0644);
    void OfferTexts(const QByteArray& whatsNew, const QByteArray& license);
    // Writes "update.wcu": the body signed with `secretKey` (default: Keys), plus raw extra lines.
    void Publish(const QString& version, const QString& product = QStringLiteral("WIRECHECK_MBRTU001"),
                 const QByteArray& extraLines = {}, const QByteArray& secretKey = {});
    QString ControlPath() const { return ServerRoot() + QStringLiteral("/update.wcu"); }
    // Names of the files in the program folder and below, sorted, staging folders included.
    QStringList ProgramFiles() const;

private:
    QTemporaryDir m_dir;
    QByteArray m_lines;
};

// Points the per-user and machine stores and the private data folder at scratch folders.
void IsolateSettings(const QString& scratch);
QString UserSettingsFile();
