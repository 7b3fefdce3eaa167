// A serial port that only listens: opened read-only, so nothing the console does can reach the
// line, and set to the line's settings with termios. Each read is a batch of bytes time-stamped
// as it arrives (monotonic clock, microseconds); one wall-clock anchor taken at the open turns
// those stamps into dates for the files.
#pragma once

#include "HvsModbusTransport.h"

#include <cstdint>
#include <string>

#include <termios.h>

// What holds the line's driver at receive while the port listens.
enum class THvsListenHold : uint8_t {
    ModemLines,    // RTS and DTR put at the chosen levels right after the open
    KernelRs485,   // the kernel's RS-485 mode, the driver enabled only while sending (never)
};

struct THvsListenConfig {
    std::string Node;   // device node, e.g. /dev/ttyUSB0
    uint32_t BaudRate = 9600;
    uint8_t Parity = ppNone;    // THvsPortParity
    uint8_t StopBits = psOne;   // THvsPortStopBits
    uint8_t ByteSize = 8;       // 7 or 8 data bits
    THvsListenHold Hold = THvsListenHold::ModemLines;
    bool RtsAsserted = false;   // ModemLines: the receive level of RTS (default deasserted)
    bool DtrAsserted = false;   // ModemLines: the receive level of DTR (default deasserted)
};

struct THvsListenBatch {
    int64_t ArrivalUs = 0;   // monotonic clock when the read returned
    std::string Bytes;
};

enum class THvsListenRead : uint8_t {
    Bytes,         // batch holds what arrived
    Quiet,         // nothing came within the wait
    Interrupted,   // Interrupt() was called
    Gone,          // the port hung up or went away (LastError says how); it is closed
};

// Monotonic time in microseconds, the clock of every batch.
int64_t ListenMonotonicUs();

// The line's settings as termios: raw, the receiver on, modem control ignored; false with a
// message when the bit rate has no termios speed.
bool MakeListenTermios(const THvsListenConfig& config, termios& t, std::string& error);

class THvsListenPort {
public:
    THvsListenPort();
    ~THvsListenPort();
    THvsListenPort(const THvsListenPort&) = delete;
    THvsListenPort& operator=(const THvsListenPort&) = delete;

    // Opens config.Node read-only and applies the settings; false with LastError when it cannot.
    bool Open(const THvsListenConfig& config);
    void Close();
    bool IsOpen() const { return Fd >= 0; }
    // The descriptor, for checks (it is read-only); -1 when closed.
    int Descriptor() const { return Fd; }

    // Waits up to timeoutMs for bytes.
    THvsListenRead Read(int timeoutMs, THvsListenBatch& batch);
    // Wakes a Read waiting on another thread; thread-safe.
    void Interrupt();

    // The wall clock (microseconds since 1970, UTC) at monotonic time AnchorMonotonicUs().
    int64_t AnchorWallUs() const { return WallUs; }
    int64_t AnchorMonotonicUs() const { return MonoUs; }

    // What holds the driver at receive, as it turned out: "RTS and DTR deasserted", "the kernel's
    // RS-485 mode", or why neither could be set (a pseudo-terminal has no modem lines).
    std::string HoldText() const { return Hold; }
    std::string LastError() const { return Error; }
    const THvsListenConfig& Config() const { return Settings; }

private:
    bool Configure();
    void HoldAtReceive();
    void RestoreRs485();
    THvsListenRead Gone(const std::string& why);

    int Fd = -1;
    int WakeFd = -1;   // eventfd that Interrupt() signals
    THvsListenConfig Settings;
    int64_t WallUs = 0;
    int64_t MonoUs = 0;
    std::string Hold;
    std::string Error;
    bool Rs485Saved = false;
    uint32_t SavedRs485Flags = 0;
};
