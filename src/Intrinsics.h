// The x86 intrinsics of the vector routines (Adler.cpp), included the one
// way that every compiler of the module takes: after Adler.h, which says
// whether this build has vector routines at all.
//
// GCC's <xmmintrin.h> brings in <mm_malloc.h>, whose _mm_malloc calls
// malloc, which a freestanding C++ library (GCC 13's and later) does not
// declare. Nothing here allocates through it, so where the code is compiled
// freestanding that header is kept out by its own include guard.
#pragma once

#if defined(ADLER32_HAVE_VECTORS)
#if !__STDC_HOSTED__ && !defined(__clang__)
#define _MM_MALLOC_H_INCLUDED
#endif
#include <immintrin.h>
#endif
