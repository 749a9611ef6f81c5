#!/usr/bin/python3
"""Static check of the built Adler32.dll, read the way Windows reads it.

    /usr/bin/python3 tests/module/check_module.py build/mingw/Adler32.dll tests/module/version-strings.txt

Prints one line per failed check and "N passed, N failed" at the end; the
exit status is 1 when anything failed.
"""
import struct
import sys

import pefile

RT_ICON, RT_GROUP_ICON, RT_VERSION = 3, 14, 16
RUSSIAN = (0x19, 0x01)  # 0x0419: primary language, sublanguage

FILE_FUNCTIONS = {b"CreateFileA", b"GetFileType", b"GetFileSizeEx", b"SetFilePointerEx", b"ReadFile", b"CloseHandle"}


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


passed = 0
failed = 0


def check(what, ok):
    global passed, failed
    if ok:
        passed += 1
    else:
        failed += 1
        print(f"FAIL: {what}")


def main(path, version_strings):
    pe = pefile.PE(path)
    fh, oh = pe.FILE_HEADER, pe.OPTIONAL_HEADER

    # The file.
    check("machine is i386", fh.Machine == 0x14C)
    check("PE32, not PE32+", oh.Magic == 0x10B)
    check("marked as a DLL", fh.Characteristics & 0x2000 != 0)
    check("has an entry point", oh.AddressOfEntryPoint != 0)
    check("has base relocations", len(getattr(pe, "DIRECTORY_ENTRY_BASERELOC", [])) > 0)
    check("file header time stamp is 0", fh.TimeDateStamp == 0)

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
    check(f"imports only kernel32.dll and msvcrt.dll (got {sorted(imports)})",
          set(imports) == {b"kernel32.dll", b"msvcrt.dll"})
    check("imports the six file functions", FILE_FUNCTIONS <= imports.get(b"kernel32.dll", set()))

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

    # Version block.
    if hasattr(pe, "VS_FIXEDFILEINFO"):
        f = pe.VS_FIXEDFILEINFO[0]
        check("file version 1.0.0.0", (f.FileVersionMS, f.FileVersionLS) == (0x10000, 0))
        check("product version 1.0.0.0", (f.ProductVersionMS, f.ProductVersionLS) == (0x10000, 0))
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
    expected = read_version_strings(version_strings)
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

    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: check_module.py Adler32.dll version-strings.txt")
    sys.exit(main(sys.argv[1], sys.argv[2]))
