// The checksum routines and the digest text, against known vectors and zlib.
#include "Adler.h"
#include "ChecksumRoutines.h"
#include "CryptoUtils.h"
#include "EmulatedCore.h"
#include "FakeProcessor.h"
#include "Platform.h"
#include "Processors.h"
#include "TestData.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> Bytes(std::size_t count, std::uint8_t value)
{
    return std::vector<std::uint8_t>(count, value);
}

std::vector<std::uint8_t> Concat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b)
{
    for (std::uint8_t byte : b) // (insert trips a false -Warray-bounds in GCC 12)
        a.push_back(byte);
    return a;
}

// Feeds data in pieces of the given sizes (the rest as a last piece).
std::string Digest(const std::vector<std::uint8_t>& data, const std::vector<std::size_t>& pieces = {})
{
    std::uint32_t state = 0xDEADBEEF;
    Adler32Init(&state);
    std::size_t at = 0;
    for (std::size_t piece : pieces) {
        Adler32Update(&state, data.data() + at, static_cast<std::int32_t>(piece));
        at += piece;
    }
    Adler32Update(&state, data.data() + at, static_cast<std::int32_t>(data.size() - at));
    return TakeText(Adler32Final(&state));
}

} // namespace

TEST(Adler, KnownVectors)
{
    const std::vector<std::uint8_t> abc = {'a', 'b', 'c'};
    struct Case {
        const char* Name;
        std::vector<std::uint8_t> Data;
        std::vector<std::size_t> Pieces;
        const char* Expected;
    } const cases[] = {
        {"no bytes", {}, {}, "00000001"},
        {"abc whole", abc, {}, "024d0127"},
        {"abc as a, bc", abc, {1}, "024d0127"},
        {"abc with empty pieces", abc, {0, 1, 0, 2}, "024d0127"},
        // 1 + 256*255 + 240 = 65521: sum A reaches the modulus exactly.
        {"sum A reaches 65521", Concat(Bytes(256, 255), Bytes(1, 240)), {}, "08000000"},
        {"4096 x 0xff", Bytes(4096, 255), {}, "8161f0e2"},
        {"one zero byte: leading zeros", Bytes(1, 0), {}, "00010001"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Digest(c.Data, c.Pieces), c.Expected) << c.Name;
}

TEST(Adler, FinalLeavesStateAndZeroLengthChangesNothing)
{
    std::uint32_t state = 0;
    Adler32Init(&state);
    const std::uint8_t data[] = {'a', 'b', 'c'};
    Adler32Update(&state, data, 3);
    const std::uint32_t before = state;
    Adler32Update(&state, data, 0);
    EXPECT_EQ(state, before);
    EXPECT_EQ(TakeText(Adler32Final(&state)), "024d0127");
    EXPECT_EQ(state, before);
}

// The routine is chosen afresh on every call: nothing is remembered, and
// the features are asked widest first (Adler.h's list), each only when no
// wider one is there. (That each answer leads to a routine that gives the
// right sums is the checksum suite's.) The cases follow from the list: each
// routine's feature the widest answered, and none.
TEST(Adler, AsksThePlatformOnEveryCall)
{
    const std::vector<ChosenRoutine> routines = ChosenRoutines();
    const auto data = Bytes(100, 0x5a);
    for (std::size_t widest = 0; widest <= routines.size(); ++widest) {
        const std::string told = widest < routines.size() ? routines[widest].Name : "none";
        if (widest < routines.size() && !ProcessorRuns(routines[widest].Target))
            continue; // the checksum suite says so when it skips the routine
        ProcessorAnswers answers = Answering({});
        std::vector<unsigned> askedPerCall;
        for (std::size_t i = 0; i < routines.size(); ++i) {
            if (i >= widest)
                answers.Present.insert(routines[i].Feature);
            if (i <= widest)
                askedPerCall.push_back(routines[i].Feature);
        }
        Processor() = answers;
        std::uint32_t state = 1;
        Adler32Update(&state, data.data(), static_cast<std::int32_t>(data.size()));
        Adler32Update(&state, data.data(), static_cast<std::int32_t>(data.size()));
        OwnedText digest = Adler32Final(&state);
        std::vector<unsigned> twice = askedPerCall;
        twice.insert(twice.end(), askedPerCall.begin(), askedPerCall.end());
        EXPECT_EQ(Processor().Asked, twice) << told;
        EXPECT_EQ(std::string(digest.Data), ZlibDigest(Concat(data, data))) << told;
        TextRelease(digest);
    }
    Processor() = {};
}

// The choice of a long pass, on real processors and on every answer that
// should refuse the AVX-512 routine: XSAVE is asked of the system first, and
// without it the processor is not asked at all; then the state the system
// saves (xgetbv), then cpuid leaf 0 and leaf 7 (subleaf 0), and leaf 1, the
// model, only of an Intel processor that has every feature. Each question,
// and its order, is held to the list. A shorter pass asks nothing.
TEST(Adler, ChoosesTheWideRoutineOnlyWhereEverythingAllowsIt)
{
    constexpr CpuidLeaf L0{0, 0}, L1{1, 0}, L7{7, 0};
    // The shortest pass that asks for the AVX-512 routine.
    constexpr std::uint64_t LongPass = std::uint64_t{2} << 20;
    struct Case {
        ProcessorModel Model;
        Adler32Routine Chosen;
        int Xgetbvs;
        std::vector<CpuidLeaf> Cpuids;
    };
    // clang-format off
    const Case cases[] = {
        {Zen4, Adler32Routine::Avx512Vnni, 1, {L0, L7}},
        {{"AMD Zen 5 (family 26, model 68)", "AuthenticAMD", 16, 0x00B40F40, Avx512Ebx, VnniBit, true, ZmmSaved},
         Adler32Routine::Avx512Vnni, 1, {L0, L7}},
        {{"AMD Zen 3: no AVX-512", "AuthenticAMD", 16, 0x00A00F11, Avx2Bit, 0, true, 0x7}, Adler32Routine::ChosenPerCall, 1, {}},
        {{"Intel Sapphire Rapids (model 143)", "GenuineIntel", 32, 0x000806F8, Avx512Ebx, VnniBit, true, ZmmSaved},
         Adler32Routine::Avx512Vnni, 1, {L0, L7, L1}},
        {{"Intel Rocket Lake (model 167)", "GenuineIntel", 27, 0x000A0671, Avx512Ebx, VnniBit, true, ZmmSaved},
         Adler32Routine::Avx512Vnni, 1, {L0, L7, L1}},
        // Where 512-bit vectors lower the clock (libdeflate's list).
        {{"Intel Cascade Lake (model 85)", "GenuineIntel", 22, 0x00050657, Avx512Ebx, VnniBit, true, ZmmSaved},
         Adler32Routine::ChosenPerCall, 1, {L0, L7, L1}},
        {{"Intel Ice Lake server (model 106)", "GenuineIntel", 27, 0x000606A6, Avx512Ebx, VnniBit, true, ZmmSaved},
         Adler32Routine::ChosenPerCall, 1, {L0, L7, L1}},
        {{"Intel Ice Lake server (model 108)", "GenuineIntel", 27, 0x000606C1, Avx512Ebx, VnniBit, true, ZmmSaved},
         Adler32Routine::ChosenPerCall, 1, {L0, L7, L1}},
        {IceLakeClient, Adler32Routine::ChosenPerCall, 1, {L0, L7, L1}},
        {{"Intel Tiger Lake (model 140)", "GenuineIntel", 27, 0x000806C1, Avx512Ebx, VnniBit, true, ZmmSaved},
         Adler32Routine::ChosenPerCall, 1, {L0, L7, L1}},
        {{"Intel Tiger Lake (model 141)", "GenuineIntel", 27, 0x000806D1, Avx512Ebx, VnniBit, true, ZmmSaved},
         Adler32Routine::ChosenPerCall, 1, {L0, L7, L1}},
        // The model's four high bits count: model 85 with other high bits is
        // another processor, and only family 6 is refused.
        {{"Intel family 6, model 101", "GenuineIntel", 27, 0x00060655, Avx512Ebx, VnniBit, true, ZmmSaved},
         Adler32Routine::Avx512Vnni, 1, {L0, L7, L1}},
        {{"Intel family 15, model 85", "GenuineIntel", 27, 0x00050F55, Avx512Ebx, VnniBit, true, ZmmSaved},
         Adler32Routine::Avx512Vnni, 1, {L0, L7, L1}},
        // Features missing: no model is asked.
        {{"Intel Cannon Lake (model 102): no VNNI", "GenuineIntel", 21, 0x00060663, Avx512Ebx, 0, true, ZmmSaved},
         Adler32Routine::ChosenPerCall, 1, {L0, L7}},
        {{"VNNI without AVX2", "AuthenticAMD", 16, 0x00A10F11, Avx512FBit | Avx512BwBit, VnniBit, true, ZmmSaved},
         Adler32Routine::ChosenPerCall, 1, {L0, L7}},
        {{"BW and VNNI without F", "AuthenticAMD", 16, 0x00A10F11, Avx2Bit | Avx512BwBit, VnniBit, true, ZmmSaved},
         Adler32Routine::ChosenPerCall, 1, {L0, L7}},
        {{"F and VNNI without BW", "AuthenticAMD", 16, 0x00A10F11, Avx2Bit | Avx512FBit, VnniBit, true, ZmmSaved},
         Adler32Routine::ChosenPerCall, 1, {L0, L7}},
        {{"no leaf 7", "AuthenticAMD", 6, 0x00A10F11, Avx512Ebx, VnniBit, true, ZmmSaved}, Adler32Routine::ChosenPerCall, 1, {L0}},
        // The system.
        {{"no XSAVE", "AuthenticAMD", 16, 0x00A10F11, Avx512Ebx, VnniBit, false, ZmmSaved}, Adler32Routine::ChosenPerCall, 0, {}},
        {{"ZMM state not saved", "AuthenticAMD", 16, 0x00A10F11, Avx512Ebx, VnniBit, true, 0x7},
         Adler32Routine::ChosenPerCall, 1, {}},
        {{"opmask not saved", "AuthenticAMD", 16, 0x00A10F11, Avx512Ebx, VnniBit, true, ZmmSaved & ~0x20ull},
         Adler32Routine::ChosenPerCall, 1, {}},
        {{"upper ZMM registers not saved", "AuthenticAMD", 16, 0x00A10F11, Avx512Ebx, VnniBit, true,
          ZmmSaved & ~0x80ull}, Adler32Routine::ChosenPerCall, 1, {}},
        {{"more state saved too", "AuthenticAMD", 16, 0x00A10F11, Avx512Ebx, VnniBit, true, ZmmSaved | 0x200},
         Adler32Routine::Avx512Vnni, 1, {L0, L7}},
    };
    // clang-format on
    for (const Case& c : cases) {
        Processor() = AnswersOf(c.Model);
        EXPECT_EQ(Adler32RoutineForPass(LongPass), c.Chosen) << c.Model.Name;
        EXPECT_EQ(Processor().Asked, std::vector<unsigned>{PF_XSAVE_ENABLED}) << c.Model.Name;
        EXPECT_EQ(Processor().Xgetbvs, c.Xgetbvs) << c.Model.Name;
        EXPECT_EQ(Processor().CpuidAsked, c.Cpuids) << c.Model.Name << ": the cpuid leaves and subleaves asked";
        Processor() = AnswersOf(c.Model);
        EXPECT_EQ(Adler32RoutineForPass(LongPass - 1), Adler32Routine::ChosenPerCall) << c.Model.Name;
        EXPECT_TRUE(Processor().Asked.empty() && Processor().Xgetbvs == 0 && Processor().CpuidAsked.empty())
            << c.Model.Name << ": a shorter pass asks nothing";
    }
    Processor() = {};
}

// Each routine a pass may be given leads to it, and ChosenPerCall to
// Adler32Update, which asks the platform as on every call: the digest is
// zlib's for each.
TEST(Adler, UpdateWithTheRoutineGiven)
{
    const auto data = Bytes(10000, 0xa5);
    for (Adler32Routine given : {Adler32Routine::ChosenPerCall, Adler32Routine::Avx512Vnni}) {
#if defined(ADLER32_HAVE_VECTORS)
        if (given == Adler32Routine::Avx512Vnni && !ProcessorRuns(ADLER32_TARGET_AVX512VNNI))
            continue; // the checksum suite says so when it skips the routine
#endif
        // Only the narrowest routine's feature is there: ChosenPerCall asks
        // for every one.
        Processor() = Answering({ChosenRoutines().back().Feature});
        std::uint32_t state = 1;
        Adler32UpdateWith(given, &state, data.data(), static_cast<std::int32_t>(data.size()));
        EXPECT_EQ(state, ZlibAdler(1, data.data(), data.size())) << static_cast<int>(given);
        std::vector<unsigned> asked;
        if (given == Adler32Routine::ChosenPerCall)
            for (const ChosenRoutine& routine : ChosenRoutines())
                asked.push_back(routine.Feature);
        EXPECT_EQ(Processor().Asked, asked) << static_cast<int>(given);
    }
    Processor() = {};
}

#if defined(ADLER32_HAVE_VECTORS)
// The emulated copies are there so that no machine skips a vector routine:
// each runs on any processor, and each is its own routine, one for every
// line of Adler.h's list. (A copy given its instruction set would be
// skipped where the processor lacks it; two entries of one routine would
// leave another untried.)
TEST(Emulated, EveryVectorRoutineOnceAndOnEveryMachine)
{
    std::vector<std::string> names;
#define ADLER32_NAME(name, set, feature) names.push_back("Emulated" #name);
    ADLER32_VECTOR_ROUTINES(ADLER32_NAME)
#undef ADLER32_NAME
    ASSERT_EQ(std::size(EmulatedRoutines), names.size());
    std::set<UpdateFn> routines;
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(EmulatedRoutines[i].Name, names[i]);
        EXPECT_EQ(EmulatedRoutines[i].Target, nullptr) << names[i] << " would be skipped where the processor lacks it";
        EXPECT_TRUE(routines.insert(EmulatedRoutines[i].Update).second) << names[i] << " is another entry's routine";
    }
}
#endif

TEST(HexString, Digits)
{
    struct Case {
        std::uint8_t Digits;
        std::uint64_t Value;
        std::string Expected;
    } const cases[] = {
        {8, 0xFFFFFFFFu, "ffffffff"},
        {4, 0x12345, "2345"},
        {20, 0xABC, std::string(17, '0') + "abc"},
        {8, 1, "00000001"},
        {1, 0xF0, "0"},
        {16, 0x0123456789ABCDEFull, "0123456789abcdef"},
        {255, ~0ull, std::string(239, '0') + std::string(16, 'f')},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TakeText(HexString(c.Digits, c.Value)), c.Expected) << int(c.Digits) << " digits of " << c.Value;
}
