#include "FakeHeap.h"

#include "Platform.h"

#include <cstdlib>

HeapCounters& Heap()
{
    static HeapCounters counters;
    return counters;
}

HANDLE GetProcessHeap()
{
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(0x4EA9));
}

void* HeapAlloc(HANDLE heap, DWORD, std::size_t bytes)
{
    HeapCounters& counters = Heap();
    if (heap != GetProcessHeap() || counters.Made++ == counters.FailAt)
        return nullptr;
    void* block = std::malloc(bytes == 0 ? 1 : bytes);
    if (block != nullptr)
        ++counters.Live;
    return block;
}

BOOL HeapFree(HANDLE heap, DWORD, void* block)
{
    if (heap != GetProcessHeap())
        return 0;
    if (block != nullptr) {
        --Heap().Live;
        std::free(block);
    }
    return 1;
}
