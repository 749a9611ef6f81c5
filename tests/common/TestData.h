// Helpers shared by the native and the Windows tests: random data, zlib's
// digest as the oracle, and a buffer with guard bytes around it.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

inline std::vector<std::uint8_t> RandomBytes(std::size_t size, std::uint32_t seed)
{
    std::mt19937 generator(seed);
    std::vector<std::uint8_t> bytes(size);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(generator());
    return bytes;
}

// zlib's Adler-32 of the bytes from the given state, as digest text.
inline std::string ZlibDigest(const std::uint8_t* data, std::size_t size, uLong start = 1)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08lx", adler32(start, data, static_cast<uInt>(size)));
    return text;
}

inline std::string ZlibDigest(const std::vector<std::uint8_t>& bytes, uLong start = 1)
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
