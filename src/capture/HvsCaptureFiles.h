// The listener's capture files: frames written as classic pcap (one record per frame, link type
// 147 for RTU with its CRC, 148 for ASCII as on the wire), exchanges as CSV or JSON lines, and
// pcap or pcapng files of Modbus TCP traffic read back into frames and exchanges. libpcap and
// standard C++; no Qt.
#pragma once

#include "HvsModbusSniff.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// LINKTYPE_USER0 and LINKTYPE_USER1: Wireshark decodes the first as Modbus RTU once its user
// link types say "mbrtu"; it has no dissector for Modbus ASCII.
constexpr int PcapLinkRtu = 147;
constexpr int PcapLinkAscii = 148;

// Writes frames as they come. Noise (bytes that form no frame) is not written: a reader would
// take it for a frame. The file appears under its name only at Close, whole.
class THvsPcapWriter {
public:
    THvsPcapWriter() = default;
    ~THvsPcapWriter();
    THvsPcapWriter(const THvsPcapWriter&) = delete;
    THvsPcapWriter& operator=(const THvsPcapWriter&) = delete;

    // medium: mdRtu (link type 147) or mdAscii (148).
    bool Open(const std::string& path, uint8_t medium, const TSniffClockAnchor& anchor, std::string& error);
    // The record's time is the frame's first character. False for a frame not written (noise,
    // another medium, a write that failed).
    bool Write(const TSniffFrame& frame);
    bool Close(std::string& error);
    bool IsOpen() const { return Dumper != nullptr; }
    uint64_t Records() const { return Count; }

private:
    void* Dead = nullptr;     // pcap_t
    void* Dumper = nullptr;   // pcap_dumper_t
    std::string Path;
    std::string TemporaryPath;
    uint8_t Medium = mdRtu;
    TSniffClockAnchor Anchor;
    uint64_t Count = 0;
    bool Failed = false;
};

// Every frame of the list in one file; the medium is the first non-noise frame's.
bool WritePcapFile(const std::string& path, const std::vector<TSniffFrame>& frames, const TSniffClockAnchor& anchor,
                   std::string& error);

// What reading a capture needs to know.
struct TCaptureReadOptions {
    uint16_t TcpPort = ModbusTcpPort;   // Modbus TCP servers' port
    uint16_t RtuOverTcpPort = 0;        // RTU frames over TCP on this port (0: none)
    uint16_t TlsPort = ModbusTlsPort;   // Modbus/TCP Security: named, not decoded
    // For a file of RTU or ASCII records (link types 147 and 148): the line they were heard on.
    uint32_t BaudRate = 19200;
    uint8_t BitsPerCharacter = 11;
    TSniffMicros AnswerTimeoutMicros = 1000000;
};

struct TCaptureReadResult {
    std::vector<TSniffFrame> Frames;
    std::vector<TSniffExchange> Exchanges;
    THvsSniffStats Stats;
    TSniffClockAnchor Anchor;   // the capture's times are wall-clock times already
    uint64_t Packets = 0;
    uint64_t Ignored = 0;           // packets that carry no traffic of the ports named
    uint64_t Retransmissions = 0;   // segments or parts of them dropped as already seen
    uint64_t Connections = 0;
    std::vector<std::string> Notes;   // what a person should know (TLS, gaps, mid-stream starts)
    std::string Error;                // why the file could not be read; empty on success
};

// Reads a pcap or pcapng file (Ethernet, Linux cooked SLL and SLL2, BSD loopback, raw IP; IPv4
// and IPv6; or the listener's own link types 147 and 148). Each TCP connection is reassembled by
// sequence number. With onExchange set, exchanges go to it as they are decided and are not kept.
bool ReadCaptureFile(const std::string& path, const TCaptureReadOptions& options, TCaptureReadResult& result,
                     const std::function<void(const TSniffExchange&)>& onExchange = {});

// Writers of the exchange lines: a header for CSV, then one line per exchange (with "\n").
enum TExchangeFormat : uint8_t { efTrace, efJson, efCsv };
bool ParseExchangeFormat(const std::string& text, TExchangeFormat& format);
std::string ExchangeLine(TExchangeFormat format, const TSniffExchange& exchange, const TSniffClockAnchor& anchor);
std::string ExchangeHeader(TExchangeFormat format);   // "" for trace and JSON
