// The processor features of the native build, as IsProcessorFeaturePresent
// answers them. Until a test sets answers, they are the processor's own (so
// the benchmarks and every other test run what the machine would run);
// a test sets them to steer Adler32Update down each of its paths.
#pragma once

#include <cstddef>
#include <vector>

// The most questions logged while a test sets answers; one more stops the
// program with the reason.
constexpr std::size_t MaxAsked = std::size_t{1} << 20;

struct ProcessorAnswers {
    bool Set = false; // false: ask the processor
    bool Sse2 = false;
    bool Avx2 = false;
    std::vector<unsigned> Asked; // while set: every feature asked for, in order
};

ProcessorAnswers& Processor();
