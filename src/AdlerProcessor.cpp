// The checksum's processor policy: which routine a file pass may use beyond
// what Adler32Update chooses on every call, asked of the processor itself
// (cpuid and xgetbv) and of the system. Part of the checksum unit (Adler.h
// declares it); the routines are Adler.cpp's.
//
// Compiled once more inside a namespace by the emulated copy
// (tests/common/EmulatedCore.cpp): a header included here must be read
// there first, before the namespace (tools/lint checks it).
#include "Adler.h"

#include "Platform.h"

#include <cstdint>

namespace {

// The Intel processors that lower their clock for a while after 512-bit
// vectors are used, which slows the host's own code around a digest too:
// family 6, models 85 (Skylake-SP, Cascade Lake, Cooper Lake), 106 and 108
// (Ice Lake server), 126 (Ice Lake client), 140 and 141 (Tiger Lake). The
// list is libdeflate's (allow_512bit_vectors in lib/x86/cpu_features.c).
// signature is cpuid leaf 1's EAX, whose model has four more bits in bits
// 16 to 19 for families 6 and 15.
constexpr bool SlowedByWideVectors(unsigned signature)
{
    const unsigned family = (signature >> 8) & 0xF;
    const unsigned model = ((signature >> 4) & 0xF) | ((signature >> 12) & 0xF0);
    if (family != 6)
        return false;
    switch (model) {
    case 85:
    case 106:
    case 108:
    case 126:
    case 140:
    case 141: return true;
    default: return false;
    }
}

} // namespace

// A pass at least this long asks the processor, once, whether it may use
// the AVX-512 routine. In a virtual machine each cpuid is trapped, a few
// microseconds each, and an Intel processor is asked three times (leaves 0,
// 7 and 1); the routine gains more than that over AVX2 from 2 MiB on every
// machine measured (docs/performance.md, "The code's shape, as measured").
constexpr std::uint64_t WidePassLength = std::uint64_t{2} << 20;

// Asked once per long file pass: the system's XSAVE first (xgetbv exists
// only where it is on), then which state it saves, then the processor's
// features (cpuid leaves 0 and 7), and on an Intel processor its model
// (leaf 1). Each cpuid is a few microseconds in a virtual machine, so leaf 1
// is asked only where it can change the answer. Whatever is hidden or
// missing leaves the pass to Adler32Update.
Adler32Routine Adler32RoutineForPass(std::uint64_t length)
{
#if defined(ADLER32_HAVE_VECTORS)
    if (length < WidePassLength)
        return Adler32Routine::ChosenPerCall;
    // SSE, AVX, the opmask registers and the two ZMM parts: bits 1, 2, 5, 6, 7.
    constexpr std::uint64_t ZmmState = 0xE6;
    // Leaf 7, EBX: AVX2 (the routine's 256-bit steps are AVX2's), AVX512F
    // and AVX512BW; ECX: AVX512-VNNI.
    constexpr unsigned Avx2 = 1u << 5, Avx512F = 1u << 16, Avx512Bw = 1u << 30;
    constexpr unsigned Avx512Vnni = 1u << 11;
    // "GenuineIntel", as leaf 0 gives it in EBX, EDX and ECX.
    constexpr unsigned Genu = 0x756E6547, InteI = 0x49656E69, Ntel = 0x6C65746E;
    if (IsProcessorFeaturePresent(PF_XSAVE_ENABLED) == 0 || (ProcessorXcr0() & ZmmState) != ZmmState)
        return Adler32Routine::ChosenPerCall;
    unsigned vendor[4] = {};
    ProcessorCpuid(0, 0, vendor);
    if (vendor[0] < 7)
        return Adler32Routine::ChosenPerCall;
    unsigned features[4] = {};
    ProcessorCpuid(7, 0, features);
    constexpr unsigned Ebx = Avx2 | Avx512F | Avx512Bw;
    if ((features[1] & Ebx) != Ebx || (features[2] & Avx512Vnni) == 0)
        return Adler32Routine::ChosenPerCall;
    if (vendor[1] == Genu && vendor[3] == InteI && vendor[2] == Ntel) {
        unsigned signature[4] = {};
        ProcessorCpuid(1, 0, signature);
        if (SlowedByWideVectors(signature[0]))
            return Adler32Routine::ChosenPerCall;
    }
    return Adler32Routine::Avx512Vnni;
#else
    (void)length;
    return Adler32Routine::ChosenPerCall;
#endif
}
