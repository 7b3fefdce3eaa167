// Single steps of a run on the window, for tests that check one step's lines without running
// the whole loop: each is made of the same pieces the run uses.
#pragma once

#include "HvsQtTransports.h"
#include "HvsRunLoop.h"
#include "HvsUiHelper.h"
#include "LinkService.h"
#include "Serial.h"

#include <QCheckBox>
#include <QLineEdit>

#include <cstdint>

namespace WindowSteps {

// Opens the link from the fields as Start does, and logs the outcome (the setup banner, or why
// it failed and the warning).
inline void OpenConnection(TSerialSetup& w)
{
    w.LinkOpen = false;
    const bool ethernet = w.EthernetActive();
    const THvsModbus_Settings settings = w.LinkSettings();
    if (!w.Modbus.Transports.CreateSerialPort && !w.Modbus.Transports.CreateTcpClient)
        w.Modbus.Transports = QtTransports();
    if (w.Links)
        w.Links->Claim(settings);
    w.LinkOpen = OpenLink(w.Modbus, settings);
    w.ReportLinkOutcome(ethernet);
}

// The request line of an exchange in the window's base; count 0 leaves the count out.
inline QString RequestLine(const TSerialSetup& w, std::uint8_t device, std::uint16_t reg, int count,
                           const QString& countText)
{
    return RunRequestLine(device, reg, count, countText, Checked(w.LogHexView));
}

// The header lines of the three commands, logged as the run logs them.
inline void LogReadHeader(TSerialSetup& w, std::uint16_t reg)
{
    w.LogLine(RunReadHeaderLine(reg, w.ReadCount, TextOf(w.TotalRead), Checked(w.LogHexView)), lsCourierBlack, true);
}

inline void LogWriteHeader(TSerialSetup& w, std::uint16_t reg)
{
    w.LogLine(RunWriteHeaderLine(reg, w.WriteCount, TextOf(w.TotalWrite), Checked(w.LogHexView)), lsCourierBlack, true);
}

inline void LogWriteSingleHeader(TSerialSetup& w, std::uint16_t reg)
{
    w.LogLine(RunWriteSingleHeaderLine(reg, Checked(w.LogHexView)), lsCourierBlack, true);
}

}   // namespace WindowSteps
