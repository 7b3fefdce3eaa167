// A scripted serial port and TCP connection for the engine's exact sequences: every byte the
// peer sends and every failure is given by the test, and time is the manual clock's.
#pragma once

#include "HvsModbus.h"
#include "HvsShared.h"

#include <deque>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

// What the peer sends after one write: segments, each with its delay after the write.
struct TScriptedReply {
    std::vector<std::pair<uint32_t, std::string>> Segments;

    static TScriptedReply Now(std::string bytes) { return {{{0, std::move(bytes)}}}; }
    static TScriptedReply After(uint32_t ms, std::string bytes) { return {{{ms, std::move(bytes)}}}; }
    static TScriptedReply Silent() { return {}; }
};

struct TScript {
    explicit TScript(THvsManualClock& clock) : Clock(clock) {}

    THvsManualClock& Clock;
    // One reply per write, in order; a write beyond the list gets silence.
    std::deque<TScriptedReply> Replies;
    // Serial: the line returns every written byte at once.
    bool EchoWrites = false;

    // Failures to provoke.
    bool OpenFails = false;
    bool PurgeFails = false;
    bool ConnectFails = false;
    bool ConnectHangs = false;   // the connect runs into its time-out
    bool DisconnectFails = false;
    bool ReconnectFails = false;
    bool NoIOHandler = false;
    std::set<int> FailingWrites;   // 0-based write numbers

    // Runs inside every receive wait, as window events would.
    std::function<void()> OnWait;

    // What happened.
    std::vector<std::string> Writes;
    int Opens = 0, Closes = 0, PurgesIn = 0, PurgesOut = 0;
    int Connects = 0, Disconnects = 0, Reconnects = 0, Discards = 0;
    int Alive = 0;   // transport objects in existence
    THvsSerialConfig SerialConfig;
    std::string Host;
    uint16_t Port = 0;
    uint16_t ConnectTimeout = 0;

    // Peer bytes: arrived (queued) and on their way (arrival time, bytes).
    std::string Queue;
    std::vector<std::pair<uint64_t, std::string>> Pending;
    bool Connected = false;

    void Arrive();
    void Written(const std::string& bytes);
    // Advances the clock to the next arrival or to the deadline, whichever is first.
    void WaitUntil(uint64_t deadline, std::size_t wanted, const std::string& buffered);
};

THvsTransportFactory ScriptedTransports(std::shared_ptr<TScript> script);

// Answers as a device frames them; a read answer holds the values first, first + 1, ...
std::string RtuFrame(std::string body, bool reverseCrc = false);
std::string ReadAnswerRtu(uint8_t address, int count, uint16_t first = 0);
std::string ReadAnswerTcp(uint16_t transactionId, uint8_t unit, int count, uint16_t first = 0);
std::string ReadAnswerAscii(uint8_t address, int count, uint16_t first = 0);
std::string ExceptionRtu(uint8_t address, uint8_t function, uint8_t exception);
std::string ExceptionTcp(uint16_t transactionId, uint8_t unit, uint8_t function, uint8_t exception);
