// The plug-in's exported functions, called by the host with stdcall.
#pragma once

#include "Platform.h"

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
// 32-bit Windows promises callers only 4-byte stack alignment, while GCC
// assumes 16 on entry and may keep SSE values in aligned stack slots. The
// code today happens to make no such access, so no call would fault without
// the realignment; it is kept so that a change of the compiler's register
// choices cannot turn into a fault inside the host, and the module check
// (module/check_module.py) reads each export's first instructions
// for it.
#define PLUGIN_EXPORT __attribute__((force_align_arg_pointer)) __stdcall
#else
#define PLUGIN_EXPORT
#endif

// Copies the first min(length, maximum) characters of text and a NUL into
// buffer, maximum taken as an unsigned count; returns the characters copied.
// The one way the module writes into a host's buffer.
std::int32_t BoundedCopy(const char* text, std::size_t length, char* buffer, std::int32_t maximum);

extern "C" {

// Writes "Adler32", cut to maximum characters, and a NUL. Returns 8, the
// length of every digest text.
std::int32_t PLUGIN_EXPORT Init(char* buffer, std::int32_t maximum);

// Writes the leading min(8, maximum) digits of the file's Adler-32 digest and
// a NUL, and returns their number; returns 0 with the buffer untouched when
// no digest is made. maximum is an unsigned count: a negative value sets no
// limit.
std::int32_t PLUGIN_EXPORT GetHash(const char* path, char* buffer, std::int32_t maximum);
}
