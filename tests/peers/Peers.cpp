/*
 * Runs the test suites' helper processes and turns what they print into JSON objects. SocatPair
 * gives two linked pseudo-terminals, PacedLine puts a relay between two or three such pairs, and
 * DeviceProcess drives a device program over its standard output. Each start() blocks until the
 * peer shows it is ready, by its links or a ready line, and otherwise returns false with an error
 * text. The stop() of PacedLine and of DeviceProcess returns the tally, the JSON object with a
 * "requests" member, so output is kept across calls until then.
 */
#include "Peers.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QTcpServer>
#include <QThread>

#include <signal.h>

namespace WirecheckPeers {

namespace {

// Ends a child by its pid: SIGTERM first, so `timeout` can pass it on and socat can remove its
// links, then SIGKILL.
void EndProcess(QProcess& process, int waitMs)
{
    if (process.state() == QProcess::NotRunning)
        return;
    // Taken before the process ends, because processId() gives 0 afterwards. The guard below
    // matters too: kill() with 0 would signal the test's own process group.
    const qint64 pid = process.processId();
    process.terminate();
    if (!process.waitForFinished(waitMs)) {
        process.kill();
        process.waitForFinished(5000);
    }
    // `timeout` leads a process group of its own: what the command forked (socat's children for
    // each connection) ends with it and is never left running after the test.
    if (pid > 0)
        ::kill(-pid_t(pid), SIGKILL);
}

}   // namespace

QString DeviceBinary() { return QStringLiteral(WIRECHECK_BINARY_DIR "/tools/device/wirecheck-device"); }

QStringList PymodbusFaultyDevice() { return {"/usr/bin/python3", WIRECHECK_PEERS "/pymodbus_faulty.py"}; }

// Listening on port 0 makes the system pick a free port. The server closes on return, which
// releases the port to the peer; 0 means that listening failed.
quint16 FreeTcpPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

SocatPair::SocatPair(int timeoutSeconds) : timeoutSeconds_(timeoutSeconds) {}

// Stops socat before the members are destroyed, so the scratch folder still exists while socat
// removes its links.
SocatPair::~SocatPair() { stop(); }

bool SocatPair::start(int waitMs)
{
    if (!dir_.isValid()) {
        error_ = "no scratch folder for the pseudo-terminals";
        return false;
    }
    const QString end = QStringLiteral("pty,raw,echo=0,link=%1");
    // socat logs to its error output; merging the channels lets readAll() below put that log in
    // the error text.
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start("timeout",
                   {QString::number(timeoutSeconds_), "socat", "-d", "-d", end.arg(pathA()), end.arg(pathB())});
    if (!process_.waitForStarted(waitMs)) {
        error_ = "cannot start socat under timeout: " + process_.errorString();
        return false;
    }
    // A fresh deadline, apart from the wait for the process to start: with waitMs 15000 the call
    // can take up to about 30 seconds.
    const QDeadlineTimer deadline(waitMs);
    while (!(QFileInfo::exists(pathA()) && QFileInfo::exists(pathB()))) {
        if (process_.state() == QProcess::NotRunning || deadline.hasExpired()) {
            error_ = "socat gave no pseudo-terminals: " + QString::fromLocal8Bit(process_.readAll());
            stop();
            return false;
        }
        // Pauses up to 20 ms between looks at the links, and lets QProcess notice that socat has
        // ended.
        process_.waitForReadyRead(20);
    }
    return true;
}

void SocatPair::stop() { EndProcess(process_, 5000); }

PacedLine::PacedLine(int timeoutSeconds)
    : timeoutSeconds_(timeoutSeconds), device_(timeoutSeconds), master_(timeoutSeconds), listen_(timeoutSeconds)
{}

// Only records the request; start() opens the pair through startListenPort(), so a later call has
// no effect on a running relay.
void PacedLine::addListenPort(double batchMs)
{
    listening_ = true;
    listenBatchMs_ = batchMs;
}

// True with args untouched when no listen port was asked for. Otherwise the relay gets end "a" and
// the listener opens end "b".
bool PacedLine::startListenPort(int waitMs, QStringList& args)
{
    if (!listening_)
        return true;
    if (!listen_.start(waitMs)) {
        error_ = listen_.errorString();
        return false;
    }
    args << "--listen" << listen_.pathA() << "--listen-batch" << QString::number(listenBatchMs_);
    return true;
}

PacedLine::~PacedLine() { stop(); }

bool PacedLine::start(int baud, double bitsPerCharacter, const QStringList& relayOptions, int waitMs)
{
    if (!device_.start(waitMs)) {
        error_ = device_.errorString();
        return false;
    }
    if (!master_.start(waitMs)) {
        error_ = master_.errorString();
        return false;
    }
    // The relay holds the inner ends: a byte from the device goes in at device_ "a", out at
    // device_ "b", through the relay into master_ "a", and reaches the master at master_ "b". Both
    // pairs must be up first, since their links are passed as paths.
    QStringList args{QString::number(timeoutSeconds_),
                     "/usr/bin/python3",
                     WIRECHECK_PEERS "/paced_relay.py",
                     "--device",
                     device_.pathB(),
                     "--master",
                     master_.pathA(),
                     "--baud",
                     QString::number(baud),
                     "--bits",
                     QString::number(bitsPerCharacter),
                     "--seconds",
                     QString::number(timeoutSeconds_)};
    if (!startListenPort(waitMs, args))
        return false;
    args << relayOptions;
    relay_.start("timeout", args);
    if (!relay_.waitForStarted(waitMs)) {
        error_ = "cannot start the relay: " + relay_.errorString();
        return false;
    }
    const QDeadlineTimer deadline(waitMs);
    // The output gathered here stays in output_, because stop() searches the same buffer for the
    // tally.
    while (!output_.contains("\"ready\"")) {
        if (relay_.state() == QProcess::NotRunning || deadline.hasExpired()) {
            error_ = "the relay did not start: " + QString::fromLocal8Bit(output_ + relay_.readAllStandardError());
            return false;
        }
        relay_.waitForReadyRead(50);
        output_ += relay_.readAllStandardOutput();
    }
    return true;
}

QJsonObject PacedLine::stop(int waitMs)
{
    if (relay_.state() != QProcess::NotRunning) {
        relay_.terminate();
        if (!relay_.waitForFinished(waitMs)) {
            relay_.kill();
            relay_.waitForFinished(5000);
        }
    }
    // Read after the relay has ended, to include its last lines. The pairs are stopped only then,
    // so the relay keeps its terminals while it finishes.
    output_ += relay_.readAllStandardOutput();
    master_.stop();
    device_.stop();
    listen_.stop();
    QJsonObject tally;
    // Lines that are not JSON objects parse to an empty object and are passed over; if several
    // carry "requests", the last one wins. output_ is not cleared, so a second stop() finds the
    // same tally.
    for (const QByteArray& line : output_.split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.contains("requests"))
            tally = o;
    }
    return tally;
}

// Kills at once, as nobody is left to read a tally; call stop() first to get it.
DeviceProcess::~DeviceProcess()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

bool DeviceProcess::start(const QStringList& arguments, int seconds, int waitMs)
{
    QStringList args = arguments;
    // Looks for an argument that is exactly "--seconds"; the caller's own bound then stands and
    // the seconds parameter is ignored.
    if (!args.contains("--seconds"))
        args << "--seconds" << QString::number(seconds);
    const QString program = program_.isEmpty() ? DeviceBinary() : program_.first();
    process_.start(program, program_.mid(1) + args);
    if (!process_.waitForStarted(waitMs)) {
        error_ = "cannot start " + program + ": " + process_.errorString();
        return false;
    }
    if (!readLines(waitMs, true)) {
        // error_ is already set when the deadline passed; it is empty when the process ended
        // without a ready line.
        if (error_.isEmpty())
            error_ = "the device gave no ready line";
        error_ += ": " + QString::fromLocal8Bit(standardError());
        return false;
    }
    return true;
}

void DeviceProcess::parseLine(const QByteArray& line)
{
    const QJsonObject object = QJsonDocument::fromJson(line).object();
    // "ready" must be true, but "requests" need only be present, so a tally of 0 requests still
    // counts.
    if (object.value("ready").toBool()) {
        ready_ = object;
        port_ = static_cast<quint16>(object.value("port").toInt());
    } else if (object.contains("requests")) {
        tally_ = object;
    }
}

// Reads until the ready line, or with untilReady false until the process ends. Both channels are
// emptied each round, and the result comes from ready_ or tally_, which outlast the call.
bool DeviceProcess::readLines(int waitMs, bool untilReady)
{
    const QDeadlineTimer deadline(waitMs);
    for (;;) {
        pending_ += process_.readAllStandardOutput();
        stderr_ += process_.readAllStandardError();
        int newline;
        // Takes whole lines only. With {"ready":true} and a newline followed by {"req, the first
        // 14 bytes are parsed, 15 are removed, and {"req waits for the rest.
        while ((newline = pending_.indexOf('\n')) >= 0) {
            parseLine(pending_.left(newline));
            pending_.remove(0, newline + 1);
        }
        // Tested before the process state, so a device that printed its ready line and ended at
        // once still counts as started.
        if (untilReady && !ready_.isEmpty())
            return true;
        if (process_.state() == QProcess::NotRunning) {
            // What was written before the end may still be in the pipe.
            pending_ += process_.readAllStandardOutput();
            if (!pending_.isEmpty())
                parseLine(pending_);
            pending_.clear();
            return untilReady ? !ready_.isEmpty() : !tally_.isEmpty();
        }
        if (deadline.hasExpired()) {
            error_ = "the device did not answer in time";
            return false;
        }
        // A quiet spell may mean that the process has ended; the short wait lets QProcess update
        // the state tested above.
        if (!process_.waitForReadyRead(50))
            process_.waitForFinished(1);
    }
}

QJsonObject DeviceProcess::stop(int waitMs)
{
    if (process_.state() != QProcess::NotRunning)
        process_.terminate();
    // The tally comes while the device shuts down, so reading goes on until the process has ended.
    // False means a timeout or an end without a tally.
    if (!readLines(waitMs, false)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
    return tally_;
}

QJsonObject DeviceProcess::waitForTally(int waitMs)
{
    if (!readLines(waitMs, false)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
    return tally_;
}

// JSON keys are strings, hence the conversion: with {"exceptions":{"2":5}}, code 2 gives 5 and
// code 3 gives 0, as does a tally without "exceptions".
int ExceptionCount(const QJsonObject& tally, int code)
{
    return tally.value("exceptions").toObject().value(QString::number(code)).toInt();
}

}   // namespace WirecheckPeers
