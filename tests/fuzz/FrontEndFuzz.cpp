// libFuzzer target: GetHash over the in-memory files, with the input choosing
// the file, how each read is cut short, which file call fails, how the file
// changes between the length probe and the pass, which allocation is
// refused and the host's maximum. Every answer is held to what the exports
// promise: zlib's digest of the bytes that should have been read, cut to the
// maximum, or 0 with the buffer untouched; every handle closed; no heap
// block left.
//
// Lengths and offsets past 4 GiB, where 32-bit code can cut a 64-bit value
// to its low half, cost no memory: the probe can report gigabytes more
// than the file holds (no digest is then due), and a second pass hashes a
// range near the end of a file of many GiB, most of it the double's
// patterned bytes, straight through the front end.
//
// The input, little-endian, read from the front (bytes past its end read
// as 0); tests/fuzz/make_seeds.py writes the seed corpus in this form:
//
//   u32 length of the file, modulo MaxLength + 1
//   u8  change before the pass: 0 none, 1 grows, 2 shrinks (modulo 3)
//   u16 by how many bytes it grows or shrinks
//   u8  kind of file: 14 a pipe, 15 a device (modulo 16), else a disk file
//   u8  file call that fails: 1 open, 2 type, 3 size, 4 seek, 5 read,
//       6 close (modulo 8), else none
//   u16 which of its calls fails, from 0 (modulo 256 for reads, else 4)
//   u8  allocation refused, from 0 (0xff: none)
//   i32 the host's maximum
//   u8  far: bits 0-1 H, the probe reports H * 2^32 bytes more than the
//       file holds; bits 2-3 P, the range pass's file is P * 2^32
//       patterned bytes, then the file's bytes
//   u32 where the range begins: from 64 KiB before the file's bytes
//       (from 0 when P is 0), modulo MaxRangeStart
//   u32 the range's length, modulo MaxRangeSpan + 1
//   u8  number of read limits (modulo MaxLimits + 1), then each as u16
//       (modulo 4097): read n returns at most limit n bytes, 0 included
//   the rest: the file's bytes, repeated to its length
#include "Adler32.h"
#include "CryptoAPI.h"
#include "FakeFiles.h"
#include "FakeHeap.h"
#include "TestData.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t MaxLength = 320 * 1024;
constexpr std::size_t MaxLimits = 32;
// The range pass begins up to 64 KiB before the file's bytes, or up to
// 64 KiB past them, and is at most 68 KiB long: it can start and end in the
// patterned part, in the file's bytes or past the end.
constexpr std::uint64_t RangeLead = 64 * 1024;
constexpr std::uint32_t MaxRangeStart = 128 * 1024 + MaxLength;
constexpr std::uint32_t MaxRangeSpan = 68 * 1024;
constexpr std::uint64_t FourGiB = std::uint64_t{1} << 32;
constexpr DWORD ReadSize = 4096;
const char* const FileName = "f";

struct Reader {
    const std::uint8_t* Data;
    std::size_t Size;
    std::size_t At = 0;

    std::uint32_t Take(int bytes)
    {
        std::uint32_t value = 0;
        for (int i = 0; i < bytes; ++i, ++At)
            value |= static_cast<std::uint32_t>(At < Size ? Data[At] : 0) << (8 * i);
        return value;
    }
};

enum FailKind { NoFailure, FailOpen, FailType, FailSize, FailSeek, FailRead, FailClose };
const char* const KindNames[] = {"", "open", "type", "size", "seek", "read", "close", ""};

struct Case {
    std::uint32_t Length;
    int Change;
    std::uint32_t ChangeBy;
    DWORD Type;
    int Fail;
    std::uint32_t FailIndex;
    std::uint32_t RefusedAllocation;
    std::int32_t Maximum;
    std::uint64_t ProbeExcess; // what the probe reports beyond the file
    std::uint64_t RangePrefix; // the range pass's patterned bytes
    std::uint64_t RangeStart;
    std::uint64_t RangeEnd;
    std::vector<DWORD> Limits;
    std::vector<std::uint8_t> Source;
};

Case Decode(const std::uint8_t* input, std::size_t size)
{
    Reader in{input, size};
    Case c;
    c.Length = in.Take(4) % (MaxLength + 1);
    c.Change = static_cast<int>(in.Take(1) % 3);
    c.ChangeBy = in.Take(2);
    const std::uint32_t type = in.Take(1) % 16;
    c.Type = type == 15 ? FILE_TYPE_CHAR : type == 14 ? FILE_TYPE_PIPE : FILE_TYPE_DISK;
    c.Fail = static_cast<int>(in.Take(1) % 8);
    if (c.Fail == 7)
        c.Fail = NoFailure;
    c.FailIndex = in.Take(2) % (c.Fail == FailRead ? 256 : 4);
    c.RefusedAllocation = in.Take(1);
    c.Maximum = static_cast<std::int32_t>(in.Take(4));
    const std::uint32_t far = in.Take(1);
    c.ProbeExcess = (far & 3) * FourGiB;
    c.RangePrefix = ((far >> 2) & 3) * FourGiB;
    const std::uint64_t lead = c.RangePrefix == 0 ? 0 : RangeLead;
    c.RangeStart = c.RangePrefix - lead + in.Take(4) % MaxRangeStart;
    c.RangeEnd = c.RangeStart + in.Take(4) % (MaxRangeSpan + 1);
    const std::size_t limits = in.Take(1) % (MaxLimits + 1);
    for (std::size_t i = 0; i < limits; ++i)
        c.Limits.push_back(in.Take(2) % (ReadSize + 1));
    if (in.At < size)
        c.Source.assign(input + in.At, input + size);
    return c;
}

// The file's bytes, as long as it ever is: the source repeated, by doubling.
std::vector<std::uint8_t> Bytes(const Case& c, std::size_t length)
{
    std::vector<std::uint8_t> bytes(length);
    if (length == 0)
        return bytes;
    std::vector<std::uint8_t> source = c.Source;
    if (source.empty())
        source = {7, 38, 69, 100};
    std::size_t made = std::min(length, source.size());
    std::memcpy(bytes.data(), source.data(), made);
    while (made < length) {
        const std::size_t n = std::min(made, length - made);
        std::memcpy(bytes.data() + made, bytes.data(), n);
        made += n;
    }
    return bytes;
}

[[noreturn]] void Fault(const std::string& what)
{
    std::fprintf(stderr, "FrontEndFuzz: %s\n", what.c_str());
    std::abort();
}

void Require(bool holds, const std::string& what)
{
    if (!holds)
        Fault(what);
}

// What GetHash must answer, worked out from the case alone: the digest text
// or "" for none, and how many reads the pass makes.
struct Expected {
    std::string Digest;
    std::size_t Reads = 0;
};

Expected Expect(const Case& c, const std::vector<std::uint8_t>& bytes, std::uint64_t passLength)
{
    const std::uint64_t probed = c.Length + c.ProbeExcess;
    Expected none;
    const auto fails = [&c](int kind, std::uint32_t index) { return c.Fail == kind && c.FailIndex == index; };
    // The allocations of one call, in order: the path copy, the state, the
    // digest text.
    if (c.RefusedAllocation == 0)
        return none;
    if (fails(FailOpen, 0) || fails(FailType, 0) || c.Type != FILE_TYPE_DISK || fails(FailSize, 0))
        return none;
    if (c.RefusedAllocation == 1 || fails(FailOpen, 1) || fails(FailSeek, 0))
        return none;
    // The pass reads until the probed length is fed; a failed read, or one
    // that returns nothing before that, ends it without a digest.
    std::uint64_t fed = 0;
    while (fed < probed) {
        const std::size_t n = none.Reads++;
        if (fails(FailRead, static_cast<std::uint32_t>(n)))
            return none;
        std::uint64_t got = std::min<std::uint64_t>(ReadSize, passLength > fed ? passLength - fed : 0);
        if (n < c.Limits.size())
            got = std::min<std::uint64_t>(got, c.Limits[n]);
        if (got == 0)
            return none;
        fed += got;
    }
    if (c.RefusedAllocation == 2)
        return none;
    return {ZlibDigest(bytes.data(), c.Length), none.Reads};
}

// The range pass: HashFileRange over [RangeStart, RangeEnd) of a file of
// RangePrefix patterned bytes and then the case's bytes, with no call
// failing. It must give zlib's digest of exactly those bytes, with one read
// per 4096 of them, or fail where the file ends first, after the read that
// finds the end.
void CheckRange(const Case& c, const std::vector<std::uint8_t>& bytes)
{
    Fake() = {};
    FakeFile& file = Fake().Files[FileName];
    file.Patterned = c.RangePrefix;
    file.Bytes.assign(bytes.begin(), bytes.begin() + c.Length);
    const std::uint64_t size = FakeSize(file);
    const std::string shown = " (range " + std::to_string(c.RangeStart) + " to " + std::to_string(c.RangeEnd) +
                              " of a file of " + std::to_string(size) + ")";

    const std::int64_t live = Heap().Live;
    HashContext context{};
    Require(HashInit(&context, AlgAdler32) == HashOk, "HashInit refused the range pass");
    const bool complete = HashFileRange(&context, FileName, c.RangeStart, c.RangeEnd);
    OwnedText digest{};
    const HashStatus finished = HashFinal(&context, digest);

    // An empty range is fed nothing and needs no byte of the file.
    const bool due = c.RangeEnd <= size || c.RangeEnd == c.RangeStart;
    Require(complete == due, std::string(complete ? "the range pass succeeded" : "the range pass failed") + shown);
    if (due) {
        std::vector<std::uint8_t> range;
        for (std::uint64_t at = c.RangeStart; at < c.RangeEnd; ++at)
            range.push_back(at < c.RangePrefix ? PatternByte(at) : bytes[at - c.RangePrefix]);
        const std::string want = ZlibDigest(range);
        Require(finished == HashOk && digest.Data != nullptr && std::string(digest.Data, digest.Length) == want,
                "the range's digest is not " + want + shown);
    }
    TextRelease(digest);
    const std::uint64_t held = due ? c.RangeEnd - c.RangeStart : size > c.RangeStart ? size - c.RangeStart : 0;
    const std::uint64_t reads = (held + ReadSize - 1) / ReadSize + (due ? 0 : 1);
    Require(Fake().ReadRequests.size() == reads, std::to_string(Fake().ReadRequests.size()) +
                                                     " reads in the range pass, not " + std::to_string(reads) + shown);
    Require(Fake().Handles.empty() && Fake().Opens == Fake().Closes, "a handle was left open" + shown);
    Require(Heap().Live == live, "heap storage was left by the range pass" + shown);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size)
{
    const Case c = Decode(input, size);
    std::uint64_t passLength = c.Length;
    if (c.Change == 1)
        passLength += c.ChangeBy;
    if (c.Change == 2)
        passLength -= std::min<std::uint64_t>(c.ChangeBy, c.Length);

    const std::vector<std::uint8_t> bytes = Bytes(c, std::max<std::uint64_t>(c.Length, passLength));
    Fake() = {};
    FakeFile& file = Fake().Files[FileName];
    file.Bytes.assign(bytes.begin(), bytes.begin() + c.Length);
    file.Type = c.Type;
    if (c.ProbeExcess != 0)
        file.ReportedSize = static_cast<LONGLONG>(c.Length + c.ProbeExcess);
    Fake().FailKind = KindNames[c.Fail];
    Fake().FailIndex = c.Fail == NoFailure ? -1 : static_cast<int>(c.FailIndex);
    Fake().ReadLimits = c.Limits;
    // A file that grows keeps its first bytes; one that shrinks loses its last.
    Fake().BeforeOpen = [&bytes, passLength](int opensBefore) {
        if (opensBefore == 1)
            Fake().Files[FileName].Bytes.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(passLength));
    };

    const std::int64_t live = Heap().Live;
    Heap().FailAt = c.RefusedAllocation == 0xFF ? -1 : Heap().Made + c.RefusedAllocation;
    Guarded buffer;
    const std::int32_t result = GetHash(FileName, buffer.Data(), c.Maximum);
    Heap().FailAt = -1;

    const Expected want = Expect(c, bytes, passLength);
    const std::string shown = " (length " + std::to_string(c.Length) + ", probed as " +
                              std::to_string(c.Length + c.ProbeExcess) + ", at the pass " + std::to_string(passLength) +
                              ", maximum " + std::to_string(c.Maximum) + ")";
    Require(buffer.GuardsIntact(), "a guard byte around the buffer was written" + shown);
    if (want.Digest.empty()) {
        Require(result == 0, "a result of " + std::to_string(result) + " where no digest is due" + shown);
        Require(buffer.Written() == 0, "the buffer was written, but no digest is due" + shown);
    } else {
        const std::uint32_t limit = static_cast<std::uint32_t>(c.Maximum);
        const std::size_t n = std::min<std::uint32_t>(8, limit);
        Require(result == static_cast<std::int32_t>(n),
                "a result of " + std::to_string(result) + ", not " + std::to_string(n) + shown);
        Require(std::string(buffer.Data(), n) == want.Digest.substr(0, n) && buffer.Data()[n] == '\0' &&
                    buffer.Written() == n + 1,
                "the buffer holds '" + std::string(buffer.Data(), std::min<std::size_t>(buffer.Written(), 9)) +
                    "', not the first " + std::to_string(n) + " of " + want.Digest + shown);
    }
    Require(Fake().ReadRequests.size() == want.Reads,
            std::to_string(Fake().ReadRequests.size()) + " reads, not " + std::to_string(want.Reads) + shown);
    Require(std::all_of(Fake().ReadRequests.begin(), Fake().ReadRequests.end(), [](DWORD n) { return n == ReadSize; }),
            "a read asked for other than 4096 bytes");
    Require(Fake().Handles.empty() && Fake().Opens == Fake().Closes, "a handle was left open" + shown);
    Require(Fake().StrayHandleCalls == 0, "a call on a handle that was not open" + shown);
    Require(Fake().OpenArgumentsRight, "a file was opened other than for reading with read sharing");
    Require(Heap().Live == live, "heap storage was left" + shown);

    CheckRange(c, bytes);
    return 0;
}
