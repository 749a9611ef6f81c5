#include "FakeProcessor.h"

#include "Platform.h"

#include <cpuid.h>
#include <cstdio>
#include <cstdlib>

ProcessorAnswers& Processor()
{
    static ProcessorAnswers answers;
    return answers;
}

BOOL IsProcessorFeaturePresent(DWORD feature)
{
    ProcessorAnswers& answers = Processor();
    if (answers.Set) {
        // Past the cap the caller is in a loop that does not end.
        if (answers.Asked.size() >= MaxAsked) {
            std::fprintf(stderr, "FakeProcessor: more than %zu questions: a loop does not end\n", MaxAsked);
            std::abort();
        }
        answers.Asked.push_back(feature);
    }
    switch (feature) {
    case PF_XMMI64_INSTRUCTIONS_AVAILABLE: return answers.Set ? answers.Sse2 : __builtin_cpu_supports("sse2") != 0;
    case PF_AVX2_INSTRUCTIONS_AVAILABLE: return answers.Set ? answers.Avx2 : __builtin_cpu_supports("avx2") != 0;
    case PF_XSAVE_ENABLED: {
        if (answers.Set)
            return answers.Xsave;
        unsigned a = 0, b = 0, c = 0, d = 0;
        return __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & bit_OSXSAVE) != 0;
    }
    default: return 0; // as Windows answers for a feature it does not know
    }
}

void ProcessorCpuid(unsigned leaf, unsigned subleaf, unsigned registers[4])
{
    ProcessorAnswers& answers = Processor();
    if (answers.Set) {
        ++answers.Cpuids;
        registers[0] = leaf == 0 ? answers.MaxLeaf : 0;
        registers[1] = leaf == 7 ? answers.Leaf7Ebx : 0;
        registers[2] = leaf == 7 ? answers.Leaf7Ecx : 0;
        registers[3] = 0;
        return;
    }
    __cpuid_count(leaf, subleaf, registers[0], registers[1], registers[2], registers[3]);
}

std::uint64_t ProcessorXcr0()
{
    ProcessorAnswers& answers = Processor();
    if (answers.Set) {
        ++answers.Cpuids;
        return answers.Xcr0;
    }
    std::uint32_t low = 0, high = 0;
    asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (static_cast<std::uint64_t>(high) << 32) | low;
}
