// What a monitor row needs beyond the shared values unit (HvsModbusValues): the four object
// types with their read functions, a bit type for coils and discrete inputs, stable names for the
// workspace file, and a row's value as a number for minimum, maximum and charts.
#pragma once

#include "HvsModbusValues.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

enum class TMonitorObject : uint8_t { Coils = 0, DiscreteInputs = 1, InputRegisters = 2, HoldingRegisters = 3 };

// The register types of the values unit, and Bool for coils and discrete inputs.
enum class TValueType : uint8_t { Bool, U16, S16, Hex16, Bin16, U32, S32, F32, U64, S64, F64, Ascii };

enum class TWordOrder : uint8_t { ABCD = woABCD, CDAB = woCDAB, BADC = woBADC, DCBA = woDCBA };

enum class TAddressBase : uint8_t { Zero = abZero, One = abOne, Reference = abReference };

bool IsRegisterObject(TMonitorObject object);
bool IsWritable(TMonitorObject object);
THvsObjectType ObjectTable(TMonitorObject object);
THvsValueType SharedType(TValueType type);   // Bool reads as u16

// Registers a value of the type takes.
int TypeWords(TValueType type);

// Names for files: "bool" and the values unit's names ("u16", "hex", "f32", ...); "ABCD" ...;
// "coils", "discrete-inputs", "input-registers", "holding-registers"; "0", "1", "reference".
std::string TypeName(TValueType type);
std::optional<TValueType> TypeFromName(std::string_view name);
std::string TypeTitle(TValueType type);   // "Unsigned 16-bit", "Float 32-bit", ...
std::string OrderName(TWordOrder order);
std::optional<TWordOrder> OrderFromName(std::string_view name);
std::string ObjectName(TMonitorObject object);
std::optional<TMonitorObject> ObjectFromName(std::string_view name);
std::string ObjectTitle(TMonitorObject object);   // "Holding registers", ...
std::string BaseName(TAddressBase base);
std::optional<TAddressBase> BaseFromName(std::string_view name);

// The value as the values unit writes it ("0"/"1" for Bool); empty when the words are too few.
std::string FormatValue(std::span<const uint16_t> words, TValueType type, TWordOrder order);
// The value as a number (hex and bin: the register; NaN for ASCII or too few words).
double NumericValue(std::span<const uint16_t> words, TValueType type, TWordOrder order);
// The words of the row at address in a block read from start: its type's width, fewer at the
// block's end, none past it.
std::span<const uint16_t> RowSpan(std::span<const uint16_t> block, uint16_t start, uint16_t address, TValueType type);
// Operator text to the words of the type (the values unit's rules; Bool takes 0/1, on/off,
// true/false). False, words untouched, when the text is no value of the type.
bool ParseValue(const std::string& text, TValueType type, TWordOrder order, std::vector<uint16_t>& words);

std::string AddressText(uint16_t address, TMonitorObject object, TAddressBase base);
bool AddressFromText(const std::string& text, TMonitorObject object, TAddressBase base, uint16_t& address);
