// The engine's TCP connection: a plain socket with blocking waits cut into short slices that keep
// the event pump running. (QTcpSocket's waits end a pending connect at the first slice, and its
// buffered writes cost a posted flush and an extra poll per request.)
#pragma once

#include "HvsModbusTransport.h"

#include <QByteArray>
#include <QString>

class THvsQtTcpClient final : public THvsTcpClient {
public:
    THvsQtTcpClient() = default;
    ~THvsQtTcpClient() override;
    THvsQtTcpClient(const THvsQtTcpClient&) = delete;
    THvsQtTcpClient& operator=(const THvsQtTcpClient&) = delete;

    // Host names are looked up through QHostInfo; timeoutMs 0 leaves the time-out to the system.
    bool Connect(const std::string& host, uint16_t port, uint16_t timeoutMs) override;
    bool Disconnect() override;
    bool HasIOHandler() override { return Fd >= 0 && !PeerClosed; }
    bool Write(const std::string& bytes) override;
    void CheckForDataOnSource(uint32_t timeoutMs) override;
    bool InputBufferIsEmpty() override { return Buffer.isEmpty(); }
    std::size_t InputBufferSize() override { return std::size_t(Buffer.size()); }
    std::string InputBufferAsString() override;
    void DiscardInput() override;
    void Reconnect() override;
    std::string LastError() const override { return Error.toStdString(); }
    // The socket, for tests that fill the system's send queue; -1 when not connected.
    int Descriptor() const { return Fd; }

private:
    // Moves what the system holds into the input buffer without waiting; true when anything came.
    bool TakeAvailable();

    int Fd = -1;
    bool PeerClosed = false;
    QByteArray Buffer;
    QString Error;
    QString Host;
    uint16_t Port = 0;
    uint16_t TimeoutMs = 0;
};
