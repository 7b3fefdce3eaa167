// The three register operations: argument limits, request data, and the check of the answer.
#include "HvsModbus.h"
#include "HvsShared.h"

bool ReadHoldingRegisters(THvsModbus& client, uint8_t deviceAddress, uint16_t startRegister,
                          THvsModbus_Options* options, std::span<uint16_t> values)
{
    // Nothing sent, so no exchange result either.
    client.LastResult = meNone;
    // Converting and comparing back refuses spans beyond 65535 elements, which would otherwise
    // wrap to a small valid count.
    const std::size_t n = uint16_t(values.size());
    if (n == 0 || n > ModbusMaxReadRegisters || n != values.size())
        return false;
    std::string request;
    AppendWord(request, startRegister);
    AppendWord(request, uint16_t(n));
    std::string data;
    const THvsModbus_AnswerCheck check = [n](const std::string& d) { return ByteCountDifference(d, 2 * n); };
    // The answer data is a byte count plus two bytes per register, 2 * 3 + 1 = 7 for three
    // registers. `values` is written after this has succeeded, so a failed read leaves it alone.
    if (!TransactChecked(client, deviceAddress, 3, request, 2 * n + 1, 2 * n + 1, data, options, check))
        return false;
    for (std::size_t i = 0; i < n; ++i)
        values[i] = MakeWord(uint8_t(data[1 + 2 * i]), uint8_t(data[2 + 2 * i]));
    return true;
}

bool WriteSingleRegister(THvsModbus& client, uint8_t deviceAddress, uint16_t registerNo, THvsModbus_Options* options,
                         uint16_t value)
{
    client.LastResult = meNone;
    std::string request;
    AppendWord(request, registerNo);
    AppendWord(request, value);
    std::string data;
    // The device confirms by repeating register and value, so a differing echo makes the call fail
    // even though something may have been written.
    const THvsModbus_AnswerCheck check = [&request](const std::string& d) { return EchoDifference(6, request, d); };
    return TransactChecked(client, deviceAddress, 6, request, 4, 4, data, options, check);
}

bool WriteMultipleRegisters(THvsModbus& client, uint8_t deviceAddress, uint16_t startRegister,
                            THvsModbus_Options* options, std::span<const uint16_t> values)
{
    client.LastResult = meNone;
    const std::size_t n = uint16_t(values.size());
    if (n == 0 || n > ModbusMaxWriteRegisters || n != values.size())
        return false;
    std::string request;
    AppendWord(request, startRegister);
    AppendWord(request, uint16_t(n));
    // Fits one byte while ModbusMaxWriteRegisters is at most 127.
    AppendByte(request, uint8_t(2 * n));
    for (uint16_t v : values)
        AppendWord(request, v);
    std::string data;
    // The answer repeats start and count without the values. The copy is named because the check
    // holds a reference to it until TransactChecked returns.
    const std::string echoed = request.substr(0, 4);
    const THvsModbus_AnswerCheck check = [&echoed](const std::string& d) { return EchoDifference(16, echoed, d); };
    return TransactChecked(client, deviceAddress, 16, request, 4, 4, data, options, check);
}
