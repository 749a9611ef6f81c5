#!/usr/bin/python3
"""Checks the release package against the DLL it was made from.

    /usr/bin/python3 tests/module/check_release.py Adler32-VERSION.zip Adler32.dll

The version and the copyright line are read from the DLL's own version
block, so the package is checked against what was built.

Prints one line per failed check and "N passed, N failed" at the end; the
exit status is 1 when anything failed.
"""
import hashlib
import os
import sys
import zipfile

import pefile

from checklist import check, summary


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


def main(package, dll_path):
    with open(dll_path, "rb") as file:
        dll = file.read()
    strings = version_strings(dll)
    check(f"the DLL's version block names a version (got {strings.get('FileVersion')})", "FileVersion" in strings)
    digest = hashlib.sha256(dll).hexdigest()

    check(f"named after the version block (got {os.path.basename(package)})",
          os.path.basename(package) == f"Adler32-{strings.get('FileVersion')}.zip")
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
        check("INSTALL.txt names the version", f"Adler32.dll {strings.get('FileVersion')} " in text)
        check("INSTALL.txt says where the file goes", "plug-ins" in text and "Adler32.dll" in text)
        check("INSTALL.txt says it needs no other DLL", "kernel32.dll" in text)
        check("INSTALL.txt names the oldest Windows it runs on", "Windows 2000 or later" in text)
        check("INSTALL.txt holds the copyright line", strings.get("LegalCopyright", "?") in text.splitlines())
        check("INSTALL.txt holds the DLL's SHA-256", digest in text)
        check("SHA256SUMS holds the DLL's SHA-256", member("SHA256SUMS") == f"{digest}  Adler32.dll\n".encode())

    return summary()


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: check_release.py Adler32-VERSION.zip Adler32.dll")
    sys.exit(main(*sys.argv[1:]))
