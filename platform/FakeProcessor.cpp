#include "FakeProcessor.h"

#include "Platform.h"
#include "ProcessorFeatures.h"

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
    if (answers.Set)
        return answers.Present.count(feature) != 0 ? 1 : 0;
    // This processor, as Windows would answer for it. The system saves SSE's
    // registers for every process (Linux, on any processor with them).
    ProcessorFacts facts{};
    unsigned* leaf1 = facts.Leaf1;
    __get_cpuid(1, &leaf1[0], &leaf1[1], &leaf1[2], &leaf1[3]);
    if (__get_cpuid_max(0, nullptr) >= 7)
        __cpuid_count(7, 0, facts.Leaf7[0], facts.Leaf7[1], facts.Leaf7[2], facts.Leaf7[3]);
    facts.SseSaved = true;
    facts.XsaveOn = (leaf1[2] & bit_OSXSAVE) != 0;
    if (facts.XsaveOn) {
        std::uint32_t low = 0, high = 0;
        asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        facts.Xcr0 = (static_cast<std::uint64_t>(high) << 32) | low;
    }
    return FeaturePresent(feature, facts);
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
