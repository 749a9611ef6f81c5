#!/usr/bin/python3
"""check_release.py judged: it passes on the package the build made and
fails, by name, on a copy with one fault planted: a DLL with one byte
changed (the same length), and a copyright line that stands only inside
another line; a processor phrase wrapped over two lines still passes.

    /usr/bin/python3 tests/module/check_release_test.py module-contract.json Adler32-VERSION.zip Adler32.dll

The contract is the build's, filled in.
"""
import json
import os
import subprocess
import sys
import tempfile
import unittest
import zipfile

import check_release

MODULE_DIR = os.path.dirname(check_release.__file__)
CONTRACT, PACKAGE, DLL = sys.argv[1:4] if len(sys.argv) == 4 else (None,) * 3


def run(script, *arguments):
    result = subprocess.run([sys.executable, os.path.join(MODULE_DIR, script), *arguments], capture_output=True, text=True)
    return result.returncode, result.stdout + result.stderr


class ReleasePackage(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def assert_fails(self, wanted, status_output):
        status, output = status_output
        self.assertEqual(status, 1, output)
        self.assertTrue(any(line.startswith("FAIL: ") and wanted in line for line in output.splitlines()),
                        f"no FAIL line holds {wanted!r}:\n{output}")

    def assert_passes(self, status_output):
        status, output = status_output
        self.assertEqual(status, 0, output)
        self.assertIn(" passed, 0 failed", output)

    # The release package.
    def package(self, change):
        """A copy of the package with change(name, data) applied to each member."""
        path = os.path.join(self.folder.name, os.path.basename(PACKAGE))
        with zipfile.ZipFile(PACKAGE) as source, zipfile.ZipFile(path, "w") as target:
            for info in source.infolist():
                target.writestr(info, change(info.filename, source.read(info.filename)))
        return path

    def note_changed(self, old, new):
        def change(name, data):
            if name != "INSTALL.txt":
                return data
            self.assertIn(old, data)
            return data.replace(old, new)
        return self.package(change)

    def test_the_package_passes(self):
        self.assert_passes(run("check_release.py", CONTRACT, PACKAGE, DLL))

    def test_a_packaged_dll_with_one_byte_changed(self):
        def change(name, data):
            return data[:100] + bytes([data[100] ^ 1]) + data[101:] if name == "Adler32.dll" else data
        self.assert_fails("Adler32.dll is the built file", run("check_release.py", CONTRACT, self.package(change), DLL))

    def test_a_copyright_line_inside_another_line(self):
        with open(CONTRACT, encoding="utf-8") as file:
            line = dict(json.load(file)["version_strings"])["LegalCopyright"].encode()
        package = self.note_changed(b"\r\n" + line + b"\r\n", b"\r\nNot " + line + b" at all\r\n")
        self.assert_fails("INSTALL.txt holds the copyright line", run("check_release.py", CONTRACT, package, DLL))

    def test_a_processor_phrase_wrapped_over_two_lines_passes(self):
        package = self.note_changed(b"on a Pentium or any later x86 processor", b"on a Pentium or any\r\n  later x86 processor")
        self.assert_passes(run("check_release.py", CONTRACT, package, DLL))


if __name__ == "__main__":
    if CONTRACT is None:
        sys.exit("usage: check_release_test.py module-contract.json Adler32-VERSION.zip Adler32.dll")
    unittest.main(argv=sys.argv[:1], verbosity=2)
