#!/usr/bin/python3
"""Checks the release package against the DLL it was made from.

    /usr/bin/python3 tests/module/check_release.py Adler32-VERSION.zip Adler32.dll res/Adler32.rc

Prints one line per failed check and "N passed, N failed" at the end; the
exit status is 1 when anything failed.
"""
import hashlib
import os
import re
import sys
import zipfile

from checklist import check, summary


def main(package, dll_path, rc_path):
    with open(dll_path, "rb") as file:
        dll = file.read()
    with open(rc_path, encoding="cp1251") as file:
        rc_text = file.read()
    strings = dict(re.findall(r'VALUE\s+"(\w+)",\s*"([^"]*)"', rc_text))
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
        check("INSTALL.txt says where the file goes", "plug-ins" in text and "Adler32.dll" in text)
        check("INSTALL.txt says it needs no other DLL", "kernel32.dll" in text)
        check("INSTALL.txt holds the copyright line", strings.get("LegalCopyright", "?") in text.splitlines())
        check("INSTALL.txt holds the DLL's SHA-256", digest in text)
        check("SHA256SUMS holds the DLL's SHA-256", member("SHA256SUMS") == f"{digest}  Adler32.dll\n".encode())

    return summary()


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit("usage: check_release.py Adler32-VERSION.zip Adler32.dll Adler32.rc")
    sys.exit(main(*sys.argv[1:]))
