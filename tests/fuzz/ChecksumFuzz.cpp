// libFuzzer target: random data in random pieces through every checksum
// routine this machine can run, and through Adler32Update, from a random
// start state, against the byte-by-byte reference. The first bytes of the
// input choose the start and the cuts.
#include "Adler.h"
#include "AdlerReference.h"
#include "ChecksumRoutines.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Feeds the input through one routine from the start state, in pieces that
// the cuts choose, each piece in a copy of its own, and stops the run when
// the state is not the reference's.
void Check(UpdateFn update, std::uint32_t start, std::uint32_t cuts, const std::uint8_t* input, std::size_t size,
           std::uint32_t want)
{
    std::uint32_t state = start;
    std::size_t at = 0;
    while (at < size) {
        std::size_t piece = cuts % 5 == 0 ? size - at : (cuts >> 3) % 6000;
        cuts = cuts * 1664525u + 1013904223u;
        piece = piece < size - at ? piece : size - at;
        const std::vector<std::uint8_t> copy(input + at, input + at + piece);
        update(&state, copy.data(), static_cast<std::int32_t>(piece));
        at += piece;
    }
    if (state != want)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size)
{
    if (size < 8)
        return 0;
    std::uint32_t words[2];
    std::memcpy(words, input, sizeof words);
    input += sizeof words;
    size -= sizeof words;
    const std::uint32_t start = ((words[0] >> 16) % 65521) << 16 | (words[0] & 0xFFFF) % 65521;

    // Each build gets the data in its own copy, so that a read past the end
    // of a piece is caught by AddressSanitizer.
    std::uint32_t want = start;
    Adler32UpdateReference(&want, input, static_cast<std::int32_t>(size));
    for (const ChecksumRoutine& routine : ChecksumRoutines)
        if (ProcessorRuns(routine.Target))
            Check(routine.Update, start, words[1], input, size, want);
    Check(Adler32Update, start, words[1], input, size, want);
    return 0;
}
