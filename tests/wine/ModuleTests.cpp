// Adler32.dll as Windows sees it: its exports through the loader, its
// version block through the version interface, and its icon.
#include "TestData.h"
#include "WindowsTests.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

struct VersionString {
    std::string Key;
    std::string Value;
    bool Exact; // false: the value must hold Value somewhere
};

// The table the version block must hold, in its order: KEY=VALUE or KEY~TEXT.
std::vector<VersionString> ExpectedVersionStrings()
{
    std::vector<VersionString> table;
    std::ifstream in(VERSION_STRINGS_FILE);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        const auto split = line.find_first_of("=~");
        if (split != std::string::npos)
            table.push_back({line.substr(0, split), line.substr(split + 1), line[split] == '='});
    }
    return table;
}

// The fixed part's form of a version text "a.b.c.d": {a << 16 | b, c << 16 | d}.
std::pair<DWORD, DWORD> VersionNumbers(const std::string& text)
{
    unsigned part[4] = {};
    if (std::sscanf(text.c_str(), "%u.%u.%u.%u", &part[0], &part[1], &part[2], &part[3]) != 4)
        return {~0u, ~0u};
    return {part[0] << 16 | part[1], part[2] << 16 | part[3]};
}

std::string ExpectedValue(const std::vector<VersionString>& table, const std::string& key)
{
    for (const VersionString& entry : table)
        if (entry.Key == key)
            return entry.Value;
    return "";
}

} // namespace

TEST(Module, ExportsByNameAndOrdinal)
{
    HMODULE module = LoadLibraryA(ModuleFile);
    ASSERT_NE(module, nullptr);
    void* getHash = PluginProc(module, "GetHash");
    void* init = PluginProc(module, "Init");
    EXPECT_NE(getHash, nullptr);
    EXPECT_NE(init, nullptr);
    EXPECT_NE(getHash, init);
    EXPECT_EQ(PluginProc(module, MAKEINTRESOURCEA(1)), getHash);
    EXPECT_EQ(PluginProc(module, MAKEINTRESOURCEA(2)), init);
    for (const char* name : {"_Init@8", "Init@8", "_GetHash@12", "GetHash@12", "_Init", "_GetHash", "init",
                             "getHash", "GETHASH", "DllMain", "DllMain@12", "Adler32Update", "HashFile"}) {
        EXPECT_EQ(PluginProc(module, name), nullptr) << name;
    }
    EXPECT_EQ(PluginProc(module, MAKEINTRESOURCEA(0)), nullptr);
    EXPECT_EQ(PluginProc(module, MAKEINTRESOURCEA(3)), nullptr);
    FreeLibrary(module);
}

TEST(Module, VersionBlock)
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(ModuleFile, &ignored);
    ASSERT_GT(size, 0u);
    std::string block(size, '\0');
    ASSERT_TRUE(GetFileVersionInfoA(ModuleFile, 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    const std::vector<VersionString> expected = ExpectedVersionStrings();
    const auto file = VersionNumbers(ExpectedValue(expected, "FileVersion"));
    const auto product = VersionNumbers(ExpectedValue(expected, "ProductVersion"));
    EXPECT_EQ(fixed->dwFileVersionMS, file.first);
    EXPECT_EQ(fixed->dwFileVersionLS, file.second);
    EXPECT_EQ(fixed->dwProductVersionMS, product.first);
    EXPECT_EQ(fixed->dwProductVersionLS, product.second);
    EXPECT_EQ(fixed->dwFileFlagsMask, 0x3Fu);
    EXPECT_EQ(fixed->dwFileFlags, 0u);
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    EXPECT_EQ(fixed->dwFileSubtype, 0u);
    EXPECT_EQ(fixed->dwFileDateMS, 0u);
    EXPECT_EQ(fixed->dwFileDateLS, 0u);

    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
    ASSERT_EQ(length, 4u) << "exactly one translation";
    EXPECT_EQ(translation[0], 0x0419);
    EXPECT_EQ(translation[1], 0x04E3);

    ASSERT_EQ(expected.size(), 10u) << "cannot read " << VERSION_STRINGS_FILE;
    for (const VersionString& entry : expected) {
        const std::string query = "\\StringFileInfo\\041904E3\\" + entry.Key;
        char* value = nullptr;
        length = 99;
        EXPECT_TRUE(VerQueryValueA(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length))
            << entry.Key << " is missing";
        if (value == nullptr)
            continue;
        if (entry.Exact)
            EXPECT_EQ(std::string(value), entry.Value) << entry.Key;
        else
            EXPECT_NE(std::string(value).find(entry.Value), std::string::npos) << entry.Key << ": " << value;
    }
}

TEST(Module, IconInRussian)
{
    HMODULE module = LoadLibraryExA(ModuleFile, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    const WORD russian = MAKELANGID(LANG_RUSSIAN, SUBLANG_RUSSIAN_RUSSIA);
    EXPECT_NE(FindResourceExA(module, RT_GROUP_ICON, "MAINICON", russian), nullptr);
    EXPECT_NE(FindResourceExA(module, RT_ICON, MAKEINTRESOURCEA(1), russian), nullptr);
    EXPECT_NE(FindResourceExA(module, RT_VERSION, MAKEINTRESOURCEA(1), russian), nullptr);
    EXPECT_EQ(FindResourceExA(module, RT_ICON, MAKEINTRESOURCEA(2), russian), nullptr);
    FreeLibrary(module);
}

namespace {

bool Writable(DWORD protection)
{
    const DWORD writable = PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    return (protection & writable) != 0;
}

const IMAGE_NT_HEADERS32* Headers(HMODULE module)
{
    const auto* base = reinterpret_cast<const unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    return reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
}

} // namespace

// The loader binds the imports through the IAT directory into read-only
// sections, also when it must move the module away from its preferred
// base: the module then works, and no page of it is left writable.
TEST(Module, LoadedAwayFromItsPreferredBase)
{
    HMODULE first = LoadLibraryA(ModuleFile);
    ASSERT_NE(first, nullptr);
    const DWORD preferred = Headers(first)->OptionalHeader.ImageBase;
    const DWORD imageSize = Headers(first)->OptionalHeader.SizeOfImage;
    ASSERT_TRUE(FreeLibrary(first));

    // Whoever holds the preferred range, the module cannot have it now.
    void* blocker = VirtualAlloc(reinterpret_cast<void*>(preferred), imageSize, MEM_RESERVE, PAGE_NOACCESS);
    HMODULE module = LoadLibraryA(ModuleFile);
    ASSERT_NE(module, nullptr);
    EXPECT_NE(reinterpret_cast<DWORD>(module), preferred) << "the module was not moved";

    const auto init = reinterpret_cast<InitFn>(PluginProc(module, "Init"));
    const auto getHash = reinterpret_cast<GetHashFn>(PluginProc(module, "GetHash"));
    ASSERT_NE(init, nullptr);
    ASSERT_NE(getHash, nullptr);
    char name[16] = {};
    EXPECT_EQ(init(name, 15), 8);
    EXPECT_STREQ(name, "Adler32");
    const auto bytes = RandomBytes(10000, 21);
    const std::string path = WriteTestFile("moved", bytes);
    EXPECT_EQ(DigestOf(getHash, path.c_str()), ZlibDigest(bytes));

    const auto* base = reinterpret_cast<const char*>(module);
    MEMORY_BASIC_INFORMATION region{};
    for (const char* at = base; at < base + imageSize && VirtualQuery(at, &region, sizeof region) == sizeof region;
         at = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
        EXPECT_FALSE(Writable(region.Protect)) << "offset 0x" << std::hex << (at - base) << " protection 0x"
                                               << region.Protect;
    }
    FreeLibrary(module);
    if (blocker != nullptr)
        VirtualFree(blocker, 0, MEM_RELEASE);
}
