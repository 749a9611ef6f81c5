// libFuzzer target: the bounded copy that writes every text the module hands
// to a host, for any maximum and source length. It must write exactly
// min(length, maximum as unsigned) characters and a NUL, and nothing else:
// guard bytes around the buffer stay, and AddressSanitizer watches a buffer
// of exactly that size.
#include "Adler32.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size)
{
    if (size < 4)
        return 0;
    std::int32_t maximum = 0;
    std::memcpy(&maximum, input, sizeof maximum);
    const char* text = reinterpret_cast<const char*>(input + 4);
    const std::size_t length = size - 4;
    const std::size_t limit = static_cast<std::uint32_t>(maximum);
    const std::size_t n = length < limit ? length : limit;

    constexpr std::size_t guard = 16;
    constexpr char guardByte = '\x5A';
    std::vector<char> buffer(guard + n + 1 + guard, guardByte);
    if (BoundedCopy(text, length, buffer.data() + guard, maximum) != static_cast<std::int32_t>(n))
        std::abort();
    if (std::memcmp(buffer.data() + guard, text, n) != 0 || buffer[guard + n] != '\0')
        std::abort();
    for (std::size_t i = 0; i < guard; ++i)
        if (buffer[i] != guardByte || buffer[guard + n + 1 + i] != guardByte)
            std::abort();

    std::vector<char> exact(n + 1);
    BoundedCopy(text, length, exact.data(), maximum);
    return 0;
}
