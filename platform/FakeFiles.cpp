#include "FakeFiles.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

FakeFileSystem& Fake()
{
    static FakeFileSystem system;
    return system;
}

std::uint8_t PatternByte(std::uint64_t at)
{
    return static_cast<std::uint8_t>((at % PatternPeriod) * 151 + 7);
}

std::uint64_t FakeSize(const FakeFile& file)
{
    return file.Patterned + file.Bytes.size();
}

namespace {

// Logs the call and tells whether it is the one chosen to fail. A log past
// its cap means a loop that does not end: the program stops at once, with
// the reason, rather than filling memory until an allocation fails.
bool Fails(const char* kind)
{
    FakeFileSystem& fs = Fake();
    if (fs.Calls.size() >= MaxFakeCalls) {
        std::fprintf(stderr, "FakeFiles: more than %zu file calls, the last a %s: the pass does not end\n",
                     MaxFakeCalls, kind);
        std::abort();
    }
    const int made = fs.CallCounts[kind]++;
    fs.Calls.push_back(kind);
    return fs.FailKind == kind && fs.FailIndex == made;
}

// The open file behind a handle; null, and counted, for any other handle.
FakeOpen* Find(HANDLE handle)
{
    auto it = Fake().Handles.find(handle);
    if (it != Fake().Handles.end())
        return &it->second;
    ++Fake().StrayHandleCalls;
    return nullptr;
}

// Copies count bytes of the file from offset at.
void CopyOut(const FakeFile& file, std::uint64_t at, std::uint8_t* out, DWORD count)
{
    DWORD i = 0;
    // The pattern part, whole periods at a time.
    std::uint8_t period[2 * PatternPeriod];
    for (std::uint64_t k = 0; k < 2 * PatternPeriod; ++k)
        period[k] = PatternByte(k);
    while (i < count && at + i < file.Patterned) {
        const std::uint64_t phase = (at + i) % PatternPeriod;
        const std::uint64_t n = std::min<std::uint64_t>({PatternPeriod, count - i, file.Patterned - (at + i)});
        std::memcpy(out + i, period + phase, n);
        i += static_cast<DWORD>(n);
    }
    if (i < count)
        std::memcpy(out + i, file.Bytes.data() + (at + i - file.Patterned), count - i);
}

} // namespace

HANDLE CreateFileA(const char* fileName, DWORD access, DWORD shareMode, void* security, DWORD disposition, DWORD flags,
                   HANDLE templateFile)
{
    FakeFileSystem& fs = Fake();
    if (fs.BeforeOpen)
        fs.BeforeOpen(fs.Opens);
    if (access != GENERIC_READ || shareMode != FILE_SHARE_READ || security != nullptr || disposition != OPEN_EXISTING ||
        flags != 0 || templateFile != nullptr)
        fs.OpenArgumentsRight = false;
    if (Fails("open") || fs.Files.count(fileName) == 0 || fs.HeldForWriting.count(fileName) != 0)
        return INVALID_HANDLE_VALUE;
    HANDLE handle = reinterpret_cast<HANDLE>(fs.NextHandle++);
    fs.Handles[handle] = FakeOpen{fileName, 0};
    ++fs.Opens;
    return handle;
}

DWORD GetFileType(HANDLE file)
{
    FakeOpen* open = Find(file);
    if (Fails("type") || open == nullptr || Fake().Files.count(open->Name) == 0)
        return FILE_TYPE_UNKNOWN;
    return Fake().Files[open->Name].Type;
}

BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size)
{
    FakeOpen* open = Find(file);
    if (Fails("size") || open == nullptr || Fake().Files.count(open->Name) == 0)
        return 0;
    const FakeFile& found = Fake().Files[open->Name];
    size->QuadPart = found.ReportedSize.value_or(static_cast<LONGLONG>(FakeSize(found)));
    return 1;
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD method)
{
    FakeOpen* open = Find(file);
    if (Fails("seek") || open == nullptr || method != FILE_BEGIN || distance.QuadPart < 0)
        return 0;
    open->Position = static_cast<std::uint64_t>(distance.QuadPart);
    if (newPosition != nullptr)
        newPosition->QuadPart = distance.QuadPart;
    return 1;
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* read, void* overlapped)
{
    FakeFileSystem& fs = Fake();
    const std::size_t number = fs.ReadRequests.size();
    fs.ReadRequests.push_back(toRead);
    FakeOpen* open = Find(file);
    if (Fails("read") || open == nullptr || overlapped != nullptr)
        return 0;
    // A removed file reads as ended, as an open handle to an unlinked file would.
    const auto it = fs.Files.find(open->Name);
    const std::uint64_t size = it == fs.Files.end() ? 0 : FakeSize(it->second);
    std::uint64_t available = open->Position < size ? size - open->Position : 0;
    if (number < fs.ReadLimits.size())
        available = std::min<std::uint64_t>(available, fs.ReadLimits[number]);
    const DWORD n = static_cast<DWORD>(std::min<std::uint64_t>(toRead, available));
    if (n > 0)
        CopyOut(it->second, open->Position, static_cast<std::uint8_t*>(buffer), n);
    open->Position += n;
    *read = n;
    return 1;
}

BOOL CloseHandle(HANDLE object)
{
    FakeFileSystem& fs = Fake();
    const bool fails = Fails("close"); // reported, but the handle goes all the same
    if (Find(object) == nullptr)
        return 0;
    fs.Handles.erase(object);
    ++fs.Closes;
    return fails ? 0 : 1;
}
