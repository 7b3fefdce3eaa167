/*
 * Updates the installed program from a signed control file: it verifies that file, compares
 * versions, downloads the chosen files into a staging folder, checks size and hash, renames them
 * into place and starts the new program. Transfers go through StartFetch, which answers by
 * callback; Fetch wraps it in a nested event loop for NewVersionAvailable and DoUpdate, while
 * StartNewVersionCheck chains queued steps. A run opens with Begin, and its steps share m_control,
 * m_reply and m_cancelled. Nothing listed in the control file is used before TakeControl has
 * accepted it.
 */
#include "HvsWebUpdate.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <memory>
#include <optional>
#include <unistd.h>

#ifndef WIRECHECK_VERSION
// Used when the build defines no version; CurrentVersion starts from it and can be set otherwise
// before a check.
#define WIRECHECK_VERSION "0"
#endif

using UpdateControl::Entry;

// Outcome of one transfer. Ok needs HTTP 200, no network error and none of the failure flags;
// otherwise ReportFetchFailure finds the reason. Ok says nothing about the content, which
// TakeControl, TakeText or DoUpdate checks afterwards.
struct TWebUpdate::Fetched {
    bool Ok = false;
    bool Cancelled = false;
    bool TooLong = false;
    bool WriteFailed = false;
    bool TimedOut = false;   // the overall deadline ended it
    qint64 Deadline = 0;     // ms
    // Stays 0 when no HTTP answer arrived.
    int Http = 0;
    QNetworkReply::NetworkError Error = QNetworkReply::NoError;
    // Filled only without a sink; with one, the bytes go to the device, while Sha256 and Received
    // still cover them.
    QByteArray Data;
    QByteArray Sha256;
    qint64 Received = 0;
};

TWebUpdate::TWebUpdate(QObject* parent)
    : QObject(parent), CurrentVersion(QStringLiteral(WIRECHECK_VERSION)), Quit([] {
          // Once the dialog and the handler that ran the update have returned: close the windows the
          // ordinary way (so the console saves its log and settings), then leave the event loop.
          QMetaObject::invokeMethod(
              QCoreApplication::instance(),
              [] {
                  if (qobject_cast<QApplication*>(QCoreApplication::instance()))
                      QApplication::closeAllWindows();
                  // Reached even when a window refused to close.
                  QCoreApplication::exit(0);
              },
              Qt::QueuedConnection);
      }),
      VerificationKey(UpdateControl::BuiltInPublicKey())
      // One manager for the object's life: a reply still waited on must never lose it.
      ,
      m_net(new QNetworkAccessManager(this))
{}

TWebUpdate::~TWebUpdate()
{
    // The manager goes first, while everything its replies' handlers touch is still there.
    m_cancelled = true;
    // Destroys the open replies too; their destroyed signal runs the end handler in StartFetch,
    // which hands a Cancelled result to the callback.
    delete m_net;
    m_net = nullptr;
}

// Base time plus the time the size needs at the slowest accepted rate. With the defaults, 1638400
// bytes get 30000 + 1638400 * 1000 / 16384 = 130000 ms. A base of 0 or less means no deadline
// whatever the size; a rate below 1 counts as 1, so the division never meets zero.
qint64 TWebUpdate::FileDeadline(qint64 size) const
{
    if (FileDeadlineBase <= 0)
        return 0;
    // Listed sizes stay below 2^31 bytes, so the product fits.
    return FileDeadlineBase + qMax<qint64>(size, 0) * 1000 / qMax<qint64>(FileDeadlineRate, 1);
}

QString TWebUpdate::Folder() const { return AppFolder.isEmpty() ? QCoreApplication::applicationDirPath() : AppFolder; }

void TWebUpdate::Status(const QString& text, int status, int error)
{
    if (OnStatus)
        OnStatus(text, status, error);
}

void TWebUpdate::StopUpdate()
{
    // Set before the abort, because abort() runs the end handler at once and that copies the flag
    // into Cancelled. With no transfer open, the next StartFetch or check of the flag picks it up.
    m_cancelled = true;
    if (m_reply)
        m_reply->abort();
}

// Names are relative to the control file's address: with a control file at /upd/control,
// "lib/a.so" becomes /upd/lib/a.so. Splitting first keeps the slashes as separators; encoding the
// whole name would turn them into %2F.
QString TWebUpdate::ResolveUrl(const QString& name) const
{
    // Each part is percent-encoded, so a name cannot smuggle a query, fragment or other host.
    QStringList parts = name.split(u'/');
    for (QString& p : parts)
        p = QString::fromLatin1(QUrl::toPercentEncoding(p));
    return QUrl(URL).resolved(QUrl(parts.join(u'/'), QUrl::StrictMode)).toString();
}

// Sends one GET and collects the answer in memory or in the sink, which must stay valid until
// `done` has run. `done` can run before this call returns, when the run is already cancelled or
// the reply already finished.
void TWebUpdate::StartFetch(const QString& url, qint64 maxSize, QIODevice* sink, const QString& progressName,
                            qint64 expectedSize, qint64 deadline, std::function<void(const Fetched&)> done)
{
    if (m_cancelled || !m_net) {
        Fetched f;
        f.Cancelled = true;
        done(f);
        return;
    }
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::UserAgentHeader, Agent);
    // Sent with every request, not only after a challenge: the server never sees an anonymous one.
    request.setRawHeader("Authorization", "Basic " + (UserID + u':' + Password).toUtf8().toBase64());
    request.setTransferTimeout(ReceiveTimeOut);
    // Redirects are not followed, so the login stays with the configured host; a 302 ends the
    // transfer and is reported as another server answer.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // NoProxy is set outright, so an application-wide proxy does not apply. The port is bounded
    // before the narrowing cast: 70000 would otherwise wrap to 4464.
    m_net->setProxy(Proxy.isEmpty() ? QNetworkProxy(QNetworkProxy::NoProxy)
                                    : QNetworkProxy(QNetworkProxy::HttpProxy, Proxy, quint16(qBound(0, Port, 65535)),
                                                    ProxyUserID, ProxyPassword));

    // Shared by the handlers below, which run after StartFetch has returned. Ended makes the
    // outcome final, so finished followed by destroyed calls Done once.
    struct State {
        Fetched F;
        QCryptographicHash Hash{QCryptographicHash::Sha256};
        bool Ended = false;
        std::function<void(const Fetched&)> Done;
    };
    const auto st = std::make_shared<State>();
    st->F.Deadline = deadline;
    st->Done = std::move(done);
    QNetworkReply* reply = m_net->get(request);
    m_reply = reply;
    // Runs on readyRead and once more from `end`. Since abort() ends the transfer within the call,
    // the flag naming the reason has to be set before it.
    const auto take = [this, st, reply, maxSize, sink, progressName, expectedSize] {
        Fetched& f = st->F;
        if (st->Ended || !reply->isOpen())
            return;
        const QByteArray chunk = reply->readAll();
        if (chunk.isEmpty() || f.TooLong || f.WriteFailed)
            return;
        f.Received += chunk.size();
        // Exactly maxSize bytes pass; with a limit of 1000, the 1001st ends the transfer. The test
        // precedes hash and sink, so the chunk that overruns reaches neither.
        if (f.Received > maxSize) {
            f.TooLong = true;
            reply->abort();
            return;
        }
        st->Hash.addData(chunk);
        if (sink) {
            if (sink->write(chunk) != chunk.size()) {
                f.WriteFailed = true;
                reply->abort();
                return;
            }
        } else {
            f.Data += chunk;
        }
        if (!progressName.isEmpty() && OnFileProgress)
            OnFileProgress(progressName, f.Received, expectedSize);
    };
    // A child of the reply, so it dies with it; `end` therefore leaves it alone when the reply is
    // gone.
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    const auto end = [this, st, reply, take, timer](bool gone) {
        if (st->Ended)
            return;
        Fetched& f = st->F;
        if (gone) {
            // Freed under the wait (its manager went with the program's end): nothing more to read.
            f.Error = QNetworkReply::OperationCanceledError;
            f.Cancelled = true;
        } else {
            timer->stop();
            // Picks up the remaining bytes before Ok is worked out, so an overrun or write error
            // in the last chunk still counts. It must come before Ended is set, after which `take`
            // does nothing.
            take();
            f.Http = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            f.Error = reply->error();
            f.Cancelled = m_cancelled;
            f.Sha256 = st->Hash.result();
            f.Ok = f.Error == QNetworkReply::NoError && f.Http == 200 && !f.TooLong && !f.WriteFailed && !f.TimedOut &&
                   !f.Cancelled;
            reply->deleteLater();
        }
        st->Ended = true;
        if (m_reply == reply)
            m_reply = nullptr;
        // Moved out, so the callback and what it captured are released after this one call.
        const auto finish = std::move(st->Done);
        finish(f);
    };
    connect(timer, &QTimer::timeout, reply, [st, reply] {
        st->F.TimedOut = true;
        reply->abort();
    });
    connect(reply, &QNetworkReply::readyRead, this, take);
    connect(reply, &QNetworkReply::finished, this, [end] { end(false); });
    connect(reply, &QObject::destroyed, this, [end] { end(true); });
    if (!progressName.isEmpty() && OnFileProgress)
        OnFileProgress(progressName, 0, expectedSize);
    if (deadline > 0)
        timer->start(std::chrono::milliseconds(deadline));
    // A reply that finished before the handlers were connected may send no further signal, and the
    // caller would wait for good. If one does follow, Ended stops it.
    if (reply->isFinished())
        end(false);
}

TWebUpdate::Fetched TWebUpdate::Fetch(const QString& url, qint64 maxSize, QIODevice* sink, const QString& progressName,
                                      qint64 expectedSize, qint64 deadline)
{
    // Shared with the transfer's handler, which may outlive this frame when every event loop is
    // told to quit (the program ends) before the transfer has.
    struct Wait {
        std::optional<Fetched> Result;
        QEventLoop* Loop = nullptr;
    };
    const auto wait = std::make_shared<Wait>();
    QEventLoop loop;
    StartFetch(url, maxSize, sink, progressName, expectedSize, deadline, [wait](const Fetched& f) {
        wait->Result = f;
        if (wait->Loop)
            wait->Loop->quit();
    });
    // A transfer refused at the start has already delivered its result; entering the loop then
    // would wait for a quit that is past.
    if (!wait->Result) {
        wait->Loop = &loop;
        loop.exec();
        wait->Loop = nullptr;
    }
    // The loop was ended from outside with the transfer still open. The sink belongs to the
    // caller, so writing must stop before this returns.
    if (!wait->Result && m_reply)
        m_reply->abort();   // ends it now, through the handler above
    if (!wait->Result) {
        Fetched f;
        f.Error = QNetworkReply::OperationCanceledError;
        f.Cancelled = true;
        return f;
    }
    return *wait->Result;
}

// Turns a failed transfer into a status message and returns false, so callers can return its value
// directly. The flags are tested before Http and Error, because a transfer aborted for size or
// deadline also carries a network error and perhaps a 200. A cancelled one stays silent.
bool TWebUpdate::ReportFetchFailure(const Fetched& f, const QString& what)
{
    if (f.Cancelled)
        return false;
    using E = QNetworkReply::NetworkError;
    // Rounded up to whole seconds: 30500 ms shows as 31 s.
    if (f.TimedOut)
        Status(what + QStringLiteral(": no complete answer within %1 s").arg((f.Deadline + 999) / 1000), wusAccessError,
               int(E::TimeoutError));
    else if (f.TooLong)
        Status(what + QStringLiteral(": larger than announced"), wusSignatureError);
    else if (f.WriteFailed)
        Status(what + QStringLiteral(": cannot write the staging folder"), wusFileReplaceError);
    else if (f.Http == 401 || f.Http == 403 || f.Http == 407 || f.Error == E::AuthenticationRequiredError ||
             f.Error == E::ProxyAuthenticationRequiredError || f.Error == E::ContentAccessDenied)
        Status(what + QStringLiteral(": access refused"), wusAccessError, f.Http ? f.Http : int(f.Error));
    else if (f.Http == 404 || f.Error == E::ContentNotFoundError)
        Status(what + QStringLiteral(": not found"), wusUpdateNotFound, 404);
    else if (f.Http != 0 && f.Http != 200)
        Status(what + QStringLiteral(": server answered %1").arg(f.Http), wusOtherError, f.Http);
    else
        Status(what + QStringLiteral(": connection failed"), wusAccessError, int(f.Error));
    return false;
}

bool TWebUpdate::FetchControl()
{
    // Cleared first, so after a failure no entries of an earlier run remain and FileCount gives 0.
    m_control = {};
    Status(QStringLiteral("Connecting to ") + QUrl(URL).host(), wusConnecting);
    return TakeControl(Fetch(URL, UpdateControl::MaxControlFileSize, nullptr, {}, 0, TextDeadline));
}

// Shared by the blocking and the queued check. m_control is assigned after the last test, so a
// rejected control file leaves it empty.
bool TWebUpdate::TakeControl(const Fetched& f)
{
    if (!f.Ok)
        return ReportFetchFailure(f, QStringLiteral("Control file"));
    UpdateControl::ControlFile cf;
    switch (UpdateControl::Parse(f.Data, VerificationKey, cf)) {
    case UpdateControl::Verdict::BadSignature:
        Status(QStringLiteral("Control file signature does not verify"), wusSignatureError);
        return false;
    case UpdateControl::Verdict::BadFormat:
        Status(QStringLiteral("Control file not understood"), wusIncorrectSource);
        return false;
    case UpdateControl::Verdict::Ok: break;
    }
    if (!ProductID.isEmpty() && cf.ProductID != ProductID) {
        Status(QStringLiteral("Control file is for another product"), wusIncorrectSource);
        return false;
    }
    m_control = cf;
    Status(QStringLiteral("Control file received, version ") + cf.Version, wusControlFileReceived);
    return true;
}

bool TWebUpdate::FetchText(const Entry& entry, QString& text)
{
    return TakeText(entry, Fetch(ResolveUrl(entry.Name), entry.Size, nullptr, {}, entry.Size, TextDeadline), text);
}

bool TWebUpdate::TakeText(const Entry& entry, const Fetched& f, QString& text)
{
    if (!f.Ok)
        return ReportFetchFailure(f, entry.Name);
    // A longer text was already stopped by the size limit of the transfer; this catches a shorter
    // or altered one.
    if (f.Received != entry.Size || f.Sha256 != entry.Sha256) {
        Status(entry.Name + QStringLiteral(": size or SHA-256 differs from the control file"), wusSignatureError);
        return false;
    }
    text = QString::fromUtf8(f.Data);
    return true;
}

// Opens a run, or refuses while one is going on. After true the caller must see that m_busy is
// cleared, through BusyScope or EndCheck. A stop requested before the run has no effect on it, and
// the current directory changes for the whole process.
bool TWebUpdate::Begin()
{
    if (m_busy)
        return false;
    m_busy = true;
    m_cancelled = false;
    // Each run starts without the logins and connections an earlier one left behind.
    m_net->clearAccessCache();
    m_net->clearConnectionCache();
    QDir::setCurrent(Folder());
    return true;
}

bool TWebUpdate::NewVersionAvailable()
{
    if (!Begin())
        return false;
    // Made after Begin has succeeded; in a refused call it would clear the flag of the run in
    // progress.
    const BusyScope busy{this};
    if (!FetchControl())
        return false;
    if (UpdateControl::CompareVersions(m_control.Version, CurrentVersion) <= 0) {
        Status(QStringLiteral("No newer version"), wusNoNewVersion);
        return false;
    }
    if (m_control.WhatsNew) {
        QString text;
        if (!FetchText(*m_control.WhatsNew, text))
            return false;
        // Not looked at afterwards: the check just shows the text. A handler that wants a false
        // result calls StopUpdate.
        int answer = 1;
        if (OnDownloadedWhatsNew)
            OnDownloadedWhatsNew(text, answer);
    }
    return !m_cancelled;
}

bool TWebUpdate::StartNewVersionCheck(std::function<void(bool)> done)
{
    if (!Begin())
        return false;
    m_control = {};
    Status(QStringLiteral("Connecting to ") + QUrl(URL).host(), wusConnecting);
    // Each step goes on from the event loop, never from inside the handler that ended a transfer
    // (StopUpdate, a deadline): the caller of those is not held up by what comes next.
    StartFetch(URL, UpdateControl::MaxControlFileSize, nullptr, {}, 0, TextDeadline, [this, done](const Fetched& f) {
        // The result is copied, since the original lives in the transfer's state. A queued step is
        // dropped if this object is deleted first.
        QMetaObject::invokeMethod(
            this, [this, done, f] { ControlArrived(f, done); }, Qt::QueuedConnection);
    });
    return true;
}

// Second step of the queued check. Each way out leads to EndCheck; a path without it would leave
// m_busy set and block later runs.
void TWebUpdate::ControlArrived(const Fetched& f, const std::function<void(bool)>& done)
{
    if (!TakeControl(f))
        return EndCheck(done, false);
    if (UpdateControl::CompareVersions(m_control.Version, CurrentVersion) <= 0) {
        Status(QStringLiteral("No newer version"), wusNoNewVersion);
        return EndCheck(done, false);
    }
    if (!m_control.WhatsNew)
        return EndCheck(done, !m_cancelled);
    const Entry entry = *m_control.WhatsNew;
    StartFetch(ResolveUrl(entry.Name), entry.Size, nullptr, {}, entry.Size, TextDeadline,
               [this, done, entry](const Fetched& t) {
                   QMetaObject::invokeMethod(
                       this,
                       [this, done, entry, t] {
                           QString text;
                           if (!TakeText(entry, t, text))
                               return EndCheck(done, false);
                           int answer = 1;
                           if (OnDownloadedWhatsNew)
                               OnDownloadedWhatsNew(text, answer);
                           EndCheck(done, !m_cancelled);
                       },
                       Qt::QueuedConnection);
               });
}

void TWebUpdate::EndCheck(const std::function<void(bool)>& done, bool result)
{
    // Cleared before the callback, so `done` may itself start an update.
    m_busy = false;
    if (done)
        done(result);
}

namespace {

// The target lies in the program folder and is reached through no link; a part that exists must be
// a folder, except the last.
bool InsideFolder(const QString& folder, const QString& name)
{
    // Resolves links leading to the program folder, so the loop tests just the parts below it: for
    // "lib/a.so", first lib, then lib/a.so. Missing parts pass, as InstallFiles creates folders. A
    // program folder that does not exist gives an empty path and is refused.
    const QString base = QDir(folder).canonicalPath();
    if (base.isEmpty() || !UpdateControl::SafeRelativeName(name))
        return false;
    const QStringList parts = name.split(u'/');
    QString path = base;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        path += u'/' + parts[i];
        const QFileInfo fi(path);
        if (fi.isSymLink())
            return false;
        if (i + 1 < parts.size() && fi.exists() && !fi.isDir())
            return false;
    }
    return true;
}

// Maps Unix mode bits to Qt flags; 0644 gives the owner read and write, the others read. Write
// bits for group and others are dropped, so 0666 gives the same result.
QFileDevice::Permissions PermissionsOf(int mode)
{
    QFileDevice::Permissions p;
    if (mode & 0400)
        p |= QFileDevice::ReadOwner | QFileDevice::ReadUser;
    if (mode & 0200)
        p |= QFileDevice::WriteOwner | QFileDevice::WriteUser;
    if (mode & 0100)
        p |= QFileDevice::ExeOwner | QFileDevice::ExeUser;
    if (mode & 0040)
        p |= QFileDevice::ReadGroup;
    if (mode & 0010)
        p |= QFileDevice::ExeGroup;
    if (mode & 0004)
        p |= QFileDevice::ReadOther;
    if (mode & 0001)
        p |= QFileDevice::ExeOther;
    return p;
}

}   // namespace

// Moves the staged files into place, or puts the replaced ones back on failure. Staged names count
// positions in `chosen`, not in Files: with chosen {0, 2}, staged "1" is Files[2]. DoUpdate writes
// them by the same numbering.
bool TWebUpdate::InstallFiles(const QList<int>& chosen, const QString& staging)
{
    struct Done {
        QString Target;
        QString Backup;
        bool Existed;
    };
    // Holds files already swapped; the one that fails has not been replaced and needs no undoing.
    QList<Done> done;
    QString failed;
    for (qsizetype k = 0; k < chosen.size() && failed.isEmpty(); ++k) {
        const Entry& e = m_control.Files[chosen[k]];
        const QString target = Folder() + u'/' + e.Name;
        const QString staged = staging + QStringLiteral("/%1").arg(k);
        // The backup is a hard link where possible: the rename gives the name to the new file
        // while the link keeps the old content. Copying is the fallback.
        Done d{target, staging + QStringLiteral("/backup-%1").arg(k), QFileInfo::exists(target)};
        // Set before the move, so the file appears under its final name with its mode in place.
        QFile::setPermissions(staged, PermissionsOf(e.Mode));
        if (!QDir().mkpath(QFileInfo(target).path())) {
            failed = e.Name;
            break;
        }
        // Keep the old file so a later failure can put every file back.
        if (d.Existed && ::link(QFile::encodeName(target).constData(), QFile::encodeName(d.Backup).constData()) != 0 &&
            !QFile::copy(target, d.Backup)) {
            failed = e.Name;
            break;
        }
        // rename() replaces the old file in one step; a running program keeps its old copy open.
        if (std::rename(QFile::encodeName(staged).constData(), QFile::encodeName(target).constData()) != 0) {
            failed = e.Name;
            break;
        }
        done.append(d);
    }
    if (failed.isEmpty())
        return true;
    // Files that were new are removed; folders made by mkpath stay.
    for (qsizetype i = done.size() - 1; i >= 0; --i) {
        const Done& d = done[i];
        if (d.Existed)
            std::rename(QFile::encodeName(d.Backup).constData(), QFile::encodeName(d.Target).constData());
        else
            QFile::remove(d.Target);
    }
    Status(failed + QStringLiteral(": cannot be replaced"), wusFileReplaceError);
    return false;
}

// Installed files stay untouched until every chosen file is downloaded and verified. A stop works
// up to the call of InstallFiles; after that m_cancelled is not consulted.
void TWebUpdate::DoUpdate()
{
    if (!Begin())
        return;
    const BusyScope busy{this};
    if (!FetchControl())
        return;
    if (UpdateControl::CompareVersions(m_control.Version, CurrentVersion) <= 0) {
        Status(QStringLiteral("No newer version"), wusNoNewVersion);
        return;
    }
    // A text that is not listed counts as agreed, and so does one without a handler, since the
    // answer starts at 1.
    const auto askText = [&](const std::optional<Entry>& entry,
                             const std::function<void(const QString&, int&)>& event) {
        if (!entry)
            return true;
        QString text;
        if (!FetchText(*entry, text))
            return false;
        int answer = 1;
        if (event)
            event(text, answer);
        return answer == 1 && !m_cancelled;
    };
    if (!askText(m_control.WhatsNew, OnDownloadedWhatsNew) || !askText(m_control.License, OnDownloadedEULA)) {
        Status(QStringLiteral("Update stopped"), wusCancelled);
        return;
    }

    QStringList list;
    for (const Entry& e : m_control.Files)
        list << e.Name;
    if (OnGetFileList)
        OnGetFileList(list);
    // Matched by position, so the handler must keep the order. With three files and the second
    // emptied, chosen is {0, 2}; entries cut from the end count as not chosen. Other edits rename
    // nothing, because the names come from m_control.
    QList<int> chosen;
    for (int i = 0; i < m_control.Files.size(); ++i)
        if (i < list.size() && !list[i].isEmpty())
            chosen << i;
    if (m_cancelled || chosen.isEmpty()) {
        Status(QStringLiteral("Update stopped"), wusCancelled);
        return;
    }
    // The whole choice is tested before the first download.
    for (int i : chosen) {
        if (!InsideFolder(Folder(), m_control.Files[i].Name)) {
            Status(m_control.Files[i].Name + QStringLiteral(": outside the program folder"), wusIncorrectSource);
            return;
        }
    }

    // Staged in the program folder itself, so the final rename never crosses file systems.
    QTemporaryDir staging(Folder() + QStringLiteral("/.wirecheck-update-XXXXXX"));
    // The folder and what is left in it, backups included, go when `staging` leaves scope, so
    // InstallFiles has to finish any undoing before it returns.
    if (!staging.isValid()) {
        Status(QStringLiteral("Cannot make the staging folder"), wusFileReplaceError);
        return;
    }
    for (qsizetype k = 0; k < chosen.size(); ++k) {
        const Entry& e = m_control.Files[chosen[k]];
        QFile out(staging.path() + QStringLiteral("/%1").arg(k));
        if (!out.open(QIODevice::WriteOnly)) {
            Status(QStringLiteral("Cannot write the staging folder"), wusFileReplaceError);
            return;
        }
        Status(QStringLiteral("Downloading ") + e.Name, wusDownloading);
        const Fetched f = Fetch(ResolveUrl(e.Name), e.Size, &out, e.Name, e.Size, FileDeadline(e.Size));
        // Write errors held back by buffering show up here, before the file counts as complete.
        if (!out.flush())
            return (void)Status(QStringLiteral("Cannot write the staging folder"), wusFileReplaceError);
        out.close();
        if (!f.Ok)
            return (void)ReportFetchFailure(f, e.Name);
        if (f.Received != e.Size || f.Sha256 != e.Sha256)
            return Status(e.Name + QStringLiteral(": size or SHA-256 differs from the control file"),
                          wusSignatureError);
    }
    Status(QStringLiteral("All files verified"), wusFilesVerified);
    if (m_cancelled || !InstallFiles(chosen, staging.path()))
        return;
    Status(QStringLiteral("Files replaced"), wusFilesReplaced);

    // A refused restart leaves the new files in place and this program running.
    bool allow = true;
    if (OnAppRestart)
        OnAppRestart(allow);
    if (!allow)
        return;
    const QString program = RestartProgram.isEmpty() ? QCoreApplication::applicationFilePath() : RestartProgram;
    // Started before Quit, so on failure this program is still there to report it.
    if (!QProcess::startDetached(program, RestartArguments, Folder())) {
        Status(program + QStringLiteral(": cannot be started"), wusSpawningError);
        return;
    }
    if (Quit)
        Quit();
}
