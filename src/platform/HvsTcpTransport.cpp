#include "HvsTcpTransport.h"

#include "HvsShared.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QHostInfo>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int WaitSliceMs = 5;
// A request is a few hundred bytes at most; a write that cannot leave within this is stuck.
constexpr int WriteTimeoutMs = 5000;
// The most one call takes into the input buffer, and the most it holds: a peer that floods the
// line can neither keep a receive going nor fill memory. An answer is a few hundred bytes.
constexpr qsizetype TakeLimitBytes = 64 * 1024;
// The most DiscardInput drops from the system's queue in one call; a flood beyond it is left
// for the receive to find wrong.
constexpr std::size_t DiscardLimitBytes = 256 * 1024;

} // namespace

THvsQtTcpClient::~THvsQtTcpClient() { Disconnect(); }

namespace {

// A non-blocking connect to one address, waited for in slices that keep the pump running
// (QTcpSocket's own wait would abandon the attempt at the end of the first slice). Gives the
// connected descriptor, or -1 with the reason in err.
int ConnectNative(const QHostAddress& address, uint16_t port, const QDeadlineTimer& deadline, int& err)
{
    sockaddr_storage storage {};
    socklen_t length = 0;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto* a = reinterpret_cast<sockaddr_in*>(&storage);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        a->sin_addr.s_addr = htonl(address.toIPv4Address());
        length = sizeof(sockaddr_in);
    } else {
        auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        const Q_IPV6ADDR ip = address.toIPv6Address();
        std::memcpy(&a->sin6_addr, &ip, sizeof ip);
        a->sin6_scope_id = address.scopeId().toUInt();
        length = sizeof(sockaddr_in6);
    }
    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        err = errno;
        return -1;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0)
        return fd;
    if (errno != EINPROGRESS) {
        err = errno;
        ::close(fd);
        return -1;
    }
    for (;;) {
        const qint64 left = deadline.remainingTime(); // -1: no time-out of our own
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, int(left < 0 ? WaitSliceMs : std::min<qint64>(left, WaitSliceMs)));
        if (ready > 0) {
            int soError = 0;
            socklen_t len = sizeof soError;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
            if (soError == 0)
                return fd;
            err = soError;
            ::close(fd);
            return -1;
        }
        if (ready < 0 && errno != EINTR) {
            err = errno;
            ::close(fd);
            return -1;
        }
        if (deadline.hasExpired()) {
            err = ETIMEDOUT;
            ::close(fd);
            return -1;
        }
        ProcessEvents();
    }
}

} // namespace

bool THvsQtTcpClient::Connect(const std::string& host, uint16_t port, uint16_t timeoutMs)
{
    Disconnect();
    Buffer.clear();
    Error.clear();
    Host = QString::fromStdString(host).trimmed();
    Port = port;
    TimeoutMs = timeoutMs;
    const QDeadlineTimer deadline =
        timeoutMs ? QDeadlineTimer(qint64(timeoutMs)) : QDeadlineTimer(QDeadlineTimer::Forever);
    QList<QHostAddress> addresses;
    if (QHostAddress literal; literal.setAddress(Host)) {
        addresses << literal;
    } else {
        const QHostInfo info = QHostInfo::fromName(Host);
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
            Error = QStringLiteral("%1: %2").arg(Host, info.errorString());
            return false;
        }
        addresses = info.addresses();
    }
    int err = 0;
    for (const QHostAddress& address : addresses) {
        const int fd = ConnectNative(address, port, deadline, err);
        if (fd >= 0) {
            // Requests are small and timed: no coalescing delay.
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            Fd = fd;
            PeerClosed = false;
            return true;
        }
        if (err == ETIMEDOUT)
            break;
    }
    if (err == ETIMEDOUT)
        Error = QStringLiteral("%1:%2: no connection within %3 ms.").arg(Host).arg(Port).arg(timeoutMs);
    else
        Error = QStringLiteral("%1:%2: %3.").arg(Host).arg(Port).arg(QString::fromLocal8Bit(std::strerror(err)));
    return false;
}

bool THvsQtTcpClient::Disconnect()
{
    Buffer.clear();
    if (Fd < 0)
        return true;
    const bool ok = ::close(Fd) == 0 || errno == EINTR;
    Fd = -1;
    PeerClosed = false;
    return ok;
}

bool THvsQtTcpClient::Write(const std::string& bytes)
{
    if (!HasIOHandler()) {
        Error = QStringLiteral("not connected.");
        return false;
    }
    QDeadlineTimer deadline(WriteTimeoutMs);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(Fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (deadline.hasExpired()) {
                Error = QStringLiteral("the request could not be written within %1 ms: the peer takes nothing.")
                            .arg(WriteTimeoutMs);
                return false;
            }
            // A peer that stops reading must not freeze the window: wait in slices, events between.
            pollfd p{Fd, POLLOUT, 0};
            if (::poll(&p, 1, int(std::clamp<qint64>(deadline.remainingTime(), 0, WaitSliceMs))) <= 0)
                ProcessEvents();
            // The events may have closed the link.
            if (Fd < 0) {
                Error = QStringLiteral("the link was closed while the request was being written.");
                return false;
            }
            continue;
        }
        Error = QStringLiteral("the request could not be written: %1")
                    .arg(QString::fromLocal8Bit(std::strerror(n < 0 ? errno : EPIPE)));
        PeerClosed = true;
        return false;
    }
    return true;
}

bool THvsQtTcpClient::TakeAvailable()
{
    if (!HasIOHandler())
        return false;
    bool any = false;
    char chunk[4096];
    while (Buffer.size() < TakeLimitBytes) {
        const std::size_t room = std::min(sizeof chunk, std::size_t(TakeLimitBytes - Buffer.size()));
        const ssize_t n = ::recv(Fd, chunk, room, MSG_DONTWAIT);
        if (n > 0) {
            Buffer.append(chunk, qsizetype(n));
            any = true;
            // A short read took all there was; asking again would only cost a call.
            if (std::size_t(n) < room)
                return true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            PeerClosed = true;
        return any;
    }
    return any;
}

void THvsQtTcpClient::CheckForDataOnSource(uint32_t timeoutMs)
{
    // A full buffer has something to read already.
    if (TakeAvailable() || Buffer.size() >= TakeLimitBytes)
        return;
    QDeadlineTimer deadline{qint64(timeoutMs)};
    while (HasIOHandler()) {
        pollfd p{Fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(std::clamp<qint64>(deadline.remainingTime(), 0, WaitSliceMs)));
        if (ready > 0 && (TakeAvailable() || PeerClosed))
            return;
        if (deadline.hasExpired())
            return;
        ProcessEvents();
    }
}

std::string THvsQtTcpClient::InputBufferAsString()
{
    std::string out(Buffer.constData(), std::size_t(Buffer.size()));
    Buffer.clear();
    return out;
}

void THvsQtTcpClient::DiscardInput()
{
    Buffer.clear();
    std::size_t dropped = 0;
    while (dropped < DiscardLimitBytes && TakeAvailable()) {
        dropped += std::size_t(Buffer.size());
        Buffer.clear();
    }
}

void THvsQtTcpClient::Reconnect()
{
    Disconnect();
    if (!Host.isEmpty())
        Connect(Host.toStdString(), Port, TimeoutMs);
}
