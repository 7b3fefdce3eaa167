// The register scan: one table of one unit read in blocks. A block refused with exception 02
// (illegal address) is split in halves until the answering ranges are found; one refused with
// 03 (illegal value: too many at once) is read again in smaller blocks.
#include "HvsModbusScan.h"
#include "HvsModbusScanSession.h"
#include "HvsShared.h"

#include <algorithm>
#include <vector>

namespace {

class TRegisterSweep {
public:
    TRegisterSweep(THvsModbus& client, const THvsRegisterScanRequest& request, const std::atomic<bool>& stop)
        : Client(client), Request(request), Stop(stop),
          Session(client, client.Settings.ResponseTimeout, client.Settings.TransmitDelay)
    {
        const std::size_t most = Bits() ? ModbusMaxReadBits : ModbusMaxReadRegisters;
        Block = request.BlockSize ? std::min<std::size_t>(request.BlockSize, most) : most;
    }

    THvsRegisterScanResult Run()
    {
        const uint32_t first = std::min(Request.First, Request.Last);
        const uint32_t last = std::max(Request.First, Request.Last);
        uint32_t at = first;
        while (at <= last && !Halted()) {
            const std::size_t n = std::min<std::size_t>(Block, last - at + 1);
            at += uint32_t(Span(at, n, true));
        }
        return Result;
    }

private:
    bool Bits() const { return Request.Table == stCoils || Request.Table == stDiscrete; }

    bool Halted()
    {
        if (Stop.load())
            Result.Stopped = true;
        else if (!Client.Connected || !LinkUsable(Client))
            Result.LinkLost = true;
        return Result.Stopped || Result.LinkLost;
    }

    // One read of n from start with one attempt; the exception code of the answer, 0 on success,
    // -1 for anything else.
    int Read(uint32_t start, std::size_t n)
    {
        Session.Forget();
        ++Result.Exchanges;
        THvsModbus_Options* options = Session.Options();
        bool ok = false;
        if (Bits()) {
            std::vector<uint8_t> bits(n);
            ok = Request.Table == stCoils ? ReadCoils(Client, Request.Unit, uint16_t(start), options, bits)
                                          : ReadDiscreteInputs(Client, Request.Unit, uint16_t(start), options, bits);
        } else {
            std::vector<uint16_t> values(n);
            ok = Request.Table == stHolding
                     ? ReadHoldingRegisters(Client, Request.Unit, uint16_t(start), options, values)
                     : ReadInputRegisters(Client, Request.Unit, uint16_t(start), options, values);
        }
        if (ok)
            return 0;
        if (const uint8_t code = Session.ExceptionIn(Session.LastIn()))
            return code;
        Result.LastError = Client.LastResult;
        return -1;
    }

    void Add(uint32_t start, std::size_t n)
    {
        const uint16_t last = uint16_t(start + n - 1);
        if (!Result.Ranges.empty() && uint32_t(Result.Ranges.back().Last) + 1 == start)
            Result.Ranges.back().Last = last;
        else
            Result.Ranges.push_back({uint16_t(start), last});
        Result.LargestBlock = std::max<uint16_t>(Result.LargestBlock, uint16_t(n));
    }

    // Reads n from start, splitting where it must; gives how many addresses it has settled.
    std::size_t Span(uint32_t start, std::size_t n, bool mayShrink)
    {
        for (;;) {
            if (Halted())
                return n;
            const int code = Read(start, n);
            if (code == 0) {
                Add(start, n);
                return n;
            }
            if (code == 3 && mayShrink && n > 1) {
                // The device takes fewer at once: every later block is that much smaller.
                Block = std::max<std::size_t>(1, n / 2);
                n = Block;
                continue;
            }
            if (code == 2 && n > 1) {
                const std::size_t half = n / 2;
                Span(start, half, false);
                Span(start + half, n - half, false);
                return n;
            }
            // A single address refused, or no valid answer: nothing answers there.
            return n;
        }
    }

    THvsModbus& Client;
    const THvsRegisterScanRequest& Request;
    const std::atomic<bool>& Stop;
    TScanSession Session;
    std::size_t Block = ModbusMaxReadRegisters;
    THvsRegisterScanResult Result;
};

const char* TableName(THvsScanTable table)
{
    switch (table) {
    case stCoils: return "coils";
    case stDiscrete: return "discrete";
    case stInput: return "input";
    default: return "holding";
    }
}

}   // namespace

THvsRegisterScanResult ScanRegisters(THvsModbus& client, const THvsRegisterScanRequest& request,
                                     const std::atomic<bool>& stop)
{
    if (!client.Connected) {
        THvsRegisterScanResult r;
        r.LinkLost = true;
        return r;
    }
    TRegisterSweep sweep(client, request, stop);
    return sweep.Run();
}

std::string RegisterRangesCsv(const THvsRegisterScanRequest& request, const THvsRegisterScanResult& result)
{
    std::string csv = "unit,table,first,last,count\r\n";
    for (const THvsRegisterRange& r : result.Ranges)
        csv += std::to_string(request.Unit) + "," + TableName(request.Table) + "," + std::to_string(r.First) + "," +
               std::to_string(r.Last) + "," + std::to_string(unsigned(r.Last) - r.First + 1) + "\r\n";
    return csv;
}
