// Field data: the period of reading 2000 coils with the engine and with libmodbus's own client from
// the same wirecheck-device; the period of a device identification (extended: two answers of their
// own length) on every link; and the values unit's cost per value. Prints figures only.
#include "HvsModbus.h"
#include "HvsModbusValues.h"
#include "HvsQtTransports.h"
#include "HvsSerialTransport.h"

#include "DeviceContents.h"
#include "Peers.h"

#include <QCoreApplication>

#include <modbus.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Returns the mean wall time of one exchange in ms. The exchange runs count + 10 times in all,
// count must be above zero, and a failed exchange is counted but its time stays in the mean.
double PeriodMs(int count, const std::function<bool()>& exchange, int& failures)
{
    // Ten untimed calls come first and their results are dropped, so start-up costs stay out of
    // the mean.
    for (int i = 0; i < 10; ++i)
        exchange();
    failures = 0;
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i)
        if (!exchange())
            ++failures;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / count;
}

bool CoilsOverTcp()
{
    constexpr int Exchanges = 1000;
    std::printf("Read 2000 coils over Modbus TCP on loopback, %d exchanges\n", Exchanges);
    // Port 0 lets the system pick a free port, so the real one has to be read back from
    // device.port() after the start.
    WirecheckPeers::DeviceProcess device;
    if (!device.start({"--tcp", "127.0.0.1:0"}, 600)) {
        std::printf("  cannot start wirecheck-device: %s\n", qPrintable(device.errorString()));
        return false;
    }
    THvsModbus client;
    client.Transports = QtTransports();
    THvsModbus_Settings s;
    s.Medium = mdTcp;
    s.TcpPort = device.port();
    s.TransmitDelay = 0;
    s.ResponseTimeout = 2000;
    if (!OpenLink(client, s))
        return false;
    // libmodbus stores one byte per coil through bits.data(), so the buffer needs 2000 elements,
    // not 250 packed bytes.
    std::vector<uint8_t> bits(2000);
    int engineFailures = 0;
    const double engine = PeriodMs(
        Exchanges, [&] { return ReadCoils(client, 1, 0, nullptr, bits) && bits[0] == 1; }, engineFailures);
    // The engine's link is closed before libmodbus connects, so the two clients are timed one
    // after the other on the same device.
    CloseLink(client);
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", device.port());
    if (!ctx || modbus_connect(ctx) != 0)
        return false;
    modbus_set_slave(ctx, 1);
    int libFailures = 0;
    const double lib = PeriodMs(
        Exchanges, [&] { return modbus_read_bits(ctx, 0, 2000, bits.data()) == 2000 && bits[0] == 1; }, libFailures);
    modbus_close(ctx);
    modbus_free(ctx);
    device.stop();
    std::printf("  engine    period %7.3f ms   failures %d\n", engine, engineFailures);
    std::printf("  libmodbus period %7.3f ms   failures %d\n", lib, libFailures);
    // With libmodbus at 0.200 ms and the engine at 1.260 ms this prints 1.260 / 1.200 = 1.050.
    std::printf("  engine period / (1 ms + libmodbus period) = %.3f   (the engine sleeps 1 ms before each write)\n",
                engine / (1.0 + lib));
    return engineFailures == 0 && libFailures == 0;
}

bool DeviceIdentification()
{
    constexpr int Exchanges = 20;
    constexpr uint16_t Timeout = 300;
    std::printf("Device identification, extended (two answers), %d reads, response time-out %u ms\n", Exchanges,
                unsigned(Timeout));
    bool ok = true;
    for (int medium : {int(mdTcp), int(mdRtuOverTcp), int(mdRtu)}) {
        WirecheckPeers::SocatPair pair(600);
        WirecheckPeers::DeviceProcess device;
        THvsModbus_Settings s;
        s.Medium = uint8_t(medium);
        s.TransmitDelay = 0;
        s.ResponseTimeout = Timeout;
        if (medium == mdRtu) {
            // The pair must be up before the device starts, because the device is given one end of
            // it and the engine opens the other.
            if (!pair.start() || !device.start({"--rtu", pair.pathA()}, 600))
                return false;
            const QString console = pair.pathB();
            // The resolver ignores the port number it is asked for and holds its own copy of the
            // path. It has to be set before OpenLink.
            SetSerialPortResolver([console](int) { return console; });
        } else {
            if (!device.start({medium == mdTcp ? "--tcp" : "--rtu-tcp", "127.0.0.1:0"}, 600))
                return false;
            s.TcpPort = device.port();
        }
        THvsModbus client;
        client.Transports = QtTransports();
        if (!OpenLink(client, s))
            return false;
        THvsModbus_DeviceIdentification id;
        int failures = 0;
        const double period = PeriodMs(
            Exchanges,
            [&] { return ReadDeviceIdentification(client, 1, diExtended, 0, nullptr, id) && id.Objects.size() == 15; },
            failures);
        CloseLink(client);
        SetSerialPortResolver({});
        device.stop();
        std::printf("  %-13s period %8.3f ms   failures %d\n",
                    medium == mdTcp   ? "TCP"
                    : medium == mdRtu ? "RTU"
                                      : "RTU over TCP",
                    period, failures);
        // A failed read still lets the remaining links be measured, while a failed set-up above
        // ends the function at once.
        ok = ok && failures == 0;
    }
    std::printf("  (an answer of its own length ends once it has that length and its checksum matches, on every"
                " link; the time-out is %u ms)\n",
                unsigned(Timeout));
    return ok;
}

void Values()
{
    // 124 divides evenly by 1, 2 and 4, so 16, 32 and 64 bit values leave no register over: 124,
    // 62 and 31 values.
    std::vector<uint16_t> words(124);
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = uint16_t(0x3F80 + i * 37);
    std::printf("Values unit: 124 registers formatted, per value\n");
    for (THvsValueType t : {vtU16, vtS32, vtF32, vtF64, vtAscii}) {
        constexpr int Rounds = 20000;
        std::size_t texts = 0;
        const auto start = Clock::now();
        for (int r = 0; r < Rounds; ++r)
            texts += FormatValues(words, t, woCDAB).size();
        const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / double(texts);
        std::printf("  %-5s %7.1f ns/value\n", ValueTypeName(t).c_str(), ns);
    }
}

}   // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Both results are stored before they are combined, so a failure here does not skip the later
    // measurements.
    const bool coils = CoilsOverTcp();
    const bool id = DeviceIdentification();
    Values();
    return coils && id ? 0 : 1;
}
