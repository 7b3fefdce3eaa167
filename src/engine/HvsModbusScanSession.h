// Inside the scanner: the link set for probing (one attempt, the scan's time-out and transmit
// delay, nobody asked on a failure) for the session's life, and one probe with its timing.
#pragma once

#include "HvsModbusScan.h"

#include <string>
#include <vector>

struct TScanProbeResult {
    uint8_t Unit = 0;
    THvsScanProbe Probe = spReadHolding;
    THvsModbus_Error Result = meNoResponse;
    uint8_t ExceptionCode = 0;   // from the answer frame
    std::string Data;            // the answer's data on meNone
    std::string Out;             // the request as written
    std::string In;              // the answer as received
    uint64_t SentAt = 0, ReceivedAt = 0;
    bool Late = false;   // the answer came after the time-out
};

class TScanSession {
public:
    TScanSession(THvsModbus& client, uint16_t timeoutMs, uint16_t transmitDelayMs);
    ~TScanSession();
    TScanSession(const TScanSession&) = delete;
    TScanSession& operator=(const TScanSession&) = delete;

    uint16_t TimeoutMs() const { return Timeout; }
    TScanProbeResult Probe(uint8_t unit, THvsScanProbe probe, uint16_t address);
    // True when what came to a probe is a good answer to an earlier one (a late answer).
    bool AnswersEarlier(const TScanProbeResult& now, const TScanProbeResult& earlier) const;
    // True when frame is a good answer (or a gateway's) to the earlier probe.
    bool Answers(const std::string& frame, const TScanProbeResult& earlier) const;
    // Modbus TCP frames that answered earlier requests, met since the last call, with when they
    // came: dropped by the exchange that waited for its own, or waiting before the next write.
    struct TForeignFrame {
        std::string Frame;
        uint64_t At = 0;
    };
    std::vector<TForeignFrame> TakeForeignFrames();
    // The exception code in an answer frame as received, 0 for none.
    uint8_t ExceptionIn(const std::string& in) const;
    // The last frames the link carried and when.
    const std::string& LastIn() const { return In; }
    THvsModbus_Options* Options() { return &ProbeOptions; }
    void Forget()
    {
        In.clear();
        Out.clear();
        InAt = OutAt = 0;
    }

private:
    void ListenLate(TScanProbeResult& r);
    THvsModbus_Error ValidateAgainst(const std::string& request, THvsScanProbe probe, const std::string& in,
                                     std::string& data) const;

    THvsModbus& Client;
    uint16_t Timeout;
    THvsModbus_Options ProbeOptions;
    // The owner's values, back when the session ends.
    uint8_t SavedRetries;
    uint16_t SavedRetryDelay, SavedTransmitDelay, SavedTimeout;
    THvsModbus_OnError SavedOnError;
    THvsModbus_OnData SavedOnDataIn, SavedOnDataOut, SavedOnForeignFrame;
    std::vector<TForeignFrame> Foreign;
    std::string In, Out;
    uint64_t InAt = 0, OutAt = 0;
};
