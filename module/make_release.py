#!/usr/bin/python3
"""Makes the release package of a built Adler32.dll.

    /usr/bin/python3 module/make_release.py Adler32.dll module-contract.json COMMIT Adler32-VERSION.zip

The version, the copyright line, the oldest Windows and the oldest
processor are the filled-in contract's, the same that the version block
and the file's headers hold. COMMIT is the commit the DLL was built from,
as tools/release gives it, or "" for a build of a working tree. The
package holds:

    Adler32.dll   the module
    INSTALL.txt   where it goes and what it needs, the copyright line, the
                  commit it was built from and the DLL's SHA-256 (Windows
                  line endings)
    SHA256SUMS    the same SHA-256 in the form `sha256sum -c` reads

The zip is the same bytes for the same DLL: fixed order, fixed dates and
permissions, no compression (so no dependence on the zlib at hand).
"""
import hashlib
import json
import os
import sys
import textwrap
import zipfile

from module_file import PROCESSORS, WINDOWS_VERSIONS

INSTALL = """\
Adler32.dll {version} - the Adler-32 checksum for Kelvane

Installing
  Copy Adler32.dll into the folder where Kelvane looks for its plug-ins,
  and start Kelvane again if it was running. The algorithm appears as
  "Adler32"; its digest is eight lowercase hexadecimal digits (RFC 1950).

What it needs
{needs}

Checking the file
  SHA-256 of Adler32.dll:
  {digest}
  On Windows: certutil -hashfile Adler32.dll SHA256
  {built}

{copyright}
"""


def add(archive, name, data):
    entry = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
    entry.create_system = 0
    entry.external_attr = 0o644 << 16
    entry.compress_type = zipfile.ZIP_STORED
    archive.writestr(entry, data)


# Filled in and laid out to the note's width.
NEEDS = ("{windows}, 32-bit or 64-bit (where it runs as a 32-bit DLL under WoW64), on {processor} (it uses {vectors} "
         "where the processor has them). It needs no other DLL: it imports only kernel32.dll, and of it only functions "
         "that every Windows since 2000 has (GetFileSizeEx and SetFilePointerEx are the newest). Nothing else is "
         "installed, written or registered.")


def vector_sets(contract):
    """The instruction sets of the vector routines (src/Adler.h's list, as
    the filled-in contract holds it), the widest first: "AVX2 or SSE2"."""
    sets = list(dict.fromkeys(routine["isa"] for routine in contract["processor"]["vector_routines"].values()))[::-1]
    return " or ".join(sets) if len(sets) < 3 else f"{', '.join(sets[:-1])} or {sets[-1]}"


def built_from(commit):
    """The install note's line that names where the DLL was built from."""
    return f"Built from commit {commit}." if commit else "Built from a working tree, not from a commit."


def main(dll_path, contract_path, commit, package):
    with open(dll_path, "rb") as file:
        dll = file.read()
    with open(contract_path, encoding="ascii") as file:
        contract = json.load(file)
    version = contract["version"]
    digest = hashlib.sha256(dll).hexdigest()
    needs = NEEDS.format(windows=WINDOWS_VERSIONS[contract["os_version"]]["install"],
                         processor=PROCESSORS[contract["processor"]["baseline"]]["install"],
                         vectors=vector_sets(contract))
    install = INSTALL.format(version=version, digest=digest, built=built_from(commit),
                             copyright=dict(contract["version_strings"])["LegalCopyright"],
                             needs=textwrap.fill(needs, width=74, initial_indent="  ", subsequent_indent="  "))
    if os.path.basename(package) != f"Adler32-{version}.zip":
        sys.exit(f"make_release: the package of version {version} is Adler32-{version}.zip, not {package}")
    with zipfile.ZipFile(package, "w") as archive:
        add(archive, "Adler32.dll", dll)
        add(archive, "INSTALL.txt", install.replace("\n", "\r\n").encode("ascii"))
        add(archive, "SHA256SUMS", f"{digest}  Adler32.dll\n".encode("ascii"))
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit("usage: make_release.py Adler32.dll module-contract.json COMMIT Adler32-VERSION.zip")
    sys.exit(main(*sys.argv[1:]))
