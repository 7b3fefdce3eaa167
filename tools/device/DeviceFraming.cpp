#include "DeviceFraming.h"

namespace wirecheck {

std::uint16_t Crc16(const Bytes& data) {
    std::uint16_t crc = 0xFFFF;
    for (unsigned char c : data) {
        crc ^= c;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

void AppendCrc(Bytes& frame) {
    const std::uint16_t crc = Crc16(frame);
    frame.push_back(static_cast<char>(crc & 0xFF));
    frame.push_back(static_cast<char>(crc >> 8));
}

bool CrcMatches(const Bytes& frame) {
    if (frame.size() < 4) return false;
    Bytes copy = frame.substr(0, frame.size() - 2);
    AppendCrc(copy);
    return copy == frame;
}

int RtuRequestLength(const Bytes& buffer) {
    if (buffer.size() < 2) return -1;
    switch (static_cast<unsigned char>(buffer[1])) {
    case 3:
    case 6:
        return 8;
    case 16:
        if (buffer.size() < 7) return -1;
        return 9 + static_cast<unsigned char>(buffer[6]);
    default:
        return 0;
    }
}

Bytes TcpException(const Bytes& request, int exceptionCode) {
    Bytes answer = request.substr(0, 4); // transaction and protocol identifiers
    answer += '\0';
    answer += '\3';
    answer += request[6];
    answer += static_cast<char>(static_cast<unsigned char>(request[7]) | 0x80);
    answer += static_cast<char>(exceptionCode);
    return answer;
}

Bytes RtuException(const Bytes& request, int exceptionCode) {
    Bytes answer;
    answer += request[0];
    answer += static_cast<char>(static_cast<unsigned char>(request[1]) | 0x80);
    answer += static_cast<char>(exceptionCode);
    AppendCrc(answer);
    return answer;
}

} // namespace wirecheck
