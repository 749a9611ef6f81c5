#!/usr/bin/python3
"""Signs a built Adler32.dll with Authenticode, as Windows checks a
vendor's file (SmartScreen, application control, virus scanners).

    /usr/bin/python3 cmake/sign_module.py UNSIGNED SIGNED CERTIFICATES KEY SIGNING_TIME

CERTIFICATES is the signer's certificate (PEM, with any intermediate
certificates after it), KEY its private key (PEM); both stay outside the
tree. osslsigncode signs with SHA-256, and the signature's time is
SIGNING_TIME (seconds since 1970) rather than the clock's, so that the same
image and certificate give the same signed bytes. The signature is
appended: the image itself (headers, sections, the size the contract caps)
is the unsigned one, and osslsigncode's remove-signature must give it back
exactly, or the signed file is removed and the status is 1.
"""
import os
import subprocess
import sys
import tempfile

OSSLSIGNCODE = "osslsigncode"


def run(*arguments):
    result = subprocess.run([OSSLSIGNCODE, *arguments], capture_output=True, text=True)
    if result.returncode != 0:
        print(result.stdout + result.stderr, file=sys.stderr)
        raise SystemExit(f"sign_module: osslsigncode {arguments[0]} failed (its output above)")


def main(unsigned, signed, certificates, key, signing_time):
    if not signing_time.isdigit():
        raise SystemExit(f"sign_module: the signing time is seconds since 1970, not {signing_time!r}")
    if os.path.exists(signed):
        os.remove(signed)
    run("sign", "-certs", certificates, "-key", key, "-h", "sha256", "-time", signing_time, "-in", unsigned,
        "-out", signed)
    with tempfile.TemporaryDirectory() as folder:
        back = os.path.join(folder, "unsigned.dll")
        run("remove-signature", "-in", signed, "-out", back)
        with open(back, "rb") as file, open(unsigned, "rb") as original:
            same = file.read() == original.read()
    if not same:
        os.remove(signed)
        raise SystemExit(f"sign_module: removing the signature from {signed} does not give {unsigned} back")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 6:
        sys.exit("usage: sign_module.py UNSIGNED SIGNED CERTIFICATES KEY SIGNING_TIME")
    sys.exit(main(*sys.argv[1:]))
