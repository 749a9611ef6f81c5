// The byte-by-byte Adler-32 update: each sum reduced at once, one byte at a
// time. Slow and plain; everything faster is checked against it.
#pragma once

#include <cstdint>

inline void Adler32UpdateReference(std::uint32_t* state, const std::uint8_t* data, std::int32_t length)
{
    constexpr std::uint32_t modulus = 65521;
    std::uint32_t a = *state & 0xFFFF;
    std::uint32_t b = *state >> 16;
    for (std::int32_t i = 0; i < length; ++i) {
        a += data[i];
        if (a >= modulus)
            a -= modulus;
        b += a;
        if (b >= modulus)
            b -= modulus;
    }
    *state = (b << 16) | a;
}
