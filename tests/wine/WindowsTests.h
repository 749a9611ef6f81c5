// What the Windows test programs share: the module under test, a fresh
// folder for each run's files, and reading one digest through the module.
#pragma once

#include "PluginApi.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

// The module, loaded from the program's folder (the build folder).
inline const char* const ModuleFile = "Adler32.dll";

// The program's own file.
inline std::filesystem::path ProgramPath()
{
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return std::filesystem::path(path);
}

// The folder the program and the module it loads are in.
inline std::string ProgramFolder()
{
    return ProgramPath().parent_path().string();
}

// A whole file's bytes ("" when it cannot be read).
inline std::string ReadWhole(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// "PROGRAM.WINDOWS.tmp" in the program's own folder, wherever it is run
// from: one per program and kind of prefix, so that two runs never share
// files, and none is left in the folder a program was started in.
inline const std::string& TestFolder()
{
    static const std::string folder = [] {
        const std::filesystem::path program = ProgramPath();
        const char* windows = std::getenv("ADLER_WINDOWS");
        const std::string name = program.stem().string() + "." + (windows != nullptr ? windows : "windows") + ".tmp";
        return (program.parent_path() / name).string();
    }();
    return folder;
}

// Each run starts from an empty folder and removes it at its end, so that
// files an earlier (perhaps faulty) run left behind decide nothing.
struct FreshTestFolder : ::testing::Environment {
    void SetUp() override
    {
        std::error_code error;
        std::filesystem::remove_all(TestFolder(), error);
        ASSERT_TRUE(std::filesystem::create_directory(TestFolder(), error)) << TestFolder() << ": " << error.message();
    }
    void TearDown() override
    {
        std::error_code error;
        std::filesystem::remove_all(TestFolder(), error);
        EXPECT_FALSE(error) << "could not remove " << TestFolder() << ": " << error.message();
    }
};

inline ::testing::Environment* const TestFolderEnvironment = ::testing::AddGlobalTestEnvironment(new FreshTestFolder);

inline std::string InTestFolder(const std::string& name)
{
    return TestFolder() + "\\" + name;
}

// Writes the bytes to a file of the test folder and returns its path.
inline std::string WriteTestFile(const std::string& name, const std::vector<std::uint8_t>& bytes)
{
    const std::string path = InTestFolder(name);
    FILE* file = std::fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr) << path;
    if (file != nullptr) {
        if (!bytes.empty()) {
            EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size()) << path;
        }
        std::fclose(file);
    }
    return path;
}

// The digest text of one call with room for eight digits, "" for a result
// of 0. Anything else (a buffer written on 0, another result, a digest
// without its NUL) is reported as it came.
inline std::string DigestOf(GetHashFn getHash, const char* path)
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
    if (result != 8)
        return "result " + std::to_string(result);
    return buffer[8] == '\0' ? std::string(buffer, buffer + 8) : "digest without its NUL";
}

inline bool IsDigest(const std::string& text)
{
    return text.size() == 8 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}
