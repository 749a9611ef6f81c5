// The module as the host sees it, against the floor the file pass implies:
// one process, hot page cache, interleaved rounds, medians.
//
//   FileBench.exe [MiB] [rounds]        (tools/bench runs it under Wine)
//
// Large file: a bare loop of 4096-byte ReadFile calls; the same loop loading
// every byte it reads with the cheapest vector loads and nothing else (the
// floor for any checksum at this request size: where ReadFile leaves its
// data outside L1, loading it costs time of its own); the same loop feeding
// zlib's adler32; and GetHash through the loaded Adler32.dll, against the
// bare loop and against the floor.
// Small files: the calls one digest makes per file (open, type, size,
// close, open, seek, one read, close) against GetHash, over many 1-byte
// files.
// Checksum alone: each routine the processor can run, Adler32Update (the
// one it chooses) and zlib on one 4096-byte buffer in L1; in clang's build
// each routine also against GCC's build of it, in the same rounds.
#include "Adler.h"
#include "ChecksumRoutines.h"
#include "PluginApi.h"
#if defined(ADLER_BENCH_GCC_BESIDE)
#include "GccRoutines.h"
#endif

#include <immintrin.h>

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr DWORD Block = 4096;
constexpr int SmallFiles = 2000;
constexpr std::uint64_t DefaultMiB = 512;
constexpr int DefaultRounds = 11;
// A pass long enough to ask for the AVX-512 routine, as a large file's does.
constexpr std::uint64_t LongPass = std::uint64_t{1} << 30;

double Now()
{
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / static_cast<double>(frequency.QuadPart);
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void WriteBytes(const std::string& path, std::uint64_t size)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "cannot create %s\n", path.c_str());
        std::exit(1);
    }
    std::vector<std::uint8_t> chunk(1 << 20);
    std::uint32_t x = 12345;
    for (auto& byte : chunk) {
        x = x * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(x >> 24);
    }
    for (std::uint64_t done = 0; done < size;) {
        const DWORD n = static_cast<DWORD>(std::min<std::uint64_t>(chunk.size(), size - done));
        DWORD written = 0;
        WriteFile(file, chunk.data(), n, &written, nullptr);
        done += n;
    }
    CloseHandle(file);
}

// The file calls one digest makes, with a checksum of the caller's choice
// or none.
template <typename Feed> std::uint64_t ReadLoop(const std::string& path, Feed feed)
{
    HANDLE probe = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    LARGE_INTEGER size{};
    if (GetFileType(probe) == FILE_TYPE_DISK)
        GetFileSizeEx(probe, &size);
    CloseHandle(probe);
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    LARGE_INTEGER zero{};
    SetFilePointerEx(file, zero, nullptr, FILE_BEGIN);
    alignas(64) std::uint8_t buffer[Block];
    std::uint64_t total = 0;
    DWORD got = 0;
    while (total < static_cast<std::uint64_t>(size.QuadPart) && ReadFile(file, buffer, Block, &got, nullptr) &&
           got > 0) {
        feed(buffer, got);
        total += got;
    }
    CloseHandle(file);
    return total;
}

// Loads every byte once, 64, 32 or 16 at a time, and keeps only their OR:
// the least work that still brings each byte into a register.
__attribute__((target("avx512f,avx512bw"))) std::uint32_t LoadEveryByteAvx512(const std::uint8_t* data, DWORD n)
{
    __m512i all = _mm512_setzero_si512();
    DWORD i = 0;
    for (; i + 64 <= n; i += 64)
        all = _mm512_or_si512(all, _mm512_load_si512(data + i));
    std::uint32_t rest = 0;
    for (; i < n; ++i)
        rest |= data[i];
    const std::uint64_t mask = _mm512_movepi8_mask(all);
    _mm256_zeroupper();
    return static_cast<std::uint32_t>(mask | (mask >> 32)) | rest;
}

__attribute__((target("avx2"))) std::uint32_t LoadEveryByteAvx2(const std::uint8_t* data, DWORD n)
{
    __m256i all = _mm256_setzero_si256();
    DWORD i = 0;
    for (; i + 32 <= n; i += 32)
        all = _mm256_or_si256(all, _mm256_load_si256(reinterpret_cast<const __m256i*>(data + i)));
    std::uint32_t rest = 0;
    for (; i < n; ++i)
        rest |= data[i];
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(all)) | rest;
}

__attribute__((target("sse2"))) std::uint32_t LoadEveryByteSse2(const std::uint8_t* data, DWORD n)
{
    __m128i all = _mm_setzero_si128();
    DWORD i = 0;
    for (; i + 16 <= n; i += 16)
        all = _mm_or_si128(all, _mm_load_si128(reinterpret_cast<const __m128i*>(data + i)));
    std::uint32_t rest = 0;
    for (; i < n; ++i)
        rest |= data[i];
    return static_cast<std::uint32_t>(_mm_movemask_epi8(all)) | rest;
}

// The checksum alone, over one 4096-byte buffer in L1: Adler32Update as the
// module calls it, each routine the processor can run, and zlib.
void ChecksumAlone(int rounds)
{
    // Aligned as the module's own read buffer is.
    struct alignas(64) Aligned {
        std::uint8_t Bytes[Block];
    };
    static Aligned storage;
    std::uint8_t* const buffer = storage.Bytes;
    for (std::size_t i = 0; i < Block; ++i)
        buffer[i] = static_cast<std::uint8_t>(i * 7 + 3);
    constexpr int repeats = 200000;
    struct Routine {
        std::string Name;
        UpdateFn Update;
        bool Runs;
        std::vector<double> Speeds;
    };
    // As the module calls it, then each routine the processor can run.
    std::vector<Routine> routines = {{"Adler32Update", Adler32Update, true, {}}};
    for (const ChecksumRoutine& routine : ChecksumRoutines)
        routines.push_back(
            {std::string("Adler32Update") + routine.Name, routine.Update, ProcessorRuns(routine.Target), {}});
#if defined(ADLER_BENCH_GCC_BESIDE)
    constexpr const char* GccPrefix = "GCC's ";
    for (std::size_t i = 0; i < GccRoutineCount; ++i)
        routines.push_back({std::string(GccPrefix) + "Adler32Update" + GccRoutines[i].Name,
                            GccRoutines[i].Update,
                            ProcessorRuns(GccRoutines[i].Target),
                            {}});
#endif
    std::vector<double> zlib;
    std::uint32_t sink = 0;
    for (int r = 0; r < rounds; ++r) {
        uLong z = 1;
        double t = Now();
        for (int i = 0; i < repeats; ++i)
            z = adler32(z, buffer, Block);
        zlib.push_back(Block * double(repeats) / (Now() - t) / 1e9);
        for (Routine& routine : routines) {
            if (!routine.Runs)
                continue;
            std::uint32_t state = 1;
            t = Now();
            for (int i = 0; i < repeats; ++i)
                routine.Update(&state, buffer, Block);
            routine.Speeds.push_back(Block * double(repeats) / (Now() - t) / 1e9);
            sink |= state ^ static_cast<std::uint32_t>(z);
        }
    }
    std::printf("checksum alone, 4096-byte buffer in L1 (median of %d):\n", rounds);
    for (const Routine& routine : routines) {
        if (!routine.Runs)
            continue;
#if defined(ADLER_BENCH_GCC_BESIDE)
        if (routine.Name.rfind(GccPrefix, 0) == 0)
            continue; // told beside clang's below
        const auto twin = std::find_if(routines.begin(), routines.end(),
                                       [&routine](const Routine& r) { return r.Name == GccPrefix + routine.Name; });
        if (twin != routines.end()) {
            // The rounds' own ratios: each round times both back to back.
            std::vector<double> ratios;
            for (std::size_t r = 0; r < routine.Speeds.size(); ++r)
                ratios.push_back(routine.Speeds[r] / twin->Speeds[r]);
            std::printf("  %-22s %6.2f GB/s   %.3f x GCC's build of it (%.2f GB/s), in the same rounds\n",
                        routine.Name.c_str(), Median(routine.Speeds), Median(ratios), Median(twin->Speeds));
            continue;
        }
#endif
        std::printf("  %-22s %6.2f GB/s\n", routine.Name.c_str(), Median(routine.Speeds));
    }
    std::printf("  %-22s %6.2f GB/s   (%s)\n", "zlib adler32", Median(zlib), sink == 0 ? "same sums" : "SUMS DIFFER");

    // What a long pass pays once to ask for the AVX-512 routines (XSAVE, then
    // xgetbv and cpuid, which a virtual machine traps), against what a MiB
    // gains by them: the length from which the question pays.
    constexpr int questions = 2000;
    std::vector<double> asked;
    int chosen = 0;
    for (int r = 0; r < rounds; ++r) {
        const double t = Now();
        for (int i = 0; i < questions; ++i)
            chosen += static_cast<int>(Adler32RoutineForPass(LongPass));
        asked.push_back((Now() - t) / questions * 1e6);
    }
    std::printf("  the AVX-512 question    %6.2f us a pass (median of %d, %d x %d asked)\n", Median(asked), rounds,
                rounds, questions);
    const auto speedOf = [&routines](const char* name) {
        for (const Routine& routine : routines)
            if (routine.Name == name && routine.Runs)
                return Median(routine.Speeds);
        return 0.0;
    };
    const double avx2 = speedOf("Adler32UpdateAvx2");
    const double wide = chosen == 0 ? 0.0 : speedOf("Adler32UpdateAvx512Vnni");
    if (avx2 > 0 && wide > avx2) {
        const double gainPerMiB = (1.0 / avx2 - 1.0 / wide) * (1 << 20) / 1e3; // us
        std::printf("  a MiB hashed by the wide routine gains %.2f us: the question pays from %.0f KiB\n", gainPerMiB,
                    Median(asked) / gainPerMiB * 1024);
    }
}

// One large file in the page cache: the bare read loop, the floor and
// GetHash, with zlib's loop beside them. False when GetHash gave a wrong
// digest or the floor's loads saw no data.
bool LargeFile(GetHashFn getHash, std::uint64_t mib, int rounds, bool avx2, bool avx512)
{
    const std::string big = "FileBench-big.tmp";
    const std::uint64_t bytes = mib << 20;
    WriteBytes(big, bytes);
    ReadLoop(big, [](const std::uint8_t*, DWORD) { }); // into the page cache
    // The loads are as wide as the module's own checksum will use here: a
    // file this long is hashed by the AVX-512 routine where it is
    // allowed.
    const auto loadEveryByte = avx512 ? LoadEveryByteAvx512 : avx2 ? LoadEveryByteAvx2 : LoadEveryByteSse2;
    // The machine's speed drifts over seconds, so each round times the bare
    // loop, the floor and GetHash right after one another (the order turns
    // each round), and the ratios are the medians of the rounds' own ratios.
    std::vector<double> bare, floor, zlibLoop, module, ofBare, ofFloor;
    std::uint32_t loaded = 0;
    for (int r = 0; r < rounds; ++r) {
        char digest[16];
        int result = 0;
        double speeds[3] = {};
        const auto timed = [&](int which) {
            const double t = Now();
            switch (which) {
            case 0: ReadLoop(big, [](const std::uint8_t*, DWORD) { }); break;
            case 1: ReadLoop(big, [&](const std::uint8_t* data, DWORD n) { loaded |= loadEveryByte(data, n); }); break;
            default: result = getHash(big.c_str(), digest, 8);
            }
            speeds[which] = bytes / (Now() - t) / 1e9;
        };
        for (int k = 0; k < 3; ++k)
            timed((r + k) % 3);
        bare.push_back(speeds[0]);
        floor.push_back(speeds[1]);
        module.push_back(speeds[2]);
        ofBare.push_back(speeds[2] / speeds[0]);
        ofFloor.push_back(speeds[2] / speeds[1]);
        uLong z = 1;
        const double t = Now();
        ReadLoop(big, [&z](const std::uint8_t* data, DWORD n) { z = adler32(z, data, n); });
        zlibLoop.push_back(bytes / (Now() - t) / 1e9);
        char expected[16];
        std::snprintf(expected, sizeof expected, "%08lx", z);
        if (result != 8 || std::string(digest) != expected) {
            std::fprintf(stderr, "wrong digest %s, zlib says %s\n", digest, expected);
            return false;
        }
    }
    DeleteFileA(big.c_str());
    const double b = Median(bare), f = Median(floor), z = Median(zlibLoop), m = Median(module);
    std::printf("large file, %llu MiB, hot cache (median of %d rounds; ratios: medians of the rounds' own):\n",
                static_cast<unsigned long long>(mib), rounds);
    std::printf("  bare ReadFile loop        %6.2f GB/s\n", b);
    std::printf("  loop loading every byte   %6.2f GB/s   %.2f of bare: the floor for any checksum here (%s loads)\n",
                f, f / b,
                avx512 ? "64-byte"
                : avx2 ? "32-byte"
                       : "16-byte");
    if (loaded == 0) {
        std::fprintf(stderr, "the loads saw no data: the floor loop is not measuring the file\n");
        return 1;
    }
    std::printf("  ReadFile loop + zlib      %6.2f GB/s   %.2f of bare\n", z, z / b);
    std::printf("  GetHash                   %6.2f GB/s   %.2f of bare, %.2f of the floor, %.2f x the zlib loop\n", m,
                Median(ofBare), Median(ofFloor), m / z);
    return true;
}

// Many one-byte files: GetHash against the bare calls of one digest.
void SmallFileCalls(GetHashFn getHash, int rounds)
{
    std::vector<std::string> names;
    CreateDirectoryA("FileBench-small.tmp", nullptr);
    for (int i = 0; i < SmallFiles; ++i) {
        names.push_back("FileBench-small.tmp\\" + std::to_string(i));
        WriteBytes(names.back(), 1);
    }
    // Each file is read bare and through GetHash, one right after the other
    // (which goes first alternates), so both see the file system alike.
    std::vector<double> bareSmall, moduleSmall;
    for (int r = 0; r < rounds; ++r) {
        double bareTime = 0, moduleTime = 0;
        for (std::size_t i = 0; i < names.size(); ++i) {
            const auto bare = [&] {
                const double t = Now();
                ReadLoop(names[i], [](const std::uint8_t*, DWORD) { });
                bareTime += Now() - t;
            };
            const auto plugin = [&] {
                char digest[16];
                const double t = Now();
                getHash(names[i].c_str(), digest, 8);
                moduleTime += Now() - t;
            };
            if (i % 2 == 0) {
                bare();
                plugin();
            } else {
                plugin();
                bare();
            }
        }
        bareSmall.push_back(bareTime / SmallFiles * 1e6);
        moduleSmall.push_back(moduleTime / SmallFiles * 1e6);
    }
    for (const auto& name : names)
        DeleteFileA(name.c_str());
    RemoveDirectoryA("FileBench-small.tmp");
    const double bs = Median(bareSmall), ms = Median(moduleSmall);
    std::printf("%d one-byte files (median of %d rounds):\n", SmallFiles, rounds);
    std::printf("  bare calls of one digest  %7.2f us a file\n", bs);
    std::printf("  GetHash                   %7.2f us a file   %.2f x the bare calls\n", ms, ms / bs);
}

} // namespace

int main(int argc, char** argv)
{
    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : DefaultMiB;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : DefaultRounds;
    if (argc > 3 || mib == 0 || rounds < 1) {
        std::fprintf(stderr, "usage: FileBench [MiB] [rounds], both at least 1 (default %llu MiB, %d rounds)\n",
                     static_cast<unsigned long long>(DefaultMiB), DefaultRounds);
        return 2;
    }
    Plugin plugin = LoadPlugin("Adler32.dll");
    if (plugin.GetHash == nullptr) {
        std::fprintf(stderr, "cannot load Adler32.dll\n");
        return 1;
    }
    const bool avx2 = IsProcessorFeaturePresent(PF_AVX2_INSTRUCTIONS_AVAILABLE) != 0;
    const bool sse2 = IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE) != 0;
    // As the module's own pass asks for a long file.
    const Adler32Routine wide = Adler32RoutineForPass(LongPass);
    std::printf("the platform answers: SSE2 %s, AVX2 %s; for a long file the module chooses %s\n", sse2 ? "yes" : "no",
                avx2 ? "yes" : "no", wide == Adler32Routine::Avx512Vnni ? "AVX-512 VNNI" : "no AVX-512");

    ChecksumAlone(rounds);
    if (!LargeFile(plugin.GetHash, mib, rounds, avx2, wide != Adler32Routine::ChosenPerCall))
        return 1;
    SmallFileCalls(plugin.GetHash, rounds);
    UnloadPlugin(plugin);
    return 0;
}
