// Capture files made by hand for the import tests: a pcapng writer of its own (section header,
// one interface, enhanced packet blocks) with Ethernet, IPv4, IPv6, TCP and UDP built byte by
// byte, so the reader is checked against files that libpcap did not write.
#pragma once

#include <array>
#include <cstdint>
#include <string>

using TIp6 = std::array<uint8_t, 16>;
using TIp4 = std::array<uint8_t, 4>;

enum TTcpFlags : uint8_t { tfFin = 0x01, tfSyn = 0x02, tfRst = 0x04, tfPsh = 0x08, tfAck = 0x10 };

class TPcapngBuilder {
public:
    TPcapngBuilder();
    void Tcp6(const TIp6& source, uint16_t sourcePort, const TIp6& destination, uint16_t destinationPort,
              uint32_t sequence, uint8_t flags, const std::string& payload, int64_t micros);
    void Tcp4(const TIp4& source, uint16_t sourcePort, const TIp4& destination, uint16_t destinationPort,
              uint32_t sequence, uint8_t flags, const std::string& payload, int64_t micros);
    void Udp4(const TIp4& source, uint16_t sourcePort, const TIp4& destination, uint16_t destinationPort,
              const std::string& payload, int64_t micros);
    bool Save(const std::string& path) const;
    const std::string& Bytes() const { return File; }

private:
    void Packet(const std::string& frame, int64_t micros);
    std::string File;
};

TIp6 Loopback6();
TIp4 Loopback4();
