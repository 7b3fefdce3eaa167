/*
 * Makes certificates with a script and starts two kinds of TLS server for the tests, socat in
 * front of a TCP device and a pymodbus server. TestPki::make() comes first when its files serve as
 * the certificate, key and CA paths that both start() methods take. Each server writes its errors
 * to a log file in its own scratch folder; socat's readiness is read from that log, pymodbus's
 * from a JSON line on standard output. A failed wait for readiness puts the log into the error
 * text and stops the child.
 */
#include "TlsPeers.h"

#include "Peers.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

#include <signal.h>

namespace WirecheckPeers {

namespace {

void EndProcess(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    // Must be read while the process runs: afterwards it is 0, and the group kill below would have
    // no group to name.
    const qint64 pid = process.processId();
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    // `timeout` leads a process group of its own: what the command forked (socat's children for
    // each connection) ends with it and is never left running after the test.
    if (pid > 0)
        ::kill(-pid_t(pid), SIGKILL);
}

}   // namespace

bool TestPki::make(int waitMs)
{
    if (!dir_.isValid()) {
        error_ = "no scratch folder for the certificates";
        return false;
    }
    QProcess script;
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start("timeout", {"120", "bash", QStringLiteral(WIRECHECK_PEERS "/tls/make-certs.sh"), dir_.path()});
    // Three ways to fail: no end within waitMs, a crash, or a non-zero status. If waitMs exceeds
    // 120 seconds, an overrun shows as the status 124 that `timeout` returns.
    if (!script.waitForFinished(waitMs) || script.exitStatus() != QProcess::NormalExit || script.exitCode() != 0) {
        error_ = "make-certs.sh failed: " + QString::fromLocal8Bit(script.readAll());
        return false;
    }
    return true;
}

// Ends socat before the members go, so the folder with its log outlives the process.
SocatTlsFront::~SocatTlsFront() { stop(); }

bool SocatTlsFront::start(quint16 targetPort, const QString& cert, const QString& key, const QString& ca,
                          const QStringList& extraOptions, int timeoutSeconds, int waitMs)
{
    // Chosen before the launch because the number is part of the listen address; port() reports it
    // from here on.
    port_ = FreeTcpPort();
    // socat logs every connection; a file takes it, so no pipe fills while nobody reads.
    process_.setStandardErrorFile(log_.filePath("socat.log"));
    const QString bind = Bind.contains(u':') ? QStringLiteral("pf=ip6,bind=[%1]").arg(Bind) : "bind=" + Bind;
    // These pieces are joined with commas into a single socat address, so no path may contain a
    // comma. "fork" gives each connection its own child, which keeps the listener open for the
    // next one.
    QStringList listen{QStringLiteral("OPENSSL-LISTEN:%1").arg(port_),
                       bind,
                       "reuseaddr",
                       "fork",
                       "cert=" + cert,
                       "key=" + key,
                       "cafile=" + ca,
                       "verify=1"};
    listen += extraOptions;
    process_.start("timeout", {QString::number(timeoutSeconds), "socat", "-d", "-d", listen.join(','),
                               QStringLiteral("TCP:127.0.0.1:%1").arg(targetPort)});
    if (!process_.waitForStarted(waitMs)) {
        error_ = "cannot start socat under timeout: " + process_.errorString();
        return false;
    }
    // socat says "listening on" once its socket is bound.
    QFile log(log_.filePath("socat.log"));
    const QDeadlineTimer deadline(waitMs);
    for (;;) {
        if (log.isOpen() || log.open(QIODevice::ReadOnly)) {
            // Rereads the log from the beginning each round, so a message caught half written is
            // found whole the next time.
            log.seek(0);
            if (log.readAll().contains("listening on"))
                return true;
        }
        if (process_.state() == QProcess::NotRunning || deadline.hasExpired()) {
            log.seek(0);
            error_ = "socat did not listen: " + QString::fromLocal8Bit(log.readAll());
            stop();
            return false;
        }
        // Serves as the pause between looks, and returns early if socat ends.
        process_.waitForFinished(20);
    }
}

void SocatTlsFront::stop() { EndProcess(process_); }

PyTlsDevice::~PyTlsDevice() { stop(); }

bool PyTlsDevice::start(const QString& cert, const QString& key, const QString& ca, const QString& flags, int seconds,
                        int waitMs)
{
    // The device is told to run for the given seconds and `timeout` allows 30 more, 330 for the
    // default 300, so the device's own limit comes first.
    QStringList args{QString::number(seconds + 30),
                     "/usr/bin/python3",
                     QStringLiteral(WIRECHECK_PEERS "/tls/tls_device.py"),
                     cert,
                     key,
                     ca,
                     QString::number(seconds)};
    if (!flags.isEmpty())
        args << flags;
    // pymodbus logs every refused handshake; a file takes it, so no pipe fills.
    process_.setStandardErrorFile(log_.filePath("pymodbus.log"));
    process_.start("timeout", args);
    if (!process_.waitForStarted(waitMs)) {
        error_ = "cannot start the pymodbus TLS device: " + process_.errorString();
        return false;
    }
    QByteArray out;
    const QDeadlineTimer deadline(waitMs);
    // Output may arrive in pieces, so it is gathered until a newline completes the first line.
    while (!out.contains('\n')) {
        if (process_.state() == QProcess::NotRunning || deadline.hasExpired()) {
            QFile log(log_.filePath("pymodbus.log"));
            log.open(QIODevice::ReadOnly);
            error_ = "the pymodbus TLS device gave no ready line: " + QString::fromLocal8Bit(out + log.readAll());
            stop();
            return false;
        }
        process_.waitForReadyRead(20);
        out += process_.readAllStandardOutput();
    }
    // Parses only the text before the first newline: {"port":5020} gives 5020. A line that is not
    // JSON or has no port gives 0, and start() returns false.
    port_ = quint16(QJsonDocument::fromJson(out.left(out.indexOf('\n'))).object().value("port").toInt());
    return port_ != 0;
}

void PyTlsDevice::stop() { EndProcess(process_); }

}   // namespace WirecheckPeers
