// The engine's serial port on QSerialPort.
#pragma once

#include "HvsModbusTransport.h"

#include <QSerialPort>
#include <QString>

#include <functional>

// Port number N (1 = the first) to a device node such as /dev/ttyUSB0; empty = no such port.
using THvsSerialPortResolver = std::function<QString(int portNo)>;

// The owner decides how "ComN" maps to a device (the console reads it from the store, tests
// point it at a pseudo-terminal). An empty resolver restores the default.
void SetSerialPortResolver(THvsSerialPortResolver resolver);
// A resolver for the calling thread alone, asked before the owner's: a link's worker is given the
// device its port was resolved to on the window's thread, and never reads the store itself.
void SetThreadSerialPortResolver(THvsSerialPortResolver resolver);
QString ResolveSerialPort(int portNo);
// The N-th port the system reports, sorted by system location.
QString DefaultSerialPortNode(int portNo);

class THvsQtSerialPort final : public THvsSerialPort {
public:
    THvsQtSerialPort();
    ~THvsQtSerialPort() override;

    bool Open(const THvsSerialConfig& config) override;
    void Close() override;
    bool PurgeInput() override;
    bool PurgeOutput() override;
    bool Write(const std::string& bytes) override;
    void WaitForBytes(std::size_t count, uint32_t timeoutMs) override;
    std::size_t QueuedBytes() override;
    std::string Read(std::size_t count) override;
    bool IsOpen() override { return Port.isOpen(); }
    std::string LastError() const override { return Error.toStdString(); }

    // How direction control is done: none, by the kernel's RS-485 mode, or by RTS around writes.
    enum class TDirectionControl { None, Kernel, Rts };
    TDirectionControl DirectionControl() const { return Direction; }

private:
    bool Configure(const THvsSerialConfig& config);
    void EnableRs485();
    void RestoreRs485();
    void Fail(const QString& what);
    // Moves what the system has queued into the port's buffer without blocking.
    void Poll();
    // Waits up to timeoutMs for the line; what came is in the port's buffer. The poll's events.
    int LookAtLine(int timeoutMs);
    // True when the device has gone (a USB adapter pulled out): the port is then closed, so every
    // later call ends at once, and LastError says what happened.
    bool Vanished();

    QSerialPort Port;
    QString Node;
    THvsSerialConfig Config;
    QString Error;
    TDirectionControl Direction = TDirectionControl::None;
    bool KernelRs485Saved = false;
    uint32_t SavedRs485Flags = 0;
};
