#include "HvsTcpTransport.h"

#include "HvsShared.h"

#include <QDeadlineTimer>

#include <algorithm>

namespace {

constexpr int WaitSliceMs = 5;
// A request is a few hundred bytes at most; a write that cannot leave within this is stuck.
constexpr int WriteTimeoutMs = 5000;

} // namespace

THvsQtTcpClient::THvsQtTcpClient()
{
    // Requests are small and timed: no coalescing delay.
    Socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
}

THvsQtTcpClient::~THvsQtTcpClient() { Socket.abort(); }

bool THvsQtTcpClient::Connect(const std::string& host, uint16_t port, uint16_t timeoutMs)
{
    Socket.abort();
    Buffer.clear();
    Error.clear();
    Host = QString::fromStdString(host).trimmed();
    Port = port;
    TimeoutMs = timeoutMs;
    Socket.connectToHost(Host, Port);
    QDeadlineTimer deadline = timeoutMs ? QDeadlineTimer(qint64(timeoutMs)) : QDeadlineTimer(QDeadlineTimer::Forever);
    while (Socket.state() == QAbstractSocket::HostLookupState || Socket.state() == QAbstractSocket::ConnectingState) {
        if (deadline.hasExpired())
            break;
        Socket.waitForConnected(int(std::min<qint64>(deadline.remainingTime(), WaitSliceMs)));
        ProcessEvents();
    }
    if (Socket.state() == QAbstractSocket::ConnectedState) {
        Socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        return true;
    }
    if (Socket.state() != QAbstractSocket::UnconnectedState)
        Error = QStringLiteral("%1:%2: no connection within %3 ms.").arg(Host).arg(Port).arg(timeoutMs);
    else
        Error = QStringLiteral("%1:%2: %3").arg(Host).arg(Port).arg(Socket.errorString());
    Socket.abort();
    return false;
}

bool THvsQtTcpClient::Disconnect()
{
    Buffer.clear();
    if (Socket.state() == QAbstractSocket::UnconnectedState)
        return true;
    Socket.disconnectFromHost();
    if (Socket.state() != QAbstractSocket::UnconnectedState && !Socket.waitForDisconnected(1000))
        Socket.abort();
    return true;
}

bool THvsQtTcpClient::HasIOHandler() { return Socket.state() == QAbstractSocket::ConnectedState; }

bool THvsQtTcpClient::Write(const std::string& bytes)
{
    if (Socket.state() != QAbstractSocket::ConnectedState) {
        Error = QStringLiteral("not connected.");
        return false;
    }
    if (Socket.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size())) {
        Error = Socket.errorString();
        return false;
    }
    QDeadlineTimer deadline(WriteTimeoutMs);
    Socket.flush();
    while (Socket.bytesToWrite() > 0) {
        if (deadline.hasExpired() || Socket.state() != QAbstractSocket::ConnectedState) {
            Error = QStringLiteral("the request could not be written: %1").arg(Socket.errorString());
            return false;
        }
        Socket.waitForBytesWritten(int(std::min<qint64>(deadline.remainingTime(), 50)));
    }
    return true;
}

bool THvsQtTcpClient::TakeAvailable()
{
    const qint64 n = Socket.bytesAvailable();
    if (n <= 0)
        return false;
    Buffer += Socket.readAll();
    return true;
}

void THvsQtTcpClient::CheckForDataOnSource(uint32_t timeoutMs)
{
    if (TakeAvailable())
        return;
    QDeadlineTimer deadline{qint64(timeoutMs)};
    while (Socket.state() == QAbstractSocket::ConnectedState) {
        Socket.waitForReadyRead(int(std::clamp<qint64>(deadline.remainingTime(), 0, WaitSliceMs)));
        if (TakeAvailable() || deadline.hasExpired())
            return;
        ProcessEvents();
        if (TakeAvailable())
            return;
    }
    // The peer may have closed after sending.
    TakeAvailable();
}

std::string THvsQtTcpClient::InputBufferAsString()
{
    std::string out(Buffer.constData(), std::size_t(Buffer.size()));
    Buffer.clear();
    return out;
}

void THvsQtTcpClient::DiscardInput()
{
    if (Socket.state() == QAbstractSocket::ConnectedState)
        Socket.waitForReadyRead(0);
    Socket.readAll();
    Buffer.clear();
}

void THvsQtTcpClient::Reconnect()
{
    Disconnect();
    if (!Host.isEmpty())
        Connect(Host.toStdString(), Port, TimeoutMs);
}
