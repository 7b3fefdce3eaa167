// The engine's TCP connection on QTcpSocket, with blocking waits cut into short slices that
// keep the event pump running.
#pragma once

#include "HvsModbusTransport.h"

#include <QByteArray>
#include <QString>
#include <QTcpSocket>

class THvsQtTcpClient final : public THvsTcpClient {
public:
    THvsQtTcpClient();
    ~THvsQtTcpClient() override;

    // timeoutMs 0 leaves the time-out to the system.
    bool Connect(const std::string& host, uint16_t port, uint16_t timeoutMs) override;
    bool Disconnect() override;
    bool HasIOHandler() override;
    bool Write(const std::string& bytes) override;
    void CheckForDataOnSource(uint32_t timeoutMs) override;
    bool InputBufferIsEmpty() override { return Buffer.isEmpty(); }
    std::size_t InputBufferSize() override { return std::size_t(Buffer.size()); }
    std::string InputBufferAsString() override;
    void DiscardInput() override;
    void Reconnect() override;
    std::string LastError() const override { return Error.toStdString(); }

private:
    // Moves what the socket holds into the input buffer; true when anything came.
    bool TakeAvailable();

    QTcpSocket Socket;
    QByteArray Buffer;
    QString Error;
    QString Host;
    uint16_t Port = 0;
    uint16_t TimeoutMs = 0;
};
