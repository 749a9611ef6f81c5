// Adler32.dll as Windows sees it, held to the module file's contract
// (ModuleContract.h, made by the build from module-contract.json): its
// exports through the loader, the headers, sections, imports and entry point
// of the loaded image, its version block through the version interface, and
// its icon through the resource functions.
#include "ModuleContract.h"
#include "TestData.h"
#include "WindowsTests.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

const IMAGE_NT_HEADERS32* Headers(HMODULE module)
{
    const auto* base = reinterpret_cast<const unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    return reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
}

template <typename T> const T* At(HMODULE module, DWORD rva)
{
    return reinterpret_cast<const T*>(reinterpret_cast<const unsigned char*>(module) + rva);
}

} // namespace

TEST(Module, ExportsByNameAndOrdinal)
{
    HMODULE module = LoadLibraryA(ModuleFile);
    ASSERT_NE(module, nullptr);
    std::set<void*> found;
    for (const ContractExport& e : ContractExports) {
        void* byName = PluginProc(module, e.Name);
        EXPECT_NE(byName, nullptr) << e.Name;
        EXPECT_EQ(PluginProc(module, MAKEINTRESOURCEA(e.Ordinal)), byName) << e.Name << " @" << e.Ordinal;
        found.insert(byName);
    }
    EXPECT_EQ(found.size(), std::size(ContractExports)) << "two names lead to one function";
    for (const char* name : {"_Init@8", "Init@8", "_GetHash@12", "GetHash@12", "_Init", "_GetHash", "init", "getHash",
                             "GETHASH", "DllMain", "ModuleEntry", "ModuleEntry@12", "Adler32Update", "HashFile"}) {
        EXPECT_EQ(PluginProc(module, name), nullptr) << name;
    }
    EXPECT_EQ(PluginProc(module, MAKEINTRESOURCEA(0)), nullptr);
    EXPECT_EQ(PluginProc(module, MAKEINTRESOURCEA(std::size(ContractExports) + 1)), nullptr);
    FreeLibrary(module);
}

// What the loader mapped: the security flags, the sections with their
// flags, the one imported DLL with exactly the functions the code calls,
// and an entry point that only succeeds.
TEST(Module, LoadedImage)
{
    HMODULE module = LoadLibraryA(ModuleFile);
    ASSERT_NE(module, nullptr);
    const IMAGE_NT_HEADERS32* headers = Headers(module);
    EXPECT_EQ(headers->OptionalHeader.DllCharacteristics, ContractDllCharacteristics);

    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(headers);
    ASSERT_EQ(headers->FileHeader.NumberOfSections, std::size(ContractSections));
    for (const ContractSection& want : ContractSections) {
        const std::string name(reinterpret_cast<const char*>(section->Name),
                               strnlen(reinterpret_cast<const char*>(section->Name), IMAGE_SIZEOF_SHORT_NAME));
        EXPECT_EQ(name, want.Name);
        EXPECT_EQ(section->Characteristics, want.Flags) << name;
        ++section;
    }

    const IMAGE_DATA_DIRECTORY& directory = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    ASSERT_NE(directory.VirtualAddress, 0u);
    std::set<std::string> dlls, functions;
    for (const auto* d = At<IMAGE_IMPORT_DESCRIPTOR>(module, directory.VirtualAddress); d->Name != 0; ++d) {
        dlls.insert(At<char>(module, d->Name));
        for (const auto* thunk = At<IMAGE_THUNK_DATA32>(module, d->OriginalFirstThunk); thunk->u1.AddressOfData != 0;
             ++thunk) {
            ASSERT_FALSE(IMAGE_SNAP_BY_ORDINAL32(thunk->u1.Ordinal)) << "an import by ordinal";
            functions.insert(At<IMAGE_IMPORT_BY_NAME>(module, thunk->u1.AddressOfData)->Name);
        }
    }
    ASSERT_EQ(dlls.size(), 1u);
    EXPECT_EQ(_stricmp(dlls.begin()->c_str(), ContractImportDll), 0) << *dlls.begin();
    EXPECT_EQ(functions, std::set<std::string>(std::begin(ContractImports), std::end(ContractImports)));

    const auto* entry = At<unsigned char>(module, headers->OptionalHeader.AddressOfEntryPoint);
    EXPECT_EQ(std::memcmp(entry, ContractEntryCode, sizeof ContractEntryCode), 0) << "the entry point does more";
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
    const DWORD high = ContractVersion[0] << 16 | ContractVersion[1];
    const DWORD low = ContractVersion[2] << 16 | ContractVersion[3];
    EXPECT_EQ(fixed->dwFileVersionMS, high);
    EXPECT_EQ(fixed->dwFileVersionLS, low);
    EXPECT_EQ(fixed->dwProductVersionMS, high);
    EXPECT_EQ(fixed->dwProductVersionLS, low);
    EXPECT_EQ(fixed->dwFileFlagsMask, ContractFileFlagsMask);
    EXPECT_EQ(fixed->dwFileFlags, ContractFileFlags);
    EXPECT_EQ(fixed->dwFileOS, ContractFileOs);
    EXPECT_EQ(fixed->dwFileType, ContractFileType);
    EXPECT_EQ(fixed->dwFileSubtype, ContractFileSubtype);
    EXPECT_EQ(fixed->dwFileDateMS, ContractFileDate);
    EXPECT_EQ(fixed->dwFileDateLS, ContractFileDate);

    WORD* translation = nullptr;
    ASSERT_TRUE(
        VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
    ASSERT_EQ(length, 4u) << "exactly one translation";
    EXPECT_EQ(translation[0], ContractLanguage);
    EXPECT_EQ(translation[1], ContractCodePage);

    char table[9];
    std::snprintf(table, sizeof table, "%04X%04X", ContractLanguage, ContractCodePage);
    for (const ContractString& entry : ContractVersionStrings) {
        const std::string query = std::string("\\StringFileInfo\\") + table + "\\" + entry.Key;
        char* value = nullptr;
        length = 99;
        EXPECT_TRUE(VerQueryValueA(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length))
            << entry.Key << " is missing";
        if (value != nullptr) {
            EXPECT_STREQ(value, entry.Value) << entry.Key;
        }
    }
}

TEST(Module, Icon)
{
    HMODULE module = LoadLibraryExA(ModuleFile, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    const WORD language = static_cast<WORD>(ContractLanguage);
    EXPECT_NE(FindResourceExA(module, RT_VERSION, MAKEINTRESOURCEA(1), language), nullptr);
    EXPECT_EQ(FindResourceExA(module, RT_ICON, MAKEINTRESOURCEA(ContractIconId + 1), language), nullptr);
    HRSRC group = FindResourceExA(module, RT_GROUP_ICON, ContractIconGroup, language);
    HRSRC image = FindResourceExA(module, RT_ICON, MAKEINTRESOURCEA(ContractIconId), language);
    ASSERT_NE(group, nullptr);
    ASSERT_NE(image, nullptr);

    // The group: a header of three words, then one entry per image.
#pragma pack(push, 2)
    struct GroupEntry {
        BYTE Width, Height, Colours, Reserved;
        WORD Planes, Bits;
        DWORD Bytes;
        WORD Id;
    };
#pragma pack(pop)
    const auto* words = static_cast<const WORD*>(LockResource(LoadResource(module, group)));
    ASSERT_NE(words, nullptr);
    ASSERT_EQ(SizeofResource(module, group), 6 + ContractIconImages * sizeof(GroupEntry));
    EXPECT_EQ(words[1], 1u) << "not an icon group";
    EXPECT_EQ(words[2], ContractIconImages);
    GroupEntry entry;
    std::memcpy(&entry, words + 3, sizeof entry);
    EXPECT_EQ(entry.Width, ContractIconWidth);
    EXPECT_EQ(entry.Height, ContractIconHeight);
    EXPECT_EQ(entry.Colours, ContractIconColours);
    EXPECT_EQ(entry.Bits, ContractIconBits);
    EXPECT_EQ(entry.Id, ContractIconId);

    // The image: a bitmap header (its height counts the mask too), the
    // palette, the pixels and the mask, one row of each padded to 32 bits.
    const auto* bitmap = static_cast<const BITMAPINFOHEADER*>(LockResource(LoadResource(module, image)));
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->biWidth, static_cast<LONG>(ContractIconWidth));
    EXPECT_EQ(bitmap->biHeight, static_cast<LONG>(2 * ContractIconHeight));
    EXPECT_EQ(bitmap->biBitCount, ContractIconBits);
    const DWORD pixels = (ContractIconWidth * ContractIconBits + 31) / 32 * 4 * ContractIconHeight;
    const DWORD mask = (ContractIconWidth + 31) / 32 * 4 * ContractIconHeight;
    EXPECT_EQ(SizeofResource(module, image), sizeof(BITMAPINFOHEADER) + 4 * ContractIconColours + pixels + mask);
    FreeLibrary(module);
}

namespace {

bool Writable(DWORD protection)
{
    const DWORD writable = PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    return (protection & writable) != 0;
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
        EXPECT_FALSE(Writable(region.Protect))
            << "offset 0x" << std::hex << (at - base) << " protection 0x" << region.Protect;
    }
    FreeLibrary(module);
    if (blocker != nullptr)
        VirtualFree(blocker, 0, MEM_RELEASE);
}
