// Counts the heap allocations made while tracking is on, and can make a
// chosen one of them fail. Blocks obtained while tracking is off (by the test
// framework, the fake file system) are not counted, even when freed later.
#pragma once

#include <atomic>
#include <cstdint>

struct AllocCounters {
    std::atomic<bool> Tracking{false};
    std::atomic<std::int64_t> Made{0};    // tracked allocations so far
    std::atomic<std::int64_t> Live{0};    // tracked and not yet freed
    std::atomic<std::int64_t> FailAt{-1}; // the tracked allocation numbered so throws bad_alloc
};

AllocCounters& Allocs();

// Tracking on for the lifetime of the guard.
struct TrackAllocs {
    bool Was;
    TrackAllocs() : Was(Allocs().Tracking.exchange(true)) {}
    ~TrackAllocs() { Allocs().Tracking = Was; }
};

// Tracking off for the lifetime of the guard.
struct UntrackAllocs {
    bool Was;
    UntrackAllocs() : Was(Allocs().Tracking.exchange(false)) {}
    ~UntrackAllocs() { Allocs().Tracking = Was; }
};
