// The update component: fetches the signed control file from the update server, compares versions,
// downloads the listed files into a staging folder, verifies them, replaces the installed files and
// restarts the program. Everything runs on the GUI thread. The dialog's checks and the update wait
// for the network in a nested event loop, so the dialog stays responsive and `StopUpdate` takes
// effect at once; the start-up check waits in none (StartNewVersionCheck).
#pragma once

#include "HvsUpdateControl.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class QIODevice;
class QNetworkAccessManager;
class QNetworkReply;

// Status codes passed to OnStatus. The failures match the update dialog's message table; the
// progress notices (100 and up) carry no meaning for it.
enum TWebUpdateStatus : int {
    wusAccessError = 1,         // server unreachable, login refused (HTTP 401/403/407), time-out
    wusUpdateNotFound = 2,      // control file or a listed file is missing on the server (HTTP 404)
    wusIncorrectSource = 10,    // signed, but for another product, malformed, or naming a file outside
    wusSignatureError = 11,     // signature, size or SHA-256 does not check out; truncated download
    wusSpawningError = 9,       // the new program could not be started
    wusFileReplaceError = 19,   // an installed file could not be replaced (all are put back)
    wusOtherError = 255,        // any other answer of the server
    wusConnecting = 100,
    wusControlFileReceived = 101,
    wusNoNewVersion = 102,
    wusDownloading = 103,
    wusFilesVerified = 104,
    wusFilesReplaced = 105,
    wusCancelled = 106,
};

class TWebUpdate : public QObject {
    Q_OBJECT

public:
    explicit TWebUpdate(QObject* parent = nullptr);
    ~TWebUpdate() override;

    // Settings as the dialog fixes them.
    QString Agent = QStringLiteral("TWebUpdate");
    QString URL;   // address of the control file
    QString UserID;
    QString Password;
    QString Proxy;   // proxy host; empty: direct connection
    int Port = 21;
    QString ProxyUserID;
    QString ProxyPassword;
    int ReceiveTimeOut = 20000;   // ms without data before a transfer is given up
    // Overall deadlines of one transfer besides the gap above, so a server that sends a byte now
    // and then cannot hold the console: the control file and each text get TextDeadline, a listed
    // file FileDeadlineBase plus one second per FileDeadlineRate bytes of its listed size. Reaching
    // one ends that transfer with wusAccessError. Tests shorten them; 0 or less: no deadline.
    qint64 TextDeadline = 60000;           // ms
    qint64 FileDeadlineBase = 30000;       // ms
    qint64 FileDeadlineRate = 16 * 1024;   // bytes per second
    qint64 FileDeadline(qint64 size) const;

    // Installation: the folder whose files are replaced, the version running from it, the product
    // the control file must name, the program started after the update and how this one ends.
    QString AppFolder;        // default: the running program's folder
    QString CurrentVersion;   // default: this build's version
    QString ProductID;        // empty: any product is accepted
    QString RestartProgram;   // default: the running program
    QStringList RestartArguments;
    std::function<void()> Quit;   // default: close the windows, then end the event loop
    QByteArray VerificationKey;   // 32 raw bytes; default: the built-in key

    // Events, raised in the order the dialog expects. Answers: 1 goes on, anything else stops.
    std::function<void(const QString& text, int status, int error)> OnStatus;
    std::function<void(const QString& text, int& answer)> OnDownloadedWhatsNew;
    std::function<void(const QString& text, int& answer)> OnDownloadedEULA;
    // Names of the files offered; an entry the handler empties is not downloaded.
    std::function<void(QStringList& files)> OnGetFileList;
    std::function<void(const QString& fileName, qint64 position, qint64 size)> OnFileProgress;
    std::function<void(bool& allow)> OnAppRestart;

    // Check: true when the server offers a newer version of this product. Raises
    // OnDownloadedWhatsNew with the text when it does. While a check or update runs (its waits
    // let other events in), a second call returns false at once and changes nothing.
    bool NewVersionAvailable();
    // The same check without any wait: returns at once, and `done` gets the answer from the event
    // loop once the transfers have ended (or were stopped). False, doing nothing and never calling
    // `done`, while a check or update runs.
    bool StartNewVersionCheck(std::function<void(bool available)> done);
    bool Busy() const { return m_busy; }
    // Files the last control file listed (after NewVersionAvailable or DoUpdate).
    int FileCount() const { return int(m_control.Files.size()); }
    const UpdateControl::ControlFile& Control() const { return m_control; }
    // Runs the whole update; returns when it is done, failed or was cancelled. Returns at once,
    // doing nothing, while a check or update runs.
    void DoUpdate();
    // Stops a running check or update at its next opportunity (an open transfer is aborted).
    void StopUpdate();
    bool Cancelled() const { return m_cancelled; }

private:
    struct Fetched;
    // One transfer; `done` runs once, when it has ended, been stopped or reached its deadline.
    void StartFetch(const QString& url, qint64 maxSize, QIODevice* sink, const QString& progressName,
                    qint64 expectedSize, qint64 deadline, std::function<void(const Fetched&)> done);
    // The same, waited for in a nested event loop.
    Fetched Fetch(const QString& url, qint64 maxSize, QIODevice* sink, const QString& progressName, qint64 expectedSize,
                  qint64 deadline);
    bool FetchControl();
    bool TakeControl(const Fetched& f);
    bool FetchText(const UpdateControl::Entry& entry, QString& text);
    bool TakeText(const UpdateControl::Entry& entry, const Fetched& f, QString& text);
    void ControlArrived(const Fetched& f, const std::function<void(bool)>& done);
    void EndCheck(const std::function<void(bool)>& done, bool result);
    bool ReportFetchFailure(const Fetched& f, const QString& what);
    void Status(const QString& text, int status, int error = 0);
    QString ResolveUrl(const QString& name) const;
    QString Folder() const;
    bool InstallFiles(const QList<int>& chosen, const QString& staging);
    bool Begin();

    struct BusyScope {
        TWebUpdate* Owner;
        ~BusyScope() { Owner->m_busy = false; }
    };

    UpdateControl::ControlFile m_control;
    QNetworkAccessManager* m_net = nullptr;
    QPointer<QNetworkReply> m_reply;
    bool m_cancelled = false;
    bool m_busy = false;
};
