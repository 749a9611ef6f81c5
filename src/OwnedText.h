// Owned 8-bit texts on the process heap: the form every text takes inside
// the module (the path copy, the digest text).
//
// The module links no C++ exception support: a static copy of it in a DLL
// keeps a handle and some memory each time the host loads and unloads the
// module. So storage that cannot be had is a result here, never a throw.
#pragma once

#include "Platform.h"
#include "TextRoutines.h"

#include <cstddef>

// Data holds Length characters followed by a NUL. The cleared record ({})
// holds no text and owns nothing.
struct OwnedText {
    char* Data;
    std::size_t Length;
};

inline void TextRelease(OwnedText& text)
{
    if (text.Data != nullptr)
        HeapFree(GetProcessHeap(), 0, text.Data);
    text = {};
}

// Storage for length characters (not yet written) and their NUL, as a text
// of its own; the cleared record when no storage is to be had.
inline OwnedText TextOfLength(std::size_t length)
{
    auto* data = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, length + 1));
    if (data == nullptr)
        return {};
    data[length] = '\0';
    return {data, length};
}

// Makes text a copy of length characters, releasing what it held. False,
// with text unchanged, when no storage is to be had.
inline bool TextAssign(OwnedText& text, const char* characters, std::size_t length)
{
    OwnedText copy = TextOfLength(length);
    if (copy.Data == nullptr)
        return false;
    CopyText(copy.Data, characters, length);
    TextRelease(text);
    text = copy;
    return true;
}
