/*
 * Finds the program's folders and reads and replaces whole files under strict conditions. On Unix
 * the data folder must be a real directory closed to other users, and DataFolderProblem repeats
 * DataFolder's attempt before it puts a failure into words. Both bounded readers share ReadRegular
 * and differ only in whether a file over the limit is refused or cut. Results are handed back
 * through return values and reference parameters, with no state kept here.
 */
#include "HvsFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace Folders {

namespace {
// Whole multiples of a MiB are shown as such: 1048576 gives "1 MiB", while 1500000 gives "1500000
// bytes".
QString SizeText(qint64 bytes)
{
    return bytes % (1 << 20) == 0 ? QStringLiteral("%1 MiB").arg(bytes >> 20) : QStringLiteral("%1 bytes").arg(bytes);
}
}   // namespace

QString DataFolder()
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (path.isEmpty())
        return {};
#ifdef Q_OS_UNIX
    const QByteArray native = QFile::encodeName(path);
    // Made private from the start, so no other user ever sees it open.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return {};
    // A folder that exists already is no failure here; the checks below decide whether it will do.
    // The parents come first because mkdir makes only the last level.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat st {};
    // lstat does not follow a symbolic link, so a link is refused even when it points to a folder.
    // This must come before chmod, which would follow the link and change its target.
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return {};
    // Only a folder with group or other bits is changed: 0755 & 0077 is 055, so it becomes 0700.
    if ((st.st_mode & 0077) != 0 && ::chmod(native.constData(), 0700) != 0)
        return {};
#else
    if (!QDir().mkpath(path))
        return {};
#endif
    return path;
}

QString DataFolderProblem()
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (path.isEmpty())
        return QStringLiteral("has no place on this system");
#ifdef Q_OS_UNIX
    // This call makes the folder if it can, so asking for the problem has that effect too. The
    // lines below only look for the reason after it has failed.
    if (!DataFolder().isEmpty())
        return {};
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0)
        return QStringLiteral("cannot be made (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
    if (S_ISLNK(st.st_mode)) {
        // Where it points, as written in the link: the operator sees what was put there.
        QByteArray target(4096, '\0');
        // readlink writes no terminator, so the text is cut to the n bytes it reports.
        const ssize_t n = ::readlink(native.constData(), target.data(), std::size_t(target.size()));
        return QStringLiteral("is a symbolic link to %1, which is not followed")
            .arg(n >= 0 ? QFile::decodeName(target.left(qsizetype(n))) : QStringLiteral("a place that cannot be read"));
    }
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("is not a folder");
    // What is left is a real folder whose group or other bits could not be removed.
    return QStringLiteral("cannot be made private (mode %1)").arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
#else
    return DataFolder().isEmpty() ? QStringLiteral("cannot be made") : QString();
#endif
}

namespace {

// At most maxBytes + 1 bytes of a regular file, opened without blocking and judged by its
// descriptor; a file over maxBytes is refused when refuseLarger, else its first maxBytes are given.
bool ReadRegular(const QString& path, qint64 maxBytes, bool refuseLarger, QByteArray& data, QString& why, bool* missing)
{
    if (missing)
        *missing = false;
#ifdef Q_OS_UNIX
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (missing)
            *missing = errno == ENOENT;
        why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok)
        why = QString::fromLocal8Bit(std::strerror(errno));
    else if (!S_ISREG(st.st_mode))
        why = S_ISDIR(st.st_mode) ? QStringLiteral("It is a folder, not a file.")
                                  : QStringLiteral("It is no regular file (a pipe, a device or a socket).");
    else if (refuseLarger && st.st_size > maxBytes)
        why = QStringLiteral("The file is larger than %1.").arg(SizeText(maxBytes));
    // The size test refuses a large file before anything is read. It relies on the size at this
    // moment, so the bytes are counted again after the loop.
    ok = ok && S_ISREG(st.st_mode) && (!refuseLarger || st.st_size <= maxBytes);
    QByteArray bytes;
    while (ok) {
        // A file that grows after the check still gives no more than one byte past the limit.
        const qint64 room = maxBytes + 1 - bytes.size();
        // The one byte past the limit tells a full file from a larger one. With maxBytes 10 and a
        // file of 12, room starts at 11, 11 bytes are read and the loop stops; then 11 > 10 means
        // refusal or a cut to 10.
        if (room <= 0)
            break;
        const qsizetype at = bytes.size();
        bytes.resize(at + qsizetype(std::min<qint64>(room, 1 << 20)));
        const ssize_t n = ::read(fd, bytes.data() + at, std::size_t(bytes.size() - at));
        // A signal interrupted the read before any data came: the added space is taken back and
        // the same read is tried again.
        if (n < 0 && errno == EINTR) {
            bytes.resize(at);
            continue;
        }
        if (n < 0) {
            why = QString::fromLocal8Bit(std::strerror(errno));
            ok = false;
        }
        // A read may give less than was asked for, so the array shrinks to what arrived. At the
        // end of the file or on an error nothing is added.
        bytes.resize(at + std::max<qsizetype>(qsizetype(n), 0));
        if (n <= 0)
            break;
    }
    ::close(fd);
    if (ok && bytes.size() > maxBytes && refuseLarger) {
        why = QStringLiteral("The file is larger than %1.").arg(SizeText(maxBytes));
        ok = false;
    }
    if (bytes.size() > maxBytes)
        bytes.truncate(qsizetype(maxBytes));
    // The caller's data is replaced only on success; after a failure it holds what it held before.
    if (ok)
        data = std::move(bytes);
    return ok;
#else
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (missing)
            *missing = !file.exists();
        why = file.errorString();
        return false;
    }
    QByteArray bytes = file.read(maxBytes + 1);
    if (bytes.size() > maxBytes && refuseLarger) {
        why = QStringLiteral("The file is larger than %1.").arg(SizeText(maxBytes));
        return false;
    }
    data = bytes.left(qsizetype(maxBytes));
    return true;
#endif
}

}   // namespace

bool ReadSmallRegularFile(const QString& path, qint64 maxBytes, QByteArray& data, QString& why, bool* missing)
{
    return ReadRegular(path, maxBytes, true, data, why, missing);
}

bool ReadRegularFileStart(const QString& path, qint64 maxBytes, QByteArray& data, QString& why)
{
    return ReadRegular(path, maxBytes, false, data, why, nullptr);
}

QString DocumentsFolder() { return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation); }

QString ProgramFolder() { return QCoreApplication::applicationDirPath(); }

bool ReplaceFileAtomically(const QString& path, const QByteArray& data)
{
    // QSaveFile writes to a temporary file and puts it in place of the old one at commit, so a
    // failed or short write leaves the old content as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(data) != data.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

}   // namespace Folders
