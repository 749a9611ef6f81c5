// The module as the host sees it, against the floor the file pass implies:
// one process, hot page cache, interleaved rounds, medians.
//
//   FileBench.exe [MiB] [rounds]        (tools/bench runs it under Wine)
//
// Large file: a bare loop of 4096-byte ReadFile calls, the same loop feeding
// zlib's adler32, and GetHash through the loaded Adler32.dll.
// Small files: the bare calls one digest makes per file (open, size, close,
// open, seek, one read, close) against GetHash, over many 1-byte files.
// Checksum alone: each routine the processor can run, Adler32Update (the
// one it chooses) and zlib on one 4096-byte buffer in L1.
#include "Adler.h"
#include "PluginApi.h"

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

// The reads one digest makes, with a checksum of the caller's choice or none.
template <typename Feed>
std::uint64_t ReadLoop(const std::string& path, Feed feed)
{
    HANDLE probe = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    LARGE_INTEGER size;
    GetFileSizeEx(probe, &size);
    CloseHandle(probe);
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    LARGE_INTEGER zero{};
    SetFilePointerEx(file, zero, nullptr, FILE_BEGIN);
    std::uint8_t buffer[Block];
    std::uint64_t total = 0;
    DWORD got = 0;
    while (total < static_cast<std::uint64_t>(size.QuadPart) && ReadFile(file, buffer, Block, &got, nullptr) && got > 0) {
        feed(buffer, got);
        total += got;
    }
    CloseHandle(file);
    return total;
}

} // namespace

int main(int argc, char** argv)
{
    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 512;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    Plugin plugin = LoadPlugin("Adler32.dll");
    const GetHashFn getHash = plugin.GetHash;
    if (getHash == nullptr) {
        std::fprintf(stderr, "cannot load Adler32.dll\n");
        return 1;
    }

    // Checksum alone, one 4096-byte buffer in L1.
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
        using UpdateFn = void (*)(std::uint32_t*, const std::uint8_t*, std::int32_t);
        struct Routine {
            const char* Name;
            UpdateFn Update;
            bool Runs;
            std::vector<double> Speeds;
        };
        const bool avx2 = IsProcessorFeaturePresent(PF_AVX2_INSTRUCTIONS_AVAILABLE) != 0;
        const bool sse2 = IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE) != 0;
        std::printf("the platform answers: SSE2 %s, AVX2 %s\n", sse2 ? "yes" : "no", avx2 ? "yes" : "no");
        Routine routines[] = {
            {"Adler32Update", Adler32Update, true, {}},
            {"Adler32UpdateAvx2", Adler32UpdateAvx2, avx2, {}},
            {"Adler32UpdateSse2", Adler32UpdateSse2, sse2, {}},
            {"Adler32UpdatePortable", Adler32UpdatePortable, true, {}},
        };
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
        for (const Routine& routine : routines)
            if (routine.Runs)
                std::printf("  %-22s %6.2f GB/s\n", routine.Name, Median(routine.Speeds));
        std::printf("  %-22s %6.2f GB/s   (%s)\n", "zlib adler32", Median(zlib), sink == 0 ? "same sums" : "SUMS DIFFER");
    }

    // Large file.
    const std::string big = "FileBench-big.tmp";
    const std::uint64_t bytes = mib << 20;
    WriteBytes(big, bytes);
    ReadLoop(big, [](const std::uint8_t*, DWORD) {}); // into the page cache
    // The machine's speed drifts over seconds, so each round times the bare
    // loop and GetHash right after one another (which goes first alternates)
    // and the ratio is the median of the rounds' own ratios.
    std::vector<double> bare, zlibLoop, module, ratios;
    for (int r = 0; r < rounds; ++r) {
        char digest[16];
        int result = 0;
        double bareSpeed = 0, moduleSpeed = 0;
        const auto timeBare = [&] {
            const double t = Now();
            ReadLoop(big, [](const std::uint8_t*, DWORD) {});
            bareSpeed = bytes / (Now() - t) / 1e9;
        };
        const auto timeModule = [&] {
            const double t = Now();
            result = getHash(big.c_str(), digest, 8);
            moduleSpeed = bytes / (Now() - t) / 1e9;
        };
        if (r % 2 == 0) {
            timeBare();
            timeModule();
        } else {
            timeModule();
            timeBare();
        }
        bare.push_back(bareSpeed);
        module.push_back(moduleSpeed);
        ratios.push_back(moduleSpeed / bareSpeed);
        uLong z = 1;
        const double t = Now();
        ReadLoop(big, [&z](const std::uint8_t* data, DWORD n) { z = adler32(z, data, n); });
        zlibLoop.push_back(bytes / (Now() - t) / 1e9);
        char expected[16];
        std::snprintf(expected, sizeof expected, "%08lx", z);
        if (result != 8 || std::string(digest) != expected) {
            std::fprintf(stderr, "wrong digest %s, zlib says %s\n", digest, expected);
            return 1;
        }
    }
    DeleteFileA(big.c_str());
    const double b = Median(bare), z = Median(zlibLoop), m = Median(module);
    std::printf("large file, %llu MiB, hot cache (median of %d rounds):\n", static_cast<unsigned long long>(mib), rounds);
    std::printf("  bare ReadFile loop        %6.2f GB/s\n", b);
    std::printf("  ReadFile loop + zlib      %6.2f GB/s   %.2f of bare\n", z, z / b);
    std::printf("  GetHash                   %6.2f GB/s   %.2f of bare (rounds' own ratios: %.2f), %.2f x the zlib loop\n",
                m, m / b, Median(ratios), m / z);

    // Many small files.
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
                ReadLoop(names[i], [](const std::uint8_t*, DWORD) {});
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
    UnloadPlugin(plugin);
    return 0;
}
