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

// What a long file pass may use beyond what Adler32Update chooses: the
// AVX-512 routine, which only a question to the processor itself can allow
// (cpuid and xgetbv, a few microseconds in a virtual machine), so it is
// asked once per pass, and only for a pass long enough to gain from it.
enum class Adler32Wide : std::uint8_t { None, Avx512Vnni };

// The widest routine the processor and the system allow: the system must
// have XSAVE on and save the opmask and every ZMM register, and the
// processor must have AVX2, AVX512F, AVX512BW and AVX512-VNNI and not be
// one of the Intel models that 512-bit vectors slow down. Anything hidden
// or missing gives None. Nothing is kept: each caller asks anew.
Adler32Wide Adler32WideChoice();

// Adler32Update, or the wide routine chosen; the caller has asked
// Adler32WideChoice for it.
void Adler32UpdateWith(Adler32Wide wide, std::uint32_t* state, const std::uint8_t* data, std::int32_t length);

// The routines Adler32Update and Adler32UpdateWith choose from, each exposed
// so that it can be tested and measured. The portable one runs anywhere. On
// x86 there are also an SSE2, an AVX2 and an AVX-512 one, each compiled
// for its own instruction set: call one only where the processor has that
// set. Adler32Update asks the platform which to use on every call.
void Adler32UpdatePortable(std::uint32_t* state, const std::uint8_t* data, std::int32_t length);
#if defined(__i386__) || defined(__x86_64__)
#define ADLER32_HAVE_VECTORS 1
void Adler32UpdateSse2(std::uint32_t* state, const std::uint8_t* data, std::int32_t length);
void Adler32UpdateAvx2(std::uint32_t* state, const std::uint8_t* data, std::int32_t length);
void Adler32UpdateAvx512Vnni(std::uint32_t* state, const std::uint8_t* data, std::int32_t length);
#endif
