// The exported functions natively, on the in-memory files: the buffer
// contract's suite, and what only the test double can show.
#include "Adler32.h"
#include "BufferContract.h"
#include "FakeFiles.h"
#include "FakeHeap.h"
#include "GuardedPages.h"
#include "TestData.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The exports as the native build has them, on the in-memory files.
ContractSubject NativeExports()
{
    ContractSubject subject;
    subject.Name = "NativeExports";
    subject.Init = [](char* buffer, std::int32_t maximum) { return Init(buffer, maximum); };
    subject.GetHash = [](const char* path, char* buffer, std::int32_t maximum) {
        return GetHash(path, buffer, maximum);
    };
    subject.MakeFile = [](const std::string& name, const std::vector<std::uint8_t>& bytes) {
        Fake().Files[name].Bytes = bytes;
        return name;
    };
    subject.NoDigestPaths = [] {
        Fake().Files["held"].Bytes = {'a', 'b', 'c'};
        Fake().HeldForWriting.insert("held");
        Fake().Files["NUL"].Type = FILE_TYPE_CHAR;
        return std::vector<std::string>{"", "missing", "held", "NUL"};
    };
    subject.Reset = [] { Fake() = {}; };
    return subject;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Native, BufferContract, ::testing::Values(NativeExports()), SubjectName);

// Each allocation a call makes fails in turn, until a call runs with none
// failing: each failed call gives no digest, leaves the buffer alone and
// releases everything it obtained.
TEST(Boundary, EveryAllocationFailingInTurn)
{
    const std::string path = "abc";
    int failures = 0;
    bool cleanRun = false;
    for (std::int64_t k = 0; k < 100 && !cleanRun; ++k) {
        Fake() = {};
        Fake().Files[path].Bytes = {'a', 'b', 'c'};
        Guarded buffer;
        const std::int64_t live = Heap().Live;
        Heap().FailAt = Heap().Made + k;
        const std::int32_t result = GetHash(path.c_str(), buffer.Data(), 8);
        const bool injected = Heap().Made > Heap().FailAt;
        Heap().FailAt = -1;
        EXPECT_TRUE(Fake().Handles.empty());
        EXPECT_EQ(Heap().Live, live) << "allocation " << k;
        if (!injected) {
            EXPECT_EQ(result, 8);
            EXPECT_STREQ(buffer.Data(), "024d0127");
            cleanRun = true;
            continue;
        }
        ++failures;
        EXPECT_EQ(result, 0) << "allocation " << k;
        EXPECT_EQ(buffer.Written(), 0u) << "allocation " << k;
    }
    EXPECT_TRUE(cleanRun) << "a call still failed after " << failures << " allocations were refused in turn";
    EXPECT_GT(failures, 0) << "GetHash made no allocation through the heap";
}

// The bounded copy touches exactly the bytes it copies and the NUL: a text
// that ends at a guard page, with no NUL after it, is copied into a buffer
// of exactly n + 1 bytes that also ends at one. Reading the text's byte n,
// or writing byte n + 1, faults at once, for every maximum that cuts the
// text, reaches its end or goes past it.
TEST(Boundary, BoundedCopyTouchesOnlyWhatItCopies)
{
    constexpr std::size_t Longest = 20;
    GuardedPages source = MapGuarded(Longest);
    GuardedPages target = MapGuarded(Longest + 1);
    ASSERT_NE(source.Base, nullptr);
    ASSERT_NE(target.Base, nullptr);
    for (std::size_t length = 0; length <= Longest; ++length) {
        char* text = reinterpret_cast<char*>(source.Base + source.Size - length);
        for (std::size_t i = 0; i < length; ++i)
            text[i] = static_cast<char>('a' + i);
        for (std::int32_t maximum : {0, 1, static_cast<std::int32_t>(length) - 1, static_cast<std::int32_t>(length),
                                     static_cast<std::int32_t>(length) + 1, 100, -1, INT32_MIN}) {
            const std::size_t limit = static_cast<std::uint32_t>(maximum);
            const std::size_t n = length < limit ? length : limit;
            char* buffer = reinterpret_cast<char*>(target.Base + target.Size - (n + 1));
            EXPECT_EQ(BoundedCopy(text, length, buffer, maximum), static_cast<std::int32_t>(n))
                << "length " << length << ", maximum " << maximum;
            EXPECT_EQ(std::string(buffer, n), std::string(text, n)) << "length " << length << ", maximum " << maximum;
            EXPECT_EQ(buffer[n], '\0') << "length " << length << ", maximum " << maximum;
        }
    }
    Unmap(source);
    Unmap(target);
}
