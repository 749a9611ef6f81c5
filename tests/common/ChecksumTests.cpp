// Every routine of the checksum against the byte-by-byte reference and zlib:
// all short lengths at all alignments, long random inputs, random splits, the
// worst cases for the deferred reduction, and data that starts or ends at a
// guard page. Compiled natively and into the Windows test program.
//
// Each routine is run directly, and through Adler32Update: natively once for
// each answer the processor double can give, under Windows as the platform
// answers. A routine the machine cannot run is skipped, and says so; natively
// the vector routines also run emulated (EmulatedCore.h), everywhere.
#include "Adler.h"
#include "AdlerReference.h"
#include "ChecksumRoutines.h"
#include "GuardedPages.h"
#include "TestData.h"

#include <gtest/gtest.h>
#include <zlib.h>

#ifdef _WIN32
#include <windows.h>
#else
#include "EmulatedCore.h"
#include "FakeProcessor.h"
#endif

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

// What Adler32Update is told of the processor: natively the double's
// answers, set per case (the features from Told, a routine's, to the
// narrowest present: so Told is the widest); under Windows always the
// platform's own.
enum class Answers { Processors, Told };

struct Implementation {
    std::string Name;
    UpdateFn Update;
    const char* Target; // the processor must run it (ChecksumRoutines.h), or null
    Answers Source;
    std::string Told; // the widest routine whose feature is answered present, or "" for none
};

void PrintTo(const Implementation& implementation, std::ostream* out)
{
    *out << implementation.Name;
}

// Every routine directly, then Adler32Update as each platform answer leads
// it: each routine it may choose the widest answered, then none.
std::vector<Implementation> Implementations()
{
    std::vector<Implementation> all;
    for (const ChecksumRoutine& routine : ChecksumRoutines)
        all.push_back({routine.Name, routine.Update, routine.Target, Answers::Processors, ""});
#if !defined(_WIN32) && defined(ADLER32_HAVE_VECTORS)
    for (const ChecksumRoutine& routine : EmulatedRoutines)
        all.push_back({routine.Name, routine.Update, routine.Target, Answers::Processors, ""});
#endif
#ifdef _WIN32
    all.push_back({"Adler32Update", Adler32Update, nullptr, Answers::Processors, ""});
#else
    for (const ChosenRoutine& routine : ChosenRoutines())
        all.push_back({std::string("Adler32UpdateWhen") + routine.Name + "IsTheWidestAnswered", Adler32Update,
                       routine.Target, Answers::Told, routine.Name});
    all.push_back({"Adler32UpdateWhenNoneIsAnswered", Adler32Update, nullptr, Answers::Told, ""});
#endif
    return all;
}

#ifndef _WIN32
// The double's answers: the features of the routine named and of every
// narrower one present, none wider.
ProcessorAnswers TellingWidest(const std::string& widest)
{
    ProcessorAnswers answers = Answering({});
    bool reached = widest.empty();
    for (const ChosenRoutine& routine : ChosenRoutines()) {
        reached = reached || widest == routine.Name;
        if (reached && !widest.empty())
            answers.Present.insert(routine.Feature);
    }
    return answers;
}
#endif

std::uint32_t Reference(std::uint32_t state, const std::uint8_t* data, std::size_t length)
{
    Adler32UpdateReference(&state, data, static_cast<std::int32_t>(length));
    return state;
}

std::uint32_t Zlib(std::uint32_t state, const std::uint8_t* data, std::size_t length)
{
    return ZlibAdler(state, data, length);
}

// A start state with both sums below 65521, often at or near the largest.
std::uint32_t RandomState(std::mt19937& generator)
{
    const auto half = [&generator]() -> std::uint32_t {
        switch (generator() % 4) {
        case 0: return 65520;
        case 1: return 65520 - generator() % 16;
        default: return generator() % 65521;
        }
    };
    const std::uint32_t b = half();
    return (b << 16) | half();
}

class Checksum : public ::testing::TestWithParam<Implementation> {
protected:
    void SetUp() override
    {
        if (!ProcessorRuns(GetParam().Target))
            GTEST_SKIP() << "this machine lacks the instruction set of " << GetParam().Name << ": not run here";
#ifndef _WIN32
        Processor() = GetParam().Source == Answers::Told ? TellingWidest(GetParam().Told) : ProcessorAnswers{};
#endif
    }

#ifndef _WIN32
    void TearDown() override { Processor() = {}; }
#endif

    std::uint32_t Run(std::uint32_t state, const std::uint8_t* data, std::size_t length)
    {
        GetParam().Update(&state, data, static_cast<std::int32_t>(length));
        return state;
    }
};

} // namespace

TEST_P(Checksum, EveryShortLengthAtEveryOffset)
{
    const std::uint32_t seed = TestSeed();
    SCOPED_TRACE(SeedTrace(seed));
    std::mt19937 generator(seed);
    const auto bytes = RandomOrHeavyBytes(generator, 32 + 300);
    for (std::size_t offset = 0; offset < 32; ++offset)
        for (std::size_t length = 0; length <= 300; ++length) {
            const std::uint32_t start = length % 2 == 0 ? 1 : RandomState(generator);
            const std::uint8_t* data = bytes.data() + offset;
            const std::uint32_t want = Reference(start, data, length);
            ASSERT_EQ(Run(start, data, length), want)
                << "offset " << offset << " length " << length << " start " << start;
            ASSERT_EQ(Zlib(start, data, length), want) << "the reference disagrees with zlib";
        }
}

TEST_P(Checksum, LongRandomInputs)
{
    const std::uint32_t seed = TestSeed();
    SCOPED_TRACE(SeedTrace(seed));
    std::mt19937 generator(seed);
    for (int round = 0; round < 100; ++round) {
        const std::size_t length = generator() % 70001;
        const std::size_t offset = generator() % 16;
        const auto bytes = RandomOrHeavyBytes(generator, offset + length);
        const std::uint32_t start = RandomState(generator);
        const std::uint8_t* data = bytes.data() + offset;
        ASSERT_EQ(Run(start, data, length), Zlib(start, data, length))
            << "round " << round << " offset " << offset << " length " << length;
        if (round % 10 == 0) {
            ASSERT_EQ(Run(start, data, length), Reference(start, data, length)) << "round " << round;
        }
    }
}

TEST_P(Checksum, RandomSplitsGiveTheWholeInputsSum)
{
    const std::uint32_t seed = TestSeed();
    SCOPED_TRACE(SeedTrace(seed));
    std::mt19937 generator(seed);
    // Piece sizes near the block and run lengths the code works in.
    // clang-format off
    const std::size_t sizes[] = {0,    1,    15,   16,   17,   31,   32,   33,   63,   64,   65,
                                 2047, 2048, 2049, 4096, 5535, 5536, 5537, 5551, 5552, 5553};
    // clang-format on
    for (int round = 0; round < 60; ++round) {
        // Now and then from the initial state, as a digest starts.
        const auto bytes = RandomOrHeavyBytes(generator, generator() % 60001);
        const std::uint32_t start = round % 4 == 0 ? 1 : RandomState(generator);
        std::uint32_t state = start;
        std::size_t at = 0;
        std::string pieces;
        while (at < bytes.size()) {
            const std::size_t left = bytes.size() - at;
            std::size_t piece = 0;
            switch (generator() % 8) {
            case 0: piece = left; break;                     // the rest in one
            case 1: piece = generator() % (left + 1); break; // anything up to the rest
            case 2:
            case 3:
            case 4: piece = sizes[generator() % std::size(sizes)]; break;
            default: piece = generator() % 3000;
            }
            piece = std::min(piece, left);
            GetParam().Update(&state, bytes.data() + at, static_cast<std::int32_t>(piece));
            at += piece;
            pieces += std::to_string(piece) + " ";
        }
        ASSERT_EQ(state, Zlib(start, bytes.data(), bytes.size())) << "round " << round << " pieces " << pieces;
    }
}

// Every byte 0xff from both sums at 65520, for every length up to three of
// the longest unreduced runs (5552 bytes; the vector runs are shorter) and a
// little past.
TEST_P(Checksum, WorstCaseForTheDeferredReduction)
{
    constexpr std::uint32_t fullest = 0xFFF0FFF0;
    constexpr std::size_t longest = 3 * 5552 + 64;
    const std::vector<std::uint8_t> ones(longest, 0xFF);
    std::uint32_t want = fullest;
    for (std::size_t length = 0; length <= longest; ++length) {
        ASSERT_EQ(Run(fullest, ones.data(), length), want) << "length " << length;
        if (length < longest)
            Adler32UpdateReference(&want, ones.data(), 1);
    }
}

TEST_P(Checksum, DataAgainstAGuardPage)
{
    GuardedPages pages = MapGuarded(80000);
    ASSERT_NE(pages.Base, nullptr);
    std::mt19937 generator(5);
    for (std::size_t i = 0; i < pages.Size; ++i)
        pages.Base[i] = static_cast<std::uint8_t>(generator());
    const std::uint8_t* end = pages.Base + pages.Size;
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 100; ++n)
        lengths.push_back(n);
    for (std::size_t n : {2047u, 2048u, 2049u, 4095u, 4096u, 4097u, 5536u, 5537u, 5553u, 70000u, 80000u})
        lengths.push_back(n);
    for (std::size_t length : lengths) {
        // Ending right before the trailing guard page, and starting right
        // after the leading one.
        const std::uint8_t* ending = end - length;
        EXPECT_EQ(Run(1, ending, length), Zlib(1, ending, length)) << "ending at the guard, length " << length;
        EXPECT_EQ(Run(1, pages.Base, length), Zlib(1, pages.Base, length))
            << "starting after the guard, length " << length;
    }
    Unmap(pages);
}

INSTANTIATE_TEST_SUITE_P(Builds, Checksum, ::testing::ValuesIn(Implementations()),
                         [](const ::testing::TestParamInfo<Implementation>& info) { return info.param.Name; });
