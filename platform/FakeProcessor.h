// The processor features of the native build, as IsProcessorFeaturePresent,
// cpuid and xgetbv answer them. Until a test sets answers, they are the
// processor's own (so the benchmarks and every other test run what the
// machine would run); a test sets them to steer Adler32Update and the
// choice of the AVX-512 routines down each of their paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The most questions logged while a test sets answers; one more stops the
// program with the reason.
constexpr std::size_t MaxAsked = std::size_t{1} << 20;

struct ProcessorAnswers {
    bool Set = false; // false: ask the processor
    bool Sse2 = false;
    bool Avx2 = false;
    bool Xsave = false;          // feature 17: the system has XSAVE on
    std::uint64_t Xcr0 = 0;      // what xgetbv gives
    unsigned MaxLeaf = 0;        // cpuid leaf 0, EAX
    unsigned Leaf7Ebx = 0;       // cpuid leaf 7, EBX: AVX512F bit 16, AVX512BW bit 30
    unsigned Leaf7Ecx = 0;       // cpuid leaf 7, ECX: AVX512-VNNI bit 11
    std::vector<unsigned> Asked; // while set: every feature asked for, in order
    int Cpuids = 0;              // while set: how many cpuid and xgetbv questions
};

ProcessorAnswers& Processor();

// Answers set by a test: SSE2 and AVX2 as given, and no AVX-512 (no XSAVE),
// unless the test sets more.
inline ProcessorAnswers Answering(bool sse2, bool avx2)
{
    ProcessorAnswers answers;
    answers.Set = true;
    answers.Sse2 = sse2;
    answers.Avx2 = avx2;
    return answers;
}
