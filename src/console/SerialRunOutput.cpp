#include "SerialRunOutput.h"

#include "HvsUiHelper.h"
#include "Serial.h"

#include <QCheckBox>
#include <QCoreApplication>

void TSerialRunOutput::LinkClosed() { Window.LinkOpen = false; }

void TSerialRunOutput::LinkOpened(const TRunRequest& request)
{
    Window.LinkOpen = true;
    Window.ReportLinkOutcome(request.Ethernet);
}

void TSerialRunOutput::LinkFailed(const TRunRequest& request)
{
    Window.LinkOpen = false;
    Window.ReportLinkOutcome(request.Ethernet);
}

void TSerialRunOutput::TraceLine(const QString& text) { Window.LogLine(text, lsCourierBlack, true); }

bool TSerialRunOutput::HexTrace() const { return Checked(Window.LogHexView); }

void TSerialRunOutput::Valid() { Window.IncrementCounter(Window.CounterValid); }

void TSerialRunOutput::ReadValues(std::span<const std::uint16_t> values)
{
    Window.ShowReadValues(values, int(values.size()));
}

void TSerialRunOutput::ReadFailed(std::size_t count) { Window.ShowReadError(int(count)); }

bool TSerialRunOutput::PassEnded()
{
    QCoreApplication::processEvents();
    Window.FlushMonitorLines();
    ++Window.RunExchanges;
    // A window closed before this run cleared the stop flag still ends it.
    return Window.Closed;
}

void TSerialRunOutput::FrameSent(const std::string& frame)
{
    // The response time is taken here, before the trace's own work.
    Window.ResponseTimes.Sent();
    Window.HandleDataOut(frame);
}

void TSerialRunOutput::FrameReceived(const std::string& frame)
{
    const bool timed = Window.ResponseTimes.Received();
    Window.HandleDataIn(frame);
    if (timed)
        Window.UpdateResponseTime();
}

void TSerialRunOutput::ErrorQuestion(THvsModbus_Error code, const std::string& message, bool allowIgnore,
                                     THvsModbus_ErrorAction& action)
{
    // After the window has closed (end lines written, log saved) the exchange in progress only
    // ends: no line that the saved log would lose, no dialog without its window.
    if (Window.Closed) {
        action = eaAbort;
        return;
    }
    if (!Window.StopIfPortGone(code, message, action))
        Window.HandleModbusError(code, message, allowIgnore, action);
}
