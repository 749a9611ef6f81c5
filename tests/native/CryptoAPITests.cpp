// The front end: context states, status precedence and the file pass, on the
// in-memory file system.
#include "CryptoAPI.h"
#include "FakeFiles.h"
#include "FakeHeap.h"
#include "TestData.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr std::int32_t NotHandled = 7;

class FrontEnd : public ::testing::Test {
protected:
    void SetUp() override { Fake() = {}; }
    void TearDown() override
    {
        EXPECT_TRUE(Fake().Handles.empty()) << "a handle was left open";
        EXPECT_EQ(Fake().Opens, Fake().Closes);
        EXPECT_TRUE(Fake().OpenArgumentsRight);
        Fake().BeforeOpen = nullptr;
    }
};

// HashFile into a text that holds "untouched" before the call; checked to
// keep no storage but the digest text it returns.
HashStatus CheckedHashFile(std::int32_t algorithm, const std::string& name, std::string& digest)
{
    OwnedText text = MakeText("untouched");
    const std::int64_t live = Heap().Live;
    const HashStatus status = HashFile(algorithm, name.c_str(), text);
    EXPECT_EQ(Heap().Live, live) << "heap storage was not released";
    digest = TakeText(text);
    return status;
}

enum class Stage { Cleared, Refused, UnderWay, Finished };

void Reach(HashContext& context, Stage stage)
{
    context = {};
    OwnedText digest{};
    if (stage == Stage::Refused)
        HashInit(&context, NotHandled);
    if (stage == Stage::UnderWay || stage == Stage::Finished)
        HashInit(&context, AlgAdler32);
    if (stage == Stage::Finished)
        HashFinal(&context, digest);
    TextRelease(digest);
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
    };
    const std::uint8_t byte = 'a';
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.From));
        const std::int64_t live = Heap().Live;
        HashContext context{};
        Reach(context, c.From);
        EXPECT_EQ(HashUpdate(&context, &byte, 1), c.Update);
        OwnedText digest = MakeText("untouched");
        EXPECT_EQ(HashFinal(&context, digest), c.Final);
        EXPECT_EQ(TakeText(digest), c.Final == HashOk ? "00620062" : "untouched");
        EXPECT_EQ(context.State, nullptr);
        EXPECT_EQ(Heap().Live, live);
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

    // A finished context begins again, and an empty feed changes nothing.
    EXPECT_EQ(HashInit(&context, AlgAdler32), HashOk);
    EXPECT_EQ(HashUpdate(&context, nullptr, 0), HashOk);
    EXPECT_EQ(HashFinal(&context, digest), HashOk);
    EXPECT_EQ(TakeText(digest), "00000001");
    EXPECT_EQ(context.Algorithm, AlgAdler32);
}

TEST_F(FrontEnd, StatusPrecedence)
{
    Fake().Files["there"].Bytes = {'a', 'b', 'c'};
    struct Case {
        std::int32_t Algorithm;
        const char* Name;
        HashStatus Status;
        int Opens;
    } const cases[] = {
        {AlgAdler32, "missing", HashNoFile, 0},
        {NotHandled, "missing", HashNoFile, 0},
        {AlgAdler32, "", HashNoFile, 0},
        {NotHandled, "there", HashUnsupported, 1},
        {AlgAdler32, "there", HashOk, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Fake().Opens = Fake().Closes = 0;
        Fake().ReadRequests.clear();
        std::string digest;
        EXPECT_EQ(CheckedHashFile(c.Algorithm, c.Name, digest), c.Status);
        EXPECT_EQ(Fake().Opens, c.Opens);
        EXPECT_EQ(digest, c.Status == HashOk ? "024d0127" : "untouched");
        if (c.Status != HashOk) {
            EXPECT_TRUE(Fake().ReadRequests.empty()) << "the file was read";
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
        std::string digest;
        EXPECT_EQ(CheckedHashFile(AlgAdler32, "f", digest), HashOk);
        EXPECT_EQ(digest, ZlibDigest(bytes));
        EXPECT_EQ(Fake().ReadRequests.size(), c.Reads);
        EXPECT_TRUE(std::all_of(Fake().ReadRequests.begin(), Fake().ReadRequests.end(),
                                [](DWORD n) { return n == 4096; }));
        // The probe opens, asks the length and closes; then the pass.
        std::vector<std::string> expected = {"open", "size", "close", "open", "seek"};
        expected.insert(expected.end(), c.Reads, "read");
        expected.push_back("close");
        EXPECT_EQ(Fake().Calls, expected);
    }
}

TEST_F(FrontEnd, FileChangedBetweenProbeAndPass)
{
    const auto original = RandomBytes(10000, 1);
    struct Case {
        const char* Name;
        std::function<void(FakeFile&)> Change;
        HashStatus Status;
    } const cases[] = {
        {"grows", [](FakeFile& f) { f.Bytes.resize(20000, 'g'); }, HashOk},
        {"shrinks by one byte", [](FakeFile& f) { f.Bytes.pop_back(); }, HashReadFailed},
        {"is emptied", [](FakeFile& f) { f.Bytes.clear(); }, HashReadFailed},
        {"is removed", nullptr, HashReadFailed},
        {"is taken for writing", nullptr, HashReadFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Fake() = {};
        Fake().Files["f"].Bytes = original;
        Fake().BeforeOpen = [&c](int opensBefore) {
            if (opensBefore != 1)
                return;
            if (c.Change)
                c.Change(Fake().Files["f"]);
            else if (std::string(c.Name) == "is removed")
                Fake().Files.erase("f");
            else
                Fake().HeldForWriting.insert("f");
        };
        std::string digest;
        EXPECT_EQ(CheckedHashFile(AlgAdler32, "f", digest), c.Status);
        EXPECT_EQ(digest, c.Status == HashOk ? ZlibDigest(original) : "untouched");
    }
}

// Each file call a digest makes, taken from a clean run, fails in turn: the
// probe's give HashNoFile, the pass's HashReadFailed, and every time the
// state is released and every handle closed. (A failing close changes
// nothing: its result is not looked at.)
TEST_F(FrontEnd, EveryFileCallFailingInTurn)
{
    const auto bytes = RandomBytes(3 * 4096 - 1, 3);
    Fake().Files["f"].Bytes = bytes;
    std::string digest;
    ASSERT_EQ(CheckedHashFile(AlgAdler32, "f", digest), HashOk);
    const std::vector<std::string> calls = Fake().Calls;
    const auto probeEnd = std::find(calls.begin(), calls.end(), "close") - calls.begin();

    int injected = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const std::string& kind = calls[i];
        const int index = static_cast<int>(std::count(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(i), kind));
        SCOPED_TRACE(kind + " #" + std::to_string(index));
        Fake() = {};
        Fake().Files["f"].Bytes = bytes;
        Fake().FailKind = kind;
        Fake().FailIndex = index;
        const HashStatus want = kind == "close" ? HashOk
                                : static_cast<std::ptrdiff_t>(i) < probeEnd ? HashNoFile
                                                                            : HashReadFailed;
        EXPECT_EQ(CheckedHashFile(AlgAdler32, "f", digest), want);
        EXPECT_EQ(digest, want == HashOk ? ZlibDigest(bytes) : "untouched");
        ++injected;
    }
    EXPECT_EQ(injected, 9) << "open, size, close, open, seek, three reads, close";
}

TEST_F(FrontEnd, FileHeldForWritingGivesNoFile)
{
    Fake().Files["f"].Bytes = {1};
    Fake().HeldForWriting.insert("f");
    std::string digest;
    EXPECT_EQ(CheckedHashFile(AlgAdler32, "f", digest), HashNoFile);
    EXPECT_EQ(digest, "untouched");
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
        {0, 9000, true, 1},
        {100, 5000, true, 1},
        {4096, 9000, true, 1},
        {5000, 5000, true, 1},  // nothing to feed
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

TEST_F(FrontEnd, LengthsBeyondThirtyTwoBits)
{
    // All 32 low bits set is a length like any other.
    Fake().Files["4g-1"].LeadingZeros = 0xFFFFFFFFull;
    EXPECT_EQ(QueryFileSize("4g-1"), 0xFFFFFFFFull);
    EXPECT_EQ(QueryFileSize("missing"), NoFileSize);

    // Positions past 4 GiB are reached, not cut to 32 bits.
    const auto tail = RandomBytes(5000, 9);
    FakeFile& big = Fake().Files["big"];
    big.LeadingZeros = (1ull << 32) + 12345;
    big.Bytes = tail;
    EXPECT_EQ(QueryFileSize("big"), big.LeadingZeros + tail.size());
    HashContext context{};
    ASSERT_EQ(HashInit(&context, AlgAdler32), HashOk);
    EXPECT_TRUE(HashFileRange(&context, "big", big.LeadingZeros, big.LeadingZeros + tail.size()));
    OwnedText digest{};
    EXPECT_EQ(HashFinal(&context, digest), HashOk);
    EXPECT_EQ(TakeText(digest), ZlibDigest(tail));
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
    std::string text;
    for (std::int64_t k : {0, 1}) {
        Heap().FailAt = Heap().Made + 1 + k; // past the "untouched" text: the state, then the digest
        EXPECT_EQ(CheckedHashFile(AlgAdler32, "f", text), HashNoMemory) << "allocation " << k;
        Heap().FailAt = -1;
        EXPECT_EQ(text, "untouched");
    }
}
