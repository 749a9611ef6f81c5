// The cases of the exports' buffer contract (BufferContract.h), the same on
// every subject.
#include "BufferContract.h"

#include "TestData.h"

#include <cstdint>
#include <cstring>

namespace {

// One row per maximum: what Init and GetHash (on a file holding "abc")
// write and return.
struct BoundedCopyCase {
    std::int32_t Maximum;
    const char* Name;        // what Init leaves in the buffer
    const char* Digest;      // what GetHash leaves in the buffer
    std::int32_t HashResult; // what GetHash returns
};

constexpr BoundedCopyCase BoundedCopyCases[] = {
    {0, "", "", 0},
    {1, "A", "0", 1},
    {3, "Adl", "024", 3},
    {4, "Adle", "024d", 4},
    {7, "Adler32", "024d012", 7},
    {8, "Adler32", "024d0127", 8},
    {100, "Adler32", "024d0127", 8},
    {-1, "Adler32", "024d0127", 8},
    {INT32_MIN, "Adler32", "024d0127", 8},
};

} // namespace

// Every maximum of the table, for both exports: the text, the result, and
// exactly the bytes written.
TEST_P(BufferContract, BoundedCopies)
{
    const std::string path = GetParam().MakeFile("abc", {'a', 'b', 'c'});
    for (const BoundedCopyCase& c : BoundedCopyCases) {
        SCOPED_TRACE(c.Maximum);
        Guarded name;
        EXPECT_EQ(GetParam().Init(name.Data(), c.Maximum), 8);
        EXPECT_STREQ(name.Data(), c.Name);
        EXPECT_EQ(name.Written(), std::strlen(c.Name) + 1);
        EXPECT_TRUE(name.GuardsIntact());

        Guarded digest;
        EXPECT_EQ(GetParam().GetHash(path.c_str(), digest.Data(), c.Maximum), c.HashResult);
        EXPECT_STREQ(digest.Data(), c.Digest);
        EXPECT_EQ(digest.Written(), std::strlen(c.Digest) + 1);
        EXPECT_TRUE(digest.GuardsIntact());
    }
}

// Paths that name no readable disk file: nothing is written, not even a NUL.
TEST_P(BufferContract, NoDigestLeavesBufferUntouched)
{
    const std::vector<std::string> paths = GetParam().NoDigestPaths();
    std::vector<const char*> tried = {nullptr};
    for (const std::string& path : paths)
        tried.push_back(path.c_str());
    for (const char* path : tried) {
        SCOPED_TRACE(path == nullptr ? "(null)" : path);
        Guarded buffer;
        EXPECT_EQ(GetParam().GetHash(path, buffer.Data(), 8), 0);
        EXPECT_EQ(buffer.Written(), 0u);
        EXPECT_TRUE(buffer.GuardsIntact());
    }
}

TEST_P(BufferContract, EmptyFileHasTheChecksumOfNoBytes)
{
    const std::string path = GetParam().MakeFile("empty", {});
    Guarded buffer;
    EXPECT_EQ(GetParam().GetHash(path.c_str(), buffer.Data(), 8), 8);
    EXPECT_STREQ(buffer.Data(), "00000001");
}

// A name with bytes above 0x7f (in the ANSI code page) is handed on byte
// for byte.
TEST_P(BufferContract, NameWithBytesAboveAscii)
{
    const auto bytes = RandomBytes(5000, 13);
    const std::string path = GetParam().MakeFile("\xe9t\xe9-\xc4\xff.bin", bytes);
    char digest[16] = {};
    EXPECT_EQ(GetParam().GetHash(path.c_str(), digest, 8), 8) << path;
    EXPECT_EQ(std::string(digest), ZlibDigest(bytes));
}
