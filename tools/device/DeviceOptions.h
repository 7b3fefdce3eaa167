// The device's command line: link, register contents and the faults it injects per request.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wirecheck {

// How often a fault strikes: with a probability per request, or on every n-th request the device
// handles (request numbers count from 1, so "every:3" strikes requests 3, 6, 9, ...).
struct FaultRate {
    double Probability = 0.0;
    unsigned Every = 0;
};

struct ParamFault {
    int Param = 0;   // exception code, milliseconds or byte count, by fault
    FaultRate Rate;
};

enum class DeviceMode { None, Tcp, Rtu, RtuOverTcp };

struct DeviceOptions {
    DeviceMode Mode = DeviceMode::None;
    std::string Host = "127.0.0.1";
    int Port = 0;
    std::string Tty;
    int Baud = 9600;
    char Parity = 'N';
    int StopBits = 1;
    int Unit = 1;
    double Seconds = 0;          // 0: no time limit
    long long MaxRequests = 0;   // 0: no request limit
    int GapMs = 20;              // silence that ends an RTU frame of unknown length
    std::uint32_t Seed = 1;
    bool Verbose = false;
    // Every register a read asks for changes before the answer, so each poll sees new values.
    bool Changing = false;
    // Addresses the device does not have (reads that touch them answer exception 2), as a
    // vendor's map with holes does; and the largest read it takes (larger: exception 3).
    struct Range {
        int First = 0;
        int Last = 0;
    };
    std::vector<Range> Unmapped;
    int MaxRead = 0;   // 0: what the protocol allows

    FaultRate Drop;
    FaultRate BadCrc;
    std::vector<ParamFault> Exceptions;
    ParamFault Late;
    ParamFault Split;
    ParamFault Extra;
    ParamFault Close;
    FaultRate Echo;
};

bool ParseRate(const std::string& text, FaultRate& rate);

// Returns false with a message on a bad command line; `help` is set for --help.
bool ParseDeviceOptions(int argc, char** argv, DeviceOptions& options, bool& help, std::string& error);

const char* DeviceHelpText();

}   // namespace wirecheck
