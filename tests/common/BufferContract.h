// The exports' buffer contract as one suite that runs on any subject: the
// native build of the exports on the in-memory files, or the real
// Adler32.dll loaded under Windows. Each test program instantiates it with
// its subjects:
//
//   INSTANTIATE_TEST_SUITE_P(Name, BufferContract, ::testing::Values(subject), SubjectName);
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

struct ContractSubject {
    const char* Name;
    std::function<std::int32_t(char* buffer, std::int32_t maximum)> Init;
    std::function<std::int32_t(const char* path, char* buffer, std::int32_t maximum)> GetHash;
    // Makes a file that holds the bytes; gives the path that names it.
    std::function<std::string(const std::string& name, const std::vector<std::uint8_t>& bytes)> MakeFile;
    // Paths that name no readable disk file, made ready; the null path is
    // tried besides them.
    std::function<std::vector<std::string>()> NoDigestPaths;
    // Before each test: a clean state for the subject's files.
    std::function<void()> Reset = [] { };
};

inline void PrintTo(const ContractSubject& subject, std::ostream* out)
{
    *out << subject.Name;
}

inline std::string SubjectName(const ::testing::TestParamInfo<ContractSubject>& info)
{
    return info.param.Name;
}

class BufferContract : public ::testing::TestWithParam<ContractSubject> {
protected:
    void SetUp() override { GetParam().Reset(); }
};
