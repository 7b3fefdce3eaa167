// Modbus/TCP Security: Modbus TCP frames inside TLS 1.2 or 1.3 (OpenSSL), over the same
// non-blocking socket, connect time-out and event-pumping waits as the plain TCP connection.
// The server's certificate is always checked (chosen CA, host name or given server name); there
// is no way to turn that off, no renegotiation and no fallback to plain TCP.
#pragma once

#include "HvsModbusTransport.h"
#include "HvsSocketBuffer.h"
#include "HvsTcpTransport.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

#include <string>

struct ssl_ctx_st;
struct ssl_st;

class THvsTlsTcpClient final : public THvsTcpClient {
public:
    explicit THvsTlsTcpClient(THvsTlsConfig config);
    ~THvsTlsTcpClient() override;
    THvsTlsTcpClient(const THvsTlsTcpClient&) = delete;
    THvsTlsTcpClient& operator=(const THvsTlsTcpClient&) = delete;

    // Reads the files, connects and completes the handshake, all within timeoutMs (0: the
    // system's connect time-out and HandshakeLimitMs for the handshake). False with the reason
    // in LastError; nothing is sent before the server's certificate has been accepted.
    bool Connect(const std::string& host, uint16_t port, uint16_t timeoutMs) override;
    bool Disconnect() override;
    bool HasIOHandler() override { return Ssl != nullptr && !PeerClosed; }
    bool Write(const std::string& bytes) override;
    void CheckForDataOnSource(uint32_t timeoutMs) override;
    bool InputBufferIsEmpty() override { return Buffer.IsEmpty(); }
    std::size_t InputBufferSize() override { return Buffer.Size(); }
    std::string InputBufferAsString() override;
    void DiscardInput() override;
    void Reconnect() override;
    std::string LastError() const override { return Error.toStdString(); }
    THvsTlsSession TlsSession() const override { return Session; }

    // The handshake's limit when the connect has no time-out of its own.
    static constexpr int HandshakeLimitMs = 30000;

    // What the handshake saw; public for the OpenSSL callbacks.
    struct TSeen {
        bool ServerSpoke = false;     // a handshake message came from the server
        bool CertRequested = false;   // the server asked for a client certificate
        bool TicketOrData = false;    // a post-handshake message: the server accepted us
        int AlertReceived = -1;       // description of the server's alert
        int VerifyError = 0;          // first refusal of the server's certificate
        std::string VerifySubject, VerifyIssuer, VerifyNotBefore, VerifyNotAfter, VerifyNames;
    };

private:
    bool MakeContext();
    bool Handshake(const QDeadlineTimer& deadline);
    // Under TLS 1.3 the server judges the client's certificate after the client has finished
    // its handshake; this waits for its verdict (a ticket, or an alert or a close).
    bool AwaitVerdict(const QDeadlineTimer& deadline);
    QString HandshakeFailure(int sslError, unsigned long err) const;
    QString AlertFailure() const;
    // Moves decrypted data into the buffer without waiting; true when any came.
    bool TakeAvailable();
    // Waits for the socket in one slice; false once the link went away meanwhile.
    bool WaitSlice(bool forWrite, qint64 leftMs);
    void FreeSsl();

    THvsTlsConfig Config;
    THvsQtTcpClient Tcp;
    ssl_ctx_st* Ctx = nullptr;
    ssl_st* Ssl = nullptr;
    TSeen Seen;
    THvsTlsSession Session;
    bool PeerClosed = false;
    THvsSocketBuffer Buffer;
    QString Error;
    QString Host;
    QString Where;   // "host:port" for messages
    uint16_t Port = 0;
    uint16_t TimeoutMs = 0;
};

// The log line after a TLS link opened: "TLS: TLSv1.3, cipher TLS_AES_256_GCM_SHA384, server
// CN=meter-7, O=Plant, valid until 2027-12-31 10:00:00 UTC".
std::string TlsSessionLine(const THvsTlsSession& session);
