#include "FakeFiles.h"

#include <algorithm>
#include <cstring>

FakeFileSystem& Fake()
{
    static FakeFileSystem system;
    return system;
}

std::uint64_t FakeSize(const FakeFile& file)
{
    return file.LeadingZeros + file.Bytes.size();
}

namespace {

// Logs the call and tells whether it is the one chosen to fail.
bool Fails(const char* kind)
{
    FakeFileSystem& fs = Fake();
    const auto made = std::count(fs.Calls.begin(), fs.Calls.end(), kind);
    fs.Calls.push_back(kind);
    return fs.FailKind == kind && fs.FailIndex == made;
}

FakeOpen* Find(HANDLE handle)
{
    auto it = Fake().Handles.find(handle);
    return it == Fake().Handles.end() ? nullptr : &it->second;
}

} // namespace

HANDLE CreateFileA(const char* fileName, DWORD access, DWORD shareMode, void* security, DWORD disposition,
                   DWORD flags, HANDLE templateFile)
{
    FakeFileSystem& fs = Fake();
    if (fs.BeforeOpen)
        fs.BeforeOpen(fs.Opens);
    if (access != GENERIC_READ || shareMode != FILE_SHARE_READ || security != nullptr ||
        disposition != OPEN_EXISTING || flags != 0 || templateFile != nullptr)
        fs.OpenArgumentsRight = false;
    if (Fails("open") || fs.Files.count(fileName) == 0 || fs.HeldForWriting.count(fileName) != 0)
        return INVALID_HANDLE_VALUE;
    HANDLE handle = reinterpret_cast<HANDLE>(fs.NextHandle++);
    fs.Handles[handle] = FakeOpen{fileName, 0};
    ++fs.Opens;
    return handle;
}

BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size)
{
    FakeOpen* open = Find(file);
    if (Fails("size") || open == nullptr || Fake().Files.count(open->Name) == 0)
        return 0;
    size->QuadPart = static_cast<LONGLONG>(FakeSize(Fake().Files[open->Name]));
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
    fs.ReadRequests.push_back(toRead);
    FakeOpen* open = Find(file);
    if (Fails("read") || open == nullptr || overlapped != nullptr)
        return 0;
    // A removed file reads as ended, as an open handle to an unlinked file would.
    const auto it = fs.Files.find(open->Name);
    const std::uint64_t size = it == fs.Files.end() ? 0 : FakeSize(it->second);
    const std::uint64_t available = open->Position < size ? size - open->Position : 0;
    const DWORD n = static_cast<DWORD>(std::min<std::uint64_t>(toRead, available));
    auto* out = static_cast<std::uint8_t*>(buffer);
    for (DWORD i = 0; i < n; ++i) {
        const std::uint64_t at = open->Position + i;
        out[i] = at < it->second.LeadingZeros ? 0 : it->second.Bytes[at - it->second.LeadingZeros];
    }
    open->Position += n;
    *read = n;
    fs.ReadReturns.push_back(n);
    return 1;
}

BOOL CloseHandle(HANDLE object)
{
    FakeFileSystem& fs = Fake();
    const bool fails = Fails("close"); // reported, but the handle goes all the same
    if (fs.Handles.erase(object) == 0)
        return 0;
    ++fs.Closes;
    return fails ? 0 : 1;
}
