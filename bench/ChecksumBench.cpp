// The checksum routines alone, on buffers in cache, against zlib,
// libdeflate and the byte-by-byte reference. Bytes per second.
//
//   tools/bench
#include "Adler.h"
#include "AdlerReference.h"

#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

std::vector<std::uint8_t> Data(std::size_t size)
{
    std::mt19937 generator(1);
    std::vector<std::uint8_t> bytes(size);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(generator());
    return bytes;
}

template <void (*Update)(std::uint32_t*, const std::uint8_t*, std::int32_t)>
void Ours(benchmark::State& state)
{
    const auto data = Data(static_cast<std::size_t>(state.range(0)));
    std::uint32_t word = 1;
    for (auto _ : state) {
        Update(&word, data.data(), static_cast<std::int32_t>(data.size()));
        benchmark::DoNotOptimize(word);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void Zlib(benchmark::State& state)
{
    const auto data = Data(static_cast<std::size_t>(state.range(0)));
    uLong word = 1;
    for (auto _ : state) {
        word = adler32(word, data.data(), static_cast<uInt>(data.size()));
        benchmark::DoNotOptimize(word);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void Libdeflate(benchmark::State& state)
{
    const auto data = Data(static_cast<std::size_t>(state.range(0)));
    std::uint32_t word = 1;
    for (auto _ : state) {
        word = libdeflate_adler32(word, data.data(), data.size());
        benchmark::DoNotOptimize(word);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

#define SIZES ->Arg(1)->Arg(16)->Arg(64)->Arg(4096)->Arg(1 << 20)

#if defined(ADLER32_HAVE_VECTORS)
BENCHMARK(Ours<Adler32UpdateAvx2>)->Name("Adler32UpdateAvx2") SIZES;
BENCHMARK(Ours<Adler32UpdateSse2>)->Name("Adler32UpdateSse2") SIZES;
#endif
// As the module calls it: the routine chosen by the processor's answers.
BENCHMARK(Ours<Adler32Update>)->Name("Adler32Update") SIZES;
BENCHMARK(Ours<Adler32UpdatePortable>)->Name("Adler32UpdatePortable") SIZES;
BENCHMARK(Zlib)->Name("zlib_adler32") SIZES;
BENCHMARK(Libdeflate)->Name("libdeflate_adler32") SIZES;
BENCHMARK(Ours<Adler32UpdateReference>)->Name("Reference_bytewise") SIZES;

} // namespace

BENCHMARK_MAIN();
