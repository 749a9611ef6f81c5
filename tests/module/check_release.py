#!/usr/bin/python3
"""Checks the release package against the DLL it was made from.

    /usr/bin/python3 tests/module/check_release.py module-contract.json Adler32-VERSION.zip Adler32.dll

The version and the copyright line are the module file's contract's
(module-contract.json, filled in by the build); the DLL's own version block
must say the same, so the package is checked against what was built.

Prints one line per failed check and "N passed, N failed" at the end; the
exit status is 1 when anything failed.
"""
import hashlib
import json
import os
import sys
import zipfile

import pefile

from checklist import check, summary

# How the install note names the contract's processor baseline.
PROCESSORS = {"i586": "a Pentium or any later x86 processor"}


def version_strings(dll):
    """The string table of the DLL's version block, as texts."""
    pe = pefile.PE(data=dll, fast_load=True)
    pe.parse_data_directories([pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    strings = {}
    for info in getattr(pe, "FileInfo", [[]])[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                for key, value in table.entries.items():
                    strings[key.decode("ascii")] = value.decode("cp1251")
    return strings


def main(contract_path, package, dll_path):
    with open(contract_path, encoding="utf-8") as file:
        contract = json.load(file)
    version = contract["version"]
    copyright_line = dict(contract["version_strings"])["LegalCopyright"]
    with open(dll_path, "rb") as file:
        dll = file.read()
    strings = version_strings(dll)
    check(f"the DLL's version block names version {version} (got {strings.get('FileVersion')})",
          strings.get("FileVersion") == version)
    check(f"the DLL's version block holds the copyright line {copyright_line!r}",
          strings.get("LegalCopyright") == copyright_line)
    digest = hashlib.sha256(dll).hexdigest()

    check(f"named after the version (got {os.path.basename(package)})",
          os.path.basename(package) == f"Adler32-{version}.zip")
    with zipfile.ZipFile(package) as archive:
        names = archive.namelist()
        check(f"holds Adler32.dll, INSTALL.txt, SHA256SUMS (got {names})",
              names == ["Adler32.dll", "INSTALL.txt", "SHA256SUMS"])
        check("every member reads back intact", archive.testzip() is None)
        member = lambda name: archive.read(name) if name in names else b""
        check("Adler32.dll is the built file", member("Adler32.dll") == dll)
        note = member("INSTALL.txt")
        check("INSTALL.txt is plain ASCII text", note.isascii() and b"\0" not in note)
        check("INSTALL.txt has Windows line endings only",
              note.endswith(b"\r\n") and note.count(b"\n") == note.count(b"\r\n") == note.count(b"\r"))
        text = note.decode("ascii", "replace")
        check("INSTALL.txt names the version", f"Adler32.dll {version} " in text)
        check("INSTALL.txt says where the file goes", "plug-ins" in text and "Adler32.dll" in text)
        check("INSTALL.txt says it needs no other DLL", "kernel32.dll" in text)
        check("INSTALL.txt names the oldest Windows it runs on", "Windows 2000 or later" in text)
        processor = PROCESSORS[contract["processor"]["baseline"]]
        check(f"INSTALL.txt names the oldest processor it runs on ({processor})",
              " ".join(text.split()).find(processor) >= 0)
        check("INSTALL.txt holds the copyright line", copyright_line in text.splitlines())
        check("INSTALL.txt holds the DLL's SHA-256", digest in text)
        check("SHA256SUMS holds the DLL's SHA-256", member("SHA256SUMS") == f"{digest}  Adler32.dll\n".encode())

    return summary()


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit("usage: check_release.py module-contract.json Adler32-VERSION.zip Adler32.dll")
    sys.exit(main(*sys.argv[1:]))
