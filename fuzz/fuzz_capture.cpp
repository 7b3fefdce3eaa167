// Reads arbitrary bytes as a capture file: the link layers, IPv4 and IPv6, TCP reassembly and
// the framing behind them must never crash, whatever the packets claim.
#include "HvsCaptureFiles.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    static const std::string path = [] {
        char name[] = "/tmp/fuzz_capture.XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0)
            close(fd);
        return std::string(name);
    }();
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    TCaptureReadOptions options;
    options.RtuOverTcpPort = 1502;
    TCaptureReadResult result;
    ReadCaptureFile(path, options, result);
    for (const TSniffExchange& e : result.Exchanges)
        SniffExchangeJson(e, result.Anchor);
    return 0;
}
