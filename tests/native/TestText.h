// Owned texts in tests: made from and read as std::string.
#pragma once

#include "OwnedText.h"

#include <string>

inline OwnedText MakeText(const std::string& characters)
{
    OwnedText text{};
    TextAssign(text, characters.data(), characters.size());
    return text;
}

// The characters of text, which is released.
inline std::string TakeText(OwnedText text)
{
    std::string characters = text.Data == nullptr ? "(no text)" : std::string(text.Data, text.Length);
    TextRelease(text);
    return characters;
}
