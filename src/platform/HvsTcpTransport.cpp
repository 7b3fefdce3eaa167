/*
 * Carries requests and answers over a non-blocking TCP socket while the window's events keep
 * running. Connect resolves the host, unless it is a literal address, then tries the addresses in
 * turn under one deadline. Write pushes bytes straight to the descriptor, while received bytes go
 * through TakeAvailable into Buffer, from which InputBufferAsString empties them. Each wait is cut
 * into short slices with events in between, so the link may be closed during a wait and the
 * descriptor has to be looked at afresh. A lookup given up early must leave its memory alive until
 * the resolver has finished with it.
 */
#include "HvsTcpTransport.h"

#include "HvsShared.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QUrl>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// A request is a few hundred bytes at most; a write that cannot leave within this is stuck.
constexpr int WriteTimeoutMs = 5000;

}   // namespace

THvsQtTcpClient::~THvsQtTcpClient() { Disconnect(); }

namespace {

// The system's resolver, asked asynchronously (getaddrinfo_a runs it on a thread of its own).
class TSystemLookup final : public THvsHostLookup {
public:
    // The request lives on the heap because the resolver's thread goes on using the block, the
    // hints and the name's bytes after the constructor returns. None of them may move or change
    // until the lookup has ended.
    explicit TSystemLookup(const QString& host) : Request(new TRequest)
    {
        // International names go out in their ASCII form, as the resolver expects.
        Request->Name = QUrl::toAce(host);
        // The conversion gives nothing for a name it cannot express in ASCII form; the resolver is
        // then asked with the name as typed.
        if (Request->Name.isEmpty())
            Request->Name = host.toUtf8();
        Request->Hints.ai_family = AF_UNSPEC;
        // Without a socket type the resolver would list the same address once for each type it
        // knows.
        Request->Hints.ai_socktype = SOCK_STREAM;
        Request->Block.ar_name = Request->Name.constData();
        Request->Block.ar_request = &Request->Hints;
        gaicb* list[] = {&Request->Block};
        StartError = ::getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr);
        // A lookup that did not start counts as finished with no addresses, so LookUp reports this
        // text without waiting.
        if (StartError != 0)
            Error = QString::fromLocal8Bit(::gai_strerror(StartError));
    }
    ~TSystemLookup() override
    {
        // Requests parked by earlier lookups are released here, as no other place comes back for
        // them.
        ReapAbandoned();
        // In both cases nothing is left to cancel: Finished has already freed the result, or no
        // request was ever queued.
        if (Done || StartError != 0)
            return;
        // The resolver's thread still uses the request when it cannot be cancelled: it is kept
        // until it has ended.
        if (::gai_cancel(&Request->Block) == EAI_NOTCANCELED) {
            std::lock_guard<std::mutex> hold(AbandonedLock());
            // Moving the pointer leaves the request itself at the same address, so the resolver's
            // thread can still write to it.
            Abandoned().push_back(std::move(Request));
        } else {
            // The request was cancelled or had already ended; in the second case it may hold a
            // result that nobody collected.
            Free(*Request);
        }
    }
    TSystemLookup(const TSystemLookup&) = delete;
    TSystemLookup& operator=(const TSystemLookup&) = delete;

    // Besides answering, this collects the result: the call that first sees the end fills Found or
    // Error and frees the system's list. Later calls return at once, so Addresses and ErrorText
    // stay as they are.
    bool Finished() override
    {
        if (Done || StartError != 0)
            return true;
        const int result = ::gai_error(&Request->Block);
        if (result == EAI_INPROGRESS)
            return false;
        Done = true;
        if (result != 0) {
            Error = QString::fromLocal8Bit(::gai_strerror(result));
        } else {
            for (const addrinfo* a = Request->Block.ar_result; a; a = a->ai_next) {
                QHostAddress address(a->ai_addr);
                // An address of a family Qt cannot represent comes out null; duplicates would only
                // make Connect try the same peer twice.
                if (!address.isNull() && !Found.contains(address))
                    Found << address;
            }
            if (Found.isEmpty())
                Error = QStringLiteral("no address is known for this name");
        }
        Free(*Request);
        return true;
    }
    QList<QHostAddress> Addresses() const override { return Found; }
    QString ErrorText() const override { return Error; }

private:
    struct TRequest {
        QByteArray Name;
        addrinfo Hints{};
        gaicb Block{};
    };

    static void Free(TRequest& r)
    {
        // The pointer is cleared after the release, so freeing the same request again does
        // nothing.
        if (r.Block.ar_result)
            ::freeaddrinfo(r.Block.ar_result);
        r.Block.ar_result = nullptr;
    }
    static std::vector<std::unique_ptr<TRequest>>& Abandoned()
    {
        static std::vector<std::unique_ptr<TRequest>> requests;
        return requests;
    }
    // Links on their workers look names up at once.
    static std::mutex& AbandonedLock()
    {
        static std::mutex lock;
        return lock;
    }
    static void ReapAbandoned()
    {
        std::lock_guard<std::mutex> hold(AbandonedLock());
        auto& list = Abandoned();
        std::erase_if(list, [](const std::unique_ptr<TRequest>& r) {
            // A request still in progress stays in the list for a later sweep, because its memory
            // is still in use.
            if (::gai_error(&r->Block) == EAI_INPROGRESS)
                return false;
            Free(*r);
            return true;
        });
    }

    std::unique_ptr<TRequest> Request;
    int StartError = 0;
    bool Done = false;
    QList<QHostAddress> Found;
    QString Error;
};

#if defined(__SANITIZE_THREAD__)
// The thread sanitizer cannot follow the thread getaddrinfo_a starts inside the C library (it
// crashes in it): its builds ask the resolver on a thread of their own instead.
class TThreadLookup final : public THvsHostLookup {
public:
    // The thread is detached and shares ownership of the state, so this object may be destroyed
    // while the resolver is still working. The name is captured by value for the same reason.
    explicit TThreadLookup(const QString& host) : State(std::make_shared<TState>())
    {
        QByteArray name = QUrl::toAce(host);
        if (name.isEmpty())
            name = host.toUtf8();
        std::thread([state = State, name] {
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* result = nullptr;
            const int error = ::getaddrinfo(name.constData(), nullptr, &hints, &result);
            // The lock is taken only after the slow call has returned; Finished would otherwise
            // block the caller for the whole lookup.
            std::lock_guard<std::mutex> hold(state->Lock);
            state->ErrorCode = error;
            for (const addrinfo* a = result; a; a = a->ai_next) {
                QHostAddress address(a->ai_addr);
                if (!address.isNull() && !state->Found.contains(address))
                    state->Found << address;
            }
            if (result)
                ::freeaddrinfo(result);
            state->Done = true;
        }).detach();
    }
    bool Finished() override
    {
        std::lock_guard<std::mutex> hold(State->Lock);
        if (!State->Done)
            return false;
        if (State->ErrorCode != 0)
            Error = QString::fromLocal8Bit(::gai_strerror(State->ErrorCode));
        else if (State->Found.isEmpty())
            Error = QStringLiteral("no address is known for this name");
        // Copied under the lock, so Addresses can later read the object's own list without it.
        Found = State->Found;
        return true;
    }
    QList<QHostAddress> Addresses() const override { return Found; }
    QString ErrorText() const override { return Error; }

private:
    struct TState {
        std::mutex Lock;
        bool Done = false;
        int ErrorCode = 0;
        QList<QHostAddress> Found;
    };
    std::shared_ptr<TState> State;
    QList<QHostAddress> Found;
    QString Error;
};
using TResolver = TThreadLookup;
#else
using TResolver = TSystemLookup;
#endif

// While the starter is empty, LookUp uses the built-in resolver.
THvsHostLookupStarter& LookupStarter()
{
    static THvsHostLookupStarter starter;
    return starter;
}

}   // namespace

void SetHostLookupStarter(THvsHostLookupStarter starter) { LookupStarter() = std::move(starter); }

namespace {

// A non-blocking connect to one address, waited for in slices that keep the pump running
// (QTcpSocket's own wait would abandon the attempt at the end of the first slice). Gives the
// connected descriptor, or -1 with the reason in err.
int ConnectNative(const QHostAddress& address, uint16_t port, const QDeadlineTimer& deadline, int& err)
{
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto* a = reinterpret_cast<sockaddr_in*>(&storage);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        // Qt gives the IPv4 address as a number in host order, so it is swapped here; the IPv6
        // bytes below are already in network order and are copied as they are.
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
    // A connection to a near peer may be complete at once; otherwise EINPROGRESS means the attempt
    // goes on in the background.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0)
        return fd;
    if (errno != EINPROGRESS) {
        err = errno;
        ::close(fd);
        return -1;
    }
    for (;;) {
        // With 200 ms left the poll waits 5 ms, with 3 ms left it waits 3, so the deadline is not
        // overrun by a whole slice.
        const qint64 left = deadline.remainingTime();   // -1: no time-out of our own
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, int(left < 0 ? SocketWaitSliceMs : std::min<qint64>(left, SocketWaitSliceMs)));
        if (ready > 0) {
            // Writable only means that the attempt has ended. The socket's pending error tells
            // success, zero, from a refusal or an unreachable host.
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
        // Tested after the poll, so a connection completed during the last slice still counts.
        if (deadline.hasExpired()) {
            err = ETIMEDOUT;
            ::close(fd);
            return -1;
        }
        ProcessEvents();
    }
}

}   // namespace

bool THvsQtTcpClient::Connect(const std::string& host, uint16_t port, uint16_t timeoutMs)
{
    Disconnect();
    Buffer.Clear();
    Error.clear();
    // Host, port and time-out are kept even when the attempt fails, because Reconnect repeats the
    // call with them.
    Host = QString::fromStdString(host).trimmed();
    Port = port;
    TimeoutMs = timeoutMs;
    // One deadline covers the lookup and all addresses: of 3000 ms, a lookup that takes 1000
    // leaves 2000 for connecting. Zero waits without limit.
    const QDeadlineTimer deadline = timeoutMs ? QDeadlineTimer(qint64(timeoutMs))
                                              : QDeadlineTimer(QDeadlineTimer::Forever);
    QList<QHostAddress> addresses;
    if (QHostAddress literal; literal.setAddress(Host)) {
        addresses << literal;
    } else if (!LookUp(deadline, addresses)) {
        return false;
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
        // The addresses share the deadline, so once it is spent the next one would get no time.
        // After another error, such as a refusal, the next address is tried.
        if (err == ETIMEDOUT)
            break;
    }
    if (err == ETIMEDOUT)
        Error = QStringLiteral("%1: no connection within %2 ms.").arg(HostPortText(Host, Port)).arg(timeoutMs);
    else
        Error = QStringLiteral("%1: %2.").arg(HostPortText(Host, Port), QString::fromLocal8Bit(std::strerror(err)));
    return false;
}

// Fills addresses and returns true only when there is at least one; each failure leaves its reason
// in Error. Returning early destroys the lookup, whose destructor deals with a request still
// running.
bool THvsQtTcpClient::LookUp(const QDeadlineTimer& deadline, QList<QHostAddress>& addresses)
{
    const THvsHostLookupStarter& starter = LookupStarter();
    std::unique_ptr<THvsHostLookup> lookup = starter ? starter(Host) : std::make_unique<TResolver>(Host);
    if (!lookup) {
        Error = QStringLiteral("Host name lookup of %1 could not be started.").arg(Host);
        return false;
    }
    while (!lookup->Finished()) {
        if (deadline.hasExpired()) {
            Error = QStringLiteral("Host name lookup of %1 did not finish within %2 ms.").arg(Host).arg(TimeoutMs);
            return false;
        }
        const qint64 left = deadline.remainingTime();   // -1: no time-out of our own
        ::poll(nullptr, 0, int(left < 0 ? SocketWaitSliceMs : std::min<qint64>(left, SocketWaitSliceMs)));
        ProcessEvents();
    }
    addresses = lookup->Addresses();
    if (addresses.isEmpty()) {
        Error = QStringLiteral("Host name lookup of %1 failed: %2.").arg(Host, lookup->ErrorText());
        return false;
    }
    return true;
}

bool THvsQtTcpClient::Disconnect()
{
    Buffer.Clear();
    if (Fd < 0)
        return true;
    // On Linux the descriptor is released even when close is interrupted. A retry could hit a
    // descriptor that another thread has just been given.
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
    // The limit covers the whole request and is not renewed when part of it gets through.
    QDeadlineTimer deadline(WriteTimeoutMs);
    std::size_t done = 0;
    while (done < bytes.size()) {
        // Writing to a connection the peer has closed would raise SIGPIPE, which by default ends
        // the process; with this flag the call fails with EPIPE instead.
        const ssize_t n = ::send(Fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (deadline.hasExpired()) {
                // Part of the request may already have left, so false does not mean that the peer
                // received nothing.
                Error = QStringLiteral("the request could not be written within %1 ms: the peer takes nothing.")
                            .arg(WriteTimeoutMs);
                return false;
            }
            // A peer that stops reading must not freeze the window: wait in slices, events between.
            pollfd p{Fd, POLLOUT, 0};
            if (::poll(&p, 1, int(std::clamp<qint64>(deadline.remainingTime(), 0, SocketWaitSliceMs))) <= 0)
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
        // The descriptor stays open until Disconnect; the flag only records that the link is of no
        // more use.
        PeerClosed = true;
        return false;
    }
    return true;
}

// Moves what the socket holds into Buffer without blocking and tells whether anything came. It
// stops at a short read, an empty socket, a closed link or a full buffer.
bool THvsQtTcpClient::TakeAvailable()
{
    if (!HasIOHandler())
        return false;
    bool any = false;
    char chunk[4096];
    while (!Buffer.Full()) {
        // Room keeps the buffer within its limit: with 65000 bytes held, 536 of the 65536 are
        // left, so at most 536 are asked for.
        const std::size_t room = std::size_t(Buffer.Room(qsizetype(sizeof chunk)));
        const ssize_t n = ::recv(Fd, chunk, room, MSG_DONTWAIT);
        if (n > 0) {
            Buffer.Append(chunk, qsizetype(n));
            any = true;
            // A short read took all there was; asking again would only cost a call.
            if (std::size_t(n) < room)
                return true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Zero bytes is the peer's orderly close. The result still reports bytes taken earlier in
        // this call, so the end of an answer is not lost with the link.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            PeerClosed = true;
        return any;
    }
    return any;
}

void THvsQtTcpClient::CheckForDataOnSource(uint32_t timeoutMs)
{
    // The functions read the members anew at each slice, because events run in between may
    // disconnect or replace the descriptor.
    Buffer.Wait(
        timeoutMs, [this] { return Fd; }, [this] { return HasIOHandler(); }, [this] { return TakeAvailable(); },
        [this] { return PeerClosed; });
}

std::string THvsQtTcpClient::InputBufferAsString() { return Buffer.TakeAll(); }

void THvsQtTcpClient::DiscardInput()
{
    // Each round takes at most one full buffer of 64 KiB, so four full rounds reach the discard
    // limit.
    Buffer.Discard([this] { return TakeAvailable(); });
}

void THvsQtTcpClient::Reconnect()
{
    Disconnect();
    // An empty host means there is nothing to repeat. The outcome is not returned; a failed
    // attempt shows in Error.
    if (!Host.isEmpty())
        Connect(Host.toStdString(), Port, TimeoutMs);
}

// An IPv6 address gets brackets so that its colons cannot be confused with the one before the
// port: ::1 and 502 give [::1]:502. A host already in brackets is left alone.
QString HostPortText(const QString& host, unsigned port)
{
    const QString bare = host.trimmed();
    const bool v6 = bare.contains(u':') && !bare.startsWith(u'[');
    return (v6 ? u'[' + bare + u']' : bare) + u':' + QString::number(port);
}
