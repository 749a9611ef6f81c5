#include "Adler32.h"

#include "CryptoAPI.h"

#include <cstring>
#include <string>

namespace {

constexpr char AlgorithmName[] = "Adler32";
constexpr std::int32_t DigestLength = 8;

// Copies the first min(length, maximum) characters of text and a NUL; the
// maximum is an unsigned count. Returns the characters copied.
std::int32_t BoundedCopy(const char* text, std::size_t length, char* buffer, std::int32_t maximum)
{
    const std::uint32_t limit = static_cast<std::uint32_t>(maximum);
    const std::size_t n = length < limit ? length : limit;
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
    return static_cast<std::int32_t>(n);
}

} // namespace

extern "C" {

std::int32_t PLUGIN_EXPORT Init(char* buffer, std::int32_t maximum)
{
    BoundedCopy(AlgorithmName, sizeof AlgorithmName - 1, buffer, maximum);
    return DigestLength;
}

std::int32_t PLUGIN_EXPORT GetHash(const char* path, char* buffer, std::int32_t maximum)
{
    // Nothing may escape into the host: a failure of any kind, allocation
    // included, is "no digest". The owned texts release themselves.
    try {
        const std::string pathCopy = path != nullptr ? path : "";
        std::string digest;
        if (HashFile(AlgAdler32, pathCopy, digest) != HashOk)
            return 0;
        return BoundedCopy(digest.data(), digest.size(), buffer, maximum);
    } catch (...) {
        return 0;
    }
}

#ifdef _WIN32
// The module has no start-up or shut-down work of its own.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
#endif

}
