#!/usr/bin/python3
"""Checks the release package against the DLL it was made from.

    /usr/bin/python3 module/check_release.py [--commit COMMIT] module-contract.json Adler32-VERSION.zip Adler32.dll

The version, the copyright line, the oldest Windows and the oldest
processor are the module file's contract's (module-contract.json, filled in
by the build); the DLL's own version block must say the same, so the
package is checked against what was built. With --commit, the install note
must name that commit as the one the DLL was built from (tools/release);
without it, it must say where the DLL was built from. Its bill of
materials must hold to the SPDX 2.3 schema and to the DLL (sbom.py).

Prints one line per failed check and "N passed, N failed" at the end; the
exit status is 1 when anything failed.
"""
import hashlib
import json
import os
import sys
import zipfile

import pefile

import make_release
import sbom
from checklist import check, summary

from module_file import PROCESSORS, WINDOWS_VERSIONS, built_from, version_strings  # noqa: E402


def strings_of(dll):
    """The string table of the DLL's version block, as {key: text}."""
    pe = pefile.PE(data=dll, fast_load=True)
    pe.parse_data_directories([pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    return dict(version_strings(pe))


def main(contract_path, package, dll_path, commit=None):
    with open(contract_path, encoding="utf-8") as file:
        contract = json.load(file)
    version = contract["version"]
    copyright_line = dict(contract["version_strings"])["LegalCopyright"]
    with open(dll_path, "rb") as file:
        dll = file.read()
    strings = strings_of(dll)
    check(f"the DLL's version block names version {version} (got {strings.get('FileVersion')})",
          strings.get("FileVersion") == version)
    check(f"the DLL's version block holds the copyright line {copyright_line!r}",
          strings.get("LegalCopyright") == copyright_line)
    digest = hashlib.sha256(dll).hexdigest()

    check(f"named after the version (got {os.path.basename(package)})",
          os.path.basename(package) == f"Adler32-{version}.zip")
    with zipfile.ZipFile(package) as archive:
        names = archive.namelist()
        check(f"holds {', '.join(make_release.MEMBERS)} (got {names})", names == make_release.MEMBERS)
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
        windows = WINDOWS_VERSIONS[contract["os_version"]]["install"]
        check(f"INSTALL.txt names the oldest Windows it runs on ({windows})", windows in text)
        processor = PROCESSORS[contract["processor"]["baseline"]]["install"]
        check(f"INSTALL.txt names the oldest processor it runs on ({processor})",
              " ".join(text.split()).find(processor) >= 0)
        check("INSTALL.txt holds the copyright line", copyright_line in text.splitlines())
        check("INSTALL.txt holds the DLL's SHA-256", digest in text)
        built = [line.strip() for line in text.splitlines() if line.strip().startswith("Built from ")]
        wanted = built_from(commit) if commit else None
        check(f"INSTALL.txt says where the DLL was built from{': ' + wanted if wanted else ''} (got {built})",
              len(built) == 1 and (built[0] == wanted if commit else True))
        check("SHA256SUMS holds the DLL's SHA-256", member("SHA256SUMS") == f"{digest}  Adler32.dll\n".encode())
        signed = make_release.signed(dll)
        tells = ("Get-AuthenticodeSignature" in text and "osslsigncode verify" in text,
                 make_release.UNSIGNED.strip() in text)
        check("INSTALL.txt tells how to check the signature, or that there is none, as the DLL is "
              f"{'signed' if signed else 'unsigned'}", tells == (signed, not signed))
        check("INSTALL.txt names the changelog's entry of the version",
              f"its entry [{version}] - " in " ".join(text.split()))
        problems = sbom.problems(member(sbom.MEMBER), dll, version, commit)
        check(f"{sbom.MEMBER} is the bill of materials of the DLL{': ' if problems else ''}{'; '.join(problems)}",
              not problems)

    return summary()


if __name__ == "__main__":
    arguments = sys.argv[1:]
    commit = None
    if arguments[:1] == ["--commit"] and len(arguments) > 1:
        commit, arguments = arguments[1], arguments[2:]
    if len(arguments) != 3:
        sys.exit("usage: check_release.py [--commit COMMIT] module-contract.json Adler32-VERSION.zip Adler32.dll")
    sys.exit(main(*arguments, commit=commit))
