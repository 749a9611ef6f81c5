// The checksum routines of Adler.h, one table for the tests, the fuzz
// target and the benchmarks: each routine with the instruction set it needs,
// as Adler.h lists them. Adler32Update, which chooses among them, is not in
// the table; each user adds it as it needs it. The bare-metal driver,
// compiled freestanding as the module is, takes the table alone: the rest
// needs a hosted C++ library.
#pragma once

#include "Adler.h"
#include "Platform.h"

#include <cstdint>

using UpdateFn = void (*)(std::uint32_t* state, const std::uint8_t* data, std::int32_t length);

struct ChecksumRoutine {
    const char* Name;
    UpdateFn Update;
    const char* Target; // the instruction set the processor must have, as Adler.h names it; null for none
};

#define CHECKSUM_ROUTINE(name, set, feature) {#name, Adler32Update##name, ADLER32_TARGET_##set},
inline constexpr ChecksumRoutine ChecksumRoutines[] = {{"Portable", Adler32UpdatePortable, nullptr},
#if defined(ADLER32_HAVE_VECTORS)
                                                       ADLER32_VECTOR_ROUTINES(CHECKSUM_ROUTINE)
#endif
};
#undef CHECKSUM_ROUTINE

#if __STDC_HOSTED__
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

// A routine that Adler32Update may choose: its name, its target, and the
// feature it asks the platform for. In the list's order, the widest first.
struct ChosenRoutine {
    const char* Name;
    const char* Target;
    DWORD Feature;
};

inline std::vector<ChosenRoutine> ChosenRoutines()
{
    std::vector<ChosenRoutine> chosen;
#if defined(ADLER32_HAVE_VECTORS)
#define CHOSEN_ROUTINE(name, set, feature)                                                                             \
    if constexpr ((feature) != 0)                                                                                      \
        chosen.push_back({#name, ADLER32_TARGET_##set, feature});
    ADLER32_VECTOR_ROUTINES(CHOSEN_ROUTINE)
#undef CHOSEN_ROUTINE
#endif
    return chosen;
}

// Whether this processor has one feature of a target, asked of the
// processor itself (cpuid), whatever the platform says. A feature this
// table does not know stops the program: a routine is never skipped for a
// name nobody looked up.
inline bool ProcessorHas(std::string_view feature)
{
#if defined(ADLER32_HAVE_VECTORS)
    const struct {
        std::string_view Name;
        bool Has;
    } known[] = {
        {"sse2", __builtin_cpu_supports("sse2") != 0},
        {"sse3", __builtin_cpu_supports("sse3") != 0},
        {"ssse3", __builtin_cpu_supports("ssse3") != 0},
        {"sse4.1", __builtin_cpu_supports("sse4.1") != 0},
        {"sse4.2", __builtin_cpu_supports("sse4.2") != 0},
        {"avx", __builtin_cpu_supports("avx") != 0},
        {"avx2", __builtin_cpu_supports("avx2") != 0},
        {"avx512f", __builtin_cpu_supports("avx512f") != 0},
        {"avx512bw", __builtin_cpu_supports("avx512bw") != 0},
        {"avx512vl", __builtin_cpu_supports("avx512vl") != 0},
        {"avx512vnni", __builtin_cpu_supports("avx512vnni") != 0},
    };
    for (const auto& entry : known)
        if (entry.Name == feature)
            return entry.Has;
#endif
    std::fprintf(stderr, "ChecksumRoutines.h: no answer for the feature '%.*s'\n", static_cast<int>(feature.size()),
                 feature.data());
    std::abort();
}

// Whether this processor runs a routine's target: every one of its
// comma-separated features.
inline bool ProcessorRuns(const char* target)
{
    if (target == nullptr)
        return true;
    std::string_view rest = target;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        if (!ProcessorHas(rest.substr(0, comma)))
            return false;
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
    return true;
}
#endif
