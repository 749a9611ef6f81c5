// The exported functions' buffer contract, natively on the in-memory files.
#include "Adler32.h"
#include "FakeFiles.h"
#include "FakeHeap.h"
#include "TestData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(Boundary, BoundedCopies)
{
    Fake() = {};
    Fake().Files["abc"].Bytes = {'a', 'b', 'c'};
    struct Case {
        std::int32_t Maximum;
        const char* Name;
        const char* Digest;
        std::int32_t HashResult;
    } const cases[] = {
        {0, "", "", 0},
        {3, "Adl", "024", 3},
        {7, "Adler32", "024d012", 7},
        {8, "Adler32", "024d0127", 8},
        {100, "Adler32", "024d0127", 8},
        {-1, "Adler32", "024d0127", 8},
        {INT32_MIN, "Adler32", "024d0127", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Maximum);
        Guarded name;
        EXPECT_EQ(Init(name.Data(), c.Maximum), 8);
        EXPECT_STREQ(name.Data(), c.Name);
        EXPECT_EQ(name.Written(), std::strlen(c.Name) + 1);
        EXPECT_TRUE(name.GuardsIntact());

        Guarded digest;
        EXPECT_EQ(GetHash("abc", digest.Data(), c.Maximum), c.HashResult);
        EXPECT_STREQ(digest.Data(), c.Digest);
        EXPECT_EQ(digest.Written(), std::strlen(c.Digest) + 1);
        EXPECT_TRUE(digest.GuardsIntact());
    }
}

TEST(Boundary, NoDigestLeavesBufferUntouched)
{
    Fake() = {};
    Fake().Files["abc"].Bytes = {'a', 'b', 'c'};
    Fake().HeldForWriting.insert("abc");
    const char* const paths[] = {nullptr, "", "missing", "abc"};
    for (const char* path : paths) {
        SCOPED_TRACE(path == nullptr ? "(null)" : path);
        Guarded buffer;
        EXPECT_EQ(GetHash(path, buffer.Data(), 8), 0);
        EXPECT_EQ(buffer.Written(), 0u);
    }
}

TEST(Boundary, EmptyFile)
{
    Fake() = {};
    Fake().Files["empty"] = {};
    Guarded buffer;
    EXPECT_EQ(GetHash("empty", buffer.Data(), 8), 8);
    EXPECT_STREQ(buffer.Data(), "00000001");
}

// Each allocation a call makes fails in turn: the call gives no digest,
// leaves the buffer alone and releases everything it obtained.
TEST(Boundary, EveryAllocationFailingInTurn)
{
    const std::string path = "abc";
    int failures = 0;
    for (std::int64_t k = 0;; ++k) {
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
            break;
        }
        ++failures;
        EXPECT_EQ(result, 0) << "allocation " << k;
        EXPECT_EQ(buffer.Written(), 0u) << "allocation " << k;
    }
    EXPECT_EQ(failures, 3) << "the path copy, the state and the digest text";
}
