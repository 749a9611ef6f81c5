#!/usr/bin/python3
"""check_module_table.py and check_release.py judged: each passes on what
the build made and fails, by name, on a copy with one fault planted.

    /usr/bin/python3 tests/module/check_documents_test.py module-contract.json module-table.md \
        docs/module-file.md tests/module/module-contract.json Adler32-VERSION.zip Adler32.dll

The first two are the build's (the filled-in contract and the table made
from it), the third is the document, the fourth the contract as written.
The module file's table: a row with another value, an extra row, and a
contract with a writable section whose table the document shows with the
new flags but still calls read-only. The release package: a DLL with one
byte changed (the same length), and a copyright line that stands only
inside another line; a processor phrase wrapped over two lines still
passes.
"""
import json
import os
import subprocess
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake"))
from module_file import SECTION_WRITE, number  # noqa: E402
HERE = os.path.dirname(os.path.abspath(__file__))
GENERATOR = os.path.join(HERE, "..", "..", "cmake", "module_contract.py")
ARGUMENTS = sys.argv[1:7] if len(sys.argv) == 7 else (None,) * 6
CONTRACT, TABLE, DOCUMENT, SOURCE, PACKAGE, DLL = ARGUMENTS


def run(script, *arguments):
    result = subprocess.run([sys.executable, os.path.join(HERE, script), *arguments], capture_output=True, text=True)
    return result.returncode, result.stdout + result.stderr


class Documents(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def path(self, name, data):
        path = os.path.join(self.folder.name, name)
        with open(path, "wb" if isinstance(data, bytes) else "w", encoding=None if isinstance(data, bytes) else "utf-8",
                  newline=None if isinstance(data, bytes) else "") as file:
            file.write(data)
        return path

    def assert_fails(self, wanted, status_output):
        status, output = status_output
        self.assertEqual(status, 1, output)
        self.assertTrue(any(line.startswith("FAIL: ") and wanted in line for line in output.splitlines()),
                        f"no FAIL line holds {wanted!r}:\n{output}")

    def assert_passes(self, status_output):
        status, output = status_output
        self.assertEqual(status, 0, output)
        self.assertIn(" passed, 0 failed", output)

    # The module file's table.
    def document(self):
        with open(DOCUMENT, encoding="utf-8") as file:
            return file.read()

    def size_row(self):
        with open(CONTRACT, encoding="utf-8") as file:
            return f"| Size | at most {json.load(file)['max_size']} bytes |"

    def test_the_document_passes(self):
        self.assert_passes(run("check_module_table.py", TABLE, DOCUMENT))

    def test_a_row_with_another_value(self):
        self.assertIn(self.size_row(), self.document())
        text = self.document().replace(self.size_row(), "| Size | at most 10 KiB |")
        self.assert_fails("the row should read: | Size |",
                          run("check_module_table.py", TABLE, self.path("module-file.md", text)))

    def test_an_extra_row(self):
        text = self.document().replace(self.size_row(), self.size_row() + "\n| Speed | fast |")
        self.assert_fails("the table's fields are", run("check_module_table.py", TABLE, self.path("module-file.md", text)))

    def test_a_contract_with_one_writable_section(self):
        # The table made from a contract whose last section is writable,
        # against the document with that section's new flags but its old
        # words: no section writable.
        with open(SOURCE, encoding="ascii") as file:
            contract = json.load(file)
        last = contract["toolchains"][contract["ships"]]["sections"][-1]
        old = f"`{last['name']}` {last['flags']}"
        last["flags"] = f"{number(last['flags']) | SECTION_WRITE:#x}"
        generated = os.path.join(self.folder.name, "generated")
        with open(CONTRACT, encoding="utf-8") as file:
            filled = json.load(file)
        made = subprocess.run([sys.executable, GENERATOR, self.path("contract.json", json.dumps(contract)),
                               filled["version"], dict(filled["version_strings"])["LegalCopyright"],
                               filled["toolchain"], generated],
                              capture_output=True, text=True)
        self.assertEqual(made.returncode, 0, made.stderr)
        self.assertIn(old, self.document())
        text = self.document().replace(old, f"`{last['name']}` {last['flags']}")
        self.assert_fails("the row should read: | Sections |",
                          run("check_module_table.py", os.path.join(generated, "module-table.md"),
                              self.path("module-file.md", text)))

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
        sys.exit("usage: check_documents_test.py module-contract.json module-table.md docs/module-file.md "
                 "tests/module/module-contract.json Adler32-VERSION.zip Adler32.dll")
    unittest.main(argv=sys.argv[:1], verbosity=2)
