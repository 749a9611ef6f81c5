#include "CryptoUtils.h"

namespace {
constexpr char HexDigits[] = "0123456789abcdef";
}

OwnedText HexString(std::uint8_t digits, std::uint64_t value)
{
    OwnedText text = TextOfLength(digits);
    if (text.Data == nullptr)
        return text;
    // Filled from the last digit, the least significant, towards the first.
    for (std::size_t i = digits; i > 0; --i) {
        text.Data[i - 1] = HexDigits[value & 0xF];
        value >>= 4;
    }
    return text;
}
