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

namespace {

// Past the cap the caller is in a loop that does not end.
void Log(std::size_t asked)
{
    if (asked >= MaxAsked) {
        std::fprintf(stderr, "FakeProcessor: more than %zu questions: a loop does not end\n", MaxAsked);
        std::abort();
    }
}

} // namespace

BOOL IsProcessorFeaturePresent(DWORD feature)
{
    ProcessorAnswers& answers = Processor();
    if (answers.Set) {
        Log(answers.Asked.size());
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
        Log(answers.CpuidAsked.size());
        answers.CpuidAsked.emplace_back(leaf, subleaf);
        const auto found = answers.Cpuid.find({leaf, subleaf});
        const CpuidAnswer answer = found != answers.Cpuid.end() ? found->second : CpuidAnswer{};
        for (std::size_t i = 0; i < answer.size(); ++i)
            registers[i] = answer[i];
        return;
    }
    __cpuid_count(leaf, subleaf, registers[0], registers[1], registers[2], registers[3]);
}

std::uint64_t ProcessorXcr0()
{
    ProcessorAnswers& answers = Processor();
    if (answers.Set) {
        ++answers.Xgetbvs;
        return answers.Xcr0;
    }
    std::uint32_t low = 0, high = 0;
    asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (static_cast<std::uint64_t>(high) << 32) | low;
}
