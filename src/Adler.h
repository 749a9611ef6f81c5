// Adler-32 checksum (RFC 1950) over a byte stream fed in pieces.
//
// The state is one word owned by the caller: sum B in bits 16-31, sum A in
// bits 0-15, both kept below the modulus 65521.
#pragma once

#include "OwnedText.h"

#include <cstdint>

// Every digest text is this many hexadecimal digits.
constexpr std::uint8_t Adler32DigestLength = 8;

void Adler32Init(std::uint32_t* state);

// Advances the state over length bytes of data (length 0 or more). After
// every call the state is exactly the one the byte-by-byte definition gives,
// however the input is split. The data may have any address.
void Adler32Update(std::uint32_t* state, const std::uint8_t* data, std::int32_t length);

// The digest text of the state: eight lowercase hexadecimal digits, sum B
// first; the cleared record when no storage is to be had for it. The state
// is not changed.
OwnedText Adler32Final(const std::uint32_t* state);

// The routines Adler32Update chooses from, each exposed so that it can be
// tested and measured. The portable one runs anywhere. On x86 there are
// also an SSE2 and an AVX2 one, each compiled for its own instruction set:
// call one only where the processor has that set. Adler32Update asks the
// platform which to use on every call.
void Adler32UpdatePortable(std::uint32_t* state, const std::uint8_t* data, std::int32_t length);
#if defined(__i386__) || defined(__x86_64__)
#define ADLER32_HAVE_VECTORS 1
void Adler32UpdateSse2(std::uint32_t* state, const std::uint8_t* data, std::int32_t length);
void Adler32UpdateAvx2(std::uint32_t* state, const std::uint8_t* data, std::int32_t length);
#endif
