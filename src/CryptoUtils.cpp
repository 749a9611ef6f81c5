#include "CryptoUtils.h"

namespace {
constexpr char HexDigits[] = "0123456789abcdef";
}

// Plain loops: the module is built so that the compiler does not turn them
// into calls of the C library's memcpy or strlen, which it does not have.
void CopyText(char* to, const char* from, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        to[i] = from[i];
}

std::size_t TextLength(const char* text)
{
    std::size_t length = 0;
    while (text[length] != '\0')
        ++length;
    return length;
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
