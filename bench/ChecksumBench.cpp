// The checksum routines alone, on buffers in cache, against zlib,
// libdeflate and the byte-by-byte reference. Bytes per second.
//
//   tools/bench
#include "Adler.h"
#include "AdlerReference.h"
#include "ChecksumRoutines.h"

#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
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

void Ours(benchmark::State& state, UpdateFn update)
{
    const auto data = Data(static_cast<std::size_t>(state.range(0)));
    std::uint32_t word = 1;
    for (auto _ : state) {
        update(&word, data.data(), static_cast<std::int32_t>(data.size()));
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

void Sizes(benchmark::internal::Benchmark* benchmark)
{
    for (const std::int64_t size : {1, 16, 64, 4096, 1 << 20})
        benchmark->Arg(size);
}

} // namespace

int main(int argc, char** argv)
{
    // Each routine the processor can run; then, as the module calls it,
    // the one chosen by the processor's answers.
    for (const ChecksumRoutine& routine : ChecksumRoutines)
        if (ProcessorRuns(routine.Target))
            benchmark::RegisterBenchmark((std::string("Adler32Update") + routine.Name).c_str(), Ours, routine.Update)
                ->Apply(Sizes);
    benchmark::RegisterBenchmark("Adler32Update", Ours, Adler32Update)->Apply(Sizes);
    benchmark::RegisterBenchmark("zlib_adler32", Zlib)->Apply(Sizes);
    benchmark::RegisterBenchmark("libdeflate_adler32", Libdeflate)->Apply(Sizes);
    benchmark::RegisterBenchmark("Reference_bytewise", Ours, Adler32UpdateReference)->Apply(Sizes);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
