// The device's server loop: one poll loop over the listening socket, its connections or the serial
// line; answers come from libmodbus on the register map, faults and exceptions from our own code.
#pragma once

#include <chrono>
#include <csignal>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <modbus.h>

#include "DeviceFraming.h"
#include "DeviceOptions.h"

namespace wirecheck {

struct DeviceTally {
    long long Requests = 0, Valid = 0, Dropped = 0, BadCrc = 0, Late = 0, Split = 0, Extra = 0, Echo = 0;
    long long Writes = 0, OtherUnit = 0, Broadcast = 0, RxErrors = 0, Connections = 0, Closed = 0;
    std::map<int, long long> Exceptions;
    std::string Json() const;
};

// Device identification (43/14): the objects the device holds, by id.
struct DeviceIdObject {
    int Id;
    std::string Value;
};
const std::vector<DeviceIdObject>& DeviceObjects();
const DeviceIdObject* DeviceObject(int id);
// The answer PDU to a read device identification of the code from the object.
Bytes DeviceIdAnswer(int code, int objectId);
bool IsWrite(int function);

class DeviceServer {
public:
    explicit DeviceServer(const DeviceOptions& options);
    ~DeviceServer();
    DeviceServer(const DeviceServer&) = delete;
    DeviceServer& operator=(const DeviceServer&) = delete;

    // Opens the link and prints the ready line.
    bool Start(std::string& error);
    // Serves until `stop` is raised, the time is up or the request limit is reached.
    void Run(const volatile std::sig_atomic_t& stop);
    const DeviceTally& Tally() const { return tally_; }

private:
    using Clock = std::chrono::steady_clock;
    struct Link {
        int Fd = -1;
        bool IsTty = false;
        Bytes In;
        Clock::time_point LastByte;
        bool Closed = false;
    };

    bool Rtu() const { return options_.Mode != DeviceMode::Tcp; }
    bool Fires(const FaultRate& rate);
    void ReadLink(Link& link);
    void TakeFrames(Link& link, Clock::time_point now);
    void Handle(Link& link, const Bytes& frame);
    int IllegalRequest(const Bytes& pdu) const;
    Bytes LibmodbusReply(const Bytes& frame);
    // --changing: moves each register of the read block by a small step up or down.
    void ChangeRegisters(int function, int start, int count);
    // The answers libmodbus does not give: 8 (echo), 17 (server id), 43/14; empty for others.
    Bytes OwnReply(const Bytes& frame, const Bytes& pdu) const;
    void Send(Link& link, const Bytes& bytes);
    bool Sleep(int ms);
    bool LimitReached() const;
    int GapMs() const;
    void Trace(const char* what, const Bytes& bytes) const;

    DeviceOptions options_;
    DeviceTally tally_;
    std::mt19937 random_;
    std::uint32_t walk_ = 1;
    modbus_t* lineCtx_ = nullptr;    // the listening socket or the serial line
    modbus_t* replyCtx_ = nullptr;   // never connected: builds answers into replyPair_
    modbus_mapping_t* map_ = nullptr;
    int replyPair_[2] = {-1, -1};
    int listenFd_ = -1;
    std::vector<Link> links_;
    const volatile std::sig_atomic_t* stop_ = nullptr;
    Clock::time_point deadline_ = Clock::time_point::max();
};

}   // namespace wirecheck
