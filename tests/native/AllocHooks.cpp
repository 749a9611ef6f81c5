/*
 * Replaces global new and delete with malloc and free, marking a header before each block so that
 * delete can tell whether new counted it. The array and sized forms forward to the plain pair and
 * so share that header.
 */
#include "AllocHooks.h"

#include <cstddef>
#include <cstdlib>
#include <new>

AllocCounters& Allocs()
{
    static AllocCounters counters;
    return counters;
}

namespace {
// Each block starts with a header that says whether it was counted; the
// header keeps the block's alignment.
constexpr std::size_t Header = alignof(std::max_align_t);
}

void* operator new(std::size_t size)
{
    AllocCounters& counters = Allocs();
    const bool tracked = counters.Tracking;
    // Numbering starts at 0: FailAt 0 refuses the first tracked allocation, -1 none. A refused one
    // raises Made but not Live.
    if (tracked && counters.Made++ == counters.FailAt.load())
        throw std::bad_alloc();
    auto* block = static_cast<unsigned char*>(std::malloc(Header + size));
    if (block == nullptr)
        throw std::bad_alloc();
    *block = tracked ? 1 : 0;
    if (tracked)
        ++counters.Live;
    return block + Header;
}

void* operator new[](std::size_t size)
{
    return operator new(size);
}

void operator delete(void* pointer) noexcept
{
    if (pointer == nullptr)
        return;
    auto* block = static_cast<unsigned char*>(pointer) - Header;
    // The block's own mark decides, not Tracking's present value, so Live stays balanced when
    // tracking was switched in between.
    if (*block == 1)
        --Allocs().Live;
    std::free(block);
}

void operator delete[](void* pointer) noexcept
{
    operator delete(pointer);
}

void operator delete(void* pointer, std::size_t) noexcept
{
    operator delete(pointer);
}

void operator delete[](void* pointer, std::size_t) noexcept
{
    operator delete(pointer);
}
