// The run's output on the main window: trace lines into the log, the counters, the read table,
// the open link's banner or warning, the error question, and the window's events between
// exchanges. The client's hooks are bound to it for the window's whole life.
#pragma once

#include "HvsRunLoop.h"

class TSerialSetup;

class TSerialRunOutput : public TRunOutput {
public:
    explicit TSerialRunOutput(TSerialSetup& window) : Window(window) {}

    void LinkClosed() override;
    void LinkOpened(const TRunRequest& request) override;
    void LinkFailed(const TRunRequest& request) override;
    void TraceLine(const QString& text) override;
    bool HexTrace() const override;
    void Valid() override;
    void ReadValues(std::span<const std::uint16_t> values) override;
    void ReadFailed(std::size_t count) override;
    bool PassEnded() override;
    void FrameSent(const std::string& frame) override;
    void FrameReceived(const std::string& frame) override;
    void ErrorQuestion(THvsModbus_Error code, const std::string& message, bool allowIgnore,
                       THvsModbus_ErrorAction& action) override;

private:
    TSerialSetup& Window;
};
