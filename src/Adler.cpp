#include "Adler.h"

#include "CryptoUtils.h"

namespace {
constexpr std::uint32_t AdlerModulus = 65521; // largest prime below 2^16
constexpr std::uint8_t DigestDigits = 8;
}

void Adler32Init(std::uint32_t* state)
{
    *state = 1;
}

void Adler32Update(std::uint32_t* state, const std::uint8_t* data, std::int32_t length)
{
    std::uint32_t a = *state & 0xFFFF;
    std::uint32_t b = *state >> 16;
    // Both sums stay below the modulus, so one subtraction reduces each step.
    for (std::int32_t i = 0; i < length; ++i) {
        a += data[i];
        if (a >= AdlerModulus)
            a -= AdlerModulus;
        b += a;
        if (b >= AdlerModulus)
            b -= AdlerModulus;
    }
    *state = (b << 16) | a;
}

std::string Adler32Final(const std::uint32_t* state)
{
    return HexString(DigestDigits, *state);
}
