#!/usr/bin/python3
"""Makes the release package of a built Adler32.dll.

    /usr/bin/python3 module/make_release.py Adler32.dll module-contract.json COMMIT module-build.json \
        CHANGELOG.md Adler32-VERSION.zip

The version, the copyright line, the oldest Windows and the oldest
processor are the filled-in contract's, the same that the version block
and the file's headers hold. COMMIT is the commit the DLL was built from,
as tools/release gives it, or "" for a build of a working tree;
module-build.json names the tools and libraries that made it (the build
writes it). The version must have its entry in CHANGELOG.md. The package
holds:

    Adler32.dll        the module
    INSTALL.txt        where it goes and what it needs, the copyright line,
                       the commit it was built from, the changelog's entry,
                       the DLL's SHA-256 and how to check its signature
                       (Windows line endings)
    SHA256SUMS         the same SHA-256 in the form `sha256sum -c` reads
    Adler32.spdx.json  its bill of materials, SPDX 2.3 (sbom.py)

The zip is the same bytes for the same DLL and SOURCE_DATE_EPOCH: fixed
order, fixed dates and permissions, no compression (so no dependence on
the zlib at hand).
"""
import hashlib
import json
import os
import re
import sys
import textwrap
import zipfile

import pefile

import sbom
from module_file import PROCESSORS, WINDOWS_VERSIONS, built_from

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
{signature}
  {built}
  Adler32.spdx.json is its bill of materials (SPDX 2.3).
  What changed: {changes}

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


# How a recipient checks the signature, or that there is none.
SIGNED = """\
  Its Authenticode signature, on Windows, in PowerShell:
    Get-AuthenticodeSignature .\\Adler32.dll
  (Status "Valid"), or with the Windows SDK: signtool verify /pa /v Adler32.dll
  On Linux: osslsigncode verify -in Adler32.dll, which must print
  "Signature verification: ok" (and, for the timestamp, "Timestamp Server
  Signature verification: ok"): its exit status alone does not tell."""
UNSIGNED = "  This copy of Adler32.dll is not signed."
# The package's members, in their order.
MEMBERS = ["Adler32.dll", "INSTALL.txt", "SHA256SUMS", sbom.MEMBER]


def signed(dll):
    """Whether the DLL carries a signature (an Authenticode certificate
    table)."""
    pe = pefile.PE(data=dll, fast_load=True)
    table = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]]
    return table.Size > 0


def changelog_entry(changelog, version):
    """The heading of VERSION's entry in the changelog's text, "[1.0.0.0] -
    2027-01-04", or None where it has none."""
    match = re.search(rf"^## (\[{re.escape(version)}\] - \d{{4}}-\d{{2}}-\d{{2}})$", changelog, re.MULTILINE)
    return match.group(1) if match else None


def main(dll_path, contract_path, commit, build_path, changelog_path, package):
    with open(dll_path, "rb") as file:
        dll = file.read()
    with open(contract_path, encoding="ascii") as file:
        contract = json.load(file)
    with open(build_path, encoding="utf-8") as file:
        build = json.load(file)
    with open(changelog_path, encoding="utf-8") as file:
        changelog = file.read()
    version = contract["version"]
    entry = changelog_entry(changelog, version)
    if entry is None:
        sys.exit(f"make_release: {changelog_path} has no entry for version {version} (a heading "
                 f"\"## [{version}] - YYYY-MM-DD\"): a version is released with its changelog")
    digest = hashlib.sha256(dll).hexdigest()
    needs = NEEDS.format(windows=WINDOWS_VERSIONS[contract["os_version"]]["install"],
                         processor=PROCESSORS[contract["processor"]["baseline"]]["install"],
                         vectors=vector_sets(contract))
    install = INSTALL.format(version=version, digest=digest, built=built_from(commit),
                             signature=SIGNED if signed(dll) else UNSIGNED,
                             changes=f"CHANGELOG.md of the project, its entry {entry}",
                             copyright=dict(contract["version_strings"])["LegalCopyright"],
                             needs=textwrap.fill(needs, width=74, initial_indent="  ", subsequent_indent="  "))
    if os.path.basename(package) != f"Adler32-{version}.zip":
        sys.exit(f"make_release: the package of version {version} is Adler32-{version}.zip, not {package}")
    with zipfile.ZipFile(package, "w") as archive:
        contents = {"Adler32.dll": dll, "INSTALL.txt": install.replace("\n", "\r\n").encode("ascii"),
                    "SHA256SUMS": f"{digest}  Adler32.dll\n".encode("ascii"),
                    sbom.MEMBER: sbom.make(dll, contract, commit, build)}
        for name in MEMBERS:
            add(archive, name, contents[name])
    print(f"make_release: {os.path.basename(package)}: version {version}, its changes CHANGELOG.md's entry {entry}")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 7:
        sys.exit("usage: make_release.py Adler32.dll module-contract.json COMMIT module-build.json CHANGELOG.md "
                 "Adler32-VERSION.zip")
    sys.exit(main(*sys.argv[1:]))
