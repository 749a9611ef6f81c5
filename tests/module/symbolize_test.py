#!/usr/bin/python3
"""tools/symbolize judged on the built symbols package, moved to a folder of
its own: offsets inside GetHash and inside the AVX2 routine, as the linker
map places them (the map, not the PDB, is the oracle), must be named so,
with their source files; an offset outside the code, an offset that is no
hexadecimal number and a package without its PDB must each be refused with
their own exit status.

    /usr/bin/python3 tests/module/symbolize_test.py Adler32-VERSION-symbols.zip Adler32.map
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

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

    def test_what_it_cannot_read_is_refused(self):
        without_pdb = os.path.join(self.folder.name, "no-pdb.zip")
        with zipfile.ZipFile(self.package) as whole, zipfile.ZipFile(without_pdb, "w") as part:
            for entry in whole.infolist():
                if entry.filename.startswith("Adler32.dll/"):
                    part.writestr(entry, whole.read(entry))
        for name, arguments, wanted_status, wanted in (
                ("an offset before the code", (self.package, "0x10"), 1, "not in the module's code"),
                ("an offset past the code", (self.package, "0x100000"), 1, "not in the module's code"),
                ("an offset that is no number", (self.package, "GetHash+0x10"), 2, "is no hexadecimal offset"),
                ("a package without its PDB", (without_pdb, "0x1000"), 2, "is no symbols package")):
            with self.subTest(name):
                status, output = self.run_symbolize(*arguments)
                self.assertEqual(status, wanted_status, output)
                self.assertIn(wanted, output)


if __name__ == "__main__":
    if PACKAGE is None:
        sys.exit("usage: symbolize_test.py Adler32-VERSION-symbols.zip Adler32.map")
    unittest.main(argv=sys.argv[:1], verbosity=2)
