// Memory between two inaccessible pages, for tests whose fault would be a
// read or a write just past (or before) the data: there it faults at once.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

// Pages between two inaccessible pages, so that reading before or past the
// data faults.
struct GuardedPages {
    std::uint8_t* Base = nullptr; // the first byte after the leading guard page
    std::size_t Size = 0;         // bytes before the trailing guard page
};

inline GuardedPages MapGuarded(std::size_t usable)
{
#ifdef _WIN32
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const std::size_t page = info.dwPageSize;
#else
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
    const std::size_t size = (usable + page - 1) / page * page;
#ifdef _WIN32
    auto* mapped =
        static_cast<std::uint8_t*>(VirtualAlloc(nullptr, size + 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD old = 0;
    if (mapped == nullptr || !VirtualProtect(mapped, page, PAGE_NOACCESS, &old) ||
        !VirtualProtect(mapped + page + size, page, PAGE_NOACCESS, &old))
        return {};
#else
    void* area = mmap(nullptr, size + 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED)
        return {};
    auto* mapped = static_cast<std::uint8_t*>(area);
    if (mprotect(mapped, page, PROT_NONE) != 0 || mprotect(mapped + page + size, page, PROT_NONE) != 0)
        return {};
#endif
    return {mapped + page, size};
}

inline void Unmap(GuardedPages& pages)
{
#ifdef _WIN32
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    VirtualFree(pages.Base - info.dwPageSize, 0, MEM_RELEASE);
#else
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    munmap(pages.Base - page, pages.Size + 2 * page);
#endif
}
