// src/Adler.cpp, src/AdlerProcessor.cpp and src/CryptoAPI.cpp once more,
// inside a namespace of their own, after SIMDe's aliases of the
// intrinsics: the same text, compiled on portable code. Their own headers
// are read inside the namespace too, so that nothing here names the real
// routines, records or statuses; the headers they share with the rest of
// the module (the texts, the platform) and the library's are read outside
// it, before it: a header first read inside the namespace would declare
// its names there (tools/lint holds each unit's includes to this file's).
#if defined(__i386__) || defined(__x86_64__)

// SIMDe defines the intrinsics' names as macros, which would rewrite the
// compiler's own declarations of them if those came later. Where the
// compiler has SSE2 anyway (x86-64), its header is read first and SIMDe
// leaves what it declares native; where it has not (-m32), its header is
// not read at all.
#if defined(__SSE2__)
#include <immintrin.h>
#else
#define _IMMINTRIN_H_INCLUDED // GCC's guard
#define __IMMINTRIN_H         // clang's
#endif

#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/avx512.h>

// SIMDe 0.7.4 has no _mm256_zeroupper: clearing the upper halves of
// registers means nothing to portable code.
#define _mm256_zeroupper() ((void)0)

#include "CryptoUtils.h"
#include "Intrinsics.h"
#include "OwnedText.h"
#include "Platform.h"

#include <cstddef>
#include <cstdint>

#define ADLER32_EMULATED_VECTORS 1
namespace Emulated {
#include "Adler.h"
#include "CryptoAPI.h"

#include "Adler.cpp"
#include "AdlerProcessor.cpp"
#include "CryptoAPI.cpp"
} // namespace Emulated

#endif
