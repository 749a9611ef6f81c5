// Compiled once more inside a namespace by the emulated and the benchmark's
// copies (tests/common/EmulatedCore.cpp, bench/GccRoutines.cpp): a header
// included here must be read there first, before the namespace (tools/lint
// checks it).
#include "Adler.h"

#include "CryptoUtils.h"
#include "Intrinsics.h"
#include "Platform.h"

#include <cstddef>

namespace {

constexpr std::uint32_t AdlerModulus = 65521; // largest prime below 2^16
constexpr std::uint64_t MaxByte = 0xFF;
constexpr std::uint64_t MaxWord = 0xFFFFFFFF;
constexpr std::uint64_t MaxSigned16 = 0x7FFF;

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
// Plain integer code: the vector routines call it for their last bytes.
void ScalarRuns(std::uint32_t& sumA, std::uint32_t& sumB, const std::uint8_t* data, std::size_t length)
{
    // Worked on in locals: the data may alias the sums as far as the
    // compiler knows, which would keep them in memory byte by byte.
    std::uint32_t a = sumA;
    std::uint32_t b = sumB;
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
    sumA = a;
    sumB = b;
}

// The largest B that a vector run of n steps of width bytes can form before
// it is reduced: every byte 0xff, both sums at 65520 on entry. B, plus the
// run's bytes times A, plus width times the byte sums of the steps before
// each step, plus each step's bytes weighed width down to 1.
constexpr std::uint64_t WorstVectorB(std::uint64_t width, std::uint64_t n)
{
    return (AdlerModulus - 1) + n * width * (AdlerModulus - 1) + width * (width * MaxByte) * (n * (n - 1) / 2) +
           n * MaxByte * (width * (width + 1) / 2);
}

// The longest vector run of steps of width bytes whose B fits in 32 bits.
constexpr std::size_t LongestVectorRun(std::uint64_t width)
{
    std::size_t n = 1;
    while (WorstVectorB(width, n + 1) <= MaxWord)
        ++n;
    return n;
}

// Folds a vector run of n steps of width bytes, runBytes in all, into the
// sums a and b, which are reduced again. prefix, weighed and bytes are the
// run's vectors of sums, each added over its lanes by SumLanes: the byte
// sums of the steps before each step added up, each step's bytes weighed by
// their place (width for the first down to 1 for the last), and the run's
// bytes. With x[k][j] byte j of step k:
//   A gains  sum x[k][j]
//   B gains  width n A  +  width sum_k (bytes of the steps before k)  +  sum_j (width - j) sum_k x[k][j]
// At most WorstVectorB: no 32-bit sum overflows.
//
// A macro, written once for every vector type: a function could not call
// each routine's own SumLanes (an inlined function is compiled for no
// instruction set of its own), and one given the three lane sums made both
// compilers add up the last before B, which cost GCC two more registers
// saved on every call. In this order the routines are the instructions they
// were when each wrote its fold out, and clang keeps every sum in a
// register (docs/performance.md, "The code's shape, as measured").
#define FOLD_RUN(a, b, width, runBytes, prefix, weighed, bytes)                                                        \
    do {                                                                                                               \
        (b) += (runBytes) * (a) + static_cast<std::uint32_t>(width) * SumLanes(prefix) + SumLanes(weighed);            \
        (a) += SumLanes(bytes);                                                                                        \
        (a) %= AdlerModulus;                                                                                           \
        (b) %= AdlerModulus;                                                                                           \
    } while (false)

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

#if defined(ADLER32_HAVE_VECTORS)

// Each vector routine, and each helper it inlines, carries its own
// instruction set; nothing else in the module assumes one. The tests
// compile this text once more on portable forms of the intrinsics
// (ADLER32_EMULATED_VECTORS), for no instruction set at all.
#if defined(ADLER32_EMULATED_VECTORS)
#define VECTOR_CODE(set)
#else
#define VECTOR_CODE(set) __attribute__((target(set)))
#endif
#define SSE2_CODE VECTOR_CODE(ADLER32_TARGET_SSE2)
#define AVX2_CODE VECTOR_CODE(ADLER32_TARGET_AVX2)
#define AVX512_VNNI_CODE VECTOR_CODE(ADLER32_TARGET_AVX512VNNI)
// A helper of a vector routine is always inlined into it, whatever the
// optimisation level: a function of its own would be vector code outside
// the routines, which the module file's check refuses.
#define VECTOR_HELPER inline __attribute__((always_inline))

// GCC keeps vector sums poorly across the passes of a loop
// (https://gcc.gnu.org/bugzilla/show_bug.cgi?id=107892). Built for 32-bit
// x86, which has eight vector registers, GCC 12 (Debian's MinGW-w64) spilled
// one SSE2 accumulator to the stack and copied each AVX2 sum to another
// register on every pass; an empty asm that claims to change the sums keeps
// them where they are. Built for x86-64 the loops gained nothing from it,
// so the barriers are for GCC on 32-bit x86 only (clang gains nothing from
// them: it keeps the sums in place, and needs the barrier below instead).
// No GCC release is known to have fixed the bug (libdeflate keeps the same
// barrier for every GCC), so there is no upper version to stop at; the
// barriers stay for every GCC until one is shown not to need them.
#if defined(__GNUC__) && !defined(__clang__) && defined(__i386__) && !defined(ADLER32_EMULATED_VECTORS)
#define PIN_VECTOR_SUMS 1
#endif
// clang (Debian's 19) has the opposite habit in the AVX2 loop on 32-bit
// x86: it keeps the ones in a register, so that on every pass it copies
// them out of the way of the second step's data and back, loads the
// weights from memory and makes the zero again. An empty asm that claims
// to change the sums, the weights and the zero in their registers, and the
// ones in memory, gives the loop the shape its comment describes: the ones
// read by vpmaddwd straight from memory, nothing copied (and the routine
// as fast as GCC's: docs/performance.md).
#if defined(__clang__) && defined(__i386__) && !defined(ADLER32_EMULATED_VECTORS)
#define PIN_AVX2_LOOP 1
#endif

namespace {

constexpr std::size_t Sse2Bytes = 16;
// The column counters are signed 16-bit words (pmaddwd reads them so) that
// gain up to 255 a step; they end an SSE2 run before its sums would.
constexpr std::size_t Sse2Steps = MaxSigned16 / MaxByte;
static_assert(Sse2Steps <= LongestVectorRun(Sse2Bytes), "an SSE2 run's sums fit in 32 bits");

SSE2_CODE VECTOR_HELPER std::uint32_t SumLanes(__m128i v)
{
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
}

// The SSE2 routine's sums over one run.
struct Sse2Sums {
    __m128i Bytes;  // bytes of the run so far, in two lanes
    __m128i Prefix; // Bytes before each step, added up
    __m128i Words;  // the data as 16-bit words, added modulo 2^16
    __m128i Odd;    // the odd columns, one 16-bit counter each
};

SSE2_CODE VECTOR_HELPER void Sse2Step(Sse2Sums& sums, const std::uint8_t* at)
{
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    sums.Prefix = _mm_add_epi32(sums.Prefix, sums.Bytes);
    sums.Bytes = _mm_add_epi32(sums.Bytes, _mm_sad_epu8(bytes, _mm_setzero_si128()));
    sums.Words = _mm_add_epi16(sums.Words, bytes);
    sums.Odd = _mm_add_epi16(sums.Odd, _mm_srli_epi16(bytes, 8));
#if defined(PIN_VECTOR_SUMS)
    asm("" : "+x"(sums.Bytes), "+x"(sums.Prefix), "+x"(sums.Words), "+x"(sums.Odd));
#endif
}

constexpr std::size_t Avx2Bytes = 32;
// Each step's bytes weighed 32 down to 1 by vpmaddubsw: adjacent pairs in
// signed 16-bit words, two steps added before vpmaddwd widens them.
constexpr std::uint64_t Avx2TopWeights = Avx2Bytes + (Avx2Bytes - 1);
static_assert(2 * MaxByte * Avx2TopWeights <= MaxSigned16, "two steps' weighed pairs fit in signed 16 bits");
// The longest run whose B fits in 32 bits (173 steps, 5536 bytes).
constexpr std::size_t Avx2Steps = LongestVectorRun(Avx2Bytes);
static_assert(Avx2Steps >= 2, "a run holds the loop's two steps");

AVX2_CODE VECTOR_HELPER std::uint32_t SumLanes(__m256i v)
{
    __m128i half = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    half = _mm_add_epi32(half, _mm_shuffle_epi32(half, _MM_SHUFFLE(1, 0, 3, 2)));
    half = _mm_add_epi32(half, _mm_shuffle_epi32(half, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(half));
}

// GCC 12's AVX-512 intrinsics start from _mm256_undefined_si256() and the
// like, which -Wmaybe-uninitialized takes for a read of an uninitialised
// value wherever they are inlined (GCC bug 105593); the AVX-512 code is
// compiled without that warning.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

constexpr std::size_t Avx512Bytes = 64;
// Each step's bytes weighed 64 down to 1 by vpdpbusd, which reads the
// weights as signed bytes and adds the products of four bytes into a 32-bit
// lane.
static_assert(Avx512Bytes <= 127, "the weights fit in signed bytes");
// The longest run whose B fits in 32 bits (86 steps, 5504 bytes).
constexpr std::size_t Avx512Steps = LongestVectorRun(Avx512Bytes);
static_assert(Avx512Steps >= 2, "a run holds the loop's two steps");

// The two halves added, then summed as the AVX2 routine sums its lanes.
AVX512_VNNI_CODE VECTOR_HELPER std::uint32_t SumLanes(__m512i v)
{
    return SumLanes(_mm256_add_epi32(_mm512_castsi512_si256(v), _mm512_extracti64x4_epi64(v, 1)));
}

// The AVX-512 routine's sums over one run.
struct Avx512Sums {
    __m512i Bytes;    // bytes of the run so far, in eight lanes
    __m512i Prefix;   // Bytes before each step, added up
    __m512i Weighted; // each step's bytes weighed 64 down to 1
};

AVX512_VNNI_CODE VECTOR_HELPER __m512i Avx512Weights()
{
    // clang-format off
    return _mm512_set_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                           17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32,
                           33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48,
                           49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64);
    // clang-format on
}

// The byte sums of a step, and the running prefix of them.
AVX512_VNNI_CODE VECTOR_HELPER __m512i Avx512StepBytes(Avx512Sums& sums, const std::uint8_t* at)
{
    const __m512i bytes = _mm512_loadu_si512(at);
    sums.Prefix = _mm512_add_epi32(sums.Prefix, sums.Bytes);
    sums.Bytes = _mm512_add_epi32(sums.Bytes, _mm512_sad_epu8(bytes, _mm512_setzero_si512()));
    return bytes;
}

} // namespace

// 16 bytes a step, folded a run at a time (FOLD_RUN). psadbw gives each
// step's byte sums; their running total, added up once a step, gives the
// prefix sums. The weighed sum needs the sum of each column j: the odd
// columns are counted exactly (the bytes shifted down to 16 bits); the even
// ones follow from the plain 16-bit sum of the data words, which is
// 256 * odd + even modulo 2^16. Once a run, pmaddwd weighs the columns.
SSE2_CODE void Adler32UpdateSse2(std::uint32_t* state, const std::uint8_t* data, std::int32_t length)
{
    std::uint32_t a = *state & 0xFFFF;
    std::uint32_t b = *state >> 16;
    std::size_t left = static_cast<std::size_t>(length);

    const __m128i evenWeights = _mm_setr_epi16(16, 14, 12, 10, 8, 6, 4, 2);
    const __m128i oddWeights = _mm_setr_epi16(15, 13, 11, 9, 7, 5, 3, 1);

    while (left >= Sse2Bytes) {
        // The steps of the run: every whole step left, up to a run's longest.
        // Each routine writes it out: GCC turns the division and the
        // comparison into one comparison with the run's length only where
        // both are constants of the expression itself, not through a shared
        // helper, even a template (docs/performance.md).
        std::size_t steps = left / Sse2Bytes < Sse2Steps ? left / Sse2Bytes : Sse2Steps;
        const auto runBytes = static_cast<std::uint32_t>(steps * Sse2Bytes);
        left -= runBytes;

        Sse2Sums sums{_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
        for (; steps >= 2; steps -= 2, data += 2 * Sse2Bytes) {
            Sse2Step(sums, data);
            Sse2Step(sums, data + Sse2Bytes);
        }
        if (steps > 0) {
            Sse2Step(sums, data);
            data += Sse2Bytes;
        }

        const __m128i evenColumns = _mm_sub_epi16(sums.Words, _mm_slli_epi16(sums.Odd, 8));
        const __m128i weighed =
            _mm_add_epi32(_mm_madd_epi16(evenColumns, evenWeights), _mm_madd_epi16(sums.Odd, oddWeights));
        FOLD_RUN(a, b, Sse2Bytes, runBytes, sums.Prefix, weighed, sums.Bytes);
    }
    ScalarRuns(a, b, data, left);
    *state = (b << 16) | a;
}

// 32 bytes a step, folded as the SSE2 routine's are. vpsadbw gives each
// step's byte sums, in four lanes; vpmaddubsw weighs the step's bytes 32
// down to 1 at once, so the columns need no counting. The loop fits the
// eight ymm registers of 32-bit x86 with no spill: the data, its weighed
// pairs, the weights, the zero, the three sums and one scratch (the ones
// are read from memory).
AVX2_CODE void Adler32UpdateAvx2(std::uint32_t* state, const std::uint8_t* data, std::int32_t length)
{
    std::uint32_t a = *state & 0xFFFF;
    std::uint32_t b = *state >> 16;
    std::size_t left = static_cast<std::size_t>(length);

    // Not const: PIN_AVX2_LOOP claims to change them.
    __m256i zero = _mm256_setzero_si256();
    __m256i ones = _mm256_set1_epi16(1);
    // One 128-bit lane of weights a line.
    // clang-format off
    __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17,
                                             16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    // clang-format on

    while (left >= Avx2Bytes) {
        std::size_t steps = left / Avx2Bytes < Avx2Steps ? left / Avx2Bytes : Avx2Steps;
        const auto runBytes = static_cast<std::uint32_t>(steps * Avx2Bytes);
        left -= runBytes;

        __m256i byteSums = zero;   // bytes of the run so far, in four lanes
        __m256i prefixSums = zero; // byteSums before each step, added up
        __m256i weighted = zero;   // each step's bytes weighed 32 down to 1
        for (; steps >= 2; steps -= 2, data += 2 * Avx2Bytes) {
            // The first step's data is weighed as soon as it is loaded, so
            // that it need not be kept, or loaded again, for the second.
            const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data));
            const __m256i firstWeighed = _mm256_maddubs_epi16(first, weights);
            prefixSums = _mm256_add_epi32(prefixSums, byteSums);
            byteSums = _mm256_add_epi32(byteSums, _mm256_sad_epu8(first, zero));
            const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + Avx2Bytes));
            prefixSums = _mm256_add_epi32(prefixSums, byteSums);
            byteSums = _mm256_add_epi32(byteSums, _mm256_sad_epu8(second, zero));
            const __m256i pairs = _mm256_add_epi16(firstWeighed, _mm256_maddubs_epi16(second, weights));
            weighted = _mm256_add_epi32(weighted, _mm256_madd_epi16(pairs, ones));
#if defined(PIN_VECTOR_SUMS)
            asm("" : "+x"(byteSums), "+x"(prefixSums), "+x"(weighted));
#elif defined(PIN_AVX2_LOOP)
            asm("" : "+x"(byteSums), "+x"(prefixSums), "+x"(weighted), "+x"(weights), "+x"(zero), "+m"(ones));
#endif
        }
        if (steps > 0) {
            const __m256i only = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data));
            prefixSums = _mm256_add_epi32(prefixSums, byteSums);
            byteSums = _mm256_add_epi32(byteSums, _mm256_sad_epu8(only, zero));
            weighted = _mm256_add_epi32(weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(only, weights), ones));
            data += Avx2Bytes;
        }

        FOLD_RUN(a, b, Avx2Bytes, runBytes, prefixSums, weighted, byteSums);
    }
    ScalarRuns(a, b, data, left);
    *state = (b << 16) | a;
}

// 64 bytes a step, folded as the others' are, with each step's bytes
// weighed by vpdpbusd straight
// into 32-bit lanes. Only zmm0 to zmm7 are used: 32-bit code has no others.
// vpdpbusd takes several cycles to give its sum, so the steps alternate
// between two weighed sums rather than wait on one (docs/performance.md).
AVX512_VNNI_CODE void Adler32UpdateAvx512Vnni(std::uint32_t* state, const std::uint8_t* data, std::int32_t length)
{
    std::uint32_t a = *state & 0xFFFF;
    std::uint32_t b = *state >> 16;
    std::size_t left = static_cast<std::size_t>(length);
    const __m512i weights = Avx512Weights();
    while (left >= Avx512Bytes) {
        // Compared as bytes: so written, clang counts the loop's steps with
        // one addition.
        const std::size_t steps = left < Avx512Steps * Avx512Bytes ? left / Avx512Bytes : Avx512Steps;
        left -= steps * Avx512Bytes;
        Avx512Sums sums{_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512()};
        __m512i weighedToo = _mm512_setzero_si512();
        std::size_t k = 0;
        for (; k + 2 <= steps; k += 2, data += 2 * Avx512Bytes) {
            sums.Weighted = _mm512_dpbusd_epi32(sums.Weighted, Avx512StepBytes(sums, data), weights);
            weighedToo = _mm512_dpbusd_epi32(weighedToo, Avx512StepBytes(sums, data + Avx512Bytes), weights);
#if defined(PIN_VECTOR_SUMS)
            asm("" : "+v"(sums.Bytes), "+v"(sums.Prefix), "+v"(sums.Weighted), "+v"(weighedToo));
#endif
        }
        if (k < steps) {
            sums.Weighted = _mm512_dpbusd_epi32(sums.Weighted, Avx512StepBytes(sums, data), weights);
            data += Avx512Bytes;
        }
        sums.Weighted = _mm512_add_epi32(sums.Weighted, weighedToo);
        FOLD_RUN(a, b, Avx512Bytes, static_cast<std::uint32_t>(steps * Avx512Bytes), sums.Prefix, sums.Weighted,
                 sums.Bytes);
    }
    ScalarRuns(a, b, data, left);
    *state = (b << 16) | a;
    _mm256_zeroupper();
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif

// The routine is chosen on every call, by asking the platform: the module
// keeps nothing between calls to remember the answer in. The widest routine
// of Adler.h's list whose feature the platform says is there runs (a
// routine without one is a long pass's alone). A Windows that does not know
// a feature answers FALSE, which leads to a routine that the processor can
// run; a processor without SSE2 gets the portable one.
void Adler32Update(std::uint32_t* state, const std::uint8_t* data, std::int32_t length)
{
#if defined(ADLER32_HAVE_VECTORS)
#define ADLER32_IF_PRESENT(name, set, feature)                                                                         \
    if constexpr ((feature) != 0) {                                                                                    \
        if (IsProcessorFeaturePresent(feature) != 0) {                                                                 \
            Adler32Update##name(state, data, length);                                                                  \
            return;                                                                                                    \
        }                                                                                                              \
    }
    ADLER32_VECTOR_ROUTINES(ADLER32_IF_PRESENT)
#undef ADLER32_IF_PRESENT
#endif
    Adler32UpdatePortable(state, data, length);
}

void Adler32UpdateWith(Adler32Routine routine, std::uint32_t* state, const std::uint8_t* data, std::int32_t length)
{
#if defined(ADLER32_HAVE_VECTORS)
    if (routine == Adler32Routine::Avx512Vnni) {
        Adler32UpdateAvx512Vnni(state, data, length);
        return;
    }
#endif
    Adler32Update(state, data, length);
}

OwnedText Adler32Final(const std::uint32_t* state)
{
    return HexString(Adler32DigestLength, *state);
}
