// GCC's build of the checksum routines, beside clang's in clang's build of
// the file benchmark (GccRoutines.cpp).
#pragma once

#include "ChecksumRoutines.h"

#include <cstddef>

extern const ChecksumRoutine GccRoutines[];
extern const std::size_t GccRoutineCount;
