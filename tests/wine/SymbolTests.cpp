// What a Windows debugger reads of the shipped module: dbghelp, given the
// PDB beside Adler32.dll, names each export and its source line, names the
// function an address inside the file pass lies in, and refuses a PDB of
// another build (one whose GUID is not the one the DLL's CodeView record
// holds). The addresses to look up come from the loader and from the linker
// map, not from dbghelp; the lines from the sources themselves.
#include "WindowsTests.h"

#include <dbghelp.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

namespace {

void WriteWhole(const std::string& path, const std::string& data)
{
    std::ofstream file(path, std::ios::binary);
    file.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// The line of the sources at which the text first appears, or 0; with
// body, the line after it at which the function's body opens (a line that
// starts with "{"), the line a function's first instruction belongs to.
unsigned SourceLine(const std::string& file, const std::string& text, bool body = false)
{
    std::istringstream source(ReadWhole(std::string(ADLER_SOURCE_DIR) + "/" + file));
    std::string line;
    bool seen = false;
    for (unsigned number = 1; std::getline(source, line); ++number) {
        seen = seen || line.find(text) != std::string::npos;
        if (seen && (!body || line.rfind("{", 0) == 0))
            return number;
    }
    return 0;
}

// Where the linker map places a symbol, as an offset from the module's
// base: lld-link's map gives its address at the preferred base.
std::optional<std::uint32_t> MapOffset(const std::string& symbol)
{
    const std::string map = ReadWhole(ProgramFolder() + "\\Adler32.map");
    std::smatch base;
    std::smatch place;
    if (!std::regex_search(map, base, std::regex("Preferred load address is ([0-9a-f]+)")) ||
        !std::regex_search(map, place, std::regex(" " + symbol + " +([0-9a-f]{16}) ")))
        return std::nullopt;
    return static_cast<std::uint32_t>(std::stoull(place[1], nullptr, 16) - std::stoull(base[1], nullptr, 16));
}

struct Found {
    std::string Name;
    std::uint64_t Displacement = 0;
    std::string File;
    unsigned Line = 0;
};

// What dbghelp says of an address: the function it lies in and its source
// line (empty when it knows none).
Found Lookup(HANDLE process, std::uint64_t address)
{
    Found found;
    alignas(SYMBOL_INFO) char storage[sizeof(SYMBOL_INFO) + MAX_SYM_NAME] = {};
    auto* symbol = reinterpret_cast<SYMBOL_INFO*>(storage);
    symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
    symbol->MaxNameLen = MAX_SYM_NAME;
    DWORD64 displacement = 0;
    if (SymFromAddr(process, address, &displacement, symbol)) {
        found.Name = symbol->Name;
        found.Displacement = displacement;
    }
    IMAGEHLP_LINE64 line = {};
    line.SizeOfStruct = sizeof(line);
    DWORD column = 0;
    if (SymGetLineFromAddr64(process, address, &column, &line)) {
        found.File = line.FileName;
        for (char& c : found.File) {
            if (c == '\\')
                c = '/';
        }
        found.Line = line.LineNumber;
    }
    return found;
}

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// dbghelp for this process, looking for symbols in the given folder only,
// with lines; ended when it goes.
struct Symbols {
    HANDLE Process;
    bool Ready;
    Symbols(HANDLE process, const std::string& folder) : Process(process)
    {
        SymSetOptions(SYMOPT_LOAD_LINES | SYMOPT_FAIL_CRITICAL_ERRORS | SYMOPT_NO_PROMPTS);
        Ready = SymInitialize(Process, folder.c_str(), FALSE) != FALSE;
    }
    ~Symbols()
    {
        if (Ready)
            SymCleanup(Process);
    }
    Symbols(const Symbols&) = delete;
    Symbols& operator=(const Symbols&) = delete;
};

TEST(Symbols, EachExportHasItsNameAndSourceLine)
{
    HMODULE module = LoadLibraryA(ModuleFile);
    ASSERT_NE(module, nullptr);
    const std::string dll = ProgramFolder() + "\\" + ModuleFile;
    {
        Symbols symbols(GetCurrentProcess(), ProgramFolder());
        ASSERT_TRUE(symbols.Ready) << GetLastError();
        const auto base = reinterpret_cast<std::uintptr_t>(module);
        ASSERT_EQ(SymLoadModuleEx(symbols.Process, nullptr, dll.c_str(), nullptr, base, 0, nullptr, 0), base)
            << GetLastError();
        IMAGEHLP_MODULE64 info = {};
        info.SizeOfStruct = sizeof(info);
        ASSERT_TRUE(SymGetModuleInfo64(symbols.Process, base, &info));
        EXPECT_EQ(info.SymType, SymPdb) << "the symbols dbghelp found are not the PDB's";
        EXPECT_TRUE(EndsWith(info.LoadedPdbName, "Adler32.pdb")) << info.LoadedPdbName;

        for (const char* name : {"Init", "GetHash"}) {
            SCOPED_TRACE(name);
            const auto address = reinterpret_cast<std::uintptr_t>(PluginProc(module, name));
            ASSERT_NE(address, 0u);
            const unsigned line = SourceLine("src/Adler32.cpp", std::string("PLUGIN_EXPORT ") + name + "(", true);
            ASSERT_NE(line, 0u) << "no definition of " << name << " in src/Adler32.cpp";
            const Found found = Lookup(symbols.Process, address);
            EXPECT_EQ(found.Name, name);
            EXPECT_EQ(found.Displacement, 0u);
            EXPECT_TRUE(EndsWith(found.File, "src/Adler32.cpp")) << found.File;
            EXPECT_EQ(found.Line, line);
            std::printf("%s at +0x%x: %s, %s:%u\n", name, static_cast<unsigned>(address - base), found.Name.c_str(),
                        found.File.c_str(), found.Line);
        }

        // An address well inside the file pass, from the map.
        const auto offset = MapOffset("__Z13HashFileRangeP11HashContextPKcyy");
        ASSERT_TRUE(offset.has_value()) << "the map does not place HashFileRange";
        const unsigned first = SourceLine("src/CryptoAPI.cpp", "bool HashFileRange(");
        const Found found = Lookup(symbols.Process, base + *offset + 0x20);
        EXPECT_EQ(found.Name, "HashFileRange");
        EXPECT_EQ(found.Displacement, 0x20u);
        EXPECT_TRUE(EndsWith(found.File, "src/CryptoAPI.cpp")) << found.File;
        EXPECT_GT(found.Line, first);
        EXPECT_LT(found.Line, first + 60) << "a line outside HashFileRange";
        std::printf("HashFileRange+0x20 at +0x%x: %s+0x%x, %s:%u\n", static_cast<unsigned>(*offset + 0x20),
                    found.Name.c_str(), static_cast<unsigned>(found.Displacement), found.File.c_str(), found.Line);
    }
    FreeLibrary(module);
}

// The DLL in a folder of its own, beside the given PDB, looked up there
// only (and from there as the current folder, since the CodeView record
// names the PDB without a path): (symbol type, line of Init's address).
std::pair<SYM_TYPE, unsigned> WithPdb(const std::string& folder, const std::string& pdb)
{
    std::filesystem::create_directory(folder);
    std::filesystem::copy_file(ProgramFolder() + "\\" + ModuleFile, folder + "\\" + ModuleFile);
    WriteWhole(folder + "\\Adler32.pdb", pdb);
    char current[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, current);
    SetCurrentDirectoryA(folder.c_str());
    std::pair<SYM_TYPE, unsigned> result{SymNone, 0};
    {
        // Not the process: a handle of its own, for a module that is only
        // read, not loaded.
        Symbols symbols(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x4711)), folder);
        const DWORD64 base = 0x10000000;
        const std::string dll = folder + "\\" + ModuleFile;
        if (symbols.Ready &&
            SymLoadModuleEx(symbols.Process, nullptr, dll.c_str(), nullptr, base, 0, nullptr, 0) == base) {
            IMAGEHLP_MODULE64 info = {};
            info.SizeOfStruct = sizeof(info);
            if (SymGetModuleInfo64(symbols.Process, base, &info))
                result.first = info.SymType;
            const auto offset = MapOffset("_Init@8");
            if (offset)
                result.second = Lookup(symbols.Process, base + *offset).Line;
        }
    }
    SetCurrentDirectoryA(current);
    return result;
}

TEST(Symbols, APdbOfAnotherBuildIsRefused)
{
    const std::string pdb = ReadWhole(ProgramFolder() + "\\Adler32.pdb");
    ASSERT_GT(pdb.size(), 4096u);
    // The GUID, as the DLL's CodeView record holds it ("RSDS", then the 16
    // bytes), is in the PDB's info stream; one bit of it changed makes the
    // PDB another build's.
    const std::string dll = ReadWhole(ProgramFolder() + "\\" + ModuleFile);
    const auto record = dll.find("RSDS");
    ASSERT_NE(record, std::string::npos) << "the DLL has no CodeView record";
    const std::string guid = dll.substr(record + 4, 16);
    const auto at = pdb.find(guid);
    ASSERT_NE(at, std::string::npos) << "the PDB does not hold the DLL's GUID";
    std::string other = pdb;
    other[at] = static_cast<char>(other[at] ^ 1);

    const unsigned line = SourceLine("src/Adler32.cpp", "PLUGIN_EXPORT Init(", true);
    const auto same = WithPdb(InTestFolder("same"), pdb);
    EXPECT_EQ(same.first, SymPdb) << "the build's own PDB, copied, was not read";
    EXPECT_EQ(same.second, line);
    const auto refused = WithPdb(InTestFolder("other"), other);
    EXPECT_NE(refused.first, SymPdb) << "dbghelp took a PDB whose GUID is not the DLL's";
    EXPECT_EQ(refused.second, 0u) << "dbghelp gave a line from a PDB of another build";
}

} // namespace
