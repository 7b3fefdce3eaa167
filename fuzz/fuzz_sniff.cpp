// Drives the listener's framer, pairer and frame decoder with arbitrary bytes in arbitrary
// batches on every medium: they must never crash, give every byte back once in wire order, and
// decode any frame they give out.
#include "HvsModbusDecode.h"
#include "HvsModbusSniff.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

}   // namespace

// Layout: medium, direction, batch seed, then the stream.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    static constexpr uint8_t media[] = {mdRtu, mdAscii, mdTcp, mdRtuOverTcp};
    TSniffConfig config;
    config.Medium = media[data[0] % 4];
    config.Direction = TSniffDirection(data[1] % 3);
    config.BaudRate = 9600u << (data[1] >> 5);
    const std::string stream(reinterpret_cast<const char*>(data + 3), size - 3);
    THvsSniffer sniffer(config);
    uint32_t seed = data[2] | 1u;
    TSniffMicros t = 0;
    std::string out;
    std::size_t exchanges = 0;
    for (std::size_t at = 0; at < stream.size();) {
        seed = seed * 1103515245u + 12345u;
        const std::size_t n = std::min<std::size_t>(stream.size() - at, 1 + (seed >> 16) % 40);
        t += TSniffMicros((seed >> 8) % 30000);
        sniffer.Feed(std::string_view(stream).substr(at, n), t);
        at += n;
        if ((seed & 7) == 0)
            sniffer.Idle(t + 100000);
        for (const TSniffFrame& f : sniffer.TakeFrames()) {
            out += f.Wire;
            if (f.Direction != sdNoise) {
                const TDecodedFrame d = DecodeModbusFrame(f.Wire, f.Medium, f.Direction);
                Check(!d.Fields.empty() || !d.Problem.empty());
            }
        }
        exchanges += sniffer.TakeExchanges().size();
    }
    sniffer.Finish();
    for (const TSniffFrame& f : sniffer.TakeFrames())
        out += f.Wire;
    for (const TSniffExchange& e : sniffer.TakeExchanges()) {
        ++exchanges;
        Check(!SniffExchangeJson(e, {}).empty());
    }
    Check(out == stream);
    // The decoder on its own, and the hex reader, on the raw bytes.
    for (uint8_t medium : media)
        DecodeModbusFrame(stream, medium);
    std::string wire, error;
    ParseFrameText(stream, wire, error);
    (void)exchanges;
    return 0;
}
