// The front end: context states, status precedence and the file pass, on the
// in-memory file system.
#include "ChecksumRoutines.h"
#include "CryptoAPI.h"
#include "EmulatedCore.h"
#include "FakeFiles.h"
#include "FakeHeap.h"
#include "FakeProcessor.h"
#include "Processors.h"
#include "TestData.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr std::int32_t NotHandled = 7;

// After any run: every handle that was opened is closed, and no call was
// made on a handle that was not open (such as a failed open's).
void ExpectFileCallsClean()
{
    EXPECT_TRUE(Fake().Handles.empty()) << "a handle was left open";
    EXPECT_EQ(Fake().Opens, Fake().Closes);
    EXPECT_EQ(Fake().StrayHandleCalls, 0) << "a call on a handle that was not open";
    EXPECT_TRUE(Fake().OpenArgumentsRight);
}

class FrontEnd : public ::testing::Test {
protected:
    void SetUp() override { Fake() = {}; }
    void TearDown() override
    {
        ExpectFileCallsClean();
        Fake() = {};
    }
};

struct FileDigest {
    HashStatus Status;
    std::string Digest;       // "untouched" when the text was left alone
    std::int64_t Allocations; // made by the call
};

// HashFile into a text that holds "untouched" before the call; checked to
// keep no storage but the digest text it returns and to leave no file open.
using HashFileFn = HashStatus (*)(std::int32_t algorithm, const char* fileName, OwnedText& digest);

FileDigest CheckedHashFile(std::int32_t algorithm, const std::string& name, HashFileFn hashFile = HashFile)
{
    OwnedText text = MakeText("untouched");
    const std::int64_t live = Heap().Live;
    const std::int64_t made = Heap().Made;
    const HashStatus status = hashFile(algorithm, name.c_str(), text);
    const std::int64_t allocations = Heap().Made - made;
    // On success the digest text took the place of "untouched".
    EXPECT_EQ(Heap().Live, live) << "heap storage was not released";
    ExpectFileCallsClean();
    return {status, TakeText(text), allocations};
}

enum class Stage { Cleared, Refused, UnderWay, Finished, Relabelled };

const char* StageName(Stage stage)
{
    switch (stage) {
    case Stage::Cleared: return "cleared";
    case Stage::Refused: return "refused";
    case Stage::UnderWay: return "under way";
    case Stage::Finished: return "finished";
    case Stage::Relabelled: return "under way, then re-labelled by a refused HashInit";
    }
    return "?";
}

void Reach(HashContext& context, Stage stage)
{
    context = {};
    OwnedText digest{};
    if (stage == Stage::Refused)
        HashInit(&context, NotHandled);
    if (stage == Stage::UnderWay || stage == Stage::Finished || stage == Stage::Relabelled)
        HashInit(&context, AlgAdler32);
    if (stage == Stage::Finished)
        HashFinal(&context, digest);
    if (stage == Stage::Relabelled)
        HashInit(&context, NotHandled);
    TextRelease(digest);
}

// The digest of the file's first length bytes of pattern, from zlib: one
// period's checksum combined with itself by doubling, then the rest.
std::string PatternDigest(std::uint64_t length)
{
    std::vector<std::uint8_t> period(PatternPeriod);
    for (std::uint64_t i = 0; i < PatternPeriod; ++i)
        period[i] = PatternByte(i);
    uLong whole = 1;
    uLong power = adler32(1, period.data(), PatternPeriod);
    z_off64_t powerLength = PatternPeriod;
    for (std::uint64_t periods = length / PatternPeriod; periods > 0; periods >>= 1) {
        if (periods & 1)
            whole = adler32_combine64(whole, power, powerLength);
        power = adler32_combine64(power, power, powerLength);
        powerLength *= 2;
    }
    const auto rest = static_cast<uInt>(length % PatternPeriod);
    whole = adler32_combine64(whole, adler32(1, period.data(), rest), rest);
    char text[9];
    std::snprintf(text, sizeof text, "%08lx", whole);
    return text;
}

} // namespace

TEST_F(FrontEnd, ContextStages)
{
    struct Case {
        Stage From;
        HashStatus Update;
        HashStatus Final;
    } const cases[] = {
        {Stage::Cleared, HashNoState, HashUnsupported},
        {Stage::Refused, HashNoState, HashUnsupported},
        {Stage::UnderWay, HashOk, HashOk},
        {Stage::Finished, HashNoState, HashNoState},
        // The state is held but belongs to no handled algorithm: refused,
        // and released by the finish step.
        {Stage::Relabelled, HashUnsupported, HashUnsupported},
    };
    const std::uint8_t byte = 'a';
    for (const Case& c : cases) {
        SCOPED_TRACE(StageName(c.From));
        const std::int64_t live = Heap().Live;
        HashContext context{};
        Reach(context, c.From);
        EXPECT_EQ(HashUpdate(&context, &byte, 1), c.Update);
        OwnedText digest = MakeText("untouched");
        EXPECT_EQ(HashFinal(&context, digest), c.Final);
        EXPECT_EQ(TakeText(digest), c.Final == HashOk ? "00620062" : "untouched");
        EXPECT_EQ(context.State, nullptr);
        EXPECT_EQ(Heap().Live, live) << "the state outlived the finish step";
    }
}

TEST_F(FrontEnd, NullContextAndIdentifiers)
{
    OwnedText digest = MakeText("untouched");
    EXPECT_EQ(HashInit(nullptr, AlgAdler32), HashNoContext);
    EXPECT_EQ(HashUpdate(nullptr, nullptr, 0), HashNoContext);
    EXPECT_EQ(HashFinal(nullptr, digest), HashNoContext);
    EXPECT_EQ(std::string(digest.Data), "untouched");

    HashContext context{};
    EXPECT_EQ(HashInit(&context, NotHandled), HashUnsupported);
    EXPECT_EQ(context.Algorithm, NotHandled); // recorded all the same
    EXPECT_EQ(context.State, nullptr);

    // A refused context begins again, and an empty feed changes nothing.
    EXPECT_EQ(HashInit(&context, AlgAdler32), HashOk);
    EXPECT_EQ(HashUpdate(&context, nullptr, 0), HashOk);
    EXPECT_EQ(HashFinal(&context, digest), HashOk);
    EXPECT_EQ(TakeText(digest), "00000001");
    EXPECT_EQ(context.Algorithm, AlgAdler32);
}

// Beginning a context whose digest is under way abandons that digest: its
// word is released, the new digest starts from the initial value, and only
// one word is held.
TEST_F(FrontEnd, BeginningAgainAbandonsTheDigestUnderWay)
{
    const std::int64_t live = Heap().Live;
    HashContext context{};
    ASSERT_EQ(HashInit(&context, AlgAdler32), HashOk);
    const std::uint8_t bytes[] = {'x', 'y', 'z'};
    ASSERT_EQ(HashUpdate(&context, bytes, 3), HashOk);
    EXPECT_EQ(HashInit(&context, AlgAdler32), HashOk);
    EXPECT_EQ(Heap().Live, live + 1) << "the abandoned digest's word is still held";
    const std::uint8_t abc[] = {'a', 'b', 'c'};
    ASSERT_EQ(HashUpdate(&context, abc, 3), HashOk);
    OwnedText digest{};
    EXPECT_EQ(HashFinal(&context, digest), HashOk);
    EXPECT_EQ(TakeText(digest), "024d0127");
    EXPECT_EQ(Heap().Live, live);
}

// Beginning again on a digest under way, with the new word refused: the old
// word is gone all the same, and the context holds no state to feed or
// finish.
TEST_F(FrontEnd, BeginningAgainWithItsStorageRefused)
{
    const std::int64_t live = Heap().Live;
    HashContext context{};
    ASSERT_EQ(HashInit(&context, AlgAdler32), HashOk);
    const std::uint8_t bytes[] = {'x', 'y', 'z'};
    ASSERT_EQ(HashUpdate(&context, bytes, 3), HashOk);
    Heap().FailAt = Heap().Made;
    EXPECT_EQ(HashInit(&context, AlgAdler32), HashNoMemory);
    Heap().FailAt = -1;
    EXPECT_EQ(context.State, nullptr);
    EXPECT_EQ(Heap().Live, live) << "the abandoned digest's word is still held";
    EXPECT_EQ(HashUpdate(&context, bytes, 3), HashNoState);
    OwnedText digest = MakeText("untouched");
    EXPECT_EQ(HashFinal(&context, digest), HashNoState);
    EXPECT_EQ(TakeText(digest), "untouched");
    EXPECT_EQ(Heap().Live, live);
}

// Which status wins, how often the file is opened, and that no state is
// obtained and no byte read unless a digest is made.
TEST_F(FrontEnd, StatusPrecedence)
{
    Fake().Files["there"].Bytes = {'a', 'b', 'c'};
    Fake().Files["device"] = {0, {}, FILE_TYPE_CHAR, {}};
    Fake().Files["pipe"] = {0, {'p'}, FILE_TYPE_PIPE, {}};
    Fake().Files["unknown type"] = {0, {'u'}, FILE_TYPE_UNKNOWN, {}};
    // A length of 2^63 or more reads as negative: no file is that long.
    Fake().Files["negative length"] = {0, {'n'}, FILE_TYPE_DISK, INT64_MIN};
    Fake().Files["length -1"] = {0, {'n'}, FILE_TYPE_DISK, -1};
    Fake().Files["held"].Bytes = {'h'};
    Fake().HeldForWriting.insert("held");
    struct Case {
        std::int32_t Algorithm;
        const char* Name;
        HashStatus Status;
        int Opens;
    } const cases[] = {
        {AlgAdler32, "missing", HashNoFile, 0},
        {NotHandled, "missing", HashNoFile, 0},
        {AlgAdler32, "", HashNoFile, 0},
        {AlgAdler32, "held", HashNoFile, 0},
        {AlgAdler32, "device", HashNoFile, 1},
        {AlgAdler32, "pipe", HashNoFile, 1},
        {AlgAdler32, "unknown type", HashNoFile, 1},
        {AlgAdler32, "negative length", HashNoFile, 1},
        {AlgAdler32, "length -1", HashNoFile, 1},
        {NotHandled, "device", HashNoFile, 1},
        {NotHandled, "there", HashUnsupported, 1},
        {AlgAdler32, "there", HashOk, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + ", algorithm " + std::to_string(c.Algorithm));
        Fake().Opens = Fake().Closes = 0;
        Fake().ReadRequests.clear();
        const FileDigest result = CheckedHashFile(c.Algorithm, c.Name);
        EXPECT_EQ(result.Status, c.Status);
        EXPECT_EQ(Fake().Opens, c.Opens);
        EXPECT_EQ(result.Digest, c.Status == HashOk ? "024d0127" : "untouched");
        if (c.Status != HashOk) {
            EXPECT_TRUE(Fake().ReadRequests.empty()) << "the file was read";
            EXPECT_EQ(result.Allocations, 0) << "storage was obtained for no digest";
        }
    }
}

TEST_F(FrontEnd, FilePassReadsEachBlockOnce)
{
    struct Case {
        std::size_t Size;
        std::size_t Reads;
    } const cases[] = {{0, 0}, {1, 1}, {4095, 1}, {4096, 1}, {4097, 2}, {8192, 2}, {3 * 4096 + 5, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Size);
        Fake() = {};
        const auto bytes = RandomBytes(c.Size, static_cast<std::uint32_t>(c.Size));
        Fake().Files["f"].Bytes = bytes;
        const FileDigest result = CheckedHashFile(AlgAdler32, "f");
        EXPECT_EQ(result.Status, HashOk);
        EXPECT_EQ(result.Digest, ZlibDigest(bytes));
        EXPECT_EQ(Fake().ReadRequests.size(), c.Reads);
        EXPECT_TRUE(
            std::all_of(Fake().ReadRequests.begin(), Fake().ReadRequests.end(), [](DWORD n) { return n == 4096; }));
        // The probe opens, asks the kind and the length and closes; then the pass.
        std::vector<std::string> expected = {"open", "type", "size", "close", "open", "seek"};
        expected.insert(expected.end(), c.Reads, "read");
        expected.push_back("close");
        EXPECT_EQ(Fake().Calls, expected);
    }
}

// Reads may return fewer bytes than asked before the end: the pass goes on
// reading. A read that returns nothing before the end is the end.
TEST_F(FrontEnd, ShortReads)
{
    const auto bytes = RandomBytes(20000, 21);
    struct Case {
        const char* Name;
        std::vector<DWORD> Limits;
        HashStatus Status;
    } const cases[] = {
        {"one byte at a time at first", {1, 1, 1, 1}, HashOk},
        {"mixed short reads", {4095, 1, 100, 2048, 7, 4000, 3}, HashOk},
        {"a short read of all but the last byte", {19999}, HashOk},
        {"nothing before the end", {4096, 0}, HashReadFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Fake() = {};
        Fake().Files["f"].Bytes = bytes;
        Fake().ReadLimits = c.Limits;
        const FileDigest result = CheckedHashFile(AlgAdler32, "f");
        EXPECT_EQ(result.Status, c.Status);
        EXPECT_EQ(result.Digest, c.Status == HashOk ? ZlibDigest(bytes) : "untouched");
        EXPECT_TRUE(
            std::all_of(Fake().ReadRequests.begin(), Fake().ReadRequests.end(), [](DWORD n) { return n == 4096; }));
    }
}

TEST_F(FrontEnd, FileChangedBetweenProbeAndPass)
{
    const auto original = RandomBytes(10000, 1);
    struct Case {
        const char* Name;
        std::function<void(FakeFileSystem&)> Change;
        HashStatus Status;
    } const cases[] = {
        {"grows", [](FakeFileSystem& fs) { fs.Files["f"].Bytes.resize(20000, 'g'); }, HashOk},
        {"shrinks by one byte", [](FakeFileSystem& fs) { fs.Files["f"].Bytes.pop_back(); }, HashReadFailed},
        {"is emptied", [](FakeFileSystem& fs) { fs.Files["f"].Bytes.clear(); }, HashReadFailed},
        {"is removed", [](FakeFileSystem& fs) { fs.Files.erase("f"); }, HashReadFailed},
        {"is taken for writing", [](FakeFileSystem& fs) { fs.HeldForWriting.insert("f"); }, HashReadFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Fake() = {};
        Fake().Files["f"].Bytes = original;
        Fake().BeforeOpen = [&c](int opensBefore) {
            if (opensBefore == 1)
                c.Change(Fake());
        };
        const FileDigest result = CheckedHashFile(AlgAdler32, "f");
        EXPECT_EQ(result.Status, c.Status);
        EXPECT_EQ(result.Digest, c.Status == HashOk ? ZlibDigest(original) : "untouched");
    }
}

// Each file call of a digest fails in turn. The probe's failures give
// HashNoFile, the pass's HashReadFailed, and a failing close changes
// nothing (its result is not looked at). Each row gives the calls made, by
// name: after a failure nothing more is done with the file but to close
// it, and a failed open is never closed or used.
TEST_F(FrontEnd, EveryFileCallFailingInTurn)
{
    const auto bytes = RandomBytes(3 * 4096 - 1, 3);
    const std::vector<std::string> probe = {"open", "type", "size", "close"};
    const auto then = [&probe](std::vector<std::string> pass) {
        pass.insert(pass.begin(), probe.begin(), probe.end());
        return pass;
    };
    const std::vector<std::string> whole = then({"open", "seek", "read", "read", "read", "close"});
    struct Case {
        const char* Kind;
        int Index;
        HashStatus Status;
        std::vector<std::string> Calls;
    } const cases[] = {
        {"open", 0, HashNoFile, {"open"}},
        {"type", 0, HashNoFile, {"open", "type", "close"}},
        {"size", 0, HashNoFile, probe},
        {"close", 0, HashOk, whole},
        {"open", 1, HashReadFailed, then({"open"})},
        {"seek", 0, HashReadFailed, then({"open", "seek", "close"})},
        {"read", 0, HashReadFailed, then({"open", "seek", "read", "close"})},
        {"read", 1, HashReadFailed, then({"open", "seek", "read", "read", "close"})},
        {"read", 2, HashReadFailed, then({"open", "seek", "read", "read", "read", "close"})},
        {"close", 1, HashOk, whole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Kind) + " #" + std::to_string(c.Index));
        Fake() = {};
        Fake().Files["f"].Bytes = bytes;
        Fake().FailKind = c.Kind;
        Fake().FailIndex = c.Index;
        const FileDigest result = CheckedHashFile(AlgAdler32, "f");
        EXPECT_EQ(result.Status, c.Status);
        EXPECT_EQ(result.Digest, c.Status == HashOk ? ZlibDigest(bytes) : "untouched");
        EXPECT_EQ(Fake().Calls, c.Calls);
    }
}

TEST_F(FrontEnd, RangesOfTheFilePass)
{
    const auto bytes = RandomBytes(9000, 5);
    Fake().Files["f"].Bytes = bytes;
    struct Case {
        std::uint64_t Start;
        std::uint64_t End;
        bool Complete;
        int Opens;
    } const cases[] = {
        {0, 9000, true, 1},     {100, 5000, true, 1}, {4096, 9000, true, 1}, {5000, 5000, true, 1}, // nothing to feed
        {9000, 9000, true, 1},  // empty range at the end of the file
        {8000, 9001, false, 1}, // runs past the end
        {5000, 4999, false, 0}, // end before start: refused before opening
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.Start) + ".." + std::to_string(c.End));
        Fake().Opens = Fake().Closes = 0;
        HashContext context{};
        ASSERT_EQ(HashInit(&context, AlgAdler32), HashOk);
        EXPECT_EQ(HashFileRange(&context, "f", c.Start, c.End), c.Complete);
        EXPECT_EQ(Fake().Opens, c.Opens);
        OwnedText digest{};
        EXPECT_EQ(HashFinal(&context, digest), HashOk);
        const std::string text = TakeText(digest);
        if (c.Complete) {
            EXPECT_EQ(text, ZlibDigest(bytes.data() + c.Start, c.End - c.Start));
        }
    }
}

// A context that refuses bytes makes the pass fail, however short the
// range, and the file is not even opened.
TEST_F(FrontEnd, FilePassFailsForAContextThatRefusesBytes)
{
    Fake().Files["f"].Bytes = RandomBytes(9000, 6);
    for (Stage stage : {Stage::Cleared, Stage::Refused, Stage::Finished}) {
        for (std::uint64_t end : {0u, 1u, 9000u}) {
            SCOPED_TRACE(std::string(StageName(stage)) + ", range 0.." + std::to_string(end));
            HashContext context{};
            Reach(context, stage);
            Fake().Opens = Fake().Closes = 0;
            EXPECT_FALSE(HashFileRange(&context, "f", 0, end));
            EXPECT_EQ(Fake().Opens, 0);
        }
    }
    EXPECT_FALSE(HashFileRange(nullptr, "f", 0, 9000));
    EXPECT_EQ(Fake().Opens, 0);
}

TEST_F(FrontEnd, LengthsBeyondThirtyTwoBits)
{
    // All 32 low bits set is a length like any other.
    Fake().Files["4g-1"].Patterned = 0xFFFFFFFFull;
    EXPECT_EQ(QueryFileSize("4g-1"), 0xFFFFFFFFull);
    EXPECT_EQ(QueryFileSize("missing"), NoFileSize);
    Fake().Files["negative"].ReportedSize = INT64_MIN;
    EXPECT_EQ(QueryFileSize("negative"), NoFileSize);

    // Positions past 4 GiB are reached, not cut to 32 bits.
    const auto tail = RandomBytes(5000, 9);
    FakeFile& big = Fake().Files["big"];
    big.Patterned = (1ull << 32) + 12345;
    big.Bytes = tail;
    EXPECT_EQ(QueryFileSize("big"), big.Patterned + tail.size());
    HashContext context{};
    ASSERT_EQ(HashInit(&context, AlgAdler32), HashOk);
    EXPECT_TRUE(HashFileRange(&context, "big", big.Patterned, big.Patterned + tail.size()));
    OwnedText digest{};
    EXPECT_EQ(HashFinal(&context, digest), HashOk);
    EXPECT_EQ(TakeText(digest), ZlibDigest(tail));
}

// Whole files of 2 GiB and more, read end to end: the length is taken as
// unsigned (all 32 low bits set is a length like any other), a file past
// 4 GiB is hashed whole, and every block is fed once, in order.
TEST_F(FrontEnd, LargeFilesEndToEnd)
{
    for (std::uint64_t size : {(1ull << 32) - 1, (1ull << 32) + 12345}) {
        SCOPED_TRACE(size);
        Fake() = {};
        Fake().Files["large"].Patterned = size;
        const FileDigest result = CheckedHashFile(AlgAdler32, "large");
        EXPECT_EQ(result.Status, HashOk);
        EXPECT_EQ(result.Digest, PatternDigest(size));
        EXPECT_EQ(Fake().ReadRequests.size(), (size + 4095) / 4096);
    }
}

TEST_F(FrontEnd, StorageThatCannotBeHad)
{
    const std::int64_t live = Heap().Live;
    HashContext context{};
    Heap().FailAt = Heap().Made; // the state word
    EXPECT_EQ(HashInit(&context, AlgAdler32), HashNoMemory);
    EXPECT_EQ(context.State, nullptr);

    ASSERT_EQ(HashInit(&context, AlgAdler32), HashOk);
    OwnedText digest = MakeText("untouched");
    Heap().FailAt = Heap().Made; // the digest text
    EXPECT_EQ(HashFinal(&context, digest), HashNoMemory);
    Heap().FailAt = -1;
    EXPECT_EQ(context.State, nullptr) << "the state outlived its digest";
    EXPECT_EQ(TakeText(digest), "untouched");
    EXPECT_EQ(Heap().Live, live);

    Fake().Files["f"].Bytes = {'a', 'b', 'c'};
    for (std::int64_t k : {0, 1}) {
        Heap().FailAt = Heap().Made + 1 + k; // past the "untouched" text: the state, then the digest
        const FileDigest result = CheckedHashFile(AlgAdler32, "f");
        Heap().FailAt = -1;
        EXPECT_EQ(result.Status, HashNoMemory) << "allocation " << k;
        EXPECT_EQ(result.Digest, "untouched");
    }
}

// Only a pass of 2 MiB or more asks whether it may use the AVX-512 routine,
// and asks once, whatever the number of reads and whatever the answer; a
// shorter one never asks cpuid or xgetbv. Run on the real front end where
// this processor has AVX-512 VNNI, and everywhere on the emulated one
// (EmulatedCore.h), where the routine a long pass chose runs whatever the
// processor has. Every digest is zlib's.
TEST_F(FrontEnd, OnlyALongPassAsksForTheWideRoutineAndOnce)
{
    constexpr std::uint64_t Long = std::uint64_t{2} << 20;
    struct Answer {
        ProcessorModel Model;
        bool Chosen;
        std::vector<CpuidLeaf> Cpuids; // one pass's questions
    };
    const ProcessorModel noXsave = {"no XSAVE", "AuthenticAMD", 16, 0x00A10F11, Avx512Ebx, VnniBit, false, 0x7};
    const Answer answers[] = {
        {noXsave, false, {}},
        {Zen4, true, {{0, 0}, {7, 0}}},
        {IceLakeClient, false, {{0, 0}, {7, 0}, {1, 0}}},
    };
    struct FrontEndBuild {
        const char* Name;
        HashFileFn Hash;
        bool RunsWide; // this processor runs the routine a long pass may choose
    };
    const FrontEndBuild builds[] = {
        {"the module's", HashFile, ProcessorRuns(ADLER32_TARGET_AVX512VNNI)},
#if defined(ADLER32_HAVE_VECTORS)
        {"emulated", Emulated::HashFile, true},
#endif
    };
    for (const FrontEndBuild& build : builds)
        for (const Answer& answer : answers) {
            if (answer.Chosen && !build.RunsWide)
                continue; // the checksum suite says so when it skips the routine
            for (std::uint64_t size : {Long, Long - 1, Long + (std::uint64_t{1} << 20) + 7}) {
                SCOPED_TRACE(std::string(build.Name) + " front end, " + answer.Model.Name + ", " +
                             std::to_string(size) + " bytes");
                Fake() = {};
                Fake().Files["f"].Patterned = size;
                Processor() = AnswersOf(answer.Model);
                const FileDigest result = CheckedHashFile(AlgAdler32, "f", build.Hash);
                EXPECT_EQ(result.Status, HashOk);
                EXPECT_EQ(result.Digest, PatternDigest(size));
                const bool longPass = size >= Long;
                const auto xsave = std::count(Processor().Asked.begin(), Processor().Asked.end(), PF_XSAVE_ENABLED);
                EXPECT_EQ(xsave, longPass ? 1 : 0) << "how often the pass asked for XSAVE";
                EXPECT_EQ(Processor().Xgetbvs, longPass && answer.Model.Xsave ? 1 : 0) << "how often it asked xgetbv";
                EXPECT_EQ(Processor().CpuidAsked, longPass ? answer.Cpuids : std::vector<CpuidLeaf>{})
                    << "the cpuid leaves and subleaves it asked";
                // A pass that chose the wide routine asks nothing of the
                // platform per read; otherwise each read asks as
                // Adler32Update does. Both ask once more for the empty feed
                // that checks the context first.
                const auto perRead =
                    std::count(Processor().Asked.begin(), Processor().Asked.end(), PF_AVX2_INSTRUCTIONS_AVAILABLE);
                const std::uint64_t reads = (size + 4095) / 4096;
                EXPECT_EQ(static_cast<std::uint64_t>(perRead), (longPass && answer.Chosen ? 0 : reads) + 1);
            }
        }
    Processor() = {};
}
