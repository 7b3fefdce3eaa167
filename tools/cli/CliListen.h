// wirecheck-cli's listener commands: "decode HEX" names every field of one frame, and "listen"
// frames, pairs and times traffic another master drives, from a capture file (--read-pcap) or
// live on a serial port (--serial DEV listen).
#pragma once

#include "HvsCaptureFiles.h"

#include <QString>
#include <QStringList>
#include <QTextStream>

#include <cstdint>

struct TListenOptions {
    // Live: the port and its line settings.
    QString SerialDevice;
    uint32_t BaudRate = 9600;
    uint8_t DataBits = 8;
    QString Parity = QStringLiteral("none");   // none, even, odd, mark, space
    QString StopBits = QStringLiteral("1");    // 1, 1.5, 2
    bool Ascii = false;
    double Seconds = 0;   // live: 0 listens until interrupted
    QString PcapOut;      // live: the frames also written to this pcap file
    // Live: what holds the adapter's driver at receive (default: RTS and DTR deasserted).
    bool RtsAsserted = false;
    bool DtrAsserted = false;
    bool KernelRs485 = false;
    // From a file.
    QString ReadPcap;
    uint16_t TcpPort = 502;
    uint16_t RtuOverTcpPort = 0;
    TExchangeFormat Format = efTrace;
    TSniffMicros AnswerTimeoutMicros = 1000000;
};

// Whether the command line's command (its first word that is no option or option value) is
// "decode" or "listen"; those run here instead of the master's commands.
bool IsListenCommand(const QStringList& args);
// Runs it; the exit status: 0 done, 3 decode: checksum wrong or the frame does not decode whole,
// 4 the port or file could not be opened (or the port went away), 64 usage.
int RunListenCommand(const QStringList& args, QTextStream& out, QTextStream& err);
QString ListenHelpCommands();

// The serial line's bits per character for the options (start, data, parity, stop).
uint8_t ListenBitsPerCharacter(const TListenOptions& options);
// Live listening on a serial port (CliListenLive.cpp).
int RunLiveListen(const TListenOptions& options, QTextStream& out, QTextStream& err);
