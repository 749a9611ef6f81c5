#!/usr/bin/python3
"""Makes the release package of a built Adler32.dll.

    /usr/bin/python3 cmake/make_release.py Adler32.dll VERSION COPYRIGHT Adler32-VERSION.zip

The build passes the project's version and copyright line, the same that
it writes into the version block. The package holds:

    Adler32.dll   the module
    INSTALL.txt   where it goes and what it needs, the copyright line and
                  the DLL's SHA-256 (Windows line endings)
    SHA256SUMS    the same SHA-256 in the form `sha256sum -c` reads

The zip is the same bytes for the same DLL: fixed order, fixed dates and
permissions, no compression (so no dependence on the zlib at hand).
"""
import hashlib
import os
import sys
import zipfile

INSTALL = """\
Adler32.dll {version} - the Adler-32 checksum for Kelvane

Installing
  Copy Adler32.dll into the folder where Kelvane looks for its plug-ins,
  and start Kelvane again if it was running. The algorithm appears as
  "Adler32"; its digest is eight lowercase hexadecimal digits (RFC 1950).

What it needs
  Windows 2000 or later, 32-bit or 64-bit (where it runs as a 32-bit
  DLL under WoW64), on a Pentium or any later x86 processor (it uses AVX2
  or SSE2 where the processor has them). It needs no other DLL: it
  imports only kernel32.dll, and of it only functions that every Windows
  since 2000 has (GetFileSizeEx and SetFilePointerEx are the newest).
  Nothing else is installed, written or registered.

Checking the file
  SHA-256 of Adler32.dll:
  {digest}
  On Windows: certutil -hashfile Adler32.dll SHA256

{copyright}
"""


def add(archive, name, data):
    entry = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
    entry.create_system = 0
    entry.external_attr = 0o644 << 16
    entry.compress_type = zipfile.ZIP_STORED
    archive.writestr(entry, data)


def main(dll_path, version, copyright_line, package):
    with open(dll_path, "rb") as file:
        dll = file.read()
    digest = hashlib.sha256(dll).hexdigest()
    install = INSTALL.format(version=version, digest=digest, copyright=copyright_line)
    if os.path.basename(package) != f"Adler32-{version}.zip":
        sys.exit(f"make_release: the package of version {version} is Adler32-{version}.zip, not {package}")
    with zipfile.ZipFile(package, "w") as archive:
        add(archive, "Adler32.dll", dll)
        add(archive, "INSTALL.txt", install.replace("\n", "\r\n").encode("ascii"))
        add(archive, "SHA256SUMS", f"{digest}  Adler32.dll\n".encode("ascii"))
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit("usage: make_release.py Adler32.dll VERSION COPYRIGHT Adler32-VERSION.zip")
    sys.exit(main(*sys.argv[1:]))
