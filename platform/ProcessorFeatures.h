// How Windows answers IsProcessorFeaturePresent, from what cpuid and the
// system say: every feature of Platform.h's list (PLATFORM_FEATURES) by its
// cpuid bit and the register state the system must save for it. The one
// answer of the processor doubles: the native build's, where a test has not
// set answers of its own, and the bare-metal driver's kernel32. A feature
// the list does not know is answered FALSE, as Windows answers one it does
// not know.
#pragma once

#include "Platform.h"

#include <cstdint>

// What the processor and the system say.
struct ProcessorFacts {
    std::uint32_t Leaf1[4]; // cpuid leaf 1: EAX, EBX, ECX, EDX
    std::uint32_t Leaf7[4]; // leaf 7, subleaf 0: zeros where the processor has no leaf 7
    bool SseSaved;          // the system saves SSE's registers (CR4.OSFXSR)
    bool XsaveOn;           // the system has XSAVE on (CR4.OSXSAVE)
    std::uint64_t Xcr0;     // the state XSAVE saves, where it is on
};

namespace ProcessorFeature {
enum Word { Eax, Ebx, Ecx, Edx };
enum State { None, Sse, Avx };
} // namespace ProcessorFeature

inline BOOL FeaturePresent(DWORD feature, const ProcessorFacts& facts)
{
    using namespace ProcessorFeature;
    // x87, SSE and AVX: the state AVX's instructions need saved.
    constexpr std::uint64_t AvxState = 0x7;
    const auto saved = [&facts](State state) {
        switch (state) {
        case None: return true;
        case Sse: return facts.SseSaved;
        case Avx: return facts.XsaveOn && (facts.Xcr0 & AvxState) == AvxState;
        }
        return false;
    };
#define PLATFORM_ANSWER(name, number, leaf, word, bit, state)                                                          \
    if (feature == (number))                                                                                           \
        return (((leaf) == 1 ? facts.Leaf1 : facts.Leaf7)[word] >> (bit) & 1u) != 0 && saved(state) ? 1 : 0;
    PLATFORM_FEATURES(PLATFORM_ANSWER)
#undef PLATFORM_ANSWER
    return 0;
}
