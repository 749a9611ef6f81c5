// Algorithm-neutral hashing: a context, begin/feed/finish steps with status
// codes, and the digest of a whole file named by its path.
#pragma once

#include <cstdint>
#include <string>

using HashStatus = std::int32_t;

constexpr HashStatus HashOk = 0;
constexpr HashStatus HashUnsupported = 1; // the algorithm identifier is not handled
constexpr HashStatus HashNoContext = 2;   // no context was given
constexpr HashStatus HashNoState = 3;     // the context holds no algorithm state
constexpr HashStatus HashReadFailed = 4;  // the file pass failed
constexpr HashStatus HashNoFile = 5;      // the file's length could not be obtained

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

HashStatus HashInit(HashContext* context, std::int32_t algorithm);
HashStatus HashUpdate(HashContext* context, const std::uint8_t* data, std::int32_t count);
// Writes digest only on HashOk.
HashStatus HashFinal(HashContext* context, std::string& digest);

std::uint64_t QueryFileSize(const std::string& fileName);
// Feeds the bytes from start up to, not including, end into a context on
// which HashInit succeeded. True when every byte of the range was fed.
bool HashFileRange(HashContext* context, const std::string& fileName, std::uint64_t start, std::uint64_t end);

// The digest of the whole file. Writes digest only on HashOk.
HashStatus HashFile(std::int32_t algorithm, const std::string& fileName, std::string& digest);
