#!/usr/bin/python3
"""check_module.py judged: run on the built files it passes; run on copies
with one fault planted each, it fails, naming that fault.

    /usr/bin/python3 tests/module/check_module_test.py module-contract.json \\
        Adler32.dll Adler32.dbg Adler32.map OBJDUMP

Each bad input is made from the built files: a linker map with a member
the contract does not allow (first, last, from another archive, on a line
of its own or with its reference on the same line), a map line that reads
as nothing; a header checksum off by one in the DLL and in the debug image;
a debug image whose .idata is writable; and a stand-in objdump whose
listing holds a cmov in a plain function or a call before an export's
realignment.
"""
import os
import subprocess
import sys
import tempfile
import unittest

import pefile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake"))
from module_file import SECTION_WRITE  # noqa: E402
HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "check_module.py")
CONTRACT, DLL, DEBUG, MAP, OBJDUMP = sys.argv[1:6] if len(sys.argv) == 6 else (None,) * 5
HEADING = "Archive member included to satisfy reference by file (symbol)\n\n"
REFERENCE = "                              CMakeFiles/AdlerCore.dir/src/CryptoAPI.cpp.obj (___udivdi3)\n"
LIBGCC = "/usr/lib/gcc/i686-w64-mingw32/12-posix/libgcc.a"

# A stand-in objdump: the real one's listing with one line put in, after the
# first line of the named function's listing.
STAND_IN = r'''#!/usr/bin/python3
import subprocess, sys
listing = subprocess.run([OBJDUMP] + sys.argv[1:], capture_output=True, text=True, check=True).stdout
lines = listing.splitlines()
at = lines.index(next(line for line in lines if line.endswith("<" + FUNCTION + ">:")))
lines.insert(at + 1, INSERTED)
print("\n".join(lines))
'''


def read(path, mode="r"):
    with open(path, mode) as file:
        return file.read()


def write(path, data):
    with open(path, "wb" if isinstance(data, bytes) else "w") as file:
        file.write(data)


def with_pe(path, change):
    """The image at path with change applied to its pefile form."""
    pe = pefile.PE(path)
    change(pe)
    return bytes(pe.write())


def off_by_one(pe):
    pe.OPTIONAL_HEADER.CheckSum += 1


def idata_writable(pe):
    section = next(s for s in pe.sections if s.Name.rstrip(b"\0") == b".idata")
    section.Characteristics |= SECTION_WRITE
    pe.OPTIONAL_HEADER.CheckSum = pe.generate_checksum()


class CheckModule(unittest.TestCase):
    def run_check(self, dll=None, debug=None, map_text=None, objdump=None):
        with tempfile.TemporaryDirectory() as folder:
            paths = []
            for name, data, built in (("Adler32.dll", dll, DLL), ("Adler32.dbg", debug, DEBUG),
                                      ("Adler32.map", map_text, MAP)):
                if data is None:
                    paths.append(built)
                else:
                    paths.append(os.path.join(folder, name))
                    write(paths[-1], data)
            tool = OBJDUMP
            if objdump is not None:
                function, inserted = objdump
                tool = os.path.join(folder, "objdump")
                write(tool, STAND_IN.replace("OBJDUMP", repr(OBJDUMP)).replace("FUNCTION", repr(function))
                      .replace("INSERTED", repr(inserted)))
                os.chmod(tool, 0o755)
            run = subprocess.run([sys.executable, CHECK, CONTRACT] + paths + [tool], capture_output=True, text=True)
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

    def test_a_map_member_the_contract_does_not_allow(self):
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

    def test_an_allowed_member_of_another_archive(self):
        for archive, member in (("/usr/lib/libother.a", "_chkstk_ms.o"), ("/usr/lib/libuser32.a", "libuser32s00001.o")):
            with self.subTest(archive):
                text = read(MAP).replace(HEADING, f"{HEADING}{archive}({member})\n{REFERENCE}")
                self.assert_fails(f"the link took {os.path.basename(archive)}({member})", map_text=text)

    def test_a_map_line_that_reads_as_nothing(self):
        for line in ("libgcc.a _udivdi3.o\n", "    libgcc.a(_udivdi3.o)\n"):
            with self.subTest(line):
                text = read(MAP).replace(HEADING, HEADING + line)
                self.assert_fails("the linker map's archive members can be read (line 3", map_text=text)

    def test_a_header_checksum_off_by_one(self):
        self.assert_fails("header checksum is the file's", dll=with_pe(DLL, off_by_one))
        self.assert_fails("debug image's header checksum is its own", debug=with_pe(DEBUG, off_by_one))

    def test_a_debug_image_with_a_writable_idata(self):
        self.assert_fails("debug image holds b'.idata' unchanged", debug=with_pe(DEBUG, idata_writable))

    def test_a_listing_with_a_cmov_in_a_plain_function(self):
        self.assert_fails("{'__Z10TextLengthPKc': ['cmove']}",
                          objdump=("__Z10TextLengthPKc", "6c5c11f4:\t0f 44 c1             \tcmove  %ecx,%eax"))

    def test_a_listing_with_a_call_before_an_export_realigns(self):
        self.assert_fails("_Init@8 realigns the stack before anything else",
                          objdump=("_Init@8", "6c5c11a0:\te8 5b fe ff ff       \tcall   6c5c1000"))


if __name__ == "__main__":
    if CONTRACT is None:
        sys.exit("usage: check_module_test.py module-contract.json Adler32.dll Adler32.dbg Adler32.map OBJDUMP")
    unittest.main(argv=sys.argv[:1], verbosity=2)
