// Device identification answers (function 43, MEI type 14) on hostile bytes: the parser must
// never crash, and what it accepts must be exactly what the answer's bytes say.
#include "HvsModbus.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

}   // namespace

// Layout: the read code asked for (its low bits), then the answer's data from the MEI type on.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const auto code = THvsModbus_DeviceIdCode(diBasic + data[0] % 4);
    const std::string answer(reinterpret_cast<const char*>(data) + 1, size - 1);

    THvsModbus_DeviceIdentification id;
    id.Objects.push_back({0xAA, "kept"});   // what came before stays in front
    bool more = false;
    uint8_t next = 0;
    if (!ParseDeviceIdAnswer(answer, code, id, more, next)) {
        Check(id.Objects.size() == 1 && id.Objects[0].Value == "kept");
        return 0;
    }
    Check(answer.size() >= 6 && uint8_t(answer[0]) == 0x0E && uint8_t(answer[1]) == code);
    Check(id.Conformity == uint8_t(answer[2]));
    Check(more == (uint8_t(answer[3]) == 0xFF));
    Check(!(more && code == diObject));
    Check(next == uint8_t(answer[4]));
    const std::size_t count = uint8_t(answer[5]);
    Check(id.Objects.size() == 1 + count);
    // The objects' bytes, laid end to end, are the answer after its header, byte for byte.
    std::string rebuilt = answer.substr(0, 6);
    for (std::size_t i = 1; i < id.Objects.size(); ++i) {
        Check(id.Objects[i].Value.size() <= 255);
        rebuilt += char(id.Objects[i].Id);
        rebuilt += char(id.Objects[i].Value.size());
        rebuilt += id.Objects[i].Value;
    }
    Check(rebuilt == answer);
    return 0;
}
