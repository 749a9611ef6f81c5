// In clang's build, the checksum routines as GCC compiles the same text
// with the module's options (src/Adler.cpp once more, in a namespace of its
// own), so that FileBench times each toolchain's routine in the same
// rounds of one process: two programs run one after the other see the
// machine at different speeds.
#include "GccRoutines.h"

#include "CryptoUtils.h"
#include "Platform.h"

#include <cstddef>
#include <iterator>
#if defined(ADLER32_HAVE_VECTORS)
#include <immintrin.h>
#endif

namespace GccBuild {
#include "Adler.cpp"
} // namespace GccBuild

const ChecksumRoutine GccRoutines[] = {
    {"Portable", GccBuild::Adler32UpdatePortable, InstructionSet::Any},
#if defined(ADLER32_HAVE_VECTORS)
    {"Sse2", GccBuild::Adler32UpdateSse2, InstructionSet::Sse2},
    {"Avx2", GccBuild::Adler32UpdateAvx2, InstructionSet::Avx2},
    {"Avx512Vnni", GccBuild::Adler32UpdateAvx512Vnni, InstructionSet::Avx512Vnni},
#endif
};
const std::size_t GccRoutineCount = std::size(GccRoutines);
