// Adler-32 checksum (RFC 1950) over a byte stream fed in pieces.
//
// The state is one word owned by the caller: sum B in bits 16-31, sum A in
// bits 0-15, both kept below the modulus 65521.
#pragma once

#include <cstdint>
#include <string>

void Adler32Init(std::uint32_t* state);

// Advances the state over length bytes of data (length 0 or more).
void Adler32Update(std::uint32_t* state, const std::uint8_t* data, std::int32_t length);

// The digest text of the state: eight lowercase hexadecimal digits, sum B
// first. The state is not changed.
std::string Adler32Final(const std::uint32_t* state);
