// The few Windows types, constants and functions the module uses: the file
// functions, the process heap and the processor's features; and the two
// questions asked of the processor itself, cpuid and xgetbv.
//
// The cross build takes them from <windows.h>, and asks the processor with
// the instructions themselves. The native build declares them here with
// the same names and shapes; a test double defines them.
#pragma once

#include <cstdint>

// The processor features the module asks IsProcessorFeaturePresent about,
// a line each: the name Windows gives the feature, its number, and what
// Windows answers it from: a cpuid bit (the leaf, 1 or 7 with subleaf 0;
// the register; the bit) and the register state the system must save for
// its instructions (none, SSE's, AVX's). The native build's constants are
// these lines; the processor doubles (platform/ProcessorFeatures.h, which
// the native tests and the bare-metal driver take) answer from them.
#define PLATFORM_FEATURES(FEATURE)                                                                                     \
    FEATURE(PF_XMMI64_INSTRUCTIONS_AVAILABLE, 10, 1, Edx, 26, Sse)                                                     \
    FEATURE(PF_XSAVE_ENABLED, 17, 1, Ecx, 27, None)                                                                    \
    FEATURE(PF_AVX2_INSTRUCTIONS_AVAILABLE, 40, 7, Ebx, 5, Avx)

#ifdef _WIN32

#include <windows.h>

#define PLATFORM_SAME_NUMBER(name, number, leaf, word, bit, state)                                                     \
    static_assert((name) == (number), #name " is Windows' own number");
PLATFORM_FEATURES(PLATFORM_SAME_NUMBER)
#undef PLATFORM_SAME_NUMBER

// cpuid with the leaf and subleaf: EAX, EBX, ECX, EDX. Only the choice of
// the AVX-512 routines asks it, and these are inlined there, so that these
// instructions stand in that one function of the module.
inline __attribute__((always_inline)) void ProcessorCpuid(unsigned leaf, unsigned subleaf, unsigned registers[4])
{
    asm volatile("cpuid"
                 : "=a"(registers[0]), "=b"(registers[1]), "=c"(registers[2]), "=d"(registers[3])
                 : "a"(leaf), "c"(subleaf));
}

// XCR0, the state the system saves: ask only where XSAVE is on.
inline __attribute__((always_inline)) std::uint64_t ProcessorXcr0()
{
    std::uint32_t low = 0, high = 0;
    asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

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

#define PLATFORM_FEATURE_NUMBER(name, number, leaf, word, bit, state) constexpr DWORD name = number;
PLATFORM_FEATURES(PLATFORM_FEATURE_NUMBER)
#undef PLATFORM_FEATURE_NUMBER
// TRUE when the processor, and the system, support the feature; FALSE for a
// feature the system does not know.
BOOL IsProcessorFeaturePresent(DWORD feature);

void ProcessorCpuid(unsigned leaf, unsigned subleaf, unsigned registers[4]);
std::uint64_t ProcessorXcr0();

#endif
