// Hexadecimal text of integer values.
#pragma once

#include <cstdint>
#include <string>

// The lowest 4 * digits bits of value as that many lowercase hexadecimal
// digits, most significant first, with leading zeros. digits is 1 to 255.
std::string HexString(std::uint8_t digits, std::uint64_t value);
