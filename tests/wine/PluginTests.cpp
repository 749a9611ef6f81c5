// The real Adler32.dll, loaded the way a host loads it, checked through its
// exports against zlib's adler32.
#include <windows.h>

#include "TestData.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using InitFn = int(__stdcall*)(char*, int);
using GetHashFn = int(__stdcall*)(const char*, char*, int);

const char* const TempDir = "PluginTests.tmp";

struct Plugin {
    HMODULE Module;
    InitFn Init;
    GetHashFn GetHash;
};

Plugin LoadPlugin()
{
    Plugin plugin{};
    plugin.Module = LoadLibraryA("Adler32.dll");
    if (plugin.Module == nullptr)
        return plugin;
    plugin.Init = reinterpret_cast<InitFn>(reinterpret_cast<void*>(GetProcAddress(plugin.Module, "Init")));
    plugin.GetHash = reinterpret_cast<GetHashFn>(reinterpret_cast<void*>(GetProcAddress(plugin.Module, "GetHash")));
    return plugin;
}

std::string TempPath(const std::string& name)
{
    CreateDirectoryA(TempDir, nullptr);
    return std::string(TempDir) + "\\" + name;
}

std::string WriteTempFile(const std::string& name, const std::vector<std::uint8_t>& bytes)
{
    const std::string path = TempPath(name);
    FILE* file = std::fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr) << path;
    if (file != nullptr) {
        if (!bytes.empty())
            std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
    return path;
}

// A plugin shared by the tests; loaded once, freed when the program ends.
const Plugin& Loaded()
{
    static const Plugin plugin = LoadPlugin();
    return plugin;
}

} // namespace

// Must run first: no Init has been called in this process yet.
TEST(Boundary, GetHashNeedsNoInit)
{
    const Plugin& plugin = Loaded();
    ASSERT_NE(plugin.Module, nullptr);
    ASSERT_NE(plugin.Init, nullptr);
    ASSERT_NE(plugin.GetHash, nullptr);
    const std::string path = WriteTempFile("abc-first", {'a', 'b', 'c'});
    char before[16] = {};
    EXPECT_EQ(plugin.GetHash(path.c_str(), before, 8), 8);
    char name[16];
    plugin.Init(name, 15);
    char after[16] = {};
    EXPECT_EQ(plugin.GetHash(path.c_str(), after, 8), 8);
    EXPECT_STREQ(before, "024d0127");
    EXPECT_STREQ(after, before);
}

TEST(Boundary, InitBoundedCopy)
{
    struct Case {
        int Maximum;
        const char* Text;
    } const cases[] = {{0, ""}, {3, "Adl"}, {7, "Adler32"}, {8, "Adler32"}, {100, "Adler32"}, {-1, "Adler32"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Maximum);
        Guarded buffer;
        EXPECT_EQ(Loaded().Init(buffer.Data(), c.Maximum), 8);
        EXPECT_STREQ(buffer.Data(), c.Text);
        EXPECT_EQ(buffer.Written(), std::strlen(c.Text) + 1);
        EXPECT_TRUE(buffer.GuardsIntact());
    }
}

TEST(Boundary, GetHashBoundedCopy)
{
    const std::string path = WriteTempFile("abc", {'a', 'b', 'c'});
    struct Case {
        int Maximum;
        int Result;
        const char* Text;
    } const cases[] = {{8, 8, "024d0127"}, {4, 4, "024d"}, {0, 0, ""}, {-1, 8, "024d0127"}, {100, 8, "024d0127"}, {1, 1, "0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Maximum);
        Guarded buffer;
        EXPECT_EQ(Loaded().GetHash(path.c_str(), buffer.Data(), c.Maximum), c.Result);
        EXPECT_STREQ(buffer.Data(), c.Text);
        EXPECT_EQ(buffer.Written(), std::strlen(c.Text) + 1);
        EXPECT_TRUE(buffer.GuardsIntact());
    }
}

TEST(Boundary, NoDigestLeavesBufferUntouched)
{
    const std::string missing = TempPath("does-not-exist");
    const char* const paths[] = {nullptr, "", missing.c_str(), TempDir};
    for (const char* path : paths) {
        SCOPED_TRACE(path == nullptr ? "(null)" : path);
        Guarded buffer;
        EXPECT_EQ(Loaded().GetHash(path, buffer.Data(), 8), 0);
        EXPECT_EQ(buffer.Written(), 0u); // nothing written, not even a NUL
    }
}

// Calls fn with argc 32-bit arguments after moving the stack down by skew
// bytes from a 16-byte boundary; stores how many argument bytes the callee
// removed. cdecl itself.
extern "C" int CallSkewed(void* fn, const std::uint32_t* args, int argc, std::uint32_t skew, std::int32_t* removed);
asm(R"(
    .text
    .globl _CallSkewed
_CallSkewed:
    pushl %ebp
    movl %esp, %ebp
    pushl %esi
    pushl %edi
    pushl %ebx
    movl 8(%ebp), %eax
    movl 12(%ebp), %esi
    movl 16(%ebp), %ecx
    movl 20(%ebp), %edx
    movl %esp, %ebx
    andl $-16, %esp
    subl %edx, %esp
1:  testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%esi,%ecx,4)
    jmp 1b
2:  movl %esp, %edi
    call *%eax
    movl %esp, %ecx
    subl %edi, %ecx
    movl %ebx, %esp
    movl 24(%ebp), %edx
    movl %ecx, (%edx)
    popl %ebx
    popl %edi
    popl %esi
    popl %ebp
    ret
)");

TEST(Boundary, StdcallAtEveryStackAlignment)
{
    const std::string path = WriteTempFile("skew", RandomBytes(10000, 7));
    const std::string expected = ZlibDigest(RandomBytes(10000, 7));
    for (std::uint32_t skew = 0; skew < 16; skew += 4) {
        SCOPED_TRACE(skew);
        char name[16] = {};
        const std::uint32_t initArgs[] = {reinterpret_cast<std::uint32_t>(name), 16};
        std::int32_t removed = 0;
        EXPECT_EQ(CallSkewed(reinterpret_cast<void*>(Loaded().Init), initArgs, 2, skew, &removed), 8);
        EXPECT_EQ(removed, 8);
        EXPECT_STREQ(name, "Adler32");

        char digest[16] = {};
        const std::uint32_t hashArgs[] = {reinterpret_cast<std::uint32_t>(path.c_str()),
                                          reinterpret_cast<std::uint32_t>(digest), 8};
        EXPECT_EQ(CallSkewed(reinterpret_cast<void*>(Loaded().GetHash), hashArgs, 3, skew, &removed), 8);
        EXPECT_EQ(removed, 12);
        EXPECT_EQ(std::string(digest), expected);
    }
}

TEST(Files, SizesAroundReadBlocksMatchZlib)
{
    const std::size_t sizes[] = {0, 1, 2, 4095, 4096, 4097, 8191, 8192, 8193, 65536 + 17, 1 << 20};
    for (std::size_t size : sizes) {
        const std::uint32_t seed = static_cast<std::uint32_t>(size) * 2654435761u;
        SCOPED_TRACE("size " + std::to_string(size) + " seed " + std::to_string(seed));
        const auto bytes = RandomBytes(size, seed);
        const std::string path = WriteTempFile("size-" + std::to_string(size), bytes);
        char digest[16] = {};
        EXPECT_EQ(Loaded().GetHash(path.c_str(), digest, 8), 8);
        EXPECT_EQ(std::string(digest), ZlibDigest(bytes));
    }
}

TEST(Files, EmptyFileHasTheChecksumOfNoBytes)
{
    const std::string path = WriteTempFile("empty", {});
    char digest[16] = {};
    EXPECT_EQ(Loaded().GetHash(path.c_str(), digest, 8), 8);
    EXPECT_STREQ(digest, "00000001");
}

TEST(Files, FileHeldOpenForWritingGivesNoDigest)
{
    const std::string path = WriteTempFile("in-use", {'x'});
    HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    Guarded buffer;
    EXPECT_EQ(Loaded().GetHash(path.c_str(), buffer.Data(), 8), 0);
    EXPECT_EQ(buffer.Written(), 0u);
    CloseHandle(writer);
    EXPECT_EQ(Loaded().GetHash(path.c_str(), buffer.Data(), 8), 8);
}

// A sparse file just past 4 GiB: zeros, then a short tail. Zeros leave sum
// A at 1 and add 1 to sum B each, so the digest needs no reading of them.
TEST(Files, SparseFilePastFourGiB)
{
    const std::uint64_t zeros = (std::uint64_t{1} << 32) + 4096 * 3 + 5;
    const std::vector<std::uint8_t> tail = {'t', 'a', 'i', 'l'};
    const std::string path = TempPath("sparse-4g");
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(zeros);
    ASSERT_TRUE(SetFilePointerEx(file, at, nullptr, FILE_BEGIN));
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, tail.data(), static_cast<DWORD>(tail.size()), &written, nullptr));
    CloseHandle(file);

    const uLong afterZeros = static_cast<uLong>((zeros % 65521) << 16 | 1);
    char digest[16] = {};
    EXPECT_EQ(Loaded().GetHash(path.c_str(), digest, 8), 8);
    EXPECT_EQ(std::string(digest), ZlibDigest(tail, afterZeros));
    DeleteFileA(path.c_str());
}

namespace {
struct ThreadJob {
    const std::vector<std::string>* Paths;
    std::vector<std::string> Digests;
};

DWORD WINAPI HashAll(void* parameter)
{
    auto* job = static_cast<ThreadJob*>(parameter);
    for (int round = 0; round < 20; ++round)
        for (const std::string& path : *job->Paths) {
            char digest[16] = {};
            Loaded().GetHash(path.c_str(), digest, 8);
            job->Digests.push_back(digest);
        }
    return 0;
}
} // namespace

TEST(Files, ThreadsAtOnceGetIdenticalDigests)
{
    std::vector<std::string> paths;
    std::vector<std::string> expected;
    for (std::size_t size : {0u, 1u, 4096u, 100000u, 300001u}) {
        const auto bytes = RandomBytes(size, static_cast<std::uint32_t>(size) + 11);
        paths.push_back(WriteTempFile("thread-" + std::to_string(size), bytes));
        expected.push_back(ZlibDigest(bytes));
    }
    paths.push_back(TempPath("thread-missing"));
    expected.push_back("");

    constexpr int ThreadCount = 8;
    ThreadJob jobs[ThreadCount];
    HANDLE threads[ThreadCount];
    for (int i = 0; i < ThreadCount; ++i) {
        jobs[i].Paths = &paths;
        threads[i] = CreateThread(nullptr, 0, HashAll, &jobs[i], 0, nullptr);
        ASSERT_NE(threads[i], nullptr);
    }
    WaitForMultipleObjects(ThreadCount, threads, TRUE, INFINITE);
    for (int i = 0; i < ThreadCount; ++i) {
        CloseHandle(threads[i]);
        ASSERT_EQ(jobs[i].Digests.size(), 20 * paths.size());
        for (std::size_t k = 0; k < jobs[i].Digests.size(); ++k)
            EXPECT_EQ(jobs[i].Digests[k], expected[k % paths.size()]) << "thread " << i << " call " << k;
    }
}
