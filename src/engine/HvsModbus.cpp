/*
 * Holds the error messages and settles what applies to one call when the client's settings meet
 * the optional per-call options. Null options leave the client's settings, or the operation's own
 * function code, in force.
 */
#include "HvsModbus.h"

// The order must follow THvsModbus_Error. An entry left out at the end would be a null pointer,
// from which ModbusErrorMessage cannot build a string.
const std::array<const char*, ModbusErrorCount> ModbusErrorText = {
    "",
    "Invalid checksum in response.",
    "Not enough data in response.",
    "Improperly formatted response.",
    "Unable to format request.",
    "Unknown error in response.",
    "Incorrect function code in response.",
    "Illegal data address.",
    "Illegal data value.",
    "Illegal function.",
    "Invalid medium selected.",
    "Invalid checksum in response.",
    "Incorrect device address in response.",
    "Unable to send request.",
    "Device failure.",
    "Incorrect length in response.",
    "Incorrect protocol identifier in response.",
    "Incorrect unit identifier in response.",
    "Gateway path unavailable.",
    "Gateway target device failed to respond.",
    "Memory parity error.",
    "Negative acknowledge.",
    "No response received.",
    "Device busy.",
    "Incorrect transaction identifier in response.",
};

std::string ModbusErrorMessage(int code)
{
    if (code < 0 || code >= ModbusErrorCount)
        return {};
    return ModbusErrorText[std::size_t(code)];
}

void InitSettings(THvsModbus_Settings& settings) { settings = THvsModbus_Settings{}; }

void InitOptions(THvsModbus_Options& options) { options = THvsModbus_Options{}; }

bool EffectiveDebug(const THvsModbus& client, const THvsModbus_Options* options)
{
    // Either side can switch debugging on; a call cannot switch it off.
    return client.Settings.DebugOutput || (options && options->DebugOutput);
}

uint8_t EffectiveRetries(const THvsModbus& client, const THvsModbus_Options* options)
{
    // Zero means not given: with 5 in the settings, 2 here gives 2 and 0 gives 5, so a call cannot
    // ask for no retries this way.
    return (options && options->Retries > 0) ? options->Retries : client.Settings.Retries;
}

THvsModbus_Options_Set EffectiveOptions(const THvsModbus& client, const THvsModbus_Options* options)
{
    // The sets are merged, so a call can add options but not remove any: 2 in the settings and 4
    // in the call give 6.
    return THvsModbus_Options_Set(client.Settings.Options | (options ? options->Options : 0));
}

uint8_t EffectiveFunctionCode(uint8_t own, const THvsModbus_Options* options)
{
    // Codes from 128 up are passed over because Modbus uses the high bit to mark an exception
    // answer.
    if (options && options->FunctionCode >= 1 && options->FunctionCode <= 127)
        return options->FunctionCode;
    return own;
}
