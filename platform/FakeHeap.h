// The process heap of the native build: blocks from malloc, counted, with
// one chosen allocation made to fail. Only the module allocates through it.
#pragma once

#include <cstdint>

struct HeapCounters {
    std::int64_t Made = 0;    // allocations asked for so far
    std::int64_t Live = 0;    // allocated and not yet freed
    std::int64_t FailAt = -1; // the allocation numbered so gets no storage
};

HeapCounters& Heap();
