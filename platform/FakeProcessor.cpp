#include "FakeProcessor.h"

#include "Platform.h"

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
    default: return 0; // as Windows answers for a feature it does not know
    }
}
