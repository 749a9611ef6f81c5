#include "Adler.h"

#include "CryptoUtils.h"

#include <cstddef>

#if defined(ADLER32_HAVE_SSE2)
#include <emmintrin.h>
#endif

namespace {

constexpr std::uint32_t AdlerModulus = 65521; // largest prime below 2^16
constexpr std::uint64_t MaxByte = 0xFF;
constexpr std::uint64_t MaxWord = 0xFFFFFFFF;

// The longest run of bytes whose sums fit in 32 bits before they are
// reduced: the largest n with 255 n (n + 1) / 2 + (n + 1) (65521 - 1) below
// 2^32, the worst case being both sums at 65520 and every byte 0xff.
constexpr std::size_t ScalarRun = 5552;
constexpr std::uint64_t WorstScalarB(std::uint64_t n)
{
    return MaxByte * n * (n + 1) / 2 + (n + 1) * (AdlerModulus - 1);
}
static_assert(WorstScalarB(ScalarRun) <= MaxWord && WorstScalarB(ScalarRun + 1) > MaxWord,
              "ScalarRun is the longest run whose sums fit in 32 bits");

// Advances both sums over the bytes one at a time, reducing them once per
// run of ScalarRun bytes. Both sums are below the modulus on entry and exit.
void ScalarRuns(std::uint32_t& a, std::uint32_t& b, const std::uint8_t* data, std::size_t length)
{
    while (length > 0) {
        std::size_t n = length < ScalarRun ? length : ScalarRun;
        length -= n;
        for (; n >= 4; n -= 4, data += 4) {
            a += data[0];
            b += a;
            a += data[1];
            b += a;
            a += data[2];
            b += a;
            a += data[3];
            b += a;
        }
        for (; n > 0; --n, ++data) {
            a += *data;
            b += a;
        }
        a %= AdlerModulus;
        b %= AdlerModulus;
    }
}

#if defined(ADLER32_HAVE_SSE2)

constexpr std::size_t VectorBytes = 16;
// The column counters are signed 16-bit words (pmaddwd reads them so) that
// gain up to 255 a step: 128 steps keep them at 32640, below 32767.
constexpr std::size_t VectorSteps = 128;
static_assert(VectorSteps * MaxByte <= 0x7FFF && (VectorSteps + 1) * MaxByte > 0x7FFF,
              "VectorSteps is the longest run whose column counters fit in signed 16 bits");

// The largest B that one run's combination below can form before it is
// reduced: every byte 0xff, both sums at 65520 on entry. B, plus the run's
// bytes times A, plus 16 times the added-up byte sums before each step,
// plus the columns weighed 16 down to 1.
constexpr std::uint64_t WorstVectorB = (AdlerModulus - 1) + VectorSteps * VectorBytes * (AdlerModulus - 1) +
                                       VectorBytes * (VectorBytes * MaxByte) * (VectorSteps * (VectorSteps - 1) / 2) +
                                       VectorBytes * (VectorBytes + 1) / 2 * (VectorSteps * MaxByte);
static_assert(WorstVectorB <= MaxWord, "a vector run's sums fit in 32 bits");

std::uint32_t SumLanes(__m128i v)
{
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
}

#endif

} // namespace

void Adler32Init(std::uint32_t* state)
{
    *state = 1;
}

void Adler32UpdatePortable(std::uint32_t* state, const std::uint8_t* data, std::int32_t length)
{
    std::uint32_t a = *state & 0xFFFF;
    std::uint32_t b = *state >> 16;
    ScalarRuns(a, b, data, static_cast<std::size_t>(length));
    *state = (b << 16) | a;
}

#if defined(ADLER32_HAVE_SSE2)

// 16 bytes a step. For a run of n steps, with x[k][j] byte j of step k:
//   A gains  sum x[k][j]
//   B gains  16 n A  +  16 sum_k (bytes of the steps before k)  +  sum_j (16 - j) sum_k x[k][j]
// psadbw gives each step's byte sums; their running total, added up once a
// step, gives the middle term. The last term needs the sum of each column j:
// the odd columns are counted exactly (the bytes shifted down to 16 bits);
// the even ones follow from the plain 16-bit sum of the data words, which is
// 256 * odd + even modulo 2^16. Once a run, pmaddwd weighs the columns.
void Adler32UpdateSse2(std::uint32_t* state, const std::uint8_t* data, std::int32_t length)
{
    std::uint32_t a = *state & 0xFFFF;
    std::uint32_t b = *state >> 16;
    std::size_t left = static_cast<std::size_t>(length);

    const __m128i zero = _mm_setzero_si128();
    const __m128i evenWeights = _mm_setr_epi16(16, 14, 12, 10, 8, 6, 4, 2);
    const __m128i oddWeights = _mm_setr_epi16(15, 13, 11, 9, 7, 5, 3, 1);

    while (left >= VectorBytes) {
        std::size_t steps = left / VectorBytes < VectorSteps ? left / VectorBytes : VectorSteps;
        const std::uint32_t runBytes = static_cast<std::uint32_t>(steps * VectorBytes);
        left -= runBytes;

        __m128i byteSums = zero;   // bytes of the run so far, in two lanes
        __m128i prefixSums = zero; // byteSums before each step, added up
        __m128i wordSums = zero;   // the data as 16-bit words, added modulo 2^16
        __m128i oddColumns = zero;
        const auto step = [&](const std::uint8_t* at) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            prefixSums = _mm_add_epi32(prefixSums, byteSums);
            byteSums = _mm_add_epi32(byteSums, _mm_sad_epu8(bytes, zero));
            wordSums = _mm_add_epi16(wordSums, bytes);
            oddColumns = _mm_add_epi16(oddColumns, _mm_srli_epi16(bytes, 8));
            // Keeps GCC from spilling an accumulator to the stack on 32-bit
            // x86, which has only eight vector registers.
            asm("" : "+x"(byteSums), "+x"(prefixSums), "+x"(wordSums), "+x"(oddColumns));
        };
        for (; steps >= 2; steps -= 2, data += 2 * VectorBytes) {
            step(data);
            step(data + VectorBytes);
        }
        if (steps > 0) {
            step(data);
            data += VectorBytes;
        }

        const __m128i evenColumns = _mm_sub_epi16(wordSums, _mm_slli_epi16(oddColumns, 8));
        const __m128i weighted = _mm_add_epi32(_mm_madd_epi16(evenColumns, evenWeights),
                                               _mm_madd_epi16(oddColumns, oddWeights));
        // At most WorstVectorB: no 32-bit sum overflows.
        b += runBytes * a + 16 * SumLanes(prefixSums) + SumLanes(weighted);
        a += SumLanes(byteSums);
        a %= AdlerModulus;
        b %= AdlerModulus;
    }
    ScalarRuns(a, b, data, left);
    *state = (b << 16) | a;
}

#endif

void Adler32Update(std::uint32_t* state, const std::uint8_t* data, std::int32_t length)
{
#if defined(ADLER32_HAVE_SSE2)
    Adler32UpdateSse2(state, data, length);
#else
    Adler32UpdatePortable(state, data, length);
#endif
}

OwnedText Adler32Final(const std::uint32_t* state)
{
    return HexString(Adler32DigestLength, *state);
}
