// In clang's build, the checksum routines as GCC compiles the same text
// with the module's options (src/Adler.cpp once more, in a namespace of its
// own), so that FileBench times each toolchain's routine in the same
// rounds of one process: two programs run one after the other see the
// machine at different speeds.
#include "GccRoutines.h"

#include "CryptoUtils.h"
#include "Intrinsics.h"
#include "Platform.h"

#include <cstddef>
#include <iterator>

namespace GccBuild {
#include "Adler.cpp"
} // namespace GccBuild

#define GCC_ROUTINE(name, set, feature) {#name, GccBuild::Adler32Update##name, ADLER32_TARGET_##set},
const ChecksumRoutine GccRoutines[] = {{"Portable", GccBuild::Adler32UpdatePortable, nullptr},
#if defined(ADLER32_HAVE_VECTORS)
                                       ADLER32_VECTOR_ROUTINES(GCC_ROUTINE)
#endif
};
const std::size_t GccRoutineCount = std::size(GccRoutines);
