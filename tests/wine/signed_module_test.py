#!/usr/bin/python3
"""A signed Adler32.dll, judged as Windows and osslsigncode judge it, with a
throw-away root and code-signing certificate that this run makes with
openssl (no key is kept, none is committed).

    /usr/bin/python3 tests/wine/signed_module_test.py win32|wow64 BUILD_FOLDER WINE_RUN GTEST_RUN

In BUILD_FOLDER/SignedModule.WINDOWS, made anew, the built DLL is signed as
tools/release signs it (module/sign_module.py, which also checks that
removing the signature gives the unsigned image back). Then:

  - osslsigncode verify, given the root, accepts the signed file and
    refuses a copy with one byte of its code changed after signing;
  - TrustTests.exe, under Wine: WinVerifyTrust accepts the signed file,
    gives TRUST_E_BAD_DIGEST for the changed copy and TRUST_E_NOSIGNATURE
    for the unsigned one, the signer's chain status is 0 only while the
    root is in the prefix's trusted root store (a run of its own puts it
    there and takes it out again; a last run finds the chain untrusted once
    more), and the signed DLL loads and hashes;
  - PluginTests.exe and ModuleTests.exe, run beside the signed DLL, pass.

Each step's verdict is printed; the exit status is 1 when any failed.
"""
import os
import shutil
import subprocess
import sys

import pefile

import sign_module

HERE = os.path.dirname(os.path.abspath(__file__))
SIGN = sign_module.__file__
# Any fixed time: the signature's own, so that the run gives the same
# bytes each time.
SIGNING_TIME = "1766620800"
# What the test's limit (tests/wine/CMakeLists.txt, 900 s) must cover: its
# five Windows programs, each stopped by the rig at 90 s (they take 3-8 s)
# and given a minute more for the rig to stop what they started, and its
# ten commands of its own (openssl, osslsigncode), each at 10 s.
PROGRAM_SECONDS = 90
RIG_SECONDS = 60
COMMAND_SECONDS = 10
LEAF_EXTENSIONS = ("basicConstraints=CA:false\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n"
                   "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid,issuer\n")


def run(command, timeout=COMMAND_SECONDS, **options):
    return subprocess.run(command, capture_output=True, text=True, timeout=timeout, **options)


def must(command, **options):
    result = run(command, **options)
    if result.returncode != 0:
        print(result.stdout + result.stderr)
        raise SystemExit(f"FAILED: {' '.join(command)} (exit status {result.returncode})")
    return result


def make_certificates(keys):
    """A root (CA) and a code-signing leaf it signed, valid for two days."""
    os.makedirs(keys)
    root, leaf = os.path.join(keys, "root"), os.path.join(keys, "leaf")
    must(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", root + ".key", "-out", root + ".pem",
          "-days", "2", "-subj", "/CN=Adler32 throw-away test root", "-addext", "basicConstraints=critical,CA:true",
          "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
    must(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", leaf + ".key", "-out", leaf + ".csr",
          "-subj", "/CN=Adler32 throw-away test signer"])
    with open(leaf + ".ext", "w", encoding="ascii") as file:
        file.write(LEAF_EXTENSIONS)
    must(["openssl", "x509", "-req", "-in", leaf + ".csr", "-CA", root + ".pem", "-CAkey", root + ".key",
          "-CAcreateserial", "-out", leaf + ".pem", "-days", "2", "-extfile", leaf + ".ext"])
    return root + ".pem", leaf + ".pem", leaf + ".key"


def changed_copy(signed, target):
    """The signed file with one byte of its code changed."""
    with open(signed, "rb") as file:
        data = bytearray(file.read())
    text = next(s for s in pefile.PE(data=bytes(data)).sections if s.Name.rstrip(b"\0") == b".text")
    data[text.PointerToRawData + 0x10] ^= 0xFF
    with open(target, "wb") as file:
        file.write(data)


def main(windows, build, wine_run, gtest_run):
    folder = os.path.join(build, f"SignedModule.{windows}")
    shutil.rmtree(folder, ignore_errors=True)
    root, leaf, key = make_certificates(os.path.join(folder, "keys"))
    files = {kind: os.path.join(folder, kind, "Adler32.dll") for kind in ("signed", "changed", "unsigned")}
    for path in files.values():
        os.makedirs(os.path.dirname(path))
    shutil.copy(os.path.join(build, "Adler32.dll"), files["unsigned"])
    must([sys.executable, SIGN, "--ca", root, files["unsigned"], files["signed"], leaf, key, SIGNING_TIME])
    changed_copy(files["signed"], files["changed"])
    must(["openssl", "x509", "-in", root, "-outform", "DER", "-out", os.path.join(folder, "root.cer")])
    print(f"signed: {os.path.getsize(files['unsigned'])} bytes unsigned, {os.path.getsize(files['signed'])} signed; "
          "removing the signature gives the unsigned bytes back")

    failed = []
    accepted = run(["osslsigncode", "verify", "-CAfile", root, "-in", files["signed"]])
    print(f"osslsigncode verify, signed: exit status {accepted.returncode}")
    if accepted.returncode != 0:
        print(accepted.stdout + accepted.stderr)
        failed.append("osslsigncode refused the signed file")
    refused = run(["osslsigncode", "verify", "-CAfile", root, "-in", files["changed"]])
    print(f"osslsigncode verify, a byte changed: exit status {refused.returncode}")
    if refused.returncode == 0:
        failed.append("osslsigncode accepted a file changed after signing")

    # The Windows programs, each judged by the rig.
    # The root goes into the prefix's trusted store in a run of its own,
    # which takes it out again; a last run finds the chain untrusted again.
    rooted = "Trust.TheChainIsTrustedWithItsRootInTheStore"
    runs = (("TrustTests", "TrustTests.exe", folder, [folder, f"--gtest_filter=-{rooted}"]),
            ("TrustTests.root", "TrustTests.exe", folder, [folder, f"--gtest_filter={rooted}"]),
            ("TrustTests.after", "TrustTests.exe", folder, [folder, "--gtest_filter=Trust.TheChainIsNotTrustedWithoutItsRoot"]),
            ("PluginTests", "PluginTests.exe", os.path.join(folder, "signed"), []),
            ("ModuleTests", "ModuleTests.exe", os.path.join(folder, "signed"), []))
    for name, program, cwd, arguments in runs:
        copy = os.path.join(cwd, program)
        if not os.path.exists(copy):
            shutil.copy(os.path.join(build, program), copy)
        # Named relative to the folder the program runs in, as the rig
        # wants it.
        report = f"{name}.xml"
        result = run([sys.executable, gtest_run, "--timeout", str(PROGRAM_SECONDS), report, wine_run, windows, copy,
                      *arguments], timeout=PROGRAM_SECONDS + RIG_SECONDS, cwd=cwd)
        print(result.stdout + result.stderr)
        if result.returncode != 0:
            failed.append(f"{name} beside the signed DLL")
    if failed:
        print("FAILED: " + "; ".join(failed))
        return 1
    print("the signed module passed: osslsigncode, WinVerifyTrust and its chain, PluginTests and ModuleTests")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit("usage: signed_module_test.py win32|wow64 BUILD_FOLDER WINE_RUN GTEST_RUN")
    sys.exit(main(*sys.argv[1:]))
