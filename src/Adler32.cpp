#include "Adler32.h"

#include "Adler.h"
#include "CryptoAPI.h"

namespace {
constexpr char AlgorithmName[] = "Adler32";
}

std::int32_t BoundedCopy(const char* text, std::size_t length, char* buffer, std::int32_t maximum)
{
    const std::uint32_t limit = static_cast<std::uint32_t>(maximum);
    const std::size_t n = length < limit ? length : limit;
    CopyText(buffer, text, n);
    buffer[n] = '\0';
    return static_cast<std::int32_t>(n);
}

extern "C" {

std::int32_t PLUGIN_EXPORT Init(char* buffer, std::int32_t maximum)
{
    BoundedCopy(AlgorithmName, sizeof AlgorithmName - 1, buffer, maximum);
    return Adler32DigestLength;
}

std::int32_t PLUGIN_EXPORT GetHash(const char* path, char* buffer, std::int32_t maximum)
{
    // Every failure, storage that cannot be had included, is "no digest".
    const char* source = path != nullptr ? path : "";
    OwnedText pathCopy{};
    if (!TextAssign(pathCopy, source, TextLength(source)))
        return 0;
    OwnedText digest{};
    std::int32_t result = 0;
    if (HashFile(AlgAdler32, pathCopy.Data, digest) == HashOk)
        result = BoundedCopy(digest.Data, digest.Length, buffer, maximum);
    TextRelease(pathCopy);
    TextRelease(digest);
    return result;
}

#ifdef _WIN32
// The DLL's entry point: there is no C runtime to start, and the module has
// no start-up, shut-down or per-thread work of its own. It is not called
// DllMain: clang gives a function of that name a frame that realigns the
// stack once the module's stack alignment is set to 16, and the entry point
// needs none.
BOOL WINAPI ModuleEntry(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
#endif
}
