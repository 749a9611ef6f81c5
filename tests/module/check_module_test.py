#!/usr/bin/python3
"""check_module.py judged: run on the built files it passes; run on copies
with one fault planted each, it fails, naming that fault.

    /usr/bin/python3 tests/module/check_module_test.py module-contract.json \\
        Adler32.dll SYMBOLS Adler32.map OBJDUMP CXXFILT

Each bad input is made from the built files of either toolchain: a linker
map (in that linker's form) with a member the contract does not allow (for
ld's: first, last, on a line of its own or with its reference on the same
line; for lld-link's: among the publics and among the static symbols), a
member the contract allows but of another archive, a map line that reads as
nothing; a header checksum off by one; the symbols of another build (for
lld: a PDB with another GUID, a CodeView record that names a path; for ld:
a debug image whose import section is writable or whose checksum is off);
and a stand-in objdump whose listing holds a cmov in a plain function or a
call before an export's realignment.
"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

import pefile

from module_file import DEBUG_CODEVIEW, IAT_DIRECTORY, SECTION_WRITE, codeview_record
import check_module

CHECK = check_module.__file__
CONTRACT, DLL, SYMBOLS, MAP, OBJDUMP, CXXFILT = sys.argv[1:7] if len(sys.argv) == 7 else (None,) * 6
HEADING = "Archive member included to satisfy reference by file (symbol)\n\n"
REFERENCE = "                              CMakeFiles/AdlerCore.dir/src/CryptoAPI.cpp.obj (___udivdi3)\n"
LIBGCC = "/usr/lib/gcc/i686-w64-mingw32/12-posix/libgcc.a"
PUBLICS = "Publics by Value              Rva+Base               Lib:Object\n\n"
STATICS = " Static symbols\n\n"

# A stand-in objdump: the real one's listing of the function that starts at
# START with one line put in after its first line (INSERTED), or without the
# lines that hold DROPPED.
STAND_IN = r'''#!/usr/bin/python3
import subprocess, sys
listing = subprocess.run([OBJDUMP] + sys.argv[1:], capture_output=True, text=True, check=True).stdout
lines = listing.splitlines()
if f"--start-address={START:#x}" in sys.argv:
    at = lines.index(next(line for line in lines if line.endswith(">:")))
    if INSERTED:
        lines.insert(at + 1, INSERTED)
    lines = [line for line in lines if not DROPPED or DROPPED not in line]
print("\n".join(lines))
'''


def read(path, mode="r"):
    with open(path, mode) as file:
        return file.read()


def write(path, data):
    with open(path, "wb" if isinstance(data, bytes) else "w") as file:
        file.write(data)


def with_pe(path, change, data=None):
    """The image at path (or the image data) with change applied to its
    pefile form."""
    pe = pefile.PE(data=data) if data is not None else pefile.PE(path)
    change(pe)
    return bytes(pe.write())


def off_by_one(pe):
    pe.OPTIONAL_HEADER.CheckSum += 1


def imports_writable(pe):
    section = pe.get_section_by_rva(pe.OPTIONAL_HEADER.DATA_DIRECTORY[IAT_DIRECTORY].VirtualAddress)
    section.Characteristics |= SECTION_WRITE
    fix_checksum(pe)


def path_in_record(path):
    """The DLL with its CodeView record's PDB name made a build machine's
    path of the same length, as a link without /pdbaltpath writes one, and
    its checksum made right again."""
    pe = pefile.PE(path)
    entry = next(e for e in pe.DIRECTORY_ENTRY_DEBUG if e.struct.Type == DEBUG_CODEVIEW)
    at = pe.get_offset_from_rva(entry.struct.AddressOfRawData + 24)
    data = bytearray(pe.__data__)
    data[at:at + 11] = b"C:\\b\\" + data[at:at + 7]
    return with_pe(None, fix_checksum, data=bytes(data))


def fix_checksum(pe):
    pe.OPTIONAL_HEADER.CheckSum = pe.generate_checksum()


def other_guid(pdb):
    """The PDB with one byte of the GUID in its info stream changed, found
    by the GUID's bytes, which only the info stream and the DBI stream's
    header hold."""
    guid = codeview_record(pefile.PE(DLL))[0]
    at = pdb.index(guid)
    return pdb[:at] + bytes([pdb[at] ^ 1]) + pdb[at + 1:]


BUILD = {}
if CONTRACT:
    with open(CONTRACT, encoding="utf-8") as contract_file:
        BUILD = json.load(contract_file)["build"]


def function_start(name):
    """Where the function starts that the check names so (its C++ name, or
    a name of the map's), as the check reads the map."""
    pe = pefile.PE(DLL)
    functions = check_module.functions_of(pe, read(MAP), BUILD["map"])
    cpp = check_module.cpp_names([n for names, _, _ in functions for n in names], CXXFILT)
    return next(start for names, start, _ in functions if name in names or check_module.function_name(names, cpp) == name)


class CheckModule(unittest.TestCase):
    def run_check(self, dll=None, symbols=None, map_text=None, objdump=None):
        with tempfile.TemporaryDirectory() as folder:
            paths = []
            for name, data, built in (("Adler32.dll", dll, DLL), (os.path.basename(SYMBOLS), symbols, SYMBOLS),
                                      ("Adler32.map", map_text, MAP)):
                if data is None:
                    paths.append(built)
                else:
                    paths.append(os.path.join(folder, name))
                    write(paths[-1], data)
            tool = OBJDUMP
            if objdump is not None:
                function, inserted, dropped = (objdump + ("",))[:3]
                tool = os.path.join(folder, "objdump")
                write(tool, STAND_IN.replace("OBJDUMP", repr(OBJDUMP)).replace("START", repr(function_start(function)))
                      .replace("INSERTED", repr(inserted)).replace("DROPPED", repr(dropped)))
                os.chmod(tool, 0o755)
            run = subprocess.run([sys.executable, CHECK, CONTRACT] + paths + [tool, CXXFILT], capture_output=True,
                                 text=True)
            return run.returncode, run.stdout + run.stderr

    def assert_fails(self, wanted, **inputs):
        status, output = self.run_check(**inputs)
        self.assertEqual(status, 1, output)
        self.assertTrue(any(line.startswith("FAIL: ") and wanted in line for line in output.splitlines()),
                        f"no FAIL line holds {wanted!r}:\n{output}")

    def test_the_built_files_pass(self):
        status, output = self.run_check()
        self.assertEqual(status, 0, output)
        self.assertIn(" passed, 0 failed", output)

    @unittest.skipUnless(BUILD.get("map") == "ld", "an ld map")
    def test_an_ld_map_member_the_contract_does_not_allow(self):
        built = read(MAP)
        member = f"{LIBGCC}(_udivdi3.o)\n{REFERENCE}"
        cases = {
            "listed first": built.replace(HEADING, HEADING + member),
            "listed last": built.replace("\nDiscarded input sections", "\n" + member + "\nDiscarded input sections"),
            "with its reference on its line": built.replace(HEADING, HEADING + "a.a(g.o)    x.obj (_g)\n"),
        }
        for name, text in cases.items():
            with self.subTest(name):
                wanted = "the link took a.a(g.o)" if "its line" in name else "the link took libgcc.a(_udivdi3.o)"
                self.assert_fails(wanted, map_text=text)

    @unittest.skipUnless(BUILD.get("map") == "ld", "an ld map")
    def test_an_allowed_member_of_another_archive_in_an_ld_map(self):
        for archive, member in (("/usr/lib/libother.a", "_chkstk_ms.o"), ("/usr/lib/libuser32.a", "libuser32s00001.o")):
            with self.subTest(archive):
                text = read(MAP).replace(HEADING, f"{HEADING}{archive}({member})\n{REFERENCE}")
                self.assert_fails(f"the link took {os.path.basename(archive)}({member})", map_text=text)

    @unittest.skipUnless(BUILD.get("map") == "ld", "an ld map")
    def test_an_ld_map_line_that_reads_as_nothing(self):
        for line in ("libgcc.a _udivdi3.o\n", "    libgcc.a(_udivdi3.o)\n"):
            with self.subTest(line):
                text = read(MAP).replace(HEADING, HEADING + line)
                self.assert_fails("the linker map can be read (line 3", map_text=text)

    @unittest.skipUnless(BUILD.get("map") == "lld-link", "an lld-link map")
    def test_an_lld_map_member_the_contract_does_not_allow(self):
        symbol = " 0001:00000100       ___udivdi3                 000000006c5c1100     {}\n"
        cases = {
            "among the publics, of libgcc": (PUBLICS, "libgcc:_udivdi3.o", "the link took libgcc.a(_udivdi3.o)"),
            "among the statics, of libgcc": (STATICS, "libgcc:_udivdi3.o", "the link took libgcc.a(_udivdi3.o)"),
            "the allowed member of another archive": (PUBLICS, "libother:_chkstk.o", "the link took libother.a(_chkstk.o)"),
            "an import stub of another DLL": (PUBLICS, "libuser32:libuser32s00001.o",
                                              "the link took libuser32.a(libuser32s00001.o)"),
        }
        built = read(MAP)
        self.assertIn(PUBLICS, built)
        self.assertIn(STATICS, built)
        for name, (heading, member, wanted) in cases.items():
            with self.subTest(name):
                self.assert_fails(wanted, map_text=built.replace(heading, heading + symbol.format(member)))

    @unittest.skipUnless(BUILD.get("map") == "lld-link", "an lld-link map")
    def test_an_lld_map_line_that_reads_as_nothing(self):
        for line in (" 0001:00000100       ___udivdi3\n", "libgcc:_udivdi3.o\n"):
            with self.subTest(line):
                text = read(MAP).replace(PUBLICS, PUBLICS + line)
                self.assert_fails("the linker map can be read (line", map_text=text)

    def test_a_header_checksum_off_by_one(self):
        self.assert_fails("header checksum is the file's", dll=with_pe(DLL, off_by_one))

    @unittest.skipUnless(BUILD.get("symbols") == "dwarf", "a DWARF debug image")
    def test_a_debug_image_of_another_link(self):
        import_section = BUILD.get("import_section", "").encode()
        self.assert_fails("debug image's header checksum is its own", symbols=with_pe(SYMBOLS, off_by_one))
        self.assert_fails(f"debug image holds {import_section} unchanged", symbols=with_pe(SYMBOLS, imports_writable))

    @unittest.skipUnless(BUILD.get("symbols") == "pdb", "a PDB")
    def test_the_pdb_of_another_build(self):
        self.assert_fails("the PDB's GUID and age are the CodeView record's", symbols=other_guid(read(SYMBOLS, "rb")))
        self.assert_fails(f"{os.path.basename(SYMBOLS)} can be read (no MSF 7.0", symbols=read(SYMBOLS, "rb")[1:])

    @unittest.skipUnless(BUILD.get("symbols") == "pdb", "a PDB")
    def test_a_codeview_record_that_names_a_path(self):
        self.assert_fails("the CodeView record names Adler32.pdb and no path (got 'C:\\\\b\\\\Adler32')",
                          dll=path_in_record(DLL))

    def test_a_listing_with_a_cmov_in_a_plain_function(self):
        self.assert_fails("{'TextLength': ['cmove']}",
                          objdump=("TextLength", "6c5c11f4:\t0f 44 c1             \tcmove  %ecx,%eax"))

    @unittest.skipUnless(BUILD.get("map") == "ld", "an ld map")
    def test_a_function_that_an_ld_map_names_by_its_section_only(self):
        # As a function of internal linkage is mapped: no symbol line, only
        # its input section. Its code is still held to the baseline as its
        # own, not as the end of the function before it.
        built = read(MAP)
        lines = [l for l in built.splitlines() if l.startswith(" " * 8) and l.split()]
        cpp = check_module.cpp_names([l.split()[-1] for l in lines], CXXFILT)
        symbol = next(symbol for symbol, name in cpp.items() if name == "TextLength")
        line = next(l for l in lines if l.split()[-1] == symbol)
        # ld names the section by the symbol without its leading underscore.
        section = ".text$" + symbol[1:]
        self.assert_fails(f"{{'{section}': ['cmove']}}", map_text=built.replace(line + "\n", ""),
                          objdump=(section, "6c5c11f4:\t0f 44 c1             \tcmove  %ecx,%eax"))

    def test_a_vector_routine_with_an_avx512vl_form(self):
        # The choice does not ask for AVX512VL: the same instruction on ymm
        # registers, EVEX-encoded, is beyond the routine's set.
        self.assert_fails("Adler32UpdateAvx512Vnni uses only AVX512VNNI",
                          objdump=("Adler32UpdateAvx512Vnni",
                                   "6c5c11f4:\t62 f2 6d 28 50 d9       \tvpdpbusd %ymm1,%ymm2,%ymm3"))

    def test_a_vector_routine_that_returns_without_vzeroupper(self):
        for name in ("Adler32UpdateAvx2", "Adler32UpdateAvx512Vnni"):
            with self.subTest(name):
                self.assert_fails(f"{name} uses ymm or zmm registers and runs vzeroupper before it returns",
                                  objdump=(name, "", "vzeroupper"))

    def test_a_listing_with_a_call_before_an_export_realigns(self):
        self.assert_fails("Init realigns the stack before anything else",
                          objdump=("Init", "6c5c11a0:\te8 5b fe ff ff       \tcall   6c5c1000"))


if __name__ == "__main__":
    if CONTRACT is None:
        sys.exit("usage: check_module_test.py module-contract.json Adler32.dll SYMBOLS Adler32.map OBJDUMP CXXFILT")
    unittest.main(argv=sys.argv[:1], verbosity=2)
