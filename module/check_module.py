#!/usr/bin/python3
"""Static check of the built Adler32.dll against the module file's contract,
read the way Windows reads it.

    /usr/bin/python3 module/check_module.py build/mingw/generated/module-contract.json \
        build/mingw/Adler32.dll build/mingw/Adler32.pdb build/mingw/Adler32.map i686-w64-mingw32-objdump \
        i686-w64-mingw32-c++filt

The contract (module/module-contract.json, filled in by the build)
says what the file must be, with the rows of the toolchain that built it.
The symbols are what the build leaves beside the DLL for symbolising crash
addresses: from lld the PDB, which the DLL's CodeView record must name
without a path and match by GUID and age; from ld the unstripped link,
which must hold the shipped file's code and data at the same addresses,
with the same flags. The linker map (ld's or lld-link's form) shows every
archive member the link took, of which only those the contract allows may
be there, and where each function of the DLL starts: the DLL's code,
disassembled function by function with the objdump given, shows that no
instruction beyond the contract's processor baseline, and no SSE or AVX
instruction, lies outside the vector routines, and that both exports
realign the stack before they do anything else. The contract names
functions as the C++ code does (Adler32UpdateAvx2, GetHash); the symbols
the toolchain gave them are found in the map, through the c++filt given.

Prints one line per failed check and "N passed, N failed" at the end; the
exit status is 1 when anything failed.
"""
import json
import os
import re
import struct
import subprocess
import sys

import pefile

from checklist import check, summary
from instruction_sets import UPPER_STATE, outside_set, parse_disassembly, returns_with_upper_state

from module_file import (DEBUG_CODEVIEW, DEBUG_REPRO, IAT_DIRECTORY, RT_GROUP_ICON, RT_ICON, RT_VERSION,  # noqa: E402
                         SECTION_CODE, SECTION_EXECUTE, SECTION_WRITE, TLS_DIRECTORY, codeview_record, number,
                         pdb_identity, version_strings)

def load_contract(path):
    with open(path, encoding="utf-8") as file:
        return json.load(file)


def section_name(section):
    return section.Name.rstrip(b"\0")


def disassembly(objdump, image, functions):
    """[(names, [(raw bytes, mnemonic, operands)])] of the image's code,
    each function (functions: [(names, start, end)], addresses as loaded)
    disassembled apart, from its start to the next one's, so that the
    decoding starts afresh at each."""
    listing = []
    for names, start, end in functions:
        text = subprocess.run([objdump, "-d", "-z", "--insn-width=16", f"--start-address={start:#x}",
                               f"--stop-address={end:#x}", image], capture_output=True, text=True, check=True).stdout
        listing.append((names, [i for part in parse_disassembly(text).values() for i in part]))
    return listing


LLD_SYMBOL = re.compile(r"\s*([0-9a-f]{4}):([0-9a-f]{8})\s+(\S+)\s+([0-9a-f]{16})\s+(\S+)")
LLD_HEADINGS = ("Publics by Value", "Static symbols")


def lld_symbols(map_text):
    """[(address, symbol, library or "", object)] of every symbol line of an
    lld-link map (/map): its publics and its static symbols. Raises
    ValueError on a line of those lists that reads as no symbol."""
    symbols, listing = [], False
    for line_number, line in enumerate(map_text.splitlines(), 1):
        if any(heading in line for heading in LLD_HEADINGS):
            listing = True
            continue
        if not line.strip() or line.lstrip().startswith("entry point at"):
            continue
        if listing:
            found = LLD_SYMBOL.fullmatch(line)
            if not found:
                raise ValueError(f"line {line_number} is no symbol: {line.strip()!r}")
            library, _, member = found.group(5).rpartition(":")
            symbols.append((int(found.group(4), 16), found.group(3), library, member))
    return symbols


LD_INPUT_SECTION = re.compile(r" (\.text\S*)(\s+0x([0-9a-f]+)\s+0x[0-9a-f]+\s+\S.*)?")
LD_PLACE = re.compile(r"\s+0x([0-9a-f]+)\s+0x[0-9a-f]+\s+\S.*")


def ld_text_symbols(map_text):
    """[(address, name)] of what an ld map places in .text: the symbols of
    the objects and those the linker script sets there, and each input
    section, by its name (.text$NAME), so that a function that has no
    global symbol, which the map does not list, still starts where its
    section does."""
    symbols, inside, section = [], False, None
    for line in map_text.splitlines():
        if re.match(r"\S", line):
            inside = line.startswith(".text ")
            continue
        if not inside:
            continue
        if section is not None:
            # The place of a section whose long name had a line of its own.
            place = LD_PLACE.fullmatch(line)
            if place:
                symbols.append((int(place.group(1), 16), section))
            section = None
            continue
        input_section = LD_INPUT_SECTION.fullmatch(line)
        if input_section:
            if input_section.group(2):
                symbols.append((int(input_section.group(3), 16), input_section.group(1)))
            else:
                section = input_section.group(1)
            continue
        found = re.fullmatch(r"\s+0x([0-9a-f]+)\s+([^\s()]+)( = \.)?", line)
        if found:
            symbols.append((int(found.group(1), 16), found.group(2)))
    return symbols


def functions_of(pe, map_text, form):
    """[(names, start, end)] of the DLL's code, addresses as loaded: each
    place in .text that the map names starts a function, which ends where
    the next one starts, the last one where .text's contents end."""
    text = next(s for s in pe.sections if section_name(s) == b".text")
    base = pe.OPTIONAL_HEADER.ImageBase
    start, end = base + text.VirtualAddress, base + text.VirtualAddress + text.Misc_VirtualSize
    if form == "lld-link":
        # A section's name among the static symbols names the place of a
        # symbol already listed; ".text" is no function's name.
        symbols = [(address, name) for address, name, _, _ in lld_symbols(map_text) if not name.startswith(".")]
    else:
        symbols = ld_text_symbols(map_text)
    places = {}
    for address, name in symbols:
        if start <= address < end:
            places.setdefault(address, []).append(name)
    addresses = sorted(places)
    return [(places[a], a, b) for a, b in zip(addresses, addresses[1:] + [end])]


def own_sets(processor):
    """{C++ name: instruction set} of the functions with an instruction set
    of their own: the vector routines and the function that asks the processor itself."""
    own = {name: routine["isa"] for name, routine in processor["vector_routines"].items()}
    own[processor["processor_questions"]["name"]] = processor["processor_questions"]["isa"]
    return own


def cpp_names(symbols, cxxfilt):
    """{symbol: the name of its function as the C++ code names it}: a
    mangled symbol's name without its parameters, as c++filt gives it; a
    stdcall export's (_Init@8) without the underscore and the size of its
    arguments. Other symbols are not named."""
    listed = sorted(set(symbols))
    plain = subprocess.run([cxxfilt], input="\n".join(listed) + "\n", capture_output=True, text=True,
                           check=True).stdout.splitlines()
    names = {}
    for symbol, demangled in zip(listed, plain):
        stdcall = re.fullmatch(r"_(\w+)@\d+", symbol)
        if stdcall:
            names[symbol] = stdcall.group(1)
        elif demangled != symbol:
            names[symbol] = demangled.replace("(anonymous namespace)", "{anonymous}").split("(")[0]
    return names


def function_name(names, cpp):
    """A function's name: the C++ name of one of its symbols, where one
    has one, or else the last of its names."""
    return next((cpp[n] for n in names if n in cpp), names[-1])


def instruction_sets(listing, processor, cpp):
    """{function: [mnemonic]} of every instruction outside the set of the
    function it is in: the own sets of the functions that have one, and the
    baseline for every other function, each named by function_name."""
    own = own_sets(processor)
    found = {}
    for names, instructions in listing:
        name = function_name(names, cpp)
        beyond = outside_set(instructions, own.get(name, processor["baseline"]))
        if beyond:
            found[name] = beyond
    return found


def realigns_stack(instructions):
    """Whether the function rounds %esp down to 16 bytes or more before its
    first call, jump or return: 32-bit Windows callers promise only 4."""
    for _, mnemonic, operands in instructions:
        if mnemonic.startswith(("call", "j", "ret")):
            return False
        aligned = re.fullmatch(r"\$0x(fffffff0|ffffffe0|ffffffc0),%esp", operands)
        if mnemonic in ("and", "andl") and aligned:
            return True
    return False


MAP_HEADING = "Archive member included to satisfy reference by file (symbol)"
# The headings that may follow that section in an ld map.
MAP_HEADINGS = ("Discarded input sections", "Allocating common symbols", "Memory Configuration",
                "Merging program properties", "As-needed library included", "Linker script and memory map")


def archive_members(map_text, form):
    """[(archive file name, member)] that the linker map says the link took.
    lld-link names a symbol's member with its archive ("libgcc:_chkstk.o"),
    without the archive's ".a"."""
    if form == "lld-link":
        return sorted({(f"{library}.a", member) for _, _, library, member in lld_symbols(map_text) if library})
    return ld_archive_members(map_text)


def ld_archive_members(map_text):
    """[(archive file name, member)] that the linker map says were pulled
    in, each with the file that referenced it on the next line, or on the
    same one when the member's name is short. Raises ValueError on any line
    of that section that reads as neither, so that no member goes
    unchecked."""
    lines = map_text.splitlines()
    if MAP_HEADING not in lines:
        return []
    members = []
    for line_number, line in enumerate(lines[lines.index(MAP_HEADING) + 1:], lines.index(MAP_HEADING) + 2):
        if not line.strip():
            continue
        if line.startswith(MAP_HEADINGS):
            break
        if line[0].isspace():
            if not re.fullmatch(r"\s+\S.* \(\S+\)", line):
                raise ValueError(f"line {line_number} is no reference: {line.strip()!r}")
            continue
        found = re.fullmatch(r"(\S+)\(([^()\s]+)\)(\s+\S.* \(\S+\))?", line)
        if not found:
            raise ValueError(f"line {line_number} is no archive member: {line.strip()!r}")
        members.append((os.path.basename(found.group(1)), found.group(2)))
    return members


def header_checksum_right(pe):
    return pe.OPTIONAL_HEADER.CheckSum == pe.generate_checksum()


def debug_image_checks(pe, debug_image):
    """ld's symbols: the same link unstripped, with the same code and data
    at the same addresses and flags."""
    debug = pefile.PE(debug_image)
    check("debug image has the same entry point",
          debug.OPTIONAL_HEADER.AddressOfEntryPoint == pe.OPTIONAL_HEADER.AddressOfEntryPoint)
    check(f"debug image's header checksum is its own (got {debug.OPTIONAL_HEADER.CheckSum:#x}, "
          f"computed {debug.generate_checksum():#x})", header_checksum_right(debug))
    loaded = {section_name(s): (s.VirtualAddress, s.Misc_VirtualSize, s.Characteristics, s.get_data())
              for s in debug.sections}
    for s in pe.sections:
        name = section_name(s)
        check(f"debug image holds {name} unchanged at the same address with the same flags",
              loaded.get(name) == (s.VirtualAddress, s.Misc_VirtualSize, s.Characteristics, s.get_data()))
    check("debug image has a symbol table", debug.FILE_HEADER.NumberOfSymbols > 0)
    check("the DLL has no debug directory", not getattr(pe, "DIRECTORY_ENTRY_DEBUG", []))


def pdb_checks(pe, pdb_path):
    """lld's symbols: the PDB that the DLL's CodeView record names, by name
    alone (no build machine's path), and matches by GUID and age."""
    kinds = sorted(entry.struct.Type for entry in getattr(pe, "DIRECTORY_ENTRY_DEBUG", []))
    check(f"the debug directory holds a CodeView record and the reproducible build's mark (got types {kinds})",
          kinds == sorted([DEBUG_CODEVIEW, DEBUG_REPRO]))
    record = codeview_record(pe)
    check(f"the CodeView record names {os.path.basename(pdb_path)} and no path (got {record and record[2]!r})",
          record is not None and record[2] == os.path.basename(pdb_path))
    stamps = {entry.struct.TimeDateStamp for entry in getattr(pe, "DIRECTORY_ENTRY_DEBUG", [])}
    check(f"the debug entries carry the file's time stamp (got {sorted(stamps)})",
          stamps == {pe.FILE_HEADER.TimeDateStamp})
    with open(pdb_path, "rb") as file:
        data = file.read()
    try:
        identity = pdb_identity(data)
    except ValueError as error:
        check(f"{pdb_path} can be read ({error})", False)
        return
    check(f"the PDB's GUID and age are the CodeView record's (PDB {identity[0].hex()} age {identity[1]}, "
          f"record {record and record[0].hex()} age {record and record[1]})",
          record is not None and identity == record[:2])


def main(contract_path, path, symbols, map_path, objdump, cxxfilt):
    contract = load_contract(contract_path)
    build = contract["build"]
    pe = pefile.PE(path)
    fh, oh = pe.FILE_HEADER, pe.OPTIONAL_HEADER
    size = len(pe.__data__)

    # The file.
    check(f"machine is {contract['machine']}", fh.Machine == number(contract["machine"]))
    check("PE32, not PE32+", oh.Magic == 0x10B)
    check("marked as a DLL", fh.Characteristics & 0x2000 != 0)
    check("has an entry point", oh.AddressOfEntryPoint != 0)
    check("has base relocations", len(getattr(pe, "DIRECTORY_ENTRY_BASERELOC", [])) > 0)
    if build["time_stamp"] == "zero":
        check(f"file header time stamp is 0 (got {fh.TimeDateStamp:#x})", fh.TimeDateStamp == 0)
    else:
        check("file header time stamp is a hash of the content, not 0", fh.TimeDateStamp != 0)
    check(f"at most {contract['max_size']} bytes (got {size})", size <= contract["max_size"])
    check(f"DllCharacteristics {contract['dll_characteristics']} exactly (got {oh.DllCharacteristics:#x})",
          oh.DllCharacteristics == number(contract["dll_characteristics"]))
    # The oldest Windows that loads the file: one older than these refuses it.
    for name, major, minor in (("os_version", oh.MajorOperatingSystemVersion, oh.MinorOperatingSystemVersion),
                               ("subsystem_version", oh.MajorSubsystemVersion, oh.MinorSubsystemVersion)):
        check(f"{name} {contract[name]} (got {major}.{minor})", f"{major}.{minor}" == contract[name])
    check(f"header checksum is the file's (got {oh.CheckSum:#x}, computed {pe.generate_checksum():#x})",
          header_checksum_right(pe))
    check("no COFF symbol table", fh.PointerToSymbolTable == 0 and fh.NumberOfSymbols == 0)
    tls = oh.DATA_DIRECTORY[TLS_DIRECTORY]
    check("no TLS directory", tls.VirtualAddress == 0 and tls.Size == 0)

    # Sections, with their flags exactly: none of them writable.
    got = [(section_name(s).decode(), f"{s.Characteristics:#010x}") for s in pe.sections]
    want = [(s["name"], f"{number(s['flags']):#010x}") for s in build["sections"]]
    check(f"sections and flags are {want} (got {got})", got == want)
    for s in pe.sections:
        check(f"{section_name(s)} is not writable (flags {s.Characteristics:#010x})",
              not s.Characteristics & SECTION_WRITE)
    iat = oh.DATA_DIRECTORY[IAT_DIRECTORY]
    iat_section = pe.get_section_by_rva(iat.VirtualAddress) if iat.VirtualAddress else None
    check(f"the IAT directory is present, in {build['import_section']} (got {iat.VirtualAddress:#x}, {iat.Size} bytes)",
          iat.Size > 0 and iat_section is not None and section_name(iat_section) == build["import_section"].encode())

    # The entry point is the module's own, which does nothing but succeed.
    entry = pe.get_section_by_rva(oh.AddressOfEntryPoint)
    code = bytes.fromhex(contract["entry_point"]["code"])
    check("the entry point is in .text", entry is not None and section_name(entry) == b".text")
    check(f"the entry point {contract['entry_point']['does']}", pe.get_data(oh.AddressOfEntryPoint, len(code)) == code)

    # The symbols beside the DLL.
    if build["symbols"] == "pdb":
        pdb_checks(pe, symbols)
    else:
        debug_image_checks(pe, symbols)

    # What the link took from archives: the imports' own stubs and the
    # libgcc members the contract names, nothing else.
    import_libraries = set(contract["link_may_take"]["import_libraries"].values())
    with open(map_path, encoding="utf-8", errors="replace") as file:
        map_text = file.read()
    try:
        members = archive_members(map_text, build["map"])
        functions = functions_of(pe, map_text, build["map"])
    except ValueError as error:
        check(f"the linker map can be read ({error})", False)
        members, functions = [], []
    check(f"the linker map lists the archive members it took (found {len(members)})", len(members) > 0)
    for archive, member in members:
        check(f"the link took {archive}({member}), which the contract does not allow",
              archive in import_libraries or (archive == "libgcc.a" and member in build["libgcc.a"]))

    # Instruction sets: each vector routine within its own, everything else
    # within the baseline processor's, by allow-lists.
    processor = contract["processor"]
    # What the linker may put among the code that is no code (ld's empty
    # constructor lists) is not disassembled; it is held to its bytes.
    code = [f for f in functions if not set(f[0]) & set(build["data_in_code"])]
    listing = disassembly(objdump, path, code)
    cpp = cpp_names([name for names, _ in listing for name in names], cxxfilt)
    by_name = {function_name(names, cpp): instructions for names, instructions in listing}
    check(f"the linker map places functions in .text (found {len(functions)})", len(functions) > 0)
    own = own_sets(processor)
    for name, isa in own.items():
        instructions = by_name.get(name, [])
        check(f"{name} is in the module (the map names it)", instructions)
        check(f"{name} uses {isa} instructions", any(outside_set([i], processor["baseline"]) for i in instructions))
    beyond = instruction_sets(listing, processor, cpp)
    outside = {f: m for f, m in beyond.items() if f not in own}
    check(f"every instruction outside the vector routines and the processor's questions is one the {processor['baseline']} has "
          f"(found {outside})", not outside)
    for name, isa in own.items():
        check(f"{name} uses only {isa} and the {processor['baseline']} (found {beyond.get(name)})", name not in beyond)
    # Every function that uses the ymm or zmm registers clears their upper
    # parts before it returns.
    for names, instructions in listing:
        if any(UPPER_STATE.search(o) for _, _, o in instructions):
            check(f"{function_name(names, cpp)} uses ymm or zmm registers and runs vzeroupper before it returns",
                  not returns_with_upper_state(instructions))
    base = oh.ImageBase
    # GNU ld 2.40 (Debian 12's) writes the lists among the code, 2.44
    # (Debian 13's) into .rdata: where one stands among the code, it holds
    # its bytes and nothing else.
    for symbol, code in build["data_in_code"].items():
        place = next(((start, end) for names, start, end in functions if symbol in names), None)
        if place is None:
            continue
        found = pe.get_data(place[0] - base, place[1] - place[0])
        check(f"{symbol} among the code holds {code} and nothing else (got {found.hex()})", found.hex() == code)

    # The exports realign the stack on entry.
    if contract["exports_realign_stack"]:
        for export in contract["exports"]:
            name = export["name"]
            check(f"{name} is in the DLL's disassembly (the map names it)", name in by_name)
            check(f"{name} realigns the stack before anything else", realigns_stack(by_name.get(name, [])))

    # Exports.
    exp = pe.DIRECTORY_ENTRY_EXPORT
    wanted = sorted((e["ordinal"], e["name"].encode()) for e in contract["exports"])
    check(f"export module name is {contract['file_name']}",
          pe.get_string_at_rva(exp.struct.Name) == contract["file_name"].encode())
    check("ordinal base 1", exp.struct.Base == 1)
    check(f"{len(wanted)} functions", exp.struct.NumberOfFunctions == len(wanted))
    check(f"{len(wanted)} names", exp.struct.NumberOfNames == len(wanted))
    check("export time stamp 0", exp.struct.TimeDateStamp == 0)
    check("export version 0.0", exp.struct.MajorVersion == 0 and exp.struct.MinorVersion == 0)
    symbols = [(s.ordinal, s.name) for s in exp.symbols]
    check(f"exports are {wanted} (got {symbols})", sorted(symbols) == wanted)
    names = [pe.get_string_at_rva(pe.get_dword_at_rva(exp.struct.AddressOfNames + 4 * i))
             for i in range(exp.struct.NumberOfNames)]
    check(f"name table in ascending order (got {names})", names == sorted(name for _, name in wanted))
    for s in exp.symbols:
        section = pe.get_section_by_rva(s.address)
        check(f"{s.name} is code, not data or a forwarder",
              s.forwarder is None and section is not None and section.Characteristics & SECTION_EXECUTE != 0
              and section.Characteristics & SECTION_CODE != 0)

    # Imports.
    imports = {e.dll.lower(): {i.name for i in e.imports} for e in pe.DIRECTORY_ENTRY_IMPORT}
    want_imports = {dll.lower().encode(): {f.encode() for f in functions}
                    for dll, functions in contract["imports"].items()}
    check(f"imports {sorted(want_imports)} only (got {sorted(imports)})", set(imports) == set(want_imports))
    for dll, functions in want_imports.items():
        got = imports.get(dll, set())
        check(f"imports exactly the functions the code calls from {dll} (missing {sorted(functions - got)}, "
              f"extra {sorted(got - functions)})", got == functions)

    # Resource tree: types, names, ids, languages.
    language = number(contract["language"])
    lang = [(language & 0x3FF, language >> 10)]
    icon = contract["icon"]
    tree = {}
    for rtype in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for entry in rtype.directory.entries:
            key = str(entry.name) if entry.name is not None else entry.id
            tree.setdefault(rtype.id, {})[key] = [(l.data.lang, l.data.sublang) for l in entry.directory.entries]
    check(f"resource types are icon, icon group, version (got {sorted(tree)})",
          sorted(tree) == [RT_ICON, RT_GROUP_ICON, RT_VERSION])
    check(f"icon group {icon['group']} in {contract['language']} (got {tree.get(RT_GROUP_ICON)})",
          tree.get(RT_GROUP_ICON) == {icon["group"]: lang})
    check(f"icon {icon['id']} in {contract['language']} (got {tree.get(RT_ICON)})",
          tree.get(RT_ICON) == {icon["id"]: lang})
    check(f"version block 1 in {contract['language']} (got {tree.get(RT_VERSION)})", tree.get(RT_VERSION) == {1: lang})

    # The icon: group entry and image header.
    def data_of(rtype):
        entry = next(t for t in pe.DIRECTORY_ENTRY_RESOURCE.entries if t.id == rtype).directory.entries[0]
        d = entry.directory.entries[0].data.struct
        return pe.get_data(d.OffsetToData, d.Size)

    if RT_GROUP_ICON in tree and RT_ICON in tree:
        group = data_of(RT_GROUP_ICON)
        _, kind, count = struct.unpack_from("<HHH", group)
        width, height, colours, _, planes, bits, size, ident = struct.unpack_from("<BBBBHHIH", group, 6)
        check(f"icon group holds {icon['images']} icon", kind == 1 and count == icon["images"])
        check(f"group entry: {icon['width']}x{icon['height']}, {icon['colours']} colours, {icon['bits']} bits, "
              f"icon {icon['id']}", (width, height, colours, bits, ident) ==
              (icon["width"], icon["height"], icon["colours"], icon["bits"], icon["id"]))
        image = data_of(RT_ICON)
        hsize, w, h, planes, bits = struct.unpack_from("<IiiHH", image)
        check(f"icon image is {icon['width']}x{icon['height']} at {icon['bits']} bits (got {w}x{h // 2} at {bits})",
              (hsize, w, h, planes, bits) == (40, icon["width"], 2 * icon["height"], 1, icon["bits"]))
        row = lambda bits_per_pixel: (icon["width"] * bits_per_pixel + 31) // 32 * 4
        palette, xor, mask = icon["colours"] * 4, row(icon["bits"]) * icon["height"], row(1) * icon["height"]
        check("icon image holds its palette, pixels and mask", len(image) == hsize + palette + xor + mask)

    # Version block: the fixed part's numbers are the contract's version.
    fixed = contract["fixed_version"]
    if hasattr(pe, "VS_FIXEDFILEINFO"):
        f = pe.VS_FIXEDFILEINFO[0]
        for key, ms, ls in (("FileVersion", f.FileVersionMS, f.FileVersionLS),
                            ("ProductVersion", f.ProductVersionMS, f.ProductVersionLS)):
            got = f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"
            check(f"fixed {key} {contract['version']} (got {got})", got == contract["version"])
        want = tuple(number(fixed[k]) for k in ("flags_mask", "flags", "os", "type", "subtype", "date", "date"))
        got = (f.FileFlagsMask, f.FileFlags, f.FileOS, f.FileType, f.FileSubtype, f.FileDateMS, f.FileDateLS)
        check(f"fixed flags mask, flags, OS, type, subtype and date are {want} (got {got})", got == want)
    else:
        check("has a version block", False)
    strings, translations = version_strings(pe), []
    table_keys = []
    for info in getattr(pe, "FileInfo", [[]])[0]:
        if info.Key == b"StringFileInfo":
            table_keys = [t.LangID.upper() for t in info.StringTable]
        if info.Key == b"VarFileInfo":
            translations = [v.entry for v in info.Var]
    code_page = number(contract["code_page"])
    key = f"{language:04X}{code_page:04X}".encode()
    check(f"one string table keyed {key.decode()} (got {table_keys})", table_keys == [key])
    expected = [tuple(pair) for pair in contract["version_strings"]]
    check(f"the keys in order (got {[k for k, _ in strings]})", [k for k, _ in strings] == [k for k, _ in expected])
    for (key, want), (_, got) in zip(expected, strings):
        check(f"{key} is {want!r} (got {got!r})", got == want)
    check(f"one translation {language:#06x}/{code_page:#06x} (got {translations})",
          translations == [{b"Translation": f"{language:#06x} {code_page:#06x}"}])

    return summary()


if __name__ == "__main__":
    if len(sys.argv) != 7:
        sys.exit("usage: check_module.py module-contract.json Adler32.dll SYMBOLS Adler32.map OBJDUMP CXXFILT")
    sys.exit(main(*sys.argv[1:]))
