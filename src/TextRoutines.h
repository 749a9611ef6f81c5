// The module links no C library, so it copies and measures texts with
// routines of its own. They belong to the CryptoUtils unit and are defined
// in CryptoUtils.cpp, built so that the compiler cannot turn their loops
// back into calls of memcpy or strlen.
#pragma once

#include <cstddef>

// Copies count characters; the two ranges do not overlap.
void CopyText(char* to, const char* from, std::size_t count);

// The number of characters before the NUL.
std::size_t TextLength(const char* text);
