#!/usr/bin/python3
"""The link's last step (module/readonly_sections.py) on images made from the
built module: as ld leaves them, and broken in the ways it must refuse.

    /usr/bin/python3 tests/module/readonly_sections_test.py build/mingw/Adler32.dll
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import pefile

HERE = os.path.dirname(os.path.abspath(__file__))
import readonly_sections
from module_file import IAT_DIRECTORY, SECTION_WRITE as WRITE

# The step itself, found where the tests find the module's Python (ctest
# gives the path).
STEP = readonly_sections.__file__
BUILT = None  # the built module, set from the command line


def variant(path, writable=(".idata", ".rsrc"), iat=True):
    """A copy of the built module at path with the write bit on the named
    sections, optionally without its IAT directory, and a right checksum."""
    pe = pefile.PE(BUILT)
    for section in pe.sections:
        if section.Name.rstrip(b"\0").decode() in writable:
            section.Characteristics |= WRITE
    if not iat:
        pe.OPTIONAL_HEADER.DATA_DIRECTORY[IAT_DIRECTORY].VirtualAddress = 0
        pe.OPTIONAL_HEADER.DATA_DIRECTORY[IAT_DIRECTORY].Size = 0
    pe.OPTIONAL_HEADER.CheckSum = pe.generate_checksum()
    pe.write(path)
    pe.close()
    with open(path, "rb") as file:
        return file.read()


def run_step(*paths):
    return subprocess.run([sys.executable, STEP, *paths], capture_output=True, text=True)


def read(path):
    with open(path, "rb") as file:
        return file.read()


class ReadonlySections(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        with open(BUILT, "rb") as file:
            self.built = file.read()

    def tearDown(self):
        shutil.rmtree(self.folder)

    def path(self, name):
        return os.path.join(self.folder, name)

    def test_every_image_of_one_call_becomes_the_built_file(self):
        # ld marks .idata and .rsrc writable; the step gives back exactly
        # the shipped bytes, header checksum included, for each image named.
        names = [self.path(f"linked{i}.dll") for i in range(3)]
        for name in names:
            self.assertNotEqual(variant(name), self.built)
        result = run_step(*names)
        self.assertEqual(result.returncode, 0, result.stderr)
        for name in names:
            with self.subTest(name):
                self.assertEqual(read(name), self.built)
                pe = pefile.PE(name)
                self.assertEqual(pe.OPTIONAL_HEADER.CheckSum, pe.generate_checksum())
                self.assertFalse(any(s.Characteristics & WRITE for s in pe.sections))
                pe.close()

    def test_refuses_a_truncated_image_in_plain_words(self):
        # Cut inside the PE signature, the optional header and the section
        # table: each is a refusal that names the file, never a traceback.
        for length in (0x3E, 0x90, 0x150, 0x1A0):
            with self.subTest(length):
                cut = self.path("cut.dll")
                with open(cut, "wb") as file:
                    file.write(self.built[:length])
                result = run_step(cut)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertNotIn("Traceback", result.stderr)
                self.assertRegex(result.stderr, r"readonly_sections: .*cut\.dll (is no PE image|is cut short)")
                self.assertEqual(read(cut), self.built[:length])

    def test_refuses_a_bad_image_and_changes_no_image(self):
        cases = [
            ("no IAT directory", dict(iat=False), "has no IAT directory"),
            ("another writable section", dict(writable=(".idata", ".rsrc", ".rdata")), "section .rdata is writable"),
            ("writable code", dict(writable=(".text",)), "section .text is writable"),
        ]
        for name, broken, message in cases:
            with self.subTest(name):
                good, bad = self.path("good.dll"), self.path("bad.dll")
                good_bytes, bad_bytes = variant(good), variant(bad, **broken)
                # Alone, and after a good image in the same call.
                for paths in ([bad], [good, bad]):
                    result = run_step(*paths)
                    self.assertNotEqual(result.returncode, 0)
                    self.assertIn(message, result.stderr)
                    self.assertEqual(read(bad), bad_bytes, "the refused image was changed")
                    self.assertEqual(read(good), good_bytes, "an image of a refused call was changed")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: readonly_sections_test.py Adler32.dll")
    BUILT = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
