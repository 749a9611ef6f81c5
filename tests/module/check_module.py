#!/usr/bin/python3
"""Static check of the built Adler32.dll, read the way Windows reads it.

    /usr/bin/python3 tests/module/check_module.py build/mingw/Adler32.dll \
        tests/module/version-strings.txt build/mingw/Adler32.dbg i686-w64-mingw32-objdump

The third file is the unstripped link kept beside the build for
symbolising crash addresses; it must hold the shipped file's code and data
at the same addresses. Its symbols, disassembled with the objdump given,
show that no SSE or AVX instruction lies outside the vector routines, and
that both exports realign the stack before they do anything else.

Prints one line per failed check and "N passed, N failed" at the end; the
exit status is 1 when anything failed.
"""
import re
import struct
import subprocess
import sys

import pefile

from checklist import check, summary

RT_ICON, RT_GROUP_ICON, RT_VERSION = 3, 14, 16
RUSSIAN = (0x19, 0x01)  # 0x0419: primary language, sublanguage

# Every function the module's code calls, and nothing else.
MODULE_FUNCTIONS = {b"CreateFileA", b"GetFileType", b"GetFileSizeEx", b"SetFilePointerEx", b"ReadFile",
                    b"CloseHandle", b"GetProcessHeap", b"HeapAlloc", b"HeapFree", b"IsProcessorFeaturePresent"}
# The sections a lean module needs: code, constants, exports, imports,
# resources, relocations.
SECTIONS = [b".text", b".rdata", b".edata", b".idata", b".rsrc", b".reloc"]
# No section is writable: the loader opens the import address table for
# writing through the IAT directory while it binds the imports.
IAT_DIRECTORY = 12
MAX_SIZE = 10 * 1024
# DllMain as the entry point: mov eax, 1 (TRUE); ret 12 (stdcall, three
# arguments). Nothing else runs at load, unload or thread start and end.
ENTRY_CODE = bytes.fromhex("b801000000c20c00")
IMAGE_SCN_MEM_EXECUTE, IMAGE_SCN_MEM_WRITE, IMAGE_SCN_MEM_SHARED = 0x20000000, 0x80000000, 0x10000000
DYNAMIC_BASE, NX_COMPAT, NO_SEH = 0x0040, 0x0100, 0x0400
TLS_DIRECTORY = 9
# The routines that carry their own instruction set, and what each may use.
VECTOR_ROUTINES = {"Adler32UpdateSse2": "SSE2", "Adler32UpdateAvx2": "AVX2"}
VECTOR_REGISTER = re.compile(r"%[xyz]?mm\d")
# Vector-unit instructions that name no vector register.
VECTOR_MNEMONICS = {"ldmxcsr", "stmxcsr", "vldmxcsr", "vstmxcsr", "movnti", "sfence", "lfence", "mfence",
                    "prefetchnta", "prefetcht0", "prefetcht1", "prefetcht2", "clflush", "emms", "femms",
                    "vzeroupper", "vzeroall"}


def read_version_strings(path):
    """The table the version block must hold: (key, value, exact) in order."""
    table = []
    with open(path, encoding="ascii") as lines:
        for line in lines:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            split = min(i for i in (line.find("="), line.find("~")) if i >= 0)
            table.append((line[:split].encode(), line[split + 1:].encode(), line[split] == "="))
    return table


def section_name(section):
    return section.Name.rstrip(b"\0")


def disassembly(objdump, image):
    """{function: [(mnemonic, operands)]}, every instruction in order."""
    listing = subprocess.run([objdump, "-d", "--no-show-raw-insn", image], capture_output=True, text=True,
                             check=True).stdout
    found, function = {}, None
    for line in listing.splitlines():
        start = re.match(r"^[0-9a-f]+ <(.*)>:$", line)
        if start:
            function = start.group(1)
            continue
        parts = line.split("\t")
        if function is None or len(parts) < 2 or not re.match(r"^\s*[0-9a-f]+:$", parts[0]):
            continue
        words = parts[1].split(None, 1)
        mnemonic, operands = (words + [""])[:2] if words else ("", "")
        found.setdefault(function, []).append((mnemonic, operands.strip()))
    return found


def vector_instructions(listing):
    """{function: [(mnemonic, operands)]} of every SSE, AVX or MMX instruction."""
    found = {}
    for function, instructions in listing.items():
        vector = [(m, o) for m, o in instructions if VECTOR_REGISTER.search(o) or m in VECTOR_MNEMONICS]
        if vector:
            found[function] = vector
    return found


def realigns_stack(instructions):
    """Whether the function rounds %esp down to 16 bytes or more before its
    first call, jump or return: 32-bit Windows callers promise only 4."""
    for mnemonic, operands in instructions:
        if mnemonic.startswith(("call", "j", "ret")):
            return False
        aligned = re.fullmatch(r"\$0x(fffffff0|ffffffe0|ffffffc0),%esp", operands)
        if mnemonic in ("and", "andl") and aligned:
            return True
    return False


def routine_of(function):
    return next((name for name in VECTOR_ROUTINES if name in function), None)


def main(path, version_strings, debug_image, objdump):
    pe = pefile.PE(path)
    fh, oh = pe.FILE_HEADER, pe.OPTIONAL_HEADER
    size = len(pe.__data__)

    # The file.
    check("machine is i386", fh.Machine == 0x14C)
    check("PE32, not PE32+", oh.Magic == 0x10B)
    check("marked as a DLL", fh.Characteristics & 0x2000 != 0)
    check("has an entry point", oh.AddressOfEntryPoint != 0)
    check("has base relocations", len(getattr(pe, "DIRECTORY_ENTRY_BASERELOC", [])) > 0)
    check("file header time stamp is 0", fh.TimeDateStamp == 0)
    check(f"at most {MAX_SIZE} bytes (got {size})", size <= MAX_SIZE)
    flags = oh.DllCharacteristics
    check(f"DYNAMIC_BASE, NX_COMPAT and NO_SEH (got {flags:#x})", flags & (DYNAMIC_BASE | NX_COMPAT | NO_SEH) ==
          DYNAMIC_BASE | NX_COMPAT | NO_SEH)
    check("no COFF symbol table", fh.PointerToSymbolTable == 0 and fh.NumberOfSymbols == 0)
    tls = oh.DATA_DIRECTORY[TLS_DIRECTORY]
    check("no TLS directory", tls.VirtualAddress == 0 and tls.Size == 0)

    # Sections.
    names = [section_name(s) for s in pe.sections]
    check(f"sections are {SECTIONS} (got {names})", names == SECTIONS)
    for s in pe.sections:
        name, c = section_name(s), s.Characteristics
        check(f"{name} is not both writable and executable",
              not (c & IMAGE_SCN_MEM_WRITE and c & IMAGE_SCN_MEM_EXECUTE))
        check(f"{name} is not shared", not c & IMAGE_SCN_MEM_SHARED)
        check(f"{name} is not writable (flags {c:#010x})", not c & IMAGE_SCN_MEM_WRITE)
    iat = oh.DATA_DIRECTORY[IAT_DIRECTORY]
    iat_section = pe.get_section_by_rva(iat.VirtualAddress) if iat.VirtualAddress else None
    check(f"the IAT directory is present, in .idata (got {iat.VirtualAddress:#x}, {iat.Size} bytes)",
          iat.Size > 0 and iat_section is not None and section_name(iat_section) == b".idata")

    # The entry point is DllMain, which does nothing but succeed.
    entry = pe.get_section_by_rva(oh.AddressOfEntryPoint)
    check("the entry point is in .text", entry is not None and section_name(entry) == b".text")
    check("the entry point returns TRUE and does nothing else",
          pe.get_data(oh.AddressOfEntryPoint, len(ENTRY_CODE)) == ENTRY_CODE)

    # The debug image: the same link, unstripped.
    debug = pefile.PE(debug_image)
    check("debug image has the same entry point", debug.OPTIONAL_HEADER.AddressOfEntryPoint == oh.AddressOfEntryPoint)
    loaded = {section_name(s): (s.VirtualAddress, s.Misc_VirtualSize, s.get_data()) for s in debug.sections}
    for s in pe.sections:
        name = section_name(s)
        check(f"debug image holds {name} unchanged at the same address",
              loaded.get(name) == (s.VirtualAddress, s.Misc_VirtualSize, s.get_data()))
    check("debug image has a symbol table", debug.FILE_HEADER.NumberOfSymbols > 0)

    # Instruction sets: vector code only in the routines that carry it.
    listing = disassembly(objdump, debug_image)
    vectors = vector_instructions(listing)
    for routine in VECTOR_ROUTINES:
        check(f"{routine} is in the module and uses vector instructions",
              any(routine_of(function) == routine for function in vectors))
    outside = sorted(function for function in vectors if routine_of(function) is None)
    check(f"no SSE, AVX or MMX instruction outside the vector routines (found in {outside})", not outside)
    for function, instructions in vectors.items():
        if routine_of(function) == "Adler32UpdateSse2":
            avx = [i for i in instructions if i[0].startswith("v") or "%ymm" in i[1] or "%zmm" in i[1]]
            check(f"{function} uses SSE2 only, no AVX (found {avx[:3]})", not avx)
        if routine_of(function) == "Adler32UpdateAvx2":
            check(f"{function} uses no AVX-512 (zmm)", not any("%zmm" in i[1] for i in instructions))

    # The exports realign the stack on entry.
    for export in ("_GetHash@12", "_Init@8"):
        check(f"{export} is in the debug image's disassembly", export in listing)
        check(f"{export} realigns the stack before anything else", realigns_stack(listing.get(export, [])))

    # Exports.
    exp = pe.DIRECTORY_ENTRY_EXPORT
    check("export module name is Adler32.dll", pe.get_string_at_rva(exp.struct.Name) == b"Adler32.dll")
    check("ordinal base 1", exp.struct.Base == 1)
    check("two functions", exp.struct.NumberOfFunctions == 2)
    check("two names", exp.struct.NumberOfNames == 2)
    check("export time stamp 0", exp.struct.TimeDateStamp == 0)
    check("export version 0.0", exp.struct.MajorVersion == 0 and exp.struct.MinorVersion == 0)
    symbols = [(s.ordinal, s.name) for s in exp.symbols]
    check(f"exports are GetHash @1, Init @2 (got {symbols})", sorted(symbols) == [(1, b"GetHash"), (2, b"Init")])
    names = [pe.get_string_at_rva(pe.get_dword_at_rva(exp.struct.AddressOfNames + 4 * i))
             for i in range(exp.struct.NumberOfNames)]
    check(f"name table in ascending order (got {names})", names == [b"GetHash", b"Init"])
    for s in exp.symbols:
        section = pe.get_section_by_rva(s.address)
        check(f"{s.name} is code, not data or a forwarder",
              s.forwarder is None and section is not None and section.Characteristics & 0x20000000 != 0)

    # Imports.
    imports = {e.dll.lower(): {i.name for i in e.imports} for e in pe.DIRECTORY_ENTRY_IMPORT}
    check(f"imports kernel32.dll only (got {sorted(imports)})", set(imports) == {b"kernel32.dll"})
    got = imports.get(b"kernel32.dll", set())
    check(f"imports exactly the functions the code calls (missing {sorted(MODULE_FUNCTIONS - got)}, "
          f"extra {sorted(got - MODULE_FUNCTIONS)})", got == MODULE_FUNCTIONS)

    # Resource tree: types, names, ids, languages.
    tree = {}
    for rtype in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for entry in rtype.directory.entries:
            key = str(entry.name) if entry.name is not None else entry.id
            tree.setdefault(rtype.id, {})[key] = [(l.data.lang, l.data.sublang) for l in entry.directory.entries]
    check(f"resource types are icon, icon group, version (got {sorted(tree)})",
          sorted(tree) == [RT_ICON, RT_GROUP_ICON, RT_VERSION])
    check(f"icon group MAINICON in 0x0419 (got {tree.get(RT_GROUP_ICON)})", tree.get(RT_GROUP_ICON) == {"MAINICON": [RUSSIAN]})
    check(f"icon 1 in 0x0419 (got {tree.get(RT_ICON)})", tree.get(RT_ICON) == {1: [RUSSIAN]})
    check(f"version block 1 in 0x0419 (got {tree.get(RT_VERSION)})", tree.get(RT_VERSION) == {1: [RUSSIAN]})

    # The icon: group entry and image header.
    def data_of(rtype):
        entry = next(t for t in pe.DIRECTORY_ENTRY_RESOURCE.entries if t.id == rtype).directory.entries[0]
        d = entry.directory.entries[0].data.struct
        return pe.get_data(d.OffsetToData, d.Size)

    if RT_GROUP_ICON in tree and RT_ICON in tree:
        group = data_of(RT_GROUP_ICON)
        _, kind, count = struct.unpack_from("<HHH", group)
        width, height, colours, _, planes, bits, size, ident = struct.unpack_from("<BBBBHHIH", group, 6)
        check("icon group holds one icon", kind == 1 and count == 1)
        check("group entry: 32x32, 16 colours, 4 bits, icon 1",
              (width, height, colours, bits, ident) == (32, 32, 16, 4, 1))
        image = data_of(RT_ICON)
        hsize, w, h, planes, bits = struct.unpack_from("<IiiHH", image)
        check(f"icon image is 32x32 at 4 bits (got {w}x{h // 2} at {bits})", (hsize, w, h, planes, bits) == (40, 32, 64, 1, 4))
        palette, xor, mask = 16 * 4, 32 * 16, 32 * 4
        check("icon image holds its palette, pixels and mask", len(image) == hsize + palette + xor + mask)

    # Version block: the fixed part's numbers are the version strings'.
    expected = read_version_strings(version_strings)
    if hasattr(pe, "VS_FIXEDFILEINFO"):
        f = pe.VS_FIXEDFILEINFO[0]
        for key, ms, ls in ((b"FileVersion", f.FileVersionMS, f.FileVersionLS),
                            (b"ProductVersion", f.ProductVersionMS, f.ProductVersionLS)):
            want = next((value.decode() for k, value, _ in expected if k == key), "?")
            got = f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"
            check(f"fixed {key.decode()} {want} (got {got})", got == want)
        check("flags mask 0x3F, flags 0", (f.FileFlagsMask, f.FileFlags) == (0x3F, 0))
        check("OS 4, type 1 (application), subtype 0", (f.FileOS, f.FileType, f.FileSubtype) == (4, 1, 0))
        check("file date 0", (f.FileDateMS, f.FileDateLS) == (0, 0))
    else:
        check("has a version block", False)
    tables, translations = [], []
    for info in getattr(pe, "FileInfo", [[]])[0]:
        if info.Key == b"StringFileInfo":
            tables = [(t.LangID, list(t.entries.items())) for t in info.StringTable]
        if info.Key == b"VarFileInfo":
            translations = [v.entry for v in info.Var]
    check(f"one string table keyed 041904E3 (got {[k for k, _ in tables]})",
          [k.upper() for k, _ in tables] == [b"041904E3"])
    check(f"{version_strings} holds ten keys", len(expected) == 10)
    if tables:
        entries = tables[0][1]
        check(f"the ten keys in order (got {[k for k, _ in entries]})", [k for k, _ in entries] == [k for k, _, _ in expected])
        for (key, want, exact), (_, got) in zip(expected, entries):
            if exact:
                check(f"{key} is {want} (got {got})", got == want)
            else:
                check(f"{key} holds {want} (got {got})", want in got)
    check(f"one translation 0x0419/0x04E3 (got {translations})", translations == [{b"Translation": "0x0419 0x04e3"}])

    return summary()


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit("usage: check_module.py Adler32.dll version-strings.txt Adler32.dbg OBJDUMP")
    sys.exit(main(*sys.argv[1:]))
