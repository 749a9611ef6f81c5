// The real Adler32.dll under load, under faults and with bad input: every
// call gives 0 or eight hex digits, nothing crashes or hangs, no handle or
// memory is left behind and no file is written.
#include "WindowsTests.h"

#include "TestData.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// The handles open in this process, counted by asking after each possible
// value (GetProcessHandleCount and the private-bytes counter are not
// implemented by Wine, so both figures are taken the long way).
DWORD HandleCount()
{
    DWORD count = 0;
    for (std::uintptr_t value = 4; value < 4 * 16384; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags))
            ++count;
    }
    return count;
}

// Wine ends a finished thread's own handles a moment after the thread
// itself: wait a little for the count to come back before judging it.
DWORD SettledHandleCount(DWORD expected)
{
    DWORD count = HandleCount();
    for (int i = 0; i < 20 && count != expected; ++i) {
        Sleep(50);
        count = HandleCount();
    }
    return count;
}

// Committed private memory: the sum of the process's committed private regions.
std::size_t PrivateBytes()
{
    std::size_t total = 0;
    MEMORY_BASIC_INFORMATION region;
    for (auto* at = static_cast<const char*>(nullptr); VirtualQuery(at, &region, sizeof region) == sizeof region;
         at = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
            total += region.RegionSize;
        if (static_cast<const char*>(region.BaseAddress) + region.RegionSize < at)
            break;
    }
    return total;
}

// A file of the test folder holding size bytes made from the seed.
std::string WriteFileOf(const std::string& name, std::size_t size, std::uint32_t seed)
{
    return WriteTestFile(name, RandomBytes(size, seed));
}

// A snapshot of a folder: every name with its size and write time.
std::map<std::string, std::string> Listing(const std::string& folder)
{
    std::map<std::string, std::string> entries;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return entries;
    do {
        const std::string name = found.cFileName;
        if (name == "." || name == "..")
            continue;
        entries[folder + "\\" + name] = std::to_string(found.nFileSizeHigh) + ":" + std::to_string(found.nFileSizeLow) +
                                        "@" + std::to_string(found.ftLastWriteTime.dwHighDateTime) + "." +
                                        std::to_string(found.ftLastWriteTime.dwLowDateTime);
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            for (auto& inner : Listing(folder + "\\" + name))
                entries.insert(inner);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return entries;
}

constexpr int CallsEach = 1000;

struct LoadJob {
    const Plugin* Module;
    const std::vector<std::string>* Paths;
    const std::vector<std::string>* Expected;
    int Offset;
    int Calls;
    int Wrong;
};

DWORD WINAPI HashTheMix(void* parameter)
{
    auto* job = static_cast<LoadJob*>(parameter);
    for (int i = 0; i < CallsEach; ++i) {
        const std::size_t k = static_cast<std::size_t>(i + job->Offset) % job->Paths->size();
        if (DigestOf(job->Module->GetHash, (*job->Paths)[k].c_str()) != (*job->Expected)[k])
            ++job->Wrong;
        ++job->Calls;
    }
    return 0;
}

} // namespace

// Sixteen threads at once over a mix of files, each answer checked against
// zlib (and "" for the missing file and the directory).
TEST(Load, SixteenThreadsAtOnceGetTheRightDigests)
{
    Plugin plugin = LoadPlugin(ModuleFile);
    ASSERT_NE(plugin.GetHash, nullptr);
    ASSERT_TRUE(CreateDirectoryA(InTestFolder("a-directory").c_str(), nullptr));
    std::vector<std::string> paths;
    std::vector<std::string> expected;
    for (std::size_t size : {0u, 1u, 4095u, 4096u, 4097u, 100000u, 300001u, 3u << 20}) {
        const auto bytes = RandomBytes(size, static_cast<std::uint32_t>(size) + 11);
        paths.push_back(WriteTestFile("load-" + std::to_string(size), bytes));
        expected.push_back(ZlibDigest(bytes));
    }
    for (const char* name : {"load-missing", "a-directory"}) {
        paths.push_back(InTestFolder(name));
        expected.push_back("");
    }

    constexpr int Threads = 16;
    LoadJob jobs[Threads];
    const DWORD handlesBefore = HandleCount();
    HANDLE threads[Threads];
    for (int t = 0; t < Threads; ++t) {
        jobs[t] = {&plugin, &paths, &expected, t, 0, 0};
        threads[t] = CreateThread(nullptr, 0, HashTheMix, &jobs[t], 0, nullptr);
        ASSERT_NE(threads[t], nullptr);
    }
    ASSERT_EQ(WaitForMultipleObjects(Threads, threads, TRUE, 120000), WAIT_OBJECT_0) << "calls hung";
    int calls = 0, wrong = 0;
    for (int t = 0; t < Threads; ++t) {
        CloseHandle(threads[t]);
        calls += jobs[t].Calls;
        wrong += jobs[t].Wrong;
    }
    std::printf("load: %d threads, %d calls, %d wrong answers\n", Threads, calls, wrong);
    EXPECT_EQ(calls, Threads * CallsEach);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(SettledHandleCount(handlesBefore), handlesBefore) << "handles left open";
    UnloadPlugin(plugin);
}

// The loader keeps a little bookkeeping of its own across loads; beyond
// that, nothing may grow.
constexpr std::size_t MemoryTolerance = 256 * 1024;

// Every load behaves like the first: the same answers, whether or not Init
// came first (odd cycles ask for the digest before any Init, even ones
// after it), the module gone after each unload, and no handle or memory
// left behind.
TEST(Load, ThousandLoadUnloadCycles)
{
    const auto bytes = RandomBytes(10000, 7);
    const std::string path = WriteTestFile("cycles", bytes);
    const std::string want = ZlibDigest(bytes);
    ASSERT_EQ(GetModuleHandleA(ModuleFile), nullptr) << "loaded before the test";
    DWORD handlesAfterFirst = 0;
    std::size_t memoryAfterFirst = 0;
    constexpr int Cycles = 1000;
    for (int cycle = 0; cycle < Cycles; ++cycle) {
        Plugin plugin = LoadPlugin(ModuleFile);
        ASSERT_NE(plugin.GetHash, nullptr) << "cycle " << cycle;
        ASSERT_NE(plugin.Init, nullptr) << "cycle " << cycle;
        char name[16] = {};
        if (cycle % 2 == 0) {
            ASSERT_EQ(plugin.Init(name, 15), 8);
        }
        ASSERT_EQ(DigestOf(plugin.GetHash, path.c_str()), want) << "cycle " << cycle;
        if (cycle % 2 != 0) {
            ASSERT_EQ(plugin.Init(name, 15), 8);
        }
        ASSERT_STREQ(name, "Adler32");
        ASSERT_TRUE(UnloadPlugin(plugin));
        ASSERT_EQ(GetModuleHandleA(ModuleFile), nullptr) << "still loaded after cycle " << cycle;
        if (cycle == 0) {
            handlesAfterFirst = HandleCount();
            memoryAfterFirst = PrivateBytes();
        }
    }
    const DWORD handles = HandleCount();
    const std::size_t memory = PrivateBytes();
    std::printf(
        "cycles: %d loads and unloads; handles %lu after the first, %lu after the last; private bytes %zu, %zu\n",
        Cycles, handlesAfterFirst, handles, memoryAfterFirst, memory);
    EXPECT_EQ(handles, handlesAfterFirst);
    EXPECT_LE(memory, memoryAfterFirst + MemoryTolerance);
}

TEST(Load, HundredThousandDigestsStayFlat)
{
    Plugin plugin = LoadPlugin(ModuleFile);
    ASSERT_NE(plugin.GetHash, nullptr);
    const auto bytes = RandomBytes(100, 8);
    const std::string path = WriteTestFile("small", bytes);
    const std::string want = ZlibDigest(bytes);
    const DWORD handlesBefore = HandleCount();
    const std::size_t memoryBefore = PrivateBytes();
    constexpr int Calls = 100000;
    int wrong = 0;
    for (int i = 0; i < Calls; ++i)
        if (DigestOf(plugin.GetHash, path.c_str()) != want)
            ++wrong;
    const DWORD handles = HandleCount();
    const std::size_t memory = PrivateBytes();
    std::printf("repeat: %d digests, %d wrong; handles %lu before, %lu after; private bytes %zu, %zu\n", Calls, wrong,
                handlesBefore, handles, memoryBefore, memory);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(handles, handlesBefore);
    EXPECT_LE(memory, memoryBefore + MemoryTolerance);
    UnloadPlugin(plugin);
}

namespace {

struct FaultRun {
    const Plugin* Module;
    std::string Path;
    std::atomic<bool>* Stop;
    int Calls;
    int Digests;
    int Bad;
    std::string FirstBad;
    std::set<std::string> Seen; // every digest the thread was given
};

// zlib's checksum of n copies of one byte, in log n steps of
// adler32_combine: the digest of a rewritten file, or of a prefix of one.
std::uint32_t ZlibOfRun(std::uint8_t byte, std::uint64_t n)
{
    uLong whole = 1;                    // the checksum of no bytes
    uLong power = adler32(1, &byte, 1); // of 2^k copies
    for (std::uint64_t length = 1; n > 0; n >>= 1, length *= 2) {
        if (n & 1)
            whole = adler32_combine(whole, power, static_cast<z_off_t>(length));
        power = adler32_combine(power, power, static_cast<z_off_t>(length));
    }
    return static_cast<std::uint32_t>(whole);
}

std::string Hex(std::uint32_t value)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(value));
    return text;
}

DWORD WINAPI DigestUntilStopped(void* parameter)
{
    auto* run = static_cast<FaultRun*>(parameter);
    while (!run->Stop->load()) {
        Sleep(run->Calls % 2); // leaves the writer a way in now and then
        const std::string answer = DigestOf(run->Module->GetHash, run->Path.c_str());
        ++run->Calls;
        if (IsDigest(answer)) {
            ++run->Digests;
            run->Seen.insert(answer);
        } else if (!answer.empty()) {
            if (run->Bad++ == 0)
                run->FirstBad = answer;
        }
    }
    return 0;
}

} // namespace

// Another thread truncates, rewrites and deletes the file while digests of
// it run: every call answers 0 or a digest, and nothing is left open. Every
// digest is zlib's digest of one of the versions written, or of its first L
// bytes, where L is the length of a version: the length a call probed
// before the file was rewritten under it, as a file that grows while it is
// read is hashed up to the length it had when the call began.
TEST(Faults, FileChangedWhileDigestsRun)
{
    Plugin plugin = LoadPlugin(ModuleFile);
    ASSERT_NE(plugin.GetHash, nullptr);
    const std::vector<std::uint8_t> first = RandomBytes(200000, 9);
    const std::string path = WriteTestFile("changing", first);
    // What was written: every length a version had, and for each byte a
    // rewrite repeats, its longest version.
    std::set<std::uint64_t> lengths = {0, first.size()};
    std::map<std::uint8_t, std::uint64_t> longestOf;
    const DWORD handlesBefore = HandleCount();

    constexpr int Readers = 4;
    std::atomic<bool> stop{false};
    FaultRun runs[Readers];
    HANDLE threads[Readers];
    for (int i = 0; i < Readers; ++i) {
        runs[i] = {&plugin, path, &stop, 0, 0, 0, "", {}};
        threads[i] = CreateThread(nullptr, 0, DigestUntilStopped, &runs[i], 0, nullptr);
        ASSERT_NE(threads[i], nullptr);
    }
    // Each change succeeds only between the readers' opens, which deny writers.
    const auto rewrite = [&path](std::size_t size, std::uint8_t seed) {
        HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return false;
        std::vector<std::uint8_t> bytes(size, seed);
        DWORD written = 0;
        WriteFile(file, bytes.data(), static_cast<DWORD>(size), &written, nullptr);
        CloseHandle(file);
        return true;
    };
    int truncated = 0, rewritten = 0, deleted = 0;
    const DWORD until = GetTickCount() + 4000;
    for (int round = 0; GetTickCount() < until; ++round) {
        switch (round % 3) {
        case 0: {
            HANDLE file =
                CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, TRUNCATE_EXISTING, 0, nullptr);
            if (file != INVALID_HANDLE_VALUE) {
                CloseHandle(file);
                ++truncated;
            }
            break;
        }
        case 1: {
            const std::size_t size = 1000 + static_cast<std::size_t>(round) * 7919 % 300000;
            const auto byte = static_cast<std::uint8_t>(round);
            if (rewrite(size, byte)) {
                ++rewritten;
                lengths.insert(size);
                longestOf[byte] = std::max<std::uint64_t>(longestOf[byte], size);
            }
            break;
        }
        default: deleted += DeleteFileA(path.c_str()) ? 1 : 0;
        }
    }
    stop = true;
    ASSERT_EQ(WaitForMultipleObjects(Readers, threads, TRUE, 60000), WAIT_OBJECT_0) << "calls hung";
    int calls = 0, digests = 0, bad = 0;
    for (int i = 0; i < Readers; ++i) {
        CloseHandle(threads[i]);
        calls += runs[i].Calls;
        digests += runs[i].Digests;
        bad += runs[i].Bad;
        EXPECT_EQ(runs[i].Bad, 0) << "thread " << i << " first bad answer: " << runs[i].FirstBad;
    }
    std::printf("faults: %d truncations, %d rewrites, %d deletions while %d threads made %d calls: "
                "%d digests, %d no-digest, %d bad answers\n",
                truncated, rewritten, deleted, Readers, calls, digests, calls - digests - bad, bad);
    EXPECT_GT(truncated + rewritten + deleted, 100);
    EXPECT_GT(digests, 0);
    EXPECT_LT(digests, calls) << "no call ever met a missing file";
    EXPECT_EQ(SettledHandleCount(handlesBefore), handlesBefore) << "handles left open";

    // The digests that may be given: the first version's prefixes, by one
    // pass of zlib over its bytes, and every rewritten byte's runs.
    std::set<std::string> permitted;
    std::uint32_t sum = 1;
    std::uint64_t done = 0;
    for (std::uint64_t length : lengths) {
        if (length > first.size())
            break;
        sum = ZlibAdler(sum, first.data() + done, length - done);
        done = length;
        permitted.insert(Hex(sum));
    }
    for (const auto& [byte, longest] : longestOf)
        for (std::uint64_t length : lengths) {
            if (length > longest)
                break;
            permitted.insert(Hex(ZlibOfRun(byte, length)));
        }
    int unexplained = 0;
    for (const FaultRun& run : runs)
        for (const std::string& digest : run.Seen)
            if (permitted.count(digest) == 0 && unexplained++ == 0)
                ADD_FAILURE() << digest << " is the digest of no version written, nor of its first bytes up to the"
                              << " length of another";
    EXPECT_EQ(unexplained, 0) << "of " << permitted.size() << " digests that may be given";
    UnloadPlugin(plugin);
}

namespace {

struct BadInputCall {
    GetHashFn GetHash;
    const char* Path;
    std::string Answer;
};

DWORD WINAPI CallOnce(void* parameter)
{
    auto* call = static_cast<BadInputCall*>(parameter);
    call->Answer = DigestOf(call->GetHash, call->Path);
    return 0;
}

} // namespace

// Paths a host could pass: each gives 0 or a digest, with the buffer
// untouched on 0, in bounded time; and no file is made or changed.
TEST(BadInput, PathsAHostCouldPass)
{
    Plugin plugin = LoadPlugin(ModuleFile);
    ASSERT_NE(plugin.GetHash, nullptr);
    const std::string existing = WriteFileOf("plain", 1000, 10);
    CreateDirectoryA(InTestFolder("sub").c_str(), nullptr);
    WriteFileOf("sub\\inner", 10, 11);
    const auto before = Listing(TestFolder());
    const DWORD handlesBefore = HandleCount();

    const std::string folder = TestFolder();
    // Laid out by hand, a line for each kind of path.
    // clang-format off
    const std::vector<std::string> paths = {
        "CON", "NUL", "COM1", "CONIN$", "CONOUT$", "LPT1", "AUX", "PRN", "NUL.txt", "COM1:",
        "\\\\.\\pipe\\adler32-no-such-pipe", "\\\\.\\NUL",
        "*", "*.tmp", folder + "\\*", folder + "\\pla?n", "?",
        "C:", "Z:", "C:\\", "\\", ".", "..",
        existing + ".", existing + " ", existing + ". . ", folder + "\\sub\\.", folder + "\\sub\\..\\plain",
        folder + "\\" + std::string(300, 'x'), std::string(40000, 'y'), folder + "\\" + std::string(40000, 'z'),
        "\x80\x81\xfe\xff", folder + "\\\xe9\xe0\xff.txt",
        folder, folder + "\\sub", folder + "\\sub\\",
        "\\\\?\\" + existing, "\\\\nohost\\share\\file", "file://x", "\t", " ",
    };
    // clang-format on
    int digests = 0, none = 0;
    for (const std::string& path : paths) {
        // (No SCOPED_TRACE here: its first use starts GoogleTest's own
        // thread-local bookkeeping, which holds a handle.)
        const std::string shown =
            path.size() > 60 ? path.substr(0, 60) + "... (" + std::to_string(path.size()) + " bytes)" : path;
        BadInputCall call{plugin.GetHash, path.c_str(), "(never answered)"};
        HANDLE thread = CreateThread(nullptr, 0, CallOnce, &call, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        const DWORD waited = WaitForSingleObject(thread, 20000);
        EXPECT_EQ(waited, WAIT_OBJECT_0) << shown << ": the call hung";
        if (waited != WAIT_OBJECT_0)
            continue; // the thread is left behind; the test has failed
        CloseHandle(thread);
        EXPECT_TRUE(call.Answer.empty() || IsDigest(call.Answer)) << shown << ": " << call.Answer;
        call.Answer.empty() ? ++none : ++digests;
    }
    const auto after = Listing(TestFolder());
    std::printf("bad input: %zu paths, %d digests, %d no-digest; %zu entries in the test folder before, %zu after\n",
                paths.size(), digests, none, before.size(), after.size());
    EXPECT_EQ(after, before) << "a file was made or changed";
    EXPECT_EQ(SettledHandleCount(handlesBefore), handlesBefore) << "handles left open";
    UnloadPlugin(plugin);
}
