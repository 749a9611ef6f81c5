// libFuzzer target: HexString for any digit count from 1 to 255 and any
// value: exactly that many lowercase digits, the value's low bits most
// significant first, zeros in front.
#include "CryptoUtils.h"
#include "FakeHeap.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size)
{
    if (size < 9 || input[0] == 0)
        return 0;
    const std::uint8_t digits = input[0];
    std::uint64_t value = 0;
    std::memcpy(&value, input + 1, sizeof value);

    const std::int64_t live = Heap().Live;
    OwnedText text = HexString(digits, value);
    if (text.Data == nullptr || text.Length != digits || text.Data[digits] != '\0')
        std::abort();
    for (std::size_t i = 0; i < digits; ++i) {
        const std::size_t fromEnd = digits - 1 - i; // 4-bit group number
        const unsigned want = fromEnd < 16 ? static_cast<unsigned>(value >> (4 * fromEnd)) & 0xF : 0;
        if (text.Data[i] != "0123456789abcdef"[want])
            std::abort();
    }
    TextRelease(text);
    if (Heap().Live != live)
        std::abort();
    return 0;
}
