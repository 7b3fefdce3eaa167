// Real peers for the test suites: a socat pseudo-terminal pair and the simulated device, each a
// child process bounded in time and stopped by its process id when the object goes.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <utility>

// The device's start contents, DeviceStartValue(r), for suites that check what they read.
#include "DeviceContents.h"

namespace WirecheckPeers {

// The device built next to the tests: WIRECHECK_BINARY_DIR/tools/device/wirecheck-device.
QString DeviceBinary();

// A TCP port on 127.0.0.1 that was free a moment ago. Prefer letting the peer choose its own port
// (the device's --tcp 127.0.0.1:0); this is for peers that cannot.
quint16 FreeTcpPort();

// Two linked pseudo-terminals, "a" and "b", in a scratch folder: whatever is written to one is read
// from the other. socat runs under `timeout`, so it ends even if the test is killed.
class SocatPair {
public:
    explicit SocatPair(int timeoutSeconds = 300);
    ~SocatPair();
    SocatPair(const SocatPair&) = delete;
    SocatPair& operator=(const SocatPair&) = delete;

    // Starts socat and waits until both links exist; false with errorString() when it cannot.
    bool start(int waitMs = 15000);
    void stop();

    QString pathA() const { return dir_.filePath("a"); }   // by habit the device's end
    QString pathB() const { return dir_.filePath("b"); }   // by habit the console's end
    qint64 pid() const { return process_.processId(); }
    QString errorString() const { return error_; }

private:
    int timeoutSeconds_;
    QTemporaryDir dir_;
    QProcess process_;
    QString error_;
};

// A serial line at its bit rate: two pseudo-terminal pairs with tests/peers/paced_relay.py between
// them, passing each character one character time after the last. The device opens devicePath(),
// the master masterPath(). Extra relay options: "--batch", "16" (deliver to the master in 16 ms
// batches), "--gap", "every:7:100:200" (answer 7, 14, ... pauses 200 ms after 100 bytes),
// "--noise", "3:100" (100 random bytes toward the master as request 3 arrives), "--wire-record",
// FILE (one JSON line per burst on the line: direction, first character's start, last one's end,
// on the monotonic clock the listener's batches are stamped with), "--whole-bursts", "3" (what an
// end writes goes on the line back to back once that end has been quiet 3 ms, however the
// pseudo-terminal handed it over).
class PacedLine {
public:
    explicit PacedLine(int timeoutSeconds = 300);
    ~PacedLine();
    PacedLine(const PacedLine&) = delete;
    PacedLine& operator=(const PacedLine&) = delete;

    bool start(int baud, double bitsPerCharacter, const QStringList& relayOptions = {}, int waitMs = 15000);
    // Ends the relay and gives back its tally (requests, bytes each way, gaps, noise bursts).
    QJsonObject stop(int waitMs = 10000);

    QString devicePath() const { return device_.pathA(); }
    QString masterPath() const { return master_.pathB(); }
    qint64 pid() const { return relay_.processId(); }
    QString errorString() const { return error_; }

    // Before start(): a third, listen-only port that hears both directions in wire order at the
    // line's pace, delivered in batches of batchMs (0: each character as it ends). What is written
    // to it is dropped; the tally counts it as "listen_written" and the bytes heard as
    // "listen_heard".
    void addListenPort(double batchMs = 0);
    QString listenPath() const { return listen_.pathB(); }

private:
    bool startListenPort(int waitMs, QStringList& args);

    int timeoutSeconds_;
    SocatPair device_;
    SocatPair master_;
    SocatPair listen_;
    bool listening_ = false;
    double listenBatchMs_ = 0;
    QProcess relay_;
    QByteArray output_;
    QString error_;
};

// tests/peers/pymodbus_faulty.py under /usr/bin/python3: an independent device with faults that
// prints the same ready line and tally as wirecheck-device, for DeviceProcess(program).
QStringList PymodbusFaultyDevice();

// wirecheck-device (or another program that speaks like it: its first word and the arguments that
// lead) as a child process. start() adds "--seconds" when the arguments do not bound the device
// themselves, waits for its ready line and keeps what it says.
class DeviceProcess {
public:
    DeviceProcess() = default;
    explicit DeviceProcess(QStringList program) : program_(std::move(program)) {}
    ~DeviceProcess();
    DeviceProcess(const DeviceProcess&) = delete;
    DeviceProcess& operator=(const DeviceProcess&) = delete;

    bool start(const QStringList& arguments, int seconds = 300, int waitMs = 20000);
    // Sends SIGTERM and gives back the tally the device prints as it ends (empty on failure).
    QJsonObject stop(int waitMs = 15000);
    // For a device that ends by itself (--max-requests, --seconds): waits for it and its tally.
    QJsonObject waitForTally(int waitMs = 30000);

    quint16 port() const { return port_; }
    QJsonObject readyLine() const { return ready_; }
    QJsonObject tally() const { return tally_; }
    bool running() const { return process_.state() != QProcess::NotRunning; }
    qint64 pid() const { return process_.processId(); }
    QString errorString() const { return error_; }
    QByteArray standardError() { return stderr_ += process_.readAllStandardError(); }

private:
    bool readLines(int waitMs, bool untilReady);
    void parseLine(const QByteArray& line);

    QStringList program_;
    QProcess process_;
    QByteArray pending_;
    QByteArray stderr_;
    QJsonObject ready_;
    QJsonObject tally_;
    quint16 port_ = 0;
    QString error_;
};

// The tally's count of an exception code (the tally keeps them as {"code": count}).
int ExceptionCount(const QJsonObject& tally, int code);

}   // namespace WirecheckPeers
