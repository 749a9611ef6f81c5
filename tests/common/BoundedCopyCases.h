// The buffer contract of both exports, one row per maximum: what Init and
// GetHash (on a file holding "abc") write and return. Run natively on the
// test double and against the real module under Wine.
#pragma once

#include <cstdint>

struct BoundedCopyCase {
    std::int32_t Maximum;
    const char* Name;       // what Init leaves in the buffer
    const char* Digest;     // what GetHash leaves in the buffer
    std::int32_t HashResult; // what GetHash returns
};

inline constexpr BoundedCopyCase BoundedCopyCases[] = {
    {0, "", "", 0},
    {1, "A", "0", 1},
    {3, "Adl", "024", 3},
    {4, "Adle", "024d", 4},
    {7, "Adler32", "024d012", 7},
    {8, "Adler32", "024d0127", 8},
    {100, "Adler32", "024d0127", 8},
    {-1, "Adler32", "024d0127", 8},
    {INT32_MIN, "Adler32", "024d0127", 8},
};
