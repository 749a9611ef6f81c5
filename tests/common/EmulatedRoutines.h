// The vector routines of src/Adler.cpp compiled once more on SIMDe, portable
// C++ forms of the intrinsics (EmulatedRoutines.cpp), so that every machine
// runs their arithmetic, whatever its processor has. Native builds only.
//
// What the emulation shows: each routine's sums, weights, run lengths, fold
// and tail, as its text computes them, on every checksum case, as 64-bit and
// as 32-bit code. What it cannot show: the machine code that the module's
// compilers make of that text (an instruction the processor lacks, a
// register the routine may not use, a missing vzeroupper), or what the
// processor itself does (an aligned load of unaligned data faults there,
// and not here). The bare-metal tests run the real objects for those.
#pragma once

#include "ChecksumRoutines.h"

#include <cstdint>

#if defined(ADLER32_HAVE_VECTORS)

namespace Emulated {
void Adler32UpdateSse2(std::uint32_t* state, const std::uint8_t* data, std::int32_t length);
void Adler32UpdateAvx2(std::uint32_t* state, const std::uint8_t* data, std::int32_t length);
void Adler32UpdateAvx512(std::uint32_t* state, const std::uint8_t* data, std::int32_t length);
void Adler32UpdateAvx512Vnni(std::uint32_t* state, const std::uint8_t* data, std::int32_t length);
} // namespace Emulated

// Each runs on any processor.
inline constexpr ChecksumRoutine EmulatedRoutines[] = {
    {"EmulatedSse2", Emulated::Adler32UpdateSse2, InstructionSet::Any},
    {"EmulatedAvx2", Emulated::Adler32UpdateAvx2, InstructionSet::Any},
    {"EmulatedAvx512", Emulated::Adler32UpdateAvx512, InstructionSet::Any},
    {"EmulatedAvx512Vnni", Emulated::Adler32UpdateAvx512Vnni, InstructionSet::Any},
};

#endif
