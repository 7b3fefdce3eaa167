// Real TLS endpoints for the Modbus/TCP Security suites: a throw-away PKI made with the openssl
// command, socat as a TLS server in front of a TCP device, and pymodbus's TLS server. Each child
// runs under `timeout` and is stopped by its process id when the object goes.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace WirecheckPeers {

// The certificates and keys tls/make-certs.sh makes (its header lists them).
class TestPki {
public:
    bool make(int waitMs = 60000);
    QString file(const QString& name) const { return dir_.filePath(name); }
    QString errorString() const { return error_; }

private:
    QTemporaryDir dir_;
    QString error_;
};

// socat OPENSSL-LISTEN on 127.0.0.1 with the server's certificate, verify=1 against the CA (the
// client must present a certificate the CA issued), relaying each connection to targetPort.
class SocatTlsFront {
public:
    SocatTlsFront() = default;
    ~SocatTlsFront();
    SocatTlsFront(const SocatTlsFront&) = delete;
    SocatTlsFront& operator=(const SocatTlsFront&) = delete;

    // The address it listens on: 127.0.0.1, or ::1 for an IPv6 peer.
    QString Bind = QStringLiteral("127.0.0.1");
    // extraOptions are further socat address options ("max-version=TLS1.2").
    bool start(quint16 targetPort, const QString& cert, const QString& key, const QString& ca,
               const QStringList& extraOptions = {}, int timeoutSeconds = 300, int waitMs = 20000);
    void stop();
    quint16 port() const { return port_; }
    qint64 pid() const { return process_.processId(); }
    QString errorString() const { return error_; }

private:
    QTemporaryDir log_;
    QProcess process_;
    quint16 port_ = 0;
    QString error_;
};

// pymodbus's TLS server (tls/tls_device.py): mutual authentication, registers as the device's.
class PyTlsDevice {
public:
    PyTlsDevice() = default;
    ~PyTlsDevice();
    PyTlsDevice(const PyTlsDevice&) = delete;
    PyTlsDevice& operator=(const PyTlsDevice&) = delete;

    // flags as tls_device.py takes them: "1.2", "no-tickets", or both joined by a comma.
    bool start(const QString& cert, const QString& key, const QString& ca, const QString& flags = {}, int seconds = 300,
               int waitMs = 30000);
    void stop();
    quint16 port() const { return port_; }
    QString errorString() const { return error_; }

private:
    QTemporaryDir log_;
    QProcess process_;
    quint16 port_ = 0;
    QString error_;
};

}   // namespace WirecheckPeers
