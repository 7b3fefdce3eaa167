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
#include <ctime>
#include <memory>
#include <vector>

namespace {

constexpr int Exchanges = 2000;
// The links take turns in rounds of Exchanges / Rounds, so a change of the machine's load in the
// middle of the run falls on all of them alike; each figure is the median of its rounds.
constexpr int Rounds = 5;
constexpr int Registers = 125;
constexpr int Handshakes = 50;

struct TFigures {
    double PeriodMs = 0;
    int Failures = 0;
    double CpuUs = 0;   // this process's CPU time per exchange
};

double CpuUs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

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

// One open link and its exchange.
struct TLink {
    explicit TLink(const THvsModbus_Settings& settings)
    {
        Client.Transports = QtTransports();
        Open = OpenLink(Client, settings);
        if (!Open)
            std::printf("  cannot open the link: %s\n", Client.LastOpenError.c_str());
        Options.Retries = 1;
        // Once connected: the first rounds (socat's own connection to the device) do not count.
        for (int i = 0; Open && i < 20; ++i)
            Exchange();
    }
    ~TLink() { CloseLink(Client); }
    bool Exchange()
    {
        return ReadHoldingRegisters(Client, 1, 0, &Options, Values) && Values[0] == wirecheck::DeviceStartValue(0) &&
               Values[Registers - 1] == wirecheck::DeviceStartValue(Registers - 1);
    }
    THvsModbus Client;
    THvsModbus_Options Options;
    std::vector<uint16_t> Values = std::vector<uint16_t>(Registers);
    bool Open = false;
    std::vector<double> RoundMs;
    double CpuUsTotal = 0;
    int Failures = 0;
};

// Every link in turn, Rounds times; gives each link's median period per exchange.
std::vector<TFigures> Periods(const std::vector<THvsModbus_Settings>& settings)
{
    std::vector<std::unique_ptr<TLink>> links;
    for (const THvsModbus_Settings& s : settings)
        links.push_back(std::make_unique<TLink>(s));
    const int perRound = Exchanges / Rounds;
    for (int round = 0; round < Rounds; ++round)
        for (auto& link : links) {
            if (!link->Open)
                continue;
            const double start = ClockMs();
            const double cpu = CpuUs();
            for (int i = 0; i < perRound; ++i)
                if (!link->Exchange())
                    ++link->Failures;
            link->RoundMs.push_back((ClockMs() - start) / perRound);
            link->CpuUsTotal += CpuUs() - cpu;
        }
    std::vector<TFigures> out;
    for (auto& link : links) {
        if (!link->Open) {
            out.push_back({0, Exchanges});
            continue;
        }
        std::sort(link->RoundMs.begin(), link->RoundMs.end());
        out.push_back(
            {link->RoundMs[link->RoundMs.size() / 2], link->Failures, link->CpuUsTotal / (perRound * Rounds)});
    }
    return out;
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

}   // namespace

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

    const std::vector<TFigures> periods = Periods(
        {Base(device.port()), Base(relayPort), secure(tls13.port()), secure(tls12.port())});
    const TFigures& direct = periods[0];
    const TFigures& plain = periods[1];
    const TFigures& t13 = periods[2];
    const TFigures& t12 = periods[3];
    std::printf("  (median of %d rounds of %d exchanges, the links taking turns)\n", Rounds, Exchanges / Rounds);
    std::printf("  plain TCP, straight to the device   period %7.3f ms   CPU %6.1f us   failures %d\n", direct.PeriodMs,
                direct.CpuUs, direct.Failures);
    std::printf("  plain TCP through socat             period %7.3f ms   CPU %6.1f us   failures %d\n", plain.PeriodMs,
                plain.CpuUs, plain.Failures);
    std::printf("  TLS 1.3 through socat               period %7.3f ms   CPU %6.1f us   failures %d\n", t13.PeriodMs,
                t13.CpuUs, t13.Failures);
    std::printf("  TLS 1.2 through socat               period %7.3f ms   CPU %6.1f us   failures %d\n", t12.PeriodMs,
                t12.CpuUs, t12.Failures);
    if (plain.PeriodMs > 0) {
        std::printf("  TLS 1.3 period / plain period = %.3f   (goal <= 1.10 once connected)\n",
                    t13.PeriodMs / plain.PeriodMs);
        std::printf("  TLS 1.2 period / plain period = %.3f   (goal <= 1.10 once connected)\n",
                    t12.PeriodMs / plain.PeriodMs);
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
