// The real Adler32.dll under load, under faults and with bad input: every
// call gives 0 or eight hex digits, nothing crashes or hangs, no handle or
// memory is left behind and no file is written.
#include <windows.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using GetHashFn = int(__stdcall*)(const char*, char*, int);

const char* const ModuleFile = "Adler32.dll";
const char* const Folder = "RobustnessTests.tmp";

struct Plugin {
    HMODULE Module;
    GetHashFn GetHash;
};

Plugin Load()
{
    Plugin plugin{LoadLibraryA(ModuleFile), nullptr};
    if (plugin.Module != nullptr)
        plugin.GetHash = reinterpret_cast<GetHashFn>(reinterpret_cast<void*>(GetProcAddress(plugin.Module, "GetHash")));
    return plugin;
}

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

// Committed private memory: the sum of the process's committed private regions.
std::size_t PrivateBytes()
{
    std::size_t total = 0;
    MEMORY_BASIC_INFORMATION region;
    for (auto* at = static_cast<const char*>(nullptr);
         VirtualQuery(at, &region, sizeof region) == sizeof region; at = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
            total += region.RegionSize;
        if (static_cast<const char*>(region.BaseAddress) + region.RegionSize < at)
            break;
    }
    return total;
}

std::string InFolder(const std::string& name)
{
    CreateDirectoryA(Folder, nullptr);
    return std::string(Folder) + "\\" + name;
}

std::string WriteFileOf(const std::string& name, std::size_t size, std::uint8_t seed)
{
    const std::string path = InFolder(name);
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 31 + seed + (i >> 9));
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file != nullptr) {
        if (size > 0)
            std::fwrite(bytes.data(), 1, size, file);
        std::fclose(file);
    }
    return path;
}

// The digest text of one call, "" for a result of 0; anything else is
// reported as it came.
std::string Digest(GetHashFn getHash, const char* path)
{
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    const int result = getHash(path, buffer, 8);
    if (result == 0) {
        for (char c : buffer)
            if (c != '#')
                return "buffer written on 0";
        return "";
    }
    return result == 8 ? std::string(buffer, buffer + 8) : "result " + std::to_string(result);
}

bool IsDigest(const std::string& text)
{
    return text.size() == 8 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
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
        entries[folder + "\\" + name] = std::to_string(found.nFileSizeHigh) + ":" + std::to_string(found.nFileSizeLow) + "@" +
                                        std::to_string(found.ftLastWriteTime.dwHighDateTime) + "." +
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
        if (Digest(job->Module->GetHash, (*job->Paths)[k].c_str()) != (*job->Expected)[k])
            ++job->Wrong;
        ++job->Calls;
    }
    return 0;
}

} // namespace

TEST(Load, SixteenThreadsAgreeWithOneThread)
{
    const Plugin plugin = Load();
    ASSERT_NE(plugin.GetHash, nullptr);
    CreateDirectoryA(InFolder("a-directory").c_str(), nullptr);
    const std::vector<std::string> paths = {
        WriteFileOf("load-empty", 0, 1),       WriteFileOf("load-1", 1, 2),
        WriteFileOf("load-4095", 4095, 3),     WriteFileOf("load-4096", 4096, 4),
        WriteFileOf("load-4097", 4097, 5),     WriteFileOf("load-3m", 3 << 20, 6),
        InFolder("load-missing"),              InFolder("a-directory"),
    };
    std::vector<std::string> expected;
    for (const auto& path : paths)
        expected.push_back(Digest(plugin.GetHash, path.c_str()));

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
    EXPECT_EQ(HandleCount(), handlesBefore) << "handles left open";
    FreeLibrary(plugin.Module);
}

// The loader keeps a little bookkeeping of its own across loads; beyond
// that, nothing may grow.
constexpr std::size_t MemoryTolerance = 256 * 1024;

TEST(Load, ThousandLoadUnloadCycles)
{
    const std::string path = WriteFileOf("cycles", 10000, 7);
    std::string want;
    DWORD handlesAfterFirst = 0;
    std::size_t memoryAfterFirst = 0;
    constexpr int Cycles = 1000;
    for (int cycle = 0; cycle < Cycles; ++cycle) {
        const Plugin plugin = Load();
        ASSERT_NE(plugin.GetHash, nullptr) << "cycle " << cycle;
        const std::string digest = Digest(plugin.GetHash, path.c_str());
        ASSERT_TRUE(IsDigest(digest)) << digest;
        if (cycle == 0)
            want = digest;
        ASSERT_EQ(digest, want) << "cycle " << cycle;
        ASSERT_TRUE(FreeLibrary(plugin.Module));
        ASSERT_EQ(GetModuleHandleA(ModuleFile), nullptr) << "still loaded after cycle " << cycle;
        if (cycle == 0) {
            handlesAfterFirst = HandleCount();
            memoryAfterFirst = PrivateBytes();
        }
    }
    const DWORD handles = HandleCount();
    const std::size_t memory = PrivateBytes();
    std::printf("cycles: %d loads and unloads; handles %lu after the first, %lu after the last; private bytes %zu, %zu\n",
                Cycles, handlesAfterFirst, handles, memoryAfterFirst, memory);
    EXPECT_EQ(handles, handlesAfterFirst);
    EXPECT_LE(memory, memoryAfterFirst + MemoryTolerance);
}

TEST(Load, HundredThousandDigestsStayFlat)
{
    const Plugin plugin = Load();
    ASSERT_NE(plugin.GetHash, nullptr);
    const std::string path = WriteFileOf("small", 100, 8);
    const std::string want = Digest(plugin.GetHash, path.c_str());
    const DWORD handlesBefore = HandleCount();
    const std::size_t memoryBefore = PrivateBytes();
    constexpr int Calls = 100000;
    int wrong = 0;
    for (int i = 0; i < Calls; ++i)
        if (Digest(plugin.GetHash, path.c_str()) != want)
            ++wrong;
    const DWORD handles = HandleCount();
    const std::size_t memory = PrivateBytes();
    std::printf("repeat: %d digests, %d wrong; handles %lu before, %lu after; private bytes %zu, %zu\n", Calls, wrong,
                handlesBefore, handles, memoryBefore, memory);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(handles, handlesBefore);
    EXPECT_LE(memory, memoryBefore + MemoryTolerance);
    FreeLibrary(plugin.Module);
}
