#include "DeviceFraming.h"

namespace wirecheck {

std::uint16_t Crc16(const Bytes& data)
{
    std::uint16_t crc = 0xFFFF;
    for (unsigned char c : data) {
        crc ^= c;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

void AppendCrc(Bytes& frame)
{
    const std::uint16_t crc = Crc16(frame);
    frame.push_back(static_cast<char>(crc & 0xFF));
    frame.push_back(static_cast<char>(crc >> 8));
}

bool CrcMatches(const Bytes& frame)
{
    if (frame.size() < 4)
        return false;
    Bytes copy = frame.substr(0, frame.size() - 2);
    AppendCrc(copy);
    return copy == frame;
}

int RtuRequestLength(const Bytes& buffer)
{
    if (buffer.size() < 2)
        return -1;
    switch (static_cast<unsigned char>(buffer[1])) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6: return 8;
    case 15:
    case 16:
        if (buffer.size() < 7)
            return -1;
        return 9 + static_cast<unsigned char>(buffer[6]);
    case 17: return 4;
    case 22: return 10;
    case 23:
        if (buffer.size() < 11)
            return -1;
        return 13 + static_cast<unsigned char>(buffer[10]);
    case 43: return 7;
    default:   // 8 among them: its data has any length
        return 0;
    }
}

Bytes TcpException(const Bytes& request, int exceptionCode)
{
    Bytes answer = request.substr(0, 4);   // transaction and protocol identifiers
    answer += '\0';
    answer += '\3';
    answer += request[6];
    answer += static_cast<char>(static_cast<unsigned char>(request[7]) | 0x80);
    answer += static_cast<char>(exceptionCode);
    return answer;
}

Bytes FrameAnswer(const Bytes& request, bool rtu, const Bytes& pdu)
{
    Bytes answer;
    if (rtu) {
        answer += request[0];
        answer += pdu;
        AppendCrc(answer);
        return answer;
    }
    answer = request.substr(0, 4);
    const std::size_t length = pdu.size() + 1;
    answer += static_cast<char>(length >> 8);
    answer += static_cast<char>(length & 0xFF);
    answer += request[6];
    answer += pdu;
    return answer;
}

Bytes RtuException(const Bytes& request, int exceptionCode)
{
    Bytes answer;
    answer += request[0];
    answer += static_cast<char>(static_cast<unsigned char>(request[1]) | 0x80);
    answer += static_cast<char>(exceptionCode);
    AppendCrc(answer);
    return answer;
}

}   // namespace wirecheck
