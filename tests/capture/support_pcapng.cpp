/*
 * Builds a pcapng capture in memory, byte by byte, and writes it out on request. The constructor
 * puts the section header and the single Ethernet interface into File, so they stand before any
 * packet. Tcp6, Tcp4 and Udp4 wrap the payload from the inside out, transport, IP, then Ethernet,
 * and hand the frame to Packet, which appends one block. The block fields are little-endian and
 * the network headers big-endian, hence two sets of helpers. Sequence numbers and times are taken
 * as given, so a caller can make gaps, repeats and disorder.
 */
#include "support_pcapng.h"

#include <fstream>

namespace {

void Le16(std::string& s, uint16_t v)
{
    s += char(v & 0xFF);
    s += char(v >> 8);
}
void Le32(std::string& s, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s += char((v >> (8 * i)) & 0xFF);
}
void Be16(std::string& s, uint16_t v)
{
    s += char(v >> 8);
    s += char(v & 0xFF);
}
void Be32(std::string& s, uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        s += char((v >> (8 * i)) & 0xFF);
}

// A block: type, total length, body padded to 32 bits, total length again.
std::string Block(uint32_t type, const std::string& body)
{
    std::string padded = body;
    // The 12 bytes added below are the type and the two length fields. A UDP datagram with payload
    // "x" is a 43-byte frame and a 63-byte body: padded to 64, the block is 76 bytes long.
    while (padded.size() % 4)
        padded += '\0';
    std::string block;
    Le32(block, type);
    Le32(block, uint32_t(padded.size() + 12));
    block += padded;
    Le32(block, uint32_t(padded.size() + 12));
    return block;
}

std::string Ethernet(uint16_t type)
{
    // The length 12 is given because the literal holds zero bytes: without it the string would end
    // after the first byte.
    std::string e("\x02\x00\x00\x00\x00\x01\x02\x00\x00\x00\x00\x02", 12);
    Be16(e, type);
    return e;
}

std::string TcpHeader(uint16_t sourcePort, uint16_t destinationPort, uint32_t sequence, uint8_t flags)
{
    std::string t;
    Be16(t, sourcePort);
    Be16(t, destinationPort);
    Be32(t, sequence);
    Be32(t, 0);
    // The header length in 32-bit words, in the upper four bits: 5 words are 20 bytes, so no
    // options follow.
    t += char(5 << 4);
    t += char(flags);
    Be16(t, 65535);
    Be16(t, 0);   // checksum: the reader does not check it, as tcpdump on loopback shows it unset
    Be16(t, 0);
    return t;
}

std::string Ip4(const TIp4& source, const TIp4& destination, uint8_t protocol, const std::string& payload)
{
    std::string ip;
    ip += char(0x45);
    ip += char(0);
    Be16(ip, uint16_t(20 + payload.size()));
    Be16(ip, 1);
    Be16(ip, 0x4000);
    ip += char(64);
    ip += char(protocol);
    Be16(ip, 0);
    ip.append(reinterpret_cast<const char*>(source.data()), 4);
    ip.append(reinterpret_cast<const char*>(destination.data()), 4);
    return ip + payload;
}

}   // namespace

TIp6 Loopback6()
{
    TIp6 a{};
    a[15] = 1;
    return a;
}

TIp4 Loopback4() { return {127, 0, 0, 1}; }

TPcapngBuilder::TPcapngBuilder()
{
    std::string shb;
    Le32(shb, 0x1A2B3C4D);
    Le16(shb, 1);
    Le16(shb, 0);
    Le32(shb, 0xFFFFFFFF);   // section length unknown
    Le32(shb, 0xFFFFFFFF);
    File += Block(0x0A0D0D0A, shb);
    std::string idb;
    Le16(idb, 1);   // Ethernet
    Le16(idb, 0);
    Le32(idb, 65535);
    File += Block(1, idb);
}

void TPcapngBuilder::Packet(const std::string& frame, int64_t micros)
{
    std::string epb;
    Le32(epb, 0);
    // The time is 64 bits split into two words, the upper one first. The interface block names no
    // resolution, so readers take the default, microseconds.
    Le32(epb, uint32_t(uint64_t(micros) >> 32));
    Le32(epb, uint32_t(uint64_t(micros) & 0xFFFFFFFF));
    Le32(epb, uint32_t(frame.size()));
    Le32(epb, uint32_t(frame.size()));
    epb += frame;
    File += Block(6, epb);
}

void TPcapngBuilder::Tcp6(const TIp6& source, uint16_t sourcePort, const TIp6& destination, uint16_t destinationPort,
                          uint32_t sequence, uint8_t flags, const std::string& payload, int64_t micros)
{
    const std::string tcp = TcpHeader(sourcePort, destinationPort, sequence, flags) + payload;
    std::string ip;
    Be32(ip, 0x60000000);
    // IPv6 counts what follows its 40-byte header, while the IPv4 length in Ip4 includes the
    // header's own 20 bytes.
    Be16(ip, uint16_t(tcp.size()));
    ip += char(6);
    ip += char(64);
    ip.append(reinterpret_cast<const char*>(source.data()), 16);
    ip.append(reinterpret_cast<const char*>(destination.data()), 16);
    Packet(Ethernet(0x86DD) + ip + tcp, micros);
}

void TPcapngBuilder::Tcp4(const TIp4& source, uint16_t sourcePort, const TIp4& destination, uint16_t destinationPort,
                          uint32_t sequence, uint8_t flags, const std::string& payload, int64_t micros)
{
    const std::string tcp = TcpHeader(sourcePort, destinationPort, sequence, flags) + payload;
    Packet(Ethernet(0x0800) + Ip4(source, destination, 6, tcp), micros);
}

void TPcapngBuilder::Udp4(const TIp4& source, uint16_t sourcePort, const TIp4& destination, uint16_t destinationPort,
                          const std::string& payload, int64_t micros)
{
    std::string udp;
    Be16(udp, sourcePort);
    Be16(udp, destinationPort);
    Be16(udp, uint16_t(8 + payload.size()));
    Be16(udp, 0);
    Packet(Ethernet(0x0800) + Ip4(source, destination, 17, udp + payload), micros);
}

bool TPcapngBuilder::Save(const std::string& path) const
{
    std::ofstream out(path, std::ios::binary);
    out.write(File.data(), std::streamsize(File.size()));
    return bool(out);
}
