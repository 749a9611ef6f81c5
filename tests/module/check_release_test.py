#!/usr/bin/python3
"""check_release.py judged: it passes on the package the build made and
fails, by name, on a copy with one fault planted: a DLL with one byte
changed (the same length), and a copyright line that stands only inside
another line; a processor phrase wrapped over two lines still passes. Its
bill of materials is held to the schema and to the DLL: each of a table of
planted faults fails by name. A version without its changelog entry is
not packed at all.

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
import sbom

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

    def test_a_bill_of_materials_that_does_not_hold(self):
        def dll_package(document):
            return next(entry for entry in document["packages"] if entry["SPDXID"] == sbom.DLL_ID)

        def another_sha256(document):
            dll_package(document)["checksums"][0]["checksumValue"] = "0" * 64

        def another_dll_linked(document):
            document["packages"].append({"SPDXID": "SPDXRef-Package-user32.dll", "name": "user32.dll",
                                         "downloadLocation": "NOASSERTION"})
            document["relationships"].append({"spdxElementId": sbom.DLL_ID, "relationshipType": "DYNAMIC_LINK",
                                              "relatedSpdxElement": "SPDXRef-Package-user32.dll"})

        def no_dynamic_link(document):
            document["relationships"] = [r for r in document["relationships"] if r["relationshipType"] != "DYNAMIC_LINK"]

        def a_licence(document):
            dll_package(document)["licenseDeclared"] = "MIT"

        def two_elements_one_id(document):
            document["packages"][-1]["SPDXID"] = sbom.DLL_ID

        def another_version(document):
            dll_package(document)["versionInfo"] = "1.0.0.1"

        def a_field_spdx_does_not_have(document):
            document["packages"][0]["checksum"] = "sha256"

        cases = [
            ("the SHA-256 of another file", another_sha256, "the SBOM's SHA256 of Adler32.dll is 0000"),
            ("a DLL linked that the module does not import", another_dll_linked, "the SBOM's dynamic links are"),
            ("kernel32.dll not named", no_dynamic_link, "the SBOM's dynamic links are []"),
            ("a licence the project has not stated", a_licence, "states the licence 'MIT'"),
            ("one SPDXID for two elements", two_elements_one_id, "one SPDXID to two elements"),
            ("another version", another_version, "the SBOM names version 1.0.0.1"),
            ("no SPDX version", lambda document: document.pop("spdxVersion"), "does not hold to the SPDX 2.3 schema"),
            ("a field that SPDX has not", a_field_spdx_does_not_have, "does not hold to the SPDX 2.3 schema"),
            ("not JSON", None, "the SBOM is not JSON"),
        ]
        for name, plant, wanted in cases:
            with self.subTest(name):
                def change(member, data):
                    if member != sbom.MEMBER:
                        return data
                    if plant is None:
                        return data[:-3]
                    document = json.loads(data)
                    plant(document)
                    return json.dumps(document).encode()
                self.assert_fails(wanted, run("check_release.py", CONTRACT, self.package(change), DLL))

    def test_a_version_without_its_changelog_entry_is_not_packed(self):
        with open(CONTRACT, encoding="utf-8") as file:
            version = json.load(file)["version"]
        changelog = os.path.join(self.folder.name, "CHANGELOG.md")
        package = os.path.join(self.folder.name, f"Adler32-{version}.zip")
        build = os.path.join(os.path.dirname(CONTRACT), "module-build.json")
        for name, text, packed in (("its entry", f"# Changelog\n\n## [{version}] - 2027-01-04\n", True),
                                   ("another version's", "# Changelog\n\n## [0.9.0.0] - 2026-12-01\n", False),
                                   ("an entry not released", f"# Changelog\n\n## [{version}]\n", False)):
            with self.subTest(name):
                with open(changelog, "w", encoding="utf-8") as file:
                    file.write(text)
                if os.path.exists(package):
                    os.remove(package)
                status, output = run("make_release.py", DLL, CONTRACT, "", build, changelog, package)
                self.assertEqual((status == 0, os.path.exists(package)), (packed, packed), output)
                if packed:
                    self.assert_passes(run("check_release.py", CONTRACT, package, DLL))
                else:
                    self.assertIn(f"has no entry for version {version}", output)

    def test_a_processor_phrase_wrapped_over_two_lines_passes(self):
        package = self.note_changed(b"on a Pentium or any later x86 processor", b"on a Pentium or any\r\n  later x86 processor")
        self.assert_passes(run("check_release.py", CONTRACT, package, DLL))


if __name__ == "__main__":
    if CONTRACT is None:
        sys.exit("usage: check_release_test.py module-contract.json Adler32-VERSION.zip Adler32.dll")
    unittest.main(argv=sys.argv[:1], verbosity=2)
