// Typed values in register arrays and register addresses in the operator's base. Pure: standard
// C++ only, no link, no Qt; the command line, the read table and the monitors share it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// How the registers of a value are read. 16-bit types take one register, 32-bit types two,
// 64-bit types four; ASCII takes two characters a register.
enum THvsValueType : uint8_t {
    vtU16 = 0,
    vtS16 = 1,
    vtHex = 2,
    vtBin = 3,
    vtU32 = 4,
    vtS32 = 5,
    vtF32 = 6,
    vtU64 = 7,
    vtS64 = 8,
    vtF64 = 9,
    vtAscii = 10,
};
constexpr int ValueTypeCount = 11;

// The order of the bytes of a 32- or 64-bit value in its registers, named for a 32-bit value
// whose most significant byte is A. ABCD: big-endian, the Modbus habit; CDAB: the words
// swapped (for 64 bits: the four words in reverse); BADC: the bytes of each word swapped;
// DCBA: little-endian. On ASCII the byte-swapping orders swap the two characters of a register.
enum THvsWordOrder : uint8_t {
    woABCD = 0,
    woCDAB = 1,
    woBADC = 2,
    woDCBA = 3,
};
constexpr int WordOrderCount = 4;

// The four Modbus tables, for the reference form of addresses.
enum THvsObjectType : uint8_t {
    otCoil = 0,              // 0xxxx
    otDiscreteInput = 1,     // 1xxxx
    otInputRegister = 3,     // 3xxxx
    otHoldingRegister = 4,   // 4xxxx
};

// How addresses are written: the protocol address (0-based), one higher (1-based), or the
// traditional reference (table digit, then the 1-based address in at least four digits).
enum THvsAddressBase : uint8_t {
    abZero = 0,
    abOne = 1,
    abReference = 2,
};

// Registers one value of the type takes (ASCII: 1, one register of two characters).
int ValueRegisters(THvsValueType type);
// "u16", "s16", "hex", "bin", "u32", "s32", "f32", "u64", "s64", "f64", "ascii".
std::string ValueTypeName(THvsValueType type);
// Case-insensitive; false for any other text.
bool ParseValueType(const std::string& text, THvsValueType& type);
// "ABCD", "CDAB", "BADC", "DCBA".
std::string WordOrderName(THvsWordOrder order);
bool ParseWordOrder(const std::string& text, THvsWordOrder& order);

// The value that starts at words[0]; words must hold ValueRegisters(type) registers, else "".
// u16/s16/u32/s32/u64/s64: decimal; hex: four upper-case digits and "h" ("000Ah"); bin: 16
// digits (hex and bin read the register in the order as u16 does: BADC and DCBA swap its bytes); f32/f64: the shortest
// text that reads back to the same bits, "NaN", "inf", "-inf",
// "-0" for negative zero; ascii: the two characters, a byte outside 20h..7Eh as \xHH and the
// backslash as \\.
std::string FormatValue(std::span<const uint16_t> words, THvsValueType type, THvsWordOrder order = woABCD);
// Every whole value of the array, in order (ASCII: one text a register). Registers left over
// at the end that do not make a whole value are not shown.
std::vector<std::string> FormatValues(std::span<const uint16_t> words, THvsValueType type,
                                      THvsWordOrder order = woABCD);
// ASCII text of the whole array, two characters a register, written as FormatValue does.
std::string FormatAsciiText(std::span<const uint16_t> words, THvsWordOrder order = woABCD);

// The registers of one value written as text. False, with words untouched, when the text is no
// value of the type or does not fit it: no clamping, no rounding of integers. Integer types take
// decimal (a sign only on signed types) or a raw bit pattern as hexadecimal (0x1F, 1Fh, $1F)
// within the type's width; hex takes hexadecimal with or without the markers; bin 1..16 binary
// digits; f32/f64 a decimal or exponent number, "nan", "inf", "-inf" (a finite number too large
// for f32 is refused); ascii any text of \xHH, \\ and characters 20h..7Eh, padded with a zero
// byte to whole registers.
// Blanks and tabs around a number are skipped; a NUL, line break or other control character
// anywhere refuses it.
bool ParseValue(const std::string& text, THvsValueType type, THvsWordOrder order, std::vector<uint16_t>& words);
// Several texts, one value each, into one register array; false when any is refused.
bool ParseValues(const std::vector<std::string>& texts, THvsValueType type, THvsWordOrder order,
                 std::vector<uint16_t>& words);

// The address written in the base: "0", "1", "40001", "465536".
std::string FormatAddress(uint16_t address, THvsObjectType table, THvsAddressBase base);
// Reads an address written in base 0 or 1 (decimal or the hexadecimal forms), or a reference of
// the table ("40001" or "400001" for holding register 0). False when it is none or out of range.
bool ParseAddress(const std::string& text, THvsObjectType table, THvsAddressBase base, uint16_t& address);
// True when count items from start stay within the 65536 addresses.
constexpr bool AddressRangeFits(uint32_t start, uint32_t count) { return count > 0 && start + count <= 65536; }
