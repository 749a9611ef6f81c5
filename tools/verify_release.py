#!/usr/bin/python3
"""tools/verify-release's two halves: what a release package shows by
itself, and whether the module built again from its commit is the same.

    /usr/bin/python3 tools/verify_release.py package WORK PACKAGE [SYMBOLS-PACKAGE] [--ca FILE]
        [--timestamp-ca FILE]
    /usr/bin/python3 tools/verify_release.py rebuilt WORK BUILD-FOLDER

"package" checks the package alone: its members; SHA256SUMS against the
DLL; the DLL's Authenticode signature, where it has one (osslsigncode
verify, against the roots of --ca, by default the system's, and its
timestamp against those of --timestamp-ca); its bill of materials (the
SPDX 2.3 schema, and the DLL's checksums, version, commit and imports);
with a symbols package, that it holds the same DLL. It leaves in WORK what
the second half needs: the commit that INSTALL.txt names, whether the DLL
is signed, the DLL with its signature removed, the symbols package's PDB,
the package's SBOM.

"rebuilt" compares those with the build of that commit in BUILD-FOLDER:
the unsigned image byte for byte, and the PDB where a symbols package was
given. Where they differ, the tools whose versions differ between the
package's SBOM and the build's are named.

Each check is a line, "PASS: ..." or "FAIL: ...". Exit status: 0 when all
held, 1 when one failed, 2 when the check cannot be made (a package that
is no zip or holds no DLL, no commit named).
"""
import argparse
import hashlib
import json
import os
import re
import shutil
import sys
import traceback
import zipfile

import make_release
import sbom
import sign_module
from check_release import strings_of
from symbolize_offsets import Refused, unpack

# The module is some 12 KB, its notes a few: room to spare, and no more.
LIMIT = 4 << 20
COMMIT = re.compile(r"Built from commit ([0-9a-f]{40})\.")
failed = []


def said(what, ok, why=""):
    print(f"{'PASS' if ok else 'FAIL'}: {what}{'' if ok or not why else f': {why}'}")
    if not ok:
        failed.append(what)
    return ok


def members(package):
    """{name: bytes} of the package's members, each read within LIMIT."""
    try:
        archive = zipfile.ZipFile(package)
    except (OSError, zipfile.BadZipFile) as error:
        raise Refused(f"{package} cannot be read as a zip: {error}") from None
    with archive:
        names = archive.namelist()
        said(f"the package holds {', '.join(make_release.MEMBERS)}, and nothing else", names == make_release.MEMBERS,
             f"it holds {names}")
        found = {}
        for name in names:
            if name in make_release.MEMBERS:
                with archive.open(name) as member:
                    data = member.read(LIMIT + 1)
                if len(data) > LIMIT:
                    raise Refused(f"{package}: its {name} unpacks past {LIMIT} bytes")
                found[name] = data
    if "Adler32.dll" not in found:
        raise Refused(f"{package} holds no Adler32.dll")
    return found


def signature(dll_path, unsigned_path, ca, timestamp_ca):
    """Checks the signature, if any, and leaves the unsigned image at
    UNSIGNED_PATH."""
    with open(dll_path, "rb") as file:
        if not make_release.signed(file.read()):
            print("unsigned: the DLL carries no signature, so there is none to check")
            shutil.copyfile(dll_path, unsigned_path)
            return False
    try:
        stamped = sign_module.verified(dll_path, ca, timestamp_ca)
        said("the DLL's Authenticode signature verifies against the roots given" +
             (", and so does its timestamp" if stamped else ""), True)
        if not stamped:
            print("no timestamp: the signature stops being valid when its certificate does")
    except sign_module.Failed as error:
        said("the DLL's Authenticode signature verifies against the roots given", False, str(error))
    try:
        sign_module.run([sign_module.OSSLSIGNCODE, "remove-signature", "-in", dll_path, "-out", unsigned_path],
                        "osslsigncode remove-signature")
    except sign_module.Failed as error:
        raise Refused(f"the signature cannot be removed, so the image cannot be compared: {error}") from None
    return True


def package_half(options):
    work = options.work
    found = members(options.package)
    dll = found["Adler32.dll"]
    digest = hashlib.sha256(dll).hexdigest()
    sums = found.get("SHA256SUMS", b"").decode("ascii", "replace")
    said("SHA256SUMS holds the SHA-256 of Adler32.dll", sums == f"{digest}  Adler32.dll\n",
         f"it says {sums.strip()!r}, the DLL's is {digest}")
    note = found.get("INSTALL.txt", b"").decode("ascii", "replace")
    said("INSTALL.txt names the DLL's SHA-256", digest in note)
    commits = COMMIT.findall(note)
    if len(commits) != 1:
        raise Refused("INSTALL.txt names no one commit that the DLL was built from (\"Built from commit ...\"), "
                      "so it cannot be built again")
    commit = commits[0]
    dll_path = os.path.join(work, "Adler32.dll")
    with open(dll_path, "wb") as file:
        file.write(dll)
    try:
        version = strings_of(dll).get("FileVersion")
    except Exception as error:  # pefile's own errors, for a file that is no PE file
        raise Refused(f"the package's Adler32.dll is no PE file: {error}") from None
    signed = signature(dll_path, os.path.join(work, "unsigned.dll"), options.ca, options.timestamp_ca)
    said(f"INSTALL.txt says that the DLL is {'signed' if signed else 'unsigned'}",
         (make_release.UNSIGNED.strip() in note) != signed)
    said(f"INSTALL.txt names the DLL's version, {version}", f"Adler32.dll {version} " in note)
    problems = sbom.problems(found.get(sbom.MEMBER, b""), dll, version=version, commit=commit)
    said(f"{sbom.MEMBER} is the bill of materials of this DLL, version {version}, built from commit {commit}",
         not problems, "; ".join(problems))
    with open(os.path.join(work, "commit"), "w", encoding="ascii") as file:
        file.write(commit + "\n")
    with open(os.path.join(work, "signature"), "w", encoding="ascii") as file:
        file.write("signed\n" if signed else "unsigned\n")
    with open(os.path.join(work, "package.spdx.json"), "wb") as file:
        file.write(found.get(sbom.MEMBER, b""))
    if options.symbols is not None:
        symbols = os.path.join(work, "symbols")
        os.makedirs(symbols, exist_ok=True)
        paths = unpack(options.symbols, symbols)
        with open(paths["Adler32.dll"], "rb") as file:
            said("the symbols package holds the same Adler32.dll", file.read() == dll)
        shutil.move(paths["Adler32.pdb"], os.path.join(work, "package.pdb"))
    return 1 if failed else 0


def tools_of(text):
    """{name: version} of the SBOM's packages, but the DLL's own."""
    try:
        return {entry["name"]: entry.get("versionInfo") for entry in json.loads(text)["packages"]
                if entry.get("SPDXID") != sbom.DLL_ID}
    except (ValueError, KeyError, TypeError):
        return {}


def rebuilt_half(options):
    work, built = options.work, options.build
    with open(os.path.join(work, "commit"), encoding="ascii") as file:
        commit = file.read().strip()
    with open(os.path.join(work, "unsigned.dll"), "rb") as file:
        unsigned = file.read()
    with open(os.path.join(built, "Adler32.dll"), "rb") as file:
        again = file.read()
    same = said(f"the DLL, its signature removed, is the one commit {commit} builds, byte for byte", unsigned == again,
                f"{len(unsigned)} bytes against {len(again)}, SHA-256 {hashlib.sha256(unsigned).hexdigest()} against "
                f"{hashlib.sha256(again).hexdigest()}")
    if os.path.exists(os.path.join(work, "package.pdb")):
        with open(os.path.join(work, "package.pdb"), "rb") as file, \
                open(os.path.join(built, "Adler32.pdb"), "rb") as again_file:
            same = said(f"the symbols package's PDB is the one commit {commit} builds, byte for byte",
                        file.read() == again_file.read()) and same
    if not same:
        with open(os.path.join(work, "package.spdx.json"), "rb") as file:
            theirs = tools_of(file.read())
        # This build's bill of materials, made as a release's is.
        with open(os.path.join(built, "generated", "module-contract.json"), encoding="utf-8") as file:
            contract = json.load(file)
        with open(os.path.join(built, "generated", "module-build.json"), encoding="utf-8") as file:
            build = json.load(file)
        ours = tools_of(sbom.make(again, contract, commit, build))
        differ = [f"{name} {theirs.get(name)} (here {ours.get(name)})" for name in sorted(set(theirs) | set(ours))
                  if theirs.get(name) != ours.get(name)]
        print("the release's SBOM names other tools than this build's: " + "; ".join(differ) if differ else
              "the release's SBOM names the same tools, in the same versions, as this build's")
    return 1 if failed else 0


def main(argv):
    parser = argparse.ArgumentParser(prog="verify_release.py")
    halves = parser.add_subparsers(dest="half", required=True)
    first = halves.add_parser("package")
    first.add_argument("work")
    first.add_argument("package")
    first.add_argument("symbols", nargs="?")
    first.add_argument("--ca", default="/etc/ssl/certs/ca-certificates.crt")
    first.add_argument("--timestamp-ca")
    second = halves.add_parser("rebuilt")
    second.add_argument("work")
    second.add_argument("build")
    options = parser.parse_args(argv)
    try:
        return package_half(options) if options.half == "package" else rebuilt_half(options)
    except Refused as error:
        print(f"tools/verify-release: {error}", file=sys.stderr)
        return 2


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except Exception:  # a fault of this script's own is no verdict on the release
        traceback.print_exc()
        print("tools/verify-release: the check itself failed (above), so it vouches for nothing", file=sys.stderr)
        sys.exit(2)
