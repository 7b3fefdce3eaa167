// What the engine needs of a serial port and of a TCP connection. The Qt implementations
// live in src/platform; tests may put a scripted transport in their place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Port parity codes (not the settings' codes; OpenLink maps them).
enum THvsPortParity : uint8_t { ppNone = 0, ppOdd = 1, ppEven = 2, ppMark = 3, ppSpace = 4 };
// Port stop-bit codes.
enum THvsPortStopBits : uint8_t { psOne = 0, psOneAndHalf = 1, psTwo = 2 };

struct THvsSerialConfig {
    uint32_t BaudRate = 9600;
    uint32_t BufferInSize = 128;    // bytes
    uint32_t BufferOutSize = 128;   // bytes
    uint8_t ComPortNo = 1;          // 1 = the first port; resolved to a device by the transport
    uint8_t Parity = ppNone;        // THvsPortParity
    bool RS485Mode = false;         // RTS raised while transmitting
    uint8_t StopBits = psOne;       // THvsPortStopBits
    uint32_t TimeoutWriteMs = 0;    // 0 = no write time-out
    uint8_t ByteSize = 8;           // 7 or 8 data bits
    // The driver checks parity and drops characters that fail it (off: bytes pass as read).
    bool ParityCheck = false;
};

// The driver's count of characters received with a framing or a parity error since the port
// was opened.
struct THvsLineErrors {
    uint32_t Framing = 0;
    uint32_t Parity = 0;
};

class THvsSerialPort {
public:
    virtual ~THvsSerialPort() = default;
    // Applies the configuration and opens the port; false when it cannot be opened or configured.
    virtual bool Open(const THvsSerialConfig& config) = 0;
    virtual void Close() = 0;
    virtual bool PurgeInput() = 0;
    virtual bool PurgeOutput() = 0;
    virtual bool Write(const std::string& bytes) = 0;
    // Waits until at least count bytes are queued or timeoutMs has passed; keeps events flowing.
    virtual void WaitForBytes(std::size_t count, uint32_t timeoutMs) = 0;
    virtual std::size_t QueuedBytes() = 0;
    virtual std::string Read(std::size_t count) = 0;
    // False once the port has closed itself (the device went away).
    virtual bool IsOpen() { return true; }
    // Why the last Open failed, for the operator's log (empty when unknown).
    virtual std::string LastError() const { return {}; }
    // False where the driver keeps no such counts (a pseudo-terminal, most USB adapters' older
    // drivers).
    virtual bool LineErrors(THvsLineErrors& errors)
    {
        errors = {};
        return false;
    }
};

// Modbus/TCP Security: what a TLS connection needs beside host and port. Files are PEM. The
// passphrase is only held here; its owner keeps it sealed.
struct THvsTlsConfig {
    std::string CaFile;     // the CA that must have issued the server's certificate (required)
    std::string CertFile;   // the client's certificate; empty: none is presented
    std::string KeyFile;    // its private key
    std::string KeyPassphrase;
    std::string ServerName;   // checked instead of the host when given
};

// What a TLS connection agreed on, for the owner's log; empty on a plain connection.
struct THvsTlsSession {
    std::string Version;       // "TLSv1.3"
    std::string Cipher;        // "TLS_AES_256_GCM_SHA384"
    std::string PeerSubject;   // "CN=meter-7, O=Plant"
    std::string PeerExpiry;    // "2027-12-31 10:00:00 UTC"
    std::string PeerRole;      // the Modbus role extension of the server's certificate, if any
    int HandshakeMs = 0;       // connect and handshake
    std::string KeyWarning;    // the private key file others can read: used, but said
};

class THvsTcpClient {
public:
    virtual ~THvsTcpClient() = default;
    // Connects within timeoutMs; false on failure.
    virtual bool Connect(const std::string& host, uint16_t port, uint16_t timeoutMs) = 0;
    // False when the disconnect failed.
    virtual bool Disconnect() = 0;
    virtual bool HasIOHandler() = 0;
    virtual bool Write(const std::string& bytes) = 0;
    // Waits up to timeoutMs for incoming data and moves it into the input buffer.
    virtual void CheckForDataOnSource(uint32_t timeoutMs) = 0;
    virtual bool InputBufferIsEmpty() = 0;
    virtual std::size_t InputBufferSize() = 0;
    virtual std::string InputBufferAsString() = 0;
    // Drops whatever is buffered or already queued by the system (a late answer).
    virtual void DiscardInput() = 0;
    // Disconnects and connects again to the last host; failures are swallowed.
    virtual void Reconnect() = 0;
    virtual std::string LastError() const { return {}; }
    virtual THvsTlsSession TlsSession() const { return {}; }
};

// How OpenLink makes its transport objects; the owner sets it (the console to the Qt ones).
struct THvsTransportFactory {
    std::function<std::unique_ptr<THvsSerialPort>()> CreateSerialPort;
    std::function<std::unique_ptr<THvsTcpClient>()> CreateTcpClient;
    std::function<std::unique_ptr<THvsTcpClient>(const THvsTlsConfig&)> CreateTlsClient;
};
