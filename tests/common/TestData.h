// Helpers shared by the native and the Windows tests: seeds, random data,
// zlib's digest as the oracle, and a buffer with guard bytes around it.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

// The environment variable that replays a failing test's random data.
inline constexpr const char* SeedVariable = "ADLER_SEED";

// The seed of a test's random data: ADLER_SEED when it is set, a fresh one
// otherwise. Show it with SeedTrace, so that a failure tells how to replay.
inline std::uint32_t TestSeed()
{
    if (const char* given = std::getenv(SeedVariable); given != nullptr && *given != '\0')
        return static_cast<std::uint32_t>(std::strtoul(given, nullptr, 0));
    return std::random_device{}();
}

// For SCOPED_TRACE: "ADLER_SEED=1234 replays this".
inline std::string SeedTrace(std::uint32_t seed)
{
    return std::string(SeedVariable) + "=" + std::to_string(seed) + " replays this";
}

inline std::vector<std::uint8_t> RandomBytes(std::size_t size, std::uint32_t seed)
{
    std::mt19937 generator(seed);
    std::vector<std::uint8_t> bytes(size);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(generator());
    return bytes;
}

// Random bytes, one call in four mostly 0xff, which drives both sums to
// their largest.
inline std::vector<std::uint8_t> RandomOrHeavyBytes(std::mt19937& generator, std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    const bool heavy = generator() % 4 == 0;
    for (auto& byte : bytes)
        byte = heavy && generator() % 8 != 0 ? 0xFF : static_cast<std::uint8_t>(generator());
    return bytes;
}

// zlib's Adler-32 of the bytes from the given state. zlib takes a null
// pointer as a request for the initial value and answers 1 whatever the
// state, and an empty vector's data() may be null: no bytes leave the state
// as it was.
inline std::uint32_t ZlibAdler(std::uint32_t state, const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return state;
    return static_cast<std::uint32_t>(adler32(state, data, static_cast<uInt>(size)));
}

// The same as digest text.
inline std::string ZlibDigest(const std::uint8_t* data, std::size_t size, std::uint32_t start = 1)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(ZlibAdler(start, data, size)));
    return text;
}

inline std::string ZlibDigest(const std::vector<std::uint8_t>& bytes, std::uint32_t start = 1)
{
    return ZlibDigest(bytes.data(), bytes.size(), start);
}

// 16 guard bytes, 48 usable bytes, 16 guard bytes: shows exactly which bytes
// a call wrote.
struct Guarded {
    static constexpr char Guard = '#';
    static constexpr std::size_t GuardSize = 16;
    static constexpr std::size_t Usable = 48;
    char Bytes[GuardSize + Usable + GuardSize];

    Guarded() { std::memset(Bytes, Guard, sizeof Bytes); }
    char* Data() { return Bytes + GuardSize; }
    // How many bytes from the start of the usable part were overwritten.
    std::size_t Written() const
    {
        std::size_t n = 0;
        while (n < Usable && Bytes[GuardSize + n] != Guard)
            ++n;
        return n;
    }
    bool GuardsIntact() const
    {
        for (std::size_t i = 0; i < GuardSize; ++i)
            if (Bytes[i] != Guard || Bytes[GuardSize + Usable + i] != Guard)
                return false;
        return true;
    }
};
