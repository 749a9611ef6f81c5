// The few Windows types, constants and functions the module uses: the file
// functions, the process heap and the processor's features.
//
// The cross build takes them from <windows.h>. The native build declares
// them here with the same names and shapes; a test double defines them.
#pragma once

#ifdef _WIN32

#include <windows.h>

#else

#include <cstddef>
#include <cstdint>

using BOOL = int;
using DWORD = std::uint32_t;
using LONGLONG = std::int64_t;
using HANDLE = void*;

struct LARGE_INTEGER {
    LONGLONG QuadPart;
};

#define WINAPI

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD FILE_SHARE_READ = 0x00000001u;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_TYPE_UNKNOWN = 0;
constexpr DWORD FILE_TYPE_DISK = 1;
constexpr DWORD FILE_TYPE_CHAR = 2;
constexpr DWORD FILE_TYPE_PIPE = 3;
// The value Windows gives it: all bits set.
inline const HANDLE INVALID_HANDLE_VALUE =
    reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)); // NOLINT(performance-no-int-to-ptr)

HANDLE CreateFileA(const char* fileName, DWORD access, DWORD shareMode, void* security, DWORD disposition, DWORD flags,
                   HANDLE templateFile);
DWORD GetFileType(HANDLE file);
BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD method);
BOOL ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* read, void* overlapped);
BOOL CloseHandle(HANDLE object);
HANDLE GetProcessHeap();
void* HeapAlloc(HANDLE heap, DWORD flags, std::size_t bytes);
BOOL HeapFree(HANDLE heap, DWORD flags, void* block);

constexpr DWORD PF_XMMI64_INSTRUCTIONS_AVAILABLE = 10; // SSE2
constexpr DWORD PF_AVX2_INSTRUCTIONS_AVAILABLE = 40;
// TRUE when the processor, and the system, support the feature; FALSE for a
// feature the system does not know.
BOOL IsProcessorFeaturePresent(DWORD feature);

#endif
