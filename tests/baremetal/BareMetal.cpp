// The bare-metal test driver: the module's own objects, as one of its two
// toolchains compiled them with the module's options, run on a processor
// that Bochs emulates, with no system beneath them. Reset.S starts it; it
// sets the processor up as a system would (the x87, SSE, and the state
// XSAVE saves), runs every routine the processor has on the checksum cases
// that matter against the byte-by-byte definition, asks the AVX-512 choice
// as each system setting leaves it, and runs the rest of the module's code
// (Init, GetHash over a file in memory, the hex text, the bounded copy). It
// reports on port 0xe9, a line each, and ends by asking Bochs to shut down;
// run_bochs.py holds the report to what the model should give.
//
// Built for the Pentium (-march=i586) itself, so that it runs on every
// model. In place of kernel32 it has the few functions the module calls:
// an in-memory file system, a heap that only grows, and
// IsProcessorFeaturePresent answered from cpuid and the control registers,
// as Windows answers it.
#include "Adler.h"
#include "Adler32.h"
#include "AdlerReference.h"
#include "ChecksumRoutines.h"
#include "CryptoUtils.h"
#include "Platform.h"
#include "ProcessorFeatures.h"

#include <windows.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>

// The compiler may call these for copies and clearing; there is no C
// library here.
extern "C" void* memcpy(void* to, const void* from, std::size_t count)
{
    auto* t = static_cast<std::uint8_t*>(to);
    const auto* f = static_cast<const std::uint8_t*>(from);
    for (std::size_t i = 0; i < count; ++i)
        t[i] = f[i];
    return to;
}

extern "C" void* memset(void* to, int value, std::size_t count)
{
    auto* t = static_cast<std::uint8_t*>(to);
    for (std::size_t i = 0; i < count; ++i)
        t[i] = static_cast<std::uint8_t>(value);
    return to;
}

namespace {

// RAM, as the driver lays it out above the payload (which Reset.S copies to
// 1 MiB) and its stack (below 8 MiB): the file that GetHash reads, the
// checksum cases' data, and the heap.
std::uint8_t* const LongFile = reinterpret_cast<std::uint8_t*>(0x01000000);
constexpr std::uint32_t LongFileSize = (3u << 20) + 7; // past the wide routine's 2 MiB
std::uint8_t* const CaseData = reinterpret_cast<std::uint8_t*>(0x01800000);
constexpr std::uint32_t CaseDataSize = 80000;
std::uint8_t* const HeapArena = reinterpret_cast<std::uint8_t*>(0x02000000);
constexpr std::uint32_t HeapArenaSize = 16u << 20;

// Output, on Bochs's port 0xe9.
void Out(std::uint16_t port, std::uint8_t value)
{
    asm volatile("outb %0, %1" : : "a"(value), "Nd"(port));
}

void Text(const char* text)
{
    for (; *text != '\0'; ++text)
        Out(0xE9, static_cast<std::uint8_t>(*text));
}

void Hex(std::uint32_t value, int digits = 8)
{
    char text[9] = {};
    for (int i = digits - 1; i >= 0; --i, value >>= 4)
        text[i] = "0123456789abcdef"[value & 0xF];
    Text("0x");
    Text(text);
}

void Decimal(std::uint32_t value)
{
    char text[11] = {};
    int at = 10;
    do {
        text[--at] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    Text(text + at);
}

// "Shutdown" on port 0x8900 ends Bochs.
[[noreturn]] void ShutDown()
{
    for (const char* c = "Shutdown"; *c != '\0'; ++c)
        Out(0x8900, static_cast<std::uint8_t>(*c));
    for (;;)
        asm volatile("cli; hlt");
}

int Failures = 0;

// Counts a failed check and says what it was.
bool Check(bool ok, const char* what)
{
    if (!ok) {
        ++Failures;
        Text("bare: FAIL: ");
        Text(what);
        Text("\n");
    }
    return ok;
}

bool SameText(const char* a, const char* b)
{
    for (; *a != '\0' && *a == *b; ++a, ++b) { }
    return *a == *b;
}

// The processor, as cpuid describes it, and the system state the driver
// set up.
struct Registers {
    std::uint32_t Eax, Ebx, Ecx, Edx;
};

Registers Cpuid(std::uint32_t leaf, std::uint32_t subleaf = 0)
{
    Registers r{};
    asm volatile("cpuid" : "=a"(r.Eax), "=b"(r.Ebx), "=c"(r.Ecx), "=d"(r.Edx) : "a"(leaf), "c"(subleaf));
    return r;
}

std::uint32_t ReadCr0()
{
    std::uint32_t value = 0;
    asm volatile("movl %%cr0, %0" : "=r"(value));
    return value;
}

void WriteCr0(std::uint32_t value)
{
    asm volatile("movl %0, %%cr0" : : "r"(value));
}

std::uint32_t ReadCr4()
{
    std::uint32_t value = 0;
    asm volatile("movl %%cr4, %0" : "=r"(value));
    return value;
}

void WriteCr4(std::uint32_t value)
{
    asm volatile("movl %0, %%cr4" : : "r"(value));
}

std::uint64_t ReadXcr0()
{
    std::uint32_t low = 0, high = 0;
    asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

void WriteXcr0(std::uint64_t value)
{
    asm volatile("xsetbv"
                 :
                 : "a"(static_cast<std::uint32_t>(value)), "d"(static_cast<std::uint32_t>(value >> 32)), "c"(0));
}

// CPUID leaf 1, EDX: CMOV, FXSR, SSE; ECX: XSAVE, OSXSAVE. CR4: OSFXSR,
// OSXMMEXCPT, OSXSAVE.
constexpr std::uint32_t Cmov = 1u << 15, Fxsr = 1u << 24, Sse = 1u << 25;
constexpr std::uint32_t Xsave = 1u << 26, OsXsave = 1u << 27;
constexpr std::uint32_t Cr4OsFxsr = 1u << 9, Cr4OsXmmExcpt = 1u << 10, Cr4OsXsave = 1u << 18;
// XCR0: x87, SSE, AVX; the opmask and the two ZMM parts.
constexpr std::uint64_t YmmState = 0x07, ZmmState = 0xE0;

struct Processor {
    std::uint32_t MaxLeaf;
    char Vendor[13];
    std::uint32_t Signature;
    Registers Leaf1, Leaf7;
    std::uint64_t XsaveKnows; // the state components XSAVE can save (leaf 13)
};

Processor Describe()
{
    Processor p{};
    const Registers leaf0 = Cpuid(0);
    p.MaxLeaf = leaf0.Eax;
    memcpy(p.Vendor, &leaf0.Ebx, 4);
    memcpy(p.Vendor + 4, &leaf0.Edx, 4);
    memcpy(p.Vendor + 8, &leaf0.Ecx, 4);
    p.Leaf1 = Cpuid(1);
    p.Signature = p.Leaf1.Eax;
    if (p.MaxLeaf >= 7)
        p.Leaf7 = Cpuid(7, 0);
    if (p.MaxLeaf >= 13 && (p.Leaf1.Ecx & Xsave) != 0) {
        const Registers leaf13 = Cpuid(13, 0);
        p.XsaveKnows = (static_cast<std::uint64_t>(leaf13.Edx) << 32) | leaf13.Eax;
    }
    return p;
}

// What a system does before it runs code: the x87 on, SSE's state saved
// where the processor has it (OSFXSR), and XSAVE on with every state
// component the module may use that the processor can save.
void SetUpAsASystem(const Processor& p)
{
    // CR0: MP and NE on, EM (no x87) off.
    WriteCr0((ReadCr0() | 0x22) & ~0x4u);
    asm volatile("fninit");
    if ((p.Leaf1.Edx & Fxsr) != 0 && (p.Leaf1.Edx & Sse) != 0)
        WriteCr4(ReadCr4() | Cr4OsFxsr | Cr4OsXmmExcpt);
    if ((p.Leaf1.Ecx & Xsave) != 0) {
        WriteCr4(ReadCr4() | Cr4OsXsave);
        WriteXcr0(p.XsaveKnows & (YmmState | ZmmState));
    }
}

bool SystemXsave()
{
    return (Cpuid(1).Ecx & OsXsave) != 0;
}

// Whether the processor, as set up now, has a feature of a target, asked of
// cpuid and the system state directly, apart from the module's choices: its
// bit, and the register state the system must save for it (none, SSE's,
// AVX's or AVX-512's).
enum class State { None, Sse, Avx, Avx512 };
struct Feature {
    const char* Name;
    std::uint32_t Registers::* Word;
    bool Leaf7;
    std::uint32_t Bit;
    State Needs;
};
// clang-format off
constexpr Feature Features[] = {
    {"sse2", &Registers::Edx, false, 1u << 26, State::Sse},
    {"sse3", &Registers::Ecx, false, 1u << 0, State::Sse},
    {"ssse3", &Registers::Ecx, false, 1u << 9, State::Sse},
    {"sse4.1", &Registers::Ecx, false, 1u << 19, State::Sse},
    {"sse4.2", &Registers::Ecx, false, 1u << 20, State::Sse},
    {"avx", &Registers::Ecx, false, 1u << 28, State::Avx},
    {"avx2", &Registers::Ebx, true, 1u << 5, State::Avx},
    {"avx512f", &Registers::Ebx, true, 1u << 16, State::Avx512},
    {"avx512bw", &Registers::Ebx, true, 1u << 30, State::Avx512},
    {"avx512vl", &Registers::Ebx, true, 1u << 31, State::Avx512},
    {"avx512vnni", &Registers::Ecx, true, 1u << 11, State::Avx512},
};
// clang-format on

bool StateSaved(State state)
{
    switch (state) {
    case State::None: return true;
    case State::Sse: return (ReadCr4() & Cr4OsFxsr) != 0;
    case State::Avx: return SystemXsave() && (ReadXcr0() & YmmState) == YmmState;
    case State::Avx512: return SystemXsave() && (ReadXcr0() & (YmmState | ZmmState)) == (YmmState | ZmmState);
    }
    return false;
}

// Whether the processor runs a routine's target (ChecksumRoutines.h): each
// of its comma-separated features, by the table above. A feature the table
// lacks is a failure, never a routine quietly not run.
bool Runs(const Processor& p, const char* target)
{
    if (target == nullptr)
        return true;
    bool runs = true;
    for (const char* at = target; *at != '\0';) {
        const char* end = at;
        while (*end != '\0' && *end != ',')
            ++end;
        const Feature* found = nullptr;
        for (const Feature& feature : Features) {
            const char* name = feature.Name;
            const char* c = at;
            for (; c != end && *name == *c; ++c, ++name) { }
            if (c == end && *name == '\0')
                found = &feature;
        }
        if (found == nullptr) {
            Text("bare: FAIL: the driver has no answer for a feature of the target ");
            Text(target);
            Text("\n");
            ++Failures;
            return false;
        }
        const Registers& leaf = found->Leaf7 ? p.Leaf7 : p.Leaf1;
        runs = runs && (leaf.*(found->Word) & found->Bit) != 0 && StateSaved(found->Needs);
        at = *end == ',' ? end + 1 : end;
    }
    return runs;
}

// The stand-ins for kernel32, which the module's objects call through their
// import pointers (BareMetalStart's table). IsProcessorFeaturePresent
// answers as Windows does, and counts the questions.
int XsaveQuestions = 0;
int Avx2Questions = 0;

extern "C" BOOL __stdcall BareIsProcessorFeaturePresent(DWORD feature)
{
    XsaveQuestions += feature == PF_XSAVE_ENABLED ? 1 : 0;
    Avx2Questions += feature == PF_AVX2_INSTRUCTIONS_AVAILABLE ? 1 : 0;
    // The processor's own answers and the system's state, as Windows reads
    // them (platform/ProcessorFeatures.h, the native double's answers too).
    ProcessorFacts facts{};
    const Registers leaf1 = Cpuid(1);
    facts.Leaf1[0] = leaf1.Eax, facts.Leaf1[1] = leaf1.Ebx, facts.Leaf1[2] = leaf1.Ecx, facts.Leaf1[3] = leaf1.Edx;
    if (Cpuid(0).Eax >= 7) {
        const Registers leaf7 = Cpuid(7, 0);
        facts.Leaf7[0] = leaf7.Eax, facts.Leaf7[1] = leaf7.Ebx, facts.Leaf7[2] = leaf7.Ecx, facts.Leaf7[3] = leaf7.Edx;
    }
    facts.SseSaved = (ReadCr4() & Cr4OsFxsr) != 0;
    facts.XsaveOn = (leaf1.Ecx & OsXsave) != 0;
    facts.Xcr0 = facts.XsaveOn ? ReadXcr0() : 0;
    return FeaturePresent(feature, facts);
}

// The heap: blocks only taken, never reused; the live count shows a leak.
int LiveBlocks = 0;
std::uint32_t HeapUsed = 0;
HANDLE const TheHeap = reinterpret_cast<HANDLE>(0x4EA9);

extern "C" HANDLE __stdcall BareGetProcessHeap()
{
    return TheHeap;
}

extern "C" LPVOID __stdcall BareHeapAlloc(HANDLE heap, DWORD, SIZE_T bytes)
{
    const std::uint32_t size = (static_cast<std::uint32_t>(bytes) + 15) & ~15u;
    if (heap != TheHeap || HeapUsed + size > HeapArenaSize)
        return nullptr;
    void* block = HeapArena + HeapUsed;
    HeapUsed += size;
    ++LiveBlocks;
    return block;
}

extern "C" BOOL __stdcall BareHeapFree(HANDLE heap, DWORD, LPVOID block)
{
    if (heap != TheHeap || block == nullptr)
        return FALSE;
    --LiveBlocks;
    return TRUE;
}

// The files, in memory, and the handles open on them.
struct File {
    const char* Name;
    const std::uint8_t* Data;
    std::uint32_t Size;
};

const std::uint8_t Abc[] = {'a', 'b', 'c'};
const File Files[] = {{"abc.txt", Abc, 3}, {"empty.txt", Abc, 0}, {"long.bin", LongFile, LongFileSize}};

struct OpenFile {
    const File* Of;
    std::uint64_t At;
};
OpenFile Handles[4] = {};
int OpenHandles = 0;

OpenFile* HandleOf(HANDLE handle)
{
    const auto index = reinterpret_cast<std::uintptr_t>(handle) - 1;
    return index < 4 && Handles[index].Of != nullptr ? &Handles[index] : nullptr;
}

extern "C" HANDLE __stdcall BareCreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES,
                                            DWORD disposition, DWORD, HANDLE)
{
    if (access != GENERIC_READ || share != FILE_SHARE_READ || disposition != OPEN_EXISTING)
        return INVALID_HANDLE_VALUE;
    for (const File& file : Files)
        if (SameText(name, file.Name))
            for (std::uintptr_t i = 0; i < 4; ++i)
                if (Handles[i].Of == nullptr) {
                    Handles[i] = {&file, 0};
                    ++OpenHandles;
                    return reinterpret_cast<HANDLE>(i + 1);
                }
    return INVALID_HANDLE_VALUE;
}

extern "C" DWORD __stdcall BareGetFileType(HANDLE handle)
{
    return HandleOf(handle) != nullptr ? FILE_TYPE_DISK : FILE_TYPE_UNKNOWN;
}

extern "C" BOOL __stdcall BareGetFileSizeEx(HANDLE handle, PLARGE_INTEGER size)
{
    const OpenFile* open = HandleOf(handle);
    if (open == nullptr)
        return FALSE;
    size->QuadPart = open->Of->Size;
    return TRUE;
}

extern "C" BOOL __stdcall BareSetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, PLARGE_INTEGER, DWORD method)
{
    OpenFile* open = HandleOf(handle);
    if (open == nullptr || method != FILE_BEGIN || distance.QuadPart < 0)
        return FALSE;
    open->At = static_cast<std::uint64_t>(distance.QuadPart);
    return TRUE;
}

extern "C" BOOL __stdcall BareReadFile(HANDLE handle, LPVOID buffer, DWORD wanted, LPDWORD got, LPOVERLAPPED)
{
    OpenFile* open = HandleOf(handle);
    if (open == nullptr)
        return FALSE;
    const std::uint64_t left = open->At < open->Of->Size ? open->Of->Size - open->At : 0;
    const DWORD n = left < wanted ? static_cast<DWORD>(left) : wanted;
    memcpy(buffer, open->Of->Data + open->At, n);
    open->At += n;
    *got = n;
    return TRUE;
}

extern "C" BOOL __stdcall BareCloseHandle(HANDLE handle)
{
    OpenFile* open = HandleOf(handle);
    if (open == nullptr)
        return FALSE;
    open->Of = nullptr;
    --OpenHandles;
    return TRUE;
}

// The cases' random data: xorshift32, from a fixed seed, so that every
// model and both toolchains see the same cases.
std::uint32_t NextRandom(std::uint32_t& random)
{
    random ^= random << 13;
    random ^= random >> 17;
    random ^= random << 5;
    return random;
}

std::uint32_t Reference(std::uint32_t state, const std::uint8_t* data, std::uint32_t length)
{
    Adler32UpdateReference(&state, data, static_cast<std::int32_t>(length));
    return state;
}

std::uint32_t Run(UpdateFn update, std::uint32_t state, const std::uint8_t* data, std::uint32_t length)
{
    update(&state, data, static_cast<std::int32_t>(length));
    return state;
}

// A start state with both sums below 65521, often at the largest.
std::uint32_t RandomState(std::uint32_t& random)
{
    const auto half = [&random]() -> std::uint32_t {
        const std::uint32_t r = NextRandom(random);
        return r % 4 == 0 ? 65520 : (r >> 2) % 65521;
    };
    const std::uint32_t b = half();
    return (b << 16) | half();
}

void Fill(std::uint32_t& random, std::uint8_t* data, std::uint32_t length)
{
    for (std::uint32_t i = 0; i < length; ++i)
        data[i] = static_cast<std::uint8_t>(NextRandom(random) >> 24);
}

struct Tally {
    std::uint32_t Cases = 0;
    std::uint32_t Wrong = 0;
};

// One case: the routine against the definition; the first few that differ
// are told in full.
void Expect(Tally& tally, const char* name, UpdateFn update, std::uint32_t start, const std::uint8_t* data,
            std::uint32_t length)
{
    ++tally.Cases;
    const std::uint32_t got = Run(update, start, data, length);
    const std::uint32_t want = Reference(start, data, length);
    if (got == want)
        return;
    if (++tally.Wrong <= 5) {
        Text("bare: FAIL: ");
        Text(name);
        Text(" from ");
        Hex(start);
        Text(", ");
        Decimal(length);
        Text(" bytes at offset ");
        Decimal(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(data) & 63));
        Text(": got ");
        Hex(got);
        Text(", the definition gives ");
        Hex(want);
        Text("\n");
    }
}

// Where a run of each routine ends, and a little past: 128 SSE2 steps of 16
// bytes, 86 AVX-512 steps of 64, 173 AVX2 steps of 32, the scalar 5552, and
// twice and three times each.
constexpr std::uint32_t Bounds[] = {2048, 4096, 5504, 5536, 5552, 6144, 11008, 11072, 11104, 16512, 16608, 16656};
// The start offsets tried at each bound: the ends of the widest step.
constexpr std::uint32_t BoundOffsets[] = {0, 1, 31, 63};

void ChecksumCases(const char* name, UpdateFn update)
{
    Tally tally;
    std::uint32_t random{0x2545F491};
    // Every length up to four of the widest steps, at every start offset
    // within one, from random states.
    Fill(random, CaseData, 64 + 260);
    for (std::uint32_t offset = 0; offset < 64; ++offset)
        for (std::uint32_t length = 0; length <= 260; ++length)
            Expect(tally, name, update, length % 2 == 0 ? 1 : RandomState(random), CaseData + offset, length);
    // Every byte 0xff from both sums at 65520: every length up to 600, then
    // every 37th to three scalar runs and a little past, and each bound and
    // its neighbours, at the ends of a step.
    constexpr std::uint32_t fullest = 0xFFF0FFF0;
    for (std::uint32_t i = 0; i < CaseDataSize; ++i)
        CaseData[i] = 0xFF;
    for (std::uint32_t length = 0; length <= 16720; length += length < 600 ? 1 : 37)
        Expect(tally, name, update, fullest, CaseData, length);
    for (std::uint32_t bound : Bounds)
        for (std::uint32_t length = bound - 2; length <= bound + 2; ++length)
            for (std::uint32_t offset : BoundOffsets)
                Expect(tally, name, update, fullest, CaseData + offset, length);
    // Random data about the bounds, and long random inputs.
    Fill(random, CaseData, CaseDataSize);
    for (std::uint32_t bound : Bounds)
        for (std::uint32_t length = bound - 1; length <= bound + 1; ++length)
            Expect(tally, name, update, RandomState(random), CaseData + NextRandom(random) % 64, length);
    for (int round = 0; round < 8; ++round)
        Expect(tally, name, update, RandomState(random), CaseData + round, 70000 + NextRandom(random) % 9000);
    // Random splits: the pieces' sum is the whole input's.
    for (int round = 0; round < 20; ++round) {
        const std::uint32_t length = 1000 + NextRandom(random) % 30000;
        const std::uint32_t start = RandomState(random);
        std::uint32_t state = start;
        for (std::uint32_t at = 0; at < length;) {
            std::uint32_t piece = NextRandom(random) % 3 == 0 ? NextRandom(random) % 70 : NextRandom(random) % 6000;
            piece = piece < length - at ? piece : length - at;
            update(&state, CaseData + at, static_cast<std::int32_t>(piece));
            at += piece;
        }
        ++tally.Cases;
        if (state != Reference(start, CaseData, length) && ++tally.Wrong <= 5)
            Text("bare: FAIL: random pieces do not add up to the whole\n");
    }
    Text("bare: ");
    Text(name);
    Text(": ");
    Decimal(tally.Cases);
    Text(" cases, ");
    Decimal(tally.Wrong);
    Text(" wrong\n");
    Failures += tally.Wrong != 0 ? 1 : 0;
}

// The definition itself, held to zlib's adler32 where zlib's code runs
// (Debian built it for processors with cmov).
void ReferenceAgainstZlib()
{
    std::uint32_t random{0x9E3779B9};
    Fill(random, CaseData, CaseDataSize);
    int wrong = 0;
    for (int round = 0; round < 200; ++round) {
        const std::uint32_t start = RandomState(random);
        const std::uint32_t length = NextRandom(random) % CaseDataSize;
        if (Reference(start, CaseData, length) != adler32(start, CaseData, length))
            ++wrong;
    }
    Check(wrong == 0, "the byte-by-byte definition agrees with zlib");
}

const char* ChoiceName(Adler32Routine routine)
{
    switch (routine) {
    case Adler32Routine::ChosenPerCall: return "none";
    case Adler32Routine::Avx512Vnni: return "avx512vnni";
    }
    return "?";
}

// One report line of the choice, asked before any of the line is written:
// a debugger that stops in the choice (run_bochs.py's rewritten answers)
// then writes between lines, never inside one.
void ReportChoice(const char* setting)
{
    const char* chosen = ChoiceName(Adler32RoutineForPass(LongFileSize));
    Text("bare: choice");
    Text(setting);
    Text(": ");
    Text(chosen);
    Text("\n");
}

// The choice, as each system setting leaves it: XSAVE off, XSAVE on
// without the ZMM state, and as the system set it up.
void Choices(const Processor& p)
{
    const std::uint32_t cr4 = ReadCr4();
    if ((p.Leaf1.Ecx & Xsave) != 0) {
        const std::uint64_t xcr0 = ReadXcr0();
        WriteCr4(cr4 & ~Cr4OsXsave);
        ReportChoice(" without xsave");
        WriteCr4(cr4);
        WriteXcr0(xcr0 & YmmState);
        ReportChoice(" without the zmm state");
        WriteXcr0(xcr0);
    }
    ReportChoice("");
}

// The module's own two questions to the processor (Platform.h's cpuid and
// xgetbv, inlined into the choice), held to the driver's own instructions
// for the leaves the choice asks.
void PlatformQuestions(const Processor& p)
{
    constexpr std::uint32_t leaves[][2] = {{0, 0}, {1, 0}, {7, 0}};
    for (const auto& leaf : leaves) {
        if (leaf[0] > p.MaxLeaf)
            continue;
        unsigned got[4] = {};
        ProcessorCpuid(leaf[0], leaf[1], got);
        const Registers want = Cpuid(leaf[0], leaf[1]);
        if (!Check(got[0] == want.Eax && got[1] == want.Ebx && got[2] == want.Ecx && got[3] == want.Edx,
                   "ProcessorCpuid gives what cpuid gives")) {
            Text("bare: FAIL: at leaf ");
            Decimal(leaf[0]);
            Text(", subleaf ");
            Decimal(leaf[1]);
            Text("\n");
        }
    }
    if (SystemXsave())
        Check(ProcessorXcr0() == ReadXcr0(), "ProcessorXcr0 gives what xgetbv gives");
    Text("bare: platform: cpuid leaves 0, 1 and 7 and xgetbv asked as the module asks them\n");
}

// The rest of the module: the exports over the file system in memory, the
// hex text and the bounded copy. Everything it opens it closes, and every
// block it takes it gives back.
void ModuleCases()
{
    char buffer[16];
    const auto fresh = [&buffer]() {
        for (char& c : buffer)
            c = '#';
    };
    fresh();
    Check(Init(buffer, 7) == 8 && SameText(buffer, "Adler32"), "Init with 7 writes Adler32 and returns 8");
    fresh();
    Check(Init(buffer, 3) == 8 && SameText(buffer, "Adl"), "Init with 3 writes Adl");
    fresh();
    Check(Init(buffer, -1) == 8 && SameText(buffer, "Adler32") && buffer[8] == '#', "Init with -1 writes 8 bytes");
    fresh();
    Check(GetHash("abc.txt", buffer, 8) == 8 && SameText(buffer, "024d0127"), "GetHash of abc is 024d0127");
    fresh();
    Check(GetHash("abc.txt", buffer, 4) == 4 && SameText(buffer, "024d"), "GetHash with 4 writes 024d");
    fresh();
    Check(GetHash("abc.txt", buffer, 0) == 0 && buffer[0] == '\0' && buffer[1] == '#', "GetHash with 0 writes a NUL");
    fresh();
    Check(GetHash("empty.txt", buffer, -1) == 8 && SameText(buffer, "00000001"), "GetHash of no bytes is 00000001");
    fresh();
    Check(GetHash("missing.txt", buffer, 8) == 0 && buffer[0] == '#', "GetHash of a missing file is 0, untouched");
    Check(GetHash(nullptr, buffer, 8) == 0 && buffer[0] == '#', "GetHash of no path is 0, untouched");

    // A long file: its pass asks for the wide routine once, whatever the
    // answer, and the digest is the definition's.
    std::uint32_t random{0x1234567};
    Fill(random, LongFile, LongFileSize);
    OwnedText want = HexString(8, Reference(1, LongFile, LongFileSize));
    XsaveQuestions = 0;
    Avx2Questions = 0;
    fresh();
    Check(GetHash("long.bin", buffer, 8) == 8 && want.Data != nullptr && SameText(buffer, want.Data),
          "GetHash of a 3 MiB file is the definition's digest");
    Check(XsaveQuestions == 1, "a long pass asks for XSAVE once");
    const char* chosen = ChoiceName(Adler32RoutineForPass(LongFileSize));
    Text("bare: the long pass chose ");
    Text(chosen);
    Text(", and asked for AVX2 ");
    Decimal(static_cast<std::uint32_t>(Avx2Questions));
    Text(" times\n");
    TextRelease(want);

    // The hex text and the bounded copy, directly.
    struct Hexes {
        std::uint8_t Digits;
        std::uint64_t Value;
        const char* Text;
    };
    const Hexes hexes[] = {{8, 0xFFFFFFFF, "ffffffff"},
                           {4, 0x12345, "2345"},
                           {20, 0xABC, "00000000000000000abc"},
                           {16, 0x0123456789ABCDEFull, "0123456789abcdef"}};
    for (const Hexes& h : hexes) {
        OwnedText text = HexString(h.Digits, h.Value);
        Check(text.Data != nullptr && SameText(text.Data, h.Text) && text.Length == h.Digits, h.Text);
        TextRelease(text);
    }
    fresh();
    Check(BoundedCopy("digest", 6, buffer, 3) == 3 && SameText(buffer, "dig") && buffer[4] == '#',
          "the bounded copy cuts to 3 and writes 4 bytes");
    fresh();
    Check(BoundedCopy("digest", 6, buffer, -1) == 6 && SameText(buffer, "digest"),
          "the bounded copy takes -1 for no limit");
    Check(OpenHandles == 0, "every file the module opened is closed");
    Check(LiveBlocks == 0, "every heap block the module took is given back");
    Text("bare: module: Init, GetHash, HexString and BoundedCopy run\n");
}

} // namespace

// Called by BareMetalStart with an exception's vector, its error code and
// where it happened: the run ends here, without its last line.
extern "C" [[noreturn]] void BareFault(std::uint32_t vector, std::uint32_t error, std::uint32_t at)
{
    Text("bare: FAULT: exception ");
    Decimal(vector);
    Text(vector == 6 ? " (invalid opcode)" : vector == 13 ? " (general protection)" : "");
    Text(" at ");
    Hex(at);
    Text(", error code ");
    Hex(error);
    Text("\n");
    ShutDown();
}

extern "C" const std::uint32_t BareFaultStubs[32];

namespace {

// An interrupt gate for each of the 32 exceptions, each to its stub.
struct Gate {
    std::uint16_t OffsetLow, Selector;
    std::uint8_t Zero, Type;
    std::uint16_t OffsetHigh;
};
Gate Idt[32];

void CatchExceptions()
{
    for (int i = 0; i < 32; ++i)
        Idt[i] = {static_cast<std::uint16_t>(BareFaultStubs[i]), 0x08, 0, 0x8E,
                  static_cast<std::uint16_t>(BareFaultStubs[i] >> 16)};
    struct [[gnu::packed]] {
        std::uint16_t Limit;
        std::uint32_t Base;
    } idtr{sizeof Idt - 1, reinterpret_cast<std::uint32_t>(Idt)};
    asm volatile("lidt %0" : : "m"(idtr));
}

} // namespace

extern "C" [[noreturn]] void BareMain()
{
    CatchExceptions();
    const Processor p = Describe();
    SetUpAsASystem(p);
    const std::uint32_t family = (p.Signature >> 8) & 0xF;
    const std::uint32_t model = ((p.Signature >> 4) & 0xF) | ((p.Signature >> 12) & 0xF0);
    Text("bare: processor ");
    Text(p.Vendor);
    Text(", family ");
    Decimal(family + (family == 0xF ? (p.Signature >> 20) & 0xFF : 0));
    Text(", model ");
    Decimal(model);
    Text(", stepping ");
    Decimal(p.Signature & 0xF);
    Text("; leaf 1 ");
    Hex(p.Leaf1.Ecx);
    Text(" ");
    Hex(p.Leaf1.Edx);
    Text("; leaf 7 ");
    Hex(p.Leaf7.Ebx);
    Text(" ");
    Hex(p.Leaf7.Ecx);
    Text("; the system saves ");
    Hex(SystemXsave() ? static_cast<std::uint32_t>(ReadXcr0()) : 0, 2);
    Text("\n");

    // Every routine of the tests' table that the processor runs, then
    // Adler32Update as it chooses here, by the answers of
    // IsProcessorFeaturePresent.
    Text("bare: runs");
    for (const ChecksumRoutine& routine : ChecksumRoutines)
        if (Runs(p, routine.Target)) {
            Text(" ");
            Text(routine.Name);
        }
    Text(" Adler32Update\n");
    if ((p.Leaf1.Edx & Cmov) != 0)
        ReferenceAgainstZlib();
    for (const ChecksumRoutine& routine : ChecksumRoutines)
        if (Runs(p, routine.Target))
            ChecksumCases(routine.Name, routine.Update);
    ChecksumCases("Adler32Update", Adler32Update);
    PlatformQuestions(p);
    Choices(p);
    ModuleCases();
    Text("bare: ");
    Decimal(static_cast<std::uint32_t>(Failures));
    Text(" failed\n");
    Text("bare: end\n");
    ShutDown();
}
