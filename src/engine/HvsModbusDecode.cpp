// Layouts of Modbus PDUs and the field decoder (see HvsModbusDecode.h).
#include "HvsModbusDecode.h"

bool KnownFunctionCode(uint8_t) { return false; }
TPduSize RequestPduSize(std::string_view) { return {pfUnknown, 0}; }
TPduSize AnswerPduSize(std::string_view) { return {pfUnknown, 0}; }
std::string AnswerMismatch(std::string_view, std::string_view) { return {}; }
std::string FunctionName(uint8_t) { return {}; }
std::string ExceptionName(uint8_t) { return {}; }
TDecodedFrame DecodeModbusFrame(const std::string&, uint8_t medium, TSniffDirection)
{
    TDecodedFrame frame;
    frame.Medium = medium;
    return frame;
}
uint8_t GuessMedium(const std::string&) { return mdRtu; }
bool ParseFrameText(std::string_view, std::string&, std::string&) { return false; }
std::string MediumName(uint8_t) { return {}; }
std::vector<std::string> DecodedFrameLines(const TDecodedFrame&) { return {}; }
