// An in-memory stand-in for the Windows file functions the front end calls.
// It records every call, can fail any chosen one, can change the file
// system just before an open (between the length probe and the pass), and
// can serve files of many GiB that it does not store.
#pragma once

#include "Platform.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct FakeFile {
    // Patterned bytes, then Bytes. Patterned byte i is PatternByte(i): a file
    // of any length costs no memory.
    std::uint64_t Patterned = 0;
    std::vector<std::uint8_t> Bytes;
    DWORD Type = FILE_TYPE_DISK;          // what GetFileType answers
    std::optional<LONGLONG> ReportedSize; // what GetFileSizeEx answers, when not the real length
};

// The pattern repeats every 251 bytes, a prime, so that no read of 4096
// bytes lines up with it.
constexpr std::uint64_t PatternPeriod = 251;
std::uint8_t PatternByte(std::uint64_t at);

// The most file calls one fake file system logs: twice the reads of the
// largest file a test hashes (4 GiB in 4096-byte reads). One more stops the
// program with the reason.
constexpr std::size_t MaxFakeCalls = std::size_t{1} << 21;

struct FakeOpen {
    std::string Name;
    std::uint64_t Position = 0;
};

struct FakeFileSystem {
    std::map<std::string, FakeFile> Files;
    std::set<std::string> HeldForWriting; // opens for reading are refused

    // "open", "type", "size", "seek", "read", "close", in the order made.
    std::vector<std::string> Calls;
    std::map<std::string, int> CallCounts; // how many of each kind so far
    std::vector<DWORD> ReadRequests;
    std::map<HANDLE, FakeOpen> Handles; // open now
    int Opens = 0;
    int Closes = 0;
    int StrayHandleCalls = 0;       // calls on a handle that is not open now
    bool OpenArgumentsRight = true; // read access, read sharing, must exist

    // The call of FailKind numbered FailIndex (from 0) fails.
    std::string FailKind;
    int FailIndex = -1;

    // Read number n (from 0) returns at most ReadLimits[n] bytes; later
    // reads as many as asked and available.
    std::vector<DWORD> ReadLimits;

    // Runs before each open, with the number of opens made before it.
    std::function<void(int)> BeforeOpen;

    std::intptr_t NextHandle = 100;
};

// The one fake file system of the test program; tests reset it with Fake() = {}.
FakeFileSystem& Fake();

std::uint64_t FakeSize(const FakeFile& file);
