// The test run without a window: the link opened afresh, the command line, then the request
// sent once or in a loop, each outcome told to a small output interface. The owner (the main
// window's Start, a test) decides what the lines, counters and tables look like; the window
// claims the link from the link service first, so monitors on it pause. Monitors poll through
// the link service, not through this loop.
#pragma once

#include "HvsRunRequest.h"

#include <QString>

#include <cstdint>
#include <span>
#include <string>

class TRunOutput {
public:
    virtual ~TRunOutput() = default;

    // The link was closed before it is opened afresh; then it opened, or it did not.
    virtual void LinkClosed() {}
    virtual void LinkOpened(const TRunRequest& request) { (void)request; }
    virtual void LinkFailed(const TRunRequest& request) { (void)request; }

    // A time-stamped line of the trace in its plain style.
    virtual void TraceLine(const QString& text) = 0;
    // Numbers of the trace in hexadecimal (read at every line: the operator may switch it).
    virtual bool HexTrace() const { return true; }

    // One more valid response; a read's values; a read that gave none (count boxes to mark).
    virtual void Valid() {}
    virtual void ReadValues(std::span<const std::uint16_t> values) { (void)values; }
    virtual void ReadFailed(std::size_t count) { (void)count; }

    // After every exchange: the owner's pending work (the window's events). True when the run
    // must end now, besides a raised stop flag, a single pass or the exchange bound.
    virtual bool PassEnded() { return false; }

    // The client's hooks (BindRunOutput): frames as written and as received, and the question
    // on a failed exchange, whose answer decides retry, ignore or abort.
    virtual void FrameSent(const std::string& frame) { (void)frame; }
    virtual void FrameReceived(const std::string& frame) { (void)frame; }
    virtual void ErrorQuestion(THvsModbus_Error code, const std::string& message, bool allowIgnore,
                               THvsModbus_ErrorAction& action)
    {
        (void)code, (void)message, (void)allowIgnore;
        action = eaAbort;
    }
};

// Points the client's three hooks at the output, which must outlive the client or be unbound.
void BindRunOutput(THvsModbus& client, TRunOutput& output);

// Between closing and reopening the link, so the device sees a clean break (SleepMs: the clock
// seam's sleep, no events are processed meanwhile).
constexpr std::uint32_t RunReopenPauseMs = 250;

// One whole run: clears stopFlag, closes the link, pauses, reopens it with request.Link and,
// when it opened, runs RunCommandLoop. The link stays open; the owner restores and closes.
// Returns the exchanges made.
std::uint64_t RunTest(THvsModbus& client, const TRunRequest& request, bool& stopFlag, TRunOutput& output);

// On an open link: the command line, then the command's exchanges until stopFlag is raised, the
// request does not loop, the output ends the run or ExchangeLimit is reached. stopFlag is the
// exchanges' abort flag, so it also ends the engine's waits. Returns the exchanges made.
std::uint64_t RunCommandLoop(THvsModbus& client, const TRunRequest& request, bool& stopFlag, TRunOutput& output);

// The trace lines of one exchange: the request line (count 0 leaves the count out) and the
// header lines of the three commands.
QString RunRequestLine(std::uint8_t device, std::uint16_t reg, int count, const QString& countText, bool hex);
QString RunReadHeaderLine(std::uint16_t reg, int count, const QString& countText, bool hex);
QString RunWriteHeaderLine(std::uint16_t reg, int count, const QString& countText, bool hex);
QString RunWriteSingleHeaderLine(std::uint16_t reg, bool hex);
