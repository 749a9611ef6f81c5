// The exported functions' buffer contract, natively on the in-memory files.
#include "Adler32.h"
#include "FakeFiles.h"
#include "FakeHeap.h"
#include "BoundedCopyCases.h"
#include "TestData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(Boundary, BoundedCopies)
{
    Fake() = {};
    Fake().Files["abc"].Bytes = {'a', 'b', 'c'};
    for (const BoundedCopyCase& c : BoundedCopyCases) {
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
    Fake().Files["NUL"].Type = FILE_TYPE_CHAR;
    const char* const paths[] = {nullptr, "", "missing", "abc", "NUL"};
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

// Names are handed on byte for byte: bytes above 0x7f included.
TEST(Boundary, NameWithBytesAboveAscii)
{
    Fake() = {};
    const std::string name = "\xe9t\xe9-\xc4\xff.bin";
    const auto bytes = RandomBytes(5000, 13);
    Fake().Files[name].Bytes = bytes;
    char digest[16] = {};
    EXPECT_EQ(GetHash(name.c_str(), digest, 8), 8);
    EXPECT_EQ(std::string(digest), ZlibDigest(bytes));
}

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
