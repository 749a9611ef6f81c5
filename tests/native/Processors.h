// Processors as the system and cpuid describe them to the AVX-512 choice,
// for the processor double: the vendor and the signature (leaves 0 and 1),
// the features of leaf 7 and the state the system saves.
#pragma once

#include "FakeProcessor.h"

#include <cstdint>
#include <cstring>

// What the choice reads. Leaf 7: EBX AVX2 bit 5, AVX512F bit 16, AVX512BW
// bit 30; ECX AVX512-VNNI bit 11. XCR0: x87, SSE, AVX, the opmask and the
// two ZMM parts are bits 0, 1, 2, 5, 6 and 7.
constexpr unsigned Avx2Bit = 1u << 5, Avx512FBit = 1u << 16, Avx512BwBit = 1u << 30, VnniBit = 1u << 11;
constexpr unsigned Avx512Ebx = Avx2Bit | Avx512FBit | Avx512BwBit;
constexpr std::uint64_t ZmmSaved = 0xE7;

struct ProcessorModel {
    const char* Name;
    const char* Vendor; // leaf 0's twelve characters
    unsigned MaxLeaf;   // leaf 0's EAX
    unsigned Signature; // leaf 1's EAX: stepping, model, family, extended model and family
    unsigned Leaf7Ebx;  // leaf 7, subleaf 0
    unsigned Leaf7Ecx;
    bool Xsave;         // the system has XSAVE on
    std::uint64_t Xcr0; // the state it saves
};

// The double's answers for the model, with SSE2 and AVX2 present: leaves 0,
// 1 and 7 (subleaf 0 only) as the model gives them, every other leaf zero.
inline ProcessorAnswers AnswersOf(const ProcessorModel& model)
{
    ProcessorAnswers answers = Answering({PF_XMMI64_INSTRUCTIONS_AVAILABLE, PF_AVX2_INSTRUCTIONS_AVAILABLE});
    if (model.Xsave)
        answers.Present.insert(PF_XSAVE_ENABLED);
    answers.Xcr0 = model.Xcr0;
    CpuidAnswer leaf0{model.MaxLeaf, 0, 0, 0};
    // EBX, EDX, ECX hold the vendor's characters in that order.
    std::memcpy(&leaf0[1], model.Vendor, 4);
    std::memcpy(&leaf0[3], model.Vendor + 4, 4);
    std::memcpy(&leaf0[2], model.Vendor + 8, 4);
    answers.Cpuid[{0, 0}] = leaf0;
    answers.Cpuid[{1, 0}] = {model.Signature, 0, 0, 0};
    if (model.MaxLeaf >= 7)
        answers.Cpuid[{7, 0}] = {0, model.Leaf7Ebx, model.Leaf7Ecx, 0};
    return answers;
}

// clang-format off
inline constexpr ProcessorModel Zen4 =
    {"AMD Zen 4 (family 25, model 17)", "AuthenticAMD", 16, 0x00A10F11, Avx512Ebx, VnniBit, true, ZmmSaved};
inline constexpr ProcessorModel IceLakeClient =
    {"Intel Ice Lake client (model 126)", "GenuineIntel", 27, 0x000706E5, Avx512Ebx, VnniBit, true, ZmmSaved};
// clang-format on
