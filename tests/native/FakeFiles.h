// An in-memory stand-in for the Windows file functions the front end calls.
// It records every call, can fail any chosen one, and can change the file
// system just before an open (between the length probe and the pass).
#pragma once

#include "Platform.h"

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

struct FakeFile {
    std::uint64_t LeadingZeros = 0; // zero bytes before Bytes, not stored
    std::vector<std::uint8_t> Bytes;
};

struct FakeOpen {
    std::string Name;
    std::uint64_t Position = 0;
};

struct FakeFileSystem {
    std::map<std::string, FakeFile> Files;
    std::set<std::string> HeldForWriting; // opens for reading are refused

    // "open", "size", "seek", "read", "close", in the order made.
    std::vector<std::string> Calls;
    std::vector<DWORD> ReadRequests;
    std::vector<DWORD> ReadReturns;
    std::map<HANDLE, FakeOpen> Handles; // open now
    int Opens = 0;
    int Closes = 0;
    bool OpenArgumentsRight = true; // read access, read sharing, must exist

    // The call of FailKind numbered FailIndex (from 0) fails.
    std::string FailKind;
    int FailIndex = -1;

    // Runs before each open, with the number of opens made before it.
    std::function<void(int)> BeforeOpen;

    std::intptr_t NextHandle = 100;
};

// The one fake file system of the test program; tests reset it with Fake() = {}.
FakeFileSystem& Fake();

std::uint64_t FakeSize(const FakeFile& file);
