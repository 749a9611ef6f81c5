#!/usr/bin/python3
"""tools/symbolize judged on the built symbols package, moved to a folder of
its own: offsets inside GetHash and inside the AVX2 routine, as the linker
map places them (the map, not the PDB, is the oracle), must be named so,
with their source files and what was inlined there; the code's first and
last bytes are read, the bytes either side of it refused, an address given
for an offset told how to become one (the DLL's headers, read by pefile,
are the oracle); an offset that is no hexadecimal number and packages that
are no symbols package (no PDB, two DLLs, a DLL that is no PE file, a PDB
that unpacks past its limit) are each refused with their own exit status.

    /usr/bin/python3 tests/module/symbolize_test.py Adler32-VERSION-symbols.zip Adler32.map
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

import pefile

HERE = os.path.dirname(os.path.abspath(__file__))
SYMBOLIZE = os.path.join(HERE, "..", "..", "tools", "symbolize")
PACKAGE, MAP = sys.argv[1:3] if len(sys.argv) == 3 else (None, None)
# lld-link's map: each public symbol's section offset, name and virtual
# address ("Rva+Base"), and the image base in the header.
SYMBOL = re.compile(r"^\s*[0-9a-f]{4}:[0-9a-f]{8}\s+(\S+)\s+([0-9a-f]{16})\s+\S+")
BASE = re.compile(r"Preferred load address is ([0-9a-f]+)")
# And each function's section of code with its length.
SECTION = re.compile(r"^\s*[0-9a-f]{4}:[0-9a-f]{8}\s+([0-9a-f]{8})H\s+\.text\$(\S+)\s+CODE")


def map_offsets(path):
    """{symbol: its offset from the module's base}, from lld-link's map."""
    with open(path, encoding="utf-8") as file:
        text = file.read()
    base = int(BASE.search(text).group(1), 16)
    offsets = {}
    for line in text.splitlines():
        found = SYMBOL.match(line)
        if found:
            offsets[found.group(1)] = int(found.group(2), 16) - base
    return offsets


def map_lengths(path):
    """{function's section name: its length in bytes}, from lld-link's map.
    A section is named for its function's symbol, a C++ one with one
    underscore fewer, an undecorated one (GetHash's) behind a byte 1."""
    with open(path, encoding="utf-8") as file:
        return {found.group(2).lstrip("\x01"): int(found.group(1), 16) for found in map(SECTION.match, file) if found}


class Symbolize(unittest.TestCase):
    def run_symbolize(self, package, *offsets):
        result = subprocess.run([SYMBOLIZE, package, *offsets], capture_output=True, text=True, timeout=120)
        return result.returncode, result.stdout + result.stderr

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        # Moved anywhere, under another name.
        self.package = os.path.join(self.folder.name, "elsewhere", "symbols.zip")
        os.makedirs(os.path.dirname(self.package))
        shutil.copy(PACKAGE, self.package)

    def test_offsets_in_the_code_are_named_with_their_files(self):
        offsets = map_offsets(MAP)
        cases = (("_GetHash@12", "GetHash", "src\\Adler32.cpp"),
                 ("__Z17Adler32UpdateAvx2PjPKhi", "Adler32UpdateAvx2(unsigned int*, unsigned char const*, int)",
                  "src\\Adler.cpp"))
        asked = [f"{offsets[symbol] + 0x10:x}" for symbol, _, _ in cases]
        status, output = self.run_symbolize(self.package, *asked)
        self.assertEqual(status, 0, output)
        blocks = re.split(r"^0x[0-9a-f]+:\n", output, flags=re.M)[1:]
        self.assertEqual(len(blocks), len(cases), output)
        for (symbol, function, source), block in zip(cases, blocks):
            with self.subTest(symbol):
                # The outermost frame: the function itself, where the
                # others were inlined.
                outer = block.strip().splitlines()[-1]
                self.assertRegex(outer, rf"(inlined by\) |^\s*){re.escape(function)} at {re.escape(source)}:\d+",
                                 output)

    def test_every_offset_of_get_hash_names_it_and_what_was_inlined_there(self):
        # GetHash's own code, and the inline text routines of OwnedText.h
        # that it calls, inlined into it.
        start, length = map_offsets(MAP)["_GetHash@12"], map_lengths(MAP)["_GetHash@12"]
        status, output = self.run_symbolize(self.package, *(f"{start + at:x}" for at in range(0, length, 4)))
        self.assertEqual(status, 0, output)
        blocks = re.split(r"^0x[0-9a-f]+:\n", output, flags=re.M)[1:]
        self.assertEqual(len(blocks), len(range(0, length, 4)), output)
        for block in blocks:
            self.assertRegex(block.strip().splitlines()[-1], r"(inlined by\) |^\s*)GetHash at src\\Adler32\.cpp:",
                             output)
        self.assertTrue(any(re.search(r"^\s*\w+ at src\\OwnedText\.h:\d+:\d+\n\s*\(inlined by\) ", block, re.M)
                            for block in blocks), f"no function shown inlined into GetHash:\n{output}")

    def variant(self, name, change):
        """A copy of the package with its members as change(name, data)
        gives them: None leaves one out, a list gives it twice."""
        path = os.path.join(self.folder.name, name)
        with zipfile.ZipFile(self.package) as whole, zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as part:
            for entry in whole.infolist():
                data = change(entry.filename, whole.read(entry))
                for copy, member in enumerate(data if isinstance(data, list) else [] if data is None else [data]):
                    part.writestr(entry.filename.replace("/Adler32.", f"{copy or ''}/Adler32."), member)
        return path

    def test_the_ends_of_the_code_and_an_address_given_for_an_offset(self):
        # The DLL's own headers, read by pefile, say where the code is.
        with zipfile.ZipFile(self.package) as whole:
            dll = next(whole.read(entry) for entry in whole.infolist() if entry.filename.endswith(".dll"))
        module = pefile.PE(data=dll, fast_load=True)
        text = next(section for section in module.sections if section.Name.rstrip(b"\0") == b".text")
        start, end = text.VirtualAddress, text.VirtualAddress + text.Misc_VirtualSize
        base = module.OPTIONAL_HEADER.ImageBase
        get_hash = map_offsets(MAP)["_GetHash@12"]
        for name, offset, wanted_status, wanted in (
                ("the first byte of the code", start, 0, " at "),
                ("the last byte of the code", end - 1, 0, " at "),
                ("the byte past the code", end, 1, "not in the module's code"),
                ("the byte before the code", start - 1, 1, "not in the module's code"),
                ("an address at the preferred base", base + get_hash,
                 1, f"at its preferred base, {base:#x}, this address is the offset {get_hash:#x}"),
                ("an address elsewhere", 0x7FFE0000, 1, "an offset is the address less the address the DLL was "
                                                        "loaded at")):
            with self.subTest(name):
                status, output = self.run_symbolize(self.package, f"{offset:x}")
                self.assertEqual(status, wanted_status, output)
                self.assertIn(wanted, output)

    def test_what_it_cannot_read_is_refused(self):
        without_pdb = self.variant("no-pdb.zip", lambda name, data: None if name.endswith(".pdb") else data)
        two_dlls = self.variant("two-dlls.zip", lambda name, data: [data, data] if name.endswith(".dll") else data)
        not_pe = self.variant("not-pe.zip", lambda name, data: b"not a PE file" if name.endswith(".dll") else data)
        # A PDB that unpacks to 100 MiB of zeros from a few hundred
        # kilobytes, past any PDB of the module's.
        too_large = self.variant("large-pdb.zip", lambda name, data: bytes(100 << 20) if name.endswith(".pdb")
                                 else data)
        for name, arguments, wanted_status, wanted in (
                ("an offset before the code", (self.package, "0x10"), 1, "not in the module's code"),
                ("an offset past the code", (self.package, "0x100000"), 1, "not in the module's code"),
                ("an offset that is no number", (self.package, "GetHash+0x10"), 2, "is no hexadecimal offset"),
                ("a package without its PDB", (without_pdb, "0x1000"), 2, "is no symbols package"),
                ("a package with two DLLs", (two_dlls, "0x1000"), 2, "is no symbols package"),
                ("a DLL that is no PE file", (not_pe, "0x1000"), 2, "Adler32.dll is no 32-bit PE file"),
                ("a PDB past its size", (too_large, "0x1000"), 2, "past the"),
                ("no zip", (MAP, "0x1000"), 2, "cannot be read as a zip")):
            with self.subTest(name):
                started = time.monotonic()
                status, output = self.run_symbolize(*arguments)
                self.assertEqual(status, wanted_status, output)
                self.assertIn(wanted, output)
                self.assertLess(time.monotonic() - started, 30)


if __name__ == "__main__":
    if PACKAGE is None:
        sys.exit("usage: symbolize_test.py Adler32-VERSION-symbols.zip Adler32.map")
    unittest.main(argv=sys.argv[:1], verbosity=2)
