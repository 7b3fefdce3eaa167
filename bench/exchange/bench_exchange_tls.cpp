// Modbus/TCP Security: the engine's exchange period over TLS against plain Modbus TCP in the same
// run, reading 125 registers from wirecheck-device, and the time a TLS link takes to open.
// socat relays both ways (OPENSSL-LISTEN with verify=1, and TCP-LISTEN), so the ratio compares
// like with like; the engine straight to the device is printed for reference.
#include "HvsModbus.h"
#include "HvsQtTransports.h"
#include "HvsShared.h"

#include "DeviceContents.h"
#include "Peers.h"
#include "TlsPeers.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTcpSocket>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr int Exchanges = 2000;
constexpr int Registers = 125;
constexpr int Handshakes = 50;

struct TFigures {
    double PeriodMs = 0;
    int Failures = 0;
};

double ClockMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

THvsModbus_Settings Base(quint16 port)
{
    THvsModbus_Settings s;
    s.Medium = mdTcp;
    s.TcpPort = port;
    s.TransmitDelay = 0;
    s.ResponseTimeout = 2000;
    s.ConnectTimeout = 20000;
    return s;
}

TFigures Period(const THvsModbus_Settings& settings)
{
    THvsModbus client;
    client.Transports = QtTransports();
    if (!OpenLink(client, settings)) {
        std::printf("  cannot open the link: %s\n", client.LastOpenError.c_str());
        return {0, Exchanges};
    }
    THvsModbus_Options o;
    o.Retries = 1;
    std::vector<uint16_t> values(Registers);
    auto exchange = [&] {
        return ReadHoldingRegisters(client, 1, 0, &o, values) && values[0] == wirecheck::DeviceStartValue(0) &&
               values[Registers - 1] == wirecheck::DeviceStartValue(Registers - 1);
    };
    // Once connected: the first rounds (socat's own connection to the device) do not count.
    for (int i = 0; i < 20; ++i)
        exchange();
    TFigures f;
    const double start = ClockMs();
    for (int i = 0; i < Exchanges; ++i)
        if (!exchange())
            ++f.Failures;
    f.PeriodMs = (ClockMs() - start) / Exchanges;
    CloseLink(client);
    return f;
}

// A plain socat relay on a free port; waits until it takes connections.
bool StartPlainRelay(QProcess& relay, quint16& port, quint16 target)
{
    port = WirecheckPeers::FreeTcpPort();
    relay.start("timeout", {"600", "socat", QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr,fork").arg(port),
                            QStringLiteral("TCP:127.0.0.1:%1").arg(target)});
    if (!relay.waitForStarted(10000))
        return false;
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        if (probe.waitForConnected(200))
            return true;
        relay.waitForFinished(50);
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::printf("Modbus TCP Security (TLS) on loopback, %d reads of %d registers, transmit delay 0\n", Exchanges,
                Registers);
    WirecheckPeers::TestPki pki;
    if (!pki.make()) {
        std::printf("  cannot make the certificates: %s\n", qPrintable(pki.errorString()));
        return 1;
    }
    WirecheckPeers::DeviceProcess device;
    if (!device.start({"--tcp", "127.0.0.1:0"}, 600)) {
        std::printf("  cannot start wirecheck-device: %s\n", qPrintable(device.errorString()));
        return 1;
    }
    QProcess relay;
    quint16 relayPort = 0;
    if (!StartPlainRelay(relay, relayPort, device.port())) {
        std::printf("  cannot start the plain socat relay\n");
        return 1;
    }
    WirecheckPeers::SocatTlsFront tls12, tls13;
    if (!tls13.start(device.port(), pki.file("server.pem"), pki.file("server.key"), pki.file("ca.pem"), {}, 600) ||
        !tls12.start(device.port(), pki.file("server.pem"), pki.file("server.key"), pki.file("ca.pem"),
                     {"max-version=TLS1.2"}, 600)) {
        std::printf("  cannot start socat as a TLS server: %s %s\n", qPrintable(tls13.errorString()),
                    qPrintable(tls12.errorString()));
        return 1;
    }
    auto secure = [&](quint16 port) {
        THvsModbus_Settings s = Base(port);
        s.Tls = true;
        s.TlsCaFile = pki.file("ca.pem").toStdString();
        s.TlsCertFile = pki.file("client.pem").toStdString();
        s.TlsKeyFile = pki.file("client.key").toStdString();
        return s;
    };

    const TFigures direct = Period(Base(device.port()));
    const TFigures plain = Period(Base(relayPort));
    const TFigures t13 = Period(secure(tls13.port()));
    const TFigures t12 = Period(secure(tls12.port()));
    std::printf("  plain TCP, straight to the device   period %7.3f ms   failures %d\n", direct.PeriodMs, direct.Failures);
    std::printf("  plain TCP through socat             period %7.3f ms   failures %d\n", plain.PeriodMs, plain.Failures);
    std::printf("  TLS 1.3 through socat               period %7.3f ms   failures %d\n", t13.PeriodMs, t13.Failures);
    std::printf("  TLS 1.2 through socat               period %7.3f ms   failures %d\n", t12.PeriodMs, t12.Failures);
    if (plain.PeriodMs > 0) {
        std::printf("  TLS 1.3 period / plain period = %.3f   (goal <= 1.10 once connected)\n", t13.PeriodMs / plain.PeriodMs);
        std::printf("  TLS 1.2 period / plain period = %.3f   (goal <= 1.10 once connected)\n", t12.PeriodMs / plain.PeriodMs);
    }

    // OpenLink over TLS: connect, handshake (mutual authentication) and, under TLS 1.3, the
    // server's verdict on the client certificate.
    bool handshakesOk = true;
    for (auto [name, front] : {std::pair{"TLS 1.3", &tls13}, std::pair{"TLS 1.2", &tls12}}) {
        std::vector<double> times;
        for (int i = 0; i < Handshakes; ++i) {
            THvsModbus client;
            client.Transports = QtTransports();
            const double start = ClockMs();
            if (!OpenLink(client, secure(front->port()))) {
                handshakesOk = false;
                std::printf("  %s: %s\n", name, client.LastOpenError.c_str());
                break;
            }
            times.push_back(ClockMs() - start);
            CloseLink(client);
        }
        if (times.empty())
            continue;
        std::sort(times.begin(), times.end());
        double sum = 0;
        for (double t : times)
            sum += t;
        std::printf("  %s OpenLink (connect + handshake) over %zu opens: median %.2f ms, mean %.2f ms, max %.2f ms\n",
                    name, times.size(), times[times.size() / 2], sum / double(times.size()), times.back());
    }
    device.stop();
    relay.terminate();
    relay.waitForFinished(5000);
    return direct.Failures == 0 && plain.Failures == 0 && t13.Failures == 0 && t12.Failures == 0 && handshakesOk ? 0
                                                                                                                  : 1;
}
