// Compiled once more inside a namespace by the emulated copy
// (tests/common/EmulatedCore.cpp): a header included here must be read
// there first, before the namespace (tools/lint checks it).
#include "CryptoAPI.h"

#include "Adler.h"
#include "Platform.h"

namespace {

// Every read of the file pass asks for this many bytes.
constexpr DWORD ReadBlockSize = 4096;

// Open for reading only; others may read but not write while we hold it.
HANDLE OpenForReading(const char* fileName)
{
    return CreateFileA(fileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
}

void ReleaseState(HashContext& context)
{
    HeapFree(GetProcessHeap(), 0, context.State);
    context.State = nullptr;
}

} // namespace

HashStatus HashInit(HashContext* context, std::int32_t algorithm)
{
    if (context == nullptr)
        return HashNoContext;
    context->Algorithm = algorithm;
    if (algorithm != AlgAdler32)
        return HashUnsupported;
    // A digest still under way is abandoned: its word goes before a new one
    // is taken, so beginning again leaks nothing.
    if (context->State != nullptr)
        ReleaseState(*context);
    auto* word = static_cast<std::uint32_t*>(HeapAlloc(GetProcessHeap(), 0, sizeof(std::uint32_t)));
    if (word == nullptr)
        return HashNoMemory;
    Adler32Init(word);
    context->State = word;
    return HashOk;
}

namespace {

// HashUpdate, through the routine the pass chose.
HashStatus Feed(HashContext* context, const std::uint8_t* data, std::int32_t count, Adler32Routine routine)
{
    if (context == nullptr)
        return HashNoContext;
    if (context->State == nullptr)
        return HashNoState;
    if (context->Algorithm != AlgAdler32)
        return HashUnsupported;
    Adler32UpdateWith(routine, static_cast<std::uint32_t*>(context->State), data, count);
    return HashOk;
}

} // namespace

HashStatus HashUpdate(HashContext* context, const std::uint8_t* data, std::int32_t count)
{
    return Feed(context, data, count, Adler32Routine::ChosenPerCall);
}

HashStatus HashFinal(HashContext* context, OwnedText& digest)
{
    if (context == nullptr)
        return HashNoContext;
    if (context->Algorithm != AlgAdler32) {
        // A digest begun and then re-labelled by a refused HashInit can never
        // be finished: its state goes now rather than never.
        if (context->State != nullptr)
            ReleaseState(*context);
        return HashUnsupported;
    }
    if (context->State == nullptr)
        return HashNoState;
    const OwnedText text = Adler32Final(static_cast<const std::uint32_t*>(context->State));
    // No digest without its text; the state goes all the same.
    ReleaseState(*context);
    if (text.Data == nullptr)
        return HashNoMemory;
    TextRelease(digest);
    digest = text;
    return HashOk;
}

std::uint64_t QueryFileSize(const char* fileName)
{
    HANDLE file = OpenForReading(fileName);
    if (file == INVALID_HANDLE_VALUE)
        return NoFileSize;
    // Only a disk file has a length that its reads will deliver: a device
    // such as NUL or a pipe is no file to hash.
    LARGE_INTEGER size{};
    const bool known = GetFileType(file) == FILE_TYPE_DISK && GetFileSizeEx(file, &size) != 0 && size.QuadPart >= 0;
    CloseHandle(file);
    return known ? static_cast<std::uint64_t>(size.QuadPart) : NoFileSize;
}

bool HashFileRange(HashContext* context, const char* fileName, std::uint64_t start, std::uint64_t end)
{
    // Nothing is read for a context that would refuse the bytes.
    if (end < start || HashUpdate(context, nullptr, 0) != HashOk)
        return false;
    HANDLE file = OpenForReading(fileName);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER distance{};
    distance.QuadPart = static_cast<LONGLONG>(start);
    if (SetFilePointerEx(file, distance, nullptr, FILE_BEGIN) == 0) {
        CloseHandle(file);
        return false;
    }
    const std::uint64_t length = end - start;
    // Asked once, kept for this pass alone.
    const Adler32Routine routine = Adler32RoutineForPass(length);
    std::uint64_t fed = 0;
    // Aligned to a cache line: a vector checksum's loads then never
    // straddle two.
    alignas(64) std::uint8_t buffer[ReadBlockSize];
    bool complete = true;
    while (fed < length) {
        DWORD got = 0;
        if (ReadFile(file, buffer, ReadBlockSize, &got, nullptr) == 0 || got == 0) {
            complete = false;
            break;
        }
        // A file that grew since its length was taken is hashed only up to that length.
        const std::uint64_t take = (got < length - fed) ? got : length - fed;
        if (Feed(context, buffer, static_cast<std::int32_t>(take), routine) != HashOk) {
            complete = false;
            break;
        }
        fed += take;
    }
    CloseHandle(file);
    return complete;
}

HashStatus HashFile(std::int32_t algorithm, const char* fileName, OwnedText& digest)
{
    HashContext context{};
    const std::uint64_t size = QueryFileSize(fileName);
    if (size == NoFileSize)
        return HashNoFile;
    const HashStatus begun = HashInit(&context, algorithm);
    if (begun != HashOk)
        return begun;
    if (!HashFileRange(&context, fileName, 0, size)) {
        ReleaseState(context);
        return HashReadFailed;
    }
    return HashFinal(&context, digest);
}
