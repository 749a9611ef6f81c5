#include "FakeProcessor.h"

#include "Platform.h"

ProcessorAnswers& Processor()
{
    static ProcessorAnswers answers;
    return answers;
}

bool ProcessorHasSse2()
{
    return __builtin_cpu_supports("sse2") != 0;
}

bool ProcessorHasAvx2()
{
    return __builtin_cpu_supports("avx2") != 0;
}

BOOL IsProcessorFeaturePresent(DWORD feature)
{
    ProcessorAnswers& answers = Processor();
    if (answers.Set)
        answers.Asked.push_back(feature);
    switch (feature) {
    case PF_XMMI64_INSTRUCTIONS_AVAILABLE: return answers.Set ? answers.Sse2 : ProcessorHasSse2();
    case PF_AVX2_INSTRUCTIONS_AVAILABLE: return answers.Set ? answers.Avx2 : ProcessorHasAvx2();
    default: return 0; // as Windows answers for a feature it does not know
    }
}
