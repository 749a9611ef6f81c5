// src/Adler.cpp once more, inside a namespace of its own, after SIMDe's
// aliases of the intrinsics: the same text, compiled on portable code.
#include "EmulatedRoutines.h"

#if defined(ADLER32_HAVE_VECTORS)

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

// SIMDe 0.7.4's alias of _mm512_madd_epi16 takes the four arguments of the
// masked form; the routines call the plain one.
#undef _mm512_madd_epi16
#define _mm512_madd_epi16(a, b) simde_mm512_madd_epi16(a, b)
// Nor has it _mm256_zeroupper: clearing the upper halves of registers means
// nothing to portable code.
#define _mm256_zeroupper() ((void)0)

// Everything Adler.cpp includes, read here first so that its includes
// inside the namespace below are no-ops.
#include "Adler.h"
#include "CryptoUtils.h"
#include "Platform.h"

#include <cstddef>

#define ADLER32_EMULATED_VECTORS 1
namespace Emulated {
#include "Adler.cpp"
} // namespace Emulated

#endif
