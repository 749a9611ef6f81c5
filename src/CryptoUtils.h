// Hexadecimal text of integer values, and (TextRoutines.h) the copy and
// length routines that the module uses in place of the C library.
#pragma once

#include "OwnedText.h"
#include "TextRoutines.h"

#include <cstdint>

// The lowest 4 * digits bits of value as that many lowercase hexadecimal
// digits, most significant first, with leading zeros. digits is 1 to 255.
// The cleared record when no storage is to be had for the text.
OwnedText HexString(std::uint8_t digits, std::uint64_t value);
