// Algorithm-neutral hashing: a context, begin/feed/finish steps with status
// codes, and the digest of a whole file named by its path.
#pragma once

#include "OwnedText.h"

#include <cstdint>

using HashStatus = std::int32_t;

constexpr HashStatus HashOk = 0;
constexpr HashStatus HashUnsupported = 1; // the algorithm identifier is not handled
constexpr HashStatus HashNoContext = 2;   // no context was given
constexpr HashStatus HashNoState = 3;     // the context holds no algorithm state
constexpr HashStatus HashReadFailed = 4;  // the file pass failed
constexpr HashStatus HashNoFile = 5;      // the file's length could not be obtained
constexpr HashStatus HashNoMemory = 6;    // no storage for the state or the digest text

constexpr std::int32_t AlgAdler32 = 262;

// Cleared (all zero) before first use. State is heap storage owned by the
// context while a digest is under way, null otherwise.
struct HashContext {
    void* State;
    std::int32_t Algorithm;
};

// QueryFileSize's answer when the file cannot be opened or its length not
// obtained. No file is that long: Windows reports lengths as signed 64 bits.
constexpr std::uint64_t NoFileSize = ~std::uint64_t{0};

// Begins a digest. On a context whose digest is still under way, that digest
// is abandoned and its state released first.
HashStatus HashInit(HashContext* context, std::int32_t algorithm);
HashStatus HashUpdate(HashContext* context, const std::uint8_t* data, std::int32_t count);
// Replaces the digest text only on HashOk. The state is released whenever
// one was held, also when the text could not be made (HashNoMemory) and
// when a refused HashInit re-labelled the context (HashUnsupported).
HashStatus HashFinal(HashContext* context, OwnedText& digest);

// File names are NUL-terminated texts in the system's ANSI code page, handed
// to the platform unchanged.
// The length of a disk file; NoFileSize when the name does not open, names
// something other than a disk file (a device, a pipe), or no length is had.
std::uint64_t QueryFileSize(const char* fileName);
// Feeds the bytes from start up to, not including, end into a context on
// which HashInit succeeded. True when every byte of the range was fed;
// false, with nothing read, for a context that refuses bytes.
bool HashFileRange(HashContext* context, const char* fileName, std::uint64_t start, std::uint64_t end);

// The digest of the whole file. Replaces the digest text only on HashOk; holds
// no storage when it returns.
HashStatus HashFile(std::int32_t algorithm, const char* fileName, OwnedText& digest);
