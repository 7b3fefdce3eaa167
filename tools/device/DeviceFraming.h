// Byte-level pieces of the device's frames: the RTU checksum, where an RTU request ends and the
// exception answers the device writes itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace wirecheck {

using Bytes = std::string;

// CRC-16/MODBUS over the whole text; sent low byte first.
std::uint16_t Crc16(const Bytes& data);
void AppendCrc(Bytes& frame);
bool CrcMatches(const Bytes& frame);

// Length of the RTU request that starts the buffer, when its function code tells it; 0 when the
// length cannot be known (an unknown code: the frame then ends at a silence on the line), -1 when
// more bytes are needed to tell.
int RtuRequestLength(const Bytes& buffer);

// Answers that the device builds itself, so they go out at once and not after libmodbus's pause.
Bytes TcpException(const Bytes& request, int exceptionCode);
Bytes RtuException(const Bytes& request, int exceptionCode);
// A PDU the device builds itself, framed like the request: address and CRC, or the MBAP header
// with the request's transaction id.
Bytes FrameAnswer(const Bytes& request, bool rtu, const Bytes& pdu);

inline int Be16(const Bytes& b, std::size_t at)
{
    return (static_cast<unsigned char>(b[at]) << 8) | static_cast<unsigned char>(b[at + 1]);
}

}   // namespace wirecheck
