#include "CryptoUtils.h"

namespace {
constexpr char HexDigits[] = "0123456789abcdef";
}

std::string HexString(std::uint8_t digits, std::uint64_t value)
{
    // Sized once and filled from the end, so the text is allocated only once.
    std::string text(digits, '0');
    for (std::size_t i = digits; i > 0; --i) {
        text[i - 1] = HexDigits[value & 0xF];
        value >>= 4;
    }
    return text;
}
