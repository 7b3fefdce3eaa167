// Exchange period and CPU time of the engine against libmodbus's own client, both reading 125
// registers from the same wirecheck-device: on loopback TCP and over an RTU pseudo-terminal pair.
// Prints figures only; the goals are stated beside them.
#include "HvsModbus.h"
#include "HvsQtTransports.h"
#include "HvsSerialTransport.h"
#include "HvsShared.h"

#include "DeviceContents.h"
#include "Peers.h"

#include <QCoreApplication>

#include <modbus.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

namespace {

// The contenders take turns in rounds, and each figure is the median of its rounds, so a change
// in the machine's load during the run does not fall on one of them only.
constexpr int Rounds = 10;
constexpr int Exchanges = 200;   // per round
constexpr int Registers = 125;
constexpr uint32_t BitRate = 9600;

struct TFigures {
    double PeriodMs = 0;   // wall time per exchange
    double CpuUs = 0;      // this process's CPU time per exchange
    int Failures = 0;
};

double CpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

template <typename F>
TFigures Measure(int count, F exchange)
{
    // A few rounds first, so connection set-up and caches do not count.
    for (int i = 0; i < 20; ++i)
        exchange();
    TFigures f;
    const auto start = std::chrono::steady_clock::now();
    const double cpu = CpuSeconds();
    for (int i = 0; i < count; ++i)
        if (!exchange())
            ++f.Failures;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.PeriodMs = wall * 1000.0 / count;
    f.CpuUs = (CpuSeconds() - cpu) * 1e6 / count;
    return f;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Runs each contender once per round, in turn; their medians.
std::vector<TFigures> InRounds(const std::vector<std::function<TFigures()>>& contenders)
{
    std::vector<std::vector<double>> periods(contenders.size());
    std::vector<std::vector<double>> cpus(contenders.size());
    std::vector<TFigures> result(contenders.size());
    for (int round = 0; round < Rounds; ++round)
        for (std::size_t i = 0; i < contenders.size(); ++i) {
            const TFigures f = contenders[i]();
            periods[i].push_back(f.PeriodMs);
            cpus[i].push_back(f.CpuUs);
            result[i].Failures += f.Failures;
        }
    for (std::size_t i = 0; i < contenders.size(); ++i) {
        result[i].PeriodMs = Median(periods[i]);
        result[i].CpuUs = Median(cpus[i]);
    }
    return result;
}

bool Check(const std::vector<uint16_t>& values)
{
    return values[0] == wirecheck::DeviceStartValue(0) &&
           values[Registers - 1] == wirecheck::DeviceStartValue(Registers - 1);
}

TFigures EngineRun(THvsModbus_Settings settings)
{
    THvsModbus client;
    client.Transports = QtTransports();
    settings.TransmitDelay = 0;
    settings.ResponseTimeout = 2000;
    if (!OpenLink(client, settings)) {
        std::printf("  engine: cannot open the link: %s\n", client.LastOpenError.c_str());
        return {0, 0, Exchanges};
    }
    THvsModbus_Options o;
    o.Retries = 1;
    std::vector<uint16_t> values(Registers);
    TFigures f = Measure(Exchanges, [&] { return ReadHoldingRegisters(client, 1, 0, &o, values) && Check(values); });
    CloseLink(client);
    return f;
}

// sleepMs: a sleep before each request, as the engine takes one (1 ms, or on a serial line the
// silence it keeps), as a reference for what the sleep itself costs on this machine (a wake-up
// after a longer sleep costs more CPU time, the caches having gone cold meanwhile).
TFigures LibmodbusRun(modbus_t* ctx, uint32_t sleepMs = 0)
{
    if (!ctx || modbus_connect(ctx) != 0) {
        std::printf("  libmodbus: cannot connect: %s\n", modbus_strerror(errno));
        if (ctx)
            modbus_free(ctx);
        return {0, 0, Exchanges};
    }
    modbus_set_slave(ctx, 1);
    modbus_set_response_timeout(ctx, 2, 0);
    std::vector<uint16_t> values(Registers);
    TFigures f = Measure(Exchanges, [&] {
        if (sleepMs)
            SleepMs(sleepMs);
        return modbus_read_registers(ctx, 0, Registers, values.data()) == Registers && Check(values);
    });
    modbus_close(ctx);
    modbus_free(ctx);
    return f;
}

void Print(const char* who, const TFigures& f)
{
    std::printf("  %-10s period %7.3f ms   CPU %7.1f us/exchange   failures %d\n", who, f.PeriodMs, f.CpuUs,
                f.Failures);
}

// The engine sleeps 1 ms before each request; so does libmodbus in the "lib+sleep" run, which
// makes its CPU time the fair measure for the engine's.
void PrintSleptCpu(const TFigures& engine, const TFigures& slept)
{
    std::printf("  engine CPU / libmodbus-with-sleep CPU      = %.2f    (goal <= 1.3)\n",
                slept.CpuUs > 0 ? engine.CpuUs / slept.CpuUs : 0.0);
}

bool Tcp()
{
    std::printf("Modbus TCP on loopback, %d rounds of %d reads of %d registers each, transmit delay 0 (medians)\n",
                Rounds, Exchanges, Registers);
    WirecheckPeers::DeviceProcess device;
    if (!device.start({"--tcp", "127.0.0.1:0"}, 600)) {
        std::printf("  cannot start wirecheck-device: %s\n", qPrintable(device.errorString()));
        return false;
    }
    THvsModbus_Settings s;
    s.Medium = mdTcp;
    s.TcpPort = device.port();
    const quint16 port = device.port();
    const std::vector<TFigures> all = InRounds({[&] { return EngineRun(s); },
                                                [&] { return LibmodbusRun(modbus_new_tcp("127.0.0.1", port)); },
                                                [&] { return LibmodbusRun(modbus_new_tcp("127.0.0.1", port), 1); }});
    const TFigures& engine = all[0];
    const TFigures& lib = all[1];
    const TFigures& slept = all[2];
    device.stop();
    Print("engine", engine);
    Print("libmodbus", lib);
    Print("lib+sleep", slept);
    const double ratio = engine.PeriodMs / (1.0 + lib.PeriodMs);
    const double cpu = lib.CpuUs > 0 ? engine.CpuUs / lib.CpuUs : 0;
    std::printf("  engine period / (1 ms + libmodbus period) = %.3f   (goal <= 1.10)\n", ratio);
    std::printf("  engine CPU / libmodbus CPU per exchange    = %.2f    (goal <= 2)\n", cpu);
    std::printf("  reference: libmodbus with the same 1 ms sleep first: period / (1 ms + libmodbus) = %.3f, "
                "engine period / that period = %.3f\n",
                slept.PeriodMs / (1.0 + lib.PeriodMs), slept.PeriodMs > 0 ? engine.PeriodMs / slept.PeriodMs : 0.0);
    PrintSleptCpu(engine, slept);
    return engine.Failures == 0 && lib.Failures == 0;
}

bool Rtu()
{
    std::printf("Modbus RTU over a pseudo-terminal pair, %d rounds of %d reads of %d registers each, transmit delay 0 "
                "(medians)\n",
                Rounds, Exchanges, Registers);
    WirecheckPeers::SocatPair pair(900);
    if (!pair.start()) {
        std::printf("  cannot start socat: %s\n", qPrintable(pair.errorString()));
        return false;
    }
    WirecheckPeers::DeviceProcess device;
    if (!device.start({"--rtu", pair.pathA(), "--baud", QString::number(BitRate)}, 900)) {
        std::printf("  cannot start wirecheck-device: %s\n", qPrintable(device.errorString()));
        return false;
    }
    const QString console = pair.pathB();
    SetSerialPortResolver([console](int) { return console; });
    THvsModbus_Settings s;
    s.Medium = mdRtu;
    s.BaudRate = BitRate;
    const QByteArray node = console.toLocal8Bit();
    const uint32_t silenceMs = SerialSilenceMs(s);
    // What the engine keeps, on its microsecond clock; libmodbus's reference sleeps whole ms.
    const double silenceExactMs = SerialSilenceMicros(s) / 1000.0;
    const auto rtu = [&] { return modbus_new_rtu(node.constData(), int(BitRate), 'N', 8, 1); };
    const std::vector<TFigures> all = InRounds({[&] { return EngineRun(s); }, [&] { return LibmodbusRun(rtu()); },
                                                [&] { return LibmodbusRun(rtu(), 1); },
                                                [&] { return LibmodbusRun(rtu(), silenceMs); }});
    const TFigures& engine = all[0];
    const TFigures& lib = all[1];
    const TFigures& slept = all[2];
    const TFigures& quiet = all[3];
    device.stop();
    Print("engine", engine);
    Print("libmodbus", lib);
    Print("lib+sleep", slept);
    Print("lib+quiet", quiet);
    std::printf(
        "  engine period - libmodbus period = %.3f ms   (goal <= 1 ms + transmit delay 0 + 1 ms sleep = 2 ms)\n",
        engine.PeriodMs - lib.PeriodMs);
    std::printf("  of which the engine keeps %.3f ms of silence before each request (3.5 characters at %u bit/s), "
                "which libmodbus does not;\n  the silence includes the 1 ms sleep: engine period - libmodbus "
                "period - silence + 1 ms = %.3f ms (goal <= 2 ms)\n",
                silenceExactMs, BitRate, engine.PeriodMs - lib.PeriodMs - silenceExactMs + 1.0);
    std::printf("  reference: libmodbus with the same 1 ms sleep first: %.3f ms over libmodbus\n",
                slept.PeriodMs - lib.PeriodMs);
    PrintSleptCpu(engine, slept);
    std::printf("  reference: libmodbus sleeping the engine's %u ms of silence before each request: engine CPU / "
                "that CPU = %.2f\n",
                unsigned(silenceMs), quiet.CpuUs > 0 ? engine.CpuUs / quiet.CpuUs : 0.0);
    const double charMs = 10.0 * 1000.0 / BitRate;
    std::printf("  for reference, on a real line at %u bit/s: request 8 bytes %.1f ms, response %d bytes %.1f ms\n",
                BitRate, 8 * charMs, 2 * Registers + 5, (2 * Registers + 5) * charMs);
    return engine.Failures == 0 && lib.Failures == 0;
}

}   // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bool tcp = Tcp();
    const bool rtu = Rtu();
    return tcp && rtu ? 0 : 1;
}
