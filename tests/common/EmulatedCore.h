// The checksum and the front end, src/Adler.cpp and src/CryptoAPI.cpp,
// compiled once more with the vector routines on SIMDe, portable C++ forms
// of the intrinsics (EmulatedCore.cpp), so that every machine runs their
// arithmetic, and the file pass that chooses the AVX-512 routine, whatever
// its processor has. Native builds only.
//
// What the emulation shows: each routine's sums, weights, run lengths, fold
// and tail, as its text computes them, on every checksum case, as 64-bit and
// as 32-bit code; and a long pass that chose the AVX-512 routine, with every
// question it asks. What it cannot show: the machine code that the module's
// compilers make of that text (an instruction the processor lacks, a
// register the routine may not use, a missing vzeroupper), or what the
// processor itself does (an aligned load of unaligned data faults there,
// and not here). The bare-metal tests run the real objects for those.
#pragma once

#include "ChecksumRoutines.h"
#include "CryptoAPI.h"
#include "OwnedText.h"

#include <cstdint>

#if defined(ADLER32_HAVE_VECTORS)

namespace Emulated {
ADLER32_VECTOR_ROUTINES(ADLER32_DECLARE_ROUTINE)
// HashFile on the emulated routines, over the platform double.
HashStatus HashFile(std::int32_t algorithm, const char* fileName, OwnedText& digest);
} // namespace Emulated

// Each runs on any processor.
#define EMULATED_ROUTINE(name, set, feature) {"Emulated" #name, Emulated::Adler32Update##name, nullptr},
inline constexpr ChecksumRoutine EmulatedRoutines[] = {ADLER32_VECTOR_ROUTINES(EMULATED_ROUTINE)};
#undef EMULATED_ROUTINE

#endif
