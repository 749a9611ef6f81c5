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

// The routine a file pass feeds its blocks to: Adler32Update, which chooses
// a routine on every call by asking the platform, or the AVX-512 routine,
// which only a question to the processor itself can allow (cpuid and
// xgetbv, a few microseconds in a virtual machine). Chosen once per pass,
// by its length, and kept for that pass alone.
enum class Adler32Routine : std::uint8_t { ChosenPerCall, Avx512Vnni };

// The routine for a pass of length bytes. Only a pass long enough to gain
// from the AVX-512 routine asks for it: the system must have XSAVE on and
// save the opmask and every ZMM register, and the processor must have AVX2,
// AVX512F, AVX512BW and AVX512-VNNI and not be one of the Intel models that
// 512-bit vectors slow down. Anything hidden or missing gives ChosenPerCall.
// Nothing is kept: each pass asks anew.
Adler32Routine Adler32RoutineForPass(std::uint64_t length);

// The routine given: Adler32Update, or the AVX-512 routine.
void Adler32UpdateWith(Adler32Routine routine, std::uint32_t* state, const std::uint8_t* data, std::int32_t length);

// The routines Adler32Update and Adler32UpdateWith choose from, each exposed
// so that it can be tested and measured. The portable one runs anywhere;
// each vector routine is compiled for its own instruction set, and may be
// called only where the processor has that set. Adler32Update asks the
// platform which to use on every call.
void Adler32UpdatePortable(std::uint32_t* state, const std::uint8_t* data, std::int32_t length);
#if defined(__i386__) || defined(__x86_64__)
#define ADLER32_HAVE_VECTORS 1

// The instruction sets of the vector routines, each by the target the
// compilers know it by.
#define ADLER32_TARGET_SSE2 "sse2"
#define ADLER32_TARGET_AVX2 "avx2"
#define ADLER32_TARGET_AVX512VNNI "avx512f,avx512bw,avx512vnni"

// The vector routines, a line each, the widest first: the routine
// Adler32Update<name>; the instruction set (above) that it is compiled for,
// that the processor must have, and whose allow-list in
// module/instruction_sets.py holds its machine code; and the feature that
// Adler32Update asks the platform for before it calls the routine (a line
// of Platform.h's PLATFORM_FEATURES), or 0 for one that only a long pass
// chooses (Adler32RoutineForPass, from the processor's own answers). What names
// a routine elsewhere follows from these lines: the declarations below,
// Adler32Update's choice, the tests' tables of routines and of the
// platform's answers, the bare-metal runs' expectations, and the module
// file's check and its table, which module/module_contract.py reads off
// them.
#define ADLER32_VECTOR_ROUTINES(ROUTINE)                                                                               \
    ROUTINE(Avx512Vnni, AVX512VNNI, 0)                                                                                 \
    ROUTINE(Avx2, AVX2, PF_AVX2_INSTRUCTIONS_AVAILABLE)                                                                \
    ROUTINE(Sse2, SSE2, PF_XMMI64_INSTRUCTIONS_AVAILABLE)

#define ADLER32_DECLARE_ROUTINE(name, set, feature)                                                                    \
    void Adler32Update##name(std::uint32_t* state, const std::uint8_t* data, std::int32_t length);
ADLER32_VECTOR_ROUTINES(ADLER32_DECLARE_ROUTINE)
#endif
