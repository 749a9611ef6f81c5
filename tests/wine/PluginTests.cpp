// The real Adler32.dll, loaded the way a host loads it, checked through its
// exports against zlib's adler32.
#include "WindowsTests.h"

#include "BufferContract.h"
#include "TestData.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The module, loaded once for the program; it keeps no state, so the tests
// do not depend on one another or on their order.
const Plugin& Loaded()
{
    static const Plugin plugin = LoadPlugin(ModuleFile);
    return plugin;
}

// Before each case: the module loaded, with both exports found.
void AssertLoaded()
{
    ASSERT_NE(Loaded().Module, nullptr) << "Adler32.dll did not load";
    ASSERT_NE(Loaded().Init, nullptr);
    ASSERT_NE(Loaded().GetHash, nullptr);
}

class Exports : public ::testing::Test {
protected:
    void SetUp() override { AssertLoaded(); }
};

// The loaded module's exports, on files in the test folder. Devices open,
// but they are not files: they give no digest either.
ContractSubject LoadedModule()
{
    ContractSubject subject;
    subject.Name = "LoadedModule";
    subject.Init = [](char* buffer, std::int32_t maximum) { return Loaded().Init(buffer, maximum); };
    subject.GetHash = [](const char* path, char* buffer, std::int32_t maximum) {
        return Loaded().GetHash(path, buffer, maximum);
    };
    subject.MakeFile = WriteTestFile;
    subject.NoDigestPaths = [] {
        return std::vector<std::string>{
            "", InTestFolder("does-not-exist"), TestFolder(), "NUL", "\\\\.\\NUL", "NUL.txt", "CON", "CONIN$", "COM1"};
    };
    subject.Reset = AssertLoaded;
    return subject;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Windows, BufferContract, ::testing::Values(LoadedModule()), SubjectName);

// The tests run twice, in a 32-bit prefix and under WoW64 in a 64-bit one:
// make sure each run is where it says it is.
TEST(Host, RunsUnderTheWindowsItWasMeantFor)
{
    const char* windows = std::getenv("ADLER_WINDOWS");
    if (windows == nullptr)
        GTEST_SKIP() << "ADLER_WINDOWS is not set: run through tools/wine_run.sh to say which Windows is meant";
    BOOL wow64 = FALSE;
    ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
    EXPECT_EQ(wow64 != FALSE, std::string(windows) == "wow64") << "ADLER_WINDOWS=" << windows;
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

// What this proves: both exports are stdcall, removing their 8 and 12 bytes
// of arguments, and answer alike at every 4-byte skew of the stack from a
// 16-byte boundary. It would not notice the loss of the exports'
// realignment, since today's code keeps nothing in aligned stack slots;
// the module check reads the exports' first instructions for that.
TEST_F(Exports, StdcallRemovesItsArgumentsAtEveryStackSkew)
{
    const std::string path = WriteTestFile("skew", RandomBytes(10000, 7));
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

TEST_F(Exports, SizesAroundReadBlocksMatchZlib)
{
    const std::size_t sizes[] = {0, 1, 2, 4095, 4096, 4097, 8191, 8192, 8193, 65536 + 17, 1 << 20};
    for (std::size_t size : sizes) {
        const std::uint32_t seed = static_cast<std::uint32_t>(size) * 2654435761u;
        SCOPED_TRACE("size " + std::to_string(size) + " seed " + std::to_string(seed));
        const auto bytes = RandomBytes(size, seed);
        const std::string path = WriteTestFile("size-" + std::to_string(size), bytes);
        char digest[16] = {};
        EXPECT_EQ(Loaded().GetHash(path.c_str(), digest, 8), 8);
        EXPECT_EQ(std::string(digest), ZlibDigest(bytes));
    }
}

TEST_F(Exports, FileHeldOpenForWritingGivesNoDigest)
{
    const std::string path = WriteTestFile("in-use", {'x'});
    HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    Guarded buffer;
    EXPECT_EQ(Loaded().GetHash(path.c_str(), buffer.Data(), 8), 0);
    EXPECT_EQ(buffer.Written(), 0u);
    CloseHandle(writer);
    EXPECT_EQ(Loaded().GetHash(path.c_str(), buffer.Data(), 8), 8);
}

// A sparse file just past 4 GiB: zeros, then a short tail. Zeros leave sum
// A at 1 and add 1 to sum B each, so the digest needs no reading of them.
TEST_F(Exports, SparseFilePastFourGiB)
{
    const std::uint64_t zeros = (std::uint64_t{1} << 32) + 4096 * 3 + 5;
    const std::vector<std::uint8_t> tail = {'t', 'a', 'i', 'l'};
    const std::string path = InTestFolder("sparse-4g");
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
