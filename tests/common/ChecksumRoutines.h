// The checksum routines of Adler.h, one table for the tests, the fuzz
// target and the benchmarks: each routine with the instruction set it needs.
// Adler32Update, which chooses among them, is not in the table; each user
// adds it as it needs it.
#pragma once

#include "Adler.h"

#include <cstdint>

using UpdateFn = void (*)(std::uint32_t* state, const std::uint8_t* data, std::int32_t length);

enum class InstructionSet { Any, Sse2, Avx2, Avx512Vnni };

struct ChecksumRoutine {
    const char* Name;
    UpdateFn Update;
    InstructionSet Needs;
};

inline constexpr ChecksumRoutine ChecksumRoutines[] = {
    {"Portable", Adler32UpdatePortable, InstructionSet::Any},
#if defined(ADLER32_HAVE_VECTORS)
    {"Sse2", Adler32UpdateSse2, InstructionSet::Sse2},
    {"Avx2", Adler32UpdateAvx2, InstructionSet::Avx2},
    {"Avx512Vnni", Adler32UpdateAvx512Vnni, InstructionSet::Avx512Vnni},
#endif
};

// Whether this processor runs the instruction set, asked of the processor
// itself (cpuid), whatever the platform says.
inline bool ProcessorRuns(InstructionSet set)
{
    switch (set) {
#if defined(ADLER32_HAVE_VECTORS)
    case InstructionSet::Sse2: return __builtin_cpu_supports("sse2") != 0;
    case InstructionSet::Avx2: return __builtin_cpu_supports("avx2") != 0;
    case InstructionSet::Avx512Vnni:
        return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
               __builtin_cpu_supports("avx512vnni") != 0;
#else
    case InstructionSet::Sse2:
    case InstructionSet::Avx2:
    case InstructionSet::Avx512Vnni: return false;
#endif
    case InstructionSet::Any: return true;
    }
    return false;
}
