// Adler32.dll as Windows sees it: its exports through the loader, its
// version block through the version interface, its icon, and loading and
// unloading it again and again.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

const char* const ModuleFile = "Adler32.dll";

using InitFn = int(__stdcall*)(char*, int);
using GetHashFn = int(__stdcall*)(const char*, char*, int);

void* Proc(HMODULE module, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(module, name));
}

// Writes a small file and returns its path.
std::string AbcFile()
{
    const char* path = "ModuleTests-abc.tmp";
    FILE* file = std::fopen(path, "wb");
    std::fputs("abc", file);
    std::fclose(file);
    return path;
}

} // namespace

TEST(Module, ExportsByNameAndOrdinal)
{
    HMODULE module = LoadLibraryA(ModuleFile);
    ASSERT_NE(module, nullptr);
    void* getHash = Proc(module, "GetHash");
    void* init = Proc(module, "Init");
    EXPECT_NE(getHash, nullptr);
    EXPECT_NE(init, nullptr);
    EXPECT_NE(getHash, init);
    EXPECT_EQ(Proc(module, MAKEINTRESOURCEA(1)), getHash);
    EXPECT_EQ(Proc(module, MAKEINTRESOURCEA(2)), init);
    for (const char* name : {"_Init@8", "Init@8", "_GetHash@12", "GetHash@12", "_Init", "_GetHash", "init",
                             "getHash", "GETHASH", "DllMain", "DllMain@12", "Adler32Update", "HashFile"}) {
        EXPECT_EQ(Proc(module, name), nullptr) << name;
    }
    EXPECT_EQ(Proc(module, MAKEINTRESOURCEA(0)), nullptr);
    EXPECT_EQ(Proc(module, MAKEINTRESOURCEA(3)), nullptr);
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
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);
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

    struct Entry {
        const char* Key;
        const char* Value; // null: any text naming the rights holder
    } const entries[] = {
        {"CompanyName", "Draxtel"},
        {"FileDescription", "Adler32 implementation for Kelvane"},
        {"FileVersion", "1.0.0.0"},
        {"InternalName", "Adler32"},
        {"LegalCopyright", nullptr},
        {"LegalTrademarks", ""},
        {"OriginalFilename", "Adler32.dll"},
        {"ProductName", "Kelvane"},
        {"ProductVersion", "1.0.0.0"},
        {"Comments", ""},
    };
    for (const Entry& entry : entries) {
        const std::string query = std::string("\\StringFileInfo\\041904E3\\") + entry.Key;
        char* value = nullptr;
        length = 99;
        EXPECT_TRUE(VerQueryValueA(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length))
            << entry.Key << " is missing";
        if (value == nullptr)
            continue;
        if (entry.Value == nullptr)
            EXPECT_NE(std::string(value).find("Draxtel"), std::string::npos) << value;
        else
            EXPECT_STREQ(value, entry.Value) << entry.Key;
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

TEST(Module, LoadAndUnloadAgainAndAgain)
{
    const std::string path = AbcFile();
    ASSERT_EQ(GetModuleHandleA(ModuleFile), nullptr) << "loaded before the test";
    for (int cycle = 0; cycle < 300; ++cycle) {
        HMODULE module = LoadLibraryA(ModuleFile);
        ASSERT_NE(module, nullptr) << "cycle " << cycle;
        auto getHash = reinterpret_cast<GetHashFn>(Proc(module, "GetHash"));
        auto init = reinterpret_cast<InitFn>(Proc(module, "Init"));
        ASSERT_NE(getHash, nullptr);
        ASSERT_NE(init, nullptr);
        // Odd cycles ask for the digest before any Init, even ones after it.
        char name[16] = {};
        if (cycle % 2 == 0)
            EXPECT_EQ(init(name, 15), 8);
        char digest[16] = {};
        EXPECT_EQ(getHash(path.c_str(), digest, 8), 8) << "cycle " << cycle;
        EXPECT_STREQ(digest, "024d0127") << "cycle " << cycle;
        if (cycle % 2 != 0)
            EXPECT_EQ(init(name, 15), 8);
        EXPECT_STREQ(name, "Adler32");
        ASSERT_TRUE(FreeLibrary(module));
        ASSERT_EQ(GetModuleHandleA(ModuleFile), nullptr) << "still loaded after cycle " << cycle;
    }
    DeleteFileA(path.c_str());
}
