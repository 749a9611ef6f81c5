#!/usr/bin/python3
"""check_symbols.py judged: on the built package it passes; on packages
made from the built files with one fault each, it fails, naming it: the PDB
under a folder of another GUID, or of its GUID in lower case, or with its
first three fields read big-endian; the DLL under a folder of another image
size; the DLL with one byte changed (its length kept); a PDB of another
build (one GUID byte changed) in its own right folder; a DLL whose CodeView
record names another PDB than the packed one; and a file too many.

    /usr/bin/python3 tests/module/check_symbols_test.py Adler32-VERSION-symbols.zip Adler32.dll Adler32.pdb
"""
import os
import subprocess
import sys
import tempfile
import unittest
import zipfile

import pefile

import check_symbols

from module_file import codeview_record

CHECK = check_symbols.__file__
PACKAGE, DLL, PDB = sys.argv[1:4] if len(sys.argv) == 4 else (None,) * 3


def read(path):
    with open(path, "rb") as file:
        return file.read()


class CheckSymbols(unittest.TestCase):
    def run_check(self, entries=None, dll=None):
        """The check on a package of the given entries (or the built one),
        against the built DLL or the given bytes in its place."""
        with tempfile.TemporaryDirectory() as folder:
            package, dll_path = PACKAGE, DLL
            if entries is not None:
                package = os.path.join(folder, "symbols.zip")
                with zipfile.ZipFile(package, "w") as archive:
                    for name, data in entries.items():
                        archive.writestr(name, data)
            if dll is not None:
                dll_path = os.path.join(folder, "Adler32.dll")
                with open(dll_path, "wb") as file:
                    file.write(dll)
            run = subprocess.run([sys.executable, CHECK, package, dll_path, PDB], capture_output=True, text=True,
                                 timeout=120)
            return run.returncode, run.stdout + run.stderr

    def built(self):
        with zipfile.ZipFile(PACKAGE) as archive:
            return {entry.filename: archive.read(entry) for entry in archive.infolist()}

    def test_the_built_package_passes(self):
        status, output = self.run_check()
        self.assertEqual(status, 0, output)

    def test_each_fault_fails_by_name(self):
        built = self.built()
        dll_entry = next(name for name in built if name.startswith("Adler32.dll/"))
        pdb_entry = next(name for name in built if name.startswith("Adler32.pdb/"))
        guid = codeview_record(pefile.PE(DLL))[0]
        pdb = read(PDB)
        at = pdb.index(guid)
        other_build = pdb[:at] + bytes([pdb[at] ^ 1]) + pdb[at + 1:]
        dll = read(DLL)
        at = dll.index(guid)
        names_another_pdb = dll[:at] + bytes([dll[at] ^ 1]) + dll[at + 1:]
        text = pefile.PE(data=dll).sections[0]
        one_byte_changed = bytearray(dll)
        one_byte_changed[text.PointerToRawData + 0x10] ^= 0xFF
        folder = pdb_entry.split("/")[1]
        # The GUID's first three fields (4, 2 and 2 bytes) with their
        # bytes turned round, as a big-endian reading gives them.
        digits = folder[:32]
        swapped = "".join(digits[i:j][k:k + 2] for i, j in ((0, 8), (8, 12), (12, 16))
                          for k in range(j - i - 2, -2, -2)) + digits[16:] + folder[32:]
        cases = {
            "the PDB under another GUID": ({dll_entry: built[dll_entry],
                                            pdb_entry.replace(folder, "0" + folder[1:]): built[pdb_entry]},
                                           "the PDB is filed under its GUID"),
            "the DLL under another image size": ({dll_entry.replace("/Adler32.dll", "0/Adler32.dll", 1)
                                                  .replace("Adler32.dll0/", "Adler32.dll/"): built[dll_entry],
                                                  pdb_entry: built[pdb_entry]}, "the DLL is filed under its time stamp"),
            "a PDB of another build": ({dll_entry: built[dll_entry], pdb_entry: other_build},
                                       "is the built PDB"),
            "the PDB under its GUID in lower case": ({dll_entry: built[dll_entry],
                                                     pdb_entry.replace(folder, folder.lower()): built[pdb_entry]},
                                                    "the PDB is filed under its GUID"),
            "the PDB under its GUID read big-endian": ({dll_entry: built[dll_entry],
                                                       pdb_entry.replace(folder, swapped): built[pdb_entry]},
                                                      "the PDB is filed under its GUID"),
            "the DLL with one byte changed": ({dll_entry: bytes(one_byte_changed), pdb_entry: built[pdb_entry]},
                                              "is the built DLL"),
            "a DLL whose CodeView record names another PDB": (
                {dll_entry: names_another_pdb, pdb_entry: built[pdb_entry]},
                "the PDB's GUID and age are the DLL's CodeView record's", names_another_pdb),
            "a file too many": (dict(built, **{"Adler32.map": b""}), "one DLL and one PDB and nothing else"),
        }
        for name, (entries, wanted, *dll) in cases.items():
            with self.subTest(name):
                status, output = self.run_check(entries, *dll)
                self.assertEqual(status, 1, output)
                self.assertTrue(any(line.startswith("FAIL: ") and wanted in line for line in output.splitlines()),
                                f"no FAIL line holds {wanted!r}:\n{output}")


if __name__ == "__main__":
    if PACKAGE is None:
        sys.exit("usage: check_symbols_test.py Adler32-VERSION-symbols.zip Adler32.dll Adler32.pdb")
    unittest.main(argv=sys.argv[:1], verbosity=2)
