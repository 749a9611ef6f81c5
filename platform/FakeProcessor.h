// The processor features of the native build, as IsProcessorFeaturePresent,
// cpuid and xgetbv answer them. Until a test sets answers, they are the
// processor's own (so the benchmarks and every other test run what the
// machine would run); a test sets them to steer Adler32Update and the
// choice of the AVX-512 routine down each of their paths, and reads back
// every question in the order it was put.
#pragma once

#include "Platform.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <set>
#include <utility>
#include <vector>

// The most questions logged while a test sets answers; one more stops the
// program with the reason.
constexpr std::size_t MaxAsked = std::size_t{1} << 20;

// A cpuid question: its leaf and subleaf.
using CpuidLeaf = std::pair<unsigned, unsigned>;
// Its answer: EAX, EBX, ECX, EDX.
using CpuidAnswer = std::array<unsigned, 4>;

struct ProcessorAnswers {
    bool Set = false; // false: ask the processor
    // The features IsProcessorFeaturePresent answers TRUE (PF_XSAVE_ENABLED:
    // the system has XSAVE on); any other is answered FALSE.
    std::set<DWORD> Present;
    std::uint64_t Xcr0 = 0; // what xgetbv gives
    // cpuid's answers by leaf and subleaf; a question not listed is answered
    // with zeros.
    std::map<CpuidLeaf, CpuidAnswer> Cpuid;
    // While set: every feature asked for, every cpuid asked, and how often
    // xgetbv was asked, in order.
    std::vector<unsigned> Asked;
    std::vector<CpuidLeaf> CpuidAsked;
    int Xgetbvs = 0;
};

ProcessorAnswers& Processor();

// Answers set by a test: the features given present, every other absent
// (so no XSAVE, and no AVX-512), unless the test sets more.
inline ProcessorAnswers Answering(std::initializer_list<DWORD> present)
{
    ProcessorAnswers answers;
    answers.Set = true;
    answers.Present = present;
    return answers;
}
