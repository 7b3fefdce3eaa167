// The engine's TCP connection: a plain socket with blocking waits cut into short slices that keep
// the event pump running. (QTcpSocket's waits end a pending connect at the first slice, and its
// buffered writes cost a posted flush and an extra poll per request.)
#pragma once

#include "HvsModbusTransport.h"
#include "HvsSocketBuffer.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

// A host name lookup under way; the connect polls it between the slices of its wait, so a name
// server that does not answer neither freezes the window nor outlasts the connect time-out.
class THvsHostLookup {
public:
    virtual ~THvsHostLookup() = default;
    // True once the lookup has ended, with addresses or with an error.
    virtual bool Finished() = 0;
    virtual QList<QHostAddress> Addresses() const = 0;
    // Why no address came; empty when some did.
    virtual QString ErrorText() const = 0;
};

using THvsHostLookupStarter = std::function<std::unique_ptr<THvsHostLookup>(const QString& host)>;
// Tests put a scripted lookup in place; an empty starter restores the system's (getaddrinfo_a).
void SetHostLookupStarter(THvsHostLookupStarter starter);

// "127.0.0.1:502", "plc.example:502", "[::1]:502": an IPv6 address in brackets, so its port reads
// as the port.
QString HostPortText(const QString& host, unsigned port);

class THvsQtTcpClient final : public THvsTcpClient {
public:
    THvsQtTcpClient() = default;
    ~THvsQtTcpClient() override;
    THvsQtTcpClient(const THvsQtTcpClient&) = delete;
    THvsQtTcpClient& operator=(const THvsQtTcpClient&) = delete;

    // Numeric addresses are used as they are; host names are looked up without blocking, within
    // the same time-out as the connect. timeoutMs 0 leaves the time-out to the system.
    bool Connect(const std::string& host, uint16_t port, uint16_t timeoutMs) override;
    bool Disconnect() override;
    bool HasIOHandler() override { return Fd >= 0 && !PeerClosed; }
    bool Write(const std::string& bytes) override;
    void CheckForDataOnSource(uint32_t timeoutMs) override;
    bool InputBufferIsEmpty() override { return Buffer.IsEmpty(); }
    std::size_t InputBufferSize() override { return Buffer.Size(); }
    std::string InputBufferAsString() override;
    void DiscardInput() override;
    void Reconnect() override;
    std::string LastError() const override { return Error.toStdString(); }
    // The socket, for tests that fill the system's send queue; -1 when not connected.
    int Descriptor() const { return Fd; }

private:
    // Looks the host name up within the deadline, running events meanwhile; false with Error set.
    bool LookUp(const QDeadlineTimer& deadline, QList<QHostAddress>& addresses);
    // Moves what the system holds into the input buffer without waiting; true when anything came.
    bool TakeAvailable();

    int Fd = -1;
    bool PeerClosed = false;
    THvsSocketBuffer Buffer;
    QString Error;
    QString Host;
    uint16_t Port = 0;
    uint16_t TimeoutMs = 0;
};
