#include "HvsEmergencyLog.h"

#include "HvsLogFiles.h"
#include "HvsLogNative.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray Magic = QByteArrayLiteral("WCEMERGENCY");

QString ErrnoText(int e) { return QString::fromLocal8Bit(std::strerror(e)); }

// Our own file only: no link followed, no fifo waited on, nothing but a plain file.
int OpenOwn(const QString& path, int flags, QString* why)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        if (why)
            *why = errno == ELOOP ? QStringLiteral("it is a symbolic link") : ErrnoText(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (why)
            *why = QStringLiteral("it is no plain file");
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool WriteAt(int fd, const char* data, qint64 size, qint64 at)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, std::size_t(size), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
        at += n;
    }
    return true;
}

QByteArray HeaderText(const THvsEmergencyLog::TContent* c)
{
    QByteArray h = Magic;
    if (!c) {
        h += " 0";
    } else {
        h += " 1";
        for (qint64 v : {c->BodyBytes, c->Saved, c->Lost, c->SavedFromMs, c->SavedToMs, c->LostFromMs, c->LostToMs})
            h += ' ' + QByteArray::number(v);
    }
    h += '\n';
    return h.leftJustified(THvsEmergencyLog::Header, ' ', true);
}

}   // namespace

void THvsEmergencyLog::Init(const QString& folder, const QString& base, qint64 bytes)
{
    FilePath = folder.isEmpty() ? QString() : folder + QLatin1Char('/') + base + QStringLiteral(".emergency");
    Bytes = std::max(bytes, Header + 4096);
    IsReserved = false;
}

bool THvsEmergencyLog::Pending(TContent& content) const
{
    content = {};
    if (FilePath.isEmpty() || LogFiles::Kind(FilePath) != LogFiles::TKind::File)
        return false;
    const int fd = OpenOwn(FilePath, O_RDONLY, nullptr);
    if (fd < 0)
        return false;
    QByteArray h(Header, '\0');
    const ssize_t n = ::pread(fd, h.data(), std::size_t(Header), 0);
    struct stat st {};
    const bool stated = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (n != Header || !stated)
        return false;
    const QList<QByteArray> f = h.left(h.indexOf('\n')).split(' ');
    if (f.size() != 9 || f[0] != Magic || f[1] != "1")
        return false;
    qint64* into[] = {&content.BodyBytes, &content.Saved,      &content.Lost,    &content.SavedFromMs,
                      &content.SavedToMs, &content.LostFromMs, &content.LostToMs};
    for (int i = 0; i < 7; ++i) {
        bool ok = false;
        *into[i] = f[i + 2].toLongLong(&ok);
        if (!ok || *into[i] < 0)
            return false;
    }
    return content.BodyBytes <= qint64(st.st_size) - Header;
}

bool THvsEmergencyLog::ReadPending(const std::function<bool(TLogItemList&)>& sink, TLogStyleSheet& sheet) const
{
    TContent content;
    if (!Pending(content))
        return false;
    QFile file;
    if (!LogFiles::Open(file, FilePath, QIODevice::ReadOnly) || !file.seek(Header))
        return false;
    // The body only: the room past it is the reservation's zeros.
    QByteArray body = file.read(content.BodyBytes);
    if (body.size() != content.BodyBytes)
        return false;
    TLogItemList items;
    const bool ok = LogNative::Read(body, items, sheet);
    body.clear();
    return sink(items) && ok;
}

bool THvsEmergencyLog::Reserve(QString* why)
{
    IsReserved = false;
    if (FilePath.isEmpty())
        return false;
    const int fd = OpenOwn(FilePath, O_RDWR | O_CREAT, why);
    if (fd < 0)
        return false;
    const QByteArray empty = HeaderText(nullptr);
    // The room is taken for real (not a sparse file), so later writes into it need no new blocks.
    int e = ::fallocate(fd, 0, 0, Bytes);
    if (e != 0)
        e = errno;
    const bool ok = e == 0 && WriteAt(fd, empty.constData(), empty.size(), 0) && ::fdatasync(fd) == 0;
    if (!ok && why)
        *why = ErrnoText(e != 0 ? e : errno);
    if (e != 0)
        ::ftruncate(fd, 0);   // a reservation that failed half-way gives its blocks back
    ::close(fd);
    IsReserved = ok;
    return ok;
}

bool THvsEmergencyLog::Write(const std::vector<TPiece>& pieces, TContent& content, QString* why)
{
    content.BodyBytes = 0;
    content.Saved = 0;
    if (!IsReserved) {
        if (why)
            *why = QStringLiteral("no emergency file was reserved");
        return false;
    }
    const int fd = OpenOwn(FilePath, O_RDWR, why);
    if (fd < 0)
        return false;
    bool ok = true;
    std::size_t i = 0;
    for (; i < pieces.size() && ok; ++i) {
        const TPiece& p = pieces[i];
        if (content.BodyBytes + p.Fragment.size() > Capacity())
            break;
        ok = WriteAt(fd, p.Fragment.constData(), p.Fragment.size(), Header + content.BodyBytes);
        if (ok) {
            content.BodyBytes += p.Fragment.size();
            content.Saved += p.Lines;
        }
    }
    for (; i < pieces.size(); ++i)
        content.Lost += pieces[i].Lines;
    if (ok)
        ok = ::fdatasync(fd) == 0;
    const QByteArray header = HeaderText(&content);
    ok = ok && WriteAt(fd, header.constData(), header.size(), 0) && ::fdatasync(fd) == 0;
    if (!ok && why)
        *why = ErrnoText(errno);
    ::close(fd);
    if (ok)
        IsReserved = false;   // it holds lines now, for the next start
    return ok;
}
