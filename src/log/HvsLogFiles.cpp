/*
 * Opens and replaces files through POSIX calls, so that a link or special file at the end of a
 * path is noticed. The free Open checks the descriptor it got before a QFile takes it over, and
 * ReadAll builds on that. TReplaceFile writes a temporary file in the target's folder: its Open
 * comes first, then the Writes, then Commit, which renames the file over the target. Cancel, which
 * the destructor also calls, removes a temporary file that was not committed.
 */
#include "HvsLogFiles.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace LogFiles {

namespace {

QString ErrnoText(int e) { return QString::fromLocal8Bit(std::strerror(e)); }

}   // namespace

// lstat looks at the entry itself, so a link gives Link whatever it points to. Any failure of the
// call gives Missing, even one for lack of rights.
TKind Kind(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return TKind::Missing;
    if (S_ISLNK(st.st_mode))
        return TKind::Link;
    if (S_ISDIR(st.st_mode))
        return TKind::Folder;
    if (S_ISREG(st.st_mode))
        return TKind::File;
    return TKind::Other;
}

QString KindText(TKind kind)
{
    switch (kind) {
    case TKind::Link: return QStringLiteral("a symbolic link");
    case TKind::Folder: return QStringLiteral("a folder");
    case TKind::Other: return QStringLiteral("no plain file");
    case TKind::Missing: return QStringLiteral("missing");
    case TKind::File: break;
    }
    return QStringLiteral("a plain file");
}

bool Open(QFile& file, const QString& path, QIODevice::OpenMode mode, QString* why)
{
    int flags = O_CLOEXEC | O_NOFOLLOW;
    // ReadWrite is the ReadOnly and WriteOnly bits together, so it needs the comparison; a plain
    // bit test would also hit for ReadOnly.
    if ((mode & QIODevice::ReadWrite) == QIODevice::ReadWrite)
        flags |= O_RDWR;
    else if (mode & QIODevice::WriteOnly)
        flags |= O_WRONLY;
    else
        flags |= O_RDONLY;
    if (mode & QIODevice::WriteOnly)
        flags |= O_CREAT;
    if (mode & QIODevice::Truncate)
        flags |= O_TRUNC;
    if (mode & QIODevice::Append)
        flags |= O_APPEND;
    // A fifo or device in the file's place must not block the open.
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_NONBLOCK, 0600);
    if (fd < 0) {
        if (why)
            *why = errno == ELOOP ? QStringLiteral("it is a symbolic link") : ErrnoText(errno);
        return false;
    }
    struct stat st {};
    // The test is made on the descriptor, not the path, so the file tested is the file used.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (why)
            *why = QStringLiteral("it is no plain file");
        ::close(fd);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // O_TRUNC has already emptied the file, so Truncate is not passed on. Once this succeeds, the
    // QFile closes the descriptor.
    if (!file.open(fd, mode & ~(QIODevice::Truncate), QFileDevice::AutoCloseHandle)) {
        if (why)
            *why = file.errorString();
        ::close(fd);
        return false;
    }
    return true;
}

bool ReadAll(const QString& path, QByteArray& data, QString* why)
{
    QFile file;
    if (!Open(file, path, QIODevice::ReadOnly, why))
        return false;
    data = file.readAll();
    // readAll gives whatever it got before an error, so only error() tells a short read from a
    // whole one.
    if (file.error() != QFile::NoError) {
        if (why)
            *why = file.errorString();
        return false;
    }
    return true;
}

TReplaceFile::~TReplaceFile() { Cancel(); }

bool TReplaceFile::Open(const QString& target, bool followTargetLink)
{
    Cancel();
    Error.clear();
    Bytes = Flushed = 0;
    Target = target;
    if (followTargetLink && Kind(target) == TKind::Link) {
        // Empty for a link whose target is gone; Target then stays the link itself, and Commit
        // renames over it.
        const QString resolved = QFileInfo(target).canonicalFilePath();
        if (!resolved.isEmpty())
            Target = resolved;
    }
    if (Kind(Target) == TKind::Folder) {
        Error = QStringLiteral("a folder stands there");
        return false;
    }
    // Being in the target's folder keeps both names on one file system, as rename needs. The 4
    // passed below is the length of ".tmp" after the six characters to be filled in.
    QByteArray pattern = QFile::encodeName(Target) + ".XXXXXX.tmp";
    const int fd = ::mkostemps(pattern.data(), 4, O_CLOEXEC);
    if (fd < 0) {
        Error = ErrnoText(errno);
        return false;
    }
    Fd = fd;
    Temp = QFile::decodeName(pattern);
    // A replaced file keeps its rights; a new one gets what the user's mask allows, but our own
    // files (no link followed) stay private.
    struct stat st {};
    if (::stat(QFile::encodeName(Target).constData(), &st) == 0 && S_ISREG(st.st_mode) && followTargetLink) {
        ::fchmod(Fd, st.st_mode & 07777);
    } else if (followTargetLink) {
        // The mask can only be read by setting it, so the next call puts it back. A mask of 022
        // gives 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(Fd, 0666 & ~mask);
    }
    return true;
}

bool TReplaceFile::Write(const QByteArray& data) { return Write(data.constData(), data.size()); }

bool TReplaceFile::Write(const char* data, qint64 size)
{
    if (Fd < 0)
        return false;
    // write may take only part of the data, so the loop goes on with the rest.
    while (size > 0) {
        const ssize_t n = ::write(Fd, data, std::size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            Error = n < 0 ? ErrnoText(errno) : QStringLiteral("nothing could be written");
            // Cancel keeps Error but sets Fd to -1, so later Writes and Commit fail as well.
            Cancel();
            return false;
        }
        data += n;
        size -= n;
        Bytes += n;
    }
    // The disk gets the bytes while the rest is still being made, so that the sync at Commit
    // has little left to wait for (a long log's save would otherwise wait for all of it there).
    if (Bytes - Flushed >= FlushBytes) {
        ::sync_file_range(Fd, Flushed, Bytes - Flushed, SYNC_FILE_RANGE_WRITE);
        Flushed = Bytes;
    }
    return true;
}

bool TReplaceFile::Commit()
{
    if (Fd < 0)
        return false;
    // The data must be on disk before the rename, or a crash could leave the target's name on an
    // incomplete file.
    if (::fsync(Fd) != 0 || ::close(Fd) != 0) {
        Error = ErrnoText(errno);
        Fd = -1;
        Cancel();
        return false;
    }
    Fd = -1;
    if (::rename(QFile::encodeName(Temp).constData(), QFile::encodeName(Target).constData()) != 0) {
        Error = ErrnoText(errno);
        Cancel();
        return false;
    }
    // The temporary name is gone after the rename; with Temp empty, the destructor's Cancel has
    // nothing to unlink.
    Temp.clear();
    return true;
}

bool TReplaceFile::TruncateTo(qint64 bytes)
{
    // ftruncate leaves the file position where it was; without the lseek the next Write would
    // leave a gap of zeros.
    if (Fd < 0 || bytes > Bytes || ::ftruncate(Fd, bytes) != 0 || ::lseek(Fd, bytes, SEEK_SET) != bytes) {
        Error = ErrnoText(errno);
        return false;
    }
    Bytes = bytes;
    // Keeps Flushed from passing Bytes: with 16 MiB flushed and a cut to 10 MiB it becomes 10 MiB,
    // so writeback resumes after 8 MiB more.
    Flushed = std::min(Flushed, Bytes);
    return true;
}

void TReplaceFile::Cancel()
{
    if (Fd >= 0)
        ::close(Fd);
    Fd = -1;
    if (!Temp.isEmpty())
        ::unlink(QFile::encodeName(Temp).constData());
    Temp.clear();
}

}   // namespace LogFiles
