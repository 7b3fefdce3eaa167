// What one test run does, read once when it starts: the link, the device, the command with its
// registers and function code, the values to write and how the run goes on. A plain value: the
// window fills it from its fields, a test or another owner fills it directly.
#pragma once

#include "HvsModbus.h"

#include <QString>

#include <cstdint>
#include <vector>

// The commands of a run; the value is the command's index among the window's command buttons.
enum TRunCommand : int {
    rcNone = -1,   // no command chosen: nothing is sent
    rcReadHolding = 0,
    rcWriteSingle = 1,
    rcWriteMultiple = 2,
};

struct TRunRequest {
    // The link, as OpenLink takes it; Ethernet says which tab it came from (the messages differ).
    THvsModbus_Settings Link;
    bool Ethernet = false;

    TRunCommand Command = rcNone;
    QString CommandText;   // the command's caption, the start of the command line
    std::uint8_t Device = 1;
    std::uint16_t StartRegister = 1;
    std::uint8_t ReadCount = 1;    // 1..125
    std::uint8_t WriteCount = 1;   // 1..123
    // The counts as their fields show them ("10", "0Ah"), for the trace.
    QString ReadCountText;
    QString WriteCountText;
    std::uint8_t ReadFunction = 3;
    std::uint8_t WriteSingleFunction = 6;
    std::uint8_t WriteMultipleFunction = 16;
    // Write single sends the first value, write multiple the first WriteCount.
    std::vector<std::uint16_t> WriteValues;

    bool ReverseCrc = false;
    // Error Checking and Show Error Dialog are not part of the request: the operator may change
    // them during a run, and the error hook reads them at each failure.
    // Loop: exchanges follow each other until a stop; ExchangeLimit bounds them (0: no bound).
    bool Loop = false;
    std::uint64_t ExchangeLimit = 0;
};

// The function code a run's command sends.
std::uint8_t RunFunctionCode(const TRunRequest& request);
